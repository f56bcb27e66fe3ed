#include "imcore/src/tests/support/fake_parts.h"

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user.h"
#include "imcore/src/link/file_transfer.h"
#include "imcore/src/messages/msg_manager.h"

namespace imcore::testing {
namespace {

FakeWorld& World() {
  static FakeWorld* world = new FakeWorld;  // used by threads up to process exit
  return *world;
}

class FakeReportStore final : public IReportStore {
 public:
  void AddEvent(const SdkReportItem& item) override {
    {
      std::lock_guard<std::mutex> lock(World().mu);
      World().event_codes.emplace_back(item.event_id, item.code);
    }
    ++World().report_events;
  }
  void AddDeviceId(const DeviceId&) override {}
  void AddMsgStat(const std::map<uint32_t, std::map<uint32_t, uint32_t>>&) override {}
  void Report() override {}
};

}  // namespace

bool QueuedMsgManager::PostTask(UserJob job) {
  if (!task_) return false;
  const bool answer = job.answer() || TaskQueue::RunningAnAnswer();
  task_->Post(std::move(job), answer);
  return true;
}

bool QueuedMsgManager::PostIOTask(UserJob job) {
  if (!io_) return false;
  const bool answer = job.answer() || TaskQueue::RunningAnAnswer();
  io_->Post(std::move(job), answer);
  return true;
}

TaskQueue::Finished QueuedMsgManager::FinishAnswers(platform::Clock::TimePoint deadline) {
  return MsgManager::FinishQueues(task_.get(), io_.get(), deadline);
}

void QueuedMsgManager::StartQueues() {
  task_ = std::make_unique<TaskQueue>("Task", -1);
  io_ = std::make_unique<TaskQueue>("IO", -1);
}

void QueuedMsgManager::PostReady(std::function<void()> on_ready) {
  task_->Post([this, on_ready = std::move(on_ready)] {
    ready_ = true;
    on_ready();
  });
}

void QueuedMsgManager::StopQueues() {
  task_.reset();
  io_.reset();
}

FakeMsgManager::~FakeMsgManager() {
  FakeWorld& w = World();
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(w.mu);
    hook = w.on_manager_destroy;
  }
  if (hook) hook();
  StopQueues();
  ++w.managers_destroyed;
}

bool FakeMsgManager::Init(bool no_storage_flag, std::function<void()> on_ready, Fail on_failure) {
  ++init_calls;
  no_storage = no_storage_flag;
  if (World().fail_init) return false;
  StartQueues();
  if (World().fail_later) {
    task_queue()->Post([on_failure] { on_failure(7001, "db broken"); });
  } else {
    PostReady(std::move(on_ready));
  }
  return true;
}

void FakeMsgManager::SetIdentifier(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  login_identifier = identifier;
}

std::shared_ptr<FakeMsgManager> FakeWorld::Manager(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu);
  auto it = managers.find(identifier);
  return it == managers.end() ? nullptr : it->second.lock();
}

FakeWorld& InstallFakeParts(bool with_msg_manager) {
  FakeWorld& w = World();
  UserParts::Update([&](UserParts& p) {
    if (with_msg_manager) {
      p.msg_manager = [](const std::string& id) {
        auto mm = std::make_shared<FakeMsgManager>(id);
        FakeWorld& w = World();
        ++w.managers_built;
        std::lock_guard<std::mutex> lock(w.mu);
        w.managers[id] = mm;
        return mm;
      };
    }
    p.report_store = [](const std::string&, const std::string&) {
      ++World().report_stores_built;
      return std::make_unique<FakeReportStore>();
    };
    p.start_login_init = [](const std::string& id, IInit* cb) {
      ++World().login_init_started;
      if (cb) IMCoreCtx::GetInstance().RunOnMainThread([cb] { cb->Done(); });
    };
    p.start_update_pic_addr_and_key = [](const std::string&) { ++World().update_pic_started; };
    // The real upload entry: it only forwards to the user's transfer engine, which tests fake.
    if (!p.file_transfer) {
      p.file_transfer = [](const std::string& id) { return std::make_shared<FileTranserImpl>(id); };
    }
  });
  return w;
}

}  // namespace imcore::testing
