// Captive-portal detection against an HTTPS peer scripted per probe, with a fake Wi-Fi name
// source and a manual clock, and the connection-report upload from a report file in a
// temporary home.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "harl/base/HarlDataFiles.h"
#include "harl/base/NetSeqIdMgr.h"
#include "harl/net/HarlTransportInterfaces.h"
#include "harl/net/HarlWifiWebAuthDetector.h"
#include "harl/net/ISSIDMgr.h"
#include "harl/net/NetworkRecords.h"
#include "harl/tests/LinkTestSupport.h"
#include "harl/tests/TestSupport.h"
#include "platform/Http.h"
#include "proto/harl/monitor.pb.h"
#include "tests/peer/HttpServer.h"

namespace harl {
namespace {

using namespace std::chrono_literals;
namespace mon = Morvane::Ombra::Monitor;

constexpr char kProbePath[] = "/vo_product_operations/nettest/index.html";

class PortalSsid : public ISSIDMgr {
 public:
  void getSSID(std::string* ssid, std::string* bssid, int) override {
    std::lock_guard<std::mutex> lock(mu);
    *ssid = name;
    *bssid = "aa:bb";
  }
  std::mutex mu;
  std::string name = "classroom";
};

class PortalPackets : public IHarlPacketInterface {
 public:
  void QueuePriorityRequest(std::unique_ptr<CNetworkRequestSO>) override {}
  void QueueRequest(std::unique_ptr<CNetworkRequestSO> r) override { queued.push_back(*r); }
  std::vector<CNetworkRequestSO> queued;
};

// Kinds of probe answers: "pass" (the marker page), "portal", "space" (the marker after a
// space), "binary" (not UTF-8), "fail" (a redirect to a refusing port).
class PortalPeer {
 public:
  PortalPeer() : server_(peer::HttpServer::Transport::kTls) {
    {
      peer::HttpServer gone;
      closedPort_ = gone.port();
    }
    server_.route("GET", kProbePath, [this](const peer::HttpRequestRecord& r) {
      const bool second = r.query == "r=101";
      std::string kind;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto& q = second ? second_ : first_;
        kind = q.empty() ? "pass" : q.front();
        if (!q.empty()) q.erase(q.begin());
      }
      // The second probe answers last, so "first" and "second" are as scripted.
      if (second) std::this_thread::sleep_for(100ms);
      if (kind == "portal") return peer::HttpReply::text("<html>sign in to the hotel wifi</html>");
      if (kind == "space") return peer::HttpReply::text(" RovidaRi page");
      if (kind == "binary") return peer::HttpReply::text(std::string("\xff\xfe\x00\x01", 4));
      if (kind == "fail") {
        peer::HttpReply redirect = peer::HttpReply::text("", "", 302);
        redirect.headers = {{"Location", "http://127.0.0.1:" + std::to_string(closedPort_) + "/"}};
        return redirect;
      }
      return peer::HttpReply::text("RovidaRi network test page");
    });
  }
  void script(std::string first, std::string second) {
    std::lock_guard<std::mutex> lock(mu_);
    first_.push_back(std::move(first));
    second_.push_back(std::move(second));
  }
  std::string url() const { return server_.baseUrl() + kProbePath + "?r=%ld"; }
  size_t requests() const { return server_.requestCount(); }

