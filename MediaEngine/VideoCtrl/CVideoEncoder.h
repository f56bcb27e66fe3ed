#pragma once
// The video encoder of the send path: turns captured I420 frames into H.264 access units and
// those into video packets with FEC.
//
// Per frame (`EncodeFrame`): fit the codec to the frame (reopen at min(frame, configured size)),
// follow the rate and frame-rate changes, pace to the codec's frame rate (early frames are
// dropped before any image work), prepare the picture (scale, letterbox or crop, watermark),
// decide the frame type in the GOP scheme, queue its `EncFrameInfo` and hand it to the codec. The
// codec's output comes back through `CodecDoneCallback`, which matches it with its queued record
// by encode index, counts it and cuts it into packets (`MultiPackRTPEx`) for the session's packet
// callback.
//
// GOP types: 1 two layers (types 3, 2 alternate after the key frame); 2 IPPP and 3 P only (type
// 1); 4 three layers (2, 2, 3); 5 as 1 with type-3 frames referencing the previous type-3 frame;
// 7 the codec chooses references, steered by the far end's reports (`SetRequestKeyFrame`,
// `SyncRemoteDpbStatus`; hardware encoding is off under it). GOP indexes run 1..255, never 0.
//
// Video packet (offsets from the packet start; a slot in the packet area is a host-order 32-bit
// length, then the packet; all slots of a piece have one length):
//   0  4  frame time stamp, little-endian      5  1  frame type
//   4  1  sub-type (7 second source, 2 main, 3 small)
//   6  1  packet index (data 0..k-1, FEC k..k+m-1)   7 1 k   8 1 m
//   9  1  10 + record count when extension records follow, else the frame's FEC mode (0 or 2)
//   10 1  frame index   11 1 GOP index
//   12 4·n records, in this order: cut {4, 1, pieces, piece index} (frames of two or more
//          pieces), FEC option {4, 4, 0x01, 0} (Cauchy matrix)
//   then the payload region of P bytes. Data packet 0's region opens with the reference frame
//   index, the frame angle, the codec code and (payload-extension switch) a block length L and
//   L bytes of entries {type, length, value}: 1 letterbox offsets (left, top; 16-bit BE), 2 one
//   zero byte, 3 padding bytes at the end of the piece's last data packet (32-bit BE; pieces of
//   a cut frame). Frame data follows; the last data packet's tail is zero. An FEC packet's region
//   is the XOR (m = 1) or the GF(2^8) Reed-Solomon combination (m ≥ 2) of the k data regions.
//
// Threads: everything runs on the encode session's encode thread except `CodecDoneCallback`
// (inside `DoCodec` for the software codec, on the platform session's thread for the hardware
// one), `SetRequestKeyFrame` and `SyncRemoteDpbStatus` (any thread) and the statistics getters
// (any thread). Locks, taken in this order: the codec lock (codec open, close, DoCodec, Control
// from the getters and the GOP-7 steps), the GOP-7 lock (reference-control state, shared by the
// far end's reports and the frame pipeline); the queue lock (frame-info queue) and the stall lock
// are taken alone. Figures read across threads are atomics.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "MediaEngine/VideoCtrl/VCodec.h"
#include "avbase/common/WindowStatistic.h"

class CRsFecCoder;
class CFrameComplexity;
class EncSizeRateCtrl;
class WaterMark;
struct WaterMarkIcon;

// Counts coded frames for the session's report (stream index 0 main, 1 small, 2 second source).
class EncReportSink {
 public:
  virtual ~EncReportSink() = default;
  virtual void CountEncodedFrame(int streamIndex, int count, int bytes) = 0;
};

// One frame handed to the codec, waiting for its output.
struct EncFrameInfo {
  int32_t angle = 0;
  int32_t gopIndex = 0;
  int32_t frameType = 0;
  int32_t frameIndex = 0;
  int32_t fecMode = 0;
  int32_t subType = 0;
  uint32_t encodeIndex = 0;
  uint32_t timeStamp = 0;
};

