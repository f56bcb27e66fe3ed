/*
 * Runs the sending side of the video encoder: opens and closes the codec, turns rate, GOP and FEC
 * settings into codec parameters, and feeds it frames one at a time. Most setters only record a
 * wish; EncodeFrame carries it out at a suitable position in the GOP, so a setting may lag its
 * call by seconds. Each accepted frame passes pacing, picture preparation and the GOP counters,
 * then leaves a record in the queue before the codec sees it. If the codec refuses or skips the
 * frame, the record and counters are wound back. Init must have succeeded before EncodeFrame does
 * anything.
 */
#include "MediaEngine/VideoCtrl/CVideoEncoder.h"

#include <algorithm>
#include <cstring>

#include "MediaEngine/VideoCtrl/EncSizeRateCtrl.h"
#include "MediaEngine/VideoCtrl/H264Enc.h"
#include "MediaEngine/VideoCtrl/Hd264Enc.h"
#include "MediaEngine/VideoUtil/CFrameComplexity.h"
#include "MediaEngine/VideoUtil/CRsFecCoder.h"
#include "MediaEngine/include/CMEInsideParam.h"
#include "MediaEngine/include/LogWriter.h"
#include "MediaEngine/pretreatment/WaterMark.h"
#include "libOSCpp/SysGetTickCount.h"

#define VELOG(level, ...) AVLOG((level), "CVideoEncoder", __VA_ARGS__)

namespace {

// Given to the codec as gopA_ for GOP types 1, 3 and 4, while type 2 puts the real GOP length
// there.
constexpr int kVeGopInfinite = 0x0FFFFFFF;
constexpr int kVeStallMs = 500;
// Records waiting for output at which EncodeFrame marks the hardware encoder as failed.
constexpr int kVeHwQueueLimit = 17;
// A time stamp at least this far from the due time, in either direction, counts as a jump of the
// clock and restarts the pacing.
constexpr uint32_t kVePacingRestartMs = 5001;
constexpr uint32_t kVePacingLateMs = 500;
constexpr int kVeSkipIntervalMax = 300;
// An interval stretched by congestion to 185 ms or more is set to this value.
constexpr int kVeSkipIntervalHold = 184;

uint32_t VeNowMs() { return static_cast<uint32_t>(VELM_AACLIB_SDK::SysGetTickCount()); }

}  // namespace

CVideoEncoder::CVideoEncoder(uint8_t packetise)
    : packetise_(packetise), fec_(std::make_unique<CRsFecCoder>()) {
  encodedBytes_.Init(true);
}

CVideoEncoder::~CVideoEncoder() { UnInit(); }

// The result indexes the three-entry FEC arrays, so a caller has to rule out kClassNone (-1)
// first.
int CVideoEncoder::ClassOf(int frameType) {
  switch (frameType) {
    case 0:
    case 4:
      return kClassI;
    case 3:
    case 7:
      return kClassSP;
    case 1:
    case 2:
      return kClassP;
    default:
      return kClassNone;
  }
}

// Wider than what Init can open: types 1, 2 and 6 pass here, but Init makes a codec for 3 to 5
// only and returns 0 for the others.
bool CVideoEncoder::ValidCodecType(int codecType) {
  if (codecType >= 1 && codecType <= 6) return true;
  VELOG(1,
        "ERROR. nCodecType <= def_CodeNULL || nCodecType >= def_CodecType_MAX. codec type = %d.",
        codecType);
  return false;
}

int CVideoEncoder::CodecControl(int key, int value) {
  if (!codec_) return 0;
  int32_t v = value;
  return codec_->Control(key, &v, 0);
}

// Returns 0 without a codec, so a 0 can also mean that nothing was read.
int CVideoEncoder::CodecRead(int key) {
  if (!codec_) return 0;
  int32_t v = 0;  // some keys write only their low byte
  codec_->Control(key, &v, 0);
  return v;
}

// Turns m_nGop, in tenths of a second, into a frame count: 15 fps with a GOP of 20 gives 15 * 20 *
// 100 = 30000, so 30 frames. As m_nGop is at least 10, the fallback of 10 frames applies only when
// fps is 0 or less. It takes the codec lock itself, and that mutex is not recursive, so callers
// must have released it.
void CVideoEncoder::RecomputeRealGop(int fps) {
  int product = fps * m_nGop * 100;
  int real = product <= 999 ? 10 : product / 1000;
  if (real == m_nRealGOP) return;
  m_nRealGOP = real;
  m_nFrameEncCounter = 0;
  // Rounds down to a multiple of the new length, which makes the next encoded frame a key frame:
  // counter 47 with a GOP of 30 becomes 30, position 0.
  gopFrameCounter_ -= gopFrameCounter_ % m_nRealGOP;
  std::lock_guard<std::mutex> lock(codecMutex_);
  if (m_nHwEnc) CodecControl(kVCodecMaxKeyInterval, m_nRealGOP);
  ApplyGopValues();
}

// The three values are worked out for both kinds of codec, but only a software codec receives them
// here. Other GOP types return early and leave the earlier values in place.
void CVideoEncoder::ApplyGopValues() {
  switch (m_nEncGopType) {
    case 1:
      gopA_ = kVeGopInfinite, gopB_ = m_nRealGOP, gopC_ = 2;
      break;
    case 2:
      gopA_ = m_nRealGOP, gopB_ = 0, gopC_ = 0;
      break;
    case 3:
      gopA_ = kVeGopInfinite, gopB_ = m_nRealGOP, gopC_ = 0;
      break;
    case 4:
      gopA_ = kVeGopInfinite, gopB_ = m_nRealGOP, gopC_ = 3;
      break;
    default:
      return;
  }
  if (!codec_ || m_nHwEnc) return;
  CodecControl(kVCodecGopA, gopA_);
  CodecControl(kVCodecGopB, gopB_);
  CodecControl(kVCodecGopC, gopC_);
}

