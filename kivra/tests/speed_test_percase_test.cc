// The facade speed test against the relay's group-video service and UDP echo peers, the
// real access layer in between; pauses and time-outs on the manual clock. One process per case.
#include <gtest/gtest.h>

#include "harl/net/HarlNetReachability.h"
#include "kivra/BuildReqBody.h"
#include "kivra/KivraDRPlatform.h"
#include "kivra/KivraSDK.h"
#include "kivra/KivraSettings.h"
#include "kivra/KivraSpeedTestManager.h"
#include "orlet/tests/support/AvRelayRoad.h"
#include "platform/Settings.h"
#include "proto/orlet/commonoperate.pb.h"
#include "tests/peer/SpeedEchoPeer.h"
#include "tests/peer/sso/FacadeSpeedPeer.h"

namespace kivra {
namespace {

using peer::SpeedEchoPeer;
using peer::sso::AvRelayPeer;
using peer::sso::FacadeSpeedPeer;

// Reachable without a connection being required; changes nothing.
std::mutex gSpeedReachMu;
std::function<void()> gSpeedReachChange;  // guarded by gSpeedReachMu

// Always reports the network as reachable and hands its change callback to the global, because the
// factories create the source inside the code under test, where a case cannot get hold of the
// object.
class SpeedReachable final : public harl::IReachabilitySource {
 public:
  // Keeps the change callback so a test can report a network change.
  bool Start(platform::RunLoopThread&, std::function<void()> onChange) override {
    std::lock_guard<std::mutex> lock(gSpeedReachMu);
    gSpeedReachChange = std::move(onChange);
    return true;
  }
  void Stop() override {}
  bool GetFlags(uint32_t* flags) override {
    *flags = harl::kReachFlagReachable;
    return true;
  }
};

// Flattens every delegate call into one text list, so a case can compare the order of different
// callbacks as well as count them. The lock lets callbacks and the polling test sit on different
// threads.
class SpeedTestNotes final : public KivraSpeedTestDelegate {
 public:
  void onKivraSpeedTestStartSucc() override { add("started"); }
  void onKivraSpeedTestStartFail(int32_t code, const std::string& msg) override {
    add("startfail:" + std::to_string(code) + ":" + msg);
  }
  void onKivraSpeedTestProgress(const SpeedTestProgressItem& p) override {
    add("progress:" + std::to_string(p.recvPkgNum) + "/" + std::to_string(p.totalPkgNum));
  }
  void onKivraSpeedTestCompleted(const std::optional<SpeedTestResult>& r, int32_t code,
                                 const std::string& msg) override {
    // Stores the result and the event under one lock: a test that has seen "completed" can rely on
    // the result being there. It cannot call add() here, which would take the same non-recursive
    // mutex again.
    std::lock_guard<std::mutex> lock(mu);
    result = r;
    events.push_back("completed:" + std::to_string(code) + ":" + msg);
  }
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(e);
  }
  // Where the first event starting with `prefix` stands; the event count when none does.
  size_t position(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu);
    size_t i = 0;
    while (i < events.size() && events[i].rfind(prefix, 0) != 0) ++i;
    return i;
  }
  size_t count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu);
    size_t n = 0;
    // Counts by prefix, so "progress" matches every progress event and "progress:2/4" only that
    // step. The list is never cleared, which makes counts run on over several tests within one
    // case.
    for (const auto& e : events) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  std::mutex mu;
  std::vector<std::string> events;
  std::optional<SpeedTestResult> result;
};

