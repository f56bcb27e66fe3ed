#pragma once
// The network emulation's impairment engine: drops (a repeating pattern and a random share),
// delays with jitter, and throttles the packets a room network processor hands it, then gives
// the survivors back to its delegate in due time.
//
// A pass (`Send`, `Recv` or `RunDuePass`) runs under the processing lock:
//   1. the packet counter grows by one;
//   2. a non-empty packet is queued: with a throttle in force it joins the throttle queue (at
//      most 20 packets, a further one is discarded) and the throttle lets through what its
//      token bucket allows; without one it goes through the drop decision into the delay queue,
//      due now + delay + (jitter > 0 ? random % jitter : 0);
//   3. every delay-queue record whose due tick has come moves, in queue order, to the output;
//   4. the output goes to the delegate once the processing lock is released.
// Nothing is released between passes: the owner asks `NextDueTick` after each pass and runs
// `RunDuePass` then, so the last packet of a burst is not held back for ever.
//
// Drop decision (a packet leaving the throttle, or entering the delay queue without one):
//   pattern: the pattern counter grows by one; a counter equal to a drop position drops the
//            packet; the counter restarts at 0 once it has reached the interval;
//   random:  random % 100 below the percentage drops it.
//
// Throttle (token bucket with a burst limit; times in ms of `Clock::process()`, rate in bytes
// per second, products cut toward zero):
//   tokens    = min(1,000,000, tokens + rate * (now - first reading) / 1000)
//   allowance = min(tokens, carry + rate * (now - second reading) / 1000)
//   while the first queued packet is smaller than both: both lose its size, the allowance is
//   kept as the carry, the packet goes through the drop decision into the delay queue and the
//   second reading becomes now (the carry is 0 once the queue is empty); then the first reading
//   becomes now.
//
// Packet blocks are malloc'd; ownership passes in with `Send`/`Recv` and out to the delegate.
// Threads: any; the processing lock serialises passes, the delegate lock guards the delegate.
// Lock order: the processing lock, then (briefly, to copy the pointer) the delegate lock. The
// delegate is called with neither held: passes on different threads may hand out their packets
// interleaved, as a real network may; passes on one thread keep their order.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace morvane::av {

// One set of impairments. `dwThrottle` is in units of 1024 bits per second (128 bytes/s) as the
// rules file gives it; 0 means no limit. `dwRandomDrop` is a percentage (above 100 counts as
// 100). `dwInterval` is the pattern-drop cycle in packets (0: no pattern); `vecDropPos` its
// 1-based positions. Delay and jitter are ms; the jitter is an exclusive upper bound.
struct tagInjury {
  std::uint32_t dwThrottle = 0;
  std::uint32_t dwRandomDrop = 0;
  std::uint32_t dwInterval = 0;
  std::vector<std::uint32_t> vecDropPos;
  std::uint32_t dwJitter = 0;
  std::uint32_t dwDelay = 0;
};

// A step of the dynamic schedule: its duration (s) and its end (ms from the schedule's start:
// this step's duration plus the end of the step before it).
struct tagInjuryStep : tagInjury {
  float fTime = 0;
  std::uint32_t dwEndTime = 0;
};

struct FreeBlock {
  void operator()(std::uint8_t* p) const;
};
using EmuBlock = std::unique_ptr<std::uint8_t, FreeBlock>;

// One queued packet.
struct tagSendMaps {
  EmuBlock pData;
  std::uint32_t dwLen = 0;
  std::uint64_t ullDueTick = 0;
  std::uint32_t dwSeq = 0;  // the packet counter when it entered
  std::uint64_t ullReleaseTick = 0;
};

// Implemented by the room network processor. Each call takes ownership of a malloc'd block.
class INetEmulationDelegate {
 public:
  // Sends a frame on the channel: one try, no time-out report.
  virtual void NetEmulation_SendFrame(std::uint8_t* bytes, std::uint32_t len) = 0;
  // Dispatches a frame as if the channel had just delivered it.
  virtual void NetEmulation_RecvFrame(std::uint8_t* bytes, std::uint32_t len) = 0;

 protected:
  ~INetEmulationDelegate() = default;
};

class INetEmulation {
 public:
  virtual ~INetEmulation() = default;
  virtual void SetInjury(const tagInjury& injury) = 0;
  // Take ownership of a malloc'd block (null or empty: a pass without a packet). Always true.
  virtual bool Send(std::uint8_t* bytes, std::uint32_t len) = 0;
  virtual bool Recv(std::uint8_t* bytes, std::uint32_t len) = 0;
  // Back in units of 1024 bits per second.
  virtual std::uint32_t GetThrottle() = 0;
  virtual std::uint32_t GetRandomDrop() = 0;
};

class CNetEmulation final : public INetEmulation {
 public:
  CNetEmulation() = default;
  ~CNetEmulation() override;

  void SetDelegate(INetEmulationDelegate* delegate);

  void SetInjury(const tagInjury& injury) override;
  bool Send(std::uint8_t* bytes, std::uint32_t len) override;
  bool Recv(std::uint8_t* bytes, std::uint32_t len) override;
  std::uint32_t GetThrottle() override;
  std::uint32_t GetRandomDrop() override;

  // A pass without a packet: drains the throttle and releases what is due (`recv` picks the
  // delegate's operation).
  void RunDuePass(bool recv);
  // The tick at which a pass next has something to release, or 0 when nothing is queued.
  std::uint64_t NextDueTick();

 private:
  bool Pass(EmuBlock packet, std::uint32_t len, bool recv);
  // Under m_mutex.
  bool DropDecision();
  void ToDelayQueue(tagSendMaps record, std::uint64_t now);
  // A record past the drop decision: into `output` when it is due at once and nothing waits in
  // the delay queue, else into the delay queue.
  void ToOutput(tagSendMaps record, std::uint64_t now, std::vector<tagSendMaps>& output);
  void ThrottleDrain(std::uint64_t now, std::vector<tagSendMaps>& output);

  std::atomic<INetEmulationDelegate*> m_pDelegate{nullptr};

  std::mutex m_mutex;  // the processing lock: everything below
  tagInjury m_injury;  // throttle held in bytes per second
  std::uint32_t m_dwPacketCount = 0xFFFFFFFF;
  std::uint32_t m_dwPatternCount = 0;
  std::deque<tagSendMaps> m_throttleQueue;
  std::uint64_t m_ullTokens = 0;
  std::uint64_t m_ullCarry = 0;
  bool m_bThrottleStarted = false;
  std::uint64_t m_ullFirstReading = 0;
  std::uint64_t m_ullSecondReading = 0;
  std::deque<tagSendMaps> m_delayQueue;
};

}  // namespace morvane::av
