#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harl/HarlSDK/source/HarlParamUpdate.h"
#include "harl/base/HarlLog.h"
#include "harl/net/HarlInvoker.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/HarlTransportInterfaces.h"
#include "harl/net/SpecialCmdSets.h"
#include "harl/tests/TestSupport.h"

namespace harl {
namespace {

using platform::Value;
using platform::ValueMap;
using testing::LogCapture;

TEST(HarlParamTest, UpdateTable) {
  struct Case {
    const char* name;
    ValueMap params;
    int conn, ping, wifiPkg, xgPkg;
  };
  const Case cases[] = {
      {"conn out of range", {{"connTimeout", 500}, {"pingTimeout", 30}}, 10, 30, 30, 30},
      {"package zeros", {{"wifiPkgTimeout", 0}, {"xgPkgTimeout", 0}}, 10, 20, 30, 30},
      {"package partly", {{"wifiPkgTimeout", 150}, {"xgPkgTimeout", 60}}, 10, 20, 30, 60},
      {"decimal texts", {{"connTimeout", "12"}, {"pingTimeout", "300"}}, 12, 300, 30, 30},
      {"edges", {{"connTimeout", 2}, {"pingTimeout", 301}}, 2, 20, 30, 30},
  };
  for (const auto& c : cases) {
    HarlParamMgr mgr;
    UpdateHarlParamImpl(c.params, mgr, nullptr, nullptr);
    EXPECT_EQ(mgr.connTimeout(), c.conn) << c.name;
    EXPECT_EQ(mgr.pingTimeout(), c.ping) << c.name;
    EXPECT_EQ(mgr.wifiPkgTimeout(), c.wifiPkg) << c.name;
    EXPECT_EQ(mgr.xgPkgTimeout(), c.xgPkg) << c.name;
  }
}

TEST(HarlParamTest, OtherRangesAndSwitches) {
  HarlParamMgr mgr;
  UpdateHarlParamImpl({{"param3", 101},
                       {"wifiConnTimeout", 31},
                       {"xgConnTimeout", 30},
                       {"tcpCheck1", 86400},
                       {"tcpCheck2", 9},
                       {"pingBlockCheckTimeout", 31},
                       {"networkChangeTimeout", 300}},
                      mgr, nullptr, nullptr);
  EXPECT_EQ(mgr.regInTimeNetErrorNum(), 5);
  EXPECT_EQ(mgr.wifiConnTimeout(), 10);
  EXPECT_EQ(mgr.xgConnTimeout(), 30);
  EXPECT_EQ(mgr.tcpCheckInterval(), 86400);
  EXPECT_EQ(mgr.tcpCheckOkKeepTime(), 60);
  EXPECT_EQ(mgr.pingBlockCheckTimeout(), 5);
  EXPECT_EQ(mgr.networkChangeTimeout(), 300);

  UpdateHarlParamImpl({{"openQuickHttp", 1}}, mgr, nullptr, nullptr);
  EXPECT_TRUE(mgr.openQuickHttp());
  UpdateHarlParamImpl({{"connTimeout", 20}}, mgr, nullptr, nullptr);  // key absent: unchanged
  EXPECT_TRUE(mgr.openQuickHttp());
  UpdateHarlParamImpl({{"openQuickHttp", 0}}, mgr, nullptr, nullptr);
  EXPECT_FALSE(mgr.openQuickHttp());
}

TEST(HarlParamTest, PassesTextsToTransportModules) {
  struct Net : IHarlNetworkMgr {
    bool IsWifi() override { return false; }
    void onPacketTimeout() override {}
    void config(const std::string& t) override { delay = t; }
    std::string delay;
  } net;
  struct Packet : IHarlPacketInterface {
    void QueuePriorityRequest(std::unique_ptr<CNetworkRequestSO>) override {}
    void QueueRequest(std::unique_ptr<CNetworkRequestSO>) override {}
    void SetPackageCombineConfig(const std::string& t) override { config = t; }
    void SetPackageCombineSwitch(const std::string& t) override { sw = t; }
    std::string config, sw;
  } packet;
  HarlParamMgr mgr;
  UpdateHarlParamImpl({{"networkDelayConfig", "d"},
                       {"packageCombineConfig", "c"},
                       {"packageCombineSwitch", "s"},
                       {"disasterToleranceConfig", "x"}},
                      mgr, &net, &packet);
  EXPECT_EQ(net.delay, "d");
  EXPECT_EQ(packet.config, "c");
  EXPECT_EQ(packet.sw, "s");
}

TEST(SpecialCmdSetsTest, UpdateFromDictionary) {
  LogCapture log;
  SpecialCmdSets sets;
  ValueMap commands{{"cmd.tcp", "TCP"}, {"cmd.http", "HTTP"}, {"cmd.other", "UDP"}};
  UpdateVoDataInHarlImpl(&commands, sets);
  EXPECT_TRUE(sets.IsTcpOnly("cmd.tcp"));
  EXPECT_FALSE(sets.IsHttpOnly("cmd.tcp"));
  EXPECT_TRUE(sets.IsHttpOnly("cmd.http"));
  EXPECT_TRUE(sets.Contains("cmd.http"));
  EXPECT_FALSE(sets.Contains("cmd.other"));
  EXPECT_TRUE(log.contains("unknown type!!!!!"));

  log.clear();
  ValueMap empty;
  UpdateVoDataInHarlImpl(&empty, sets);
  EXPECT_TRUE(log.contains("FATAL ERROR: regProxy Dictionary is nil!!!!!"));
  log.clear();
  UpdateVoDataInHarlImpl(nullptr, sets);
  EXPECT_TRUE(log.contains("FATAL ERROR: regProxy Dictionary is nil!!!!!"));
  // Commands are only added.
  EXPECT_TRUE(sets.IsTcpOnly("cmd.tcp"));
}

TEST(HarlLogTest, LevelFilterAndMethodTrace) {
  LogCapture log(6);
  PrintFrameworkLog(5, "@XX", "f.cc", "fn", 1, "five %d", 5);
  PrintFrameworkLog(7, "@XX", "f.cc", "fn", 2, "seven");
  {
    MethodTrace trace(8, "f.cc", "fn", 3, "traced");
    trace.Begin();
  }
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "five 5");
  EXPECT_EQ(lines[0].level, 5);

