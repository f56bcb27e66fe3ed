#pragma once
// What the login SDK needs of the access layer: send one SSO command and file one log line.
// The access layer registers its object at start-up; until then nothing is registered, sends
// fail with kNoAccessLayer and log lines only reach the console echo.
//
// Replies: `onReqSucc` with the reply body (for "tessel64." commands it begins with a 4-byte
// big-endian length that counts itself) or `onReqFail` with the access layer's code, on the
// access layer's callback thread. The access layer may also refuse at once, on the caller's
// thread, from inside `sendMsgWithID`.
//
// Thread safety: any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gant {

class OmbraReqCallbackProtocol {
 public:
  virtual ~OmbraReqCallbackProtocol() = default;
  virtual void onReqSucc(const std::vector<std::uint8_t>& body) = 0;
  virtual void onReqFail(std::int32_t code) = 0;
};

class OmbraSDKProxyInterface {
 public:
  virtual ~OmbraSDKProxyInterface() = default;
  // `callback` is held until it has been answered once.
  virtual void sendMsgWithID(const std::string& identifier, const std::string& cmd,
                             const std::vector<std::uint8_t>& body, std::uint32_t timeoutSeconds,
                             std::shared_ptr<OmbraReqCallbackProtocol> callback) = 0;
  virtual void log(int level, const std::string& tag, const std::string& message) = 0;
};

// Code answered when no access layer is registered.
inline constexpr std::int32_t kNoAccessLayer = -1;

void setOmbraSDKProxy(std::shared_ptr<OmbraSDKProxyInterface> proxy);
std::shared_ptr<OmbraSDKProxyInterface> ombraSDKProxy();

}  // namespace gant