class SpeedTestRoad : public orlet::testing::AvRelayRoad {
 protected:
  // The base fixture comes first because login() and relay_ need its road. The manager is a
  // process-wide object, so it is given this fixture's loop and clock before any request; from
  // then on its pauses and time-outs move only when a case advances clock_.
  void SetUp() override {
    AvRelayRoad::SetUp();
    login();
    KivraSDK::sharedInstance().setAppId(kSdkAppId);
    setKivraReachabilityFactoryForTesting([] { return std::make_unique<SpeedReachable>(); });
    manager().configureForTesting(&main_, &clock_,
                                  [] { return std::make_unique<SpeedReachable>(); });
    manager().setDelegate(notes_);
    // Speed test frames that reach the relay go to service_, which answers according to the plan
    // set last. A case must therefore call SetPlan before it requests a test.
    relay_->commOpr().speedTest().SetCommOprHandler(
        [this](uint16_t sub, const std::string& frame) { return service_.Handle(sub, frame); });
  }
  void TearDown() override {
    // The manager outlives the case: it gives back this fixture's loop and clock, with the
    // socket and threads made with them, before they go.
    manager().configureForTesting(nullptr, nullptr, {});
    AvRelayRoad::TearDown();
  }
  KivraSpeedTestManager& manager() { return KivraSpeedTestManager::shareInstance(); }
  // Describes one access point on the loopback address at the peer's port. The time-out is left at
  // the plan's default, and a gap of 0 lets all probes leave without the clock being moved.
  FacadeSpeedPeer::Access access(const SpeedEchoPeer& peer, uint32_t cnt = 3, uint32_t gap = 0) {
    FacadeSpeedPeer::Access a;
    a.ip = 0x0100007F;  // 127.0.0.1
    a.port = peer.port();
    a.cnt = cnt;
    a.gap = gap;
    return a;
  }
  static void echoing(SpeedEchoPeer& peer) {
    // The first callback reads the sequence number from head field 4 and takes a missing field as
    // 0, so probe 0 is recognised even when the field is left out. The second parses the datagram
    // again and uses the outcome unchecked, so it must run only for datagrams the first one
    // accepted.
    peer.setFacade(
        [](const std::string& d) -> std::optional<uint32_t> {
          auto p = FacadeSpeedPeer::ParseProbe(d);
          if (!p) return std::nullopt;
          return static_cast<uint32_t>(p->head.count(4) ? p->head.at(4) : 0);
        },
        [](const peer::Datagram& d, uint32_t, const std::vector<uint32_t>& seen) {
          return std::optional<std::string>(
              FacadeSpeedPeer::Echo(*FacadeSpeedPeer::ParseProbe(d.data), d.from, seen));
        });
  }
  bool until(const std::function<bool()>& pred) {
    // Two loops need turning: runUntil drives the fixture's main_, and the process-wide main loop
    // is run inside the predicate, before the condition is read, so anything just delivered there
    // counts. The manual clock is not moved, so a wait for a time-out has to advance it itself.
    return main_.runUntil([&] {
      platform::MainLoop::instance().runPending();
      return pred();
    });
  }
  // Threads hand the completion timer to the main loop: true once it is queued `ms` ahead.
  bool timerArmed(int64_t ms) {
    // Wait for this before moving clock_: a timer queued only after the move would count its delay
    // from the new time and fire later than the case expects. The comparison is exact, so it also
    // checks the length of the time-out.
    return until([&] { return main_.nextDelay() == std::chrono::milliseconds(ms); });
  }
  // Requests a test; the request's answer as "ok" or "fail:module:code:text".
  std::shared_ptr<std::vector<std::string>> request() {
    // Shared with both callbacks, so an answer that arrives after the caller has returned or given
    // up still has a valid place to go. An empty vector means no answer yet.
    auto out = std::make_shared<std::vector<std::string>>();
    SpeedTestRequestParam p;
    p.roomId = 5;
    manager().requestSpeedTest(
        p, [out] { out->push_back("ok"); },
        [out](const std::string& m, int32_t c, const std::string& t) {
          out->push_back("fail:" + m + ":" + std::to_string(c) + ":" + t);
        });
    return out;
  }

  FacadeSpeedPeer service_;
  std::shared_ptr<SpeedTestNotes> notes_ = std::make_shared<SpeedTestNotes>();
};

