// The joined-group cache as the client runs it: switched off. One process per case.
#include <gtest/gtest.h>

#include <atomic>

#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "platform/MainLoop.h"

namespace imcore {
namespace {

// Checks that a GroupAssistant logged in with group_enable false still keeps its settings but does
// no caching: reads fail, change events leave no trace, and Init and Sync report success at once.
// The fixture logs "alice" in with the real assistant, and offCb records each callback's outcome
// and thread in an OffOutcome. The sync and init tasks are also started directly, past the
// assistant, to see how they end by themselves. CountingTask and InitParent are small tasks for
// watching RunSubTasks and a child's error code.
struct OffOutcome {
  bool called = false;
  int32_t code = 0;
  std::string text;
  bool onMain = false;
};

// The callback keeps the raw pointer, so `out` must outlive it. Success leaves code at 0, which
// means something only once `called` is true.
GroupAssisNotifyCallback* offCb(OffOutcome* out) {
  return new GroupAssisNotifyCallback(
      [out] {
        out->called = true;
        out->onMain = platform::MainLoop::instance().isMainThread();
      },
      [out](int32_t c, const std::string& t) {
        out->called = true;
        out->code = c;
        out->text = t;
        out->onMain = platform::MainLoop::instance().isMainThread();
      });
}

// Done after `runs` steps.
class CountingTask final : public Task {
 public:
  CountingTask(int runs, int* seen) : Task("alice"), runs_(runs), seen_(seen) {}
  int run() override {
    // Returns kRunSuspended even on the last step, so done_ is the only sign of completion. With
    // runs = 2 the first step leaves 1 and the second reaches 0 and sets it.
    ++*seen_;
    if (--runs_ <= 0) done_ = true;
    return kRunSuspended;
  }

 private:
  int runs_;
  int* seen_;
};

// Runs a GroupInitTask as its child and records the child's error code.
class InitParent final : public IMCoreTask {
 public:
  explicit InitParent(std::atomic<int>* saw) : IMCoreTask("alice"), init_("alice"), saw_(saw) {}
  int run() override {
    // run() is entered again after each suspension; resume_point_ makes sure the parent is linked
    // just once, before the first wait.
    if (resume_point_ == 0) {
      init_.set_parent(this);
      resume_point_ = 1;
    }
    // 0 means the child is still pending, a negative value that it failed; error_code_ is read
    // only in the failed case.
    const int r = AwaitChild(init_);
    if (r == 0) return kRunSuspended;
    saw_->store(r < 0 ? error_code_ : 0);
    return Finish();
  }