 private:
  std::mutex mu_;
  std::vector<std::string> first_, second_;
  int closedPort_ = 0;
  peer::HttpServer server_;
};

class PortalTest : public testing::HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    platform::HttpClient::Options options;
    options.extraCaFile = peer::testCaFile();
    client_ = std::make_unique<platform::HttpClient>(options);
    MakeDetector();
  }
  void MakeDetector() {
    HarlWifiWebAuthDetector::Neighbours n;
    n.ssidMgr = &ssid_;
    n.isPingSuccess = [this] { return ping_; };
    n.notifyNetworkState = [this](int r, int c, int s) { notices_.push_back({r, c, s}); };
    n.client = client_.get();
    n.clock = &t_.clock();
    n.packets = &packets_;
    n.seq = &seq_;
    n.currentUin = [] { return std::string("10001"); };
    n.random = [] { return 100L; };
    n.probeUrl = peer_.url();
    t_.run([&] { detector_ = std::make_unique<HarlWifiWebAuthDetector>(n); });
  }
  void TearDown() override {
    t_.run([&] { detector_.reset(); });
    client_.reset();
    HomeFixture::TearDown();
  }
  bool Until(std::function<bool()> pred) {
    for (int i = 0; i < 1000; ++i) {
      bool ok = false;
      t_.run([&] { ok = pred(); });
      if (ok) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // One detection (started by `start`) runs to its end.
  bool Finish(std::function<void()> start) {
    t_.run(start);
    return Until([&] { return !detector_->inProgressForTesting(ssid_.name); });
  }
  bool Detect(std::string first, std::string second) {
    peer_.script(std::move(first), std::move(second));
    return Finish([&] { detector_->start(); });
  }
  std::vector<std::vector<int>> Notices() {
    std::vector<std::vector<int>> n;
    t_.run([&] { n = notices_; });
    return n;
  }
  int Restarts() {
    int n = 0;
    t_.run([&] { n = detector_->restartCountForTesting(); });
    return n;
  }

  testing::HarlThreadFixture t_;
  PortalPeer peer_;
  PortalSsid ssid_;
  PortalPackets packets_;
  NetSeqIdMgr seq_{500};
  bool ping_ = false;
  std::vector<std::vector<int>> notices_;
  std::unique_ptr<platform::HttpClient> client_;
  std::unique_ptr<HarlWifiWebAuthDetector> detector_;
};

TEST_F(PortalTest, OutcomesOfOneDetection) {
  struct Row {
    const char* what;
    const char* first;
    const char* second;
    bool ping;
    std::vector<std::vector<int>> notices;
    int restarts;
    bool passed;
  } rows[] = {
      {"first 1, second 0: the network passes", "portal", "pass", false, {}, 3, true},
      {"first 0, second 1: retry later", "pass", "portal", false, {}, 2, false},
      {"both 1 while the ping succeeds", "portal", "portal", true, {}, 3, false},
      {"both 1: a portal", "portal", "portal", false, {{14, 1, 7}}, 3, false},
      {"marker after a space is 1", "space", "space", false, {{14, 1, 7}}, 3, false},
      {"a page that is not UTF-8 is 1", "binary", "binary", false, {{14, 1, 7}}, 3, false},
      {"failures are 3: retry later", "fail", "fail", false, {}, 2, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    t_.run([&] {
      detector_.reset();
      notices_.clear();
    });
    MakeDetector();
    ping_ = row.ping;
    ASSERT_TRUE(Detect(row.first, row.second));
    EXPECT_EQ(Notices(), row.notices);
    EXPECT_EQ(Restarts(), row.restarts);
    // A pass is remembered: the next start does nothing.
    const size_t before = peer_.requests();
    t_.run([&] { detector_->start(); });
    t_.run([&] { EXPECT_EQ(detector_->inProgressForTesting("classroom"), !row.passed); });
    if (!row.passed)
      ASSERT_TRUE(Until([&] { return !detector_->inProgressForTesting("classroom"); }));
    EXPECT_EQ(peer_.requests(), before + (row.passed ? 0 : 2));
  }
}

TEST_F(PortalTest, FourInconclusiveDetectionsRetryThreeTimesThenReportAnError) {
  for (int i = 0; i < 4; ++i) peer_.script("pass", "portal");
  ASSERT_TRUE(Finish([&] { detector_->start(); }));
  for (int retry = 0; retry < 3; ++retry) {
    EXPECT_EQ(Restarts(), 2 - retry);
    const size_t before = peer_.requests();
    t_.advance(4s);
    EXPECT_EQ(peer_.requests(), before);
    ASSERT_TRUE(Finish([&] { t_.clock().advance(1s); }));
    ASSERT_TRUE(Until([&] { return peer_.requests() == before + 2; }));
    ASSERT_TRUE(Until([&] { return !detector_->inProgressForTesting("classroom"); }));
  }
  EXPECT_EQ(Notices(), (std::vector<std::vector<int>>{{11, 1, 6}}));
  EXPECT_EQ(Restarts(), 0);
}

TEST_F(PortalTest, RecentPassesFutureTimesAndAChangedNetwork) {
  ASSERT_TRUE(Detect("pass", "pass"));
  const size_t afterPass = peer_.requests();
  t_.advance(7199s);
  t_.run([&] { detector_->start(); });
  EXPECT_EQ(peer_.requests(), afterPass);
  t_.advance(1s);  // 7,200 s after the pass
  ASSERT_TRUE(Detect("pass", "pass"));
  EXPECT_EQ(peer_.requests(), afterPass + 2);

  // A pass recorded in the future (the clock was set back) counts as recent.
  const std::int64_t future = t_.clock().wallMs() / 1000 + 100'000;
  t_.run([&] {
    detector_->setPassTimeForTesting("classroom", future);
    detector_->start();
    EXPECT_FALSE(detector_->inProgressForTesting("classroom"));
  });

  // The Wi-Fi changes while a detection runs: its outcome is dropped.
  {
    std::lock_guard<std::mutex> lock(ssid_.mu);
    ssid_.name = "hotel";
  }
  peer_.script("portal", "portal");
  t_.run([&] { detector_->start(); });
  {
    std::lock_guard<std::mutex> lock(ssid_.mu);
    ssid_.name = "lobby";
  }
  ASSERT_TRUE(Until([&] { return !detector_->inProgressForTesting("hotel"); }));
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(Restarts(), 3);
}

TEST_F(PortalTest, LifecycleCallsSetAndClearTheForegroundFlag) {
  EXPECT_FALSE(HarlWifiWebAuthDetector::isForeground());
  t_.run([&] { detector_->applicationDidFinishLaunching(); });
  EXPECT_TRUE(HarlWifiWebAuthDetector::isForeground());
  const size_t before = peer_.requests();
  ASSERT_TRUE(Finish([&] { t_.clock().advance(1s); }));
  ASSERT_TRUE(Until([&] { return peer_.requests() == before + 2; }));
  t_.run([&] { detector_->applicationWillEnterBackground(); });
  EXPECT_FALSE(HarlWifiWebAuthDetector::isForeground());
  t_.run([&] { detector_->applicationWillEnterForeground(); });
  EXPECT_TRUE(HarlWifiWebAuthDetector::isForeground());
  t_.run([&] { detector_->applicationWillEnterBackground(); });
}

// A report file of `n` records; record `bad` (if any) does not parse.
std::string ReportFile(int n, int bad = -1) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    mon::Request::Conn c;
    c.set_timestamp(1000 + i);
    c.set_cost_time(20 + i);
    c.set_result(mon::Request::success);
    c.set_os(mon::Request::iOS);
    c.set_os_version("12");
    c.set_sdk_version("1.2.0");
    c.set_process_status(mon::Request::Foreground);
    c.set_apn("wifi");
    c.set_ssid("classroom");
    c.set_server_ip_port("127.0.0.1:14000");
    c.set_gateway_ip("10.0.0.1");
    c.set_radio_access(3);
    c.set_errcode(7);
    c.set_errmsg("slow");
    auto* e = c.add_env();
    e->set_apn("wifi");
    e->set_wifi_supplicant_state("completed");
    e->set_wifi_ssid("classroom");
    e->set_wifi_bssid("aa:bb");
    e->set_wifi_rssi(-40);
    e->set_rat(1);
    e->set_rat_ss(2);
    std::string record = i == bad ? std::string("\x0a\xff\xff", 3) : c.SerializeAsString();
    std::size_t len = record.size();
    while (len >= 0x80) {
      out.push_back(static_cast<char>((len & 0x7f) | 0x80));
      len >>= 7;
    }
    out.push_back(static_cast<char>(len));
    out += record;
  }
  return out;
}

