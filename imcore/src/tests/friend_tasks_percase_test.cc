// The friend list V2 task against a scripted service: the tags it asks for, the meta it keeps,
// the friends it reads and its refusals. One process per case.
#include <gtest/gtest.h>

#include <atomic>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship_manager.h"
#include "imcore/src/friendship_manager_task.h"
#include "imcore/src/friendship_proxy.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "platform/MainLoop.h"
#include "proto/imcore/sns_friend_get_all.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
namespace ftk_pb = Morvane::Cirrel::Sns::FriendGetAll;

struct FtkOutcome {
  std::atomic<bool> called{false};
  bool ok = false;
  FriendMetaInfo meta;
  std::vector<FriendProfile> friends;
  int32_t code = 0;
  std::string text;
  std::thread::id thread;
};

class FtkV2Cb final : public IFriendshipGetFriendV2Callback {
 public:
  explicit FtkV2Cb(FtkOutcome* out) : out_(out) {}
  void Done(const FriendMetaInfo& meta, const std::vector<FriendProfile>& f) override {
    out_->ok = true;
    out_->meta = meta;
    out_->friends = f;
    Finish();
  }
  void Fail(int32_t code, const std::string& text) override {
    out_->code = code;
    out_->text = text;
    Finish();
  }

 private:
  void Finish() {
    out_->thread = std::this_thread::get_id();
    out_->called = true;
    delete this;
  }
  FtkOutcome* out_;
};

class FriendTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    testing::InstallFakeParts();
    peer_.Serve(*SharedEnv());
    peer_.ServeIdConversion({{"alice", 1001}, {"bob", 2002}, {"carol", 3003}});
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("alice", "1001"));
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  void Answer(const std::string& body) {
    peer_.Register(GetFriendlistV2Task::kCmd,
                   [body](const std::string&) { return ImServicePeer::Reply(body); });
  }
  void ListV2(uint64_t flags, std::vector<std::string> keys, FriendMetaInfo meta, FtkOutcome* out) {
    ASSERT_TRUE(mgr_.GetFriendListV2(flags, keys, meta, new FtkV2Cb(out)));
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->called.load(); }));
    EXPECT_EQ(out->thread, std::this_thread::get_id());
  }
  ftk_pb::ReqBody LastRequest() {
    ftk_pb::ReqBody req;
    EXPECT_TRUE(req.ParseFromString(peer_.Bodies(GetFriendlistV2Task::kCmd).back()));
    return req;
  }
  FriendshipManager mgr_{"alice"};
  ImServicePeer peer_;
};

TEST_F(FriendTasksTest, V2AsksStandardTagsThenCustomOnceInByteOrder) {
  ftk_pb::RspBody rsp;
  rsp.set_status("OK");
  Answer(rsp.SerializeAsString());
  FtkOutcome out;
  const std::string R = "Tag_SNS_Custom_r", P = "Tag_Profile_Custom_p";
  ListV2(0x1 | 0x10, {R, P, R}, FriendMetaInfo(), &out);
  ftk_pb::ReqBody req = LastRequest();
  EXPECT_EQ(std::vector<std::string>(req.tags().begin(), req.tags().end()),
            (std::vector<std::string>{"Tag_SNS_IM_Group", "Tag_Profile_IM_Nick", P, R}));
  EXPECT_EQ(req.from_tiny_id(), 1001u);
  // Zero meta values are still on the wire.
  EXPECT_TRUE(req.has_timestamp());
  EXPECT_TRUE(req.has_next_seq());
  EXPECT_TRUE(req.has_info_seq());
  EXPECT_TRUE(out.ok);
}

