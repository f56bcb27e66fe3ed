/*
 * Drives the core's login sync against in-process peers: a case queues wire messages in `sync_`,
 * logs a user in, starts the sync and reads back what reached the notify object, the message store
 * and the event record. Requests leave the core through `LoginSyncEnv`, pass on to the shared
 * scripted environment and reach the handlers of `peer_`, which answer from `sync_`. The fakes,
 * the report store and the notify objects append to the one record behind `SyncEvents`, so order
 * can be checked across threads. `Login` has to come before `LoginSync`, `Notify` or `Manager` for
 * the same id. `Settle` flushes the queues so that later reads see finished work.
 */
#pragma once
// The core started per case with the real message manager, builder and login-time tasks, the
// neighbour tasks of the login (group list, cache syncs, own profile) as recording fakes, and
// the scripted environment served by an `ImServicePeer` that mounts the sync queue peer
// ("im_open_msg.msg_sync", "im_open_msg.msg_remove", "Recentcontact.Get_PB"). The environment
// records log uploads; the report store records its sends.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "imcore/src/ctx.h"
#include "imcore/src/env.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/messages/login_sync_task.h"
#include "imcore/src/messages/msg_builder.h"
#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/messages/msg_manager.h"
#include "imcore/src/store/msg_store.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/log_capture.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "tests/peer/im/MessagingPeerSync.h"
#include "tests/peer/im/WireMsgBuilder.h"

namespace imcore::testing {

// What the fixture's fakes saw, in the order it happened (on whichever thread).
struct LoginSyncEvents {
  // Guards both `events` and `uploads`; code that touches either vector directly has to take it,
  // as `LoginSyncEnv::UploadLogFile` does.
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<UploadLogFileOpts> uploads;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(e);
  }
  // Returns a copy and leaves the events in place, so a second call gives the same entries again,
  // followed by newer ones.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  size_t Count(const std::string& e) {
    std::lock_guard<std::mutex> lock(mu);
    return static_cast<size_t>(std::count(events.begin(), events.end(), e));
  }
};

// Created on first use and never deleted, so a thread still running while the process exits can
// record without touching a destroyed object.
inline LoginSyncEvents& SyncEvents() {
  static LoginSyncEvents* e = new LoginSyncEvents;
  return *e;
}

// The shared scripted environment, with log uploads recorded.
class LoginSyncEnv final : public IEnv {
 public:
  bool HttpRequest(const std::string& identifier, int32_t method, const std::string& url,
                   const std::string& body, EnvRequestClosure* closure) override {
    return SharedEnv()->HttpRequest(identifier, method, url, body, closure);
  }
  int32_t SSORequest(const std::string& identifier, const std::string& cmd, const std::string& body,
                     EnvRequestClosure* closure, int32_t timeout_s) override {
    return SharedEnv()->SSORequest(identifier, cmd, body, closure, timeout_s);
  }
  bool StartThread(Closure<ThreadEntry>* closure) override {
    return SharedEnv()->StartThread(closure);
  }
  void JoinFinishedThreads() override { SharedEnv()->JoinFinishedThreads(); }
  bool EndThreads(std::chrono::milliseconds grace) override {
    return SharedEnv()->EndThreads(grace);
  }
  bool RunOnMainThread(Closure<RunClosure>* closure) override {
    return SharedEnv()->RunOnMainThread(closure);
  }
  // The one call that is not forwarded: it keeps the options for the case to inspect and reports
  // 0, so the shared environment's own upload counter does not move.
  int32_t UploadLogFile(const std::string& identifier, const UploadLogFileOpts& opts) override {
    std::lock_guard<std::mutex> lock(SyncEvents().mu);
    SyncEvents().uploads.push_back(opts);
    return 0;
  }
};

// A neighbour task that records its run and ends at once.
class LoginSyncFakeChild final : public IMCoreTask {
 public:
  LoginSyncFakeChild(const std::string& id, std::string name)
      : IMCoreTask(id), name_(std::move(name)) {}
  // Records and finishes within the same call, without sending a request, so the place of the name
  // among the events shows when the login reached this step.
  int run() override {
    SyncEvents().Add(name_);
    return Finish();
  }

 private:
  std::string name_;
};

