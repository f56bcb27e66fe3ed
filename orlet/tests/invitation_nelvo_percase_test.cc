// The video invitation and the Nelvo service against the loopback router behind the real
// access layer, their listeners and the push entry. One process per case.
#include <gtest/gtest.h>

#include "orlet/OrletInt.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/tests/support/AvRelayRoad.h"
#include "proto/imcore/msg_body.pb.h"
#include "proto/imcore/msg_subtype_0x32.pb.h"
#include "proto/orlet/general.pb.h"
#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/sso/AvServicesPeer.h"

namespace orlet {
namespace {

namespace inv = morvane::im::im_service::msg_subtype_0x32;
using peer::detail::BytesField;
using peer::detail::Frame;
using peer::detail::VarintField;

// The router is scripted and read back by this exact text, so its spelling has to stay as the
// client sends it.
constexpr const char* kInvCmd = "tarsk.videoinvitaion";
constexpr const char* kNelvoTestCmd = "im_open_msg.nelvo";

// Most cases log in, script a reply per command, make the call, let it settle, and then check two
// sides: what the callbacks heard and what bytes the router received. The listeners sit on the
// OrletInt singleton, which is why each case sets its own.
class InvitationNelvoTest : public testing::AvRelayRoad {
 protected:
  OrletInt& oi() { return OrletInt::sharedInstance(); }
  void script(const char* cmd, const std::string& body) {
    peer::sso::SsoScript s;
    s.body = body;
    router_->Script(cmd, s);
  }
  // Bodies keep the order in which the router lists its requests, so a test can match index 0 to
  // its first call.
  std::vector<std::string> bodiesOf(const char* cmd) {
    std::vector<std::string> out;
    for (const auto& f : testing::framesOf(router_->requests(), cmd)) out.push_back(f.body);
    return out;
  }
  // The distinct numbers 3, 4, 5, 6 and 99 come back as buss_type, auth_type, auth_id,
  // request_type and room_id, so swapped arguments would show. The slot is returned after
  // settling, and callers can read its answers at once.
  std::shared_ptr<testing::AnswerSlot> invite(const std::vector<std::string>& receivers,
                                              const std::optional<std::string>& extra) {
    auto s = slot();
    EXPECT_EQ(oi().requestVideoInvitation(3, 4, 5, 6, receivers, 99, extra, ok(s), err(s)), 0);
    returned(s);
    settle();
    return s;
  }
};

TEST_F(InvitationNelvoTest, InvitationSendsSenderAndReceivers) {
  int blocks = 0;
  auto count = [&](auto&&...) { ++blocks; };
  // Without a login the call returns 1, while the null request below returns 0. Neither may run a
  // block, and blocks is compared with 0 only after the later calls have settled, so a late
  // callback would be caught too.
  EXPECT_EQ(oi().requestVideoInvitation(1, 1, 1, 1, {"bob"}, 1, std::nullopt, count, count), 1)
      << "no current user";
  EXPECT_EQ(oi().requestVideoInvitation(nullptr, count, count), 0);
  login();
  // An empty message serializes to nothing, so the reply is just field 1 holding a nested record
  // whose field 2 is 0. The ok block must receive these bytes unchanged and without the frame
  // around them.
  const std::string reply = inv::RsqMsgBody().SerializeAsString() + BytesField(1, VarintField(2, 0));
  script(kInvCmd, Frame(reply));
  auto a = invite({"bob", "carol"}, std::string("extra"));
  EXPECT_EQ(a->all(), (std::vector<std::string>{"ok:" + reply}));
  EXPECT_EQ(a->threadName(), "main");
  auto b = invite({}, std::nullopt);
  EXPECT_EQ(b->all(), (std::vector<std::string>{"ok:" + reply}));

  AVMultiInvitationReq req;
  req.bussType = 8;
  req.roomId = 0;
  // The second string is the identifier: "dave" is read back from the third request below.
  req.receivers = std::vector<AVMultiInviteUser>{{"app", "dave", "36862"}};
  auto c = slot();
  EXPECT_EQ(oi().requestVideoInvitation(&req, ok(c), err(c)), 0);
  returned(c);
  settle();
  EXPECT_EQ(blocks, 0);

  auto bodies = bodiesOf(kInvCmd);
  // Five calls were made but only three frames went out: the call before login and the null
  // request sent nothing.
  ASSERT_EQ(bodies.size(), 3u);
  std::vector<inv::MsgBody> sent;
  for (const auto& body : bodies) {
    morvane::im::msg::MsgBody outer;
    // The first 4 bytes are the length prefix. Behind it are two layers, an outer message whose
    // content bytes hold the invitation, so each has to be parsed in turn.
    ASSERT_TRUE(outer.ParseFromString(body.substr(4)));
    inv::MsgBody m;
    ASSERT_TRUE(m.ParseFromString(outer.bytes_msg_content()));
    sent.push_back(m);
  }
  EXPECT_EQ(sent[0].buss_type(), 3);
  EXPECT_EQ(sent[0].auth_type(), 4);
  EXPECT_EQ(sent[0].auth_id(), 5u);
  EXPECT_EQ(sent[0].request_type(), 6);
  EXPECT_EQ(sent[0].room_id(), 99);
  EXPECT_EQ(sent[0].sdk_app_id(), static_cast<uint32_t>(kSdkAppId));
  EXPECT_EQ(sent[0].buffer(), "extra");
  EXPECT_EQ(sent[0].sender().identifier(), "alice");
  EXPECT_EQ(sent[0].sender().account_type(), "36862");
  EXPECT_EQ(sent[0].sender().app_id_at_3rd(), "1400000001");
  ASSERT_EQ(sent[0].receivers_size(), 2);
  EXPECT_EQ(sent[0].receivers(1).identifier(), "carol");
  // invite() passes bare names, so the account type on a receiver is filled in by the client, with
  // the same value as the sender's.
  EXPECT_EQ(sent[0].receivers(1).account_type(), "36862");
  EXPECT_EQ(sent[1].receivers_size(), 0);
  // A missing extra leaves the field unset, which differs on the wire from sending an empty
  // string.
  EXPECT_FALSE(sent[1].has_buffer());
  EXPECT_EQ(sent[2].buss_type(), 8);
  ASSERT_EQ(sent[2].receivers_size(), 1);
  EXPECT_EQ(sent[2].receivers(0).identifier(), "dave");
  for (const auto& r : module_->recordsOf(kInvCmd)) EXPECT_EQ(r.timeout, 5);
}

TEST_F(InvitationNelvoTest, InvitationFailures) {
  login();
  std::vector<std::string> listener;
  // Only the error listener is set, so the list shows which failures go beyond the call's own err
  // block.
  oi().setNelvoSvrRspListener(nullptr, [&](const OMErrResp& e) {
    listener.push_back(std::to_string(e.errCode) + ":" + e.errTips);
  });
  // The length 7 is given explicitly because the text starts with zero bytes. The prefix counts
  // itself, 4 + 3 = 7, so the framing is right. The failure lies in the payload: field 1 announces
  // 0x7f = 127 bytes and only one follows.
  script(kInvCmd, std::string("\x00\x00\x00\x07\x0a\x7f\x01", 7));
  EXPECT_EQ(invite({"bob"}, std::nullopt)->all(),
            (std::vector<std::string>{"err:6001:parse response package fail:seq0"}));
  EXPECT_EQ(listener, (std::vector<std::string>{"6001:parse response package fail"}));
  module_->SetLinkClosed(true);
  EXPECT_EQ(invite({"bob"}, std::nullopt)->all(),
            (std::vector<std::string>{"err:6201:packet failed: no net on response:seq0"}));
  // Still one entry: a parse failure reaches both the err block and the listener, but a closed
  // link reaches the err block alone.
  EXPECT_EQ(listener.size(), 1u);
}

// The ok block only says that the request was taken: it runs before the call returns, with an
// empty body. The service's answer, good or bad, goes to the listeners.
TEST_F(InvitationNelvoTest, NelvoRequestsAndListeners) {
  login();
  std::vector<std::string> heard;
  oi().setNelvoSvrRspListener(
      [&](const OMCommandResp& r) { heard.push_back("succ:" + r.rspbody); },
      [&](const OMErrResp& e) { heard.push_back("err:" + std::to_string(e.errCode) + ":" + e.errTips); });
  struct Row {
    const char* name;
    std::string reply;
    const char* want;
  };
  // Field 1 is the error record, with the code in its field 1 and the tip in its field 2; the body
  // is field 2. A missing error record counts as success, even with no body. The last two rows
  // fail at different depths: one has a valid frame around a cut-off payload, the other is too
  // short for the 4-byte prefix.
  const Row rows[] = {
      {"answer", Frame(BytesField(2, "pong")), "succ:pong"},
      {"no error record, no body", Frame(""), "succ:"},
      {"server code", Frame(BytesField(1, VarintField(1, 40) + BytesField(2, "busy"))),
       "err:40:busy"},
      {"garbage", Frame("\x0a\x7f"), "err:6001:parse response package fail"},
      {"under 4 bytes", std::string("\x00\x00\x00", 3), "err:6001:parse response package fail"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    heard.clear();
    script(kNelvoTestCmd, row.reply);
    int okBefore = 0;
    bool returnedYet = false;
    std::vector<std::string> errs;
    EXPECT_EQ(oi().requestNelvoSvr(
                  2002, "ping", [&](const OMCommandResp& r) { okBefore += !returnedYet && r.rspbody.empty(); },
                  [&](const OMErrResp& e) { errs.push_back(e.errTips); }),
              0);
    returnedYet = true;
    // The sum grows only for a call that comes before the return with an empty body, so 0 means
    // late or missing and 2 means repeated.
    EXPECT_EQ(okBefore, 1) << "okBlock before return";
    settle();
    EXPECT_EQ(heard, (std::vector<std::string>{row.want}));
    // Even the rows with a server code or a broken reply leave the call's own err block silent.
    EXPECT_TRUE(errs.empty());
  }
  auto bodies = bodiesOf(kNelvoTestCmd);
  ASSERT_FALSE(bodies.empty());
  morvane::im::im_service::general::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(bodies[0].substr(4)));
  const auto& head = req.msg().msg_head();
  EXPECT_EQ(head.content_head().uint32_msg_type(), 561u);
  // The sender's id is no argument of the call, unlike 2002, which is the receiver passed in.
  EXPECT_EQ(head.routine_head().c2c_info().uint64_from_tinyid(), 1001u);
  EXPECT_EQ(head.routine_head().c2c_info().uint64_to_tinyid(), 2002u);
  EXPECT_EQ(head.routine_head().c2c_info().enum_from_terminal(), 5u);
  EXPECT_EQ(head.routine_head().c2c_info().enum_to_terminal(), 5u);
  EXPECT_EQ(head.routine_head().inst_ctrl().from_inst().uint32_inst_id(),
            static_cast<uint32_t>(kSdkAppId));
  EXPECT_EQ(req.msg().msg_body().bytes_msg_content(), "ping");

  // A transport failure reaches errBlock after okBlock; no listener hears it.
  heard.clear();
  module_->SetLinkClosed(true);
  std::vector<std::string> order;
  EXPECT_EQ(oi().responseNelvoSvr(
                2002, "x", [&](const OMCommandResp&) { order.push_back("ok"); },
                [&](const OMErrResp& e) { order.push_back("err:" + std::to_string(e.errCode)); }),
            0);
  settle();
  EXPECT_EQ(order, (std::vector<std::string>{"ok", "err:6201"}));
  EXPECT_TRUE(heard.empty());
  // The link has to be open again, or the next check would pass merely because no reply could
  // arrive.
  module_->SetLinkClosed(false);

  // No response listener: the reply is dropped.
  oi().setNelvoSvrRspListener(nullptr, nullptr);
  script(kNelvoTestCmd, Frame(BytesField(2, "pong")));
  EXPECT_EQ(oi().requestNelvoSvr(2002, "ping", nullptr, nullptr), 0);
  settle();
  EXPECT_TRUE(heard.empty());
}

TEST_F(InvitationNelvoTest, PushesReachThePushListener) {
  // Registered before the first push, so that "dropped" is lost for want of a listener and not for
  // want of the handlers.
  registerOrletIntHandlers();
  VixManager::sharedInstance().doIMPush("dropped");  // no listener yet
  std::vector<std::string> pushes;
  oi().setNelvoSvrPushListener([&](const OMCommandResp& r) { pushes.push_back(r.rspbody); },
                               [&](const OMErrResp&) { pushes.push_back("err"); });
  VixManager::sharedInstance().doIMPush("content-734");
  // This push enters through OrletInt directly. Its leading zero byte shows that a body is carried
  // by length and not cut at the first zero.
  oi().doIMPush(std::string("\x00raw", 4));
  EXPECT_EQ(pushes, (std::vector<std::string>{"content-734", std::string("\x00raw", 4)}));
}

TEST_F(InvitationNelvoTest, AgainstTheServicePeer) {
  login();
  // From here the peer answers on the router in place of scripted replies. It echoes a Nelvo body,
  // so "offer" comes back as "succ:offer".
  peer::sso::AvServicesPeer services(*router_);
  std::vector<std::string> heard;
  oi().setNelvoSvrRspListener([&](const OMCommandResp& r) { heard.push_back("succ:" + r.rspbody); },
                              [&](const OMErrResp& e) {
                                heard.push_back("err:" + std::to_string(e.errCode) + ":" +
                                                e.errTips);
                              });
  EXPECT_EQ(oi().requestNelvoSvr(2002, "offer", nullptr, nullptr), 0);
  settle();
  // The fault is tied to the Nelvo command, so the invitation below is still answered normally.
  services.SetFault(kNelvoTestCmd, peer::sso::AvServicesPeer::Fault::kErrorCode, 41, "gone");
  EXPECT_EQ(oi().requestNelvoSvr(2002, "offer", nullptr, nullptr), 0);
  settle();
  EXPECT_EQ(heard, (std::vector<std::string>{"succ:offer", "err:41:gone"}));

  auto a = invite({"bob", "carol"}, std::nullopt);
  ASSERT_EQ(a->all().size(), 1u);
  inv::RsqMsgBody results;
  // Skips the slot's "ok:" mark, 3 characters, to get at the raw reply.
  ASSERT_TRUE(results.ParseFromString(a->all()[0].substr(3)));
  ASSERT_EQ(results.results_size(), 2);
  EXPECT_EQ(results.results(1).user().identifier(), "carol");
  // Two receivers share one request, and the reply lists one result for each, in the order they
  // were given.
  EXPECT_EQ(services.receivedOf(kInvCmd).size(), 1u);
}

}  // namespace
}  // namespace orlet
