#pragma once
// The status service on the SSO command router: "im_open_status.stat_reg" (registrations and
// unregistrations decoded and answered as switched), "im_open_status.stat_hello" (recorded,
// answered with the switched interval), "ombra.userdata" (recorded, never answered), and the
// bodies of the pushes the access layer handles ("stat_queryhb", "stat_forceoffline",
// "ombrasdk.logUpload").
//
// The peers' protobuf reader and writer (tests/peer/detail/ProtoWire.h) keep it independent of
// the client's generated code. Bodies both ways: BE32 total length (counts itself), then the
// message.
//   stat_reg ReqBody   1 cmd, 3 status, 7 device id, 11 model, 12 OS version, 20 tiny id
//   stat_reg RspBody   1 {1 code}, 8 hello interval
//   stat_hello RspBody 1 {1 code}, 3 hello interval
//   stat_usrdefined ReqBody 1 status, 47 SDK app id; RspBody 1 result, 2 error text
//   get_field          a CS packet: "(" BE32 head length, BE32 body length, head, body, ")";
//                      ReqBody 2 tiny ids; RspBody 10 {1 tiny id, 2 {2 field {1 id, 2 value}}}
//                      with field 2001 (client type, BE32 at bytes 12..15) and 5200
//                      (UsInsInfo 3 {4 status})
//   LogParams          1 url, 2 authorization, 3 apn, 4 begtime, 5 endtime, 6 logtype, 7 seq
//
// Thread safety: every method from any thread (handlers run on the router's owner thread).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::sso {

class StatusPeer {
 public:
  enum class RegAnswer { kOk, k1002, kUndecodable, kWrongLength, kNone };
  enum class HelloInterval { kAbsent, kZero, k300 };

  struct Registration {
    std::string account;  // the envelope's uin
    std::uint32_t cmd = 0;
    std::uint32_t status = 0;
    bool hasStatus = false;
    std::string deviceId, model, osVersion;
    std::uint64_t tinyId = 0;
    std::vector<std::uint32_t> fields;  // field numbers present, in order
  };

  // Registers the three handlers on `router`, which must outlive the peer's use.
  explicit StatusPeer(SsoCommandRouter& router);

  void SetRegAnswer(RegAnswer answer);
  void SetHelloInterval(HelloInterval interval);

  std::vector<Registration> registrations() const;
  std::vector<std::string> helloAccounts() const;
  std::vector<std::string> userData() const;  // raw bodies

  // A user-defined status update as received.
  struct UserDefined {
    std::string account;
    std::string status;
    std::uint32_t sdkAppId = 0;
    std::vector<std::uint32_t> fields;
  };
  std::vector<UserDefined> userDefined() const;
  // The result the update is answered with (0: success, with no text).
  void SetUserDefinedResult(std::uint32_t result, const std::string& errMsg);
  // The status the query answers for `tinyId` (none: the user is left out of the answer).
  void SetStatusOf(std::uint64_t tinyId, std::uint32_t clientType, const std::string& status);
  std::vector<std::uint64_t> queriedTinyIds() const;

  static std::string QueryHbBody();
  static std::string ForceOfflineBody();
  // APN: 1 Wi-Fi, 2 4G, 8 any; log type: 1 sdk, 2 app, 3 both.
  static std::string LogUploadBody(const std::string& url, const std::string& authorization,
                                   std::uint32_t apn, std::uint32_t begtime, std::uint32_t endtime,
                                   std::uint32_t logtype);
  // Parses a stat_reg ReqBody (without its frame); false when malformed.
  static bool ParseRegistration(const std::string& message, Registration* out);

 private:
  SsoAnswer OnReg(const SsoRequestFrame& request);
  SsoAnswer OnHello(const SsoRequestFrame& request);
  SsoAnswer OnUserDefined(const SsoRequestFrame& request);
  SsoAnswer OnGetField(const SsoRequestFrame& request);

  SsoCommandRouter& router_;
  mutable std::mutex mu_;
  RegAnswer regAnswer_ = RegAnswer::kOk;                                     // guarded by mu_
  HelloInterval helloInterval_ = HelloInterval::k300;                        // guarded by mu_
  std::vector<Registration> registrations_;                                  // guarded by mu_
  std::vector<std::string> helloAccounts_;                                   // guarded by mu_
  std::vector<std::string> userData_;                                        // guarded by mu_
  std::vector<UserDefined> userDefined_;                                     // guarded by mu_
  std::uint32_t userDefinedResult_ = 0;                                      // guarded by mu_
  std::string userDefinedErr_;                                               // guarded by mu_
  std::map<std::uint64_t, std::pair<std::uint32_t, std::string>> statuses_;  // guarded by mu_
  std::vector<std::uint64_t> queried_;                                       // guarded by mu_
};

}  // namespace peer::sso
