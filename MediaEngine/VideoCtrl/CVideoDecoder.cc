// CVideoDecoder: decodability, the decoded-frame table and lost references, the reports, the
// hardware-to-software switch, and the done callback with its crop and statistics.

#include "MediaEngine/VideoCtrl/CVideoDecoder.h"

#include <algorithm>
#include <cstring>

#include "MediaEngine/VideoCtrl/H264Dec.h"
#include "MediaEngine/VideoCtrl/H264NalUtil.h"
#include "MediaEngine/VideoCtrl/Hd264Dec.h"
#include "MediaEngine/VideoCtrl/QualityScore.h"
#include "MediaEngine/include/LogWriter.h"
#include "libOSCpp/SysGetTickCount.h"

namespace {

constexpr int kVdMaxPictureBytes = 1920 * 1280 * 3 / 2;
constexpr int kVdStatWindowMs = 2000;
constexpr int kVdGopWrap = 51;
constexpr int kVdMaxConsecutive = 8;

bool VdHwCodecType(int t) { return t >= 3 && t <= 5; }

uint16_t VdBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

CVideoDecoder::CVideoDecoder() = default;

CVideoDecoder::~CVideoDecoder() { UnInit(); }

// The lock covers just the statistics window, which fCodecDoneCallback also writes. hwFailed_ is
// not cleared here, so a recorded hardware failure outlives a new Init.
void CVideoDecoder::ResetState() {
  m_nLastGOPIndex = m_nLastSPFrameIndex = m_nLastFrameIndex = 0;
  m_nLastGFFrameIndex = m_nLastIFrameIndex = 0;
  lastLongGop_ = lastLongFrame_ = 0;
  successFrameNum_ = receivedFrameNum_ = canDecodeFailedNum_ = 0;
  frameOrderErrorNum_ = consecutiveOrderErrors_ = consecutiveFailures_ = 0;
  for (DpbEntry& e : dpb_) e = DpbEntry();
  dpbWrite_ = dpbFill_ = 0;
  m_reportDpbStatuslist.clear();
  reportFlag_ = reportReason_ = 0;
  keyFrameDecoded_ = false;
  std::lock_guard<std::mutex> lock(pendingMutex_);
  windowPictures_ = 0;
  windowBytes_ = 0;
  windowStart_ = VELM_AACLIB_SDK::SysGetTickCount();
  statFps_ = statKbps_ = statWidth_ = statHeight_ = 0;
}

// The caller holds codecMutex_. The codec is built in a local and installed after its Init has
// succeeded, so a failure leaves m_pDecoder untouched. 320 × 240 is a starting size that the first
// picture replaces.
bool CVideoDecoder::OpenCodecLocked(bool hardware) {
  std::unique_ptr<VCodec> codec;
  if (codecFactory_) {
    codec = codecFactory_(codecType_, hardware);
  } else if (hardware) {
    codec = std::make_unique<Hd264Dec>();
  } else {
    codec = std::make_unique<H264Dec>();
  }
  if (!codec) return false;
  width_ = 320;
  height_ = 240;
  VCodecParam param;
  param.codecType = codecType_;
  param.width = 320;
  param.height = 240;
  if (!codec->Init(param)) return false;
  int zeroCopy = 0;  // pictures are always packed here
  codec->Control(kVCodecZeroCopy, &zeroCopy, 0);
  codec->SetCallback(this, &CVideoDecoder::OnCodecDone, 0);
  m_pDecoder = std::move(codec);
  codecRaw_ = m_pDecoder.get();
  PublishHwStatusLocked();
  return true;
}

// Gives -1 once hwFailed_ is set, 0 for codec type 6, else what the codec answers. It has to run
// under codecMutex_ after a change to one of these, because GetHwDecStatus reads the stored value
// without a lock.
void CVideoDecoder::PublishHwStatusLocked() {
  hwStatus_ = hwFailed_ ? -1 : codecType_ == 6 ? 0 : CodecIsHardware();
}

// Types 3 to 6 replace the codec; another type keeps the present one and fails when there is none.
// Type 6 opens the software codec whatever m_bHwDec says.
bool CVideoDecoder::Init(int codecType, int channel) {
  CHN = channel;
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(codecMutex_);
    if (VdHwCodecType(codecType) || codecType == 6) {
      if (m_pDecoder) {
        // UnInit comes before codecRaw_ is cleared and the object destroyed, because the codec may
        // still call back until UnInit returns, and the callback reads codecRaw_.
        m_pDecoder->UnInit();
        codecRaw_ = nullptr;
        m_pDecoder.reset();
      }
      codecType_ = codecType;
      PublishHwStatusLocked();
      ok = OpenCodecLocked(codecType != 6 && m_bHwDec);
    } else {
      ok = m_pDecoder != nullptr;
    }
  }
  if (!ok) {
    AVLOG(1, "CVideoDecoder", "CHN:%d Codec:%d m_pDecoder NULL ", CHN, codecType);
    return false;
  }
  ResetState();
  m_bIsInit = true;
  return true;
}

