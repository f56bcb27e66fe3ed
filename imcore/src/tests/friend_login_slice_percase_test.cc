// What every login does with the friend cache switched off: settings recorded, the init and
// sync-start tasks ending at once, and the own-profile read with its request, its saved profile
// and its refusals. One process per case.
#include <gtest/gtest.h>

#include <atomic>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_manager_task.h"
#include "imcore/src/friendship/friendship_proxy.h"
#include "imcore/src/groups/group_assistant.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/friend_answer.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/log_capture.h"
#include "platform/MainLoop.h"
#include "proto/imcore/profile_portrait_get.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
namespace lsl_pb = Morvane::Cirrel::Profile::PortraitGet;

using LslOutcome = testing::FriendAnswer;
using LslActionCb = testing::FriendActionRecorder;

class LslListener final : public IFriendshipProxyListener {};

// The login-time cache sync's shape: its children stepped side by side until all are done.
class LslCacheSyncRoot final : public IMCoreTask {
 public:
  explicit LslCacheSyncRoot(std::atomic<bool>* finished)
      : IMCoreTask("alice"),
        proxy_sync_("alice"),
        self_("alice"),
        group_sync_("alice", nullptr),
        finished_(finished) {}
  int run() override {
    if (resume_point_ == 0) {
      proxy_sync_.set_parent(this);
      self_.set_parent(this);
      group_sync_.set_parent(this);
      resume_point_ = 1;
    }
    bool all = proxy_sync_.step();
    all = self_.step() && all;
    all = group_sync_.step() && all;
    if (!all) return kRunSuspended;
    self_code = self_.error_code();
    finished_->store(true);
    return Finish();
  }
  static int32_t self_code;

 private:
  FriendProxySyncTask proxy_sync_;
  FriendshipGetSelfProfileTask self_;
  GroupSyncTask group_sync_;
  std::atomic<bool>* finished_;
};
int32_t LslCacheSyncRoot::self_code = -1;

lsl_pb::RspBody LslOkReply() {
  lsl_pb::RspBody rsp;
  rsp.set_status("OK");
  auto* me = rsp.add_user_profiles();
  me->set_tiny_id(1001);
  auto* nick = me->add_profile_items();
  nick->set_tag("Tag_Profile_IM_Nick");
  nick->set_value_bytes("Alice");
  auto* age = me->add_profile_items();
  age->set_tag("Tag_Profile_IM_BirthDay");
  age->set_value_uint(20000101);
  auto* other = rsp.add_user_profiles();
  other->set_tiny_id(2002);
  other->add_profile_items()->set_tag("Tag_Profile_IM_Nick");
  return rsp;
}

class FriendLoginSliceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    testing::InstallFakeParts();
    UserParts::Update([](UserParts& p) {
      p.friendship_manager = [](const std::string& id) {
        return std::make_unique<FriendshipManager>(id);
      };
      p.friendship_proxy = [] { return std::make_unique<FriendshipProxy>(); };
    });
    peer_.Serve(*SharedEnv());
    testing::StartCore();
    UserConfig config;
    config.friend_enable = true;
    config.friend_flags = 0x40 | 0x8 | 0x10;
    config.friend_custom_tags = {"Tag_SNS_Custom_b", "Tag_Profile_Custom_z", "Tag_Profile_Custom_a",
                                 "Tag_Profile_Custom_z"};
    config.friend_listener = listener_;
    ASSERT_TRUE(testing::LoginReady("alice", "1001", config));
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  FriendshipProxy* Proxy() {
    return static_cast<FriendshipProxy*>(
        IMCoreCtx::GetInstance().GetUserImp("alice")->GetFriendShipPrxy());
  }
  void Answer(const std::string& body) {
    peer_.Register(FriendshipGetSelfProfileTask::kCmd,
                   [body](const std::string&) { return ImServicePeer::Reply(body); });
  }
  void ReadSelf(LslOutcome* out) {
    (new FriendshipGetSelfProfileTask("alice", new LslActionCb(out)))->work();
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->called.load(); }));
  }
  std::shared_ptr<LslListener> listener_ = std::make_shared<LslListener>();
  ImServicePeer peer_;
};

TEST_F(FriendLoginSliceTest, SettingsRecorded) {
  FriendshipProxy* proxy = Proxy();
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(proxy->IsEnabled());
  EXPECT_EQ(proxy->GetStatus(), FriendProxyStatusNone);
  EXPECT_EQ(proxy->GetProfileFlags(), 0x58u);
  EXPECT_EQ(proxy->GetCustomTags().size(), 4u);
  EXPECT_EQ(proxy->GetListenerForTesting(), listener_);
  // A later call: earlier option entries stay, a null listener keeps the old one.
  proxy->ApplySettings(false, 0x1, {"Tag_SNS_Custom_c"}, nullptr);
  GetProfileOption option = proxy->GetProfileOptionForTesting();
  EXPECT_EQ(option.flags, 0x1u);
  std::vector<std::string> keys;
  for (const auto& kv : option.custom) {
    keys.push_back(kv.first);
    EXPECT_TRUE(kv.second.empty());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Tag_Profile_Custom_a", "Tag_Profile_Custom_z",
                                            "Tag_SNS_Custom_b", "Tag_SNS_Custom_c"}));
  EXPECT_EQ(proxy->GetCustomTags(), (std::vector<std::string>{"Tag_SNS_Custom_c"}));
  EXPECT_EQ(proxy->GetListenerForTesting(), listener_);
  EXPECT_FALSE(proxy->IsEnabled());
  proxy->OnFriendChangeMsg(nullptr);  // the feed is idle while off
  EXPECT_EQ(proxy->GetStatus(), FriendProxyStatusNone);
}