struct DpbHistoryEntry {
  int32_t gopIndex = 0;
  int32_t frameIndex = 0;
  int32_t valid = 0;
  int32_t poc = 0;
  int32_t refPoc = 0;
};

// One frame of the far end's decoder report; state 0: it failed to decode.
struct DpbSlot {
  int32_t gopIndex = 0;
  int32_t frameIndex = 0;
  int32_t state = 0;
};

// (session, packet area, packet count, time stamp, the frame's average quantiser)
using EncPacketCallback = void (*)(void* session, uint8_t* area, int count, uint32_t timeStamp,
                                   float averageQp);
// (session, 0x2000 + stream before DoCodec / 0x3000 + stream at its output, tick ms)
using EncFrameTimeCallback = void (*)(void* session, int code, uint32_t tick);
// (stream tag = the frame's sub-type, length, access unit, time stamp, custom pointer)
using EncRawStreamCallback = void (*)(uint8_t tag, int length, const uint8_t* data,
                                      uint32_t timeStamp, void* custom);

class CVideoEncoder {
 public:
  static constexpr int kMaxPackets = 200;
  static constexpr int kCutBytes = 200000;
  static constexpr int kMaxExtBlock = 20;

  explicit CVideoEncoder(uint8_t packetise);
  virtual ~CVideoEncoder();
  CVideoEncoder(const CVideoEncoder&) = delete;
  CVideoEncoder& operator=(const CVideoEncoder&) = delete;

  // Opens the codec; 1 open, 0 failed (codec type outside 1..6, no codec for it, codec refused).
  int Init(int codecType, int width, int height, int fps, int bitrate, int gop, int maxQp,
           int minQp, int hwEnc, int bufferLength, int gopType, int fecOutBand);
  int UnInit();
  // Reopens when the codec type, size, hardware flag, buffer length or GOP type 7 membership
  // changed; otherwise applies the changes. 1, or 0 for a bad codec type or without a codec.
  int SetEncParam(int codecType, int width, int height, int fps, int bitrate, int gop, int maxQp,
                  int minQp, int hwEnc, int bufferLength, int gopType, int fecOutBand);
  // Codec bit rate from the FEC share and the per-class FEC modes.
  int SetEncInfo();
  int SetFecInfo(int iPercent, int spPercent, int pPercent, int iMinFec, int spMinFec,
                 int pMinFec, int iMinPayload, int spMinPayload, int pMinPayload,
                 uint8_t useNewFecMatrix);
  void SetPacketMtu(int iMtu, int spMtu, int pMtu);
  void SetGop(int gop);
  void SetGopType(int gopType);
  void SetEncSubType(uint8_t subType);
  // Capture frame rate measured by the session.
  void SetCaptureFps(int rate);

  // 1 when the frame went to the codec (or the codec skipped it), 0 when dropped or failed.
  int EncodeFrame(int angle, const uint8_t* frame, int width, int height, uint32_t timeStamp,
                  int sourceKind, uint8_t portrait);

  int SetSessionCallbacks(void* session, EncPacketCallback packet, EncFrameTimeCallback frameTime);
  // Frame-time codes are 0x2000 / 0x3000 + this number (the session's n and n + 1).
  void SetStreamNumber(int number) { streamNumber_ = number; }
  int SetEncCallBack_ENC(EncRawStreamCallback callback, void* custom);
  void SetReportCallback(EncReportSink* sink);

  // Far-end key-frame request and decoder report (GOP type 7).
  void SetRequestKeyFrame(int gopIndex);
  void SyncRemoteDpbStatus(int count, const DpbSlot* slots);
  int GetRefWindow();
  int GetKeyFramesForRequests();
  int GetKeyFrameRequests();
  int GetDpbReports();
  int GetDpbFailures();
  int GetDpbFailureRatio();
  int GetDpbFailureTrend();
  // The next reference window of an evaluation (history full: ten ratios gathered).
  static int NextRefWindow(int window, int target, int gapMax, bool historyFull, int trend,
                           int ratio);

