#pragma once
// The audio/video relay service on the SSO command router:
//   - "tarsk.pbvideoapp" / "tarsk.pbvideoinfo": the relay envelope (ReqBody 1 {1 sdk_app_id},
//     2 req_body; RspBody 1 {1 code, 2 err_msg}, 2 rsp_body). An envelope whose sdk_app_id is
//     not the expected one (when set) is answered with code 70001 "sdk_app_id mismatch". The
//     req_body goes to the body handler when one is set, else to the group-video service
//     (CommOprPeer) for "tarsk.pbvideoinfo", else it is echoed;
//   - "tarsk.pbuseridtotinyid" / "tarsk.pbtinyidtouserid": answered from the group peer's user
//   table
//     (ReqBody 2 repeated user {1 uidtype, 2 app id, 3 identifier} or 2 repeated uint64, packed
//     or not; RspBody 1 {1 code, 2 err_msg}, 2 repeated user {1..5}); unknown entries are left
//     out of the answer.
// Bodies both ways: BE32 total length (counts itself), then the message. Each command has a
// fault switch: kOk, kErrorCode (the switched code and text in the reply's error record),
// kGarbage (a frame whose message does not parse), kShort (3 bytes), kSilence (no answer).
// `SetNamelessUser` adds to every conversion answer one element that carries a tiny id and no
// identifier. The conversions go through `ids()`, the identifier table built on the group
// peer's users: its switches answer a subset, omit the identifiers, fail with a code (in the
// reply's error record) or delay the answer, per direction.
//
// Thread safety: every method from any thread (handlers run on the router's owner thread).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peer/avapp/AvIdTable.h"
#include "tests/peer/group/GroupPeer.h"
#include "tests/peer/sso/CommOprPeer.h"
#include "tests/peer/sso/SsoCommandRouter.h"

namespace peer::sso {

class AvRelayPeer {
 public:
  static constexpr const char* kVideoAppCmd = "tarsk.pbvideoapp";
  static constexpr const char* kVideoInfoCmd = "tarsk.pbvideoinfo";
  static constexpr const char* kUserIdToTinyIdCmd = "tarsk.pbuseridtotinyid";
  static constexpr const char* kTinyIdToUserIdCmd = "tarsk.pbtinyidtouserid";
  static constexpr std::uint32_t kAppIdMismatchCode = 70001;

  enum class Fault { kOk, kErrorCode, kGarbage, kShort, kSilence };

  using User = peer::group::GroupPeer::User;

  struct Received {
    std::string command;
    std::string account;
    std::string body;     // as received, frame included
    bool framed = false;  // the prefix counted the body
    // Relay envelope.
    bool hasSdkData = false;
    bool hasSdkAppId = false;
    std::uint32_t sdkAppId = 0;
    bool hasReqBody = false;
    std::string reqBody;
    // Conversions.
    std::vector<User> users;             // uidtype, app id, identifier as sent
    std::vector<std::uint64_t> tinyIds;  // as sent
    std::vector<std::uint32_t> fields;   // top-level field numbers, in order
  };

  // The relay's answer to a req_body: rsp_body bytes, or absent (no field 2).
  struct BodyAnswer {
    bool present = true;
    std::string rspBody;
  };
  using BodyHandler =
      std::function<BodyAnswer(const std::string& command, const std::string& reqBody)>;

  // Conversions answer from `users`' table, which outlives this peer.
  AvRelayPeer(SsoCommandRouter& router, peer::group::GroupPeer& users);

  void SetFault(const std::string& command, Fault fault, std::uint32_t code = 0,
                const std::string& errMsg = "");
  // 0: none added.
  void SetNamelessUser(std::uint64_t tinyId);
  // 0: any application id is accepted.
  void SetExpectedSdkAppId(std::uint32_t appId);
  void SetBodyHandler(BodyHandler handler);
  std::vector<Received> received() const;
  CommOprPeer& commOpr() { return commOpr_; }
  peer::avapp::AvIdTable& ids() { return ids_; }
  std::vector<Received> receivedOf(const std::string& command) const;

  // Parses a relay or conversion request (its frame included); false when malformed.
  static bool ParseRequest(const std::string& command, const std::string& body, Received* out);

 private:
  SsoAnswer OnRequest(const SsoRequestFrame& request);

  SsoCommandRouter& router_;
  peer::group::GroupPeer& users_;
  mutable std::mutex mu_;
  struct Switch {
    Fault fault = Fault::kOk;
    std::uint32_t code = 0;
    std::string errMsg;
  };
  std::map<std::string, Switch> switches_;  // guarded by mu_
  std::uint32_t expectedAppId_ = 0;         // guarded by mu_
  std::uint64_t namelessTinyId_ = 0;        // guarded by mu_
  BodyHandler bodyHandler_;                 // guarded by mu_
  std::vector<Received> received_;          // guarded by mu_
  CommOprPeer commOpr_;
  peer::avapp::AvIdTable ids_;
};

}  // namespace peer::sso
