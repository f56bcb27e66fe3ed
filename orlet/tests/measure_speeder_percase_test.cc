// The measure speeder against the relay's plan service and UDP echo peers, every pause and
// time-out on the manual clock. One process per case.
#include <gtest/gtest.h>

#include "orlet/VixAVMeasureSpeeder.h"
#include "orlet/tests/support/AvRelayRoad.h"
#include "platform/Clock.h"
#include "tests/peer/SpeedEchoPeer.h"

namespace orlet {
namespace {

using peer::SpeedEchoPeer;
using peer::sso::AvRelayPeer;
using peer::sso::SpeedTestPeer;

// Every notice, in order, with the thread it came on.
class SpeederNotes final : public VixAVMeasureSpeederDelegate {
 public:
  void onAVMeasureSpeedRequestSucc(VixAVMeasureSpeeder&) override { note("succ"); }
  void onAVMeasureSpeedRequestFailed(const OMErrResp& e) override {
    note("failed:" + std::to_string(e.errCode) + ":" + e.errTips);
  }
  void onAVMeasureSpeedStarted(VixAVMeasureSpeeder&) override { note("started"); }
  void onAVMeasureSpeedProgress(const VixAVMeasureProgressItem& p) override {
    note("progress:" + std::to_string(p.recvPkgNum) + "/" + std::to_string(p.totalPkgNum));
  }
  void onAVMeasureSpeedPingCompleted(VixAVMeasureSpeeder&, bool byUser) override {
    note(byUser ? "completed:user" : "completed");
    std::lock_guard<std::mutex> lock(mu);
    completedOn = std::this_thread::get_id();
  }
  void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(what);
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  bool has(const std::string& what) {
    auto e = all();
    return std::find(e.begin(), e.end(), what) != e.end();
  }
  size_t count(const std::string& prefix) {
    size_t n = 0;
    for (const auto& e : all()) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  std::mutex mu;
  std::vector<std::string> events;
  std::thread::id completedOn;
};

class MeasureSpeederTest : public testing::AvRelayRoad {
 protected:
  void SetUp() override {
    AvRelayRoad::SetUp();
    login();
    speeder_ = VixAVMeasureSpeeder::create(&main_, &clock_);
    speeder_->setDelegate(notes_);
  }
  void TearDown() override {
    speeder_.reset();
    AvRelayRoad::TearDown();
  }
  SpeedTestPeer& plans() { return relay_->commOpr().speedTest(); }
  SpeedTestPeer::Machine machine(const SpeedEchoPeer& peer, uint8_t idc = 1, uint8_t isp = 2) {
    return {SpeedTestPeer::Address(127, 0, 0, 1), peer.port(), idc, isp};
  }
  void setPlan(std::vector<SpeedTestPeer::Machine> machines, uint32_t probes,
               uint32_t interval = 0) {
    SpeedTestPeer::Plan plan;
    plan.machines = std::move(machines);
    plan.sendPkgNum = probes;
    plan.interval = interval;
    plan.payload = "0123456789";
    plans().SetPlan(plan);
  }
  bool until(const std::function<bool()>& pred) {
    return main_.runUntil([&] {
      platform::MainLoop::instance().runPending();
      return pred();
    });
  }
  // The reply thread queues the start one second ahead just after it notifies "succ": the
  // clock may move only once the start is queued.
  bool startQueued() {
    return until([&] { return main_.nextDelay() == std::chrono::seconds(1); });
  }
  // Asks for the plan and starts probing one second later.
  void start() {
    ASSERT_EQ(speeder_->requestMeasureSpeedWith(1, 2), 0);
    ASSERT_TRUE(until([&] { return notes_->has("succ"); }));
    ASSERT_TRUE(startQueued());
    EXPECT_FALSE(notes_->has("started")) << "probing waits one second";
    clock_.advanceMs(1000);
    ASSERT_TRUE(until([&] { return notes_->has("started"); }));
  }

