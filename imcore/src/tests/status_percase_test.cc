/*
 * Drives the status manager of a logged-in user against a fake service peer and checks both
 * directions of the traffic. The fixture sets up the peer, the core and the login for each test; a
 * test then registers the reply for a command, issues a request and runs the main loop until the
 * answer has arrived. Callbacks copy their result into an Outcome, while the peer keeps the
 * received packets so that the sent bytes can be decoded and compared. The cases cover the packet
 * framing, damaged or empty replies, requests that find no user, and the setting of a user-defined
 * status.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imcore/src/errors.h"
#include "imcore/src/link/status_manager.h"
#include "imcore/src/tests/support/core_login.h"
#include "imcore/src/tests/support/im_service_peer.h"
#include "imcore/src/utils.h"
#include "platform/MainLoop.h"
#include "proto/imcore/cs.pb.h"
#include "proto/imcore/open_status.pb.h"
#include "proto/imcore/stat_usrdefined.pb.h"
#include "proto/imcore/usinfo.pb.h"

namespace imcore {
namespace {

using testing::ImServicePeer;
using testing::SharedEnv;
namespace open = morvane::im::status::open;
namespace usrdef = morvane::im::im_service::stat_usrdefined;

// Both callbacks write `called` last, because it is the condition the main loop waits on. `code`
// keeps its 0 on success, so a test tells success from failure by the code.
struct Outcome {
  bool called = false;
  int32_t code = 0;
  std::string text;
  std::vector<UserDefinedStatus> statuses;
};

// Records its single answer into an outcome that outlives it, then deletes itself.
class QueryCb final : public IStatusCallback {
 public:
  explicit QueryCb(Outcome* out) : out_(out) {}
  void OnSuccess(const std::vector<UserDefinedStatus>& s) override {
    out_->statuses = s;
    out_->called = true;
    // Nothing may touch a member after this line. The object has to come from `new`, and a second
    // answer would run on freed memory.
    delete this;
  }
  void OnError(int32_t code, const std::string& text) override {
    out_->code = code;
    out_->text = text;
    out_->called = true;
    delete this;
  }

 private:
  Outcome* out_;
};

// Same ownership as QueryCb: allocated with `new`, gone after its one answer. Success carries no
// data, so only `called` changes.
class SetCb final : public IStatusSetUserDefCallback {
 public:
  explicit SetCb(Outcome* out) : out_(out) {}
  void OnSuccess() override {
    out_->called = true;
    delete this;
  }
  void OnError(int32_t code, const std::string& text) override {
    out_->code = code;
    out_->text = text;
    out_->called = true;
    delete this;
  }

 private:
  Outcome* out_;
};

// Appends the most significant byte first; the cast keeps the low 8 bits of every shift. For
// example 1023 becomes 00 00 03 FF.
std::string U32(uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
  return s;
}

// The fixed overhead is 10 bytes: the opening byte, two 4-byte lengths and the closing byte. The
// head therefore starts at offset 9 and the body at 9 plus the head length. An empty head with a
// 5-byte body gives 15 bytes.
std::string Frame(const std::string& head, const std::string& body) {
  return "(" + U32(head.size()) + U32(body.size()) + head + body + ")";
}

// A client record whose client type (bytes 12..15) is `type`.
std::string ClientRecord(uint32_t type) { return std::string(12, '\x07') + U32(type); }

// The user's text sits one message deep, inside msg_orlet_ins. The tests put the serialized result
// into field 5200.
std::string UserIns(const std::string& status) {
  morvane::im::usinfo::UsInsInfo ins;
  ins.mutable_msg_orlet_ins()->set_bytes_user_defined(status);
  return ins.SerializeAsString();
}

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InstallFakeParts();
    peer_.Serve(*SharedEnv());
    // These pairs are the complete list of accounts that resolve. "ghost" is left out on purpose
    // for the case where nobody can be asked, and the numbers return as the tiny ids in the query
    // body.
    peer_.ServeIdConversion({{"alice", 1001}, {"bob", 2002}, {"carol", 3003}});
    testing::StartCore();
    AppInfo info;
    // Returns as uint32_app_id2 in the head of the query packet, so the two values have to change
    // together.
    info.framework_app_id = 537048168;
    IMCoreCtx::GetInstance().SetAppInfo(info);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null `mgr_`.
    ASSERT_TRUE(testing::LoginReady("alice", "1001"));
    mgr_ = IMCoreCtx::GetInstance().GetUserImp("alice")->GetStatusMgr();
    ASSERT_NE(mgr_, nullptr);
  }
  void TearDown() override { IMCoreCtx::GetInstance().Shutdown(); }

  // The service answers the status query with `answer`.
  void Answer(const std::string& answer) {
    // The handler captures the reply by value because it runs later, from the main loop. Calling
    // Answer again for the next case has to replace the earlier reply, which the loops below rely
    // on.
    peer_.Register(StatusManager::kQueryCmd,
                   [answer](const std::string&) { return ImServicePeer::Reply(answer); });
  }
  // Gives every listed user exactly one instance holding the given field id and value pairs, in
  // the order passed. The result is only the body; Frame still has to wrap it.
  static std::string Instances(
      const std::vector<std::pair<uint64_t, std::vector<std::pair<uint32_t, std::string>>>>&
          users) {
    open::RspBody rsp;
    for (const auto& [tiny, fields] : users) {
      auto* info = rsp.add_rpt_msg_info();
      info->set_uint64_tinyid(tiny);
      auto* inst = info->add_rpt_msg_inst();
      for (const auto& [id, value] : fields) {
        auto* f = inst->add_rpt_msg_field();
        f->set_uint32_field_id(id);
        f->set_bytes_value(value);
      }
    }
    return rsp.SerializeAsString();
  }
  // The callback holds the address of the local `out`, so the loop has to run until `called` is
  // set before the value is returned. GetUserStatus is expected to return true even for requests
  // that fail, since the failure arrives through OnError.
  Outcome Query(const std::vector<std::string>& ids) {
    Outcome out;
    EXPECT_TRUE(mgr_->GetUserStatus(ids, new QueryCb(&out)));
    EXPECT_TRUE(platform::MainLoop::instance().runUntil([&] { return out.called; }));
    return out;
  }

  ImServicePeer peer_;
  // Borrowed from the user object and fetched again by each SetUp.
  StatusManager* mgr_ = nullptr;
};

TEST_F(StatusTest, QueryPacketIsFramedWithTheServiceHeadAndTheBody) {
  // The reply only lets Query finish; what this test examines is the packet the peer received.
  Answer(Frame("", Instances({{2002, {{2001, ClientRecord(3)}}}})));
  Query({"bob", "carol"});
  auto packets = peer_.Bodies(StatusManager::kQueryCmd);
  ASSERT_EQ(packets.size(), 1u);
  const std::string& p = packets[0];
  ASSERT_GE(p.size(), 10u);
  EXPECT_EQ(p.front(), '\x28');
  EXPECT_EQ(p.back(), '\x29');
  // Reads four big-endian bytes by way of their hex text: 00 00 00 2A turns into "0000002A" and
  // then 42.
  const uint32_t head_len =
      static_cast<uint32_t>(std::stoul(ToHexString(p.data() + 1, 4), nullptr, 16));
  const uint32_t body_len =
      static_cast<uint32_t>(std::stoul(ToHexString(p.data() + 5, 4), nullptr, 16));
  // Fatal on mismatch, because the substr calls below cut the packet by these two lengths.
  ASSERT_EQ(p.size(), 10u + head_len + body_len);
  const std::string head_bytes = p.substr(9, head_len);
  morvane::im::cs::Head head;
  ASSERT_TRUE(head.ParseFromString(head_bytes));
  // A second head that holds nothing but the service head has to serialize to the same bytes. A
  // further field set in the original would make the two strings differ.
  morvane::im::cs::Head only_service;
  *only_service.mutable_msg_service_head() = head.msg_service_head();
  EXPECT_EQ(only_service.SerializeAsString(), head_bytes);  // field 11 and nothing else
  const auto& sh = head.msg_service_head();
  // Only the low 16 bits are sent: a counter at 0x65A1B2C3 gives 0xB2C3, which is 45763.
  EXPECT_EQ(sh.uint32_seq(), GetProcessStartTime()->load() & 0xffff);
  EXPECT_EQ(sh.uint64_tinyid(), 1001u);
  EXPECT_EQ(sh.msg_inst().uint32_client_type(), 1023u);
  EXPECT_EQ(sh.msg_inst().uint32_app_id2(), 537048168u);
  EXPECT_EQ(sh.msg_inst().uint32_inst_id(), static_cast<uint32_t>(testing::kSdkAppId));
  EXPECT_EQ(sh.bytes_cmd(), "open_status.get_field");
  EXPECT_FALSE(sh.has_field1());
  open::ReqBody body;
  ASSERT_TRUE(body.ParseFromString(p.substr(9 + head_len, body_len)));
  EXPECT_EQ(body.int32_type(), 1023);
  // bob and carol, converted by the table in SetUp and kept in request order.
  EXPECT_EQ(std::vector<uint64_t>(body.rpt_uint64_tinyid().begin(), body.rpt_uint64_tinyid().end()),
            (std::vector<uint64_t>{2002, 3003}));
  EXPECT_EQ(
      std::vector<uint32_t>(body.rpt_uint32_field_id().begin(), body.rpt_uint32_field_id().end()),
      (std::vector<uint32_t>{2001, 5200}));
}

TEST_F(StatusTest, MalformedAnswersFail6001) {
  const std::string good_body = Instances({{2002, {{2001, ClientRecord(3)}}}});
  std::string wrong_end = Frame("", good_body);
  wrong_end.back() = ']';
  std::string long_lengths = Frame("", good_body);
  // Index 4 is the lowest byte of the head length, which turns from 0 into 1.
  long_lengths[4] = '\x01';  // head length 1 byte longer than the frame holds
  std::string huge_lengths = Frame("", good_body);
  // Index 1 is the highest byte of the head length, which becomes 0xFF000000, or 4278190080. Its
  // lower three bytes stay 0, so a reader that drops the top byte would accept the frame.
  huge_lengths[1] = '\xff';  // only the low bytes fit: the full length must be read
  // The text separates two stages: broken framing gives "resp format error", while a sound frame
  // whose body is not valid protobuf gives "parse resp failed". The first case has 1 + 4 + 4 = 9
  // bytes and so lacks the closing one; the fifth announces one body byte more than it carries.
  struct Case {
    const char* name;
    std::string answer;
    const char* text;
  } cases[] = {
      {"nine bytes", std::string("(") + U32(0) + U32(0), "resp format error"},
      {"wrong last byte", wrong_end, "resp format error"},
      {"lengths past the end", long_lengths, "resp format error"},
      {"high length bytes", huge_lengths, "resp format error"},
      {"body too short for its length", "(" + U32(0) + U32(good_body.size() + 1) + good_body + ")",
       "resp format error"},
      {"undecodable body", Frame("", "\xff\xff"), "parse resp failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.answer);
    Outcome out = Query({"bob"});
    EXPECT_EQ(out.code, 6001);
    EXPECT_EQ(out.text, c.text);
  }
}

TEST_F(StatusTest, InstancesAndTheirFields) {
  // bob: one instance with only a client record; carol: a client record too short to hold the
  // client type (skipped, so carol is left out); alice: a status without client record.
  Answer(Frame("", Instances({{2002, {{2001, ClientRecord(3)}}},
                              {3003, {{2001, std::string(15, '\0')}, {5200, UserIns("x")}}},
                              {1001, {{5200, UserIns("in class")}}}})));
  Outcome out = Query({"bob", "carol", "alice"});
  ASSERT_EQ(out.code, 0);
  // carol drops out although her field 5200 is good: her client record has 15 bytes, and the type
  // needs bytes 12 to 15.
  ASSERT_EQ(out.statuses.size(), 2u);
  EXPECT_EQ(out.statuses[0].identifier, "bob");
  ASSERT_EQ(out.statuses[0].instances.size(), 1u);
  EXPECT_EQ(out.statuses[0].instances[0].client_type, 3u);
  EXPECT_EQ(out.statuses[0].instances[0].status, "");
  EXPECT_EQ(out.statuses[1].identifier, "alice");
  // Without a client record the type falls back to 0 and the instance is still reported.
  EXPECT_EQ(out.statuses[1].instances[0].client_type, 0u);
  EXPECT_EQ(out.statuses[1].instances[0].status, "in class");

  // Nobody left with a decodable instance.
  Answer(Frame("", Instances({{3003, {{2001, std::string(15, '\0')}}}, {2002, {{7, "?"}}}})));
  // carol's record is too short again and bob has just field 7, which yields no instance. An empty
  // result is reported as an error, not as success with an empty list.
  out = Query({"bob", "carol"});
  EXPECT_EQ(out.code, 6001);
  EXPECT_EQ(out.text, "none user status");
}

TEST_F(StatusTest, NobodyToAskFails6011) {
  for (const auto& ids : {std::vector<std::string>{}, std::vector<std::string>{"ghost"}}) {
    SCOPED_TRACE(ids.size());
    Outcome out = Query(ids);
    EXPECT_EQ(out.code, 6011);
    EXPECT_EQ(out.text, "user does not exist");
  }
  // Both requests end before a packet goes out, so the peer has nothing recorded.
  EXPECT_TRUE(peer_.Bodies(StatusManager::kQueryCmd).empty());
}

TEST_F(StatusTest, SettingSendsTheTextAndSdkAppIdAndResultZeroIsSuccess) {
  usrdef::RspBody rsp;
  rsp.set_uint32_result(0);
  rsp.set_bytes_err_msg("ignored text");
  peer_.Register(StatusManager::kSetCmd, [rsp](const std::string&) {
    return ImServicePeer::Reply(rsp.SerializeAsString());
  });
  mgr_->SetUserDefinedStatus("away", nullptr);
  // The first call passes no callback, so the arrival of the packet at the peer is the only thing
  // to wait for.
  ASSERT_TRUE(platform::MainLoop::instance().runUntil(
      [&] { return peer_.Bodies(StatusManager::kSetCmd).size() == 1; }));
  usrdef::ReqBody req;
  ASSERT_TRUE(req.ParseFromString(peer_.Bodies(StatusManager::kSetCmd)[0]));
  EXPECT_EQ(req.bytes_status(), "away");
  EXPECT_EQ(req.uint32_sdk_app_id(), static_cast<uint32_t>(testing::kSdkAppId));

  Outcome ok;
  mgr_->SetUserDefinedStatus("back", new SetCb(&ok));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return ok.called; }));
  EXPECT_EQ(ok.code, 0);

  usrdef::RspBody refused;
  refused.set_uint32_result(71000);
  refused.set_bytes_err_msg("too long");
  peer_.Register(StatusManager::kSetCmd, [refused](const std::string&) {
    return ImServicePeer::Reply(refused.SerializeAsString());
  });
  Outcome bad;
  // The refusal comes from the registered reply, whatever the length of the text. Its result and
  // message have to reach OnError unchanged.
  mgr_->SetUserDefinedStatus(std::string(500, 'x'), new SetCb(&bad));
  ASSERT_TRUE(platform::MainLoop::instance().runUntil([&] { return bad.called; }));
  EXPECT_EQ(bad.code, 71000);
  EXPECT_EQ(bad.text, "too long");
}

}  // namespace
}  // namespace imcore
