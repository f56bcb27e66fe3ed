#include <gtest/gtest.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "imcore/src/errors.h"
#include "imcore/src/link/idcvt.h"
#include "imcore/src/link/tinyid_task.h"
#include "imcore/src/tests/support/child_driver.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/tests/support/log_capture.h"
#include "platform/MainLoop.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
namespace u2t = morvane::im::im_service::im_open::userid_to_tinyid;
namespace t2u = morvane::im::im_service::im_open::tinyid_to_userid;

struct Events {
  std::mutex mu;
  std::vector<SdkReportItem> items;
  std::vector<SdkReportItem> All() {
    std::lock_guard<std::mutex> lock(mu);
    return items;
  }
};
Events g_events;

class RecordingStore final : public IReportStore {
 public:
  void AddEvent(const SdkReportItem& item) override {
    std::lock_guard<std::mutex> lock(g_events.mu);
    g_events.items.push_back(item);
  }
  void AddDeviceId(const DeviceId&) override {}
  void AddMsgStat(const std::map<uint32_t, std::map<uint32_t, uint32_t>>&) override {}
  void Report() override {}
};

struct Answer {
  bool called = false;
  std::list<VixUser> users;
  int32_t code = 0;
  std::string text;
  std::vector<std::string> Ids() const {
    std::vector<std::string> v;
    for (const auto& u : users) v.push_back(u.identifier + "=" + u.tinyid_text);
    return v;
  }
};

class IdCvtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InstallFakeParts();
    UserParts::Update([](UserParts& p) {
      p.report_store = [](const std::string&, const std::string&) {
        return std::make_unique<RecordingStore>();
      };
    });
    lines_ = testing::CaptureLog();
    peer_.Serve(*SharedEnv());
    testing::StartCore();
    ASSERT_TRUE(testing::LoginReady("alice", "1001"));
    cvt_ = IMCoreCtx::GetInstance().GetUserImp("alice")->GetIdCvt();
    ASSERT_NE(cvt_, nullptr);
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }

  static VixUser User(const std::string& id, const std::string& account_type = "36862") {
    VixUser u;
    u.account_type = account_type;
    u.app_id_at3rd = "1400000001";
    u.identifier = id;
    return u;
  }
  IdCvt::Succ Succ(Answer* a) {
    return [a](const std::list<VixUser>& users) {
      a->called = true;
      a->users = users;
    };
  }
  IdCvt::Fail Fail(Answer* a) {
    return [a](int32_t code, const std::string& text) {
      a->called = true;
      a->code = code;
      a->text = text;
    };
  }
  bool Pump(const Answer& a) {
    return platform::MainLoop::instance().runUntil([&] { return a.called; });
  }

  ImServicePeer peer_;
  std::shared_ptr<testing::LogLines> lines_;
  IdCvt* cvt_ = nullptr;
};

TEST_F(IdCvtTest, OwnIdentifierConvertsWithoutRequestRightAfterLogin) {
  std::list<VixUser> in{User("alice")};
  Answer a;
  cvt_->UserIdToTinyId(in, Succ(&a), Fail(&a));
  EXPECT_TRUE(a.called);  // inside the call
  EXPECT_EQ(a.Ids(), std::vector<std::string>{"alice=1001"});
  EXPECT_TRUE(in.empty());
  EXPECT_EQ(SharedEnv()->requests(IdCvt::kU2TCmd), 0);
}

