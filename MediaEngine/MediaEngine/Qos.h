#pragma once
// Receive-side quality figures of the media engine: a loss-rate estimator over five windows of
// at least 200 ms, an RTP-style receive statistician with inter-arrival jitter, and a sliding
// byte-count window for the receive rate.
//
// Ticks are `SysGetTickCount` milliseconds (the process clock), used as unsigned 32-bit values;
// every difference is an unsigned 32-bit subtraction. Sequence numbers are the media packets'
// 16-bit numbers carried in u32.
//
// Thread safety: none of their own; the engine calls them under its own locks.

#include <cstdint>
#include <memory>

struct LossWindowRecord {
  std::uint32_t received = 0;
  std::uint32_t expected = 0;
  std::uint32_t duration = 0;
};

struct LossWindowEstimator {
  bool newWindow = true;
  std::uint32_t windowStartSeq = 0;
  std::uint32_t windowPackets = 0;
  std::uint32_t windowStartTick = 0;
  std::uint32_t largestVariation = 0;
  std::uint32_t lastVariation = 0;
  std::uint32_t lastTimeStamp = 0;
  std::uint32_t lastArrivalTick = 0;
  LossWindowRecord windows[5];
  std::uint32_t averagedVariations[5] = {};
  std::uint32_t windowIndex = 0;
  std::uint32_t lastSeq = 0;
  float previousLoss = 0.0F;
  float loss = 0.0F;
  std::uint32_t averageVariation = 0;
  std::uint32_t receivedSum = 0;
  std::uint32_t expectedSum = 0;
};

// The engine's one estimator (the media engine resets it whenever an engine is built).
LossWindowEstimator& ProcessLossWindowEstimator();

void ResetLossWindow(LossWindowEstimator* estimator);
// Feeds one received packet. Returns the loss percentage when a run of five windows has just
// completed; any other return value is meaningless.
float CalQosParam(LossWindowEstimator* estimator, std::uint32_t sequence, std::uint32_t timeStamp);

struct RtpReceiveStats {
  std::uint32_t _jitterQ4 = 0;  // jitter x 16
  std::uint32_t _jitterQ4Second = 0;
  std::uint32_t _lastArrivalTick = 0;
  std::uint32_t _lastTimeStamp = 0;
  std::uint32_t _baseSeq = 0;
  std::uint32_t _highestSeq = 0;
  std::uint32_t _seqCycles = 0;
  std::uint32_t _receivedOldPacketCount = 0;
  std::uint32_t _receivedInorderPacketCount = 0;
  std::uint32_t _lastReportInorderPackets = 0;
  std::uint32_t _lastReportOldPackets = 0;
  std::uint32_t _lastReportSeqMax = 0;
  std::uint32_t _lastReportTotalPacket = 0;
  std::uint32_t _lastReportRealPacket = 0;
  std::uint32_t _lastReportJitter = 0;
  std::uint32_t _lastReportJitterSecond = 0;
  std::uint32_t _lastReportTick = 0;
  bool _reported = false;  // whether a report was taken since the reset
};

void ResetReceiveStats(RtpReceiveStats* stats);
void UpdateStatistics(RtpReceiveStats* stats, std::uint32_t sequence, std::uint32_t timeStamp);
// At most one new report a second; calls in between repeat the last one. Any out pointer but
// `fractionLost` may be null. Returns 0.
int Statistics(RtpReceiveStats* stats, std::uint32_t* expected, std::uint32_t* received,
               std::uint32_t* jitter, float* fractionLost);

// A sliding window of byte counts, one bucket per millisecond.
class RateWindow {
 public:
  RateWindow(std::int32_t windowMs, float scaleFactor);
  void Reset();
  void Update(std::int32_t count, std::int64_t nowMs);
  // Total of the window times the scale (window 400 ms, scale 1000/1024: kilobytes a second).
  std::uint32_t Rate(std::int64_t nowMs);

 private:
  void EraseOld(std::int64_t nowMs);

  std::int32_t bucketCount_;
  std::unique_ptr<std::int32_t[]> buckets_;
  std::int32_t total_ = 0;
  std::int64_t oldestTick_ = 0;
  std::int32_t oldestIndex_ = 0;
  float scale_;
};