  std::shared_ptr<SpeederNotes> notes_ = std::make_shared<SpeederNotes>();
  std::shared_ptr<VixAVMeasureSpeeder> speeder_;
};

TEST_F(MeasureSpeederTest, TwoMachinesEveryReplyEndsProbingAndReports) {
  SpeedEchoPeer a, b;
  setPlan({machine(a, 1, 2), machine(b, 7, 4)}, 3);
  start();
  ASSERT_TRUE(until([&] { return notes_->has("completed"); }));
  EXPECT_EQ(notes_->all(),
            (std::vector<std::string>{"succ", "started", "progress:1/6", "progress:2/6",
                                      "progress:3/6", "progress:4/6", "progress:5/6",
                                      "progress:6/6", "completed"}));
  EXPECT_EQ(a.seqs(), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(b.seqs(), (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_TRUE(speeder_->isCompleted());

  auto reqs = plans().planRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].subCmd, 208);
  EXPECT_EQ(reqs[0].account, 1001);
  EXPECT_EQ(reqs[0].clientType, 2);
  EXPECT_EQ(reqs[0].taskType, 1);
  EXPECT_EQ(reqs[0].bussType, 1);
  EXPECT_EQ(reqs[0].authType, 2);
  EXPECT_EQ(reqs[0].sdkAppId, static_cast<uint32_t>(kSdkAppId));
  EXPECT_EQ(reqs[0].groupUin, 0u);
  EXPECT_EQ(reqs[0].size, 44u);
  // The probe: 10-byte payload, 57 bytes in all, the user's account in the head.
  auto got = a.endpoint().received();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].data.size(), 57u);
  EXPECT_EQ(got[0].data.substr(46, 10), "0123456789");

  auto results = speeder_->getMeasureResult();
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].interfacePort, a.port());
  EXPECT_EQ((*results)[0].sendPkgNum, 3u);
  EXPECT_EQ((*results)[0].recvPkgNum, 3u);
  EXPECT_EQ((*results)[0].idc, "上海");
  EXPECT_EQ((*results)[0].isp, std::optional<std::string>("电信"));
  EXPECT_EQ((*results)[1].idc, "广州");
  EXPECT_EQ((*results)[1].isp, std::nullopt);

  auto answered = std::make_shared<std::atomic<int>>(0);
  EXPECT_EQ(speeder_->reportMeasureResult(
                [answered](const std::string& body) {
                  EXPECT_EQ(body, std::string(4, '\0'));
                  (*answered)++;
                },
                [answered](int32_t, const std::string&) { (*answered) += 100; }),
            0);
  ASSERT_TRUE(until([&] { return answered->load() != 0; }));
  EXPECT_EQ(answered->load(), 1);
  auto reports = plans().reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].head.subCmd, 210);
  EXPECT_EQ(reports[0].head.bussType, 1);
  EXPECT_EQ(reports[0].head.authType, 2);
  EXPECT_EQ(reports[0].raw.size(), 25u + 19 + 60 + 4);
  ASSERT_EQ(reports[0].items.size(), 2u);
  EXPECT_EQ(reports[0].items[1].port, b.port());
  EXPECT_EQ(reports[0].items[1].idc, 7);
  EXPECT_EQ(reports[0].items[1].sent, 3u);
  EXPECT_EQ(reports[0].items[1].received, 3u);
}

