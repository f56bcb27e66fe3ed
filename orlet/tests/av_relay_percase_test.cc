// The audio/video relay, the identifier conversions and the raw request against the relay peer
// behind the real access layer. One process per case (the shared manager, the access layer).
#include <gtest/gtest.h>

#include "orlet/OrletInt.h"
#include "orlet/tests/support/AvRelayRoad.h"

namespace orlet {
namespace {

using peer::sso::AvRelayPeer;
using Fault = peer::sso::AvRelayPeer::Fault;

class AvRelayTest : public testing::AvRelayRoad {
 protected:
  OrletInt& oi() { return OrletInt::sharedInstance(); }

  std::shared_ptr<testing::AnswerSlot> relay(const std::string& suffix, const std::string& req) {
    auto s = slot();
    EXPECT_EQ(oi().requestTarskRelay(suffix, req, ok(s), err(s)), 0);
    returned(s);
    settle();
    return s;
  }
  OrletInt::UserIdOkBlock users(const std::shared_ptr<testing::AnswerSlot>& s) {
    return [s](const OMUserIdResp& r) {
      std::string out = "users";
      for (const auto& u : r.userList)
        out += ":" + u.uidtype + "/" + std::to_string(u.userappid) + "/" + u.userid + "/" +
               std::to_string(u.tinyid) + "/" + std::to_string(u.uin);
      s->note(out);
    };
  }
};

TEST_F(AvRelayTest, RelayEnvelopeAndReplies) {
  login();
  relay_->SetExpectedSdkAppId(kSdkAppId);
  auto echoed = relay("pbvideoapp", "room-cmd");
  EXPECT_EQ(echoed->all(), (std::vector<std::string>{"ok:room-cmd"}));
  EXPECT_EQ(echoed->threadName(), "harlsafethread");
  // An empty request still carries the envelope.
  auto empty = relay("pbvideoinfo", "");
  EXPECT_EQ(empty->all(), (std::vector<std::string>{"ok:"}));
  auto got = relay_->received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].command, "tarsk.pbvideoapp");
  EXPECT_EQ(got[1].command, "tarsk.pbvideoinfo");
  for (const auto& r : got) {
    EXPECT_TRUE(r.framed);
    EXPECT_TRUE(r.hasSdkData);
    EXPECT_TRUE(r.hasSdkAppId);
    EXPECT_EQ(r.sdkAppId, static_cast<uint32_t>(kSdkAppId));
    EXPECT_EQ(r.account, "1001");
  }
  EXPECT_EQ(got[0].reqBody, "room-cmd");
  EXPECT_EQ(got[1].reqBody, "");

