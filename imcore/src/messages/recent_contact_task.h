#pragma once
// Two command tasks of the login-time sync.
//
// `RecentContactTask` ("Recentcontact.Get_PB", own tiny id, offset 0, count 100) turns each
// recent conversation's last message (rich text or a group notice, sub types 6 and 0x14) that
// the store does not hold yet into a local message of that conversation; the login sync merges
// the result. A new one-to-one last message carries the gap flag (older ones may be missing).
// Any failure ends the task with its error and an empty result.
//
// `MsgRemoveTask` ("im_open_msg.msg_remove") asks the service to drop the messages a sync pass
// handled, by (from, to, seq, random). Fire and forget: a request without keys sends nothing,
// failures are logged, and the task always ends with code 0.
//
// Threads: the owning user's "Task" queue.

#include <cstdint>
#include <memory>
#include <string>

#include "imcore/src/link/sso_task.h"
#include "imcore/src/link/tinyid_task.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace Morvane::Cirrel::Recentcontact::Get {
class ReqBody;
class RspBody;
}  // namespace Morvane::Cirrel::Recentcontact::Get
namespace morvane::im::im_service::msg_remove {
class ReqBody;
class RspBody;
}  // namespace morvane::im::im_service::msg_remove

namespace imcore {

class RecentContactTask : public IMCoreTask {
 public:
  static constexpr const char* kCmd = "Recentcontact.Get_PB";
  static constexpr uint64_t kCount = 100;
  static constexpr uint16_t kSendPoint = 1;
  static constexpr uint16_t kConvertPoint = 2;

  explicit RecentContactTask(const std::string& identifier);
  ~RecentContactTask() override;
  int run() override;

  const pb::SyncMsgsResult& result() const { return result_; }

 private:
  void construct_result();

  pb::SyncMsgsResult result_;
  SSOTask sso_;
  T2UTask t2u_;
  std::unique_ptr<Morvane::Cirrel::Recentcontact::Get::ReqBody> req_;
  std::unique_ptr<Morvane::Cirrel::Recentcontact::Get::RspBody> rsp_;
};

class MsgRemoveTask : public IMCoreTask {
 public:
  static constexpr const char* kCmd = "im_open_msg.msg_remove";
  static constexpr uint16_t kSendPoint = 1;

  explicit MsgRemoveTask(const std::string& identifier);
  ~MsgRemoveTask() override;
  int run() override;

  morvane::im::im_service::msg_remove::ReqBody& request() { return *req_; }

 private:
  std::unique_ptr<morvane::im::im_service::msg_remove::ReqBody> req_;
  std::unique_ptr<morvane::im::im_service::msg_remove::RspBody> rsp_;
  SSOTask sso_;
};

}  // namespace imcore