// Returns false when nothing is initialised, so a second call, such as the destructor's, does
// nothing. The records are cleared after the codec is gone, as its callbacks look for them.
bool CVideoDecoder::UnInit() {
  if (!m_bIsInit) return false;
  {
    std::lock_guard<std::mutex> lock(codecMutex_);
    if (m_pDecoder) {
      m_pDecoder->UnInit();
      codecRaw_ = nullptr;
      m_pDecoder.reset();
    }
    PublishHwStatusLocked();
  }
  FreeDecLib();
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.clear();
  }
  m_bIsInit = false;
  width_ = 0;
  height_ = 0;
  if (receivedFrameNum_ > 0) {
    AVLOG(1, "CVideoDecoder",
          "NEWGOPLOG: DecodedSuccessRate successFrameDecodedRate : %d%%, successFrameNum: "
          "%d,CanDecodedFailedNum:%d,FrameOrderErrorNum:%d,ReceivedFrameNum:%d \n",
          successFrameNum_ * 100 / receivedFrameNum_, successFrameNum_, canDecodeFailedNum_,
          frameOrderErrorNum_, receivedFrameNum_);
  }
  return true;
}

void CVideoDecoder::FreeDecLib() { AVLOG(1, "CVideoDecoder", "[Brek dec] FreeDecLib"); }

void CVideoDecoder::SetHwDecFlag(bool hardware, int outMode) {
  const uint8_t v = hardware ? 1 : 0;
  if (v != m_bHwDec) {
    AVLOG(1, "CVideoDecoder", "CVideoDecoder::SetHwDecFlag bHwDec[%u] outMode[%d]", v, outMode);
  }
  m_bHwDec = v;
}

// Copies both under the lock so that context and function belong together; the call itself is made
// without the lock, so a callback may call SetDecCallBack. One already fetched can still run after
// SetDecCallBack has returned.
CVideoDecoder::Callback CVideoDecoder::CurrentCallback() {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  return Callback{context_, onDecCallBack_};
}

void CVideoDecoder::SetDecCallBack(void* context, VideoOnDecCallBack callback) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  context_ = context;
  onDecCallBack_ = callback;
}

void CVideoDecoder::SetSceneParam(int scene) {
  if (m_nScene.exchange(scene) == scene) return;
  AVLOG(1, "CVideoDecoder", "CVideoDecoder::SetSceneParam m_nScene[%d]\n", scene);
}

void CVideoDecoder::SetDataType(int type) {
  if (type == 1 || type == 2) m_enDataType = type;
}

int CVideoDecoder::CodecIsHardware() {
  if (!m_pDecoder) return 0;
  int v = 0;
  m_pDecoder->Control(kVCodecIsHardware, &v, 0);
  return v;
}

int CVideoDecoder::GetHwDecStatus() { return hwStatus_.load(); }

void CVideoDecoder::GetDecodeStat(int* fps, int* kbps, int* width, int* height) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  if (fps) *fps = statFps_;
  if (kbps) *kbps = statKbps_;
  if (width) *width = statWidth_;
  if (height) *height = statHeight_;
}

bool CVideoDecoder::DecodeFrame(const FrameForDec& f, int* width, int* height,
                                int64_t threadValue) {
  // Satisfies the null check alone; pictures arrive through the callback.
  uint8_t* picture = nullptr;
  return DecodeFrame(f.gopIndex, f.frameType, f.frameIndex, f.data.get(), f.length, &picture, width,
                     height, f.frameAngle, f.refFrameIndex, f.timeStamp, f.extValue, f.tlv,
                     f.tlvLength, f.trailer32, f.trailer16, f.standalone, threadValue);
}