// Closes a running encoder, stores the settings, resets the per-stream counters, then creates and
// opens the codec. The order matters: the bit rate is derived once the codec object exists, and
// the zero-value fallbacks come after that, just before the parameters are handed over.
int CVideoEncoder::Init(int codecType, int width, int height, int fps, int bitrate, int gop,
                        int maxQp, int minQp, int hwEnc, int bufferLength, int gopType,
                        int fecOutBand) {
  // Checked before UnInit, so a bad codec type leaves a running encoder as it was.
  if (!ValidCodecType(codecType)) return 0;
  if (m_bIsInit) UnInit();
  m_nHwEnc = hwEnc;
  m_nEncGopType = requestedGopType_ = gopType;
  if (gopType == 7) m_nHwEnc = 0;
  VELOG(2, "NEWGOPLOG Init emGopType: %d,m_nHwEnc :%d \n", gopType, m_nHwEnc.load());

  codecType_ = codecType;
  m_nWidth = m_nEncTrueWidth = width;
  m_nHeight = m_nEncTrueHeight = height;
  maxQp_ = maxQp;
  minQp_ = minQp;
  bufferLength_ = bufferLength;
  m_nFecOutBand = fecOutBand;
  m_nFps = m_nFps_Enc = fps;
  m_nBitrate = m_nEncBitrate = bitrate;
  // A GOP of 0 keeps the length already in force.
  if (gop != 0) m_nGop = std::clamp(gop, 10, 300);
  {
    // Same formula as RecomputeRealGop; the codec learns the result further down, once it is open.
    int product = m_nFps_Enc * m_nGop * 100;
    m_nRealGOP = product <= 999 ? 10 : product / 1000;
  }

  capCandidate_ = capCandidateCount_ = capAccepted_ = 0;
  m_nEncodeCapFps = 0;
  frameIndex_ = 0;
  hwFailed_ = false;
  hwFailReports_ = 0;
  m_nFrameEncCounter = 0;
  keyFrameEncCounter_ = 0;
  // Position 0 makes the first encoded frame a key frame.
  gopFrameCounter_ = 0;
  {
    std::lock_guard<std::mutex> lock(gop7Mutex_);
    Gop7ResetLocked();
  }
  nextDue_ = 0;
  frameInterval_ = 0;
  // Differs from any real frame rate, so the first call of Pace starts the schedule at that
  // frame's own time stamp.
  pacedFps_ = 0;
  intervalValid_ = false;
  congestionStretch_ = 0;
  plainInterval_ = 0;
  reopenAngle_ = 0;

  std::unique_ptr<VCodec> codec;
  if (codecType >= 3 && codecType <= 5) {
    if (codecFactory_) {
      codec = codecFactory_(codecType, m_nHwEnc != 0);
    } else if (m_nHwEnc) {
      codec = std::make_unique<Hd264Enc>();
    } else {
      codec = std::make_unique<H264Enc>();
    }
    VELOG(2, "CVideoEncoder::Init H264");
  }
  if (!codec) {
    VELOG(1, "Video Encoder Create Fail!");
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(codecMutex_);
    codec_ = std::move(codec);
  }

  // Has to follow the move into codec_, because SetEncInfo returns at once without a codec, and
  // precede the parameter block, which needs the m_nEncBitrate it computes.
  SetEncInfo();
  if (minQp_ > 51) minQp_ = 0;
  if (maxQp_ < 1 || maxQp_ > 51) maxQp_ = 51;
  if (bufferLength_ < 1 || bufferLength_ > 1000) bufferLength_ = 30;
  if (m_nWidth == 0) {
    VELOG(2, "Warning! m_nWidth = 0");
    m_nWidth = m_nEncTrueWidth = 320;
  }
  if (m_nHeight == 0) {
    VELOG(2, "Warning! m_nHeight = 0");
    m_nHeight = m_nEncTrueHeight = 240;
  }
  VELOG(2, "CVideoEncoder::Init. Really Width = %d, Height = %d", m_nWidth, m_nHeight);
  if (m_nEncBitrate == 0) {
    VELOG(2, "Warning! m_nEncBitrate = 0");
    m_nEncBitrate = 200;
  }
  if (m_nFps_Enc == 0) {
    VELOG(2, "Warning! m_nFps_Enc = 0");
    m_nFps_Enc = 10;
  }
  const int encodeMode = m_nEncGopType == 7 ? 6 : 4;
  VELOG(2,
        "CVideoEncoder::Init. m_pEncoder = %d size %dx%d birate %d fps %d,nEncMode=%d,nMaxQp=%d,"
        "nMinQp=%d m_nHwEnc=%d",
        codecType_.load(), m_nWidth, m_nHeight, m_nEncBitrate, m_nFps_Enc, encodeMode, maxQp_, minQp_,
        m_nHwEnc.load());

  {
    std::lock_guard<std::mutex> lock(codecMutex_);
    if (m_nHwEnc) {
      CodecControl(kVCodecBFrames, 0);  // no frame reordering
      CodecControl(kVCodecVbr, 1);
    }
    VCodecParam p;
    p.codecType = codecType_;
    p.width = m_nWidth;
    p.height = m_nHeight;
    p.bitRate = m_nEncBitrate;
    p.frameRate = m_nFps_Enc;
    p.maxQp = maxQp_;
    p.minQp = minQp_;
    p.encodeMode = encodeMode;
    p.gopA = gopA_;
    p.gopB = gopB_;
    p.gopC = gopC_;
    p.bufferLength = bufferLength_;
    // When the codec refuses, codec_ stays set while m_bIsInit is 0. EncodeFrame therefore tests
    // both, and UnInit cleans up if either is set.
    m_bIsInit = codec_->Init(p) ? 1 : 0;
    if (!m_bIsInit && m_nHwEnc) hwFailed_ = true;
    if (m_bIsInit) {
      CodecControl(kVCodecFrameRate, m_nFps_Enc);
      CodecControl(kVCodecBitRate, m_nEncBitrate);
      // The codec may settle on another rate. m_nFps takes it, and with quality control off
      // EncodeFrame later brings m_nFps_Enc into line.
      if (int fpsBack = CodecRead(kVCodecGetFrameRate); fpsBack > 0) m_nFps = fpsBack;
      CodecControl(kVCodecMaxKeyInterval, m_nRealGOP);
      if (m_nHwEnc) CodecControl(kVCodecGopA, m_nGopIndex);
      codec_->SetCallback(this, &CVideoEncoder::OnCodecDone, 0);
      // The parameter block above carried the member defaults or the values of an earlier open;
      // this derives them from the GOP length just computed and sends them to a software codec.
      ApplyGopValues();
    }
  }
  // One byte per pixel of the codec's size: 640x480 gives a packet area of 307200 bytes.
  area_.assign(static_cast<size_t>(m_nWidth) * static_cast<size_t>(m_nHeight), 0);
  // These helpers are created only here, so quality control has to be switched on before Init for
  // the size adaptation to run.
  if (qualityControl_) {
    sizeCtrl_ = std::make_unique<EncSizeRateCtrl>(m_nWidth, m_nHeight, m_nFps);
    complexity_ = std::make_unique<CFrameComplexity>();
    // Without the complexity analyser EncodeFrame skips the whole adaptation step.
    if (complexity_->Init(m_nWidth, m_nHeight) != 0) complexity_.reset();
  }
  preparedWidth_ = preparedHeight_ = 0;
  lastAngle_ = 0;
  if (!waterMark_) waterMark_ = std::make_unique<WaterMark>();
  VELOG(2, "CVideoEncoder::Init.Sucess m_bIsInit=%d,m_nHwEnc=%d", m_bIsInit.load(), m_nHwEnc.load());
  encodedBytes_.ResetTotals();
  return m_bIsInit;
}

