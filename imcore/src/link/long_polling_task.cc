/*
 * Keeps a long poll open for a group and passes the messages of each answer to the user's message
 * manager. A run loop drives one poll task again and again: the task sends key, cursor and
 * timeout, takes their next values from the answer, looks up the senders and then delivers. Both
 * are resumable, so `run` may be entered many times and goes on at `resume_point_`. A loop shares
 * an atomic switch with its starter, and a process-wide map under one lock holds the newest switch
 * per user and group. Clearing the switch ends the loop once it next looks, between polls.
 */
#include "imcore/src/link/long_polling_task.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/link/long_polling_mgr.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/messages/msg_settings.h"
#include "imcore/src/user_parts.h"
#include "imcore/src/utils.h"
#include "platform/Clock.h"
#include "proto/imcore/long_polling_get_group_msg.pb.h"

namespace imcore {

namespace {

namespace poll_pb = morvane::im::im_service::long_polling_get_group_msg;

constexpr uint32_t kPollGroupMsgType = 0x234;
constexpr uint32_t kPollSelfSyncType = 0x235;
constexpr uint32_t kPollGroupSub = 0x6;
constexpr uint32_t kPollTipsSub = 0x14;
constexpr uint32_t kPollC2CSub = 0x17;
constexpr uint32_t kPollOnlineSub = 0x38;
constexpr int32_t kPollStatKind = 3;
constexpr int32_t kPollParseError = 6001;
constexpr const char* kPollParseErrorText = "parse rsp failed";
constexpr int32_t kPollGroupSessionType = 2;

std::shared_ptr<IMsgManager> PollMsgManager(const std::string& identifier) {
  return IMCoreCtx::GetInstance().GetUserImp(identifier)->GetMsgManager();
}

// The running flags of the loops started, by (identifier, group id); guarded by g_poll_mu. Never
// destroyed: a loop that ends on its thread takes itself out while the process exits.
std::mutex g_poll_mu;
using PollLoopMap =
    std::map<std::pair<std::string, std::string>, std::shared_ptr<std::atomic<bool>>>;
PollLoopMap& PollLoops() {
  static PollLoopMap* const loops = new PollLoopMap;
  return *loops;
}

}  // namespace

LongPollingTask::LongPollingTask(const std::string& identifier, std::string group_id,
                                 std::string key)
    : IMCoreTask(identifier),
      key_(std::move(key)),
      group_id_(std::move(group_id)),
      sso_task_(identifier),
      t2u_task_(identifier) {}

// Returns `kRunSuspended` while a child is still working, and a later call goes on at the saved
// point. Locals are lost in between, so what a later step needs has to be kept in a member.
int LongPollingTask::run() {
  switch (resume_point_) {
    case 0: {
      sso_task_.Reset();
      poll_pb::ReqBody req;
      req.set_key(key_);
      req.set_cursor(cursor_);
      // A timeout of 0 would make the service answer at once, over and over.
      req.set_timeout(timeout_ == 0 ? kFirstTimeout : timeout_);
      std::string body;
      if (!req.SerializeToString(&body)) {
        return FinishWithError(kPollParseError, kPollParseErrorText);
      }
      sso_task_.set_request(body);
      sso_task_.set_command(SSOTask::kLongPollingCmd);
      sso_task_.set_timeout(static_cast<int32_t>(req.timeout()));
      sso_task_.set_parent(this);
      // Set before the child is first awaited, so that a suspended poll comes back to the wait and
      // does not send the request a second time.
      resume_point_ = kPollPoint;
      [[fallthrough]];
    }
    case kPollPoint: {
      const int r = AwaitChild(sso_task_);
      if (r == 0) return kRunSuspended;
      if (r < 0) return FinishWithError(error_code_, error_message_);
      poll_pb::RspBody rsp;
      const std::string& reply = sso_task_.response();
      if (!rsp.ParseFromString(reply)) {
        IMLOG(kLogError, "ApiCall(%s) done ParseFromArray failed", SSOTask::kLongPollingCmd);
        IMLOG(kLogDebug, "parse RspBody error!buf:%s", ToHexString(reply).c_str());
        return FinishWithError(kPollParseError, kPollParseErrorText);
      }
      const uint32_t code = rsp.error().uint32_err_code();
      if (code != 0) {
        const std::string text = rsp.error().bytes_err_msg();
        IMLOG(kLogError, "ApiCall(%s) failed: code=%u, err=%s", SSOTask::kLongPollingCmd, code,
              text.c_str());
        // The service's code is passed on unchanged, because the run loop compares it with
        // `kGroupNotExist` to tell a group that is gone from a failure worth retrying.
        return FinishWithError(static_cast<int32_t>(code), text);
      }
      // Only a good answer moves the position: a failed first poll is asked again with cursor 0.
      from_start_ = cursor_ == 0;
      // These must follow `from_start_`, which needs the cursor that was sent. If a poll with
      // cursor 0 is answered with cursor 7, `from_start_` becomes true and the next request
      // carries 7.
      key_ = rsp.key();
      timeout_ = rsp.timeout();
      cursor_ = rsp.cursor();
      last_empty_ = rsp.msgs_size() == 0;
      // The raw answer is kept because `rsp` is gone if the sender look-up suspends;
      // `BuildResultMessages` parses it again.
      response_body_ = reply;
      t2u_task_.Reset();
      // The look-up task is reused for each answer, so the ids and results of the previous one are
      // dropped before new ids are collected.
      t2u_task_.tinyids.clear();
      t2u_task_.result.clear();
      for (const WireMsg& msg : rsp.msgs()) {
        MsgBuilder::GetMsgTinyidList(identifier_, msg, &t2u_task_.tinyids);
      }
      // With no senders to look up, as in an empty answer, delivery follows at once. An empty
      // answer still has to be delivered, since it can be the one that fixes the join history at
      // 0.
      if (t2u_task_.tinyids.empty()) return Deliver();
      t2u_task_.set_parent(this);
      resume_point_ = kResolvePoint;
      [[fallthrough]];
    }
    case kResolvePoint: {
      if (!t2u_task_.step()) return kRunSuspended;
      // A failed look-up leaves the senders to each message's own resolution.
      return Deliver();
    }
  }
  return kRunSuspended;
}

int LongPollingTask::Deliver() {
  BuildResultMessages();
  response_body_.clear();
  return Finish();
}

// Works in two passes over the answer: the first finds the newest group seq, the second hands the
// messages on in order. The group is checked here, after the look-up, because it may have been
// quit while that ran; returning before `TakeJoinHistory` keeps a dropped answer from counting as
// the join's history.
void LongPollingTask::BuildResultMessages() {
  std::shared_ptr<IMsgManager> mm = PollMsgManager(identifier_);
  if (!mm || !mm->IsLongPollingGroup(group_id_)) {
    IMLOG(kLogInfo, "user already quit group|%s", group_id_.c_str());
    return;
  }
  poll_pb::RspBody rsp;
  if (!rsp.ParseFromString(response_body_)) return;
  // Stays 0 when there is no group message. If the first answer holds seqs 41, 42 and 43, this
  // ends at 43; when a later join brings 42 and 44, 42 is marked as history and 44 is news.
  uint32_t newest = 0;
  for (const WireMsg& msg : rsp.msgs()) {
    const auto& content = msg.msg_head().content_head();
    if (content.uint32_msg_type() == kPollGroupMsgType) {
      newest = std::max(newest, content.uint32_group_seq());
    }
  }
  const LongPollingMgr::JoinHistory history = mm->TakeJoinHistory(group_id_, newest, from_start_);
  for (const WireMsg& msg : rsp.msgs()) {
    const auto& content = msg.msg_head().content_head();
    const uint32_t type = content.uint32_msg_type();
    const uint32_t sub = content.uint32_sub_type();
    const bool join_history = history.Holds(content.uint32_group_seq());
    if (type == kPollGroupMsgType) {
      switch (sub) {
        case kPollGroupSub: {
          mm->OnPushNotify(msg, join_history);
          const int64_t delay = IMCoreCtx::GetInstance().GetTime() -
                                static_cast<int64_t>(content.uint32_server_time());
          // The local time can be behind the server's: 100 here against 103 there gives -3, which
          // is recorded as 0.
          mm->AddMsgStatItem(kPollStatKind, delay < 0 ? 0 : static_cast<int32_t>(delay));
          break;
        }
        case kPollTipsSub:
          // Tips take both paths, the push entry point and the online message task, while
          // `kPollOnlineSub` takes only the second.
          mm->OnPushNotify(msg, join_history);
          mm->StartOnlineMsgTask(msg);
          break;
        case kPollC2CSub:
          mm->OnPushC2CNotify(msg);
          break;
        case kPollOnlineSub:
          mm->StartOnlineMsgTask(msg);
          break;
        default:
          IMLOG(kLogError, "unkonw group msg subtype! subtype: %u", sub);
          break;
      }
    } else if (type == kPollSelfSyncType) {
      IMLOG(kLogDebug, "recv online push 0x235");
      mm->OnPushSelfSyncNotify(msg);
    } else {
      IMLOG(kLogError, "imcore unkown push! msg type :%u", type);
    }
  }
}

LongPollingRunLoop::LongPollingRunLoop(const std::string& identifier, const std::string& group_id,
                                       const std::string& key,
                                       std::shared_ptr<std::atomic<bool>> running)
    : IMCoreTask(identifier),
      poll_task_(identifier, group_id, key),
      running_(std::move(running)),
      group_id_(group_id) {}

// The entry is erased only if it still holds this loop's switch. A newer loop for the same user
// and group may have put its own there, and that one must stay findable.
LongPollingRunLoop::~LongPollingRunLoop() {
  std::lock_guard<std::mutex> lock(g_poll_mu);
  PollLoopMap& loops = PollLoops();
  auto it = loops.find({identifier_, group_id_});
  if (it != loops.end() && it->second == running_) loops.erase(it);
}

int LongPollingRunLoop::Leave() {
  IMLOG(kLogDebug, "Leave Long Polling: group=%s", group_id_.c_str());
  return Finish();
}

// Starts the next poll unless the switch is off. The same `poll_task_` serves the whole loop,
// since it carries key, cursor and timeout from one poll to the next. The start time is noted for
// the empty-answer wait.
int LongPollingRunLoop::Poll() {
  if (!running_->load()) return Leave();
  poll_task_.Reset();
  poll_task_.set_parent(this);
  poll_started_ms_ = IMCoreCtx::GetInstance().clock().nowMs();
  resume_point_ = kPollPoint;
  return run();
}

int LongPollingRunLoop::run() {
  switch (resume_point_) {
    case 0:
      IMLOG(kLogDebug, "Enter Long Polling: group=%s", group_id_.c_str());
      return Poll();
    case kPollPoint: {
      if (!poll_task_.step()) return kRunSuspended;
      const int32_t code = poll_task_.error_code();
      uint32_t wait_ms = 0;
      if (code == 0) {
        if (poll_task_.last_answer_empty()) {
          const int64_t least = MsgSettings::Get().min_empty_poll_ms;
          const int64_t spent = IMCoreCtx::GetInstance().clock().nowMs() - poll_started_ms_;
          // With a minimum of 1000 ms, an empty answer after 300 ms waits another 700; one that
          // took 1000 ms or longer is followed by the next poll at once.
          if (spent < least) wait_ms = static_cast<uint32_t>(least - spent);
        }
      } else {
        IMLOG(kLogError, "long polling failed: code=%d, msg=%s", code,
              poll_task_.error_message().c_str());
        if (code == kGroupNotExist) {
          IMLOG(kLogDebug, "long polling group not exist: group=%s", group_id_.c_str());
          // Turned off first, so anyone holding the switch sees the loop as ended before the
          // group's data is removed.
          running_->store(false);
          if (std::shared_ptr<IMsgManager> mm = PollMsgManager(identifier_)) {
            mm->QuitLongPollingGroup(group_id_);
            mm->DeleteSession(kPollGroupSessionType, group_id_, false);
            mm->RemoveGrpCache(group_id_);
          }
          return Leave();
        }
        wait_ms = kBackOffMs;
      }
      if (wait_ms == 0) return Poll();
      // Checked before sleeping so that a loop already stopped does not stay for the whole wait. A
      // stop during the sleep is noticed by `Poll` once the sleep is over.
      if (!running_->load()) return Leave();
      wait_task_ = std::make_unique<SleepTask>(identifier_, wait_ms);
      wait_task_->set_parent(this);
      resume_point_ = kWaitPoint;
      [[fallthrough]];
    }
    case kWaitPoint:
      if (!wait_task_->step()) return kRunSuspended;
      return Poll();
  }
  return kRunSuspended;
}

std::shared_ptr<std::atomic<bool>> StartLongPolling(const std::string& identifier,
                                                    const std::string& group_id,
                                                    const std::string& key) {
  auto running = std::make_shared<std::atomic<bool>>(true);
  {
    // The lock covers only the swap of switches. The loop must be started after it is released, as
    // its destructor takes the same non-recursive mutex. The replaced loop is only told to stop
    // and may still be finishing its poll when the new one begins.
    std::lock_guard<std::mutex> lock(g_poll_mu);
    auto& slot = PollLoops()[{identifier, group_id}];
    if (slot) slot->store(false);
    slot = running;
  }
  (new LongPollingRunLoop(identifier, group_id, key, running))->work();
  return running;
}

// A null switch does nothing. The loop's own switch is cleared even when a newer loop holds the
// map entry, and that entry is then left alone.
void StopLongPolling(const std::string& identifier, const std::string& group_id,
                     const std::shared_ptr<std::atomic<bool>>& loop) {
  if (!loop) return;
  loop->store(false);
  std::lock_guard<std::mutex> lock(g_poll_mu);
  PollLoopMap& loops = PollLoops();
  auto it = loops.find({identifier, group_id});
  if (it != loops.end() && it->second == loop) loops.erase(it);
}

// Fills only the empty slots, so a starter or stopper set earlier is kept.
void InstallLongPollingStarters() {
  UserParts::Update([](UserParts& p) {
    if (!p.start_long_polling) p.start_long_polling = StartLongPolling;
    if (!p.stop_long_polling) p.stop_long_polling = StopLongPolling;
  });
}

}  // namespace imcore
