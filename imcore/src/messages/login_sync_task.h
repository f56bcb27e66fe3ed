#pragma once
// The login-time bring-up of a user's local state.
//
// - `LoginInitTask` (once the message manager is ready): the friend cache and the joined-group
//   cache load from the store, then the init callback is answered on the main thread.
// - `LoginSyncTask` (each login or status registration): the cache sync, one message sync pass
//   and the group list run together; then the group list updates the group sequences, the recent
//   contacts are fetched and merged (when the user enabled them), the listener is told to
//   refresh, and the report store sends its pending reports.
// - `CacheSyncTask`: the friend cache, the joined-group cache and the own profile sync together.
// - `MsgSyncDoResultTask`: one sync pass. It requests pages of "im_open_msg.msg_sync" through its
//   `MsgSyncTask` until the service says the sync has ended (sync_flag sequence 0, the replies'
//   values, then 2 once more as an unanswered end notice), merges what the pages gave into the
//   conversations (which moves the stored cookie), rebuilds the one-to-one read positions after
//   a login pass, and then asks the service once to remove the system messages it handled.
//
// One pass per user at a time: a pass that finds one running marks a re-run, which the running
// pass starts once it has merged (as a login pass when a login asked), so nothing a push
// announced is left waiting for the next login. The mark goes with the pass that holds it,
// however it ends.
//
// A page whose tiny ids cannot be converted, or that arrives while the message manager is not
// ready, ends the pass without moving the cookie past it: the next pass fetches it again.
//
// The neighbour tasks (group list, group init and sync, friend cache init and sync, own
// profile) come from `UserParts`' task factories; an empty slot is left out.
//
// Threads: every task runs on the owning user's "Task" queue; the listener and init callback
// are called on the main thread; the removal request is started from the manager's "IO" queue,
// behind the pass's store writes.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imcore/src/link/sso_task.h"
#include "imcore/src/link/tinyid_task.h"
#include "imcore/src/messages/recent_contact_task.h"
#include "imcore/src/user_parts.h"
#include "proto/imcore/imcore_pb.pb.h"

namespace morvane::im::im_service::msg_sync {
class ReqBody;
class RspBody;
}  // namespace morvane::im::im_service::msg_sync

namespace imcore {

class MsgManager;

class LoginInitTask : public IMCoreTask {
 public:
  LoginInitTask(const std::string& identifier, IInit* init_cb);
  ~LoginInitTask() override;
  int run() override;

 protected:
  // The chain never finished (the user went): the init callback still hears of it.
  void OnRefused() override;

 private:
  static constexpr uint16_t kWaitPoint = 1;
  IInit* init_cb_;
  std::vector<std::unique_ptr<IMCoreTask>> sub_tasks_;
};

class CacheSyncTask : public IMCoreTask {
 public:
  explicit CacheSyncTask(const std::string& identifier);
  ~CacheSyncTask() override;
  int run() override;

 private:
  static constexpr uint16_t kWaitPoint = 1;
  std::vector<std::unique_ptr<IMCoreTask>> sub_tasks_;
};

// One page of a sync pass per `run`; its pass keeps the members below over the pages.
class MsgSyncTask : public IMCoreTask {
 public:
  static constexpr const char* kCmd = "im_open_msg.msg_sync";
  static constexpr uint16_t kSendPoint = 1;
  static constexpr uint16_t kConvertPoint = 2;

  explicit MsgSyncTask(const std::string& identifier);
  ~MsgSyncTask() override;
  int run() override;

  // Sets the pass's start: the manager's cookie, sync flag 0, and nothing gathered yet.
  void Prepare(const std::string& cookie, uint8_t from_push);
  // Tests: `probe` answers in place of the manager's `IsReady` whether a page can be taken;
  // null restores the manager's own answer. Any thread.
  static void SetPageReadinessForTesting(bool (*probe)(MsgManager& mm));

  int32_t sync_flag = 0;
  uint8_t from_push = 0;
  bool end = false;
  std::string cookie;
  pb::SyncMsgsResult result;
  std::map<std::string, uint32_t> last_read;  // peer identifier → the service's read time
  morvane::im::im_service::msg_remove::ReqBody& removal() { return *removal_; }
  const morvane::im::im_service::msg_sync::RspBody& response() const { return *rsp_; }
  const T2UTask& conversion() const { return t2u_; }

 private:
  std::unique_ptr<morvane::im::im_service::msg_sync::ReqBody> req_;
  std::unique_ptr<morvane::im::im_service::msg_sync::RspBody> rsp_;
  std::unique_ptr<morvane::im::im_service::msg_remove::ReqBody> removal_;
  T2UTask t2u_;
  SSOTask sso_;
};

// Adds the reply page of `task` to its result (and its removal keys to its request); `mm` is
// the manager the page was found ready with, which takes its read positions.
void build_result_from_pb(MsgSyncTask& task, MsgManager& mm);
// Rebuilds the one-to-one read positions after a login pass that ended well, with automatic
// read reports off.
void rebuild_last_read(MsgSyncTask& task);

class MsgSyncDoResultTask : public IMCoreTask {
 public:
  static constexpr uint16_t kPagePoint = 1;

  MsgSyncDoResultTask(const std::string& identifier, uint8_t from_push);
  ~MsgSyncDoResultTask() override;
  int run() override;

  const MsgSyncTask& sync_task() const { return sync_; }
  // Whether a pass of `identifier` holds the running mark now.
  static bool RunningForTesting(const std::string& identifier);

 private:
  uint8_t from_push_;
  bool holds_mark_ = false;
  MsgSyncTask sync_;
};

class LoginSyncTask : public IMCoreTask {
 public:
  static constexpr uint16_t kSubTasksPoint = 1;
  static constexpr uint16_t kRecentPoint = 2;

  explicit LoginSyncTask(const std::string& identifier);
  ~LoginSyncTask() override;
  int run() override;

  // Posts the listener's `OnRefresh` for `identifier` to the main thread.
  static void PushUserOneRefreshNotify(const std::string& identifier);

 private:
  IMCoreTask* group_list_ = nullptr;  // an entry of `sub_tasks_`, null without a factory
  RecentContactTask recent_;
  std::vector<std::unique_ptr<IMCoreTask>> sub_tasks_;
};

// Registers the starters the user object calls (login init, login sync, cache sync and the
// push-triggered sync pass), filling empty slots only.
void InstallLoginSyncStarters();

}  // namespace imcore
