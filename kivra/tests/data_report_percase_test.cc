// The report engine against the loopback report service: the daily-active-user frame byte for
// byte, the engine's edge cases, the reply reader, and the device identity. The engine and its
// sender are process-wide, so one process per case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "harl/net/HarlNetReachability.h"
#include "kivra/KivraDRApi.h"
#include "kivra/KivraDRPlatform.h"
#include "kivra/KivraDataReportBase.h"
#include "kivra/KivraDataReportNetThread.h"
#include "kivra/KivraSDK.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/ProcessEnd.h"
#include "platform/tests/support/ThreadNames.h"
#include "tests/peer/datareport/DataReportPeer.h"

namespace kivra {
namespace {

using peer::datareport::DataReportPeer;

constexpr const char* kDrMachineId = "0123456789abcdef0123456789abcdef";

class DrFlags final : public harl::IReachabilitySource {
 public:
  explicit DrFlags(std::optional<uint32_t> flags) : flags_(flags) {}
  bool Start(platform::RunLoopThread&, std::function<void()>) override { return true; }
  void Stop() override {}
  bool GetFlags(uint32_t* flags) override {
    if (!flags_) return false;
    *flags = *flags_;
    return true;
  }

 private:
  std::optional<uint32_t> flags_;
};

std::string DrTempFile(const std::string& name, const std::string& text) {
  const std::string path =
      ::testing::TempDir() + "kivra_dr_" + std::to_string(::getpid()) + "_" + name;
  std::ofstream(path) << text;
  return path;
}

class DataReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kivra_dr_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    setenv("LANTREL_HOME", home_.c_str(), 1);
    ASSERT_TRUE(service_.ok());
    KivraDataReportNetThread::Config c;
    c.url = "https://" + service_.address() + "/report";
    KivraDataReportNetThread::setInstanceConfig(c);
    KivraDataReportBase::setClockForTesting(&clock_);
    setKivraDeviceFilesForTesting(DrTempFile("machine-id", std::string(kDrMachineId) + "\n"),
                                  DrTempFile("os-release", "NAME=Debian\nVERSION_ID=\"12\"\n"));
    setNetFlags(harl::kReachFlagReachable);
    KivraSDK::sharedInstance().setAppId(1400000001);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  static void setNetFlags(std::optional<uint32_t> flags) {
    setKivraReachabilityFactoryForTesting([flags] { return std::make_unique<DrFlags>(flags); });
  }
  std::vector<DataReportPeer::Frame> waitFrames(size_t n) {
    EXPECT_TRUE(service_.waitForFrames(n)) << n;
    return service_.frames();
  }
  static std::string expectedDeviceId() {
    const char* key = "lantrel.kivra.device-id";
    auto mac = platform::crypto::hmacSha256(key, std::strlen(key), kDrMachineId,
                                            std::strlen(kDrMachineId));
    std::string hex;
    static const char* digits = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
      hex += digits[mac[i] >> 4];
      hex += digits[mac[i] & 15];
    }
    return hex;
  }
  static std::vector<std::string> keys(const DataReportPeer::Frame& f) {
    std::vector<std::string> out;
    for (const auto& [k, v] : f.entries) out.push_back(k);
    return out;
  }
  static std::string value(const DataReportPeer::Frame& f, const std::string& key) {
    for (const auto& [k, v] : f.entries)
      if (k == key) return v;
    return "<absent>";
  }

  std::string home_;
  DataReportPeer service_;
  platform::ManualClock clock_{1'700'000'123'456};
};

