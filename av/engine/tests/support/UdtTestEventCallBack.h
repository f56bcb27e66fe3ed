#pragma once
// Test doubles around the UDT sender.
//
// `UdtTestEventCallBack` plays the room network layer's part: SendData logs every packet with
// its tick (and hands it to an optional sink, such as a UDP socket towards a peer); SetTimer and
// KillTimer keep repeating timers that `RunFor` fires on the manual process clock, delivering
// each due id to the target's UDTOnTimer, in tick order and by ascending id within a tick.
// Single-threaded: call everything from the test's thread.
//
// `UdtRecordingParamCallback` records every report of the UDT parameters object.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "av/engine/UDT/udt/AVGUdtSend.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "platform/Clock.h"

namespace morvane::av::udtns::testing {

struct UdtSentPacket {
  std::uint32_t tick;
  std::uint32_t seq;  // packet sequence at offset 3
  std::uint16_t cmd;  // offset 7
  std::vector<std::uint8_t> bytes;
};

class UdtTestEventCallBack final : public IUDTSendEventCallBack {
 public:
  explicit UdtTestEventCallBack(platform::ManualClock& clock) : clock_(clock) {}

  void SetTarget(IUDTSend* target) { target_ = target; }
  void SetSink(std::function<void(const std::uint8_t*, std::uint32_t)> sink) {
    sink_ = std::move(sink);
  }

  void SendData(std::uint8_t* block, std::uint32_t len) override;
  void SetTimer(std::uint32_t intervalMs, std::uint32_t id) override;
  void KillTimer(std::uint32_t id) override;

  // Moves the clock `ms` forward, firing due timers on the way.
  void RunFor(std::uint32_t ms);
  bool HasTimer(std::uint32_t id) const { return timers_.count(id) != 0; }
  std::vector<std::uint32_t> TimerIds() const;

  const std::vector<UdtSentPacket>& Sent() const { return sent_; }
  std::vector<std::uint32_t> SendTicksOf(std::uint32_t seq) const;
  void ClearSent() { sent_.clear(); }

 private:
  struct Timer {
    std::uint32_t interval;
    std::int64_t nextMs;
  };
  platform::ManualClock& clock_;
  IUDTSend* target_ = nullptr;
  std::function<void(const std::uint8_t*, std::uint32_t)> sink_;
  std::map<std::uint32_t, Timer> timers_;
  std::vector<UdtSentPacket> sent_;
};

class UdtRecordingParamCallback final : public IUDTParamCallback {
 public:
  struct Skip {
    bool skip;
    std::uint32_t left, total;
  };
  struct Loss {
    std::uint32_t rate, transmissions, acknowledged, resends;
    bool seenBefore;
  };
  void SetCongestionSkipInfo(bool skip, std::uint32_t left, std::uint32_t total) override;
  void SetSendBufferLength(std::uint32_t ms) override;
  void SetSendLossInfo(std::uint32_t rate, std::uint32_t transmissions,
                       std::uint32_t acknowledged, std::uint32_t resends,
                       bool seenBefore) override;
  void SetCwnd(std::uint32_t packets) override;

  std::vector<Skip> skips();
  std::vector<std::uint32_t> bufferLengths();
  std::vector<Loss> losses();
  std::vector<std::uint32_t> cwnds();

 private:
  std::mutex mu_;
  std::vector<Skip> skips_;
  std::vector<std::uint32_t> bufferLengths_;
  std::vector<Loss> losses_;
  std::vector<std::uint32_t> cwnds_;
};

// A DataOut v2 frame of `mediaLen` bytes of media, packet sequence `seq`, in a raw data unit
// holding one reference for the caller.
UDTSendRawData* MakeDataOut(std::uint32_t seq, std::uint8_t subType, std::uint32_t mediaLen,
                            std::uint32_t senderSeq = 0);

}  // namespace morvane::av::udtns::testing
