/*
 * Takes in the authentication bytes and server list for one room entry; each setter empties its
 * field before checking the input, so null input leaves nothing stale.
 */
#include "av/client/room_multi/AVRoomMultiInfoImpl.h"

#include <arpa/inet.h>

#include "av/client/SorelLog.h"

namespace morvane::av {

AVRoomMultiInfoImpl::AVRoomMultiInfoImpl(const AVContext::EnterParam& param) : m_param(param) {}

void AVRoomMultiInfoImpl::SetAuthInfo(const CBIBuffer* buffer) {
  m_authInfo.clear();
  if (buffer == nullptr || buffer->GetNativeBuf() == nullptr) return;
  m_authInfo.assign(buffer->GetNativeBuf(), buffer->GetNativeBuf() + buffer->GetSize());
}

// `entries` must hold `count` elements and not point into the stored list, which is cleared before
// the copy.
void AVRoomMultiInfoImpl::SetServerInfoList(const AVServerEntry* entries, std::uint32_t count) {
  m_servers.clear();
  SOREL_ENGINE_LOG("av_room_multi_info_impl", "room_server_count=%d", static_cast<int>(count));
  if (entries == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    const AVServerEntry& e = entries[i];
    m_servers.push_back(e);
    in_addr addr{};
    addr.s_addr = e.ip;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof(text));
    SOREL_ENGINE_LOG("av_room_multi_info_impl",
                     "room_server_info. i = %d, ipstr = %s, ip = %u,port = %d, isTcp = %d",
                     static_cast<int>(i), text, e.ip, e.port, e.isTcp);
  }
}

}  // namespace morvane::av
