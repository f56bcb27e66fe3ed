#pragma once
// The access layer's receiver of the framework's upward callbacks. It holds the pending request
// callbacks (request key "cmd@seq" → callback) and the push listeners (command → listeners in
// registration order), and the three listeners of the upper layer. Each packet state answers
// the pending request's callback once, or, when no request waits for it, goes to the command's
// push listeners; it also resends timed-out status registrations, answers the server's
// heartbeat query, handles a forced offline and re-registers online accounts after a reconnect.
//
// Threads: `onHarlPacketState` on "harlsafethread"; `onHarlSSOReturn` and
// `onHarlNetworkState` on the main loop. Tables are lock-guarded; listeners under listenerMu_.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "harl/HarlSDK/source/HarlSDKCallbackProtocol.h"
#include "harl/OMBRASDK/OmbraProtocols.h"
#include "harl/OMBRASDK/VoLockDictionary.h"

namespace harl {

class OmbraSDKProxy;

using OmbraPushList = std::vector<std::shared_ptr<OmbraPushListenerProtocol>>;

class HarlDelegate : public HarlSDKCallbackProtocol {
 public:
  HarlDelegate(OmbraSDKProxy& proxy, bool isReconnect,
               std::shared_ptr<VoLockDictionary<OmbraReqCallbackProtocol>> reqDic,
               std::shared_ptr<VoLockDictionary<OmbraPushList>> pushcbDic);

  void onHarlIllegalApp() override {}
  void onHarlNotGrayUser(const Dict&) override {}
  void onHarlNetworkState(const Dict& info) override;
  void onHarlApnState(const Dict&) override {}
  void onHarlPacketState(const Dict& info) override;
  void onHarlSocketFlow(const std::vector<Dict>&) override {}
  void onHarlSSOReturn(const Dict& info) override;
  void onHarlNetworkSocketHandle(const Dict&) override {}
  void onHarlServerTimeUpdated(const Dict&) override {}
  void onHarlPhoneNetworkType(int type) override;

  void addPushListener(const std::string& cmd, std::shared_ptr<OmbraPushListenerProtocol> l);
  void setConncb(std::shared_ptr<OmbraConnListenerProtocol> l);
  void setLogcb(std::shared_ptr<OmbraLogListenerProtocol> l);
  void setUserStatuscb(std::shared_ptr<OmbraUserStatusListenerProtocol> l);
  std::shared_ptr<OmbraConnListenerProtocol> conncb() const;
  std::shared_ptr<OmbraLogListenerProtocol> logcb() const;
  std::shared_ptr<OmbraUserStatusListenerProtocol> userStatuscb() const;
  bool isReconnect() const { return isReconnect_; }

  VoLockDictionary<OmbraReqCallbackProtocol>& reqDic() { return *reqDic_; }
  VoLockDictionary<OmbraPushList>& pushcbDic() { return *pushcbDic_; }

 private:
  void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logPacketState(int state, const std::string& seq, const std::string& cmd,
                      const std::string& key);
  void handleRequest(OmbraReqCallbackProtocol& cb, int state, const std::string& cmd,
                     const std::string& seq, const std::string& uin, const Bytes& body, int reason,
                     const std::string& tips);
  // True when a registration was resent (the record moved to the new sequence number).
  bool resendRegistration(const std::string& seq, const std::string& cmd);
  void handlePush(int state, const std::string& cmd, const std::string& seq, const std::string& key,
                  const std::string& uin, const Bytes& body, int reason);

  OmbraSDKProxy& proxy_;
  bool isReconnect_;  // main loop only
  std::shared_ptr<VoLockDictionary<OmbraReqCallbackProtocol>> reqDic_;
  std::shared_ptr<VoLockDictionary<OmbraPushList>> pushcbDic_;

  mutable std::mutex listenerMu_;
  std::shared_ptr<OmbraConnListenerProtocol> conncb_;          // guarded by listenerMu_
  std::shared_ptr<OmbraLogListenerProtocol> logcb_;            // guarded by listenerMu_
  std::shared_ptr<OmbraUserStatusListenerProtocol> statuscb_;  // guarded by listenerMu_
  std::mutex pushAddMu_;  // serialises read-copy-store of a push list
};

}  // namespace harl
