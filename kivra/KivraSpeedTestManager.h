#pragma once
// The facade speed test: asks the group-video service (relay sub-command 0x144) which access
// points to probe, sends numbered UDP probes to each, matches the echoes, computes the
// statistics and reports them (0x146).
//
// States: idle (isCompleted) → requesting (the plan is asked for) → probing (sender thread,
// socket receiving, time-out armed) → reporting (after the completion step; isCompleted is set
// again, so a new request may start) → idle. A failure before probing returns to idle. A cancel
// marks the test cancelled, waits (up to 30 s on the clock) for an outstanding request's
// answer, then completes it without a report; a cancelled test's service answer calls no block.
//
// Replies: only the first reply to a probe counts, and only from the probed access point's
// address and port; the others are ignored (no count, no progress). Each accepted reply moves
// the end of probing to `test_timeout` ms after it; probing ends when every planned probe was
// answered or at that time-out (after the last probe: the last access point's `test_timeout`
// ms, 5 s for an empty list).
//
// Threads: requests and cancels on the caller's thread (normally the main loop); relay answers
// on the access layer's reply thread; the sender on its own thread; replies on the serial queue
// "orlet.speedtest.queue"; the time-out on the manager's main loop. Flags and counts are
// atomic; the plan and its access points are guarded by planMu_, the client-address map by
// mapMu_ (never both at once); no callback runs under a lock. Pauses, the time-out and the
// cancel's wait run on the manager's clock. The completion joins the sender (which never
// completes a test itself), so a finished or cancelled test leaves no thread behind.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kivra/KivraResult.h"
#include "kivra/KivraSpeedTestRecords.h"

namespace harl {
class IReachabilitySource;
}

namespace platform {
class Clock;
class MainLoop;
class RunLoopThread;
class SerialQueue;
class UdpSocket;
}  // namespace platform

namespace kivra {

// Every notice is optional.
class KivraSpeedTestDelegate {
 public:
  virtual ~KivraSpeedTestDelegate() = default;
  virtual void onKivraSpeedTestStartSucc() {}
  virtual void onKivraSpeedTestStartFail(int32_t code, const std::string& msg) {}
  virtual void onKivraSpeedTestProgress(const SpeedTestProgressItem& progress) {}
  virtual void onKivraSpeedTestCompleted(const std::optional<SpeedTestResult>& result, int32_t code,
                                         const std::string& msg) {}
};

namespace speedtest {
inline constexpr uint32_t kRelationId = 808161124;
inline constexpr uint32_t kTestSubCmd = 324;    // 0x144, body command 8
inline constexpr uint32_t kReportSubCmd = 326;  // 0x146, body command 9
inline constexpr int16_t kBussType = 7;
inline constexpr int kBindAttempts = 5;
inline constexpr int kCancelWaitMs = 30000;
inline constexpr int kEmptyListTimeoutMs = 5000;
inline constexpr int32_t kParseFailCode = 8052;
inline constexpr const char* kParseFailText = "parse response fail";
}  // namespace speedtest

class KivraSpeedTestManager {
 public:
  using CancelFail = std::function<void(int32_t code, const std::string& msg)>;
  // The reachability source that counts network changes (the system's when unset).
  using ReachabilityFactory = std::function<std::unique_ptr<harl::IReachabilitySource>()>;

  static KivraSpeedTestManager& shareInstance();
  // Between tests (tests): the loop of the time-out and the notices, the clock (null: the
  // process's). A test still running ends without an answer, and the socket, its queue and the
  // reachability thread, which keep the clock they were made with, go; the next start makes them
  // again. A fixture gives its loop and clock back this way before they go.
  void configureForTesting(platform::MainLoop* main, platform::Clock* clock,
                           ReachabilityFactory reachability);

  void setDelegate(std::weak_ptr<KivraSpeedTestDelegate> delegate);
  void requestSpeedTest(const SpeedTestRequestParam& param, KivraSucc succ, KivraFail fail) {
    requestSpeedTest(param, 1, std::move(succ), std::move(fail));
  }
  void requestSpeedTest(const SpeedTestRequestParam& param, int32_t testPurpose, KivraSucc succ,
                        KivraFail fail);
  void cancelSpeedTest(KivraSucc succ, CancelFail fail);

  bool isCompleted() const { return isCompleted_.load(); }
  // Makes the next `count` binds fail as if the port were taken.
  void failBindsForTesting(int count) { failBinds_.store(count); }
  uint16_t localPortForTesting();
  // Whether a sender thread is still held (unjoined); none once a test has completed.
  bool holdsSenderForTesting();

  // The statistics of the current test, one item per access point.
  std::vector<SpeedTestResultItem> statisticsTestResults();
  SpeedTestResult createSpeedTestResult(const std::vector<SpeedTestResultItem>& items);

 private:
  KivraSpeedTestManager();
  void initStatisticsResult();
  void onAnswer(uint64_t phase, const std::string& rspbody, KivraSucc succ, KivraFail fail);
  void startTest(uint64_t phase);
  void startFailed(uint64_t phase, int32_t code, const std::string& msg);
  void sendMain(uint64_t phase);
  void onReply(const std::vector<uint8_t>& data, const std::string& host, uint16_t port);
  void armTimer(uint64_t phase, int64_t ms);
  void recvComplete(uint64_t phase);
  void complete();
  void reportMeasureResult(uint64_t phase);
  void notify(std::function<void(KivraSpeedTestDelegate&)> call);
  void endRequest();
  uint64_t nowMs() const;

  class Sink;
  platform::MainLoop* main_ = nullptr;
  platform::Clock* clock_ = nullptr;
  ReachabilityFactory reachabilityFactory_;

  std::atomic<bool> isCompleted_{true};
  std::atomic<bool> isCancelTest_{false};
  std::atomic<uint64_t> phase_{0};
  std::atomic<uint64_t> timerGen_{0};
  std::atomic<int> failBinds_{0};
  std::atomic<uint32_t> netChangeCnt_{0};
  std::atomic<int32_t> recvPkgNum_{0};

  std::mutex delegateMu_;
  std::weak_ptr<KivraSpeedTestDelegate> delegate_;  // guarded by delegateMu_

  std::mutex planMu_;
  std::condition_variable pauseCv_;                // the sender's pauses, with planMu_
  std::optional<SpeedTestRsp_0x8> testSpeedResp_;  // guarded by planMu_
  SpeedTestResult testResult_;                     // guarded by planMu_
  std::thread sender_;                             // guarded by planMu_

  std::mutex mapMu_;
  std::map<std::string, uint32_t> accessIpToClientIp_;  // guarded by mapMu_

  std::mutex reqMu_;
  std::condition_variable reqCv_;
  bool requestOutstanding_ = false;  // guarded by reqMu_

  std::mutex socketMu_;
  std::unique_ptr<platform::SerialQueue> queue_;                 // guarded by socketMu_
  std::shared_ptr<Sink> sink_;                                   // guarded by socketMu_
  std::shared_ptr<platform::UdpSocket> udpSocket_;               // guarded by socketMu_
  std::unique_ptr<platform::RunLoopThread> reachabilityThread_;  // guarded by socketMu_
  std::unique_ptr<harl::IReachabilitySource> reachability_;      // guarded by socketMu_
};

}  // namespace kivra
