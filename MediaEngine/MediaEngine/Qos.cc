/*
 * Turns sequence numbers, timestamps and arrival times of received packets into loss, jitter and
 * rate figures. CalQosParam gathers packets into windows and evaluates loss once five are filled.
 * UpdateStatistics keeps running counts per packet, and Statistics reports how far they moved
 * since its last report. RateWindow is independent of both and takes its time from the caller
 * instead of reading the clock.
 */
#include "MediaEngine/MediaEngine/Qos.h"

#include <algorithm>
#include <cstdlib>

#include "MediaEngine/include/LogWriter.h"
#include "libOSCpp/SysGetTickCount.h"

namespace {

// The narrowed tick wraps after about 49.7 days, which unsigned differences survive: from
// 4294967290 to 10 is 16 ms.
std::uint32_t QosNow() { return static_cast<std::uint32_t>(VELM_AACLIB_SDK::SysGetTickCount()); }

std::uint32_t QosAbsDiff(std::int32_t v) {
  // Negating in 64 bits keeps the lowest 32-bit value, -2147483648, from overflowing.
  return v < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(v))
               : static_cast<std::uint32_t>(v);
}

// Whether `seq` advances the highest number seen: above it, a 16-bit wrap, or a sender restart
// (more than 256 below). While the highest is below 256 there is no room for a restart, so a
// number not above it is an old packet (an early duplicate must not count a cycle).
bool QosIsInOrder(std::uint32_t seq, std::uint32_t highest) {
  // With the highest at 1000, 700 counts as a restart (744 > 700) but 800 as an old packet. With
  // the highest at 65530, 3 counts as a wrap.
  if (seq > highest) return true;
  if (highest > 65280 && seq < 255) return true;
  return highest >= 256 && highest - 256 > seq;
}

}  // namespace

LossWindowEstimator& ProcessLossWindowEstimator() {
  static LossWindowEstimator estimator;
  return estimator;
}

void ResetLossWindow(LossWindowEstimator* e) {
  if (e == nullptr) return;
  // The next packet sets the start fields of the window, so they need no clearing here. The five
  // window slots are also left alone, since each is rewritten before the next evaluation reads it.
  e->newWindow = true;
  e->windowIndex = 0;
  e->previousLoss = 0.0F;
  e->loss = 0.0F;
  e->averageVariation = 0;
  e->receivedSum = 0;
  e->expectedSum = 0;
}

float CalQosParam(LossWindowEstimator* e, std::uint32_t sequence, std::uint32_t timeStamp) {
  if (e == nullptr) return 0.0F;
  const std::uint32_t now = QosNow();
  if (e->newWindow) {
    e->newWindow = false;
    e->windowStartSeq = sequence;
    e->windowStartTick = now;
    e->windowPackets = 1;
    e->largestVariation = 0;
    e->lastVariation = 0;
    e->lastTimeStamp = timeStamp;
    e->lastArrivalTick = now;
  } else {
    ++e->windowPackets;
  }
  e->lastSeq = sequence;
  // Arrival gap minus timestamp gap, so timestamps must count milliseconds too. Packets stamped 20
  // apart that arrive 35 apart give 15. The first packet of a window gives 0, because both gaps
  // start there.
  const std::uint32_t v = QosAbsDiff(static_cast<std::int32_t>((now - e->lastArrivalTick) -
                                                            (timeStamp - e->lastTimeStamp)));
  e->largestVariation = std::max(e->largestVariation, v);
  e->lastVariation = v;
  e->lastTimeStamp = timeStamp;
  e->lastArrivalTick = now;

  const std::uint32_t elapsed = now - e->windowStartTick;
  if (elapsed < 200) return e->loss;

  // Sequence numbers of one window count modulo 200.
  std::int32_t diff = static_cast<std::int32_t>(sequence - e->windowStartSeq);
  // A window from 190 to 5 gives -185 + 200 = 15, so 16 packets were expected.
  if (diff < 0) diff += 200;
  const std::uint32_t expected = static_cast<std::uint32_t>(diff) + 1;
  if (e->windowIndex > 4) e->windowIndex = 0;
  e->averagedVariations[e->windowIndex] = (v + e->largestVariation) / 2;
  // More packets than expected means duplicates or reordering. Such a window is stored as zeros
  // and so has no weight in the loss, though its variation still counts.
  if (e->windowPackets <= expected) {
    e->windows[e->windowIndex] = {e->windowPackets, expected, elapsed};
  } else {
    e->windows[e->windowIndex] = {};
  }
  ++e->windowIndex;
  if (e->windowIndex < 5) {
    e->newWindow = true;
    return e->loss;
  }

  std::uint32_t received = 0, expectedSum = 0, durations = 0, variations = 0;
  for (int i = 0; i < 5; ++i) {
    received += e->windows[i].received;
    expectedSum += e->windows[i].expected;
    durations += e->windows[i].duration;
    variations += e->averagedVariations[i];
    e->windows[i] = {};
    e->averagedVariations[i] = 0;
  }
  e->receivedSum = received;
  e->expectedSum = expectedSum;
  // With 100 expected and 95 received over the five windows the loss is 5.0 percent. The 64-bit
  // step makes the subtraction signed.
  e->loss = expectedSum == 0 ? 0.0F
                             : static_cast<float>(static_cast<std::int64_t>(expectedSum) - received) *
                                   100.0F / static_cast<float>(expectedSum);
  e->averageVariation = variations / 5;
  if (e->loss > 0.0F) {
    AVLOG(3, "unnamed", "calc lost pkg rate: [%f][%u][%u] %u %u ", static_cast<double>(e->loss),
          e->averageVariation, durations, expectedSum, received);
  }
  // A trace of loss in two evaluations in a row is noise.
  if ((e->previousLoss + e->loss) * 0.5F <= 0.01F) e->loss = 0.0F;
  // Stored after the noise rule, so a suppressed value counts as 0 in the next evaluation.
  e->previousLoss = e->loss;
  e->windowIndex = 0;
  e->newWindow = true;
  return e->loss;
}