TEST_F(PortalTest, ReportUploadSendsTheListedFieldsAndEmptiesAFileOfMoreThanTwenty) {
  struct Row {
    const char* what;
    int records;
    int bad;
    bool file;
    int sent;  // conn entries, -1: nothing sent
    bool emptied;
  } rows[] = {
      {"21 records", 21, -1, true, 21, true},
      {"20 records", 20, -1, true, 20, false},
      {"an unparsable record is skipped", 21, 4, true, 20, true},
      {"no file", 0, -1, false, -1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    packets_.queued.clear();
    const std::string path = GetConnReportPath();
    ::unlink(path.c_str());
    const std::string content = ReportFile(row.records, row.bad);
    if (row.file) ASSERT_TRUE(Serialize(path, content, false));
    t_.run([&] { detector_->onReportConn(); });
    std::string after;
    const bool present = DeSerialize(path, &after, false);
    if (row.sent < 0) {
      EXPECT_TRUE(packets_.queued.empty());
      continue;
    }
    ASSERT_EQ(packets_.queued.size(), 1u);
    const CNetworkRequestSO& r = packets_.queued[0];
    EXPECT_EQ(r.event.serviceCmd, "CliLogSvc.OmbraUpload");
    EXPECT_EQ(r.answerFlag, 0);
    EXPECT_EQ(r.event.uin, CVoUin(20, "10001"));
    const std::string& body = r.event.data;
    ASSERT_GE(body.size(), 4u);
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<std::uint8_t>(body[i]);
    EXPECT_EQ(length, body.size());
    mon::Request sent;
    ASSERT_TRUE(sent.ParseFromString(body.substr(4)));
    EXPECT_TRUE(sent.has_seqno());
    ASSERT_EQ(sent.conn_size(), row.sent);
    const auto& c = sent.conn(0);
    EXPECT_EQ(c.timestamp(), 1000u);
    EXPECT_EQ(c.server_ip_port(), "127.0.0.1:14000");
    EXPECT_EQ(c.gateway_ip(), "10.0.0.1");
    EXPECT_FALSE(c.has_apn());
    EXPECT_FALSE(c.has_ssid());
    EXPECT_FALSE(c.has_radio_access());
    EXPECT_FALSE(c.has_errcode());
    EXPECT_FALSE(c.has_errmsg());
    ASSERT_EQ(c.env_size(), 1);
    EXPECT_EQ(c.env(0).wifi_ssid(), "classroom");
    EXPECT_EQ(c.env(0).rat(), 1);
    EXPECT_FALSE(c.env(0).has_wifi_supplicant_state());
    EXPECT_FALSE(c.env(0).has_wifi_rssi());
    EXPECT_FALSE(c.env(0).has_rat_ss());
    if (row.emptied) {
      EXPECT_TRUE(after.empty());
    } else {
      EXPECT_TRUE(present);
      EXPECT_EQ(after, content);
    }
  }
}

}  // namespace
}  // namespace harl