// Tests the references against the indexes of frames decoded before. It is not a pure test: types
// 0 and 7 move lastLongGop_ and lastLongFrame_, so it must run once per frame. With GOP 5 and last
// frame 7, type 1 passes with reference 7 and fails with 6.
bool CVideoDecoder::CanDecode(int gop, int type, int frameIndex, int ref) {
  if (codecType_ < 2 || codecType_ > 5) {
    if (type != 7) return false;
  }
  switch (type) {
    case 0:
      lastLongGop_ = gop;
      lastLongFrame_ = frameIndex;
      return true;
    case 8:
      return true;
    case 1:
      return gop == m_nLastGOPIndex && ref == m_nLastFrameIndex;
    case 2:
      return gop == m_nLastGOPIndex && (ref == m_nLastFrameIndex || ref == m_nLastSPFrameIndex ||
                                        ref == m_nLastIFrameIndex || ref == m_nLastGFFrameIndex);
    case 3:
      return gop == m_nLastGOPIndex && (ref == m_nLastIFrameIndex || ref == m_nLastGFFrameIndex ||
                                        ref == m_nLastSPFrameIndex);
    case 4:
      return gop == m_nLastGOPIndex + 1 &&
             (ref == m_nLastIFrameIndex || ref == m_nLastGFFrameIndex);
    case 5:
      return gop == m_nLastGOPIndex && (ref == m_nLastIFrameIndex || ref == m_nLastSPFrameIndex);
    case 6:
      return gop == m_nLastGOPIndex && ref == m_nLastSPFrameIndex;
    case 7:
      break;
    default:
      return false;
  }
  // Type 7: a reference to an older decoded long-term frame.
  const int p = gop * 256 + frameIndex;
  const int last = lastLongGop_ * 256 + lastLongFrame_;
  bool orderError = false;
  if (p < last) {
    // A lower position is a late frame unless the GOP index fell by 51 or more, which is taken as
    // the counter wrapping: 30 after 32 is an error, 1 after 255 is not.
    if (lastLongGop_ <= gop || lastLongGop_ - gop < kVdGopWrap) {
      orderError = true;
    } else {
      AVLOG(1, "CVideoDecoder",
            "NEWGOPLOG::Decoder WARNING!!! CVideoDecoder::frame order GOPIndex is reorder, "
            "m_nLastGOPIndex:%d ,m_nLastFrameIndex: %d, nGOPIndex :%d, nFrameIndex :%d\n",
            lastLongGop_, lastLongFrame_, gop, frameIndex);
    }
  }
  // The reverse of the wrap: a frame of GOP 255 that arrives after GOP 1 has the higher position,
  // so the test above lets it pass.
  if (gop == 255 && lastLongGop_ == 1) orderError = true;
  if (orderError) {
    ++frameOrderErrorNum_;
    ++consecutiveOrderErrors_;
    if (consecutiveOrderErrors_ > kVdMaxConsecutive) {
      reportFlag_ = 1;
      reportReason_ = 2;
    }
    AVLOG(1, "CVideoDecoder",
          "NEWGOPLOG::Decoder WARNING!!! CVideoDecoder::frame order is error CHN = %1d  "
          "nFrameType = %d, bCanDecode = %d, m_enDataType = %d, nGOPIndex = %d, nFrmIdx %d "
          ",nRefFrameIndex = %d ,m_nLastGOPIndex = %d,m_nLastFrameIndex: %d\n",
          CHN, type, 0, m_enDataType.load(), gop, frameIndex, ref, lastLongGop_, lastLongFrame_);
    return false;
  }
  // Moves on even if the reference is missing below, so later frames are ordered against the last
  // frame in sequence and not the last decoded one.
  lastLongGop_ = gop;
  lastLongFrame_ = frameIndex;
  consecutiveOrderErrors_ = 0;
  int refGop = gop;
  // A reference index above the frame's own lies in the GOP before, and GOP 1 follows 255: GOP 9,
  // frame 2 with reference 200 looks for frame 200 of GOP 8, GOP 1 for frame 200 of GOP 255.
  if (frameIndex < ref) refGop = gop == 1 ? 255 : std::max(1, gop - 1);
  for (int i = 0; i < dpbFill_; ++i) {
    const DpbEntry& e = dpb_[i];
    if (e.decoded && e.frameIndex == ref && e.gop == refGop) return true;
  }
  return false;
}