TEST_F(DataReportTest, DailyActiveUserFrameGolden) {
  KivraDRReportDAU(1101, 0, "", 10, "V");
  auto frames = waitFrames(1);
  const DataReportPeer::Frame& f = frames[0];
  ASSERT_TRUE(f.wellFormed);
  EXPECT_EQ(f.headFields, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(f.numbers.at(1), 1u);
  EXPECT_EQ(f.numbers.at(2), 8u);
  EXPECT_EQ(f.strings.at(3), "V");
  EXPECT_EQ(f.numbers.at(4), 0u);
  EXPECT_EQ(f.strings.at(5), "5000");
  EXPECT_EQ(f.strings.at(6), "");
  EXPECT_EQ(f.numbers.at(7), 1004u);
  EXPECT_EQ(f.numbers.at(8), 1u);
  EXPECT_EQ(f.numbers.at(9), 49999u);
  EXPECT_EQ(f.numbers.at(10), 1'700'000'123u);
  EXPECT_EQ(f.strings.at(11).size(), 36u);
  EXPECT_EQ(keys(f), (std::vector<std::string>{"app_name", "dev_id", "dev_type", "dev_uuid",
                                               "evt_comm", "net_type", "sdk_id", "sys_verion",
                                               "err_code", "err_info", "event_id", "ext"}));
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"app_name", "1400000001"}, {"dev_id", expectedDeviceId()},
      {"dev_type", "Mac"},        {"dev_uuid", expectedDeviceId()},
      {"evt_comm", "DAU"},        {"net_type", "1"},
      {"sdk_id", "10"},           {"sys_verion", "12"},
      {"err_code", "0"},          {"err_info", ""},
      {"event_id", "1101"},       {"ext", ""}};
  for (const auto& [k, v] : expected) EXPECT_EQ(value(f, k), v) << k;
  EXPECT_EQ(f.raw.find(kDrMachineId), std::string::npos) << "the raw machine id stays home";
  // The envelope: "(", two lengths, head, body, ")".
  EXPECT_EQ(f.raw.front(), '(');
  EXPECT_EQ(f.raw.back(), ')');
  // The head's first bytes: 08 01 10 08 1a 01 'V'.
  EXPECT_EQ(f.raw.substr(9, 7), std::string("\x08\x01\x10\x08\x1a\x01V", 7));
}

