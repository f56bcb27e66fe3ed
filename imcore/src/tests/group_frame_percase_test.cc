// The group request frame, on a direct operation (dismiss) and a task (creation): how replies,
// refusals, parse failures and transport failures reach the caller. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/callbacks.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "platform/MainLoop.h"
#include "proto/imcore/create_group.pb.h"
#include "proto/imcore/destroy_group.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::ScriptedReply;

// Starts as "not called, code 0, no text", so a success shows up as called with the other two
// fields untouched.
struct FrameOutcome {
  bool called = false;
  int32_t code = 0;
  std::string text;
};

// Created with new and deletes itself in whichever answer arrives. The caller must not use the
// pointer afterwards, and a second answer would run on freed memory.
class FrameNotifyCb final : public IGroupNotifyCallback {
 public:
  explicit FrameNotifyCb(FrameOutcome* out) : out_(out) {}
  void Done() override {
    out_->called = true;
    delete this;
  }
  // Replaces the whole outcome, so called, code and text change together.
  void Fail(int32_t code, const std::string& text) override {
    *out_ = {true, code, text};
    delete this;
  }

 private:
  FrameOutcome* out_;
};

// Same ownership as FrameNotifyCb. The string passed to Done is dropped, because these tests
// compare only code and text.
class FrameCreateCb final : public ICreateGroupCallback {
 public:
  explicit FrameCreateCb(FrameOutcome* out) : out_(out) {}
  void Done(const std::string&) override {
    out_->called = true;
    delete this;
  }
  void Fail(int32_t code, const std::string& text) override {
    *out_ = {true, code, text};
    delete this;
  }

 private:
  FrameOutcome* out_;
};

// Works for any response type whose result carries a code and an error message, so both commands
// can be refused with identical content.
template <typename Rsp>
std::string frameRefusal(uint32_t code) {
  Rsp rsp;
  rsp.mutable_result()->set_code(code);
  rsp.mutable_result()->set_error_message("refused");
  return rsp.SerializeAsString();
}

class GroupFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    testing::InstallFakeParts();
    peer_.Serve(*testing::SharedEnv());
    testing::StartCore();
    // A fatal failure in SetUp makes gtest skip the test body, so no case runs without a logged-in
    // user.
    ASSERT_TRUE(testing::LoginReady("alice", "1001"));
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  // The reply is captured by value: the handler outlives the caller's argument and gives the same
  // answer to each request until it is registered again.
  void Answer(const std::string& cmd, ScriptedReply reply) {
    peer_.Register(cmd, [reply](const std::string&) { return reply; });
  }
  // The outcome lives on this stack frame and the callback writes into it, so the loop has to run
  // until the answer is in. EXPECT is used because gtest's ASSERT macros need a function returning
  // void.
  FrameOutcome Direct() {
    FrameOutcome out;
    mgr_.DeleteGroup("g1", new FrameNotifyCb(&out));
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called; }));
    return out;
  }
  // The task counterpart of Direct, with the same wait for the same reason.
  FrameOutcome ByTask() {
    FrameOutcome out;
    CreateGroupInfo info;
    info.group_type = "Public";
    mgr_.CreateGroup(info, new FrameCreateCb(&out));
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called; }));
    return out;
  }
  GroupManager mgr_{"alice"};
  ImServicePeer peer_;
};

// Each row sends one scripted situation through both forms. Code and text must agree except for
// the parse failure, where the two forms word the text differently; hence the two text columns.
TEST_F(GroupFrameTest, OutcomesTable) {
  struct Row {
    const char* name;
    ScriptedReply direct, task;
    int32_t code;
    const char* directText;
    const char* taskText;
  };
  // An empty body parses as a response with no result, which counts as code 0. The 0xff bytes do
  // not parse at all and give 6001, while a transport failure passes its own code and text through
  // unchanged.
  const Row rows[] = {
      {"no result is success", ImServicePeer::Reply(""), ImServicePeer::Reply(""), 0, "", ""},
      {"server code",
       ImServicePeer::Reply(frameRefusal<morvane::im::im_service::destroy_group::RspBody>(10007)),
       ImServicePeer::Reply(frameRefusal<morvane::im::im_service::create_group::RspBody>(10007)),
       10007, "refused", "refused"},
      {"garbage", ImServicePeer::Reply("\xff\xff\xff"), ImServicePeer::Reply("\xff\xff\xff"), 6001,
       "parse resp failed", "parse rsp failed"},
      {"transport", ImServicePeer::Failure(6012, "timeout"),
       ImServicePeer::Failure(6012, "timeout"), 6012, "timeout", "timeout"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both handlers are replaced for each row before either request goes out, so no answer from
    // the previous row can be reused.
    Answer(GroupManager::kDestroyCmd, row.direct);
    Answer(GroupManager::kCreateCmd, row.task);
    FrameOutcome d = Direct();
    FrameOutcome t = ByTask();
    EXPECT_EQ(d.code, row.code);
    EXPECT_EQ(d.text, row.directText);
    EXPECT_EQ(t.code, row.code);
    EXPECT_EQ(t.text, row.taskText);
  }
}

TEST_F(GroupFrameTest, RequestsInFlightMeetTheirOwnClosures) {
  // g1 is refused, g2 accepted; both go out before either answer is handled.
  peer_.Register(GroupManager::kDestroyCmd, [](const std::string& body) {
    // The answer is chosen by the group id in the request, not by arrival order. If the two
    // closures were swapped, a would end with 0 and b with 10007.
    morvane::im::im_service::destroy_group::ReqBody req;
    req.ParseFromString(body);
    return req.group_id() == "g1"
               ? ImServicePeer::Reply(
                     frameRefusal<morvane::im::im_service::destroy_group::RspBody>(10007))
               : ImServicePeer::Reply("");
  });
  FrameOutcome a, b;
  mgr_.DeleteGroup("g1", new FrameNotifyCb(&a));
  mgr_.DeleteGroup("g2", new FrameNotifyCb(&b));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return a.called && b.called; }));
  EXPECT_EQ(a.code, 10007);
  EXPECT_EQ(b.code, 0);

  // A task with no callback completes silently (and frees itself).
  Answer(GroupManager::kCreateCmd, ImServicePeer::Reply(""));
  // With no callback there is no outcome to wait for, so the wait below watches for the create
  // request at the peer instead. It is the first one in this test, hence the count of 1.
  EXPECT_TRUE(mgr_.CreateGroup(CreateGroupInfo(), nullptr));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return peer_.Bodies(GroupManager::kCreateCmd).size() == 1; }));
}

// After logout the direct form fails inside the call (its request is refused there); the task
// form answers as every task does, once, on the main loop, never inside the call.
TEST_F(GroupFrameTest, AfterLogoutBothFormsFailNotLoggedIn) {
  IMCoreCtx::GetInstance().UnInitUser("alice");
  FrameOutcome d, t;
  mgr_.DeleteGroup("g1", new FrameNotifyCb(&d));
  mgr_.CreateGroup(CreateGroupInfo(), new FrameCreateCb(&t));
  // Checked before the loop runs again, so d can only have been answered inside DeleteGroup, and t
  // must still be waiting.
  EXPECT_TRUE(d.called);
  EXPECT_FALSE(t.called);
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return t.called; }));
  platform::MainLoop::instance().runPending();  // a second answer would reach a freed callback
  EXPECT_EQ(d.code, 6014);
  EXPECT_EQ(t.code, 6014);
  EXPECT_EQ(t.text, "current user not login");
}

}  // namespace
}  // namespace imcore