// The full road: request, three paced probes, echoes, completion and the report to the service,
// with a second request and a network change thrown in while the test runs.
TEST_F(SpeedTestRoad, ProbesEchoesAndReport) {
  SpeedEchoPeer ap;
  echoing(ap);
  FacadeSpeedPeer::Plan plan;
  plan.access = {access(ap, 3, 100)};
  service_.SetPlan(plan);
  auto answer = request();
  ASSERT_TRUE(until([&] { return !answer->empty(); }));
  EXPECT_EQ(*answer, (std::vector<std::string>{"ok"}));
  ASSERT_TRUE(until([&] { return notes_->count("started") == 1; }));
  // Read straight after the call without turning any loop: a refusal for a running test is given
  // before requestSpeedTest returns.
  EXPECT_EQ(*request(), (std::vector<std::string>{"fail:KivraSDK:-1:正在测速"}));

  // Probes 0, 1, 2, 100 ms apart, no pause after the last; one network change meanwhile.
  ASSERT_TRUE(ap.endpoint().waitForDatagrams(1));
  {
    // The callback runs with the mutex held, so it must not lead back into Start(), which takes
    // the same lock. Exactly one call is made, and the report is checked for that number further
    // down.
    std::lock_guard<std::mutex> lock(gSpeedReachMu);
    ASSERT_TRUE(gSpeedReachChange);
    gSpeedReachChange();
  }
  // The sender reads the clock for its pause only once it has sent a probe, perhaps after the
  // test moved the clock on: step until the next probe leaves.
  auto stepUntilProbe = [&](size_t n) {
    // Ten tries of one real second each bound the wait, so a sender that has stopped fails the
    // case and does not hang it. Moving on by 100 ms per try matches the plan's gap.
    for (int i = 0; i < 10; ++i) {
      clock_.advanceMs(100);
      if (ap.endpoint().waitForDatagrams(n, std::chrono::seconds(1))) return true;
    }
    return false;
  };
  ASSERT_TRUE(stepUntilProbe(2));
  ASSERT_TRUE(stepUntilProbe(3));
  ASSERT_TRUE(until([&] { return notes_->count("completed") == 1; }))
      << "the third reply completes before the time-out";
  EXPECT_EQ(notes_->count("progress"), 3u);
  EXPECT_LT(notes_->position("progress:3/3"), notes_->position("completed"))
      << "the last progress comes before the completion";
  EXPECT_EQ(ap.seqs(), (std::vector<uint32_t>{0, 1, 2}));
  for (const auto& d : ap.endpoint().received()) {
    auto probe = FacadeSpeedPeer::ParseProbe(d.data);
    ASSERT_TRUE(probe);
    // The probe is filled up to 100 bytes with 0x01, which the last byte shows; the ProbeSizes
    // test checks the fill as a whole.
    EXPECT_EQ(d.data.size(), 100u);
    EXPECT_EQ(d.data.back(), '\x01');
    EXPECT_EQ(probe->testId, 77u);
    EXPECT_EQ(probe->head.at(1), 77u);
    EXPECT_EQ(probe->head.at(2), 1001u) << "the user's tiny id";
    EXPECT_EQ(probe->head.at(3), static_cast<uint64_t>(kSdkAppId));
    EXPECT_EQ(probe->head.at(6), 7u);
    EXPECT_EQ(probe->head.at(7), 0x0100007Fu);
  }

  auto reqs = service_.requests();
  // Only one request reached the service, so the second one was refused locally without any
  // traffic.
  ASSERT_EQ(reqs.size(), 1u);
  // The room id 5 that request() puts into its parameter.
  EXPECT_EQ(reqs[0].numbers.at(1), 5u);
  EXPECT_EQ(reqs[0].numbers.at(2), 1u);
  EXPECT_EQ(reqs[0].numbers.at(3), 1u) << "reachable";
  EXPECT_EQ(reqs[0].numbers.at(4), 0u);
  EXPECT_EQ(reqs[0].numbers.at(5), 1u);
  EXPECT_EQ(reqs[0].numbers.at(6), 1u);
  EXPECT_EQ(reqs[0].numbers.at(7), 4u);
  EXPECT_EQ(reqs[0].strings.at(8), "Mac OS X" + kivraSystemVersion());

  // Waits separately for the report, since the completion seen above does not by itself tell when
  // the service's record becomes visible here.
  ASSERT_TRUE(until([&] { return service_.reports().size() == 1; }));
  auto rep = service_.reports()[0];
  EXPECT_EQ(rep.numbers.at(1), 77u);
  // The report carries 0 while the result handed to the delegate has the clock's wall time, so the
  // two must not be expected to agree.
  EXPECT_EQ(rep.numbers.at(2), 0u) << "test time 0";
  EXPECT_EQ(rep.numbers.at(16), 0u);
  EXPECT_EQ(rep.numbers.at(17), 0u);
  EXPECT_EQ(rep.numbers.at(12), static_cast<uint64_t>(kSdkAppId));
  EXPECT_EQ(rep.numbers.at(15), 1u) << "network changes while probing";
  ASSERT_EQ(rep.results.size(), 1u);
  EXPECT_EQ(rep.results[0].at(2), ap.port());
  EXPECT_EQ(rep.results[0].at(3), 0x0100007Fu) << "the client address the access point saw";
  EXPECT_EQ(rep.results[0].at(4), 3u);
  EXPECT_EQ(rep.dwSeqs[0], (std::vector<uint32_t>{0, 1, 2}));
  {
    std::lock_guard<std::mutex> lock(notes_->mu);
    EXPECT_EQ(notes_->events.back(), "completed:0:测速完成，上报成功");
    ASSERT_TRUE(notes_->result);
    // Exact equality holds because the manual clock has not moved since the test completed.
    EXPECT_EQ(notes_->result->testTime, static_cast<uint64_t>(clock_.wallMs()));
    EXPECT_EQ(notes_->result->results.size(), 1u);
    EXPECT_EQ(notes_->result->recv_pkg_num, 3);
  }
  EXPECT_TRUE(manager().isCompleted());
  EXPECT_FALSE(manager().holdsSenderForTesting()) << "the completion joined the sender";
}

