#pragma once
// The message manager's protocol object: read reports (C2C and group), pushed group messages
// turned into sync results, and recent-contact deletion. Builds and parses its bodies itself
// and sends each command straight through the user's SSO door (no task).
//
// Every request is self-contained: the closures carry copies of what they need and reach the
// user only by identifier, so answers stay valid after the caller went on.
//
// Threads: any caller thread. Answers run on the environment's callback thread, or inside the
// call when the converter answers from its cache; succ and fail run there.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imcore/src/user_parts.h"

namespace imcore {

namespace pb {
class SyncMsgsResult;
}

enum SessionType : int32_t { kSessionC2C = 1, kSessionGroup = 2 };

class MsgProto {
 public:
  using Succ = std::function<void()>;
  using Fail = std::function<void(int32_t, const std::string&)>;
  using PushSucc = std::function<void(const pb::SyncMsgsResult&, bool store)>;

  virtual ~MsgProto() = default;
  virtual bool SetCallback(std::function<void()> callback) = 0;
  // A message is given as its local record and its session (empty = not bound to one).
  virtual bool ReportReaded(const pb::Msg& msg, const std::shared_ptr<const pb::Session>& session,
                            Succ succ, Fail fail) = 0;
  virtual bool ProcGroupMsgPush(const WireMsg& msg, PushSucc succ, Fail fail) = 0;
  virtual bool ProcGroupMsgPushBody(const std::string& body, PushSucc succ, Fail fail) = 0;
  virtual void DeleteRecentContact(int32_t type, const std::string& peer) = 0;
};

class SSOMsgProto final : public MsgProto {
 public:
  static constexpr const char* kC2CReportCmd = "im_open_msg.msg_report";
  static constexpr const char* kGroupReportCmd = "group_open_svc.group_msg_report";
  static constexpr const char* kDeleteCmd = "Recentcontact.Delete_PB";
  // Group messages that receivers do not keep.
  static constexpr uint32_t kOnlineOnlySubType = 94;

  explicit SSOMsgProto(std::string identifier) : identifier_(std::move(identifier)) {}

  bool SetCallback(std::function<void()> callback) override;
  bool ReportReaded(const pb::Msg& msg, const std::shared_ptr<const pb::Session>& session,
                    Succ succ, Fail fail) override;
  bool ReportC2CReaded(const pb::Msg& msg, const std::shared_ptr<const pb::Session>& session,
                       Succ succ, Fail fail);
  bool ReportGroupReaded(const pb::Msg& msg, const std::shared_ptr<const pb::Session>& session,
                         Succ succ, Fail fail);
  bool ProcGroupMsgPush(const WireMsg& msg, PushSucc succ, Fail fail) override;
  bool ProcGroupMsgPushBody(const std::string& body, PushSucc succ, Fail fail) override;
  void DeleteRecentContact(int32_t type, const std::string& peer) override;
  void DeleteRecentContactImpl(int32_t type, const std::string& peer, uint64_t peer_tinyid);

 private:
  std::function<void()> callback_;  // kept for the owner; never called here
  const std::string identifier_;
};

}  // namespace imcore