// Can be called repeatedly and returns 1 in each case. Callbacks, FEC percentages and the GOP
// length survive, which lets EncodeFrame close and reopen without the session setting them again.
int CVideoEncoder::UnInit() {
  if (!m_bIsInit && !codec_) return 1;
  {
    // The lock keeps a getter's Control call from reaching the codec while it is being closed.
    std::lock_guard<std::mutex> lock(codecMutex_);
    if (codec_) codec_->UnInit();
    codec_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Records of frames whose output never came are dropped with the codec that held them.
    queue_.clear();
  }
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<uint8_t>().swap(picture_);
  std::vector<uint8_t>().swap(scratch_);
  std::vector<uint8_t>().swap(area_);
  std::vector<uint8_t>().swap(crop_);
  cropInputWidth_ = cropInputHeight_ = 0;
  sizeCtrl_.reset();
  complexity_.reset();
  waterMark_.reset();
  m_bIsInit = 0;
  // Lost on every close, so a reopen must pass the flag in again; EncodeFrame saves it beforehand.
  m_nFecOutBand = 0;
  VELOG(2, "CVideoEncoder::UnInit.Sucess");
  return 1;
}

// The steps after the open or reopen run in every case and act only on values that differ from
// what is stored by then.
int CVideoEncoder::SetEncParam(int codecType, int width, int height, int fps, int bitrate, int gop,
                               int maxQp, int minQp, int hwEnc, int bufferLength, int gopType,
                               int fecOutBand) {
  if (!ValidCodecType(codecType)) return 0;
  if (fecOutBand != m_nFecOutBand) VELOG(2, "enc: set m_nFecOutBand to %d", fecOutBand);
  if (!m_bIsInit) {
    Init(codecType, width, height, fps, bitrate, gop, maxQp, minQp, hwEnc, bufferLength, gopType,
         fecOutBand);
  } else {
    // Only entering or leaving type 7 counts here. A change among the other types goes through
    // SetGopType and the switch in EncodeFrame.
    bool gop7Change = (gopType == 7) != (requestedGopType_ == 7);
    if (gop7Change) {
      VELOG(2, "NEWGOPLOG: set GOPType m_nEncGopType: %d,emGopType:%d\n", m_nEncGopType, gopType);
    }
    if (codecType != codecType_ || width != m_nWidth || height != m_nHeight ||
        hwEnc != m_nHwEnc || bufferLength != bufferLength_ || gop7Change) {
      UnInit();
      Init(codecType, width, height, fps, bitrate, gop, maxQp, minQp, hwEnc, bufferLength,
           gopType, fecOutBand);
    }
  }
  if (!codec_) return 0;
  codecType_ = codecType;
  m_nFecOutBand = fecOutBand;
  // Only recorded. EncodeFrame passes it on at a late GOP position, or gives it to the size
  // controller as an upper limit when quality control is on.
  if (fps != m_nFps) m_nFps = fps;
  if (bitrate != m_nBitrate) {
    m_nBitrate = bitrate;
    // Updates m_nEncBitrate alone; the codec gets the new figure from the rate follow-up in
    // EncodeFrame.
    SetEncInfo();
  }
  std::lock_guard<std::mutex> lock(codecMutex_);
  if (minQp != minQp_) {
    minQp_ = minQp;
    CodecControl(kVCodecMinQp, minQp_);
  }
  if (maxQp != maxQp_) {
    maxQp_ = maxQp;
    CodecControl(kVCodecMaxQp, maxQp_);
  }
  if (gop != 0) m_nGop = std::clamp(gop, 10, 300);
  if (gopType == 7) {
    // Taken while the codec lock is held, which is the order used wherever both are needed; the
    // reverse order could deadlock.
    std::lock_guard<std::mutex> gop7Lock(gop7Mutex_);
    if (gop != 0) {
      // Tenths of a second turned into frames: a GOP of 50 at 15 fps gives 50 * 15 / 10 = 75.
      m_iNewGopIFrameInterval = std::clamp(gop, 10, 300) * m_nFps / 10;
      if (m_iNewGopIFrameInterval != 0) {
        VELOG(2,
              "NEWGOPLOG: set gop interval for I frame encoding m_iNewGopIFrameInterval: %d \n",
              m_iNewGopIFrameInterval);
      }
    } else {
      m_iNewGopIFrameInterval = 0;
    }
  }
  encodedBytes_.ResetTotals();
  return 1;
}