// Checks decodability, queues the frame's record, then feeds the codec. True means the codec took
// the frame or the frame was skipped on purpose; the picture comes through fCodecDoneCallback,
// during DoCodec or later, so *width and *height are the size of the latest picture so far.
bool CVideoDecoder::DecodeFrame(int gop, int type, int frameIndex, const uint8_t* data, int length,
                                uint8_t** picture, int* width, int* height, int frameAngle, int ref,
                                uint32_t timeStamp, int32_t extValue, const uint8_t* tlv,
                                int tlvLength, uint32_t trailer32, uint16_t trailer16,
                                uint8_t standalone, int64_t threadValue) {
  if (!m_bIsInit) {
    AVLOG(1, "CVideoDecoder", "CHN:%d DecodeFrame !m_bIsInit", CHN);
    return false;
  }
  if (!data || length <= 0 || !picture || !width || !height) {
    AVLOG(1, "CVideoDecoder",
          " CHN:%d CVideoDecoder::DecodeFrame param invalid pcData[%u] nDataLen[%u] ppcYV12[%u] "
          "pnWidth[%u] pnHeight[%u]",
          CHN, data ? 1u : 0u, static_cast<unsigned>(length), picture ? 1u : 0u, width ? 1u : 0u,
          height ? 1u : 0u);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(codecMutex_);
    if (!m_pDecoder) {
      AVLOG(1, "CVideoDecoder", "CHN:%d DecodeFrame !m_pDecoder", CHN);
      return false;
    }
  }
  int hw = 0;
  {
    std::lock_guard<std::mutex> lock(codecMutex_);
    hw = CodecIsHardware();
  }
  if (hw && VdHwCodecType(codecType_)) {
    if (m_bEnterBackground == 1) m_bSwitchSwDec = 1;
    // ChangeDecodeLib locks codecMutex_ itself, so the lock above has to be released by now.
    ChangeDecodeLib(data, length, type);
  }
  ++receivedFrameNum_;
  // The report describes one frame alone, so getReportDpbInfoFlag has to be asked before the next
  // call.
  reportFlag_ = 0;

  const bool canDecode = CanDecode(gop, type, frameIndex, ref);
  const int srcType = m_videoSrcType.load();
  // For source types 2 and 4 in software, frames of types other than 0, 3 and 4 are skipped unless
  // subVideoLevel_ is at least 35 and userDecode_ is set. The true result keeps a skip from
  // counting as a loss; CanDecode has already run, so its order tracking stays current.
  if ((srcType == 2 || srcType == 4) && !m_bHwDec &&
      (subVideoLevel_ < 35 || userDecode_ == 0) && type != 0 && type != 3 && type != 4) {
    return true;
  }
  if (!canDecode) {
    updateDpbArray(gop, type, frameIndex, 0);
    if (type == 0 || type == 8 || type == 7) {
      AVLOG(1, "CVideoDecoder",
            "NEWGOPLOG::Decoder WARNING!!! CVideoDecoder::it can not be decode.nFrameType = %d, "
            "bCanDecode = %d, nGOPIndex = %d, nFrmIdx %d ,nRefFrameIndex = %d "
            ",m_reportDpbStatuslistSize = %d,\n",
            type, 0, gop, frameIndex, ref, static_cast<int>(m_reportDpbStatuslist.size()));
    } else {
      AVLOG(2, "CVideoDecoder",
            "WARNING!!! CVideoDecoder::it can not be decode. CHN = %1d nFrameType = %d, "
            "bCanDecode = %d, m_enDataType = %d, nGOPIndex = %d, nFrmIdx %d nRefFrameIndex = %d, "
            "m_nLastGOPIndex = %d, m_nLastFrameIndex = %d, m_nLastIFrameIndex = %d, "
            "m_nLastSPFrameIndex = %d, m_nLastGFFrameIndex = %d",
            CHN, type, 0, m_enDataType.load(), gop, frameIndex, ref, m_nLastGOPIndex, m_nLastFrameIndex,
            m_nLastIFrameIndex, m_nLastSPFrameIndex, m_nLastGFFrameIndex);
    }
    ++canDecodeFailedNum_;
    return false;
  }

  // Counts accepted frames, so the queue stays in rising order, which the matching in
  // fCodecDoneCallback depends on.
  const uint32_t decodeIndex = static_cast<uint32_t>(successFrameNum_);
  {
    Pending rec;
    rec.info.frameAngle = frameAngle;
    rec.info.frameType = type;
    rec.info.gopIndex = gop;
    rec.info.decodeIndex = decodeIndex;
    rec.info.standalone = standalone;
    rec.info.threadValue = threadValue;
    rec.info.timeStamp = timeStamp;
    rec.info.extValue = extValue;
    const int n = tlv ? std::clamp(tlvLength, 0, 20) : 0;
    if (n > 0) std::memcpy(rec.info.tlv, tlv, static_cast<size_t>(n));
    rec.info.tlvLength = n;
    rec.info.trailer32 = trailer32;
    rec.info.trailer16 = trailer16;
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // Queued before DoCodec, since the software codec calls back inside it and would find no
    // record otherwise.
    pending_.push_back(rec);
  }
  int hwNow = 0;
  VCodec* codec = nullptr;
  {
    std::lock_guard<std::mutex> lock(codecMutex_);
    hwNow = CodecIsHardware();
    codec = m_pDecoder.get();
  }
  // Outside the codec lock: the software codec calls back inside DoCodec, and the session's
  // callback reaches the room's sink. The codec stays alive meanwhile: it is replaced only on
  // this thread (or while no decode thread runs).
  const int ok = codec ? codec->DoCodec(data, length, decodeIndex, type) : 0;
  if (ok) {
    updateDpbArray(gop, type, frameIndex, 1);
    ++successFrameNum_;
    if (successFrameNum_ <= 30 || successFrameNum_ % 256 == 0) {
      AVLOG(1, "CVideoDecoder",
            "decode frame: chn %1d cnt %4d gIdx %2d fIdx %2d ftype %1d, reffrmidx %2d last-: god "
            "%2d ifrm %2d gffrm %2d spfrm %2d.",
            CHN, successFrameNum_, gop, frameIndex, type, ref, m_nLastGOPIndex, m_nLastIFrameIndex,
            m_nLastGFFrameIndex, m_nLastSPFrameIndex);
    }
    // Updates the indexes CanDecode compares with. After type 0 at GOP 5, frame 0 and type 3 at
    // frame 4, a type 2 frame may refer to 4 or 0; types 1, 2 and 6 change just m_nLastFrameIndex.
    switch (type) {
      case 0:
        m_nLastGOPIndex = gop;
        m_nLastIFrameIndex = frameIndex;
        m_nLastSPFrameIndex = 0;
        break;
      case 3:
      case 5:
        m_nLastSPFrameIndex = frameIndex;
        break;
      case 4:
        m_nLastGOPIndex = gop;
        m_nLastGFFrameIndex = frameIndex;
        m_nLastSPFrameIndex = 0;
        break;
      case 7:
      case 8:
        m_nLastGOPIndex = gop;
        break;
      default:
        break;
    }
    m_nLastFrameIndex = frameIndex;
    *width = width_;
    *height = height_;
    std::lock_guard<std::mutex> lock(pendingMutex_);
    windowBytes_ += length;
    return true;
  }
  // The codec refused the frame: its record will never match a picture, and the next frame
  // reuses its decode index, so it goes now.
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->info.decodeIndex == decodeIndex) {
        pending_.erase(it);
        break;
      }
    }
  }
  if (hwNow && VdHwCodecType(codecType_)) {
    // The switch itself is left to ChangeDecodeLib at the next frame; this frame is lost and the
    // published status becomes -1.
    m_bSwitchSwDec = 1;
    std::lock_guard<std::mutex> lock(codecMutex_);
    hwFailed_ = true;
    PublishHwStatusLocked();
  }
  AVLOG(1, "CVideoDecoder",
        "[Brek dec] ERROR!!! CVideoDecoder::Decode Error. nFrameType = %d, bCanDecode = %d, "
        "m_enDataType = %d, nGOPIndex = %d, nFrmIdx %d, nRefFrameIndex = %d, m_nLastGOPIndex = "
        "%d, m_nLastFrameIndex = %d, m_nLastIFrameIndex = %d, m_nLastSPFrameIndex = %d, "
        "m_nLastGFFrameIndex = %d ,m_bHwDec = %d,nDataLen = %d",
        type, 1, m_enDataType.load(), gop, frameIndex, ref, m_nLastGOPIndex, m_nLastFrameIndex,
        m_nLastIFrameIndex, m_nLastSPFrameIndex, m_nLastGFFrameIndex, m_bHwDec, length);
  updateDpbArray(gop, type, frameIndex, 0);
  if (type == 0 || type == 8 || type == 7) {
    AVLOG(1, "CVideoDecoder",
          "NEWGOPLOG::Decoder WARNING!!! CVideoDecoder::Decode Error.  CHN = %1d  nFrameType = "
          "%d, bCanDecode = %d, m_enDataType = %d, nGOPIndex = %d, nFrmIdx %d ,nRefFrameIndex = "
          "%d ,m_reportDpbStatuslistSize = %d,\n",
          CHN, type, 1, m_enDataType.load(), gop, frameIndex, ref,
          static_cast<int>(m_reportDpbStatuslist.size()));
  }
  return false;
}