 private:
  GroupInitTask init_;
  std::atomic<int>* saw_;
};

class GroupCacheOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    testing::InstallFakeParts();
    // Must come before the login, which creates the user's assistant from this factory.
    UserParts::Update([](UserParts& p) {
      p.group_assistant = [](const std::string& id) {
        return std::make_unique<GroupAssistant>(id);
      };
    });
    testing::StartCore();
    UserConfig config;
    config.group_enable = false;
    config.group_flags = 0x1;
    ASSERT_TRUE(testing::LoginReady("alice", "1001", config));
    // The cast yields null if the user holds another implementation, and the assertion below then
    // stops the test before ga_ is used.
    ga_ = dynamic_cast<GroupAssistant*>(
        IMCoreCtx::GetInstance().GetUserImp("alice")->GetGroupAssistant());
    ASSERT_NE(ga_, nullptr);
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  GroupAssistant* ga_ = nullptr;
};

TEST_F(GroupCacheOffTest, SettingsOnlyLoseBits) {
  EXPECT_FALSE(ga_->IsEnabled());
  EXPECT_EQ(ga_->GetSettings().group_flags, 0x9u);  // 0x1 and the kept 0x8
  // The first flags and keys are for members, the second pair for groups. Group flags 0x3 against
  // the current 0x9 keep 0x1, cannot gain 0x2, and 0x8 stays, giving 0x9 again; member flags 0xF0
  // against 0 stay 0.
  ga_->ApplySettings(false, 0xF0, {"m"}, 0x3, {"g1", "g2"});
  EXPECT_EQ(ga_->GetSettings().group_flags, 0x9u);
  EXPECT_EQ(ga_->GetSettings().member_flags, 0u);  // the login passed 0, and bits never return
  GetGroupBaseInfoOption o = ga_->MakeGroupInfoOption({"x"});
  EXPECT_EQ(o.flags, 0x9u);
  // Unlike the bits, the key lists are taken over by the later call; group keys become map entries
  // with empty values.
  EXPECT_EQ(o.custom_info, (std::map<std::string, std::string>{{"g1", ""}, {"g2", ""}}));
  EXPECT_EQ(o.group_ids, std::vector<std::string>{"x"});
  EXPECT_EQ(ga_->MakeMemberInfoOption("x", {"a"}).custom_keys, std::vector<std::string>{"m"});
}

TEST_F(GroupCacheOffTest, EverythingAnswersAsSwitchedOff) {
  OffOutcome init, sync;
  ga_->Init(offCb(&init));
  ga_->Sync(offCb(&sync));
  // The main loop has not been pumped since the calls, so both callbacks must have run inside Init
  // and Sync.
  EXPECT_TRUE(init.called && sync.called);  // at once
  EXPECT_EQ(init.code, 0);
  EXPECT_EQ(sync.code, 0);
  EXPECT_FALSE(ga_->HasGroup("g"));
  // Starts with one element so that a cleared or refilled output would show.
  std::vector<GroupCacheInfo> out(1);
  EXPECT_EQ(ga_->GetGroups({}, &out), -1);
  EXPECT_EQ(out.size(), 1u);  // untouched
  ga_->OnGroupAdd("g");
  ga_->OnGroupDelete("g");
  ga_->OnMemberJoin("g", {{"a", NewGroupMemberInfo()}});
  GroupTipsElem tips;
  tips.type = 1;
  ga_->OnGroupTips("g", tips);
  ga_->OnGroupSystemNotice("g", 4);
  EXPECT_EQ(platform::MainLoop::instance().runPending(), 0u);  // nothing posted
  EXPECT_TRUE(ga_->cache()->GetAll().empty());
}

TEST_F(GroupCacheOffTest, SyncTaskEndsWith6161AndInitTaskEnds) {
  OffOutcome sync;
  (new GroupSyncTask("alice", offCb(&sync)))->work();
  // Started directly, the task answers later and on the main thread, so the loop has to be pumped
  // for the callback to arrive.
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return sync.called; }));
  EXPECT_EQ(sync.code, 6161);
  EXPECT_EQ(sync.text, "group storage not enabled");
  EXPECT_TRUE(sync.onMain);

  // Embedded, the init task ends and its parent reads no error.
  std::atomic<int> parentSaw{-1};
  (new InitParent(&parentSaw))->work();
  // The start value -1 stands for "not reported yet", since 0 is the result being checked for.
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return parentSaw.load() >= 0; }));
  EXPECT_EQ(parentSaw.load(), 0);
}

TEST_F(GroupCacheOffTest, RunSubTasksStepsEveryTask) {
  EXPECT_TRUE(RunSubTasks({}));
  int seenA = 0, seenB = 0;
  CountingTask a(1, &seenA), b(2, &seenB);
  // False as long as one task is unfinished: `a` needs one step, `b` needs two.
  EXPECT_FALSE(RunSubTasks({&a, &b}));
  EXPECT_EQ(seenA, 1);
  EXPECT_EQ(seenB, 1);  // stepped although `a` was the one that finished
  EXPECT_TRUE(RunSubTasks({&a, &b}));
  EXPECT_EQ(seenA, 1);  // done tasks are not run again
  EXPECT_EQ(seenB, 2);
}

}  // namespace
}  // namespace imcore
