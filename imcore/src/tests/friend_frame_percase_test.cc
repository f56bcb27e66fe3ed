// The frame every relation, black-list, friend-group and profile-read command runs in, seen from
// the caller: the failure ladder with each command's codes, texts and log lines, one answer on
// the main loop, a doubled service completion and a finished child. One process per case.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "imcore/src/friendship/friendship_blacklist_task.h"
#include "imcore/src/tests/support/child_driver.h"
#include "imcore/src/tests/support/friend_service_fixture.h"
#include "imcore/src/tests/support/log_capture.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using FfrSns = peer::sns::SnsPeer;
using FfrOutcome = testing::FriendOutcome;
using FfrActionCb = testing::RecordingActionCb;
using FfrPlainCb = testing::RecordingPlainCb;
using FfrGroupCb = testing::RecordingGroupCb;

// The action travels in result_text, the same field that carries reply text in results; the
// friend-response entry below is the one that fills it.
FriendProfile FfrUser(const std::string& id, const std::string& action = std::string()) {
  FriendProfile p;
  p.identifier = id;
  p.result_text = action;
  return p;
}

// One command of this family: its wire name, how a manager starts it, which reply text a
// refusal hands over (true: the display text, field 1003), its log form and its parse text.
struct FfrCommand {
  const char* cmd;
  std::function<void(FriendshipManager&, FfrOutcome*)> start;
  bool display_text;
  bool piped_log;
  const char* parse_text;
};

// Built once on first use and shared by the tests. Table order is also run order, so the entries
// that delete "mates" or unblock bob come before later ones that name them.
const std::vector<FfrCommand>& FfrCommands() {
  static const std::vector<FfrCommand> commands = {
      {"Sns.FriendCheck_PB",
       [](FriendshipManager& m, FfrOutcome* o) {
         m.CheckFriends({"bob"}, "CheckResult_Type_Both", new FfrActionCb(o));
       },
       true, false, "parse rsp failed"},
      {"Sns.FriendAdd_PB",
       [](FriendshipManager& m, FfrOutcome* o) {
         m.AddFriend({FfrUser("bob")}, new FfrActionCb(o));
       },
       true, false, "parse rsp failed"},
      {"Sns.FriendDelete_PB",
       [](FriendshipManager& m, FfrOutcome* o) {
         m.DelFriend(1, {FfrUser("bob")}, new FfrActionCb(o));
       },
       true, false, "parse rsp failed"},
      {"Sns.FriendResponse_PB",
       [](FriendshipManager& m, FfrOutcome* o) {
         m.DoResponse({FfrUser("bob", "Response_Action_Agree")}, new FfrActionCb(o));
       },
       true, false, "parse rsp failed"},
      {"Sns.BlackListAdd_PB",
       [](FriendshipManager& m, FfrOutcome* o) { m.AddBlackList({"bob"}, new FfrActionCb(o)); },
       true, false, "parse rsp failed"},
      {"Sns.BlackListDelete_PB",
       [](FriendshipManager& m, FfrOutcome* o) { m.DelBlackList({"bob"}, new FfrActionCb(o)); },
       true, false, "parse rsp failed"},
      {"Sns.BlackListGet_PB",
       [](FriendshipManager& m, FfrOutcome* o) { m.GetBlackList(new FfrActionCb(o)); }, true, false,
       "parse rsp failed"},
      {"Sns.GroupAdd_PB",
       [](FriendshipManager& m, FfrOutcome* o) {
         m.CreateFriendGroup({"mates"}, {"bob"}, new FfrActionCb(o));
       },
       false, true, "parse rsp failed"},
      {"Sns.GroupDelete_PB",
       [](FriendshipManager& m, FfrOutcome* o) {
         m.DeleteFriendGroup({"mates"}, new FfrPlainCb(o));
       },
       false, true, "parse rsp failed"},
      {"Sns.GroupGet_PB",
       [](FriendshipManager& m, FfrOutcome* o) {
         m.GetFriendGroup({"mates"}, true, new FfrGroupCb(o));
       },
       false, true, "parse rsp failed"},
      {"Sns.GroupUpdate_PB",
       [](FriendshipManager& m, FfrOutcome* o) {
         m.RenameFriendGroup("mates", "pals", new FfrActionCb(o));
       },
       false, true, "parse rsp failed"},
      {"Profile.PortraitGet_PB",
       [](FriendshipManager& m, FfrOutcome* o) {
         GetProfileOption option;
         option.flags = 0x1;
         m.GetProfile({"bob"}, option, new FfrActionCb(o));
       },
       false, false, "parse resp failed"},
  };
  return commands;
}