TEST_F(MeasureSpeederTest, SilenceEndsAtTheTimeOutAndReplyFourMarksMachineTwo) {
  SpeedEchoPeer a, b;
  a.dropSeqs({0, 1, 2});
  b.dropSeqs({3, 5});
  setPlan({machine(a), machine(b)}, 3);
  start();
  ASSERT_TRUE(a.endpoint().waitForDatagrams(3));
  ASSERT_TRUE(b.endpoint().waitForDatagrams(3));
  ASSERT_TRUE(until([&] { return notes_->has("progress:1/6"); }));
  clock_.advanceMs(179'000);
  main_.runPending();
  EXPECT_FALSE(notes_->has("completed"));
  clock_.advanceMs(1000);
  ASSERT_TRUE(until([&] { return notes_->has("completed"); }));
  auto plan = speeder_->testSpeedRespForTesting();
  ASSERT_TRUE(plan);
  const auto& statics = plan->interfaceMachines[1].speedStatics;
  ASSERT_EQ(statics.size(), 3u);
  EXPECT_FALSE(statics[0].isReceive);
  EXPECT_TRUE(statics[1].isReceive);
  EXPECT_EQ(statics[1].tag, 4u);
  auto results = speeder_->getMeasureResult();
  ASSERT_TRUE(results);
  EXPECT_EQ((*results)[0].recvPkgNum, 0u);
  EXPECT_EQ((*results)[0].averageDelay, 0u);
  EXPECT_EQ((*results)[1].recvPkgNum, 1u);
}

TEST_F(MeasureSpeederTest, DelaysOfTenAndThirtyMsAverageTwenty) {
  SpeedEchoPeer a;
  peer::UdpFaults hold;
  hold.hold = true;
  a.endpoint().setFaults(hold);
  setPlan({machine(a)}, 2, 20);
  start();
  auto releaseAfter = [&](std::chrono::microseconds d, const std::string& progress) {
    ASSERT_TRUE(main_.runUntil([&] { return a.endpoint().heldCount() == 1; }));
    clock_.advance(d);
    a.endpoint().releaseHeld();
    ASSERT_TRUE(until([&] { return notes_->has(progress); }));
  };
  releaseAfter(std::chrono::microseconds(10'500), "progress:1/2");
  clock_.advance(std::chrono::microseconds(9'500));  // the second probe leaves 20 ms later
  releaseAfter(std::chrono::microseconds(30'500), "progress:2/2");
  ASSERT_TRUE(until([&] { return notes_->has("completed"); }));
  auto results = speeder_->getMeasureResult();
  ASSERT_TRUE(results);
  EXPECT_EQ((*results)[0].averageDelay, 20u);
}

TEST_F(MeasureSpeederTest, OnlyTheFirstReplyFromTheProbedAddressCounts) {
  SpeedEchoPeer a, b;
  peer::UdpFaults twice;
  twice.duplicate = 1.0;
  a.endpoint().setFaults(twice);
  peer::UdpFaults elsewhere;
  elsewhere.fromOtherPort = true;
  b.endpoint().setFaults(elsewhere);
  setPlan({machine(a), machine(b)}, 3);
  start();
  ASSERT_TRUE(b.endpoint().waitForDatagrams(3));
  ASSERT_TRUE(until([&] { return notes_->has("progress:3/6"); }));
  main_.runPending();
  EXPECT_EQ(notes_->count("progress"), 3u) << "duplicates and strangers are not counted";
  clock_.advanceMs(180'000);
  ASSERT_TRUE(until([&] { return notes_->has("completed"); }));
  auto results = speeder_->getMeasureResult();
  EXPECT_EQ((*results)[0].recvPkgNum, 3u);
  EXPECT_EQ((*results)[1].recvPkgNum, 0u);
}

TEST_F(MeasureSpeederTest, CancelAnswersOnTheCallersThreadOnce) {
  SpeedEchoPeer a;
  a.dropSeqs({0, 1, 2});
  setPlan({machine(a)}, 3, 1000);
  start();
  ASSERT_TRUE(a.endpoint().waitForDatagrams(1));
  speeder_->cancelMeasureSpeed();
  EXPECT_EQ(notes_->all().back(), "completed:user");
  EXPECT_EQ(notes_->completedOn, std::this_thread::get_id());
  EXPECT_TRUE(speeder_->isCompleted());
  clock_.advanceMs(200'000);
  main_.runPending();
  EXPECT_EQ(notes_->count("completed"), 1u);
  EXPECT_EQ(a.endpoint().receivedCount(), 1u) << "the sender stopped";

  // Cancelled while the plan is on its way: the answer starts nothing.
  ASSERT_EQ(speeder_->requestMeasureSpeedWith(1, 2), 0);
  speeder_->cancelMeasureSpeed();
  settle();
  clock_.advanceMs(1000);
  main_.runPending();
  EXPECT_EQ(notes_->count("started"), 1u);
  EXPECT_EQ(notes_->count("completed"), 2u);
}

TEST_F(MeasureSpeederTest, ShortReplyKeepsThePlanAndFailuresReachTheDelegate) {
  SpeedEchoPeer a;
  setPlan({machine(a)}, 2);
  start();
  ASSERT_TRUE(until([&] { return notes_->has("completed"); }));
  a.endpoint().clearReceived();
  plans().SetRawPlanAnswer(std::string(18, '\x01'));
  ASSERT_EQ(speeder_->requestMeasureSpeedWith(3, 4), 0);
  ASSERT_TRUE(until([&] { return notes_->count("succ") == 2; }));
  ASSERT_TRUE(startQueued());
  clock_.advanceMs(1000);
  ASSERT_TRUE(until([&] { return notes_->count("completed") == 2; }));
  EXPECT_EQ(a.endpoint().receivedCount(), 2u) << "probed again with the kept plan";
  EXPECT_EQ(speeder_->getMeasureResult()->at(0).recvPkgNum, 2u);

  relay_->SetFault(AvRelayPeer::kVideoInfoCmd, AvRelayPeer::Fault::kErrorCode, 1234, "nope");
  ASSERT_EQ(speeder_->requestMeasureSpeedWith(1, 2), 0);
  ASSERT_TRUE(until([&] { return notes_->has("failed:1234:nope"); }));
}

TEST_F(MeasureSpeederTest, NoPortBindsAfterFiveTries) {
  SpeedEchoPeer a;
  setPlan({machine(a)}, 2);
  speeder_->failBindsForTesting(VixAVMeasureSpeeder::kBindAttempts);
  ASSERT_EQ(speeder_->requestMeasureSpeedWith(1, 2), 0);
  ASSERT_TRUE(until([&] { return notes_->has("succ"); }));
  ASSERT_TRUE(startQueued());
  clock_.advanceMs(1000);
  ASSERT_TRUE(until([&] { return notes_->has("completed"); }));
  EXPECT_FALSE(notes_->has("started"));
  EXPECT_TRUE(speeder_->isCompleted());
  EXPECT_EQ(a.endpoint().receivedCount(), 0u);
}

TEST_F(MeasureSpeederTest, NameTables) {
  const char* idc[] = {"归属地不明", "上海", "深圳", "成都", "天津", "南京", "杭州", "广州",
                       "归属地不明"};
  for (int code = 0; code <= 8; ++code) EXPECT_EQ(VixAVMeasureSpeeder::IDCSwitch(code), idc[code]);
  EXPECT_EQ(VixAVMeasureSpeeder::IDCSwitch(255), "归属地不明");
  EXPECT_EQ(VixAVMeasureSpeeder::ISPSwitch(2), std::optional<std::string>("电信"));
  EXPECT_EQ(VixAVMeasureSpeeder::ISPSwitch(3), std::optional<std::string>("联通"));
  EXPECT_EQ(VixAVMeasureSpeeder::ISPSwitch(5), std::optional<std::string>("移动"));
  for (int code : {0, 1, 4, 6, 255}) EXPECT_EQ(VixAVMeasureSpeeder::ISPSwitch(code), std::nullopt);
  EXPECT_FALSE(speeder_->getMeasureResult()) << "no plan yet";
  EXPECT_EQ(speeder_->timeout(), 180u);
}

}  // namespace
}  // namespace orlet