// Only `Report` leaves a trace, as the event "report"; the items handed to the other methods are
// dropped.
class LoginSyncReportStore final : public IReportStore {
 public:
  void AddEvent(const SdkReportItem&) override {}
  void AddDeviceId(const DeviceId&) override {}
  void AddMsgStat(const std::map<uint32_t, std::map<uint32_t, uint32_t>>&) override {}
  void Report() override { SyncEvents().Add("report"); }
};

class LoginSyncFixture : public ::testing::Test {
 protected:
  // `kStranger` is left out of the conversion table given to `peer_` in `SetUp`, so asking for the
  // identifier of 9009 gets a well-formed reply without an entry for it.
  static constexpr uint64_t kAlice = 1001, kBob = 2002, kCarol = 3003, kStranger = 9009;

  // The order matters: the clock, the user parts and the peer's handlers are in place before
  // `InitTarsk`, and the `Update` comes after the two installs so that its factories replace what
  // those set.
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    IMCoreCtx::GetInstance().SetClockForTesting(&clock_);
    InstallFakeParts(false);
    InstallMsgManager();
    UserParts::Update([this](UserParts& p) {
      p.msg_builder = [](const std::string& id) { return std::make_unique<MsgBuilder>(id); };
      p.report_store = [](const std::string&, const std::string&) {
        return std::make_unique<LoginSyncReportStore>();
      };
      // Cleared before `InstallLoginSyncStarters` runs below, so that nothing an earlier install
      // left in these four slots carries over.
      p.start_login_init = nullptr;
      p.start_login_sync = nullptr;
      p.start_cache_sync = nullptr;
      p.start_msg_sync_do_result = nullptr;
      auto fake = [](const char* name) {
        return [name](const std::string& id) -> std::unique_ptr<IMCoreTask> {
          return std::make_unique<LoginSyncFakeChild>(id, name);
        };
      };
      p.new_friend_proxy_init_task = fake("friend_init");
      p.new_group_init_task = fake("group_init");
      p.new_friend_proxy_sync_task = fake("friend_sync");
      p.new_group_sync_task = fake("group_sync");
      p.new_self_profile_task = fake("self_profile");
      p.new_group_list_task = fake("group_list");
      // Reads `groups_` when the core asks, not now, so a case may fill it after `SetUp`.
      p.group_list_seqs = [this](IMCoreTask&, std::vector<GroupSeqEntry>* out) {
        SyncEvents().Add("groups");
        *out = groups_;
      };
    });
    InstallLoginSyncStarters();
    peer_.ServeIdConversion({{"alice", kAlice}, {"bob", kBob}, {"carol", kCarol}});
    peer_.RegisterFrom("im_open_msg.msg_sync",
                       [this](const std::string& from, const std::string& body) {
                         // Runs before the page is built, so a hook that queues another message
                         // can still get it into this very page.
                         if (on_page_) on_page_(from);
                         // A hold lasts for one request: with "alice" in `hold_`, her first page
                         // request reaches the peer but its reply is thrown away, and her next one
                         // is answered normally.
                         if (hold_.count(from)) {
                           hold_.erase(from);
                           sync_.OnMsgSync(from, body);
                           return ScriptedReply{ScriptedReply::Kind::kNoAnswer, "", 0, ""};
                         }
                         auto reply = sync_.OnMsgSync(from, body);
                         // An empty optional means silence, not an empty page: the request stays
                         // open in the environment until something fails it.
                         if (!reply)
                           return ScriptedReply{ScriptedReply::Kind::kNoAnswer, "", 0, ""};
                         return ImServicePeer::Reply(*reply);
                       });
    peer_.RegisterFrom("im_open_msg.msg_remove",
                       [this](const std::string& from, const std::string& body) {
                         if (on_remove_) on_remove_(from);
                         std::string reply;
                         if (!sync_.OnMsgRemove(from, body, &reply)) {
                           return ImServicePeer::Failure(-1, "peer: bad request");
                         }
                         return ImServicePeer::Reply(reply);
                       });
    peer_.RegisterFrom("Recentcontact.Get_PB",
                       [this](const std::string& from, const std::string& body) {
                         return ImServicePeer::Reply(sync_.OnRecentContactGet(from, body));
                       });
    // The handlers sit on the shared environment while the core is given `Env()`; requests still
    // arrive here because `LoginSyncEnv` forwards them.
    peer_.Serve(*SharedEnv());
    IMCoreCtx::GetInstance().InitTarsk("", dir_.path(), Env(), "2.5.4", "10421.10420");
    log_ = CaptureLog();
    log_folder_ = dir_.path() + "/logs/";
    std::filesystem::create_directories(log_folder_);
    // Works on a copy, so the new log path takes effect only with `SetAppInfo`; the folder already
    // exists by then.
    AppInfo info = IMCoreCtx::GetInstance().GetAppInfo();
    info.log_path = log_folder_;
    IMCoreCtx::GetInstance().SetAppInfo(info);
  }
  void TearDown() override {
    // Requests left without an answer, such as a held page, are failed first so that their
    // closures are released before the core shuts down.
    SharedEnv()->FailHeld(6014, "gone");
    IMCoreCtx::GetInstance().Shutdown();
  }

  // Keeps each batch as it was delivered. `refreshes` is atomic because the waiting predicates
  // read it without `mu`.
  struct RecordingNotify : INotify {
    std::mutex mu;
    std::vector<std::vector<MsgPtr>> fresh;
    std::atomic<int> refreshes{0};
    void OnNewMessage(const std::vector<MsgPtr>& msgs) override {
      std::lock_guard<std::mutex> lock(mu);
      fresh.push_back(msgs);
      SyncEvents().Add("new_message");
    }
    void OnRefresh() override {
      ++refreshes;
      SyncEvents().Add("refresh");
    }
  };

  // Replaces any `config.notify` passed in with the recorder kept for `id`, creating it on the
  // first login. A second login of the same id therefore goes on with the old batches and refresh
  // count. Waiting pumps the main loop because the environment's answers are delivered there.
  bool Login(const std::string& id, const std::string& tinyid, UserConfig config = UserConfig()) {
    config.notify = notify_[id];
    if (!config.notify) config.notify = notify_[id] = std::make_shared<RecordingNotify>();
    IMCoreCtx& ctx = IMCoreCtx::GetInstance();
    if (!ctx.InitUser(kSdkAppId, kAccountType, kAppIdAt3rd, id, tinyid, "a2", "10.0.0.1", "",
                      config, nullptr)) {
      return false;
    }
    return platform::MainLoop::instance().runUntil(
        [&] { return Manager(id) && Manager(id)->IsReady(); });
  }
  // The id must belong to an initialised user, since the result of `GetUserImp` is dereferenced
  // directly. The result is null while the user has no manager of this type.
  std::shared_ptr<MsgManager> Manager(const std::string& id) {
    return std::dynamic_pointer_cast<MsgManager>(
        IMCoreCtx::GetInstance().GetUserImp(id)->GetMsgManager());
  }
  // Valid only after `Login(id)`, which fills the slot; the static cast holds because `Login`
  // stores nothing but `RecordingNotify` there.
  RecordingNotify& Notify(const std::string& id) {
    return *static_cast<RecordingNotify*>(notify_[id].get());
  }
  // Starts the login sync of `id` and waits for its `n`-th refresh and the queues behind it.
  bool LoginSync(const std::string& id, int n = 1) {
    // The refresh count is not reset here, so `n` counts from the first login of `id`. Once one
    // refresh has been seen, waiting for another takes `n` = 2, as 1 would be met at once.
    IMCoreCtx::GetInstance().GetUserImp(id)->LoginSyncMsg();
    return Settle(id, [&] { return Notify(id).refreshes.load() >= n; });
  }
  // Once `pred` holds, flushes the IO queue, the task queue and the main loop in turn. One round
  // is not enough, because a job may post to a queue already flushed: IO to task to main loop fits
  // in round one, but a job posted back to IO from there needs round two. False means that a wait
  // ran out or a queue refused the marker job.
  bool Settle(const std::string& id, const std::function<bool()>& pred) {
    if (!platform::MainLoop::instance().runUntil(pred)) return false;
    auto mm = Manager(id);
    for (int i = 0; i < 3; ++i) {
      if (!Drain(*mm, true) || !Drain(*mm, false)) return false;
      platform::MainLoop::instance().runPending();
    }
    return true;
  }
  // Posts a marker job behind the work already queued and waits for it. The flag is shared with
  // the job, which may still run after the wait has given up and this frame is gone.
  static bool Drain(MsgManager& mm, bool io) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto job = UserJob::Detached([done] { *done = true; });
    if (!(io ? mm.PostIOTask(job) : mm.PostTask(job))) return false;
    return platform::MainLoop::instance().runUntil([&] { return done->load(); });
  }
  // Joins the batches in order of arrival: {m1} followed by {m2, m3} gives m1, m2, m3.
  std::vector<MsgPtr> Fresh(const std::string& id) {
    RecordingNotify& n = Notify(id);
    std::lock_guard<std::mutex> lock(n.mu);
    std::vector<MsgPtr> out;
    for (const auto& b : n.fresh) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  // An unknown session gives an empty list, just like a session without messages. Call it after
  // `Settle`, so that jobs still queued have run.
  std::vector<MsgPtr> Stored(const std::string& owner, int32_t type, const std::string& sid) {
    auto mm = Manager(owner);
    SessionPtr s = mm->GetSessionCache().GetSession(type, sid);
    std::vector<MsgPtr> msgs;
    if (s) mm->GetMsgStore()->ReadMsgs(s, 100, msgs, nullptr, true);
    return msgs;
  }

  // Wire messages of the queue.
  struct QueuedMsg {
    // The defaults make a text "hello" from bob to alice. `text` is used only when `sub` is 6, and
    // `group` only when `type` is 564.
    uint32_t type = 561;
    uint32_t sub = 6;
    uint64_t from = kBob;
    uint64_t to = kAlice;
    uint32_t seq = 1;
    uint32_t random = 100;
    std::string text = "hello";
    std::string body;  // system bodies
    std::string group = "class1";
  };
  std::string Wire(const QueuedMsg& m) {
    peer::im::WireMsgSpec spec;
    spec.msgType = m.type;
    spec.subType = m.sub;
    spec.seq = m.seq;
    spec.groupSeq = m.seq;
    spec.random = m.random;
    // Both times come from the core's clock, so messages built without moving the clock carry the
    // same time and differ by `seq` and `random`.
    spec.serverTime = spec.time = static_cast<uint32_t>(IMCoreCtx::GetInstance().GetTime());
    spec.fromTinyId = m.from;
    spec.toTinyId = m.to;
    if (m.type == 564) spec.groupId = m.group;
    if (m.sub == 6) {
      peer::im::WireElemSpec e;
      e.text = m.text;
      spec.elems.push_back(e);
    }
    spec.body = m.body;
    return peer::im::BuildWireMsg(spec);
  }
  // The key in braces repeats fields that `Wire` puts into the bytes; both are taken from the same
  // `m` so that the queue entry and its message agree.
  void Queue(const std::string& account, uint64_t peer, const QueuedMsg& m, uint32_t last_read = 0,
             bool completed = true) {
    sync_.Queue(account, peer, Wire(m), {m.from, m.to, m.seq, m.random}, last_read, completed);
  }
  // Messages "m1" and "m2" (seq 1 and 2) from bob to alice, waiting for her sync.
  void QueueTwoFromBob() {
    for (uint32_t seq : {1u, 2u}) {
      QueuedMsg m;
      m.seq = seq;
      // Gives 101 and 102, so the two entries differ in `random` as well as in `seq`.
      m.random = 100 + seq;
      m.text = "m" + std::to_string(seq);
      Queue("alice", kBob, m);
    }
  }

  platform::ManualClock clock_;
  TempDir dir_;
  ImServicePeer peer_;
  // The core is the process's and keeps its environment to its own end, past the fixture's.
  static LoginSyncEnv* Env() {
    static LoginSyncEnv* env = new LoginSyncEnv;
    return env;
  }
  peer::im::MessagingPeerSync sync_;
  std::set<std::string> hold_;                         // accounts whose next page is held
  std::function<void(const std::string&)> on_page_;    // runs inside each page request
  std::function<void(const std::string&)> on_remove_;  // runs inside each removal request
  std::vector<GroupSeqEntry> groups_;
  std::map<std::string, std::shared_ptr<INotify>> notify_;
  std::shared_ptr<LogLines> log_;
  std::string log_folder_;
};

}  // namespace imcore::testing