// Fixture with alice as the caller, sns number 1000, and bob as 2002. Log capture begins before
// any command runs, so the lines a test waits for cannot be missed.
class FriendFrameTest : public testing::FriendServiceTest {
 protected:
  void SetUp() override {
    StartWith({{"bob", 2002}});
    log_ = testing::CaptureLog();
    // Seeds a friend, a group and a black-list entry, so the delete and fetch commands have
    // existing records to work on.
    sns_.AddFriend(1000, 2002);
    sns_.AddFriendGroup(1000, "mates");
    sns_.AddBlackListed(1000, 2002);
  }

  // Runs one command and waits for its answer.
  void Run(const FfrCommand& c, FfrOutcome* out, FriendshipManager* mgr = nullptr) {
    // Without an explicit manager the command runs as alice; the not-login test passes its own.
    c.start(mgr ? *mgr : mgr_, out);
    // The callback writes through the raw pointer, usually to an outcome on the caller's stack, so
    // the answer has to arrive before that outcome goes out of scope.
    Wait(*out);
  }

  FriendshipManager mgr_{"alice"};
  std::shared_ptr<testing::LogLines> log_;
};

// A manager for an identifier that was not started must fail with 6014 before any network step:
// neither the command itself nor the identifier conversion that may precede it reaches a peer.
TEST_F(FriendFrameTest, NoUserAnswersNotLoginAndSendsNothing) {
  FriendshipManager nobody("nobody");
  for (const FfrCommand& c : FfrCommands()) {
    FfrOutcome out;
    Run(c, &out, &nobody);
    EXPECT_EQ(out.code, 6014) << c.cmd;
    EXPECT_EQ(out.text, "current user not login") << c.cmd;
  }
  for (const FfrCommand& c : FfrCommands()) EXPECT_TRUE(sns_.Received(c.cmd).empty()) << c.cmd;
  EXPECT_TRUE(peer_.Bodies("tarsk.pbuseridtotinyid").empty());
}

TEST_F(FriendFrameTest, FailureLadder) {
  // 2^32 + 1, that is 4294967297. The callback code is an int32_t, so the expected answer is the
  // low 32 bits, 1, while the log line must show the full value.
  constexpr uint64_t kWide = 0x1'0000'0001ull;
  for (const FfrCommand& c : FfrCommands()) {
    // Each fault carries a different string in the two reply fields, so the text handed over tells
    // which one the command read.
    const std::string field = c.display_text ? "d1003" : "i1002";
    struct Rung {
      const char* what;
      std::function<void()> arm;
      int32_t code;
      std::string text;
    } rungs[] = {
        {"transport failure",
         [&] {
           // Takes over the handler for this command, so the sns peer no longer sees it until it
           // is mounted again.
           peer_.Register(
               c.cmd, [](const std::string&) { return ImServicePeer::Failure(6006, "net down"); });
         },
         6006, "net down"},
        {"garbage", [&] { sns_.SetFault(c.cmd, FfrSns::Fault::kGarbage); }, 6001, c.parse_text},
        {"status ok in lower case",
         [&] { sns_.SetFault(c.cmd, FfrSns::Fault::kStatusOkLower, kWide, "i1002", "d1003"); }, 1,
         field},
        {"no status block", [&] { sns_.SetFault(c.cmd, FfrSns::Fault::kNoStatus); }, 6001,
         "parse rsp failed"},
        {"empty body", [&] { sns_.SetFault(c.cmd, FfrSns::Fault::kEmpty); }, 6001,
         "parse rsp failed"},
        {"refused with code 0",
         [&] { sns_.SetFault(c.cmd, FfrSns::Fault::kRefuse, 0, "i1002", "d1003"); }, 6001, field},
    };
    for (const Rung& rung : rungs) {
      // Mounting undoes the handler override left by the transport rung, and clearing the fault
      // undoes the other rungs. Both come before arm(), since mounting afterwards would replace
      // the handler that arm() installs.
      testing::MountSnsPeer(peer_, sns_);
      sns_.SetFault(c.cmd, FfrSns::Fault::kNone);
      rung.arm();
      FfrOutcome out;
      Run(c, &out);
      EXPECT_FALSE(out.ok) << c.cmd << ": " << rung.what;
      // A refusal with code 0 must surface as 6001, so that a failure never reports the code of a
      // success.
      EXPECT_EQ(out.code, rung.code) << c.cmd << ": " << rung.what;
      // Only the garbage rung uses the per-command parse text. A missing status block or an empty
      // body gives "parse rsp failed" even for the profile fetch, whose own text says "resp".
      EXPECT_EQ(out.text, rung.text) << c.cmd << ": " << rung.what;
    }
    // Produced by the lower-case status rung: the code is unnarrowed and both reply fields are
    // logged, whichever of them the caller received.
    const std::string line =
        std::string("ApiCall(") + c.cmd + ") resp fail code:4294967297" +
        (c.piped_log ? "|info:i1002|display:d1003" : " info:i1002 display:d1003");
    EXPECT_TRUE(log_->WaitContains(line)) << line;
    // The last rung leaves a refusal armed for this command.
    sns_.SetFault(c.cmd, FfrSns::Fault::kNone);
  }
  EXPECT_TRUE(log_->WaitContains("ApiCall(Profile.PortraitGet_PB) resp decode failed."));
}