  void SetEncodeFrameNAck(int gopIndex);
  int GetEncInfo(int what);
  void SetLetterbox(uint8_t on) { letterbox_ = on; }
  void EnablePayloadExtension() { payloadExt_ = 1; }
  void SetRotateFollow(int on) { rotateFollow_ = on ? 1 : 0; }
  int GetLastFrameAngle() const { return lastAngle_.load(); }
  void SetQualityControl(uint8_t on) { qualityControl_ = on; }
  void SetWaterMark(const WaterMarkIcon* icons, int count);
  int GetEncodeRateKbps(int* out);
  int GetHwEncodeState();
  bool IsHwEncodeFailed() const { return hwFailed_.load(); }
  int GetHwRateState();
  void EnableEncStallStat(uint8_t on);
  int64_t GetEncStallTotal();
  // Frames refused since construction only because the UDT sender's congestion decision
  // stretched the pacing interval (the codec's own frame rate would have taken them).
  uint32_t GetCongestionSkips() const { return congestionSkips_.load(std::memory_order_relaxed); }
  void GetEncStallByType(std::map<int, int64_t>* out);
  // Options the encode session hands over and reads back; kept only, nothing here acts on them.
  void SetFitToSize(uint8_t on) { fitToSize_ = on; }
  void SetHeaderFlag(uint8_t on) { headerFlag_ = on; }
  void SetEncoderOption(int value) { encoderOption_ = value; }
  void SetCommandFlag(uint8_t value) { commandFlag_ = value; }
  void SetForcedPreprocess(uint8_t on) { forcedPreprocess_ = on; }
  void SetDegreeFixed(uint8_t on) { degreeFixed_ = on; }
  void SetExtraData(const uint8_t* data, int length) {
    extraData_ = data;
    extraLength_ = length;
  }
  void SetVideoFormat(int format) { videoFormat_ = format; }
  void SetKeyFrameRequest(int value) { keyFrameRequestValue_ = value; }
  int KeyFrameRequestValueForTesting() const { return keyFrameRequestValue_; }
  int GetVideoFormat() const { return videoFormat_; }
  uint8_t GetFitToSize() const { return fitToSize_; }
  int GetEncoderOption() const { return encoderOption_; }
  // Kept for the session; the encoder applies no beauty itself.
  void SetBeauty(int mode, int level);
  int GetBeautyMode() const { return beautyMode_; }
  int GetBeautyLevel() const { return beautyLevel_; }
  int GetAppliedBeautyMode() const { return 0; }

  // Cuts one frame piece into packets (see the layout above); sets *area and *count (k + m; 0
  // and null when the piece cannot be packetised) and *sendTwice = 1 when the piece must go
  // twice. Null data or a length of 0 or less leaves the outputs alone.
  void MultiPackRTPEx(int angle, const uint8_t* data, int length, int gopIndex, int frameType,
                      int frameIndex, int fecMode, uint8_t** area, int* count, int subType,
                      uint32_t timeStamp, int* sendTwice, int pieceCount, int pieceIndex,
                      const uint8_t* extBlock, int extLength);

  // Test access. The factory makes the codec instead of H264Enc / Hd264Enc.
  using CodecFactory = std::function<std::unique_ptr<VCodec>(int codecType, bool hardware)>;
  void SetCodecFactoryForTesting(CodecFactory factory) { codecFactory_ = std::move(factory); }
  int RealGopForTesting() const { return m_nRealGOP; }
  int MaxQpForTesting() const { return maxQp_; }
  int MinQpForTesting() const { return minQp_; }
  int EncBitrateForTesting() const { return m_nEncBitrate; }
  int FrameIntervalForTesting() const { return frameInterval_; }
  int EncTrueWidthForTesting() const { return m_nEncTrueWidth; }
  int EncTrueHeightForTesting() const { return m_nEncTrueHeight; }
  int FecModeForTesting(int cls) const { return fecMode_[cls]; }
  size_t PacketAreaSizeForTesting() const { return area_.size(); }
  void SetPicOrderCountsForTesting(int poc, int refPoc) {
    lastPoc_ = poc;
    lastRefPoc_ = refPoc;
  }
  int KeyFrameRequestsLiveForTesting();
  int DpbReportsLiveForTesting();
  int DpbHistoryFillForTesting();
  int LetterboxLeftForTesting() const { return letterboxLeft_; }
  int LetterboxTopForTesting() const { return letterboxTop_; }