void CVideoDecoder::InsertLost(int gop, int frameIndex) {
  m_reportDpbStatuslist.push_front(LostRef{gop, frameIndex});
  while (m_reportDpbStatuslist.size() > static_cast<size_t>(kMaxLostRefs))
    m_reportDpbStatuslist.pop_back();
}

// Records frames of types 0, 7 and 8 in a ring, derives the frames missing since the previous
// entry and picks the report: flag 2 lists losses, flag 1 asks for a key frame. Type 0 starts
// afresh and drops the older entries and losses.
void CVideoDecoder::updateDpbArray(int gop, int type, int frameIndex, int decoded) {
  if (type != 0 && type != 7 && type != 8) return;
  if (type == 0) {
    for (DpbEntry& e : dpb_) e = DpbEntry();
    dpbWrite_ = dpbFill_ = 0;
    m_reportDpbStatuslist.clear();
  }
  const bool havePrev = dpbFill_ > 0;
  const DpbEntry prevEntry = havePrev ? dpb_[(dpbWrite_ + kDpbSize - 1) % kDpbSize] : DpbEntry();
  dpb_[dpbWrite_] = DpbEntry{gop, frameIndex, decoded};
  dpbWrite_ = (dpbWrite_ + 1) % kDpbSize;
  dpbFill_ = std::min(dpbFill_ + 1, kDpbSize);

  const int cur = gop * 256 + frameIndex;
  int gap = 0;
  if (havePrev) {
    const int prev = prevEntry.gop * 256 + prevEntry.frameIndex;
    if (prev < cur) {
      // Position 773 (GOP 3, frame 5) followed by 776 leaves a gap of 2, frames 6 and 7.
      gap = cur - prev - 1;
    } else {
      // GOPs run from 1 to 255, a cycle of 65280 positions: from GOP 255, frame 10 (65290) to GOP
      // 1, frame 0 (256) the gap is 256 − 65290 + 65279 = 245, frames 11 to 255.
      gap = cur - prev + 65279;
      AVLOG(1, "CVideoDecoder",
            "NEWGOPLOG:: updateDpbArray:decoder recevied frame number is reorder,"
            "curRecDecodeFrameIndex:%d,lastRecDecodeFrameIndex:%d \n",
            cur, prev);
    }
  }
  const int missing = std::min(gap, kMaxLostRefs);
  auto insertMissing = [&] {
    // Positions below 256 would be GOP 0 and stand for GOP 255: with the current frame at 257 and
    // three missing, 254, 255 and 256 become frames 254 and 255 of GOP 255 and frame 0 of GOP 1.
    // When the gap is cut to kMaxLostRefs, the newest are kept.
    for (int x = cur - missing; x < cur; ++x) InsertLost(x < 256 ? 255 : x / 256, x % 256);
  };
  if (decoded) {
    consecutiveFailures_ = 0;
    if (type == 0) keyFrameDecoded_ = true;
    if ((type == 7 || type == 8) && gap >= 1) {
      reportFlag_ = 2;
      insertMissing();
    }
    return;
  }
  ++consecutiveFailures_;
  if (type == 0) {
    reportFlag_ = 1;
    reportReason_ = 3;
  } else {
    reportFlag_ = 2;
    // Missing frames count as failures too: six earlier ones, this frame and a gap of two make 9,
    // above the limit of 8, and the list gives way to a key frame request.
    consecutiveFailures_ += missing;
    if (consecutiveFailures_ > kVdMaxConsecutive) {
      reportFlag_ = 1;
      reportReason_ = 2;
    }
    insertMissing();
  }
  InsertLost(gop, frameIndex);
  // Until a key frame has been decoded, this overrides both reasons above, since a list of lost
  // frames cannot help a decoder without a starting picture.
  if (!keyFrameDecoded_) {
    reportFlag_ = 1;
    reportReason_ = 1;
  }
}

