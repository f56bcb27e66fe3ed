// The log printer: prefix, access-layer sink with level and tag, console echo by level.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "login/OmbraSDKProxyInterface.h"
#include "login/PrintGantLog.h"

namespace gant {
namespace {

class LogProxy : public OmbraSDKProxyInterface {
 public:
  struct Line {
    int level;
    std::string tag, text;
  };
  void sendMsgWithID(const std::string&, const std::string&, const std::vector<std::uint8_t>&,
                     std::uint32_t, std::shared_ptr<OmbraReqCallbackProtocol>) override {}
  void log(int level, const std::string& tag, const std::string& text) override {
    lines.push_back({level, tag, text});
  }
  std::vector<Line> lines;
};

std::string readAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

class LoginLog : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_ = std::make_shared<LogProxy>();
    setOmbraSDKProxy(proxy_);
    console_ = std::tmpfile();
    setTesselLogSink(std::make_shared<PrintGantLogSink>(console_));
    setGantLogLevel(0);
  }
  void TearDown() override {
    setTesselLogSink(nullptr);
    setOmbraSDKProxy(nullptr);
    setGantLogLevel(0);
    std::fclose(console_);
  }
  std::shared_ptr<LogProxy> proxy_;
  std::FILE* console_ = nullptr;
};

TEST_F(LoginLog, PrefixCarriesFileLineAndFunctionThenTheFilledFormat) {
  const unsigned line = __LINE__ + 1;
  PrintGantLog(3, "value %d and %s", 42, "text");
  ASSERT_EQ(proxy_->lines.size(), 1u);
  EXPECT_EQ(proxy_->lines[0].text,
            "[log_test.cc][" + std::to_string(line) + "]TestBody value 42 and text");
  EXPECT_EQ(proxy_->lines[0].level, 3);
  EXPECT_EQ(proxy_->lines[0].tag, "Gant");
}

TEST_F(LoginLog, EveryLevelReachesTheAccessLayerButLevelZeroEchoesNothing) {
  for (int level = 1; level <= 4; ++level) PrintGantLog(level, "line %d", level);
  ASSERT_EQ(proxy_->lines.size(), 4u);
  for (int level = 1; level <= 4; ++level) {
    EXPECT_EQ(proxy_->lines[level - 1].level, level);
    EXPECT_EQ(proxy_->lines[level - 1].tag, "Gant");
  }
  EXPECT_EQ(readAll(console_), "");
}

TEST_F(LoginLog, LevelTwoEchoesLevelsOneAndTwoOnly) {
  setGantLogLevel(2);
  for (int level = 1; level <= 4; ++level) PrintGantLog(level, "echo-%d", level);
  std::string console = readAll(console_);
  EXPECT_NE(console.find("echo-1"), std::string::npos);
  EXPECT_NE(console.find("echo-2"), std::string::npos);
  EXPECT_EQ(console.find("echo-3"), std::string::npos);
  EXPECT_EQ(console.find("echo-4"), std::string::npos);
  EXPECT_EQ(proxy_->lines.size(), 4u);
}

TEST_F(LoginLog, WithoutAnAccessLayerTheEchoStillWorks) {
  setOmbraSDKProxy(nullptr);
  setGantLogLevel(4);
  PrintGantLog(4, "alone");
  EXPECT_NE(readAll(console_).find("alone"), std::string::npos);
  EXPECT_TRUE(proxy_->lines.empty());
}

}  // namespace
}  // namespace gant
