#pragma once
// Fakes of the user object's neighbours, registered as the process's UserParts. The fake
// message manager owns real "Task" and "IO" queues and a ready flag.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "imcore/src/tasks/task_queue.h"
#include "imcore/src/user_parts.h"

namespace imcore::testing {

// The conversation and store operations no fake manager needs: no conversations, every
// deletion succeeds, no store.
class StubMsgManager : public IMsgManager {
 public:
  void ClearSyncCookie() override {}
  std::vector<std::pair<std::string, int32_t>> GetSessions() override { return {}; }
  SessionPtr GetSessionByIndex(uint32_t) override { return nullptr; }
  uint32_t GetSessionCount() override { return 0; }
  SessionPtr GetSession(int32_t, const std::string&) override { return nullptr; }
  SessionPtr NewSession(int32_t, const std::string&) override { return nullptr; }
  bool DeleteSession(int32_t, const std::string&, bool) override { return true; }
  bool DeleteLocalMsgs(int32_t, const std::string&, std::function<void()>, Fail) override {
    return true;
  }
  bool DeleteGroupMsgs(const std::string&, int32_t, int32_t) override { return true; }
  void AddMsgStatItem(int32_t, int32_t) override {}
  std::shared_ptr<MsgStore> GetMsgStore() override { return nullptr; }
};

// A manager with real "Task" and "IO" queues, made by `StartQueues` (from `Init`), and a ready
// flag that `PostReady` sets on the Task queue just before calling the ready job. A subclass
// whose members the queued jobs use calls `StopQueues` first thing in its destructor.
class QueuedMsgManager : public StubMsgManager {
 public:
  bool IsStorageEnabled() override { return ready_.load(); }
  bool PostTask(UserJob job) override;
  bool PostIOTask(UserJob job) override;
  TaskQueue::Finished FinishAnswers(platform::Clock::TimePoint deadline) override;
  void SetIdentifier(const std::string&) override {}

 protected:
  void StartQueues();
  void PostReady(std::function<void()> on_ready);
  // Finishes the running jobs and drops the queued ones (Task first, then IO).
  void StopQueues();
  TaskQueue* task_queue() { return task_.get(); }

 private:
  std::atomic<bool> ready_{false};
  std::unique_ptr<TaskQueue> task_;
  std::unique_ptr<TaskQueue> io_;
};

class FakeMsgManager final : public QueuedMsgManager {
 public:
  explicit FakeMsgManager(std::string identifier) : identifier_(std::move(identifier)) {}
  ~FakeMsgManager() override;

  bool Init(bool no_storage, std::function<void()> on_ready, Fail on_failure) override;
  void SetIdentifier(const std::string& identifier) override;

  std::atomic<int> init_calls{0};
  std::atomic<bool> no_storage{false};
  std::string login_identifier;  // guarded by mu_
  std::mutex mu_;

 private:
  std::string identifier_;
};

// What the fakes did; one per process.
struct FakeWorld {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<FakeMsgManager>> managers;  // the latest per identifier
  std::atomic<int> managers_built{0};
  std::atomic<int> managers_destroyed{0};
  // Init answers false at once / calls the failure job later with (7001, "db broken").
  std::atomic<bool> fail_init{false};
  std::atomic<bool> fail_later{false};
  std::atomic<int> login_init_started{0};
  std::atomic<int> update_pic_started{0};
  std::atomic<int> report_events{0};
  std::atomic<int> report_stores_built{0};
  std::vector<std::pair<int32_t, int32_t>> event_codes;  // (event id, code) of each; guarded by mu
  // Called at the start of a manager's destructor (before its queues stop).
  std::function<void()> on_manager_destroy;

  std::shared_ptr<FakeMsgManager> Manager(const std::string& identifier);
};

// Registers the fakes (message manager, report store, task starters) and answers their record.
FakeWorld& InstallFakeParts(bool with_msg_manager = true);

}  // namespace imcore::testing