int CVideoDecoder::getReportDpbInfoFlag(VideoFastCtrlParam* report) {
  if (reportFlag_ == 0 || !report) return reportFlag_;
  *report = VideoFastCtrlParam();
  if (reportFlag_ == 2) {
    report->optType = 2;
    report->dpbCount = static_cast<int32_t>(m_reportDpbStatuslist.size());
    int copied = 0;
    for (const LostRef& r : m_reportDpbStatuslist) {
      if (copied >= 16) break;
      report->dpbs[copied].uint32_gop_index = static_cast<uint32_t>(r.gop);
      report->dpbs[copied].uint32_frame_index = static_cast<uint32_t>(r.frameIndex);
      report->dpbs[copied].state = 0;
      ++copied;
    }
    if (copied != report->dpbCount) {
      AVLOG(1, "CVideoDecoder",
            "NEWGOPLOG::Decoder nReportDpbInfoIndex: %d , m_reportDpbStatuslist.size() : %d \n",
            copied, report->dpbCount);
    }
  } else if (reportFlag_ == 1) {
    report->optType = 1;
    report->vfuCnt = 1;
    report->vfu.uint32_gop_index = static_cast<uint32_t>(m_nLastGOPIndex);
    report->vfu.uint32_last_valid_frame = static_cast<uint32_t>(m_nLastFrameIndex);
    report->vfu.uint32_reason = static_cast<uint32_t>(reportReason_);
    // The request has been handed out, so a further one with reason 2 needs a new run of more than
    // eight failures.
    if (reportReason_ == 2) consecutiveFailures_ = 0;
  }
  return reportFlag_;
}

