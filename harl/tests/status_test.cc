// Status registration and heartbeat against the fake framework: bodies, reply handling, resends
// and the heartbeat timer on the manual clock.
#include <gtest/gtest.h>

#include "harl/tests/StatusTestSupport.h"

namespace harl {
namespace {

using testing::Calls;
using testing::Framed;
using testing::RecordingBind;
using testing::RegReply;
namespace reg = morvane::im::im_service::stat_reg;
namespace hello = morvane::im::im_service::stat_hello;

constexpr const char* kStatusReg = OmbraStatusAdapter::kStatRegCmd;
constexpr const char* kStatusHello = OmbraStatusAdapter::kStatHelloCmd;

std::string content(const Dict& record) {
  Bytes data = DictBytes(record, "data");
  EXPECT_GE(data.size(), 4u);
  uint32_t len =
      (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
  EXPECT_EQ(len, data.size());
  return std::string(data.begin() + 4, data.end());
}

class StatusTest : public testing::StatusFixture {};

TEST_F(StatusTest, RegistrationAndUnregistrationBodies) {
  auto& p = start();
  auto cb = std::make_shared<RecordingBind>();
  p.bindID("alice", cb);
  drain();
  auto regs = recordsOf(kStatusReg);
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(DictString(regs[0], "uin"), "1001");
  EXPECT_EQ(DictString(regs[0], "timeout"), "5");
  EXPECT_EQ(DictString(regs[0], "answerFlag"), "1");
  reg::ReqBody body;
  ASSERT_TRUE(body.ParseFromString(content(regs[0])));
  reg::ReqBody expected;
  expected.set_uint32_cmd(11);
  expected.set_uint32_status(1);
  expected.set_bytes_guid(p.guid());
  expected.set_str_dev_name(body.str_dev_name());
  expected.set_str_os_version(body.str_os_version());
  expected.set_uint64_tinyid(1001);
  EXPECT_EQ(body.SerializeAsString(), expected.SerializeAsString())
      << "exactly 1, 3, 7, 11, 12, 20";
  EXPECT_FALSE(p.guid().empty());
  EXPECT_FALSE(body.str_dev_name().empty());

  reply(kStatusReg, DictString(regs[0], "seqId"), "1001", RegReply(0));
  clearRecords();
  auto unbind = std::make_shared<RecordingBind>();
  p.unbindID("alice", unbind);
  drain();
  regs = recordsOf(kStatusReg);
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(DictString(regs[0], "answerFlag"), "0");
  ASSERT_TRUE(body.ParseFromString(content(regs[0])));
  EXPECT_EQ(body.uint32_cmd(), 21u);
  EXPECT_TRUE(body.has_uint32_status());
  EXPECT_EQ(body.uint32_status(), 0u);
  EXPECT_EQ(unbind->calls.all(), std::vector<std::string>{"succ"});
}

TEST_F(StatusTest, SuccessThenHeartbeatEvery270Seconds) {
  auto& p = start();
  auto cb = std::make_shared<RecordingBind>();
  p.bindID("alice", cb);
  drain();
  reply(kStatusReg, lastSeq(kStatusReg), "1001", RegReply(0));
  EXPECT_EQ(cb->calls.all(), std::vector<std::string>{"succ"});
  EXPECT_EQ(status_->calls.all(), std::vector<std::string>{"regsucc:alice"});
  EXPECT_EQ(ops_->adapter()->isOnline(), 1);
  EXPECT_FALSE(p.isBinding("1001"));
  bindOnline("bob", "1002");
  clearRecords();

  advance(269);
  EXPECT_TRUE(recordsOf(kStatusHello).empty());
  advance(1);
  auto hellos = recordsOf(kStatusHello);
  ASSERT_EQ(hellos.size(), 2u);
  std::set<std::string> uins;
  for (const auto& h : hellos) {
    uins.insert(DictString(h, "uin"));
    EXPECT_EQ(DictString(h, "timeout"), "5");
    hello::ReqBody body;
    ASSERT_TRUE(body.ParseFromString(content(h)));
    EXPECT_EQ(body.uint32_cmd(), 11u);
    EXPECT_EQ(body.bytes_guid(), p.guid());
    EXPECT_FALSE(body.str_host_name().empty());
  }
  EXPECT_EQ(uins, (std::set<std::string>{"1001", "1002"}));
  clearRecords();
  advance(270);
  EXPECT_EQ(recordsOf(kStatusHello).size(), 2u);
}

TEST_F(StatusTest, HelloReplyIntervalTable) {
  struct Row {
    const char* name;
    std::optional<uint32_t> interval;  // nullopt: field absent
    int32_t expected;
  } rows[] = {
      {"300", 300u, 300}, {"absent", std::nullopt, 300}, {"zero", 0u, 270}, {"same", 270u, 270}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto& p = start();
    bindOnline("alice", "1001");
    clearRecords();
    advance(270);
    ASSERT_EQ(recordsOf(kStatusHello).size(), 1u);
    hello::RspBody rsp;
    rsp.mutable_msg_cmd_error_code()->set_uint32_err_code(0);
    if (row.interval) rsp.set_uint32_hello_interval(*row.interval);
    reply(kStatusHello, lastSeq(kStatusHello), "1001", Framed(rsp.SerializeAsString()));
    EXPECT_EQ(ops_->adapter()->hellointerval(), row.expected);
    clearRecords();
    advance(270);  // 270 s after the reply
    EXPECT_EQ(recordsOf(kStatusHello).size(), row.expected == 270 ? 1u : 0u);
    advance(30);
    EXPECT_EQ(recordsOf(kStatusHello).size(), 1u);
    p.unbindID("alice", nullptr);
    OmbraSDKProxy::resetForTesting();
    drain();
  }
}

TEST_F(StatusTest, BadHelloRepliesChangeNothing) {
  start();
  bindOnline("alice", "1001");
  advance(270);
  hello::RspBody failed;
  failed.mutable_msg_cmd_error_code()->set_uint32_err_code(9);
  failed.set_uint32_hello_interval(100);
  reply(kStatusHello, lastSeq(kStatusHello), "1001", Framed(failed.SerializeAsString()));
  EXPECT_TRUE(logListener_->contains("hb resp not succes,fail code:9"));
  advance(270);
  reply(kStatusHello, lastSeq(kStatusHello), "1001", std::string("\0\0\0\x09xx", 6));
  EXPECT_TRUE(logListener_->contains("length not match,len:9,busibuflen:6"));
  advance(270);
  reply(kStatusHello, lastSeq(kStatusHello), "1001", Framed("\xff\xff"));
  EXPECT_TRUE(logListener_->contains("parse hb resp failed"));
  advance(270);
  fail(kStatusHello, lastSeq(kStatusHello), 6);
  EXPECT_TRUE(logListener_->contains("fail on status hb,failreason:6"));
  EXPECT_EQ(ops_->adapter()->hellointerval(), 270);
}

TEST_F(StatusTest, RegistrationReplyTable) {
  struct Row {
    const char* name;
    std::string body;
    const char* outcome;
    const char* line;  // expected log line, or nullptr
  } rows[] = {
      {"code 0", RegReply(0), "succ", nullptr},
      {"no field 1", Framed(reg::RspBody().SerializeAsString()), "succ", nullptr},
      {"undecodable", Framed("\x0a\xff\xff"), "fail:5", nullptr},
      {"length mismatch", std::string("\0\0\0\x20", 4) + "abc", "fail:5",
       "length not match,len:32,busibuflen:7"},
      {"1003", RegReply(1003), "fail:1003", "reg/unreg status error,code:1003"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto& p = start();
    auto cb = std::make_shared<RecordingBind>();
    p.bindID("alice", cb);
    drain();
    reply(kStatusReg, lastSeq(kStatusReg), "1001", row.body);
    EXPECT_EQ(cb->calls.all(), std::vector<std::string>{row.outcome});
    if (row.line) { EXPECT_TRUE(logListener_->contains(row.line)); }
    EXPECT_FALSE(p.isBinding("1001"));
    EXPECT_EQ(p.bindedUin().count(), std::string(row.outcome) == "succ" ? 1u : 0u);
    OmbraSDKProxy::resetForTesting();
    drain();
  }
}

TEST_F(StatusTest, Code1002SendsTheUnregistration) {
  auto& p = start();
  auto cb = std::make_shared<RecordingBind>();
  p.bindID("alice", cb);
  drain();
  const std::string seq = lastSeq(kStatusReg);
  clearRecords();
  reply(kStatusReg, seq, "1001", RegReply(1002));
  EXPECT_EQ(cb->calls.all(), std::vector<std::string>{"fail:1002"});
  auto regs = recordsOf(kStatusReg);
  ASSERT_EQ(regs.size(), 1u);
  reg::ReqBody body;
  ASSERT_TRUE(body.ParseFromString(content(regs[0])));
  EXPECT_EQ(body.uint32_cmd(), 21u);
  EXPECT_TRUE(status_->calls.all().empty());
}

TEST_F(StatusTest, WithoutCallbackTheListenerHearsTheOutcome) {
  auto& p = start();
  p.bindID("alice", nullptr);
  drain();
  reply(kStatusReg, lastSeq(kStatusReg), "1001", RegReply(1003));
  EXPECT_EQ(status_->calls.all(), std::vector<std::string>{"regfail:1003"});
  p.bindID("alice", nullptr);
  drain();
  reply(kStatusReg, lastSeq(kStatusReg), "1001", RegReply(0));
  EXPECT_EQ(status_->calls.all(), (std::vector<std::string>{"regfail:1003", "regsucc:alice"}));
}

TEST_F(StatusTest, NoReplyIsResentTwiceThenFailsWith6) {
  auto& p = start();
  auto cb = std::make_shared<RecordingBind>();
  p.bindID("alice", cb);
  drain();
  for (int resend = 0; resend < 2; ++resend) {
    const std::string seq = lastSeq(kStatusReg);
    clearRecords();
    fail(kStatusReg, seq, 6);
    auto regs = recordsOf(kStatusReg);
    ASSERT_EQ(regs.size(), 1u) << resend;
    EXPECT_EQ(DictString(regs[0], "timeout"), "8");
    EXPECT_TRUE(cb->calls.all().empty());
  }
  const std::string seq = lastSeq(kStatusReg);
  clearRecords();
  fail(kStatusReg, seq, 6);
  EXPECT_TRUE(recordsOf(kStatusReg).empty());
  EXPECT_EQ(cb->calls.all(), std::vector<std::string>{"fail:6"});
  EXPECT_FALSE(p.isBinding("1001"));
  EXPECT_EQ(p.resendqueue().count(), 0u);
}

TEST_F(StatusTest, OtherFailuresGiveZero) {
  auto& p = start();
  auto cb = std::make_shared<RecordingBind>();
  p.bindID("alice", cb);
  drain();
  fail(kStatusReg, lastSeq(kStatusReg), 2);
  EXPECT_EQ(cb->calls.all(), std::vector<std::string>{"fail:0"});
  EXPECT_TRUE(status_->calls.all().empty());
}

TEST_F(StatusTest, NobodyOnlineSendsNoHeartbeat) {
  auto& p = start();
  bindOnline("alice", "1001");
  p.unbindID("alice", std::make_shared<RecordingBind>());
  drain();
  clearRecords();
  advance(270);
  advance(270);
  EXPECT_TRUE(recordsOf(kStatusHello).empty());
}

TEST_F(StatusTest, RefusalsWithoutTinyIdOrDeviceId) {
  auto& p = start();
  auto cb = std::make_shared<RecordingBind>();
  ops_->regStatus("0", cb);
  ops_->unregStatus("0", cb);
  EXPECT_EQ(cb->calls.all(), (std::vector<std::string>{"fail:3", "fail:3"}));
  EXPECT_TRUE(logListener_->contains("id == 0,cannot regStatus"));
  drain();
  EXPECT_TRUE(recordsOf(kStatusReg).empty());
  (void)p;
}

}  // namespace
}  // namespace harl
