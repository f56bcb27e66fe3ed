// The user searches: by nickname (one page, the service's count) and by identifier (nickname and
// allow type only). One process per case.
#include <gtest/gtest.h>

#include <atomic>

#include "imcore/src/callbacks.h"
#include "imcore/src/friendship/friendship_manager.h"
#include "imcore/src/friendship/friendship_tags.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/friend_answer.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/tests/support/sns_mount.h"
#include "platform/MainLoop.h"
#include "proto/imcore/profile_search_by_nick.pb.h"
#include "proto/imcore/profile_search_by_user_id.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
using FsrSns = peer::sns::SnsPeer;
namespace fsr_nick_pb = Morvane::Cirrel::Profile::SearchByNick;
namespace fsr_id_pb = Morvane::Cirrel::Profile::SearchByUserId;
constexpr const char* kFsrNickCmd = "Profile.SearchByNick_PB";
constexpr const char* kFsrIdCmd = "Profile.SearchByUserId_PB";

class FriendSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    testing::InstallFakeParts();
    UserParts::Update([](UserParts& p) {
      p.friendship_manager = [](const std::string& id) {
        return std::make_unique<FriendshipManager>(id);
      };
    });
    peer_.Serve(*SharedEnv());
    peer_.ServeIdConversion({{"alice", 1000}, {"bob", 2002}, {"carol", 3003}});
    testing::MountSnsPeer(peer_, sns_);
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("alice", "1000"));
    log_ = testing::CaptureLog();
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }
  void Wait(testing::FriendAnswer* out) {
    ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return out->called.load(); }));
  }
  void ByNick(testing::FriendAnswer* out) {
    ASSERT_TRUE(mgr_.SearchUser("Sam", 1, 5, new testing::FriendSearchRecorder(out)));
    Wait(out);
  }
  void ById(const std::string& id, testing::FriendAnswer* out) {
    mgr_.SearchUserByIdentifier(id, new testing::FriendActionRecorder(out));
    Wait(out);
  }
  template <class Rsp>
  void Script(const char* cmd, const Rsp& rsp) {
    peer_.Register(cmd, [body = rsp.SerializeAsString()](const std::string&) {
      return ImServicePeer::Reply(body);
    });
  }

  FriendshipManager mgr_{"alice"};
  ImServicePeer peer_;
  FsrSns sns_;
  std::shared_ptr<testing::LogLines> log_;
};

TEST_F(FriendSearchTest, NicknameSearchCountAndEmptyPages) {
  struct Row {
    const char* what;
    bool with_total;
    bool with_user;
    uint64_t total;
    std::vector<std::string> ids;
  } rows[] = {
      {"an empty page with a count", true, false, 7, {}},
      {"a page without a count", false, true, 0, {"bob"}},
  };
  for (const Row& row : rows) {
    fsr_nick_pb::RspBody rsp;
    rsp.set_status("OK");
    if (row.with_total) rsp.set_total(row.total);
    if (row.with_user) rsp.add_user_profiles()->set_tiny_id(2002);
    Script(kFsrNickCmd, rsp);
    const size_t conversions = peer_.Bodies("tarsk.pbtinyidtouserid").size();
    testing::FriendAnswer out;
    ByNick(&out);
    ASSERT_TRUE(out.ok) << row.what << " " << out.code << " " << out.text;
    EXPECT_EQ(out.total, row.total) << row.what;
    std::vector<std::string> ids;
    for (const auto& p : out.results) ids.push_back(p.identifier);
    EXPECT_EQ(ids, row.ids) << row.what;
    // An empty page converts nothing and so asks nothing.
    EXPECT_EQ(peer_.Bodies("tarsk.pbtinyidtouserid").size() - conversions, row.with_user ? 1u : 0u)
        << row.what;
  }
  fsr_nick_pb::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(kFsrNickCmd).back()));
  EXPECT_EQ(req.from_tiny_id(), 1000u);
  EXPECT_EQ(req.nick(), "Sam");
  EXPECT_EQ(req.page_index(), 1u);
  EXPECT_EQ(req.page_size(), 5u);
}

TEST_F(FriendSearchTest, IdentifierSearchReadsNicknameAndAllowTypeOnly) {
  fsr_id_pb::RspBody rsp;
  rsp.set_status("OK");
  fsr_id_pb::UserProfileItem* bob = rsp.add_user_profiles();
  bob->set_tiny_id(2002);
  bob->set_result_code(0);
  auto item = [&](const std::string& tag, const std::string& text) {
    auto* i = bob->add_profile_items();
    i->set_tag(tag);
    i->set_value_bytes(text);
  };
  item(kTagProfileIMNick, "first");
  item(kTagProfileIMImage, "http://face");
  item(kTagProfileIMAllowType, "AllowType_Type_AllowAny");
  item(kTagProfileIMNick, "later");
  fsr_id_pb::UserProfileItem* other = rsp.add_user_profiles();
  other->set_tiny_id(9009);  // never sent
  other->set_result_code(40001);
  Script(kFsrIdCmd, rsp);
  testing::FriendAnswer out;
  ById("bob", &out);
  ASSERT_TRUE(out.ok) << out.code << " " << out.text;
  ASSERT_EQ(out.results.size(), 2u);
  const FriendProfile& b = out.results[0];
  EXPECT_EQ(b.identifier, "bob");
  EXPECT_EQ(b.tinyid, 2002u);
  EXPECT_EQ(b.nickname, "later");
  EXPECT_EQ(b.allow_type, "AllowType_Type_AllowAny");
  EXPECT_TRUE(b.face_url.empty());
  EXPECT_EQ(b.flags, 0u);
  EXPECT_FALSE(log_->Contains("unkown tag"));
  EXPECT_EQ(out.results[1].identifier, "");
  EXPECT_EQ(out.results[1].result_code, 40001u);
  EXPECT_FALSE(log_->Contains("can not found identifier"));
  fsr_id_pb::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(kFsrIdCmd).back()));
  EXPECT_EQ(req.from_tiny_id(), 1000u);
  EXPECT_EQ(std::vector<uint64_t>(req.tiny_ids().begin(), req.tiny_ids().end()),
            (std::vector<uint64_t>{2002}));
}

TEST_F(FriendSearchTest, IdentifierSearchFailures) {
  // Unknown to the conversion: nothing is asked of the service.
  testing::FriendAnswer unknown;
  ById("zed", &unknown);
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.code, 6011);
  EXPECT_EQ(unknown.text, "user does not exit");
  EXPECT_TRUE(sns_.Received(kFsrIdCmd).empty());

  // A refusal answers the display text.
  sns_.SetFault(kFsrIdCmd, FsrSns::Fault::kRefuse, 0x1'0000'0004ull, "info", "shown");
  testing::FriendAnswer refused;
  ById("bob", &refused);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.code, 4);
  EXPECT_EQ(refused.text, "shown");
}

}  // namespace
}  // namespace imcore