// A type 0 frame is checked for size as well: its SPS (NAL type 7) is compared with the codec's
// limits. Without a readable SPS it returns before the pending switch is looked at, which then
// waits for a later frame.
void CVideoDecoder::ChangeDecodeLib(const uint8_t* data, int length, int frameType) {
  int sizeReason = 0;
  bool doSwitch = false;
  if (frameType != 0) {
    doSwitch = m_bSwitchSwDec != 0;
  } else {
    const NalUnitRecord sps = FindNalUnit(data, length, 7);
    int codedW = 0, codedH = 0;
    if (!sps.data || !GetSpsCodedSize(sps, &codedW, &codedH)) return;
    CodecAbility ability;
    CodecAbility* record = &ability;
    {
      std::lock_guard<std::mutex> lock(codecMutex_);
      if (m_pDecoder) m_pDecoder->GetAbility(&record);
    }
    const uint64_t largest = static_cast<uint64_t>(static_cast<uint32_t>(ability.maxWidth)) *
                             static_cast<uint32_t>(ability.maxHeight);
    const uint64_t real =
        static_cast<uint64_t>(static_cast<uint32_t>(codedW)) * static_cast<uint32_t>(codedH);
    if (largest < real) {
      AVLOG(1, "CVideoDecoder", "[Brek dec] CVideoDecoder: maxsize[%dx%d] realsize= [%dx%d] ",
            ability.maxWidth, ability.maxHeight, codedW, codedH);
      sizeReason = 1;
      doSwitch = true;
    } else {
      doSwitch = m_bSwitchSwDec != 0;
    }
  }
  if (!doSwitch) return;
  AVLOG(1, "CVideoDecoder",
        "[Brek dec] CVideoDecoder: Switch to soft decoder nChangeForSize[%d] m_bSwitchSwDec= "
        "[%d] m_bEnterBackground[%d] nChangeForMtk[%d] m_videoSrcType [%d] nFrameType [%d]",
        sizeReason, m_bSwitchSwDec, m_bEnterBackground, 0, m_videoSrcType.load(), frameType);
  // Teardown and reopening share one lock, so no other thread that takes it sees the gap between
  // them. The status is published in the middle for the case that the software codec does not
  // open.
  std::lock_guard<std::mutex> lock(codecMutex_);
  if (m_pDecoder) {
    m_pDecoder->UnInit();
    codecRaw_ = nullptr;
    m_pDecoder.reset();
  }
  PublishHwStatusLocked();
  m_bHwDec = 0;
  m_bSwitchSwDec = 0;
  if (!OpenCodecLocked(false)) {
    AVLOG(1, "CVideoDecoder", "CHN:%d Codec:%d m_pDecoder NULL ", CHN, codecType_);
  }
}

void CVideoDecoder::OnCodecDone(void* user, uint8_t* data, int length, uint32_t frameArg,
                                float qp) {
  static_cast<CVideoDecoder*>(user)->fCodecDoneCallback(data, length, frameArg, qp);
}