  // Traces print at level 8, and the end line is skipped without a file.
  int seen = 0;
  SetFrameworkLogHook([&](int, const char* tag, const char*, const char*, int,
                          const char* m) { seen += std::string(tag) == "METHOD"; },
                      8);
  {
    MethodTrace trace(8, "f.cc", "fn", 3, "traced");
    trace.Begin();
  }
  EXPECT_EQ(seen, 2);
  {
    MethodTrace trace(8, "", "fn", 3, "traced");
    trace.Begin();
  }
  EXPECT_EQ(seen, 3);
}

TEST(HarlLogTest, HexForm) {
  LogCapture log(5);
  const unsigned char bytes[] = {0x00, 0xAB, 0x7f};
  PrintFrameworkHexLog(1, "@XX", "f.cc", "fn", 1, "body", bytes, 3);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message, "body=00 ab 7f ");
}

TEST(HarlLogTest, WithoutHookWritesStderrForm) {
  SetFrameworkLogHook(nullptr, 5);
  ::testing::internal::CaptureStderr();
  PrintFrameworkLog(1, "@NC", "Conn.cc", "Start", 42, "hello %s", "there");
  PrintFrameworkLog(6, "@NC", "Conn.cc", "Start", 43, "dropped");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "@NC-Conn.cc:Start:42-hello there\n");
}

TEST(HarlLogTest, CountedFormPrintsLimitPlusOneAtLevelOne) {
  LogCapture log(5);
  SetCountedLogLimit(20);
  for (int i = 0; i < 25; ++i) PrintFrameworkCountedLog("@PK", "f.cc", "fn", 1, "line %d", i);
  int atOne = 0, atFive = 0;
  for (const auto& l : log.lines()) {
    atOne += l.level == 1;
    atFive += l.level == 5;
  }
  EXPECT_EQ(atOne, 21);
  EXPECT_EQ(atFive, 4);

  log.clear();
  SetCountedLogLimit(2);
  for (int i = 0; i < 5; ++i) PrintFrameworkCountedLog("@PK", "f.cc", "fn", 1, "line %d", i);
  atOne = 0;
  for (const auto& l : log.lines()) atOne += l.level == 1;
  EXPECT_EQ(atOne, 3);
}

TEST(HarlInvokerTest, NumericUinAndHelpers) {
  const struct {
    const char* text;
    bool invalid;
  } cases[] = {
      {"123456", false},       {"1234", true},   {"3000000000", true}, {"12345678901", true},
      {" 2000000000 ", false}, {"12a456", true}, {"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(HarlInvoker::IsInvalidNumericUin(c.text), c.invalid) << c.text;

  char buf[8];
  const struct {
    const char* path;
    size_t size;
    const char* out;  // nullptr: untouched
  } paths[] = {{"/a/b/file.txt", 8, "file.tx"}, {"/only", 8, "/only"}, {"plain", 8, "plain"},
               {"/a/b/", 8, nullptr},           {"", 8, nullptr},      {"/a/x", 0, nullptr}};
  for (const auto& p : paths) {
    std::snprintf(buf, sizeof buf, "%s", "UNSET");
    CopyLastPathComponent(p.path, buf, p.size);
    EXPECT_STREQ(buf, p.out ? p.out : "UNSET") << p.path;
  }
  EXPECT_EQ(ClassOfCode(0), 1);
  EXPECT_EQ(ClassOfCode(2), 3);
  EXPECT_EQ(ClassOfCode('s'), 4);
  EXPECT_EQ(ClassOfCode('r'), 5);
  EXPECT_EQ(ClassOfCode('q'), 6);
  EXPECT_EQ(ClassOfCode('z'), 0);
  EXPECT_EQ(HarlInvoker::ResolveHostIPv4("127.0.0.1"), "127.0.0.1");
}

}  // namespace
}  // namespace harl
