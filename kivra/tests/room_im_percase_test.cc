// The room's messaging half over the group-API fake: the codes with a meaning of their own, the
// group id it keeps, message sends and their events. One process per case.
#include <gtest/gtest.h>

#include <filesystem>

#include "kivra/KivraPorts.h"
#include "kivra/KivraRoomIMManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/tests/support/KivraTestKit.h"
#include "orlet/VixMessage.h"
#include "platform/MainLoop.h"

namespace kivra {
namespace {

namespace fs = std::filesystem;

// Calls the messaging manager and checks three things together: the answer, the group id it keeps
// afterwards and the event it reports. Group operations are scripted by name, in groups_.codes for
// a result that comes later or in groups_.immediate for a refusal during the call; message sends
// use sendCode_ and sendImmediate_ the same way. A scripted code stays until it is overwritten and
// the manager is a singleton, so the steps inside a case build on each other and cannot be
// reordered freely.
class KivraRoomIMTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps cases that run side by side apart, and remove_all clears what an
    // earlier process with the same id may have left.
    home_ = fs::temp_directory_path() / ("kivra_room_im_" + std::to_string(::getpid()));
    fs::remove_all(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    platform::MainLoop::instance().setMainThread();
    groups_.install();
    reports_.install();
    // Notes the send first, so that a refused one is listed too. A non-zero sendImmediate_ is then
    // returned with neither block called; otherwise 0 is returned and sendCode_ picks the block
    // that is posted.
    kivraPorts().sendMessage = [this](uint32_t type, const std::string& receiver,
                                      const std::shared_ptr<orlet::VixMessage>&, bool online,
                                      KivraPorts::Succ succ, KivraPorts::Fail fail) -> int32_t {
      sends_.push_back(std::to_string(type) + " " + receiver + (online ? " online" : ""));
      if (sendImmediate_ != 0) return sendImmediate_;
      // Copied so that the posted answer keeps the code that was set when the send was made, even
      // if a test changes sendCode_ before the loop runs.
      const int32_t code = sendCode_;
      platform::MainLoop::instance().post([succ, fail, code] {
        if (code == 0) {
          succ();
        } else {
          fail(code, "send failed");
        }
      });
      return 0;
    };
  }
  void TearDown() override {
    // Cleared while the fixture's members, reports_ among them, still exist.
    KivraDRApi::setDAUEngine(nullptr);
    // With an error_code remove_all reports trouble instead of throwing, so a failed clean-up does
    // not fail the case.
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  static KivraRoomIMManager& im() { return KivraRoomIMManager::getInstance(); }

  fs::path home_;
  testing::FakeGroupApi groups_;
  testing::Reports reports_;
  std::vector<std::string> sends_;
  // Non-zero means the port itself refuses; it wins over sendCode_.
  int32_t sendImmediate_ = 0;
  // 0 posts the success block, any other value posts a failure with the text "send failed".
  int32_t sendCode_ = 0;
};

TEST_F(KivraRoomIMTest, CreateAndJoinCodes) {
  auto option = KivraRoomOption::defaultHostLiveOption();

  // 10025: created under the requested id.
  groups_.codes["create"] = 10025;
  testing::Answer created;
  im().createIMGroup("g1", option, created.createBlock(), created.failBlock());
  ASSERT_TRUE(created.wait());
  EXPECT_TRUE(created.once());
  // The fake reported 10025 as a failure, yet the client sees a success carrying the id it asked
  // for.
  EXPECT_EQ(created.succ, 1);
  EXPECT_EQ(created.createdId, "g1");
  EXPECT_EQ(im().getIMGroupId(), "g1");
  // One call only: the manager takes the code as the result and does not try again.
  ASSERT_EQ(groups_.calls.size(), 1u);
  EXPECT_EQ(groups_.calls[0].type, "AVChatRoom");

  // Any other failure passes through; the id stays.
  groups_.codes["create"] = 10004;
  testing::Answer refused;
  im().createIMGroup("g2", option, refused.createBlock(), refused.failBlock());
  ASSERT_TRUE(refused.wait());
  EXPECT_EQ(refused.module, "ORLET");
  EXPECT_EQ(refused.code, 10004);
  // The id is stored only on success, so the refused "g2" leaves "g1" in place.
  EXPECT_EQ(im().getIMGroupId(), "g1");

  // An immediate refusal answers on the main loop at once.
  groups_.immediate["create"] = 6014;
  testing::Answer immediate;
  im().createIMGroup("g3", option, immediate.createBlock(), immediate.failBlock());
  // No wait() before this check: the answer must be there when createIMGroup returns. The later
  // code for create is still 10004, so 6014 also shows that the immediate refusal ends the call.
  EXPECT_TRUE(immediate.once());
  EXPECT_EQ(immediate.code, 6014);
  EXPECT_EQ(immediate.text, "create group return fail");

  // 10013: joined.
  groups_.codes["join"] = 10013;
  testing::Answer joined;
  im().joinIMGroup("g4", joined.succBlock(), joined.failBlock());
  ASSERT_TRUE(joined.wait());
  EXPECT_TRUE(joined.once());
  // 10013 does for a join what 10025 does for a create: a reported failure becomes a success, and
  // the new id replaces the old one.
  EXPECT_EQ(joined.succ, 1);
  EXPECT_EQ(im().getIMGroupId(), "g4");
  groups_.codes["join"] = 10010;
  testing::Answer notJoined;
  im().joinIMGroup("g5", notJoined.succBlock(), notJoined.failBlock());
  ASSERT_TRUE(notJoined.wait());
  EXPECT_EQ(notJoined.code, 10010);
  EXPECT_EQ(im().getIMGroupId(), "g4");

  // One event per call, in call order: 10015 for a create, 10016 for a join. The two codes turned
  // into successes are reported as 0, so neither 10025 nor 10013 appears.
  EXPECT_EQ(reports_.events, (std::vector<testing::ReportedEvent>{
                                 {10015, 0, ""},
                                 {10015, 10004, "create failed"},
                                 {10015, 6014, "create group return fail"},
                                 {10016, 0, ""},
                                 {10016, 10010, "join failed"},
                             }));
}

TEST_F(KivraRoomIMTest, QuitAndDelete) {
  // The owner cannot quit: the group is deleted once and the quit answers once.
  ASSERT_EQ(im().bindIMGroupId("g1"), 0);
  groups_.codes["quit"] = 10009;
  testing::Answer owner;
  im().quitGroup("g1", owner.succBlock(), owner.failBlock());
  ASSERT_TRUE(owner.wait());
  EXPECT_TRUE(owner.once());
  EXPECT_EQ(owner.succ, 1);
  // The 10009 answer to the quit triggers the delete. No code is scripted for the delete here, so
  // it succeeds and its success becomes the quit's answer.
  EXPECT_EQ(groups_.ops(), (std::vector<std::string>{"quit g1", "delete g1"}));
  EXPECT_EQ(im().getIMGroupId(), std::nullopt);

  // A failed quit still clears the id.
  ASSERT_EQ(im().bindIMGroupId("g2"), 0);
  groups_.codes["quit"] = 10007;
  testing::Answer failed;
  im().quitGroup("g2", failed.succBlock(), failed.failBlock());
  ASSERT_TRUE(failed.wait());
  EXPECT_EQ(failed.module, "ORLET");
  EXPECT_EQ(failed.code, 10007);
  // After a failed quit the manager no longer knows the group; a caller who wants to try again
  // must pass the id itself.
  EXPECT_EQ(im().getIMGroupId(), std::nullopt);

  // The owner's delete failing answers the quit's failure block.
  ASSERT_EQ(im().bindIMGroupId("g3"), 0);
  groups_.codes["quit"] = 10009;
  groups_.codes["delete"] = 10003;
  testing::Answer both;
  im().quitGroup("g3", both.succBlock(), both.failBlock());
  ASSERT_TRUE(both.wait());
  EXPECT_TRUE(both.once());
  // With both steps failing, the client gets the delete's 10003, the last result, and not the
  // quit's 10009.
  EXPECT_EQ(both.code, 10003);

  // Delete clears on every outcome; neither quit nor delete reports an event.
  ASSERT_EQ(im().bindIMGroupId("g4"), 0);
  testing::Answer deleted;
  // The scripted 10003 for delete is still in force, so this delete fails, and the id is cleared
  // all the same.
  im().deleteIMGroup("g4", deleted.succBlock(), deleted.failBlock());
  ASSERT_TRUE(deleted.wait());
  EXPECT_EQ(deleted.fail, 1);
  EXPECT_EQ(im().getIMGroupId(), std::nullopt);
  EXPECT_TRUE(reports_.events.empty());
}

TEST_F(KivraRoomIMTest, BindAndDefaultRule) {
  EXPECT_EQ(im().bindIMGroupId("old"), 0);
  // An empty id is refused and does not count as a way to clear the binding; releaseSrc below does
  // that.
  EXPECT_EQ(im().bindIMGroupId(""), 8021);
  EXPECT_EQ(im().getIMGroupId(), "old");
  im().releaseSrc();
  EXPECT_EQ(im().getIMGroupId(), std::nullopt);

  struct Row {
    uint32_t room;
    const char* id;
  };
  // The room number is unsigned but written as a signed 32-bit value: 2147483647 stays as it is,
  // 2147483648 turns into -2147483648 and 4294967295 into -1. Room 0 gives an empty id, not "0".
  for (const Row& r : {Row{123, "123"}, Row{0, ""}, Row{1, "1"}, Row{2147483647u, "2147483647"},
                       Row{2147483648u, "-2147483648"}, Row{4294967295u, "-1"}}) {
    EXPECT_EQ(im().defaultGenerateImGroupFunc()(r.room), r.id) << r.room;
  }
}

TEST_F(KivraRoomIMTest, SendsAndTheirEvents) {
  auto msg = std::make_shared<orlet::VixMessage>();

  // Bad arguments: 8021 before anything is sent.
  testing::Answer noGroup;
  // No group has been bound yet in this process, so the missing receiver is the fault here, not
  // the message.
  im().sendGroupMessage(msg, false, noGroup.succBlock(), noGroup.failBlock());
  EXPECT_TRUE(noGroup.once());
  EXPECT_EQ(noGroup.module, "KivraSDK");
  EXPECT_EQ(noGroup.code, 8021);
  EXPECT_EQ(noGroup.text, "dstUser or message is nil");
  testing::Answer noDst;
  im().sendC2CMessage("", msg, true, noDst.succBlock(), noDst.failBlock());
  EXPECT_EQ(noDst.code, 8021);
  testing::Answer noMsg;
  im().sendC2CMessage("bob", nullptr, true, noMsg.succBlock(), noMsg.failBlock());
  EXPECT_EQ(noMsg.code, 8021);
  // The three refused sends never reached the port.
  EXPECT_TRUE(sends_.empty());

  // Successes: 10007 only for an online one-to-one send, 10005 for both group kinds.
  ASSERT_EQ(im().bindIMGroupId("g"), 0);
  // Both sends are started before either is waited for, and the port must still see them in call
  // order.
  for (bool online : {false, true}) {
    testing::Answer c2c, group;
    im().sendC2CMessage("bob", msg, online, c2c.succBlock(), c2c.failBlock());
    im().sendGroupMessage(msg, online, group.succBlock(), group.failBlock());
    ASSERT_TRUE(c2c.wait());
    ASSERT_TRUE(group.wait());
    EXPECT_TRUE(c2c.once() && c2c.succ == 1);
    EXPECT_TRUE(group.once() && group.succ == 1);
  }
  EXPECT_EQ(sends_, (std::vector<std::string>{"1 bob", "2 g", "1 bob online", "2 g online"}));
  // Four successes but three events: the one-to-one send that was not online leaves none. The pass
  // with online false gives 10005, the online pass 10007 and then 10005.
  EXPECT_EQ(reports_.events,
            (std::vector<testing::ReportedEvent>{{10005, 0, ""}, {10007, 0, ""}, {10005, 0, ""}}));

  // Failures are reported with their code and text; a refused send answers directly.
  reports_.events.clear();
  sendCode_ = 80001;
  testing::Answer failed;
  // This kind of send is silent on success, but its failure is reported under 10007.
  im().sendC2CMessage("bob", msg, false, failed.succBlock(), failed.failBlock());
  ASSERT_TRUE(failed.wait());
  EXPECT_EQ(failed.module, "ORLET");
  EXPECT_EQ(failed.code, 80001);
  sendImmediate_ = 6014;
  testing::Answer refused;
  im().sendGroupMessage(msg, false, refused.succBlock(), refused.failBlock());
  EXPECT_TRUE(refused.once());
  // The port hands back only a number, so this text is the manager's own, and it goes into the
  // event as well.
  EXPECT_EQ(refused.text, "sendgroupmsg return fail");
  EXPECT_EQ(reports_.events,
            (std::vector<testing::ReportedEvent>{{10007, 80001, "send failed"},
                                                 {10005, 6014, "sendgroupmsg return fail"}}));
}

}  // namespace
}  // namespace kivra
