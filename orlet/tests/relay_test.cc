// The pass-through relay: framing, reply stripping and the refusals before anything is sent.
#include <gtest/gtest.h>

#include "orlet/OrletErrors.h"
#include "orlet/VixRelay.h"
#include "orlet/tests/support/FakeVixServices.h"

namespace orlet {
namespace {

struct RelaySent {
  std::string cmd, body;
  int32_t timeout;
  VixRelay::Succ succ;
  VixRelay::Fail fail;
};

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_ = std::make_shared<testing::FakeVixServices>();
    services_->loginUser = "me";
    setVixSdkServices(services_);
    VixRelay::sharedInstance().setSenderForTesting([this](const std::string& cmd,
                                                          const std::string& body, int32_t t,
                                                          VixRelay::Succ s, VixRelay::Fail f) {
      sent_.push_back({cmd, body, t, s, f});
    });
  }
  void TearDown() override {
    VixRelay::sharedInstance().setSenderForTesting(nullptr);
    setVixSdkServices(nullptr);
  }
  std::shared_ptr<testing::FakeVixServices> services_;
  std::vector<RelaySent> sent_;
};

TEST_F(RelayTest, FramesAndStrips) {
  VixRelay& r = VixRelay::sharedInstance();
  std::vector<std::string> got;
  auto succ = [&](const std::string& d) { got.push_back(d); };
  EXPECT_EQ(r.SendDataWithEncryption(std::string("abc"), succ, nullptr), 0);
  EXPECT_EQ(r.SendDataWithoutEncryption(std::string(), 9, succ, nullptr), 0);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].cmd, "imopen_passthrough.callback");
  EXPECT_EQ(sent_[0].body, std::string("\x00\x00\x00\x07"
                                       "abc",
                                       7));
  EXPECT_EQ(sent_[0].timeout, 0);
  EXPECT_EQ(sent_[1].cmd, "imopen_passthrough.callback_emp");
  EXPECT_EQ(sent_[1].body, std::string("\x00\x00\x00\x04", 4));
  EXPECT_EQ(sent_[1].timeout, 9);
  sent_[0].succ(
      std::string("\x00\x00\x00\x09"
                  "reply",
                  9));
  sent_[1].succ(std::string("\x12\x34\x56\x78", 4));
  EXPECT_EQ(got, (std::vector<std::string>{"reply", ""}));
}

TEST_F(RelayTest, RefusalsBeforeSending) {
  struct Row {
    const char* name;
    std::optional<std::string> data;
    int32_t timeout;
    bool encrypted;
    bool loggedIn;
    int32_t code;
    const char* text;
  };
  const Row rows[] = {
      {"nil data", std::nullopt, 0, true, true, 6017, "nil data"},
      {"negative time-out", std::string("x"), -1, false, true, 6017, "invalid timeout"},
      {"logged out, encrypted", std::string("x"), 0, true, false, 6014, "current user not login"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    services_->loginUser = row.loggedIn ? std::optional<std::string>("me") : std::nullopt;
    int32_t code = 0;
    std::string text;
    auto fail = [&](int32_t c, const std::string& t) { code = c, text = t; };
    VixRelay& r = VixRelay::sharedInstance();
    const int32_t result = row.encrypted
                               ? r.SendDataWithEncryption(row.data, row.timeout, nullptr, fail)
                               : r.SendDataWithoutEncryption(row.data, row.timeout, nullptr, fail);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(text, row.text);
    EXPECT_TRUE(sent_.empty());
  }
  // Logged out, the plain form is still handed on.
  EXPECT_EQ(
      VixRelay::sharedInstance().SendDataWithoutEncryption(std::string("x"), nullptr, nullptr), 0);
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(RelayTest, ShortReplyFailsAndFailuresPassUnchanged) {
  int32_t code = 0;
  std::string text;
  bool succ = false;
  VixRelay::sharedInstance().SendDataWithEncryption(
      std::string("q"), [&](const std::string&) { succ = true; },
      [&](int32_t c, const std::string& t) { code = c, text = t; });
  ASSERT_EQ(sent_.size(), 1u);
  sent_[0].succ(std::string("\x00\x00", 2));
  EXPECT_FALSE(succ);
  EXPECT_EQ(code, err::kParseRsp);
  EXPECT_EQ(text, "parse rsp failed");
  sent_[0].fail(6012, "operation timeout: please check your network");
  EXPECT_EQ(code, 6012);
}

}  // namespace
}  // namespace orlet