TEST_F(IdCvtTest, OneRequestForWhatTheCacheLacksCachedRecordsAnswerFirst) {
  peer_.ServeIdConversion({{"dave", 4004}});
  cvt_->Put(User("bob"), 2002);
  cvt_->Put(User("carol"), 3003);
  std::list<VixUser> in{User("bob"), User("dave"), User("carol")};
  Answer a;
  cvt_->UserIdToTinyId(in, Succ(&a), Fail(&a));
  ASSERT_TRUE(Pump(a));
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.Ids(), (std::vector<std::string>{"bob=2002", "carol=3003", "dave=4004"}));
  ASSERT_EQ(SharedEnv()->requests(IdCvt::kU2TCmd), 1);
  u2t::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(IdCvt::kU2TCmd).at(0)));
  EXPECT_EQ(req.msg_sdk_data().uint32_sdk_app_id(), 1400000001u);
  ASSERT_EQ(req.rpt_msg_user_id_size(), 1);
  const auto& id = req.rpt_msg_user_id(0);
  EXPECT_EQ(id.bytes_account_type(), "36862");
  EXPECT_EQ(id.uint32_app_id(), 1400000001u);
  EXPECT_EQ(id.bytes_app_id(), "1400000001");
  EXPECT_EQ(id.bytes_identifier(), "dave");
  EXPECT_FALSE(id.has_uint64_tinyid());
  // Learned: the next conversion asks nobody.
  uint64_t tiny = 0;
  EXPECT_TRUE(cvt_->GetTinyId("dave", &tiny));
  EXPECT_EQ(tiny, 4004u);
  auto events = g_events.All();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_id, 13);
  EXPECT_EQ(events[0].code, 0);
}

TEST_F(IdCvtTest, TinyIdOf999IsDroppedAnd1000IsKeptAndCached) {
  peer_.ServeIdConversion({{"ghost", 999}, {"kilo", 1000}});
  std::list<VixUser> in{User("ghost"), User("kilo")};
  Answer a;
  cvt_->UserIdToTinyId(in, Succ(&a), Fail(&a));
  ASSERT_TRUE(Pump(a));
  EXPECT_EQ(a.Ids(), std::vector<std::string>{"kilo=1000"});
  EXPECT_TRUE(lines_->WaitContains("tinyidConvert failed: identifier=ghost"));
  std::string id;
  EXPECT_TRUE(cvt_->GetIdentifier(1000, &id));
  EXPECT_EQ(id, "kilo");
  EXPECT_FALSE(cvt_->GetIdentifier(999, &id));
}

TEST_F(IdCvtTest, TinyIds0And10000AnswerEmptyAtOnceAndSendNothing) {
  std::list<uint64_t> in{0, 10000};
  Answer a;
  cvt_->TinyIdToUserId(in, Succ(&a), Fail(&a));
  EXPECT_TRUE(a.called);
  EXPECT_TRUE(a.users.empty());
  EXPECT_EQ(SharedEnv()->requests(IdCvt::kT2UCmd), 0);
}

TEST_F(IdCvtTest, FirstPairStaysAndAccountTypesAreSeparateKeys) {
  cvt_->Put(User("bob"), 2002);
  cvt_->Put(User("bob"), 2999);  // same key, another tiny id: ignored
  cvt_->Put(User("bob", "99"), 5005);
  cvt_->Put(User("zero"), 0);  // ignored
  std::list<VixUser> in{User("bob"), User("bob", "99"), User("zero")};
  std::list<VixUser> out;
  cvt_->localUserIdToTinyId(in, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.front().tinyid, 2002u);
  EXPECT_EQ(out.back().tinyid, 5005u);
  EXPECT_EQ(out.back().ToString(), "99:bob:1400000001:5005");
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in.front().identifier, "zero");
}

TEST_F(IdCvtTest, UnparsableAnswerFails6001WithOneReportEvent) {
  peer_.Register(IdCvt::kT2UCmd, [](const std::string&) { return ImServicePeer::Reply("\xff"); });
  std::list<uint64_t> in{7007};
  Answer a;
  cvt_->TinyIdToUserId(in, Succ(&a), Fail(&a));
  ASSERT_TRUE(Pump(a));
  EXPECT_EQ(a.code, 6001);
  EXPECT_EQ(a.text, "parse resp failed");
  auto events = g_events.All();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_id, 14);
  EXPECT_EQ(events[0].code, 6001);
}