TEST_F(DataReportTest, EventEdgeCases) {
  KivraCExtInfo ext;
  ext.sdk_id = 3;
  ext.command_id_comm = "Play";
  ext.url = "rtmp://host/live/room1?sign=x";
  ext.sdk_version = "2.0";

  // Values without an initialised event (module id -1), only special keys, a second report of
  // one token, a null token and command id 0: nothing is sent.
  KivraDRSetEventValue("lonely", 7, "k", "v");
  KivraDRReportEvent("lonely", 7);
  KivraDRSetEventValue("special", 7, "u32_module_id", "5");
  KivraDRSetEventValue("special", 7, "str_stream_url", "u");
  KivraDRReportEvent("special", 7);
  KivraDRReportEvent(nullptr, 7);
  KivraDRSetEventValue("zero", 0, "k", "v");
  KivraDRInitReportEvent("zero", 0, 1, ext);
  KivraDRReportEvent("zero", 0);

  // A status event whose common values are not reported.
  KivraCExtInfo own = ext;
  own.report_common = false;
  own.report_status = true;
  KivraCDRHelper helper("tok-1", 300, 9, own);
  helper.SetEventValue("b_key", "2");
  helper.SetEventIntValue("a_key", static_cast<uint64_t>(-1));
  helper.ReportEvent();
  helper.ReportEvent();  // already reported
  // A common value whose key begins with "platform" sets the platform number.
  KivraCDRHelper second(301, 9, ext);
  KivraDRSetCommonValue("platform_name", "12abc");
  second.SetEventValue("z", "last");
  second.ReportEvent();

  auto frames = waitFrames(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  frames = service_.frames();
  ASSERT_EQ(frames.size(), 2u) << "only the two complete events";
  const auto& status = frames[0];
  EXPECT_EQ(status.numbers.at(9), 300u);
  EXPECT_EQ(status.numbers.at(7), 9u);
  EXPECT_EQ(status.numbers.at(8), 2u) << "status report";
  EXPECT_EQ(status.strings.at(6), "room1");
  EXPECT_EQ(status.strings.at(11), "tok-1");
  EXPECT_EQ(keys(status), (std::vector<std::string>{"str_stream_url", "a_key", "b_key"}));
  EXPECT_EQ(value(status, "str_stream_url"), "rtmp://host/live/room1?sign=x");
  EXPECT_EQ(value(status, "a_key"), "-1");
  const auto& common = frames[1];
  EXPECT_EQ(common.numbers.at(2), 12u);
  EXPECT_EQ(common.strings.at(3), "2.0");
  EXPECT_EQ(common.strings.at(11).size(), 36u);
  EXPECT_EQ(value(common, "evt_comm"), "Play");
  EXPECT_EQ(value(common, "sdk_id"), "3");
  EXPECT_EQ(value(common, "platform_name"), "<absent>");
  EXPECT_EQ(keys(common).back(), "z");

  for (auto [url, name] : {std::pair{"rtmp://h/live/room1?x=1/y", "room1"},
                           {"rtmp://h/live/room2", "room2"},
                           {"noslash", ""},
                           {"a/", ""}})
    EXPECT_EQ(KivraDataReportBase::StreamName(url), name) << url;
}

// The process's end ends the sender's loop and joins its thread; the sender stays usable, and a
// frame pushed afterwards starts no thread and is not sent.
TEST_F(DataReportTest, TheProcessEndJoinsTheSenderAndStartsItNoMore) {
  KivraDRReportDAU(1100, 0, "", 10, "V");
  waitFrames(1);
  ASSERT_EQ(platform::testing::threadsLeft({"KivraDataReportNetThread"}).size(), 1u);
  platform::ProcessEnd::process().finish(0);
  EXPECT_TRUE(platform::testing::threadsLeft({"KivraDataReportNetThread"}).empty());
  EXPECT_EQ(KivraDataReportNetThread::liveCountForTesting(), 1) << "the sender is kept";
  KivraDRReportDAU(1101, 0, "", 10, "V");
  EXPECT_TRUE(platform::testing::threadsLeft({"KivraDataReportNetThread"}).empty());
  EXPECT_EQ(service_.frames().size(), 1u);
}

// A service that takes the frame and never answers does not hold the process's end for the
// receive's time-out (a minute here): the stop cuts the receive under way.
TEST_F(DataReportTest, TheProcessEndDoesNotWaitForASilentService) {
  service_.setMode(DataReportPeer::Mode::kSilent);
  KivraDataReportNetThread::Config c;
  c.url = "https://" + service_.address() + "/report";
  c.receiveTimeoutMs = 60000;
  KivraDataReportNetThread::setInstanceConfig(c);
  KivraDRReportDAU(1100, 0, "", 10, "V");
  waitFrames(1);
  const auto from = std::chrono::steady_clock::now();
  platform::ProcessEnd::process().finish(0);
  EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(30));
  EXPECT_TRUE(platform::testing::threadsLeft({"KivraDataReportNetThread"}).empty());
}