int CVideoEncoder::SetEncInfo() {
  if (!codec_) return 0;
  const int iPct = fecPercent_[kClassI];
  const int spPct = fecPercent_[kClassSP];
  const int pPct = fecPercent_[kClassP];
  {
    std::lock_guard<std::mutex> lock(gop7Mutex_);
    above110_ = iPct > 110;
  }
  int share;
  if (m_nFecOutBand) {
    share = 1;
  } else if (iPct >= 6 && spPct == 0 && pPct == 0) {
    share = iPct / 3;
  } else {
    // Caps the share, so a very high I-frame percentage cannot push the codec's rate down further.
    share = std::min(iPct, 110);
  }
  if (m_nHwEnc && !m_nFecOutBand) {
    // The hardware path goes by the P-frame percentage and takes a fixed 10 off: 1000 with 20%
    // gives 833 - 10 = 823.
    m_nEncBitrate = m_nBitrate * 100 / (pPct + 100) - 10;
  } else {
    m_nEncBitrate = m_nBitrate * 100 / (share + 103);
  }
  for (int c = 0; c < 3; ++c) fecMode_[c] = fecPercent_[c] != 0 ? 2 : 0;
  VELOG(2,
        "NEWGOPLOG:: SetBitrate m_nEncBitrate: %d,m_nBitrate:%d,nFecPercent: %d, "
        "m_nIFrameFecPercent: %d,m_nPFrameFecPercent: %d\n",
        m_nEncBitrate, m_nBitrate.load(), share, iPct, pPct);
  return 1;
}

// The minimum counts and payloads are taken over together with a changed percentage or matrix
// flag. The new percentages must be stored before SetEncInfo, which reads them back from the
// members.
int CVideoEncoder::SetFecInfo(int iPercent, int spPercent, int pPercent, int iMinFec,
                              int spMinFec, int pMinFec, int iMinPayload, int spMinPayload,
                              int pMinPayload, uint8_t useNewFecMatrix) {
  if (!codec_) return 0;
  if (iPercent == fecPercent_[kClassI] && spPercent == fecPercent_[kClassSP] &&
      pPercent == fecPercent_[kClassP] && useNewFecMatrix == useNewFecMatrix_) {
    return 1;
  }
  fecPercent_[kClassI] = iPercent;
  fecPercent_[kClassSP] = spPercent;
  fecPercent_[kClassP] = pPercent;
  fecMinCount_[kClassI] = iMinFec;
  fecMinCount_[kClassSP] = spMinFec;
  fecMinCount_[kClassP] = pMinFec;
  minPayload_[kClassI] = iMinPayload;
  minPayload_[kClassSP] = spMinPayload;
  minPayload_[kClassP] = pMinPayload;
  useNewFecMatrix_ = useNewFecMatrix;
  SetEncInfo();
  VELOG(2,
        "m_nIFrameFecPercent[%d] m_nSPFrameFecPercent[%d] m_nPFrameFecPercent[%d]  "
        "bUseNewFecMatrix:%d",
        iPercent, spPercent, pPercent, useNewFecMatrix);
  return 1;
}

void CVideoEncoder::SetPacketMtu(int iMtu, int spMtu, int pMtu) {
  const int in[3] = {iMtu, spMtu, pMtu};
  // An out-of-range limit becomes 1300, not the nearest bound: 300 gives 1300, as does 1400.
  for (int c = 0; c < 3; ++c) pktLimit_[c] = (in[c] < 400 || in[c] > 1300) ? 1300 : in[c];
}

void CVideoEncoder::SetGop(int gop) {
  gop = std::clamp(gop, 10, 300);
  if (gop == m_nGop) return;
  m_nGop = gop;
  RecomputeRealGop(m_nFps_Enc);
}

void CVideoEncoder::SetGopType(int gopType) {
  if (!codec_) return;
  // Only a request; EncodeFrame switches at a late GOP position. Values other than 1 to 4 and 7
  // turn into 1.
  requestedGopType_ = (gopType == 7 || (gopType >= 1 && gopType <= 4)) ? gopType : 1;
}

void CVideoEncoder::SetEncSubType(uint8_t subType) {
  VELOG(2, "CVideoEncoder::EncodeFrame SetEncSubType, new %d, old %d", subType, m_cSubType);
  m_cSubType = subType;
}

