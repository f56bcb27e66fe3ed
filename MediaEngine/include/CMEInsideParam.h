#pragma once
// The media engine's process-wide inside parameters: the UDT sender's congestion frame-skip
// decision (read by every video encoder's pacing) and the room engine's parameter callback
// (through which the encode and receive paths reach the UDT parameters).
//
// Thread safety: any thread. Creation and destruction of the instance are serialised; the three
// skip values and the callback pointer are atomics (the skip triple is written by one thread, the
// room engine's, and a reader may see a triple from two consecutive writes). The callback's owner
// detaches it (`SetObserver(nullptr)`) before it is destroyed; a call already under way may still
// reach it.

#include <atomic>
#include <cstdint>

// The room engine's face towards the media engine.
class IMEParamCallback {
 public:
  virtual ~IMEParamCallback() = default;
  // The UDT layer's fast-send mode.
  virtual std::uint8_t GetUDTModeFlag() = 0;
  // Audio/video sync differences of one sender (tiny id), in ms.
  virtual void SetSyncDiff(std::uint64_t tinyId, std::int32_t mainDiff, std::int32_t minDiff,
                           std::int32_t subDiff) = 0;
  // Receive figures handed through to the UDT receiver, the sender's 64-bit id first.
  virtual void SetRecvParam(std::uint64_t senderId, std::uint32_t a, std::uint32_t b,
                            std::uint32_t c, std::uint32_t d) = 0;
};

struct MECongestionSkipInfo {
  bool skip = false;
  std::uint32_t framesLeft = 0;
  std::uint32_t framesTotal = 0;
};

class CMEInsideParam {
 public:
  // Creates the instance on first use (any number of threads at once get the same one).
  static CMEInsideParam* GetInstance();
  static void DestroyInstance();

  // Stores the three values; with `skip` set, logs them at most once per 2001 ms.
  void SetCongestionSkipInfo(bool skip, std::uint32_t framesLeft, std::uint32_t framesTotal);
  MECongestionSkipInfo GetCongestionSkipInfo() const;

  // Null detaches.
  void SetObserver(IMEParamCallback* observer);
  // The observer's fast-send answer; false without observer.
  bool GetUDTModeFlag() const;
  void SetSyncDiff(std::uint64_t tinyId, std::int32_t mainDiff, std::int32_t minDiff,
                   std::int32_t subDiff) const;
  // A receive queue overflowed: the sender's id goes to the observer's receive-parameter
  // operation (the UDT receiver records it). False without observer.
  bool NotifyVideoBufferOverflow(std::uint64_t senderId) const;

 private:
  CMEInsideParam() = default;

  std::atomic<bool> skip_{false};
  std::atomic<std::uint32_t> framesLeft_{0};
  std::atomic<std::uint32_t> framesTotal_{0};
  std::atomic<IMEParamCallback*> observer_{nullptr};
  std::atomic<std::uint64_t> lastSkipLogMs_{0};
};