TEST_F(DataReportTest, ReplyWithoutKeepAliveMeansOneExchangePerConnection) {
  service_.setMode(DataReportPeer::Mode::kReplyWithoutKeepAlive);
  KivraDRReportDAU(1100, 0, "", 10, "V");
  waitFrames(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reply reaches the ring
  KivraDRReportDAU(1101, 0, "", 10, "V");  // reads the first reply: one exchange per connection
  waitFrames(2);
  EXPECT_EQ(service_.server().acceptedCount(), 2u);
  KivraDRReportDAU(1102, 0, "", 10, "V");
  waitFrames(3);
  KivraDRReportDAU(1102, 1, "x", 10, "V");
  waitFrames(4);
  EXPECT_EQ(service_.server().acceptedCount(), 4u) << "a new connection for every exchange";
}

TEST_F(DataReportTest, NoNetworkNoMachineIdAndNoExt) {
  setNetFlags(harl::kReachFlagReachable | harl::kReachFlagConnectionRequired |
              harl::kReachFlagInterventionRequired | harl::kReachFlagConnectionOnDemand);
  setKivraDeviceFilesForTesting(DrTempFile("none", ""), DrTempFile("os2", ""));
  KivraDRReportDAUWithExt(1100, 6014, "no", 10, "V", nullptr);
  auto f = waitFrames(1)[0];
  EXPECT_EQ(value(f, "net_type"), "255");
  EXPECT_EQ(value(f, "dev_id"), "<absent>");
  EXPECT_EQ(value(f, "ext"), "<absent>");
  EXPECT_EQ(value(f, "err_code"), "6014");
  EXPECT_EQ(value(f, "sys_verion"), "");

  for (auto [flags, type] : {std::pair<std::optional<uint32_t>, int32_t>{std::nullopt, 255},
                             {harl::kReachFlagReachable, 1},
                             {harl::kReachFlagReachable | harl::kReachFlagConnectionRequired, 255},
                             {harl::kReachFlagReachable | harl::kReachFlagConnectionRequired |
                                  harl::kReachFlagConnectionOnTraffic,
                              1},
                             {0u, 255}}) {
    setNetFlags(flags);
    EXPECT_EQ(kivraNetType(), type);
  }
}

TEST_F(DataReportTest, DeviceIdAndTokens) {
  const auto id = KivraCSimulateIDFA::getMacUUID();
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, expectedDeviceId());
  EXPECT_EQ(KivraCSimulateIDFA::getMacUUID(), id) << "stable";
  EXPECT_EQ(KivraCSimulateIDFA::createDevUUID("ignored"), id);
  EXPECT_EQ(KivraCSimulateIDFA::createSimulateIDFA(), "");
  setKivraDeviceFilesForTesting(DrTempFile("other", "ffffffffffffffffffffffffffffffff"), "");
  EXPECT_NE(KivraCSimulateIDFA::getMacUUID(), id);

  char buf[40];
  std::memset(buf, '#', sizeof(buf));
  EXPECT_EQ(KivraDRCopyToken(buf, 10), 10u);
  EXPECT_EQ(buf[10], '#') << "no terminator when the text fills the buffer";
  EXPECT_EQ(KivraDRCopyToken(buf, 0), 0u);
  EXPECT_EQ(KivraDRCopyToken(nullptr, 10), 0u);
  EXPECT_EQ(KivraDRCreateToken(buf, sizeof(buf)), 36u);
  EXPECT_EQ(std::strlen(buf), 36u);
  EXPECT_EQ(buf[14], '4');
  EXPECT_NE(kivraNewToken(), kivraNewToken());
}

TEST_F(DataReportTest, ApiFormsOfTheDailyReportAndEvents) {
  KivraDRApi::kivraReportDAU(1100, 0, "", 10, "1.0");
  KivraDRApi::kivraReportDAU(1101, 0, "", 10, "1.0", std::nullopt);
  KivraDRApi::kivraReportDAU(
      1102, 2, "e", 10, "1.0",
      std::map<std::string, std::string>{{"pkg", "Lantrel \"x\""}, {"bundleId", "a/b"}});
  KivraExtInfo ext;
  ext.sdk_id = 4;
  ext.command_id_comm = "Ev";
  KivraDRHelper helper(77, 2, ext);
  helper.SetEventIntValue("n", -1);
  helper.ReportEvent();
  auto frames = waitFrames(4);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(value(frames[0], "ext"), "") << "the form without a dictionary";
  EXPECT_EQ(value(frames[1], "ext"), "<absent>") << "a nil dictionary";
  EXPECT_EQ(value(frames[2], "ext"),
            "{\n  \"bundleId\" : \"a\\/b\",\n  \"pkg\" : \"Lantrel \\\"x\\\"\"\n}");
  EXPECT_EQ(value(frames[3], "n"), "-1");
  EXPECT_EQ(frames[3].numbers.at(9), 77u);
  EXPECT_EQ(frames[3].strings.at(11), helper.token());
  EXPECT_EQ(KivraDRApi::kivraDeviceModelName(), "Mac");
  EXPECT_EQ(KivraDRApi::kivraCreateToken().size(), 36u);

  EXPECT_FALSE(KivraCPDKeyChain::keyChainLoad()) << "nothing saved yet";
  KivraCPDKeyChain::keyChainSave(platform::Value(std::string("device-1")));
  auto loaded = KivraCPDKeyChain::keyChainLoad();
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->asString());
  EXPECT_EQ(*loaded->asString(), "device-1");
  KivraCPDKeyChain::keyChainDelete();
  EXPECT_FALSE(KivraCPDKeyChain::keyChainLoad());
  EXPECT_EQ(KivraCPDKeyChain::getKeychainQuery("n").at("service"), "n");
}