void ResetReceiveStats(RtpReceiveStats* stats) {
  if (stats == nullptr) return;
  *stats = RtpReceiveStats{};
  // Starts the one-second report interval now, so until it has passed Statistics answers the zeros
  // set above.
  stats->_lastReportTick = QosNow();
}

void UpdateStatistics(RtpReceiveStats* s, std::uint32_t sequence, std::uint32_t timeStamp) {
  if (s == nullptr) return;
  const std::uint32_t now = QosNow();
  if (s->_highestSeq == 0 && s->_seqCycles == 0) {
    s->_baseSeq = sequence;
    s->_highestSeq = sequence;
    s->_receivedInorderPacketCount = 1;
    s->_lastArrivalTick = now;
    return;
  }
  if (!QosIsInOrder(sequence, s->_highestSeq)) {
    ++s->_receivedOldPacketCount;
  } else {
    ++s->_receivedInorderPacketCount;
    // A wrap and a sender restart both arrive here with a lower number, so both raise the cycle
    // count.
    if (static_cast<std::int32_t>(sequence - s->_highestSeq) < 0) ++s->_seqCycles;
    s->_highestSeq = sequence;
    // Packets sharing a timestamp, such as parts of one frame, give no new sending gap to compare,
    // so they leave the jitter alone.
    if (timeStamp != s->_lastTimeStamp && s->_receivedInorderPacketCount >= 2) {
      const std::uint32_t d = QosAbsDiff(static_cast<std::int32_t>(
          (now - s->_lastArrivalTick) + (s->_lastTimeStamp - timeStamp)));
      if (d <= 4999) {
        const std::int32_t oldJitter = static_cast<std::int32_t>(s->_jitterQ4);
        const std::int32_t diffQ4 = static_cast<std::int32_t>(16 * d) - oldJitter;
        // Moves the jitter a sixteenth of the way to the new difference, with 8 added for
        // rounding. From 0, a difference of 10 ms gives (160 + 8) >> 4 = 10, which is 0.625 ms in
        // sixteenths.
        s->_jitterQ4 = static_cast<std::uint32_t>(oldJitter + ((diffQ4 + 8) >> 4));
        const std::int32_t old2 = static_cast<std::int32_t>(s->_jitterQ4Second);
        s->_jitterQ4Second = static_cast<std::uint32_t>(
            old2 + ((static_cast<std::int32_t>(16 * d) - old2 + 8) >> 4));
        if (d >= 401) {
          AVLOG(3, "unnamed", "timeDiffSamples:%d,jitterDiffQ4 :%d, _jitterQ4%d,",
                static_cast<int>(d), diffQ4, static_cast<int>(s->_jitterQ4));
        }
      }
    }
    s->_lastArrivalTick = now;
  }
  s->_lastTimeStamp = timeStamp;
}

