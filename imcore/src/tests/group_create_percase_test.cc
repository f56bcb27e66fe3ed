// Group creation as a task: member conversion, the request fields by the creation record, and
// the reply. One process per case.
#include <gtest/gtest.h>

#include "imcore/src/callbacks.h"
#include "imcore/src/groups/group_manager.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/fake_msg_parts.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/utils.h"
#include "platform/MainLoop.h"
#include "proto/imcore/create_group.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
namespace create_pb = morvane::im::im_service::create_group;

// Written by the recording message manager that SetUp installs; the cases read it with Take to see
// what a creation told that manager.
testing::Calls g_create_calls;

// `called` tells an answer from none, since a successful creation leaves `code` at 0, its initial
// value.
struct CreateOutcome {
  bool called = false;
  std::string group_id;
  int32_t code = 0;
  std::string text;
};

// Must be heap-allocated and answered once: Done and Fail each delete the object, so a second
// answer would touch freed memory. The outcome it points to has to outlive it.
class CreateCb final : public ICreateGroupCallback {
 public:
  explicit CreateCb(CreateOutcome* out) : out_(out) {}
  void Done(const std::string& id) override {
    EXPECT_TRUE(platform::MainLoop::instance().isMainThread());
    out_->called = true;
    out_->group_id = id;
    delete this;
  }
  void Fail(int32_t code, const std::string& text) override {
    out_->called = true;
    out_->code = code;
    out_->text = text;
    delete this;
  }

 private:
  CreateOutcome* out_;
};

// Turns spaced upper-case hex into the form ToHexString is compared in: "0A 41" becomes "0a41".
// The cast to unsigned char matters because tolower is undefined for negative values.
std::string CreateHex(const std::string& spaced) {
  std::string out;
  for (char c : spaced)
    if (c != ' ') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// Code 0 leaves the result field out altogether. The group id is set even on an error, so a
// refusal can carry both an id and a key.
std::string CreateReply(uint32_t code, const std::string& id, const std::string& key) {
  create_pb::RspBody rsp;
  if (code != 0) {
    rsp.mutable_result()->set_code(code);
    rsp.mutable_result()->set_error_message("group id used");
  }
  rsp.mutable_subcmd_0x1()->set_group_id(id);
  if (!key.empty()) rsp.mutable_subcmd_0x1()->set_long_polling_key(key);
  return rsp.SerializeAsString();
}

class GroupCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    testing::InstallFakeParts();
    UserParts::Update([](UserParts& p) {
      p.msg_manager = [](const std::string&) {
        return std::make_shared<testing::RecordingMsgManager>(&g_create_calls, false);
      };
    });
    peer_.Serve(*SharedEnv());
    // "ghost" is missing from this table on purpose; a later case needs a member that does not
    // convert.
    peer_.ServeIdConversion({{"alice", 1001}, {"bob", 2002}});
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("alice", "1001"));
    // Drops what the login recorded, so that the cases can compare the whole list of calls.
    g_create_calls.Take();
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  // The callback writes into the local `out`, hence the wait on the main loop before returning.
  // CreateGroup is expected to return true even where the creation then fails.
  CreateOutcome Create(const CreateGroupInfo& info) {
    CreateOutcome out;
    EXPECT_TRUE(mgr_.CreateGroup(info, new CreateCb(&out)));
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called; }));
    return out;
  }
  void Answer(const std::string& body) {
    peer_.Register(GroupManager::kCreateCmd,
                   [body](const std::string&) { return ImServicePeer::Reply(body); });
  }
  // With no request sent, the expectation fails and an empty message comes back, which avoids
  // calling back() on an empty list.
  create_pb::ReqBody LastRequest() {
    create_pb::ReqBody req;
    auto bodies = peer_.Bodies(GroupManager::kCreateCmd);
    EXPECT_FALSE(bodies.empty());
    if (!bodies.empty()) EXPECT_TRUE(req.ParseFromString(bodies.back()));
    return req;
  }
  GroupManager mgr_{"alice"};
  ImServicePeer peer_;
};

