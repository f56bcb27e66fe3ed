// CVideoEncoder: GOP type 7, the codec choosing its references, steered by the far end's
// decoder reports and key-frame requests.
//
// The reference window (key 47) is re-evaluated every two seconds of frames from the gaps the
// reports show between what the far end decoded and what is being coded, and from the share of
// frames it failed to decode; frames it failed are withdrawn from the codec's references (key
// 46). Requests for a key frame are honoured at most once per 1000 ms.

#include <algorithm>
#include <numeric>

#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/include/LogWriter.h"
#include "libOSCpp/SysGetTickCount.h"

namespace {

// The ring holds 256 records because frame indexes run from 0 to 255, so no two records in it
// share a frame index and a report's index pair matches one record at most.
constexpr int kG7HistorySize = 256;
// Ten ratios at one per two seconds of frames, so trend-based decisions start about twenty seconds
// in. The mean in Gop7FrameControl divides by a literal 10, which has to change together with this
// value.
constexpr int kG7RatioHistory = 10;
constexpr uint32_t kG7RequestSpacingMs = 1000;
// Caps every stored gap, so a window computed from the gaps cannot exceed 15.
constexpr int kG7MaxGap = 15;

// Truncating mean, summed in 64 bits: 3, 4 and 4 give 11 / 3 = 3. An empty list gives 0, which
// avoids a division by zero when a period brought no report.
int G7Average(const std::list<int32_t>& values) {
  if (values.empty()) return 0;
  int64_t sum = std::accumulate(values.begin(), values.end(), int64_t{0});
  return static_cast<int>(sum / static_cast<int64_t>(values.size()));
}

int G7Max(const std::list<int32_t>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace

// Takes no lock itself, yet it rewrites fields that the report and record methods change under
// gop7Mutex_, so the caller must hold that mutex.
void CVideoEncoder::Gop7ResetLocked() {
  // Own GOP numbers start at 1 and skip 0 when they wrap. With the last reported position set to 0
  // below, the first report, at 1 * 256 or more, therefore counts as newer.
  ownGopIndex_ = 1;
  ownFrameIndex_ = 0;
  lastPoc_ = lastRefPoc_ = 0;
  std::fill(dpbHistory_.begin(), dpbHistory_.end(), DpbHistoryEntry{});
  dpbPos_ = dpbFill_ = 0;
  m_nDecLastDpbFailedGOPIndex = m_nDecLastDpbFailedFrameIndex = 0;
  m_nDecoded2ScallbackFailedNum = 0;
  // Makes the next Gop7FrameControl ask for a key frame, since the emptied history offers nothing
  // to match reports against.
  keyRequest_ = true;
  refWindow_ = 10;
  above110_ = false;
  m_iNewGopIFrameInterval = 0;
}

// Compares what the codec reports about itself with the wanted rates and writes just the
// differences. It locks codecMutex_, a non-recursive mutex, so the caller must not already hold
// it.
void CVideoEncoder::Gop7RateFollowUp() {
  // Two seconds of frames, 30 at 15 fps. The floor of 1 keeps the modulo below from dividing by
  // zero.
  const uint32_t period = 2u * static_cast<uint32_t>(std::max(m_nFps_Enc, 1));
  if (m_nEncodeIndex % period != 0) return;
  std::lock_guard<std::mutex> lock(codecMutex_);
  const int codecRate = CodecRead(kVCodecGetBitRate);
  if (codecRate != m_nEncBitrate) {
    AVLOG(2, "CVideoEncoder", "NEWGOPLOG:: SetBitrate  EncodeFrame param encbitrate:%d bitrate:%d ",
          codecRate, m_nEncBitrate);
    CodecControl(kVCodecBitRate, m_nEncBitrate);
  }
  const int codecFps = CodecRead(kVCodecGetFrameRate);
  // A cap of 0 means that none is set.
  if (m_nEncodeCapFps != 0 && m_nEncodeCapFps != codecFps) {
    AVLOG(2, "CVideoEncoder",
          "NEWGOPLOG::EncodeFrame param nEncFpsT:%d m_nEncodeCapFps:%d m_nGop:%d m_nRealGOP:%d ",
          codecFps, m_nEncodeCapFps, m_nGop, m_nRealGOP);
    CodecControl(kVCodecFrameRate, m_nEncodeCapFps);
  }
  if (m_nFps_Enc != m_nFps) {
    AVLOG(2, "CVideoEncoder", "NEWGOPLOG::EncodeFrame param m_nFps_Enc:%d m_nFps:%d ", m_nFps_Enc,
          m_nFps);
    m_nFps_Enc = m_nFps;
    CodecControl(kVCodecFrameRate, m_nFps_Enc);
  }
}

// Pure decision step for the periodic evaluation. With window 10, target 6 and gapMax 8, a full
// history with trend 15 and ratio 7 gives 9, while trend 5 and ratio 2 gives 6 at once. Without a
// full history the window can only grow, up to gapMax.
int CVideoEncoder::NextRefWindow(int window, int target, int gapMax, bool historyFull, int trend,
                                 int ratio) {
  // Moderate loss: a larger target is taken immediately, a smaller one is approached by one per
  // evaluation.
  if (historyFull && trend <= 19 && ratio <= 9) window = target >= window ? target : window - 1;
  // Low loss replaces the single step above with the target itself, and it skips the raise to
  // gapMax, so the window may end below the largest gap.
  if (historyFull && trend <= 9 && ratio <= 4) {
    window = target;
  } else if (window < gapMax) {
    window = gapMax;
  }
  return window;
}

// Chooses the frame type, 0 for a key frame and 1 otherwise, and passes pending reference changes
// to the codec. It takes no lock although SetRequestKeyFrame and SyncRemoteDpbStatus change the
// same fields under gop7Mutex_, so the caller has to hold it.
int CVideoEncoder::Gop7FrameControl() {
  int type;
  if (keyRequest_) {
    type = 0;
    keyRequest_ = false;
    // A requested key frame lifts a small window back to 10: 4 becomes 10, 13 stays.
    refWindow_ = std::max(refWindow_, 10);
    CodecControl(kVCodecRefWindow, refWindow_);
    CodecControl(kVCodecRefSelect, above110_ ? 1 : 0);
    AVLOG(2, "CVideoEncoder",
          "NEWGOPLOG:: For Server EncSession: def_Method_SetFrameType to process the request I "
          "frame");
  } else {
    type = 1;
    // An interval of 0 turns periodic key frames off, and testing it first also protects the
    // modulo.
    if (m_iNewGopIFrameInterval != 0 &&
        m_nEncodeIndex % static_cast<uint32_t>(m_iNewGopIFrameInterval) == 0) {
      type = 0;
      AVLOG(2, "CVideoEncoder",
            "NEWGOPLOG:: For I Frame Protect: def_Method_SetFrameType to process I "
            "frame,m_iNewGopIFrameInterval: %d ,m_nEncodeIndex:%d\n",
            m_iNewGopIFrameInterval, m_nEncodeIndex);
    }
  }
  CodecControl(kVCodecFrameType, type);
  // Every POC gathered from the reports is handed over once, then the list is emptied so that the
  // next frame does not repeat it.
  for (int32_t poc : lostRefs_) CodecControl(kVCodecRefLost, poc);
  lostRefs_.clear();
  // Two failures with a window of 2 or less do not wait for the periodic evaluation. Gaps 2, 4 and
  // 9 have mean 5 and maximum 9, so the window becomes 5 + 4 / 2 = 7.
  if (m_nDecoded2ScallbackFailedNum >= 2 && refWindow_ <= 2 && !refGaps_.empty()) {
    const int a = G7Average(refGaps_);
    refWindow_ = a + (G7Max(refGaps_) - a) / 2;
    CodecControl(kVCodecRefWindow, refWindow_);
    CodecControl(kVCodecRefSelect, above110_ ? 1 : 0);
  }
  const uint32_t period = 2u * static_cast<uint32_t>(std::max(m_nFps_Enc, 1));
  // The first frames are left out: at 15 fps the period is 30, index 30 is still below 31, and the
  // first evaluation falls on index 60.
  if (m_nEncodeIndex >= 31 && m_nEncodeIndex % period == 0) {
    const int a = G7Average(refGaps_);
    const int x = G7Max(refGaps_);
    const int target = a + (x - a) / 2;
    // Percentage of failed frames in this period: 3 failures over 60 frames give 300 / 61 = 4. The
    // added 1 avoids dividing by zero, and the cap is needed because failures may concern frames
    // coded in an earlier period.
    const int ratio = std::min(m_nDecoded2ScallbackFailedNum * 100 / (framesCounter_ + 1), 100);
    ratioHistory_.push_back(ratio);
    while (static_cast<int>(ratioHistory_.size()) > kG7RatioHistory) ratioHistory_.pop_front();
    const bool full = static_cast<int>(ratioHistory_.size()) == kG7RatioHistory;
    int trend = 0;
    if (full) {
      const int mean = std::accumulate(ratioHistory_.begin(), ratioHistory_.end(), 0) / 10;
      // Halfway between mean and peak, so one bad period still weighs: mean 4 and maximum 12 give
      // 8.
      trend = mean + (G7Max(ratioHistory_) - mean) / 2;
    }
    refWindow_ = NextRefWindow(refWindow_, target, x, full, trend, ratio);
    CodecControl(kVCodecRefWindow, refWindow_);
    CodecControl(kVCodecRefSelect, above110_ ? 1 : 0);
    // Must be filled before the counters are cleared, since the getters read the last finished
    // period from here.
    snapshot_ = {ratio, trend, keyFramesForRequests_, requestCount_, reportCount_,
                 m_nDecoded2ScallbackFailedNum};
    refGaps_.clear();
    m_nDecoded2ScallbackFailedNum = 0;
    framesCounter_ = 0;
    keyFramesForRequests_ = 0;
    requestCount_ = 0;
    reportCount_ = 0;
  }
  // Counted after the evaluation, so the frame that triggers it belongs to the new period.
  ++framesCounter_;
  return type;
}

// Numbers the coded frame, stores it for later reports and fills in its type and FEC mode. The
// codec is read before gop7Mutex_ is taken, so the lock covers field updates alone.
void CVideoEncoder::Gop7FrameRecord(EncFrameInfo* info) {
  const int poc = CodecRead(kVCodecLastPoc);
  const int refPoc = CodecRead(kVCodecRefPoc);
  const int refUse = CodecRead(kVCodecLastIsRef);
  std::lock_guard<std::mutex> lock(gop7Mutex_);
  lastPoc_ = poc;
  lastRefPoc_ = refPoc;
  // A POC of 0 identifies the key frame, whatever type was asked for; periodic key frames are
  // therefore counted below as well.
  const bool key = poc == 0;
  if (key) {
    info->frameType = 0;
    ++keyFramesForRequests_;
    AVLOG(2, "CVideoEncoder",
          "NEWGOPLOG:: For Server EncSession: CodecDoneCallback to process the request I frame");
  } else {
    info->frameType = 7;
  }
  info->gopIndex = ownGopIndex_;
  info->frameIndex = ownFrameIndex_;
  // A key frame does not restart the numbering. GOP 1 frame 255 is followed by GOP 2 frame 0, and
  // GOP 255 by GOP 1.
  if (++ownFrameIndex_ == 256) {
    ownFrameIndex_ = 0;
    ownGopIndex_ = (ownGopIndex_ + 1) % 256;
    if (ownGopIndex_ == 0) ownGopIndex_ = 1;
  }
  // Frames before a key frame are no longer references, so their records are dropped and late
  // reports on them find no match.
  if (key) dpbPos_ = dpbFill_ = 0;
  dpbHistory_[dpbPos_] = {info->gopIndex, info->frameIndex, 1, poc, refPoc};
  dpbPos_ = (dpbPos_ + 1) % kG7HistorySize;
  dpbFill_ = std::min(dpbFill_ + 1, kG7HistorySize);
  info->fecMode = key ? fecMode_[kClassI] : (refUse == 2 ? fecMode_[kClassSP] : fecMode_[kClassP]);
}

void CVideoEncoder::SetRequestKeyFrame(int gopIndex) {
  const uint32_t now = static_cast<uint32_t>(VELM_AACLIB_SDK::SysGetTickCount());
  std::lock_guard<std::mutex> lock(gop7Mutex_);
  ++requestCount_;
  // Unsigned subtraction stays right when the 32-bit tick wraps. After a request honoured at 5000,
  // those at 5400 and 6000 are dropped and one at 6001 passes.
  const uint32_t since = now - m_uilastRequestIFrameTime;
  if (since >= 1 && since <= kG7RequestSpacingMs) return;
  keyRequest_ = true;
  // Dropped requests leave this time alone, so a steady stream of them still gets a key frame
  // about once a second.
  m_uilastRequestIFrameTime = now;
  AVLOG(2, "CVideoEncoder",
        "NEWGOPLOG:: For Server EncSession SetRequestKeyFrame,gopindex: %d,"
        "m_uilastRequestIFrameTime:%d\n",
        gopIndex, static_cast<int>(now));
}

// Works in two steps: failed slots are turned into lost references, then the first slot alone
// serves to measure how far the far end lags.
void CVideoEncoder::SyncRemoteDpbStatus(int count, const DpbSlot* slots) {
  if (count <= 0 || !slots) return;
  std::lock_guard<std::mutex> lock(gop7Mutex_);
  for (int s = 0; s < count; ++s) {
    // Scanning from 0 is enough, as the ring fills from slot 0 after each key frame.
    for (int i = 0; i < dpbFill_; ++i) {
      DpbHistoryEntry& e = dpbHistory_[i];
      // The valid flag lets a failure count once, even when several reports repeat it.
      if (e.gopIndex == slots[s].gopIndex && e.frameIndex == slots[s].frameIndex &&
          slots[s].state == 0 && e.valid) {
        lostRefs_.push_back(e.poc);
        e.valid = slots[s].state;
        ++m_nDecoded2ScallbackFailedNum;
      }
    }
  }
  ++reportCount_;
  const DpbSlot& s0 = slots[0];
  // Flattens the pair into one comparable number: GOP 2 frame 5 is 517.
  const int cur = s0.gopIndex * 256 + s0.frameIndex;
  const int last = m_nDecLastDpbFailedGOPIndex * 256 + m_nDecLastDpbFailedFrameIndex;
  // A position that is not newer is refused, except when GOP numbers have just wrapped from 255 to
  // 1.
  if (cur <= last && !(m_nDecLastDpbFailedGOPIndex == 255 && s0.gopIndex == 1)) {
    AVLOG(2, "CVideoEncoder",
          "NEWGOPLOG::SyncRemoteDpbStatus order is error. status[0].uint32_gop_index: "
          "%d,status[0].uint32_frame_index:%d,m_nDecLastDpbFailedGOPIndex:%d,"
          "m_nDecLastDpbFailedFrameIndex:%d \n",
          s0.gopIndex, s0.frameIndex, m_nDecLastDpbFailedGOPIndex, m_nDecLastDpbFailedFrameIndex);
    return;
  }
  // The reverse case: a late report from GOP 255 looks larger than the last one from GOP 1 but is
  // older.
  if (cur > last && m_nDecLastDpbFailedGOPIndex == 1 && s0.gopIndex == 255) {
    AVLOG(2, "CVideoEncoder",
          "NEWGOPLOG::SyncRemoteDpbStatus order is error. status[0].uint32_gop_index: "
          "%d,status[0].uint32_frame_index:%d,m_nDecLastDpbFailedGOPIndex:%d,"
          "m_nDecLastDpbFailedFrameIndex:%d\n",
          s0.gopIndex, s0.frameIndex, m_nDecLastDpbFailedGOPIndex, m_nDecLastDpbFailedFrameIndex);
    return;
  }
  const int lastCur = last;
  m_nDecLastDpbFailedGOPIndex = s0.gopIndex;
  m_nDecLastDpbFailedFrameIndex = s0.frameIndex;
  // Adding the ring size first keeps the index from going negative; position 0 leads to slot 255.
  const DpbHistoryEntry& newest = dpbHistory_[(dpbPos_ + kG7HistorySize - 1) % kG7HistorySize];
  const int enc = newest.gopIndex * 256 + newest.frameIndex;
  int gap = enc - cur;
  // Across the GOP wrap the difference is negative, so frame indexes alone are used: newest frame
  // 2 and reported frame 250 give 2 + 256 - 250 = 8, then 9 with the increment.
  if (gap < 0) gap = newest.frameIndex + 256 - s0.frameIndex;
  ++gap;
  if (gap >= 11) {
    AVLOG(2, "CVideoEncoder",
          "NEWGOPLOG:: For Server EncSession SyncRemoteDpbStatus iRefFrameGap is Large "
          "iRefFrameGap:%d \n",
          gap);
  }
  refGaps_.push_back(std::clamp(gap, 0, kG7MaxGap));
  AVLOG(2, "CVideoEncoder",
        "NEWGOPLOG:: For Server EncSession SyncRemoteDpbStatus,count: %d,status[0].uint32_frame_"
        "index: %d, status[0].gopIndex: %d,iRefFrameGap: %d ,m_nDecoded2ScallbackFailedNum:%d,"
        "iLastDecodedFrameIndex:%d,icurDecodedFrameIndex:%d,iCurEncodedFrameIndex:%d\n",
        count, s0.frameIndex, s0.gopIndex, gap, m_nDecoded2ScallbackFailedNum, lastCur, cur, enc);
}

// Returns the live window, whereas the getters for requests, reports and failures return the last
// finished period.
int CVideoEncoder::GetRefWindow() {
  std::lock_guard<std::mutex> lock(gop7Mutex_);
  return refWindow_;
}
int CVideoEncoder::GetKeyFramesForRequests() {
  std::lock_guard<std::mutex> lock(gop7Mutex_);
  return snapshot_.keyFramesForRequests;
}
int CVideoEncoder::GetKeyFrameRequests() {
  std::lock_guard<std::mutex> lock(gop7Mutex_);
  return snapshot_.requests;
}
int CVideoEncoder::GetDpbReports() {
  std::lock_guard<std::mutex> lock(gop7Mutex_);
  return snapshot_.reports;
}
int CVideoEncoder::GetDpbFailures() {
  std::lock_guard<std::mutex> lock(gop7Mutex_);
  return snapshot_.failures;
}
int CVideoEncoder::GetDpbFailureRatio() {
  std::lock_guard<std::mutex> lock(gop7Mutex_);
  return snapshot_.ratio;
}
int CVideoEncoder::GetDpbFailureTrend() {
  std::lock_guard<std::mutex> lock(gop7Mutex_);
  return snapshot_.trend;
}
// Reads the running counter, which goes back to 0 at each evaluation.
int CVideoEncoder::KeyFrameRequestsLiveForTesting() {
  std::lock_guard<std::mutex> lock(gop7Mutex_);
  return requestCount_;
}
int CVideoEncoder::DpbReportsLiveForTesting() {
  std::lock_guard<std::mutex> lock(gop7Mutex_);
  return reportCount_;
}
int CVideoEncoder::DpbHistoryFillForTesting() {
  std::lock_guard<std::mutex> lock(gop7Mutex_);
  return dpbFill_;
}