  struct Row {
    const char* name;
    Fault fault;
    uint32_t code;
    const char* text;
    bool absentBody;
    const char* want;
  };
  const Row rows[] = {
      {"server code", Fault::kErrorCode, 1234, "room is full", false, "err:1234:room is full:seq0"},
      {"error record with code 0", Fault::kErrorCode, 0, "", false, "ok:"},
      {"no rsp_body", Fault::kOk, 0, "", true, "ok:"},
      {"garbage", Fault::kGarbage, 0, "", false, "err:6001:parse response package fail:seq0"},
      {"under 4 bytes", Fault::kShort, 0, "", false, "err:6001:parse response package fail:seq0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    relay_->SetFault(AvRelayPeer::kVideoInfoCmd, row.fault, row.code, row.text);
    relay_->SetBodyHandler(
        row.absentBody ? AvRelayPeer::BodyHandler([](const std::string&, const std::string&) {
          return AvRelayPeer::BodyAnswer{false, ""};
        })
                       : nullptr);
    EXPECT_EQ(relay("pbvideoinfo", "x")->all(), (std::vector<std::string>{row.want}));
  }
}

TEST_F(AvRelayTest, TimeOutAndTransportFailure) {
  login();
  relay("pbvideoapp", "a");
  oi().setReqTimeout(10);
  relay("pbvideoapp", "b");
  auto records = module_->recordsOf("tarsk.pbvideoapp");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_GE(records[0].timeout, 2) << "0 is the access layer's default";
  EXPECT_EQ(records[1].timeout, 10);

  // No answer: the time-out passes on the manual clock.
  relay_->SetFault(AvRelayPeer::kVideoAppCmd, Fault::kSilence);
  auto s = slot();
  EXPECT_EQ(oi().requestMultiVideoApp("c", ok(s), err(s)), 0);
  returned(s);
  settle();
  EXPECT_EQ(s->calls.load(), 0);
  clock_.advance(std::chrono::seconds(10));
  settle();
  EXPECT_EQ(
      s->all(),
      (std::vector<std::string>{"err:6012:operation timeout: please check your network:seq0"}));
}

TEST_F(AvRelayTest, BeforeLoginEveryRequestEndsIn6014OnTheMainLoop) {
  const std::string want = "err:6014:sdk not initialized or not logged in:seq0";
  auto a = slot();
  EXPECT_EQ(oi().requestMultiVideoInfo("x", ok(a), err(a)), 0);
  returned(a);
  auto b = slot();
  EXPECT_EQ(oi().userIdToTinyId({}, users(b), err(b)), 0);
  returned(b);
  auto c = slot();
  EXPECT_EQ(oi().tinyIdToUserId({uint64_t{1}}, users(c), err(c)), 0);
  returned(c);
  auto d = slot();
  EXPECT_EQ(oi().request(
                "av.raw", "x", [d](const std::string& x) { d->note("succ:" + x); },
                [d](int32_t code, const std::string& t) {
                  d->note("fail:" + std::to_string(code) + ":" + t);
                }),
            0);
  returned(d);
  EXPECT_EQ(oi().getTinyId(), 0u);
  EXPECT_EQ(oi().getSdkAppId(), 0);
  settle();
  for (const auto& s : {a, b, c}) {
    EXPECT_EQ(s->all(), (std::vector<std::string>{want}));
    EXPECT_EQ(s->threadName(), "main");
  }
  EXPECT_EQ(d->all(), (std::vector<std::string>{"fail:6014:sdk not initialized or not logged in"}));
  EXPECT_TRUE(relay_->received().empty());
  EXPECT_TRUE(testing::framesOf(router_->requests(), "av.raw").empty());
}

TEST_F(AvRelayTest, ConversionsSendMatchingEntriesInOrder) {
  login();
  EXPECT_EQ(oi().getTinyId(), 1001u);
  EXPECT_EQ(oi().getSdkAppId(), kSdkAppId);
  users_->AddUser({"36862", 1400000001, "bob", 2002, 77});
  users_->AddUser({"36862", 1400000001, "carol", 3003, 0});
  IMUserId bob, carol, stranger;
  bob.uidtype = carol.uidtype = "36862";
  bob.userappid = carol.userappid = 1400000001;
  bob.userid = "bob";
  carol.userid = "carol";
  stranger.userid = "nobody";

  auto toTiny = slot();
  EXPECT_EQ(oi().userIdToTinyId({carol, std::string("not a user"), uint64_t{5}, bob, stranger},
                                users(toTiny), err(toTiny)),
            0);
  returned(toTiny);
  auto toUser = slot();
  EXPECT_EQ(
      oi().tinyIdToUserId({uint64_t{2002}, std::string("x"), bob, int64_t{3003}, uint32_t{4004}},
                          users(toUser), err(toUser)),
      0);
  returned(toUser);
  auto none = slot();
  EXPECT_EQ(oi().userIdToTinyId({}, users(none), err(none)), 0);
  returned(none);
  auto noneBack = slot();
  EXPECT_EQ(oi().tinyIdToUserId({std::string("only others")}, users(noneBack), err(noneBack)), 0);
  returned(noneBack);
  settle();

  auto sentToTiny = relay_->receivedOf(AvRelayPeer::kUserIdToTinyIdCmd);
  ASSERT_EQ(sentToTiny.size(), 2u);
  ASSERT_EQ(sentToTiny[0].users.size(), 3u);
  EXPECT_EQ(sentToTiny[0].users[0].identifier, "carol");
  EXPECT_EQ(sentToTiny[0].users[1].identifier, "bob");
  EXPECT_EQ(sentToTiny[0].users[2].identifier, "nobody");
  EXPECT_EQ(sentToTiny[0].users[1].appId, 1400000001u);
  EXPECT_EQ(sentToTiny[0].users[1].uidtype, "36862");
  EXPECT_EQ(sentToTiny[0].users[1].tinyId, 0u) << "tiny id absent";
  EXPECT_EQ(sentToTiny[0].fields, (std::vector<uint32_t>{2, 2, 2})) << "no sdk_data";
  EXPECT_TRUE(sentToTiny[1].users.empty());
  EXPECT_TRUE(sentToTiny[1].fields.empty());
  auto sentToUser = relay_->receivedOf(AvRelayPeer::kTinyIdToUserIdCmd);
  ASSERT_EQ(sentToUser.size(), 2u);
  EXPECT_EQ(sentToUser[0].tinyIds, (std::vector<uint64_t>{2002, 3003, 4004}));
  EXPECT_TRUE(sentToUser[1].tinyIds.empty());

  EXPECT_EQ(toTiny->all(),
            (std::vector<std::string>{
                "users:36862/1400000001/carol/3003/0:36862/1400000001/bob/2002/77"}));
  EXPECT_EQ(toUser->all(),
            (std::vector<std::string>{
                "users:36862/1400000001/bob/2002/77:36862/1400000001/carol/3003/0"}));
  EXPECT_EQ(none->all(), (std::vector<std::string>{"users"}));
  EXPECT_EQ(noneBack->all(), (std::vector<std::string>{"users"}));
  EXPECT_EQ(toTiny->threadName(), "harlsafethread");
}

TEST_F(AvRelayTest, ConversionFailures) {
  login();
  struct Row {
    const char* name;
    Fault fault;
    uint32_t code;
    const char* want;
  };
  const Row rows[] = {
      {"server code", Fault::kErrorCode, 70, "err:70:no such user:seq0"},
      {"garbage", Fault::kGarbage, 0, "err:6001:parse response package fail:seq0"},
      {"under 4 bytes", Fault::kShort, 0, "err:6001:parse response package fail:seq0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* cmd : {AvRelayPeer::kUserIdToTinyIdCmd, AvRelayPeer::kTinyIdToUserIdCmd})
      relay_->SetFault(cmd, row.fault, row.code, "no such user");
    auto a = slot();
    EXPECT_EQ(oi().userIdToTinyId({IMUserId{}}, users(a), err(a)), 0);
    returned(a);
    auto b = slot();
    EXPECT_EQ(oi().tinyIdToUserId({uint64_t{9}}, users(b), err(b)), 0);
    returned(b);
    settle();
    EXPECT_EQ(a->all(), (std::vector<std::string>{row.want}));
    EXPECT_EQ(b->all(), (std::vector<std::string>{row.want}));
  }
}

TEST_F(AvRelayTest, RawRequestFramesAndStripsItsReply) {
  login();
  auto raw = [&](const std::string& cmd, const std::string& body) {
    auto s = slot();
    EXPECT_EQ(oi().request(
                  cmd, body, [s](const std::string& d) { s->note("succ:" + d); },
                  [s](int32_t code, const std::string& t) {
                    s->note("fail:" + std::to_string(code) + ":" + t);
                  }),
              0);
    returned(s);
    settle();
    return s;
  };
  struct Row {
    const char* name;
    std::string reply;
    const char* want;
  };
  const Row rows[] = {
      {"data after the prefix",
       std::string("\x00\x00\x00\x07"
                   "abc",
                   7),
       "succ:abc"},
      {"prefix not checked",
       std::string("\xff\x00\x00\x01"
                   "zz",
                   6),
       "succ:zz"},
      {"exactly 4 bytes", std::string("\x00\x00\x00\x04", 4), "succ:"},
      {"3 bytes", std::string("\x00\x00\x04", 3), "fail:7000:Unkown Failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    peer::sso::SsoScript script;
    script.body = row.reply;
    router_->Script("av.raw", script);
    auto s = raw("av.raw", "0123456789");
    EXPECT_EQ(s->all(), (std::vector<std::string>{row.want}));
    EXPECT_EQ(s->threadName(), "harlsafethread");
  }
  auto frames = testing::framesOf(router_->requests(), "av.raw");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].body, std::string("\x00\x00\x00\x0e"
                                        "0123456789",
                                        14));

  // A transport failure passes its code and text unchanged.
  module_->SetLinkClosed(true);
  EXPECT_EQ(raw("av.raw", "x")->all(),
            (std::vector<std::string>{"fail:6201:packet failed: no net on response"}));
  module_->SetLinkClosed(false);
}

}  // namespace
}  // namespace orlet
