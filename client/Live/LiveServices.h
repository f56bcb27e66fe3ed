#pragma once
// The client's one port to the live-room facade, the messaging SDK and the audio/video SDK. The
// windows call only this; the program binds it to the facade at start-up (client/Main/Live/) and
// tests hand in a fake.
//
// Main thread: every operation is called there, and every callback is delivered there, exactly
// once (one of the pair), never inside the call.

#include <cstdint>
#include <functional>
#include <string>

namespace lantrel {

class LiveServices {
 public:
  using Success = std::function<void()>;
  // (module, code, message), as the facade reports a failure.
  using Failure =
      std::function<void(const std::string& module, std::int32_t code, const std::string& message)>;

  virtual ~LiveServices() = default;

  // Initialises the facade with the platform application id and account type; returns the
  // facade's result code (0 on success).
  virtual std::int32_t initSdk(std::int32_t appId, std::int32_t accountType) = 0;

  // Signs `identifier` in to the live platform with its user signature.
  virtual void kivraLogin(const std::string& identifier, const std::string& sig, Success succ,
                          Failure failed) = 0;
};

}  // namespace lantrel