TEST_F(FriendFrameTest, EachCallerHearsOnceOnTheMainLoop) {
  for (const FfrCommand& c : FfrCommands()) {
    FfrOutcome out;
    Run(c, &out);
    // Whatever else is queued runs before the count is read again.
    platform::MainLoop::instance().runUntil([] { return false; }, std::chrono::milliseconds(20));
    // Run returns at the first answer, so a second one would show up only after the extra loop
    // time above.
    EXPECT_EQ(out.calls.load(), 1) << c.cmd;
    EXPECT_FALSE(out.off_main.load()) << c.cmd;
    EXPECT_TRUE(out.ok) << c.cmd << " " << out.code << " " << out.text;
  }
}

// The access layer answers a doubled service reply once (the SSO task's own guard against a
// second completion is covered with the task itself).
TEST_F(FriendFrameTest, DoubledReplyIsHeardOnce) {
  sns_.SetFault("Sns.BlackListAdd_PB", FfrSns::Fault::kTwoAnswers);
  FfrOutcome out;
  mgr_.AddBlackList({"bob"}, new FfrActionCb(&out));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.calls.load() > 0; }));
  // The predicate never holds, so the loop runs for the whole 20 ms and a late second answer would
  // be counted.
  platform::MainLoop::instance().runUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_EQ(out.calls.load(), 1);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(sns_.Received("Sns.BlackListAdd_PB").size(), 1u);
}

// Calls step() once more on a child that has already completed. It must report true again without
// repeating its work.
TEST_F(FriendFrameTest, FinishedChildIsNotRunAgain) {
  std::atomic<bool> done{false};
  bool second_step = false;
  // The lambda gets the finished child. second_step is a plain bool, so it is written before the
  // atomic done that the main loop polls.
  auto* driver = new testing::ChildDriver<AddBlacklistTask>("alice", [&](AddBlacklistTask& t) {
    second_step = t.step();
    done = true;
  });
  // The child reads its identifiers once started, so they are set before work().
  driver->child.identifiers = {"bob"};
  driver->work();
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return done.load(); }));
  EXPECT_TRUE(second_step);
  EXPECT_EQ(sns_.Received("Sns.BlackListAdd_PB").size(), 1u);
  // A rerun would show here as a second conversion of bob, or above as a second black-list
  // request.
  EXPECT_EQ(peer_.Bodies("tarsk.pbuseridtotinyid").size(), 1u);
}

}  // namespace
}  // namespace imcore