TEST_F(GroupCreateTest, TheFacadesCreation) {
  Answer(CreateReply(0, "1234", ""));
  CreateGroupInfo info;
  info.group_type = "AVChatRoom";
  info.group_name = "1234";
  info.group_id = "1234";
  CreateOutcome out = Create(info);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.group_id, "1234");
  // The second length, 18, is 24 bytes: 12 for the type (tag, length, ten letters), 6 for the name
  // and 6 for the id.
  EXPECT_EQ(ToHexString(peer_.Bodies(GroupManager::kCreateCmd).at(0)),
            CreateHex("08 01 12 18 0A 0A 41 56 43 68 61 74 52 6F 6F 6D 12 04 31 32 33 34 3A 04 31 "
                      "32 33 34"));
  EXPECT_EQ(g_create_calls.Take(), std::vector<std::string>{"forget:1234"});
}

TEST_F(GroupCreateTest, RequestFieldsByRecord) {
  Answer(CreateReply(0, "@TGS#7", ""));
  CreateGroupInfo info;
  info.group_type = "Public";
  info.group_name = "n";
  NewGroupMemberInfo bob;
  bob.member = "bob";
  bob.role = 300;
  // The explicit length keeps the leading zero byte; built from the bare literal, the value would
  // be empty.
  bob.custom_info = {{"k", std::string("\x00v", 2)}};
  NewGroupMemberInfo ghost;
  ghost.member = "ghost";  // does not convert: left out
  NewGroupMemberInfo plain;
  plain.member = "alice";
  info.members = {bob, ghost, bob, plain};
  info.add_option = 2;  // switch off: not sent
  CreateOutcome out = Create(info);
  EXPECT_EQ(out.group_id, "@TGS#7");  // the reply's id
  create_pb::ReqBody req = LastRequest();
  const auto& sub = req.subcmd_0x1();
  ASSERT_EQ(sub.members_size(), 3);  // bob twice, alice; ghost left out
  EXPECT_EQ(sub.members(0).tiny_id(), 2002u);
  EXPECT_EQ(sub.members(0).role(), 300u);
  EXPECT_EQ(sub.members(0).custom_data(0).value(), std::string("\x00v", 2));
  // Members keep the order of the record, so with "ghost" dropped alice moves from index 3 to 2.
  EXPECT_EQ(sub.members(2).tiny_id(), 1001u);
  EXPECT_FALSE(sub.members(2).has_role());
  EXPECT_FALSE(sub.has_add_option());
  EXPECT_FALSE(sub.has_max_member_num());
  EXPECT_FALSE(sub.has_group_id());
  EXPECT_FALSE(sub.has_notification());

  info.members.clear();
  // The switch decides, not the value: with it on, an add option of 0 is still sent.
  info.add_option_set = true;
  info.add_option = 0;
  info.max_member_num = 50;
  Create(info);
  req = LastRequest();
  EXPECT_TRUE(req.subcmd_0x1().has_add_option());
  EXPECT_EQ(req.subcmd_0x1().max_member_num(), 50u);
  EXPECT_EQ(req.subcmd_0x1().members_size(), 0);
  EXPECT_EQ(req.subcmd(), 1u);
}

TEST_F(GroupCreateTest, TakenIdWithKeyStartsLongPollingAndFails) {
  Answer(CreateReply(10025, "1234", "KEY"));
  CreateGroupInfo info;
  info.group_type = "AVChatRoom";
  info.group_name = "1234";
  info.group_id = "1234";
  CreateOutcome out = Create(info);
  EXPECT_EQ(out.code, 10025);
  EXPECT_EQ(out.text, "group id used");
  // The key reaches the message manager although the caller hears a failure, and no "forget" is
  // recorded as it is after a success.
  EXPECT_EQ(g_create_calls.Take(), std::vector<std::string>{"longpoll:1234=KEY"});

  // Both bytes have the varint continuation bit set, so the first tag never ends and parsing
  // fails.
  Answer("\xff\xff");
  EXPECT_EQ(Create(info).text, "parse rsp failed");
}

TEST_F(GroupCreateTest, AfterLogoutTheCallerHears6014) {
  IMCoreCtx::GetInstance().UnInitUser("alice");
  CreateGroupInfo info;
  info.group_type = "Private";
  CreateOutcome out = Create(info);
  EXPECT_EQ(out.code, 6014);
}

}  // namespace
}  // namespace imcore