 private:
  enum FecClass { kClassI = 0, kClassSP = 1, kClassP = 2, kClassNone = -1 };
  static int ClassOf(int frameType);
  // Codec types 1..6; logs any other.
  static bool ValidCodecType(int codecType);

  static void OnCodecDone(void* user, uint8_t* data, int length, uint32_t frameArg, float qp);
  void CodecDoneCallback(uint8_t* data, int length, uint32_t frameArg, float qp);

  int CodecControl(int key, int value);  // codec lock held by the caller or not needed
  int CodecRead(int key);
  void RecomputeRealGop(int fps);
  void ApplyGopValues();  // codec lock held
  int Pace(uint32_t timeStamp);
  const uint8_t* PrepareImage(const uint8_t* frame, int width, int height, uint8_t portrait);
  int WaterMarkModule(uint8_t* picture, int angle);
  void WithdrawNewest();
  int RefFrameIndex(int frameType, int frameIndex, int pieceCount, int pieceIndex);
  void PacketiseFrame(const EncFrameInfo& info, const uint8_t* data, int length, float qp);

  // GOP type 7 (gop7Mutex_ held).
  void Gop7RateFollowUp();
  int Gop7FrameControl();  // codec lock held too
  void Gop7FrameRecord(EncFrameInfo* info);
  void Gop7ResetLocked();

  // Configuration.
  // Read by the statistics getters and the packet timer on other threads: atomics.
  std::atomic<int> codecType_{0};
  int m_nWidth = 0;
  int m_nHeight = 0;
  int m_nEncTrueWidth = 0;
  int m_nEncTrueHeight = 0;
  int maxQp_ = 51;
  int minQp_ = 0;
  int m_nFps = 0;
  int m_nFps_Enc = 0;
  int m_nEncodeCapFps = 0;
  int capCandidate_ = 0;
  int capCandidateCount_ = 0;
  int capAccepted_ = 0;
  std::atomic<int> m_nBitrate{0};  // read by the getters too
  int m_nEncBitrate = 0;
  int m_nGop = 10;
  int m_nRealGOP = 10;
  int bufferLength_ = 30;
  int m_nFecOutBand = 0;
  std::atomic<int> m_nHwEnc{0};  // read by the getters too
  int m_nEncGopType = 1;
  int requestedGopType_ = 1;
  int m_iNewGopIFrameInterval = 0;
  uint8_t m_cSubType = 0;
  uint8_t packetise_ = 0;
  uint8_t letterbox_ = 0;
  uint8_t payloadExt_ = 0;
  int rotateFollow_ = 0;
  uint8_t qualityControl_ = 0;
  int streamNumber_ = 0;
  int beautyMode_ = 0;
  int beautyLevel_ = 0;
  uint8_t fitToSize_ = 0;
  uint8_t headerFlag_ = 0;
  int encoderOption_ = 0;
  uint8_t commandFlag_ = 0;
  uint8_t forcedPreprocess_ = 0;
  uint8_t degreeFixed_ = 0;
  const uint8_t* extraData_ = nullptr;
  int extraLength_ = 0;
  int videoFormat_ = 0;
  int keyFrameRequestValue_ = 0;
  std::atomic<int> m_bIsInit{0};
  int gopA_ = -1;
  int gopB_ = 10;
  int gopC_ = 2;

  // Per frame.
  int gopFrameCounter_ = 0;
  int m_nFrameEncCounter = 0;
  int keyFrameEncCounter_ = 0;
  uint32_t m_nEncodeIndex = 0;
  std::atomic<int> m_nGopIndex{0};
  std::atomic<int> frameIndex_{0};
  std::atomic<int> lastAngle_{0};
  int reopenAngle_ = 0;
  std::atomic<int> lastEncodedSize_{0};
  std::atomic<float> lastAvgQp_{0};
  uint32_t nextDue_ = 0;
  int frameInterval_ = 0;
  int pacedFps_ = 0;
  bool intervalValid_ = false;
  // How much the last congestion decision stretched the interval in force beyond the codec's
  // own (0 without one), and that own interval: a frame early only for the stretch is a frame
  // the congestion skipped.
  int congestionStretch_ = 0;
  int plainInterval_ = 0;
  std::atomic<uint32_t> congestionSkips_{0};
  std::atomic<bool> hwFailed_{false};
  std::atomic<int> hwFailReports_{0};  // the getters and Init
  uint32_t lastNackMs_ = 0;