// Walks through the ways a plan can be turned down. All rows share one manager, so each also
// proves that the row before left it idle: otherwise the next request would be answered with the
// refusal for a running test.
TEST_F(SpeedTestRoad, RefusalsReturnToIdle) {
  struct Row {
    int32_t head;
    int32_t result;
    bool garbage;
    const char* expected;
  } rows[] = {
      {0, -3, false, "fail:KivraSDK:-3:用户日测速超过最大次数"},
      {0, -2, false, "fail:KivraSDK:-2:测速请求异常"},
      {0, -1, false, "fail:KivraSDK:-1:过载"},
      {0, -4, false, "fail:KivraSDK:-4:未知错误"},
      {5, 0, false, "fail:KivraSDK:5:request speed test succ. parse response fail"},
      {0, 0, true, "fail:KivraSDK:8052:parse response fail"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    FacadeSpeedPeer::Plan plan;
    plan.headResult = r.head;
    plan.result = r.result;
    plan.garbage = r.garbage;
    service_.SetPlan(plan);
    auto answer = request();
    ASSERT_TRUE(until([&] { return !answer->empty(); }));
    EXPECT_EQ(*answer, (std::vector<std::string>{r.expected}));
    EXPECT_TRUE(manager().isCompleted()) << "idle again";
  }
  // Packet counts whose total does not fit a signed 32-bit count: refused, nothing probed.
  for (const std::vector<uint32_t>& counts :
       {std::vector<uint32_t>{0x7FFFFFFF, 1}, std::vector<uint32_t>{0xFFFFFFFF}}) {
    // 0x7FFFFFFF plus 1 is 2^31, one more than a signed 32-bit count holds, although each count
    // fits by itself. 0xFFFFFFFF is already too large alone and would read as -1 if it were
    // narrowed.
    FacadeSpeedPeer::Plan plan;
    for (uint32_t cnt : counts) {
      FacadeSpeedPeer::Access a;
      a.ip = 0x0100007F;
      a.port = 9;
      a.cnt = cnt;
      plan.access.push_back(a);
    }
    service_.SetPlan(plan);
    auto answer = request();
    ASSERT_TRUE(until([&] { return !answer->empty(); }));
    EXPECT_EQ(*answer, (std::vector<std::string>{"fail:KivraSDK:8052:parse response fail"}));
    EXPECT_TRUE(manager().isCompleted());
  }
  // A failure below the facade keeps its origin: the module is ORLET, and the relay's code and
  // text arrive unchanged, while the refusals above carry the facade's own module name.
  relay_->SetFault(AvRelayPeer::kVideoInfoCmd, AvRelayPeer::Fault::kErrorCode, 1234, "down");
  auto answer = request();
  ASSERT_TRUE(until([&] { return !answer->empty(); }));
  EXPECT_EQ(*answer, (std::vector<std::string>{"fail:ORLET:1234:down"}));
  EXPECT_TRUE(manager().isCompleted());
}

TEST_F(SpeedTestRoad, PlansBeyondTheProbeLimitAreRefused) {
  // Every probe keeps a record until the test ends: a plan asking for more than the setting allows
  // (in probes summed over its access points, or in access points) is refused before probing.
  SpeedEchoPeer ap;
  echoing(ap);
  struct Row {
    const char* max;  // the setting; null: its default
    std::vector<uint32_t> counts;
  } rows[] = {
      {nullptr, {4097}}, {nullptr, {4000, 97}}, {"4", {5}}, {"4", {3, 2}}, {"4", {0, 0, 0, 0, 0}},
  };
  // Both default rows ask for 4097 probes, once at a single access point and once as 4000 + 97.
  // With the setting at 4, the row of five zeros sums to no probes at all and is refused for its
  // five access points alone.
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.counts));
    // Removes the limit a former row set, so that a row with a null max really meets the default.
    platform::Settings::clearOverrides();
    if (r.max) platform::Settings::set(kSpeedTestMaxProbesSetting, r.max);
    FacadeSpeedPeer::Plan plan;
    for (uint32_t cnt : r.counts) plan.access.push_back(access(ap, cnt));
    service_.SetPlan(plan);
    auto answer = request();
    ASSERT_TRUE(until([&] { return !answer->empty(); }));
    EXPECT_EQ(*answer, (std::vector<std::string>{"fail:KivraSDK:8052:parse response fail"}));
    EXPECT_TRUE(manager().isCompleted()) << "idle again";
  }
  // Real time, because the absence of a datagram cannot be waited for: a probe sent by mistake
  // gets the chance to arrive before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ap.endpoint().received().empty()) << "nothing probed";
  EXPECT_EQ(notes_->count("started"), 0u);

  // A plan at the limit runs.
  SpeedEchoPeer ap2;
  echoing(ap2);
  FacadeSpeedPeer::Plan plan;
  // The last row's setting of 4 is still in force, and 2 + 2 probes meet it exactly, so the limit
  // itself is allowed.
  plan.access = {access(ap, 2), access(ap2, 2)};
  service_.SetPlan(plan);
  auto answer = request();
  ASSERT_TRUE(until([&] { return !answer->empty(); }));
  EXPECT_EQ(*answer, (std::vector<std::string>{"ok"}));
  // No clock step is needed: the gap is 0, and the fourth reply completes the test before any
  // time-out.
  ASSERT_TRUE(until([&] { return notes_->count("completed") == 1; }));
  EXPECT_EQ(notes_->count("progress:4/4"), 1u);
}