TEST_F(IdCvtTest, ServiceFailurePassesThroughUnchanged) {
  peer_.Register(IdCvt::kU2TCmd,
                 [](const std::string&) { return ImServicePeer::Failure(6012, "no network"); });
  std::list<VixUser> in{User("nobody")};
  Answer a;
  cvt_->UserIdToTinyId(in, Succ(&a), Fail(&a));
  ASSERT_TRUE(Pump(a));
  EXPECT_EQ(a.code, 6012);
  EXPECT_EQ(a.text, "no network");
  auto events = g_events.All();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 6012);
  EXPECT_EQ(events[0].desc, "no network");
}

TEST_F(IdCvtTest, TinyIdListsDecodePackedAndUnpacked) {
  // Field 2 unpacked (tag 0x10 per value) and packed (tag 0x12, length, values).
  const std::string unpacked("\x10\x01\x10\x90\x4e", 5);  // 1, 10000
  const std::string packed("\x12\x03\x01\x90\x4e", 5);
  for (const std::string& bytes : {unpacked, packed}) {
    t2u::ReqBody req;
    ASSERT_TRUE(req.ParseFromString(bytes));
    ASSERT_EQ(req.rpt_uint64_tinyid_size(), 2);
    EXPECT_EQ(req.rpt_uint64_tinyid(1), 10000u);
  }
  t2u::ReqBody req;
  req.add_rpt_uint64_tinyid(1);
  req.add_rpt_uint64_tinyid(10000);
  EXPECT_EQ(req.SerializeAsString(), unpacked);  // we write one tag per value
}

TEST_F(IdCvtTest, ConversionTasksAskOnlyForWhatIsNotCached) {
  peer_.ServeIdConversion({{"dave", 4004}, {"erin", 5005}});
  // Identifier → tiny id, with the cached own identifier and an empty one.
  std::atomic<bool> done{false};
  auto* d1 = new testing::ChildDriver<U2TTask>("alice", [&](U2TTask&) { done = true; });
  d1->child.identifiers = {"", "alice", "dave"};
  d1->work();
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return done.load(); }));
  ASSERT_EQ(peer_.Bodies(IdCvt::kU2TCmd).size(), 1u);
  u2t::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(IdCvt::kU2TCmd)[0]));
  ASSERT_EQ(req.rpt_msg_user_id_size(), 1);
  EXPECT_EQ(req.rpt_msg_user_id(0).bytes_identifier(), "dave");

  // Tiny id → identifier, the answer learned above now cached.
  done = false;
  auto* d2 = new testing::ChildDriver<T2UTask>("alice", [&](T2UTask&) { done = true; });
  d2->child.tinyids = {4004, 5005};
  d2->work();
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return done.load(); }));
  ASSERT_EQ(peer_.Bodies(IdCvt::kT2UCmd).size(), 1u);
  t2u::ReqBody treq;
  ASSERT_TRUE(treq.ParseFromString(peer_.Bodies(IdCvt::kT2UCmd)[0]));
  ASSERT_EQ(treq.rpt_uint64_tinyid_size(), 1);
  EXPECT_EQ(treq.rpt_uint64_tinyid(0), 5005u);
  std::string id;
  EXPECT_TRUE(cvt_->GetIdentifier(5005, &id));
  auto events = g_events.All();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event_id, 13);
  EXPECT_EQ(events[1].event_id, 14);
}

TEST_F(IdCvtTest, TinyIdUserMapKeepsTheLaterIdentifierOfOneTinyId) {
  auto m = BuildTinyIdUserMap("alice", {{"a", 7}, {"b", 7}, {"c", 8}});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[7].identifier, "b");
  EXPECT_EQ(m[7].tinyid_text, "7");
  EXPECT_EQ(m[8].account_type, "36862");
}

}  // namespace
}  // namespace imcore