// Pairs picture k with its queued record, reads the size from the codec, crops in place and passes
// both to the registered callback. An oversized picture is dropped before the pairing, so its
// record stays queued until a later picture removes it.
void CVideoDecoder::fCodecDoneCallback(uint8_t* data, int length, uint32_t k, float qp) {
  if (length > kVdMaxPictureBytes) {
    AVLOG(1, "CVideoDecoder",
          "CVideoDecoder::fCodecDoneCallback.ERROR!!! nDataLen > "
          "ENC_MAX_WIDTH*ENC_MAX_HEIGHT*3/2. nDataLen = %d",
          length);
    return;
  }
  Pending rec;
  bool found = false;
  bool orphan = false;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // The queue rises by decode index: with 4, 5, 6 queued, picture 6 discards 4 and 5 and takes
    // 6. Picture 3 finds 4 in front, leaves it queued and reports an empty picture with that
    // record's data.
    while (!pending_.empty()) {
      Pending& front = pending_.front();
      if (front.info.decodeIndex < k) {
        pending_.pop_front();  // its frame gave no picture
        continue;
      }
      if (front.info.decodeIndex > k) {
        rec = front;
        orphan = true;
        break;
      }
      rec = front;
      pending_.pop_front();
      found = true;
      break;
    }
    // Replaces an extValue of up to 255 by a local score; a larger one is kept. width_ and height_
    // are still those of the previous picture here, and statFps_ needs this lock.
    if (found && qp > 0 && rec.info.extValue <= 255) {
      rec.info.extValue =
          static_cast<int32_t>(QualityScore(codecType_, rec.info.frameType, length, statFps_,
                                            width_, height_, qp, 0, m_videoSrcType.load()));
    }
  }
  if (orphan) {
    const Callback cb = CurrentCallback();
    if (cb.fn) cb.fn(cb.context, nullptr, 0, 0, rec.info);
    return;
  }
  if (!found) return;

  // The codec that called: alive until its UnInit has returned; read through the raw copy,
  // without the codec lock (this may be the decode thread inside DoCodec).
  VCodec* codec = codecRaw_.load();
  int w = 0, h = 0;
  if (codec) {
    codec->Control(kVCodecMvSumX, &mvSumX_, 0);
    codec->Control(kVCodecMvSumY, &mvSumY_, 0);
    codec->Control(kVCodecMvCount, &mvCount_, 0);
    codec->Control(kVCodecGetDecodedWidth, &w, 0);
    codec->Control(kVCodecGetDecodedHeight, &h, 0);
  }
  lastQp_ = static_cast<int>(qp);
  if (w < 1 || w > kMaxWidth || h < 1 || h > kMaxHeight) {
    AVLOG(1, "CVideoDecoder",
          "ERROR!!! width or height overflow. width = %d, height = %d,ENC_MAX_WIDTH = "
          "%d,ENC_MAX_HEIGHT = %d",
          w, h, kMaxWidth, kMaxHeight);
    return;
  }
  width_ = w;
  height_ = h;
  int outW = w, outH = h;
  // Cropping needs a whole I420 picture, 460800 bytes at 640 × 480; shorter or absent data is
  // passed on uncropped.
  if (data && length >= w * h * 3 / 2) {
    int cropX = 0, cropY = 0;
    bool haveTlv = false;
    // Type 1 carries two 16-bit big-endian offsets, and the first such record wins. Even an offset
    // of 0, 0 counts and keeps the trailer below from being used.
    for (int t = 0; t + 2 <= rec.info.tlvLength;) {
      const int type = rec.info.tlv[t];
      const int len = rec.info.tlv[t + 1];
      if (t + 2 + len > rec.info.tlvLength) break;
      if (type == 1 && len >= 4) {
        cropX = VdBe16(rec.info.tlv + t + 2);
        cropY = VdBe16(rec.info.tlv + t + 4);
        haveTlv = true;
        break;
      }
      t += 2 + len;
    }
    if (!haveTlv) {
      uint8_t trailer[6];
      std::memcpy(trailer, &rec.info.trailer32, 4);
      std::memcpy(trailer + 4, &rec.info.trailer16, 2);
      if (trailer[0] == 4) {
        cropX = VdBe16(trailer + 2);
        cropY = VdBe16(trailer + 4);
      }
    }
    if (cropX || cropY) {
      // x is rounded down to a multiple of 4 and the first row to an even one, so the halved
      // chroma offsets are exact. At 640 × 480 a crop of 10, 5 gives x 8, row 4 and an output of
      // 624 × 470.
      const int x = cropX & ~3;
      const int yStart = cropY & ~1;
      outW = w - 2 * x;
      outH = h - 2 * cropY;
      if (outW < 1 || outW > kMaxWidth || outH < 1 || outH > kMaxHeight) {
        AVLOG(1, "CVideoDecoder",
              "ERROR!!! nWidthReal = %d, nHeightReal = %d,ENC_MAX_WIDTH = %d,ENC_MAX_HEIGHT = %d",
              outW, outH, kMaxWidth, kMaxHeight);
        return;
      }
      // Packed in place: every destination lies at or before its source.
      for (int r = 0; r < outH; ++r)
        std::memmove(data + r * outW, data + (yStart + r) * w + x, static_cast<size_t>(outW));
      const int cw = w / 2, ch = h / 2, ocw = outW / 2, och = outH / 2;
      const uint8_t* srcU = data + w * h;
      const uint8_t* srcV = srcU + cw * ch;
      // The packed chroma begins inside the old luma area (293280 instead of 307200 in the 640 ×
      // 480 case), so luma has to move before U, and U before V.
      uint8_t* dstU = data + outW * outH;
      uint8_t* dstV = dstU + ocw * och;
      for (int r = 0; r < och; ++r)
        std::memmove(dstU + r * ocw, srcU + (yStart / 2 + r) * cw + x / 2,
                     static_cast<size_t>(ocw));
      for (int r = 0; r < och; ++r)
        std::memmove(dstV + r * ocw, srcV + (yStart / 2 + r) * cw + x / 2,
                     static_cast<size_t>(ocw));
    }
  }
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    ++windowPictures_;
    const uint64_t now = VELM_AACLIB_SDK::SysGetTickCount();
    const int64_t elapsed = static_cast<int64_t>(now - windowStart_);
    if (elapsed > kVdStatWindowMs) {
      // 62 pictures in 2050 ms give 30. statKbps_ counts units of 1024 bytes per second, and
      // windowBytes_ holds coded input, not picture data.
      statFps_ = static_cast<int>(windowPictures_ * 1000 / elapsed);
      statKbps_ = static_cast<int>((windowBytes_ / 1024) * 1000 / elapsed);
      statWidth_ = outW;
      statHeight_ = outH;
      windowPictures_ = 0;
      windowBytes_ = 0;
      windowStart_ = now;
    }
  }
  lastWidth_ = outW;
  lastHeight_ = outH;
  if (length == 0) outW = outH = 0;
  // A standalone frame is decoded and counted in the statistics but not handed to the callback.
  if (rec.info.standalone == 1) return;
  AVLOG(4, "CVideoDecoder", "DecodeDoneCallback nDecodeIndex:%d", k);
  const Callback cb = CurrentCallback();
  if (cb.fn) {
    cb.fn(cb.context, data, outW, outH, rec.info);
  } else {
    AVLOG(1, "CVideoDecoder", "bugtest:mVDCallBack.pOnDecCallBack is NULL");
  }
}
