#pragma once
// What the access layer uses of the login SDK (`GantHelper`). The login SDK registers its
// shared instance at start-up with `SetGantHelper`; tests register recording fakes. Without
// one, the access layer works without tickets (binds fail, guest mode does nothing).
//
// Thread safety: registration and lookup from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace harl {

class IGantHelper {
 public:
  virtual ~IGantHelper() = default;
  // Initialises the login SDK once per process; later calls change nothing.
  virtual void init(std::int32_t appid, const std::string& appVer) = 0;
  // The account's SSO ticket: "tinyID", "identifier", "A2", "D2", "D2Key" …; nullopt without
  // tickets.
  virtual std::optional<platform::ValueMap> getSSOTicket(const std::string& identifier) = 0;
  // The single-sign-on (guest) identity, or nullopt.
  virtual std::optional<std::string> getSSOId() = 0;
  virtual bool needLogin(const std::string& identifier) = 0;
  virtual std::int64_t getLastRefreshTime(const std::string& identifier) = 0;

  // Asynchronous calls of the binding component; `done` runs once, later, on any thread.
  // A login SDK without them leaves `done` uncalled (the defaults do nothing).
  struct Result {
    enum Kind { kSuccess, kFail, kTimeout };
    Kind kind = kFail;
    std::string identifier;  // success: whose tickets
    std::int32_t code = 0;   // failure: dwErrorCode
    std::string title, msg, extra;
  };
  using Done = std::function<void(const Result&)>;
  virtual void refreshTicket(const std::string& identifier, Done done) {}
  virtual void exchangeTicket(const std::string& identifier, const std::string& userSig,
                              Done done) {}
  // Starts a guest log-in; the returned value is only logged.
  virtual std::int32_t guestLogin(Done done) { return -1; }
};

void SetGantHelper(std::shared_ptr<IGantHelper> helper);
// The registered login SDK, or nullptr.
std::shared_ptr<IGantHelper> GantHelperInstance();

}  // namespace harl