// Reply reader rows: bytes buffered → read or dropped, and the keep-alive field.
TEST(DataReportReply, ReaderTable) {
  const auto frame = [](const std::string& message, char end = ')', int64_t len = -1) {
    std::string out = "(";
    const uint32_t l = len < 0 ? static_cast<uint32_t>(message.size()) : static_cast<uint32_t>(len);
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((l >> (8 * i)) & 0xFF));
    return out + message + end;
  };
  const auto str = [](int field, size_t n) {
    std::string s(1, static_cast<char>((field << 3) | 2));
    if (n < 128) {
      s.push_back(static_cast<char>(n));
    } else {
      s.push_back(static_cast<char>((n & 0x7F) | 0x80));
      s.push_back(static_cast<char>(n >> 7));
    }
    return s + std::string(n, 's');
  };
  struct Row {
    const char* name;
    std::string bytes;
    bool read;
    bool keepAlive;
  } rows[] = {
      {"nothing buffered", "", false, false},
      {"keep-alive", frame(std::string("\x18\x00\x28\x01", 4)), true, true},
      {"no field 5", frame(std::string("\x18\x00", 2)), true, false},
      {"noise before (", "xyz" + frame(std::string("\x28\x01", 2)), true, true},
      {"no (", "xyz", false, false},
      {"length 0", frame("", ')', 0), false, false},
      {"length 1025", frame(std::string(1025, '\0'), ')', 1025), false, false},
      {"wrong end", frame(std::string("\x28\x01", 2), ']'), false, false},
      {"string of 511", frame(str(2, 511) + std::string("\x28\x01", 2)), true, true},
      {"string of 512", frame(str(4, 512)), false, false},
      {"long unknown string", frame(str(9, 600) + std::string("\x28\x01", 2)), true, true},
      {"fixed64 and fixed32 skipped",
       frame(std::string("\x51", 1) + std::string(8, '\1') + std::string("\x5d", 1) +
             std::string(4, '\1') + std::string("\x28\x01", 2)),
       true, true},
      {"wire type 3", frame(std::string("\x53\x28\x01", 3)), false, false},
      {"truncated varint", frame(std::string("\x28\x81", 2)), false, false},
      {"truncated string",
       frame(std::string("\x12\x05"
                         "ab",
                         4)),
       false, false},
      {"short body", frame("abc", ')', 10).substr(0, 9), false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    KivraDataReportNetThread::CCycleQueue ring;
    ring.Write(reinterpret_cast<const uint8_t*>(r.bytes.data()), static_cast<int>(r.bytes.size()));
    auto reply =
        KivraDataReportBase::ReadReply([&ring](uint8_t* b, int32_t n) { return ring.Read(b, n); });
    ASSERT_EQ(reply.has_value(), r.read);
    if (reply) EXPECT_EQ(reply->hasKeepAlive && reply->keepAlive == 1, r.keepAlive);
  }
}

}  // namespace
}  // namespace kivra
