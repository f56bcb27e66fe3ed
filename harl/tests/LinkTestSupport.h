#pragma once
// Shared pieces of the TCP link tests: the framework thread on a manual clock, a recording
// data delegate and a recording state delegate.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "harl/base/HarlTimer.h"
#include "harl/net/NetworkRecords.h"
#include "harl/net/PacketModule.h"
#include "harl/net/TcpConnect.h"
#include "platform/Clock.h"
#include "platform/RunLoopThread.h"

namespace harl::testing {

// "harlthread" on a manual clock, installed as the framework thread for the test's life.
class HarlThreadFixture {
 public:
  HarlThreadFixture() : loop_("harlthread", &clock_) { SetHarlThread(&loop_); }
  ~HarlThreadFixture() {
    loop_.shutdown();
    SetHarlThread(nullptr);
  }
  platform::RunLoopThread& loop() { return loop_; }
  platform::ManualClock& clock() { return clock_; }
  // Advances the clock and lets the loop fire what fell due.
  void advance(std::chrono::milliseconds d) {
    clock_.advance(d);
    loop_.postAndWait([] {});
  }
  void run(std::function<void()> f) { loop_.postAndWait(std::move(f)); }

 private:
  platform::ManualClock clock_;
  platform::RunLoopThread loop_;
};

// Thread-safe: the loop writes, the test reads.
class RecordingDataDelegate : public IHarlDataDelegate {
 public:
  void queue(std::string frame, std::uint32_t ticket) {
    std::lock_guard<std::mutex> lock(mu_);
    toSend_.push_back({std::move(frame), ticket});
  }
  const CNetworkRequestSO* HasPacketToSend() override { return nullptr; }
  bool onToSendPacket(int channel, OutPacket* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (toSend_.empty()) return false;
    out->frame = toSend_.front().first;
    out->ticket = toSend_.front().second;
    out->description = "test";
    toSend_.pop_front();
    return true;
  }
  void OnPacketSent(int channel, std::uint32_t ticket, std::uint32_t length) override {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.push_back({ticket, length});
    cv_.notify_all();
  }
  void onRecvPacket(int channel, const std::string& bytes) override {
    std::lock_guard<std::mutex> lock(mu_);
    received_.push_back(bytes);
    cv_.notify_all();
  }
  void onRecvPacket(const CNetworkResponseSO&, int) override {}
  void OnPacketSendFail(int, std::int32_t) override {}
  void OnRecvIllegalData(int channel, const std::uint8_t* bytes, int length) override {
    std::lock_guard<std::mutex> lock(mu_);
    illegal_.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  }
  void TrySendQueue() override {}

  std::vector<std::pair<std::uint32_t, std::uint32_t>> sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }
  std::vector<std::string> illegal() {
    std::lock_guard<std::mutex> lock(mu_);
    return illegal_;
  }
  bool waitForReceived(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return received_.size() >= n; });
  }
  bool waitForSent(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return sent_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, std::uint32_t>> toSend_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sent_;
  std::vector<std::string> received_;
  std::vector<std::string> illegal_;
};

struct StateReport {
  std::int32_t connId;
  std::int32_t state;
  std::optional<std::int64_t> ex;
};

class RecordingStateDelegate : public HarlTcpStateDelegate {
 public:
  void onConnect(std::int32_t connId, std::int32_t state, std::optional<std::int64_t> ex) override {
    std::lock_guard<std::mutex> lock(mu_);
    reports_.push_back({connId, state, ex});
    cv_.notify_all();
  }
  std::vector<StateReport> reports() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    reports_.clear();
  }
  std::vector<int> states() {
    std::vector<int> out;
    for (const auto& r : reports()) out.push_back(r.state);
    return out;
  }
  // Waits for a report of one of `states` and returns it.
  std::optional<StateReport> waitFor(std::vector<int> states,
                                     std::chrono::milliseconds t = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<StateReport> found;
    cv_.wait_for(lock, t, [&] {
      for (const auto& r : reports_) {
        for (int s : states) {
          if (r.state == s) {
            found = r;
            return true;
          }
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<StateReport> reports_;
};

}  // namespace harl::testing