int Statistics(RtpReceiveStats* s, std::uint32_t* expectedOut, std::uint32_t* receivedOut,
               std::uint32_t* jitterOut, float* fractionLost) {
  if (s == nullptr) return 0;
  auto fraction = [](std::uint32_t expected, std::uint32_t received) {
    // The first test avoids a division by zero. With 50 expected and 45 received the result is
    // 0.1, a fraction and not the percentage CalQosParam gives.
    if (expected == 0 || expected == received) return 0.0F;
    return static_cast<float>(static_cast<std::int64_t>(expected) - received) /
           static_cast<float>(expected);
  };
  const std::uint32_t now = QosNow();
  if (now - s->_lastReportTick < 1000) {
    if (expectedOut) *expectedOut = s->_lastReportTotalPacket;
    if (receivedOut) *receivedOut = s->_lastReportRealPacket;
    if (jitterOut) *jitterOut = s->_lastReportJitter;
    if (fractionLost) *fractionLost = fraction(s->_lastReportTotalPacket, s->_lastReportRealPacket);
    return 0;
  }
  s->_lastReportTick = now;
  if (!s->_reported) {
    s->_reported = true;
    // One below the base, so that the first packet itself is counted: base 100 and highest 149
    // give 149 - 99 = 50.
    s->_lastReportSeqMax = s->_baseSeq - 1;
  }
  // After a wrap or restart the highest number can lie below the last report's; 0 then replaces a
  // huge unsigned difference.
  const std::uint32_t expected =
      s->_highestSeq < s->_lastReportSeqMax ? 0 : s->_highestSeq - s->_lastReportSeqMax;
  if (expected >= 121) {
    AVLOG(1, "unnamed",
          "_receivedInorderPacketCount :%d, _lastReportInorderPackets%d,_receivedOldPacketCount=%d "
          "_lastReportInorderPackets:%d, _lastReportOldPackets:%d:_lastReportSeqMax%d ",
          static_cast<int>(s->_receivedInorderPacketCount),
          static_cast<int>(s->_lastReportInorderPackets),
          static_cast<int>(s->_receivedOldPacketCount),
          static_cast<int>(s->_lastReportInorderPackets),
          static_cast<int>(s->_lastReportOldPackets), static_cast<int>(s->_lastReportSeqMax));
  }
  const std::uint32_t received = (s->_receivedInorderPacketCount - s->_lastReportInorderPackets) +
                                 (s->_receivedOldPacketCount - s->_lastReportOldPackets);
  const std::uint32_t jitter = s->_jitterQ4 >> 3;
  s->_lastReportTotalPacket = expected;
  s->_lastReportRealPacket = received;
  s->_lastReportJitter = jitter;
  s->_lastReportJitterSecond = s->_jitterQ4Second / 16;
  // The running counts are never cleared by a report; these copies are what the next one
  // subtracts.
  s->_lastReportInorderPackets = s->_receivedInorderPacketCount;
  s->_lastReportOldPackets = s->_receivedOldPacketCount;
  s->_lastReportSeqMax = s->_highestSeq;
  AVLOG(1, "unnamed",
        "_lastReportTotalPacket :%d, _lastReportRealPacket%d,_lastReportJitter=%d "
        "_lastReportInorderPackets:%d, _lastReportOldPackets:%d:_lastReportSeqMax%d ",
        static_cast<int>(expected), static_cast<int>(received), static_cast<int>(s->_jitterQ4),
        static_cast<int>(s->_receivedInorderPacketCount),
        static_cast<int>(s->_receivedOldPacketCount), static_cast<int>(s->_highestSeq));
  if (expectedOut) *expectedOut = expected;
  if (receivedOut) *receivedOut = received;
  if (jitterOut) *jitterOut = jitter;
  if (fractionLost) *fractionLost = fraction(expected, received);
  return 0;
}

// The member order matters, as bucketCount_ must be set before it sizes buckets_. A 400 ms window
// gets 401 buckets, and widths below 1 are raised to 1.
RateWindow::RateWindow(std::int32_t windowMs, float scaleFactor)
    : bucketCount_(std::max(windowMs, 1) + 1),
      buckets_(new std::int32_t[static_cast<std::size_t>(bucketCount_)]()),
      scale_(scaleFactor / static_cast<float>(std::max(windowMs, 1))) {}

void RateWindow::Reset() {
  std::fill(buckets_.get(), buckets_.get() + bucketCount_, 0);
  total_ = 0;
  oldestTick_ = 0;
  oldestIndex_ = 0;
}

void RateWindow::EraseOld(std::int64_t nowMs) {
  const std::int64_t end = nowMs - bucketCount_;
  if (end < oldestTick_) return;
  // Stopping at a total of 0 avoids stepping through every idle millisecond, and relies on counts
  // not being negative, so that a zero total means empty buckets. At 1000 with 401 buckets, ticks
  // up to 599 go and 600 becomes the oldest.
  while (oldestTick_ <= end && total_ != 0) {
    total_ -= buckets_[static_cast<std::size_t>(oldestIndex_)];
    buckets_[static_cast<std::size_t>(oldestIndex_)] = 0;
    oldestIndex_ = (oldestIndex_ + 1) % bucketCount_;
    ++oldestTick_;
  }
  oldestTick_ = end + 1;
}

void RateWindow::Update(std::int32_t count, std::int64_t nowMs) {
  // A time before the window has no bucket and would make the index negative, so its count is
  // dropped.
  if (nowMs < oldestTick_) return;
  EraseOld(nowMs);
  const std::int64_t index = (nowMs - oldestTick_ + oldestIndex_) % bucketCount_;
  buckets_[static_cast<std::size_t>(index)] += count;
  total_ += count;
}

std::uint32_t RateWindow::Rate(std::int64_t nowMs) {
  EraseOld(nowMs);
  // With a 400 ms window and scale 1000/1024, 40960 bytes give 100. Adding 0.5 rounds to the
  // nearest whole number.
  return static_cast<std::uint32_t>(static_cast<float>(total_) * scale_ + 0.5F);
}
