#pragma once
// The app logic of one room entry: made by the context from the room information, it starts the
// server-list request (and its redirect) and, later, the change of authority.
//
// `EnterRoom` refuses (false) while the current server-list job is in flight; a new job replaces
// the old one, whose callback is dropped and whose series is reset. `ChangeAuthority` sends app
// command 0xE0 (true when sent; its callback then gets exactly one answer).
//
// Thread: the main thread.

#include <cstdint>
#include <string>
#include <vector>

#include "av/client/AppLogic/Multi/AVMultiAppCallbacks.h"
#include "avbase/common/AVObject.h"

namespace morvane::av {
class IMChannelHelp;
}

namespace morvane::av::multi::app {
class Network;
namespace CsCmd0x01_0x02 {
class Job;
}
}  // namespace morvane::av::multi::app

namespace morvane::av {

class AVMultiAppLogic : public AVObject {
 public:
  // A new app logic over `info` (one reference for the caller), or null without information.
  static AVMultiAppLogic* Create(AVRoomMultiInfoImpl* info);

  virtual bool EnterRoom(multi::app::EnterRoomCallback* callback) = 0;
  virtual bool RedirectRoom(const std::vector<std::uint8_t>& authBuffer,
                            multi::app::EnterRoomCallback* callback) = 0;
  virtual bool ChangeAuthority(std::uint64_t authBits, const std::string& authBuffer,
                               multi::app::ChangeAuthorityCallback* callback) = 0;
};

class AVMultiAppLogicImpl : public AVMultiAppLogic {
 public:
  explicit AVMultiAppLogicImpl(AVRoomMultiInfoImpl* info);
  ~AVMultiAppLogicImpl() override;

  bool EnterRoom(multi::app::EnterRoomCallback* callback) override;
  bool RedirectRoom(const std::vector<std::uint8_t>& authBuffer,
                    multi::app::EnterRoomCallback* callback) override;
  bool ChangeAuthority(std::uint64_t authBits, const std::string& authBuffer,
                       multi::app::ChangeAuthorityCallback* callback) override;

  multi::app::Network* GetNetworkForTesting() const { return m_pNetwork; }

 private:
  multi::app::Network* m_pNetwork = nullptr;        // one reference
  AVRoomMultiInfoImpl* m_pRoomInfo = nullptr;       // one reference
  IMChannelHelp* m_pChannel;                        // owned: holds the channel for our life
  multi::app::CsCmd0x01_0x02::Job* m_pJob = nullptr;  // one reference or null
};

}  // namespace morvane::av