// Accepts a capture rate only after three reports that stay close together, and keeps the lowest
// of them. Starting from 0, the reports 15, 14, 15 give candidate 15, then 14, then accept 14. A
// report within 1 of the accepted rate is ignored, and one further than 1 from the candidate
// starts the count again.
void CVideoEncoder::SetCaptureFps(int rate) {
  if (!m_bIsInit || qualityControl_) return;
  if (std::abs(rate - capAccepted_) < 2) return;
  if (capCandidateCount_ == 0 || std::abs(rate - capCandidate_) > 1) {
    capCandidate_ = rate;
    capCandidateCount_ = 1;
    return;
  }
  capCandidate_ = std::min(capCandidate_, rate);
  if (++capCandidateCount_ < 3) return;
  capAccepted_ = capCandidate_;
  // The capture rate can lower the codec's rate but not raise it.
  int candidate = std::min(capAccepted_, m_nFps_Enc);
  std::lock_guard<std::mutex> lock(codecMutex_);
  // Left pending for EncodeFrame, which applies it at a late GOP position; 0 means nothing is
  // pending.
  if (candidate > 0 && candidate != CodecRead(kVCodecGetFrameRate)) m_nEncodeCapFps = candidate;
}

int CVideoEncoder::SetSessionCallbacks(void* session, EncPacketCallback packet,
                                       EncFrameTimeCallback frameTime) {
  session_ = session;
  packetCallback_ = packet;
  frameTimeCallback_ = frameTime;
  return 1;
}

int CVideoEncoder::SetEncCallBack_ENC(EncRawStreamCallback callback, void* custom) {
  VELOG(2, "outputcallback:%p,custom:%p", reinterpret_cast<void*>(callback), custom);
  rawCallback_ = callback;
  rawCustom_ = custom;
  return 1;
}

void CVideoEncoder::SetReportCallback(EncReportSink* sink) {
  reportSink_ = sink;
  VELOG(2, "set enc report callback %p, m_cSubType %d", static_cast<void*>(sink), m_cSubType);
}

// The icon array is not copied, so it must stay valid until it is replaced. Null switches the
// watermark off through the zero count.
void CVideoEncoder::SetWaterMark(const WaterMarkIcon* icons, int count) {
  icons_ = icons;
  iconCount_ = icons ? count : 0;
}

void CVideoEncoder::SetBeauty(int mode, int level) {
  beautyMode_ = mode;
  beautyLevel_ = std::min(level, 9);
}

// Keeps a schedule of due times and returns 1 for a frame to encode, 0 for one that comes too
// early. Times are 32-bit ticks compared by their wrapped difference, so the schedule survives a
// wrap of the time stamp. An accepted frame moves the due time on by one interval from the old due
// time, not from its own arrival, so jitter does not add up.
int CVideoEncoder::Pace(uint32_t t) {
  const int f = m_nFps_Enc;
  // One of the two differences wraps to a huge number and the smaller one is the true distance: t
  // = 1000 with a due time of 900 gives 100 and 4294967196.
  const uint32_t ahead = t - nextDue_;
  const uint32_t behind = nextDue_ - t;
  if (f != 0 && std::min(ahead, behind) >= kVePacingRestartMs) {
    nextDue_ = t;
    pacedFps_ = f;
    intervalValid_ = false;
  }
  if (f != 0) {
    // A frame 500 ms or more late restarts the schedule at its own time, so missed slots are not
    // made up by a burst of frames.
    if (f != pacedFps_ || static_cast<int32_t>(t - (nextDue_ + kVePacingLateMs)) >= 0) {
      nextDue_ = t;
      pacedFps_ = f;
      // A frame may be early by up to a third of the interval. At 15 fps the interval is 66 ms and
      // the allowance 22, so with a due time of 1000 a frame at 977 is refused and one at 978 is
      // taken.
      intervalValid_ = false;
    } else if (static_cast<int32_t>(t - (nextDue_ - frameInterval_ / 3)) < 0) {
      // Counts a refusal that only the stretch caused. With an own interval of 66 stretched to 100
      // and a due time of 1100, frames before 1067 are refused; those from 1100 - 34 - 22 = 1044
      // on would have passed without the stretch and are counted.
      if (congestionStretch_ > 0 &&
          static_cast<int32_t>(t - (nextDue_ - congestionStretch_ - plainInterval_ / 3)) >= 0) {
        congestionSkips_.fetch_add(1, std::memory_order_relaxed);
      }
      return 0;
    }
  }
  if (f > 0 && !intervalValid_) {
    frameInterval_ = 1000 / f;
    intervalValid_ = true;
  }
  plainInterval_ = frameInterval_;
  congestionStretch_ = 0;
  MECongestionSkipInfo skip = CMEInsideParam::GetInstance()->GetCongestionSkipInfo();
  if (skip.skip) {
    // Spreads the frames that may still go out over the same time: 66 ms with 5 of 10 frames left
    // becomes 132 ms. No frames left gives the maximum instead of a division by zero.
    int interval = skip.framesLeft == 0
                       ? kVeSkipIntervalMax
                       : static_cast<int>(static_cast<int64_t>(frameInterval_) * skip.framesTotal /
                                          skip.framesLeft);
    interval = std::min(interval, kVeSkipIntervalMax);
    // Makes the next accepted frame start again from 1000 / f; otherwise each congestion decision
    // would stretch an interval that is already stretched.
    intervalValid_ = false;
    if (interval >= kVeSkipIntervalHold + 1) interval = kVeSkipIntervalHold;
    congestionStretch_ = std::max(0, interval - plainInterval_);
    frameInterval_ = interval;
  }
  nextDue_ += static_cast<uint32_t>(frameInterval_);
  return 1;
}

// Removes the record EncodeFrame has just pushed. It relies on EncodeFrame being the one place
// that pushes, and is called only when that frame will have no output.
void CVideoEncoder::WithdrawNewest() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (!queue_.empty()) queue_.pop_back();
}