// Both halves end by time-out, first with no access point at all and then with one that never
// answers. The service, the notes and the clock carry over, so counts in the second half include
// the first.
TEST_F(SpeedTestRoad, EmptyListAndSilenceEndAtTheirTimeOuts) {
  FacadeSpeedPeer::Plan plan;
  service_.SetPlan(plan);
  auto answer = request();
  ASSERT_TRUE(until([&] { return notes_->count("started") == 1; }));
  ASSERT_TRUE(timerArmed(speedtest::kEmptyListTimeoutMs));  // by the sender, once it has sent
  // One millisecond short of the time-out, then the last one: 4999 + 1 = 5000. The pair shows that
  // the timer fires neither early nor late.
  clock_.advanceMs(4999);
  main_.runPending();
  EXPECT_EQ(notes_->count("completed"), 0u);
  clock_.advanceMs(1);
  ASSERT_TRUE(until([&] { return notes_->count("completed") == 1; }));
  ASSERT_EQ(service_.reports().size(), 1u);
  // A test without access points is still reported, with an empty result list.
  EXPECT_TRUE(service_.reports()[0].results.empty());

  // Silence: probing ends the last access point's time-out (in ms) after its last probe;
  // strangers and duplicates are not counted.
  SpeedEchoPeer quiet, twice;
  quiet.dropSeqs({0, 1});
  echoing(twice);
  peer::UdpFaults dup;
  // Every reply is sent twice, so two probes bring four datagrams, of which only two may count.
  dup.duplicate = 1.0;
  twice.endpoint().setFaults(dup);
  plan.access = {access(twice, 2), access(quiet, 2)};
  // Both get the same value, so the 1500 ms expected below holds whichever of the two is taken.
  plan.access[0].timeout = plan.access[1].timeout = 1500;
  plan.testId = 78;
  service_.SetPlan(plan);
  answer = request();
  ASSERT_TRUE(until([&] { return notes_->count("started") == 2; }));
  // Confirms that the probes did reach the silent peer, so the missing replies come from dropSeqs
  // and not from an unfinished sender.
  ASSERT_TRUE(quiet.endpoint().waitForDatagrams(2));
  ASSERT_TRUE(until([&] { return notes_->count("progress:2/4") == 1; }));
  ASSERT_TRUE(timerArmed(1500));                               // slid on by the reply
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for the duplicates
  main_.runPending();
  // The first half had no probes and added no progress events, so the total of 2 belongs to this
  // half alone.
  EXPECT_EQ(notes_->count("progress"), 2u) << "duplicates are not counted";
  clock_.advanceMs(1499);
  main_.runPending();
  // This one completion is the first half's; the second must not appear before the full 1500 ms
  // have passed.
  EXPECT_EQ(notes_->count("completed"), 1u);
  clock_.advanceMs(1);
  ASSERT_TRUE(until([&] { return notes_->count("completed") == 2; }));
  ASSERT_TRUE(until([&] { return service_.reports().size() == 2; }));
  auto rep = service_.reports()[1];
  // The silent access point keeps its place in the report with an empty sequence list and is not
  // left out.
  ASSERT_EQ(rep.results.size(), 2u);
  EXPECT_EQ(rep.dwSeqs[0], (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(rep.dwSeqs[1].empty());
}

TEST_F(SpeedTestRoad, CancelWhileRequestingAndTwice) {
  // The relay swallows the request, which holds the manager in its requesting state until the
  // request runs into its own time-out.
  relay_->SetFault(AvRelayPeer::kVideoInfoCmd, AvRelayPeer::Fault::kSilence);
  service_.SetPlan(FacadeSpeedPeer::Plan{});
  auto answer = request();
  EXPECT_EQ(*request(), (std::vector<std::string>{"fail:KivraSDK:-1:正在测速"}))
      << "refused while requesting";
  auto cancelled = std::make_shared<std::atomic<int>>(0);
  // The first cancel is accepted but not answered yet, and the second is refused because a cancel
  // is already under way. Either callback may be null, as the two calls show.
  manager().cancelSpeedTest([cancelled] { (*cancelled)++; }, nullptr);
  std::vector<std::string> second;
  manager().cancelSpeedTest(nullptr, [&](int32_t c, const std::string& t) {
    second.push_back(std::to_string(c) + ":" + t);
  });
  EXPECT_EQ(second, (std::vector<std::string>{"-1:已经处于取消状态，或测速已完成"}))
      << "at once, on the calling thread";
  // Gives an answer sent too early the time to show up, with the loop turned once before the
  // check, so the 0 below is not just an undelivered callback.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  platform::MainLoop::instance().runPending();
  EXPECT_EQ(cancelled->load(), 0) << "waits for the request's answer";
  // Moves the clock one second per check until the silent request times out; that late answer is
  // what lets the cancel finish.
  ASSERT_TRUE(until([&] {
    clock_.advanceMs(1000);
    return cancelled->load() == 1;
  }));
  EXPECT_TRUE(manager().isCompleted());
  EXPECT_EQ(notes_->count("completed"), 0u) << "a cancelled test reports nothing";
}

// A cancel while the sender pauses between probes ends and joins it before the cancel answers,
// with the clock standing still: no probe after the cancel, no thread left behind.
TEST_F(SpeedTestRoad, CancelWhileProbingEndsTheSender) {
  SpeedEchoPeer ap;
  echoing(ap);
  ap.dropSeqs({0, 1, 2});  // silent: nothing completes the test but the cancel
  FacadeSpeedPeer::Plan plan;
  // The pause of 60000 ms never passes, since this case does not move the clock. Only being woken
  // by the cancel can end the sender, and a plain wait on the clock would hang here.
  plan.access = {access(ap, 3, 60000)};
  service_.SetPlan(plan);
  auto answer = request();
  ASSERT_TRUE(until([&] { return notes_->count("started") == 1; }));
  ASSERT_TRUE(ap.endpoint().waitForDatagrams(1));
  // Makes the later check meaningful: the sender is held now, so its absence afterwards is the
  // work of the cancel.
  EXPECT_TRUE(manager().holdsSenderForTesting());
  auto cancelled = std::make_shared<std::atomic<int>>(0);
  manager().cancelSpeedTest([cancelled] { (*cancelled)++; }, nullptr);
  ASSERT_TRUE(until([&] { return cancelled->load() == 1; }));
  EXPECT_FALSE(manager().holdsSenderForTesting()) << "joined before the cancel answered";
  EXPECT_TRUE(manager().isCompleted());
  // Only the first of three probes left, so waking the sender from its pause does not make it send
  // the next one.
  EXPECT_EQ(ap.endpoint().received().size(), 1u);
  EXPECT_EQ(notes_->count("completed"), 0u);
}

TEST(SpeedTestPackets, ProbeSizes) {
  morvane::im::groupvideo::commonoperate::SpeedTestHeadPkt head;
  BuildReqBody::buildSpeedTestPkgHead(&head, 77, 1, 7, 0x0100007F, 1'700'000'000'000ull);
  // The head's serialised length depends on its values, so the offsets below are computed: 14
  // bytes of framing plus p is the smallest complete packet.
  const size_t p = head.ByteSizeLong();
  // Passed by pointer as an in-out value: the wished size goes in and the real size comes out.
  uint16_t size = 100;
  auto probe = BuildReqBody::buildSpeedTestPkg(head, &size);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->size(), 100u);
  EXPECT_EQ(probe->substr(14 + p), std::string(100 - 14 - p, '\x01'));
  // Less than 14 + p, so the packet is not cut: it grows to its minimum, and size is raised to
  // match.
  size = 20;
  probe = BuildReqBody::buildSpeedTestPkg(head, &size);
  EXPECT_EQ(probe->size(), 14 + p);
  EXPECT_EQ(size, 14 + p);
  // Bytes 2 and 3 hold the asked-for 20 as 0x0014, high byte first, and not the real length. A
  // reader must not take this field for the number of bytes that follow.
  EXPECT_EQ(probe->substr(2, 2), std::string("\x00\x14", 2)) << "pkt_len keeps the request";
  auto parsed = BuildReqBody::parseSpeedTestRsp(*probe);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->test_id, 77u);
  EXPECT_EQ(parsed->pbPkg.seq, 1u);
  // 13 bytes are one short of the framing and are refused before any head is read; the next line
  // leaves off just the last byte of a complete packet, which must be refused as well.
  EXPECT_FALSE(BuildReqBody::parseSpeedTestRsp(probe->substr(0, 13)));
  EXPECT_FALSE(BuildReqBody::parseSpeedTestRsp(probe->substr(0, 14 + p - 1)));
}

}  // namespace
}  // namespace kivra