TEST_F(FriendLoginSliceTest, InitAndSyncStartEndAtOnceWhileOff) {
  Proxy()->ApplySettings(false, 0, {}, nullptr);
  ASSERT_TRUE(testing::OnTaskQueue("alice", [] {
    FriendProxyInitTask init("alice");
    FriendProxySyncTask sync("alice");
    init.set_parent(&init);  // embedded: left alive for the checks below
    sync.set_parent(&sync);
    EXPECT_TRUE(init.step());
    EXPECT_TRUE(sync.step());
    EXPECT_EQ(init.error_code(), 0);
    EXPECT_EQ(sync.error_code(), 0);
  }));
}

TEST_F(FriendLoginSliceTest, SelfReadRequestAndSavedProfile) {
  Answer(LslOkReply().SerializeAsString());
  LslOutcome out;
  ReadSelf(&out);
  ASSERT_TRUE(out.ok);
  lsl_pb::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(FriendshipGetSelfProfileTask::kCmd).at(0)));
  EXPECT_EQ(req.from_tiny_id(), 1001u);
  ASSERT_EQ(req.to_tiny_ids_size(), 1);
  EXPECT_EQ(req.to_tiny_ids(0), 1001u);
  EXPECT_EQ(std::vector<std::string>(req.tags().begin(), req.tags().end()),
            (std::vector<std::string>{"Tag_Profile_IM_Nick", "Tag_Profile_IM_Gender",
                                      "Tag_Profile_Custom_a", "Tag_Profile_Custom_z"}));
  auto saved = IMCoreCtx::GetInstance().GetUserImp("alice")->GetSelfProfile();
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->identifier, "alice");
  EXPECT_EQ(saved->tinyid, 1001u);
  EXPECT_EQ(saved->nickname, "Alice");
  EXPECT_EQ(saved->birthday, 20000101u);
  EXPECT_EQ(saved->flags, 0x81u);
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0].nickname, "Alice");
}

TEST_F(FriendLoginSliceTest, RefusalsKeepTheSavedProfile) {
  Answer(LslOkReply().SerializeAsString());
  LslOutcome first;
  ReadSelf(&first);
  auto lines = testing::CaptureLog();
  struct Row {
    const char* what;
    std::function<std::string()> body;
    int32_t code;
    std::string text;
  };
  const Row rows[] = {
      {"status not OK: low 32 bits, field 1002",
       [] {
         lsl_pb::RspBody r;
         r.set_status("FAIL");
         r.set_error_code(0x1'0000'0005ull);
         r.set_error_message("bad user");
         r.set_error_display("shown text");
         return r.SerializeAsString();
       },
       5, "bad user"},
      {"empty body", [] { return std::string(); }, 6001, "parse rsp failed"},
      {"code with zero low bits",
       [] {
         lsl_pb::RspBody r;
         r.set_status("ok");
         r.set_error_code(0x1'0000'0000ull);
         r.set_error_message("m");
         return r.SerializeAsString();
       },
       6001, "m"},
      {"garbage", [] { return std::string("\xff\xff\xff", 3); }, 6001, "parse rsp failed"},
      {"OK without a user",
       [] {
         lsl_pb::RspBody r;
         r.set_status("OK");
         return r.SerializeAsString();
       },
       6003, "no succ result"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Answer(row.body());
    LslOutcome out;
    ReadSelf(&out);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, row.code);
    EXPECT_EQ(out.text, row.text);
    EXPECT_EQ(IMCoreCtx::GetInstance().GetUserImp("alice")->GetSelfProfile()->nickname, "Alice");
  }
  EXPECT_TRUE(lines->WaitContains(
      "ApiCall(Profile.PortraitGet_PB) resp fail code:4294967301 info:shown text"));
}

TEST_F(FriendLoginSliceTest, RefusedStartAnswersNotLoggedIn) {
  LslOutcome out;
  (new FriendshipGetSelfProfileTask("nobody", new LslActionCb(&out)))->work();
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called.load(); }));
  EXPECT_EQ(out.code, 6014);
  EXPECT_EQ(out.text, "current user not login");
}

TEST_F(FriendLoginSliceTest, CacheSyncShapeRunsItsChildrenSideBySide) {
  Answer(LslOkReply().SerializeAsString());
  std::atomic<bool> finished{false};
  (new LslCacheSyncRoot(&finished))->work();
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return finished.load(); }));
  EXPECT_EQ(LslCacheSyncRoot::self_code, 0);
  EXPECT_EQ(IMCoreCtx::GetInstance().GetUserImp("alice")->GetSelfProfile()->nickname, "Alice");
}

}  // namespace
}  // namespace imcore
