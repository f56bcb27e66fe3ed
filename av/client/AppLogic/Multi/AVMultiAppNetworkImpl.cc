#include "av/client/AppLogic/Multi/AVMultiAppNetworkImpl.h"

#include "av/client/IMChannel/IMChannel.h"
#include "av/client/OpenLogic/OpenIdManager.h"

namespace morvane::av::multi::app {

bool Network::Create(AVRoomMultiInfoImpl* info, Network** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  if (info == nullptr) return false;
  *out = new NetworkImpl(info);
  return true;
}

NetworkImpl::NetworkImpl(AVRoomMultiInfoImpl* info) : m_pRoomInfo(TryAddRef(info)) {}

NetworkImpl::~NetworkImpl() {
  if (m_pRoomInfo != nullptr) m_pRoomInfo->Release();
}

void NetworkImpl::CsCmdRequest(multi::app::CsCmdRequest* request, CsCmdBodyEncoder* codec,
                               MultiVideoCsCmdCallback* callback) {
  CsCmdRequestInternal(request, codec, callback, false);
}

void NetworkImpl::CsCmdInfoRequest(multi::app::CsCmdRequest* request, CsCmdBodyEncoder* codec,
                                   MultiVideoCsCmdCallback* callback) {
  CsCmdRequestInternal(request, codec, callback, true);
}

void NetworkImpl::CsCmdRequestInternal(multi::app::CsCmdRequest* request,
                                       CsCmdBodyEncoder* codec,
                                       MultiVideoCsCmdCallback* callback, bool info) {
  if (request == nullptr || codec == nullptr || callback == nullptr) return;
  auto* packet = new CsCmdPacketRequest;
  if (request->seq == 0) {
    ++m_seq;
    if (m_seq == 0) m_seq = 1;
    request->seq = m_seq;
  }
  packet->seq = request->seq;
  packet->cmd = request->cmd;
  packet->tinyId = GetSelfTinyId();
  if (m_pRoomInfo != nullptr) {
    packet->access = m_pRoomInfo->GetAuthInfo();
    packet->roomId = m_pRoomInfo->GetRoomId();
  }
  CBIBuffer body;
  codec->EncodeRequest(request, &body);
  if (body.GetSize() > 0) packet->body.assign(body.GetNativeBuf(), body.GetNativeBuf() + body.GetSize());
  CBIBuffer bytes;
  CsCmdPacketCodec packetCodec;
  packetCodec.Encode(packet, &bytes);
  packet->Release();

  IMChannelHelp channel;
  if (!channel.IsValid()) {
    // No callback would ever follow: answer the caller instead (on the main thread, later).
    callback->OnError(1, kIMChannelNoChannelText);
    return;
  }
  if (info) {
    channel->MultiVideoInfoRequest(bytes, callback);
  } else {
    channel->MultiVideoAppRequest(bytes, callback);
  }
}

}  // namespace morvane::av::multi::app