TEST_F(FriendTasksTest, V2RefusesANonCustomKeyOnTheCallersThread) {
  FtkOutcome out;
  EXPECT_FALSE(mgr_.GetFriendListV2(0, {"Tag_SNS_Custom_ok", "Tag_Profile_IM_Nick"},
                                    FriendMetaInfo(), new FtkV2Cb(&out)));
  EXPECT_TRUE(out.called);  // at once, no main-loop turn
  EXPECT_EQ(out.code, 6017);
  EXPECT_EQ(out.text, "custom key must start with Tag_Profile_Custom_ or Tag_SNS_Custom_");
  EXPECT_TRUE(peer_.Bodies(GetFriendlistV2Task::kCmd).empty());
}

TEST_F(FriendTasksTest, V2MetaRecoverAndFriends) {
  ftk_pb::RspBody rsp;
  rsp.set_status("OK");
  rsp.set_get_all_type("GetAll_Type_YES");
  rsp.set_timestamp(11);
  rsp.set_next_seq(12);
  rsp.set_info_seq(13);
  rsp.add_friends()->set_tiny_id(2002);
  Answer(rsp.SerializeAsString());
  FtkOutcome full;
  FriendMetaInfo meta;
  meta.timestamp = 1;
  ListV2(0, {}, meta, &full);
  EXPECT_EQ(LastRequest().timestamp(), 1u);
  EXPECT_TRUE(full.meta.recover);
  EXPECT_TRUE(full.friends.empty());
  EXPECT_EQ(full.meta.timestamp, 11u);
  EXPECT_EQ(full.meta.next_seq, 12u);
  EXPECT_EQ(full.meta.info_seq, 13u);

  rsp.set_get_all_type("GetAll_Type_NO");
  auto* item = rsp.mutable_friends(0);
  auto* nick = item->add_profile_items();
  nick->set_tag("Tag_Profile_IM_Nick");
  nick->set_value_bytes("Bob");
  rsp.add_friends()->set_tiny_id(9999);  // nobody the service can name
  Answer(rsp.SerializeAsString());
  FtkOutcome page;
  meta.recover = true;
  ListV2(0x1, {}, meta, &page);
  EXPECT_FALSE(page.meta.recover);
  ASSERT_EQ(page.friends.size(), 2u);
  EXPECT_EQ(page.friends[0].identifier, "bob");
  EXPECT_EQ(page.friends[0].nickname, "Bob");
  EXPECT_EQ(page.friends[0].tinyid, 2002u);
  EXPECT_EQ(page.friends[1].identifier, "");
  EXPECT_EQ(page.friends[1].tinyid, 9999u);
}

TEST_F(FriendTasksTest, V2Refusals) {
  struct Row {
    const char* what;
    std::function<std::string()> body;
    int32_t code;
    std::string text;
  };
  const Row rows[] = {
      {"missing status",
       [] {
         ftk_pb::RspBody r;
         r.set_error_code(7);
         r.set_error_message("seven");
         return r.SerializeAsString();
       },
       7, "seven"},
      {"status not OK, 64-bit code",
       [] {
         ftk_pb::RspBody r;
         r.set_status("FAIL");
         r.set_error_code(0x1'0000'0001ull);
         r.set_error_message("field 1002");
         r.set_error_info("field 1003");
         return r.SerializeAsString();
       },
       1, "field 1002"},
      {"empty body", [] { return std::string(); }, 6001, "parse rsp failed"},
      {"garbage", [] { return std::string("\x0a\xff", 2); }, 6001, "parse rsp failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Answer(row.body());
    FtkOutcome out;
    ListV2(0, {}, FriendMetaInfo(), &out);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, row.code);
    EXPECT_EQ(out.text, row.text);
  }
}

TEST_F(FriendTasksTest, V2RefusedStartAnswersNotLoggedIn) {
  FriendshipManager gone("nobody");
  FtkOutcome out;
  ASSERT_TRUE(gone.GetFriendListV2(0, {}, FriendMetaInfo(), new FtkV2Cb(&out)));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called.load(); }));
  EXPECT_EQ(out.code, 6014);
}

}  // namespace
}  // namespace imcore
