#pragma once
// Measures delay and loss from the client to the audio/video service's interface machines.
//
// Course of one test (states on `isCompleted` and the phase number):
//   idle (completed) --requestMeasureSpeedWith--> requesting: the plan is asked for through the
//   relay ("tarsk.pbvideoinfo", sub-command 208)
//   requesting --plan answered--> waiting: one second on the main loop, then `startTest`
//   waiting --startTest--> probing: a fresh UDP socket on a random port, the probe sender on its
//   own thread (machines one after the other, `dwSendPkgNum` probes each, `dwInterval` ms
//   apart, sequence numbers running on across machines), and the overall time-out
//   probing --every probe answered | time-out | cancel--> idle
// A new plan request, a cancel or the release of the speeder ends whatever runs. Every phase
// has a number; a timer, start or notice of an ended phase does nothing, so each probing phase
// ends with exactly one `onAVMeasureSpeedPingCompleted`.
//
// A reply is matched to its probe by arithmetic (machine = seq / probes per machine, probe =
// seq mod probes per machine); only the first reply to a probe counts, and only when it comes
// from the probed machine's address and port.
//
// Threads: the plan request and `cancelMeasureSpeed` on the caller's thread; relay answers
// (and the request notices) on the access layer's reply thread; `startTest`, the time-out, the
// start, progress and end notices on the main loop (the end notice of a cancel on the caller's
// thread); the probe sender on its own thread; replies in arrival order on the speeder's serial
// queue, so progress notices keep their order. Pauses, the
// one-second wait and the time-out run on the speeder's clock. The plan and the counters are
// guarded by mu_; no callback runs under it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orlet/OrletIntRecords.h"
#include "orlet/VixAVSpeedPackets.h"

namespace platform {
class Clock;
class MainLoop;
class SerialQueue;
class UdpSocket;
}  // namespace platform

namespace orlet {

class VixAVMeasureSpeeder;

struct VixAVMeasureProgressItem {
  uint32_t recvPkgNum = 0;
  uint32_t totalPkgNum = 0;
};

struct VixAVMeasureSpeederItem {
  uint16_t interfacePort = 0;
  uint32_t interfaceIP = 0;
  std::string idc;
  std::optional<std::string> isp;
  uint32_t sendPkgNum = 0;
  uint32_t recvPkgNum = 0;
  uint64_t averageDelay = 0;  // milliseconds
};

// Every notice is optional (the defaults do nothing).
class VixAVMeasureSpeederDelegate {
 public:
  virtual ~VixAVMeasureSpeederDelegate() = default;
  virtual void onAVMeasureSpeedRequestSucc(VixAVMeasureSpeeder& speeder) {}
  virtual void onAVMeasureSpeedRequestFailed(const OMErrResp& error) {}
  virtual void onAVMeasureSpeedStarted(VixAVMeasureSpeeder& speeder) {}
  virtual void onAVMeasureSpeedProgress(const VixAVMeasureProgressItem& progress) {}
  virtual void onAVMeasureSpeedPingCompleted(VixAVMeasureSpeeder& speeder, bool byUser) {}
};

class VixAVMeasureSpeeder : public std::enable_shared_from_this<VixAVMeasureSpeeder> {
 public:
  static constexpr uint64_t kDefaultTimeoutSec = 180;
  static constexpr int kBindAttempts = 5;
  static constexpr size_t kPlanHeadSize = 18;

  using ReportSucc = std::function<void(const std::string& rspbody)>;
  using ReportFail = std::function<void(int32_t code, const std::string& tips)>;

  // The main loop and clock default to the process's.
  static std::shared_ptr<VixAVMeasureSpeeder> create(platform::MainLoop* main = nullptr,
                                                     platform::Clock* clock = nullptr);
  ~VixAVMeasureSpeeder();  // complete()
  VixAVMeasureSpeeder(const VixAVMeasureSpeeder&) = delete;
  VixAVMeasureSpeeder& operator=(const VixAVMeasureSpeeder&) = delete;

  void setDelegate(std::weak_ptr<VixAVMeasureSpeederDelegate> delegate);
  void setTimeout(uint64_t seconds) { timeout_.store(seconds); }
  uint64_t timeout() const { return timeout_.load(); }
  bool isCompleted() const { return isCompleted_.load(); }
  int16_t bussType() const { return bussType_.load(); }
  int16_t authType() const { return authType_.load(); }

  // Ends any running test and asks for a new plan. The relay's result: 0 sent; -1 not sent,
  // and the speeder is idle again.
  int32_t requestMeasureSpeedWith(int16_t bussType, int16_t authType);
  // Ends the running test; onAVMeasureSpeedPingCompleted(YES) on this thread.
  void cancelMeasureSpeed();
  // One item per interface machine in plan order; nothing without a plan.
  std::optional<std::vector<VixAVMeasureSpeederItem>> getMeasureResult();
  // Reports the measured plan (sub-command 210). The blocks run on the relay's reply thread.
  // The relay's result: -1 when not sent (no block).
  int32_t reportMeasureResult(ReportSucc succ, ReportFail fail);

  static std::string IDCSwitch(uint8_t code);
  static std::optional<std::string> ISPSwitch(uint8_t code);

  // The stored plan (a copy).
  std::optional<VixAVTestSpeedResp_PKG> testSpeedRespForTesting() const;
  uint16_t localPortForTesting() const;
  // Makes the next `count` binds fail as if the port were taken.
  void failBindsForTesting(int count) { failBinds_.store(count); }

 private:
  class SocketSink;
  VixAVMeasureSpeeder(platform::MainLoop& main, platform::Clock& clock);

  std::shared_ptr<VixAVMeasureSpeederDelegate> delegate() const;
  void pingInterfaceMachine(uint64_t phase);
  void startTest(uint64_t phase);
  void testSpeedMain(uint64_t phase, std::shared_ptr<platform::UdpSocket> socket);
  void onReply(uint64_t phase, const std::vector<uint8_t>& data, const std::string& host,
               uint16_t port);
  void onTimeOut(uint64_t phase);
  void measureSpeedPingCompleted(bool byUser, uint64_t phase);
  void complete();
  void cancnelTest() { complete(); }
  double nowSeconds() const;
  // Posts `task` to the main loop; it runs only while `phase` is still the current one.
  void postToMain(uint64_t phase, std::function<void(VixAVMeasureSpeeder&)> task,
                  std::chrono::nanoseconds delay = {});

  platform::MainLoop& main_;
  platform::Clock& clock_;
  std::unique_ptr<platform::SerialQueue> replyQueue_;
  std::atomic<uint64_t> timeout_{kDefaultTimeoutSec};
  std::atomic<bool> isCompleted_{true};
  std::atomic<uint64_t> phase_{0};
  std::atomic<int16_t> bussType_{0};
  std::atomic<int16_t> authType_{0};
  std::atomic<int> failBinds_{0};

  mutable std::mutex mu_;
  std::condition_variable wake_;                       // the sender's pauses
  std::weak_ptr<VixAVMeasureSpeederDelegate> delegate_;  // guarded by mu_
  std::optional<VixAVTestSpeedResp_PKG> testSpeedResp_;  // guarded by mu_
  int64_t recvPkgNum_ = 0;                               // guarded by mu_
  std::shared_ptr<platform::UdpSocket> udpSocket_;       // guarded by mu_
  std::shared_ptr<SocketSink> sink_;                     // guarded by mu_
  std::thread testSpeedThread_;                          // guarded by mu_
};

}  // namespace orlet