int CVideoEncoder::EncodeFrame(int angle, const uint8_t* frame, int width, int height,
                               uint32_t timeStamp, int sourceKind, uint8_t portrait) {
  if (!m_bIsInit || !codec_ || m_nWidth == 0 || m_nHeight == 0) return 0;

  // Fit the codec to the frame.
  int tw = std::min(width, m_nWidth);
  int th = std::min(height, m_nHeight);
  // An upright frame is fitted against the configured size turned by 90 degrees: 360x640 with
  // 640x360 configured stays 360x640, where the plain minimum would give 360x360.
  if (height > width && portrait) {
    tw = std::min(width, m_nHeight);
    th = std::min(height, m_nWidth);
  }
  // With rotation following on, a change between an even and an odd angle also reopens, because
  // width and height swap for odd angles.
  if (tw != m_nEncTrueWidth || th != m_nEncTrueHeight ||
      (rotateFollow_ && (angle & 1) != (reopenAngle_ & 1))) {
    VELOG(2,
          "CVideoEncoder::EncodeFrame m_nEncTrueWidth =%d,m_nEncTrueHeight=%d,nWidth=%d,nHeight=%d,"
          "m_nWidth=%d,m_nHeight=%d,minWidth=%d,minHeight=%d,m_nMaxWidth=%d,ulImageFlipFlag=%d,"
          "m_bIsInit=%d",
          m_nEncTrueWidth, m_nEncTrueHeight, width, height, m_nWidth, m_nHeight, tw, th, m_nWidth,
          0, m_bIsInit.load());
    const int configuredW = m_nWidth;
    const int configuredH = m_nHeight;
    int ow = tw;
    int oh = th;
    if (rotateFollow_ && (angle & 1)) std::swap(ow, oh);
    // Read before UnInit, which clears it.
    const int outBand = m_nFecOutBand;
    UnInit();
    Init(codecType_, ow, oh, m_nFps, m_nBitrate, m_nGop, maxQp_, minQp_, m_nHwEnc, bufferLength_,
         requestedGopType_, outBand);
    // Init has overwritten these with the reduced size. Putting the configured size back keeps it
    // as the ceiling, so after a 640x360 frame a 1280x720 one can bring the codec back up.
    m_nWidth = configuredW;
    m_nHeight = configuredH;
    m_nEncTrueWidth = tw;
    m_nEncTrueHeight = th;
    const int previousAngle = reopenAngle_;
    // Set after Init, which zeroes it; otherwise each later frame with an odd angle would reopen
    // the codec again.
    reopenAngle_ = angle;
    VELOG(2,
          "CVideoEncoder::EncodeFrame m_nEncTrueWidth =%d,m_nEncTrueHeight=%d,nWidth=%d,"
          "nHeight=%d,m_nWidth=%d,m_nHeight=%d,tmpwidth1=%d,tmpheight1=%d,m_nMaxWidth=%d,"
          "ulSizeCpFlag=%d,ulImageFlipFlag=%d,nFrameAngle_last=%d,nFrameAngle=%d,"
          "m_bImageFlipFlag=%d,m_bIsInit=%d",
          m_nEncTrueWidth, m_nEncTrueHeight, width, height, m_nWidth, m_nHeight, ow, oh,
          m_nWidth, 0, 0, previousAngle, angle, 0, m_bIsInit.load());
    if (!m_bIsInit) return 0;
  }

  // Position in the GOP.
  const int pos = gopFrameCounter_ % m_nRealGOP;
  // Late means the key-frame position or two seconds into the GOP, mid the key-frame position or
  // half a second in. At 15 fps that is position 0 or from 30, and 0 or from 7. Changes wait for
  // these points so that they do not land shortly after a key frame.
  const bool late = pos == 0 || pos >= 2 * m_nFps_Enc;
  const bool mid = pos == 0 || pos >= m_nFps_Enc / 2;

  // Size and frame-rate adaptation.
  int activity = 0;
  // Runs ahead of the null and size checks further down, so it has to make its own.
  if (qualityControl_ && sizeCtrl_ && complexity_ && frame && width > 0 && height > 0) {
    activity = complexity_->AnalyseFrame(frame, width, height);
    float fraction = complexity_->GetMotionLevel();
    sizeCtrl_->SetMaxSize(std::min(width, m_nWidth), std::min(height, m_nHeight));
    sizeCtrl_->SetMaxFrameRate(m_nFps);
    EncSizeRateOut out{m_nWidth, m_nHeight, m_nFps};
    // The controller gets the rate multiplied by 1000, as m_nEncBitrate is kept in thousands of
    // bits per second.
    sizeCtrl_->Update(activity, width, height, m_nEncBitrate * 1000, &out, fraction, late,
                      timeStamp);
    if (out.width != m_nWidth || out.height != m_nHeight) {
      m_nWidth = out.width;
      m_nHeight = out.height;
      // The picture is prepared at the codec's new size from this frame on.
      m_nEncTrueWidth = std::min(width, m_nWidth);
      m_nEncTrueHeight = std::min(height, m_nHeight);
      {
        // The scope ends before RecomputeRealGop, which locks the same mutex.
        std::lock_guard<std::mutex> lock(codecMutex_);
        int32_t size[2] = {m_nEncTrueWidth, m_nEncTrueHeight};
        codec_->Control(kVCodecSetSize, size, 0);
        if (out.frameRate > 0) {
          m_nFps_Enc = out.frameRate;
          CodecControl(kVCodecFrameRate, m_nFps_Enc);
        }
      }
      RecomputeRealGop(m_nFps_Enc);
      // Forces a key frame at the new size even when the GOP length did not change and
      // RecomputeRealGop returned early.
      gopFrameCounter_ = 0;
    } else if (late && out.frameRate != 0 && out.frameRate != m_nFps_Enc) {
      m_nFps_Enc = out.frameRate;
      {
        std::lock_guard<std::mutex> lock(codecMutex_);
        CodecControl(kVCodecFrameRate, m_nFps_Enc);
      }
      RecomputeRealGop(m_nFps_Enc);
    }
  }

  // Rate and frame-rate follow-up.
  if (m_nEncGopType == 7) {
    Gop7RateFollowUp();
  } else {
    std::unique_lock<std::mutex> lock(codecMutex_);
    const int codecRate = CodecRead(kVCodecGetBitRate);
    // A cut is applied from the mid position, a raise only at a late one, so the codec slows down
    // sooner than it speeds up.
    if ((late && codecRate != m_nEncBitrate) || (mid && codecRate > m_nEncBitrate)) {
      VELOG(2, "CVideoEncoder::EncodeFrame param encbitrate:%d bitrate:%d ", codecRate,
            m_nEncBitrate);
      CodecControl(kVCodecBitRate, m_nEncBitrate);
    }
    const int codecFps = CodecRead(kVCodecGetFrameRate);
    if (late && m_nEncodeCapFps != 0 && m_nEncodeCapFps != codecFps && !qualityControl_) {
      VELOG(2, "CVideoEncoder::EncodeFrame param nEncFpsT:%d m_nEncodeCapFps:%d m_nGop:%d "
            "m_nRealGOP:%d ", codecFps, m_nEncodeCapFps, m_nGop, m_nRealGOP);
      CodecControl(kVCodecFrameRate, m_nEncodeCapFps);
      const int capFps = m_nEncodeCapFps;
      m_nEncodeCapFps = 0;
      // RecomputeRealGop takes this lock itself, so it has to be free during the call.
      lock.unlock();
      RecomputeRealGop(capFps);
      lock.lock();
    }
    if (late && m_nFps_Enc != m_nFps && !qualityControl_) {
      VELOG(2, "CVideoEncoder::EncodeFrame param m_nFps_Enc:%d m_nFps:%d ", m_nFps_Enc, m_nFps);
      m_nFps_Enc = m_nFps;
      CodecControl(kVCodecFrameRate, m_nFps_Enc);
      lock.unlock();
      RecomputeRealGop(m_nFps_Enc);
      if (m_nEncodeIndex == 0) gopFrameCounter_ = 0;
      // Forgets the accepted capture rate; otherwise reports close to the old one would be ignored
      // and could not cap the new frame rate.
      capAccepted_ = 0;
    }
  }

  if (!Pace(timeStamp)) return 0;

  // GOP type switch at a late position.
  if (m_nEncGopType != 7 && requestedGopType_ != m_nEncGopType && late) {
    m_nEncGopType = requestedGopType_;
    m_nFrameEncCounter = 0;
    gopFrameCounter_ -= gopFrameCounter_ % m_nRealGOP;
    std::lock_guard<std::mutex> lock(codecMutex_);
    ApplyGopValues();
  }

  if (!frame || width == 0 || height == 0) {
    VELOG(1, "CVideoEncoder::EncodeFrame param invalid");
    return 0;
  }
  if (m_nWidth == 0 || m_nHeight == 0) {
    VELOG(1, "CVideoEncoder::EncodeFrame param invalid *** m_nWidth");
    return 0;
  }
  if (m_nEncTrueWidth == 0 || m_nEncTrueHeight == 0) {
    VELOG(1, "CVideoEncoder::EncodeFrame param m_nEncTrueWidth =%d,m_nEncTrueHeight=%d invalid",
          m_nEncTrueWidth, m_nEncTrueHeight);
    return 0;
  }

  const uint8_t* prepared = PrepareImage(frame, width, height, portrait);
  if (!prepared) {
    VELOG(1, "CVideoEncoder::EncodeFrame pEncYuv==NULL ");
    return 1;
  }

  // Frame type in the GOP scheme.
  const int savedGopCounter = gopFrameCounter_;
  const int savedFrameEncCounter = m_nFrameEncCounter;
  const int savedGopIndex = m_nGopIndex;
  const int savedFrameIndex = frameIndex_;
  const int savedKeyCounter = keyFrameEncCounter_;
  int frameType;
  int fecMode;
  if (gopFrameCounter_ == 0 || gopFrameCounter_ % m_nRealGOP == 0) {
    frameType = 0;
    int next = (m_nGopIndex + 1) % 256;
    // 255 is followed by 1, as the remainder 0 is replaced.
    m_nGopIndex = next == 0 ? 1 : next;
    frameIndex_ = 0;
    fecMode = fecMode_[kClassI];
    // Anchor for the layer pattern below, which counts frames from this key frame.
    keyFrameEncCounter_ = m_nFrameEncCounter;
  } else if (m_nEncGopType == 2 || m_nEncGopType == 3) {
    frameType = 1;
    fecMode = fecMode_[kClassP];
  } else {
    // The key frame has already advanced the counter, so the first frame after it has d = 1. Types
    // 1 and 2 by d: GOP type 1 gives frame types 2, 3, 2, 3 for d = 1 to 4, and GOP type 4 gives
    // 2, 2, 3 for d = 1 to 3.
    const int d = m_nFrameEncCounter - keyFrameEncCounter_;
    const bool base = m_nEncGopType == 4 ? d % 3 == 0 : d % 2 == 0;
    frameType = base ? 3 : 2;
    fecMode = base ? fecMode_[kClassSP] : fecMode_[kClassP];
  }
  ++m_nFrameEncCounter;
  ++gopFrameCounter_;

  std::unique_lock<std::mutex> codecLock(codecMutex_);
  if (m_nEncGopType != 7) {
    CodecControl(kVCodecFrameType, frameType);
  } else {
    std::lock_guard<std::mutex> gop7Lock(gop7Mutex_);
    // Replaces the frame type chosen from the counters above; the call needs both locks held.
    frameType = Gop7FrameControl();
    fecMode = frameType == 0 ? fecMode_[kClassI] : fecMode_[kClassP];
  }
  // Released while the watermark is drawn and the record is queued, so other threads can reach the
  // codec meanwhile.
  codecLock.unlock();

  int subType;
  if (sourceKind == 2) {
    subType = 7;
  } else if (m_cSubType != 0) {
    subType = m_cSubType;
  } else if (!packetise_) {
    subType = 2;
  } else {
    // One large side is enough: 320x180 counts as main (2), 176x144 as small (3).
    subType = (m_nWidth >= 320 || m_nHeight >= 240) ? 2 : 3;
  }

  auto restoreCounters = [&] {
    gopFrameCounter_ = savedGopCounter;
    m_nFrameEncCounter = savedFrameEncCounter;
    m_nGopIndex = savedGopIndex;
    frameIndex_ = savedFrameIndex;
    keyFrameEncCounter_ = savedKeyCounter;
  };

  if (iconCount_ > 0) {
    if (prepared == frame) {
      // The caller's frame is never written: the watermark goes into our own copy.
      const size_t bytes = static_cast<size_t>(preparedWidth_) * preparedHeight_ * 3 / 2;
      if (picture_.size() < bytes) picture_.resize(bytes);
      std::memcpy(picture_.data(), frame, bytes);
      prepared = picture_.data();
    }
    if (WaterMarkModule(const_cast<uint8_t*>(prepared), angle) != 1) {
      VELOG(1, "CVideoEncoder::EncodeFrame WaterMarkModule failed");
      // Nothing has been queued yet, so only the counters need winding back.
      restoreCounters();
      return 0;
    }
  }

  EncFrameInfo info;
  info.angle = angle;
  info.gopIndex = m_nGopIndex;
  info.frameType = frameType;
  info.frameIndex = frameIndex_;
  info.fecMode = fecMode;
  info.subType = subType;
  info.encodeIndex = m_nEncodeIndex;
  info.timeStamp = timeStamp;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Queued before DoCodec, because a software codec delivers its output from inside that call
    // and the record must already be there. The queue lock is released first for the same reason.
    queue_.push_back(info);
    // Output has stopped keeping up with input. The failure is only flagged for the session; this
    // frame still goes to the codec.
    if (m_nHwEnc && queue_.size() >= kVeHwQueueLimit) {
      hwFailed_ = true;
      VELOG(1, "CVideoEncoder::EncodeFrame encoder queue is full, report error state");
    }
  }
  lastAngle_ = angle;
  if (frameTimeCallback_) frameTimeCallback_(session_, 0x2000 + streamNumber_, VeNowMs());
  if (frameType == 0 || frameType == 4) {
    VELOG(2, "Begin encode nGopIndex:%d nFrameType:%d nFrameIndex:%d nEncodeIndex %d ",
          info.gopIndex, frameType, info.frameIndex, m_nEncodeIndex);
  }

  codecLock.lock();
  const int bytes = preparedWidth_ * preparedHeight_ * 3 / 2;
  if (!codec_->DoCodec(prepared, bytes, m_nEncodeIndex, 0)) {
    codecLock.unlock();
    if (m_nHwEnc) hwFailed_ = true;
    VELOG(1,
          "CVideoEncoder::EncodeFrame !m_pEncoder->DoCodec nEncWidth[%u] nEncHeight[%u] "
          "m_nEncTrueWidth[%d],m_nEncTrueHeight[%d],m_nFlipWidth[%u] m_nFlipHeight[%u], "
          "m_bHwEnc[%d],",
          preparedWidth_, preparedHeight_, m_nEncTrueWidth, m_nEncTrueHeight, 0u, 0u, m_nHwEnc.load());
    // The refused frame leaves nothing behind: its record would otherwise be matched by the
    // next frame's output, which carries the same encode index.
    WithdrawNewest();
    restoreCounters();
    return 0;
  }
  // Asked of a software codec only, whose output, if there is one, has arrived by the time DoCodec
  // returns; hardware output may still be on its way.
  const int noOutput = m_nHwEnc ? 0 : CodecRead(kVCodecGetNoOutput);
  codecLock.unlock();

  // Key frames are kept out of the size model.
  if (qualityControl_ && sizeCtrl_ && frameType != 0) {
    sizeCtrl_->ModelUpdate(activity, lastEncodedSize_, lastAvgQp_);
  }

  if (noOutput) {
    VELOG(2,
          "CVideoEncoder skip nEncWidth[%u] nEncHeight[%u] m_nEncTrueWidth[%d],"
          "m_nEncTrueHeight[%d],m_nFlipWidth[%u] m_nFlipHeight[%u], m_bHwEnc[%d],",
          preparedWidth_, preparedHeight_, m_nEncTrueWidth, m_nEncTrueHeight, 0u, 0u, m_nHwEnc.load());
    // A skipped frame is no failure, hence the return value of 1, but it used no place in the GOP:
    // if it was to be a key frame, the next accepted frame becomes one.
    WithdrawNewest();
    restoreCounters();
    return 1;
  }
  if (m_nEncodeIndex % 50 == 0) {
    VELOG(2,
          "EncodeFrame  nEncWidth[%u] nEncHeight[%u] m_nEncTrueWidth[%d],m_nEncTrueHeight[%d] "
          "m_bHwEnc[%d],m_nGopIndex[%d],nFrameIndex[%d],nEncodeIndex[%d],uTimeStamp[%u]",
          preparedWidth_, preparedHeight_, m_nEncTrueWidth, m_nEncTrueHeight, m_nHwEnc.load(),
          m_nGopIndex.load(), frameIndex_.load(), m_nEncodeIndex, timeStamp);
  }
  // Advances only for a frame the codec kept and is not reset by a reopen, so indexes keep
  // counting across codec instances.
  ++m_nEncodeIndex;
  ++frameIndex_;
  return 1;
}