  // Frame-info queue.
  std::mutex queueMutex_;
  std::deque<EncFrameInfo> queue_;

  // GOP type 7 state (gop7Mutex_).
  std::mutex gop7Mutex_;
  int ownGopIndex_ = 1;
  int ownFrameIndex_ = 0;
  int lastPoc_ = 0;
  int lastRefPoc_ = 0;
  std::vector<DpbHistoryEntry> dpbHistory_ = std::vector<DpbHistoryEntry>(256);
  int dpbPos_ = 0;
  int dpbFill_ = 0;
  bool keyRequest_ = true;
  uint32_t m_uilastRequestIFrameTime = 0;
  int requestCount_ = 0;
  int keyFramesForRequests_ = 0;
  int refWindow_ = 10;
  bool above110_ = false;
  int m_nDecLastDpbFailedGOPIndex = 0;
  int m_nDecLastDpbFailedFrameIndex = 0;
  int reportCount_ = 0;
  int m_nDecoded2ScallbackFailedNum = 0;
  int framesCounter_ = 0;
  std::list<int32_t> lostRefs_;
  std::list<int32_t> refGaps_;
  std::list<int32_t> ratioHistory_;
  struct Gop7Snapshot {
    int ratio = 0, trend = 0, keyFramesForRequests = 0, requests = 0, reports = 0, failures = 0;
  } snapshot_;

  // Callbacks.
  void* session_ = nullptr;
  EncPacketCallback packetCallback_ = nullptr;
  EncFrameTimeCallback frameTimeCallback_ = nullptr;
  EncRawStreamCallback rawCallback_ = nullptr;
  void* rawCustom_ = nullptr;
  EncReportSink* reportSink_ = nullptr;
  const WaterMarkIcon* icons_ = nullptr;
  int iconCount_ = 0;

  // Owned.
  std::mutex codecMutex_;
  std::unique_ptr<VCodec> codec_;
  CodecFactory codecFactory_;
  std::unique_ptr<EncSizeRateCtrl> sizeCtrl_;
  std::unique_ptr<CFrameComplexity> complexity_;
  std::unique_ptr<WaterMark> waterMark_;
  CWindowStatistic encodedBytes_;
  std::vector<uint8_t> picture_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> crop_;
  int cropInputWidth_ = 0;
  int cropInputHeight_ = 0;
  std::vector<uint8_t> scale640_;
  int preparedWidth_ = 0;
  int preparedHeight_ = 0;
  int letterboxLeft_ = 0;
  int letterboxTop_ = 0;

  // Packetiser (completion path only).
  int pktLimit_[3] = {1300, 1300, 1300};
  int fecPercent_[3] = {0, 0, 0};
  int fecMinCount_[3] = {0, 0, 0};
  int minPayload_[3] = {0, 0, 0};
  uint8_t useNewFecMatrix_ = 0;
  std::atomic<int> fecMode_[3] = {0, 0, 0};
  std::vector<uint8_t> area_;
  uint8_t* dataRegions_[kMaxPackets] = {};
  uint8_t* fecRegions_[kMaxPackets] = {};
  std::unique_ptr<CRsFecCoder> fec_;
  int hwRefIndex_ = 0;
  int gop5RefIndex_ = 0;
  int pieceRefIndex_ = 0;

  // Stall statistics.
  std::mutex stallMutex_;
  bool stallEnabled_ = true;
  uint64_t lastOutputMs_ = 0;
  bool haveLastOutput_ = false;
  int64_t stallTotal_ = 0;
  std::map<int, int64_t> stallByType_;
};
