// The media engine's send side: the encode session's output to the room engine and the raw
// stream callback, the encoder settings and commands, and the send figures.

#include <algorithm>
#include <cstring>
#include <utility>

#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/MediaEngine/MediaEngineModule.h"
#include "MediaEngine/VideoCtrl/CVideoEncSession.h"
#include "MediaEngine/VideoCtrl/CVideoSession.h"
#include "MediaEngine/VideoCtrl/VidFluEva.h"
#include "MediaEngine/VideoUtil/VidConvertProc.h"
#include "MediaEngine/include/IMediaEngineSink.h"
#include "MediaEngine/include/LogWriter.h"
#include "libOSCpp/SysGetTickCount.h"

#ifndef MELOG
#define MELOG(level, ...) AVLOG(level, "CMultiMediaEngine", __VA_ARGS__)
#endif

namespace {

constexpr std::uint64_t kMvFluencySummaryMs = 2000;
constexpr std::uint32_t kMvMaxVideoQuality = 50;  // quality figures run 0 to 50

std::uint64_t MvNow() { return VELM_AACLIB_SDK::SysGetTickCount(); }

}  // namespace

// ---- Send side. ----

void CMultiMediaEngine::OnRawStreamThunk(uint8_t, int length, const uint8_t* data, uint32_t,
                                         void* custom) {
  auto* self = static_cast<CMultiMediaEngine*>(custom);
  if (self->videoCallback_ && data && length > 0) {
    self->videoCallback_(data, static_cast<std::uint32_t>(length), self->videoCallbackUser_);
  }
}

CVideoEncSession* CMultiMediaEngine::EnsureEncSessionLocked(bool mainCommand) {
  if (m_pVideoEncSess) return m_pVideoEncSess.get();
  auto session = std::make_unique<CVideoEncSession>(1, sink_.load());
  if (mainCommand) {
    MELOG(1, "outputcallback:%p,custom:%p", reinterpret_cast<void*>(videoCallback_),
          videoCallbackUser_);
  }
  session->SetCodecCallBack(videoCallback_ ? &CMultiMediaEngine::OnRawStreamThunk : nullptr, this);
  if (mainCommand) session->SetDegreeFixed(GetIsDegreeFixed() ? 1 : 0);
  session->SetReportCallback(report_.load());
  session->Init(0);
  if (mainCommand) session->SetFitToSize(fitToSize_);
  if (headerFlag_.load()) session->SetHeaderFlag();
  session->SetEncoderOption(encoderOption_);
  session->SetPacedSend(pacedSend_);
  session->SetMECallback(this);
  session->SetUdtSwitch(static_cast<int>(udtSwitch_.load()));
  m_pVideoEncSess = std::move(session);
  return m_pVideoEncSess.get();
}

VidEncArgCmd CMultiMediaEngine::MakeEncCommand(int command, const morvane::av::MEVideoParam& p,
                                               const morvane::av::MEVideoBlock& block) {
  VidEncArgCmd c;
  c.command = command;
  c.codecType = block.codec;
  c.width = static_cast<int32_t>(block.width);
  c.height = static_cast<int32_t>(block.height);
  c.frameRate = static_cast<int32_t>(block.fps);
  c.bitRate = static_cast<int32_t>(block.bitrate);
  c.keyFrameInterval = static_cast<int32_t>(p.uiGop);
  c.maxQp = static_cast<int32_t>(block.maxQP);
  c.minQp = static_cast<int32_t>(block.minQP);
  c.gopType = static_cast<int32_t>(p.big.gop);
  c.hwFlag = 0;  // the record carries no per-block hardware switch
  c.tuning = static_cast<int32_t>(p.uiRcVbvRate);
  c.fecOutBand = static_cast<int32_t>(p.uiFecOutBand);
  return c;
}

bool CMultiMediaEngine::SendEncCommand(const VidEncArgCmd& cmd, bool create) {
  if (!m_arStreams[1].load()) return false;
  std::lock_guard<std::mutex> lock(encoderMu_);
  CVideoEncSession* session = m_pVideoEncSess.get();
  if (!session) {
    if (!create) return false;
    session = EnsureEncSessionLocked(cmd.command == enCmdCreatVidEncArg ||
                                     cmd.command == enCmdResetVidEncArg);
  }
  return session->WriteData(reinterpret_cast<const uint8_t*>(&cmd), sizeof cmd, 0, 0, 0, 0) == 1;
}

bool CMultiMediaEngine::SetVidFecArg(const morvane::av::MEVideoParam& p) {
  if (!m_arStreams[1].load()) return false;
  VidEncArgCmd c;
  c.command = enCmdFecArg;
  c.keyFrameInterval = static_cast<int32_t>(p.uiGop);
  c.packetSizes[0] = static_cast<int32_t>(p.uiIMtu);
  c.packetSizes[1] = static_cast<int32_t>(p.uiSPMtu);
  c.packetSizes[2] = static_cast<int32_t>(p.uiPMtu);
  const std::uint32_t fec[9] = {p.uiIFecPrecent, p.uiSPFecPercent, p.uiPFecPercent,
                                p.uiIFecMinPkg,  p.uiSPFecMinPkg,  p.uiPFecMinPkg,
                                p.uiIMinPkgSize, p.uiSPMinPkgSize, p.uiPMinPkgSize};
  for (int i = 0; i < 9; ++i) c.fec[i] = static_cast<int32_t>(fec[i]);
  c.spare = static_cast<int32_t>(p.uiFecType);
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (!m_pVideoEncSess) {
    MELOG(2, "SetVidFecArg() encode thread no start");
    return false;
  }
  return m_pVideoEncSess->WriteData(reinterpret_cast<const uint8_t*>(&c), sizeof c, 0, 0, 0, 0) ==
         1;
}

bool CMultiMediaEngine::ApplyBlock(const morvane::av::MEVideoParam& p, bool small) {
  const morvane::av::MEVideoBlock& block = small ? p.small : p.big;
  morvane::av::MEVideoBlock stored;
  bool hasSession;
  {
    std::lock_guard<std::mutex> lock(encoderMu_);
    stored = small ? videoParam_.small : videoParam_.big;
    hasSession = m_pVideoEncSess != nullptr;
  }
  if (block.codec == 0 || block == stored) return true;
  if (stored.codec == 1 && block.codec == 1) return true;
  bool ok;
  std::int32_t event = 0;
  if (stored.codec == 1) {
    ok = SendEncCommand(
        MakeEncCommand(small ? enCmdCreatSmallVidEncArg : enCmdCreatVidEncArg, p, block), true);
    MELOG(1,
          small ? "CODEC_CONTROL. Video Encoder. CreateVidSmallEncArg. bRet = %d."
                : "CODEC_CONTROL. Video Encoder. CreateVidEncArg. bRet = %d.",
          ok ? 1 : 0);
    (small ? hwSmall_ : hwMain_) = 0;
    if (ok && small) event = 1;
  } else if (block.codec == 1) {
    VidEncArgCmd close;
    close.command = small ? enCmdCloseSmallVidEnc : enCmdCloseVidEnc;
    ok = hasSession && SendEncCommand(close, false);
    MELOG(1,
          small ? "CODEC_CONTROL. Video Encoder. CloseVidSmallEnc. bRet = %d."
                : "CODEC_CONTROL. Video Encoder. CloseVidEnc. bRet = %d.",
          ok ? 1 : 0);
    if (!hasSession) {
      std::lock_guard<std::mutex> lock(encoderMu_);
      (small ? videoParam_.small : videoParam_.big) = morvane::av::MEVideoBlock();
      if (small) event = 2;
    }
  } else {
    ok = SendEncCommand(
        MakeEncCommand(small ? enCmdResetSmallVidEncArg : enCmdResetVidEncArg, p, block), true);
    MELOG(1,
          small ? "CODEC_CONTROL. Video Encoder. ReSetVidSmallEncArg. bRet = %d."
                : "CODEC_CONTROL. Video Encoder. ReSetVidEncArg. bRet = %d.",
          ok ? 1 : 0);
  }
  if (ok) {
    std::lock_guard<std::mutex> lock(encoderMu_);
    (small ? videoParam_.small : videoParam_.big) = block;
  }
  if (event != 0) {
    if (::IMediaEngineSink* sink = sink_.load()) sink->OnMEEvent(0, 22, event, nullptr, nullptr);
  }
  return ok || (!hasSession && block.codec == 1);
}

bool CMultiMediaEngine::SetVidParam(const morvane::av::MEVideoParam& given) {
  if (!m_arStreams[1].load()) {
    MELOG(1, "SetVidParam ERROR. !m_arStreams[enMEStream_VideoEnc] \n");
    return false;
  }
  morvane::av::MEVideoParam p = given;
  MELOG(1, "stMajorVideo(enCodeType=%d, %dx%d, uiFPS=%d, uiBitrate=%d, emGopType=%d, hw=%d)",
        p.big.codec, p.big.width, p.big.height, p.big.fps, p.big.bitrate, p.big.gop, 0);
  MELOG(1, "stMiniVideo(enCodeType=%d, %lux%d, uiFPS=%d, uiBitrate=%d, emGopType=%d, hw=%d)",
        p.small.codec, static_cast<unsigned long>(p.small.width), p.small.height, p.small.fps,
        p.small.bitrate, p.small.gop, 0);
  MELOG(1,
        "uiGop=%d, uiMinQP=%d, uiMaxQP=%d, uiUseHWAccelerate=%d uiUseQstar=%d.uiEncMode =%d,"
        "uiRcVbvRate=%d, uiFecOutBand=%d Ipercent:%d SPpercent:%d Ppercent:%d UseNewMatrix:%d",
        p.uiGop, p.uiMinQP, p.uiMaxQP, p.uiUseHWAccelerate, p.uiUseQstar, p.uiEncMode,
        p.uiRcVbvRate, p.uiFecOutBand, p.uiIFecPrecent, p.uiSPFecPercent, p.uiPFecPercent, 0);
  if (p.big.gop == 7 || p.small.gop == 7) {
    hwEncode_ = false;
    p.uiUseHWAccelerate = 0;
    MELOG(1, "Param.stMajorVideo.emGopType: %d,Param.stMiniVideo.emGopType:%d\n", p.big.gop,
          p.small.gop);
  }
  if (p.big.codec != 1 && p.small.codec != 1 && p.uiGop == 0 && p.uiMaxQP == 0 &&
      p.uiIFecPrecent == 0) {
    MELOG(1, "uiGop=0 and uiIFecPrecent=0 return");
    return true;
  }
  bool ok = ApplyBlock(p, false);
  ok = ApplyBlock(p, true) && ok;
  MELOG(1,
        "SetVidFecArg : FecType:%d IFecPrecent:%d  SPFecPercent:%d   PFecPercent:%d  "
        "IMinPkg:%d  SPMinPkg:%d PFecMinPkg:%d  FecNewMatrix:%d",
        p.uiFecType, p.uiIFecPrecent, p.uiSPFecPercent, p.uiPFecPercent, p.uiIFecMinPkg,
        p.uiSPFecMinPkg, p.uiPFecMinPkg, 0);
  if (SetVidFecArg(p)) {
    std::lock_guard<std::mutex> lock(encoderMu_);
    const morvane::av::MEVideoBlock big = videoParam_.big;
    const morvane::av::MEVideoBlock small = videoParam_.small;
    videoParam_ = p;
    videoParam_.big = big;
    videoParam_.small = small;
  } else {
    ok = false;
  }
  return ok;
}

float CMultiMediaEngine::RecvLossPercentForTesting() {
  std::lock_guard<std::mutex> lock(qosMu_);
  return ProcessLossWindowEstimator().loss;
}

morvane::av::MEVideoParam CMultiMediaEngine::VideoParamForTesting() {
  std::lock_guard<std::mutex> lock(encoderMu_);
  return videoParam_;
}

bool CMultiMediaEngine::SendFrameToEnc(const morvane::av::MEFrameEntry* entries,
                                       std::uint32_t count, std::uint32_t colour,
                                       const std::uint8_t* data, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t angle,
                                       std::uint32_t timeStamp) {
  if (width == 0 || height == 0) {
    MELOG(1, "SendFrameToEnc ERROR. nWidth %d nHeight%d \n", width, height);
    return false;
  }
  if (!data) {
    MELOG(1, "SendFrameToEnc ERROR. NULL == pFrameData \n");
    return false;
  }
  if (!m_arStreams[1].load()) {
    MELOG(1, "SendFrameToEnc ERROR. !m_arStreams[enMEStream_VideoEnc] \n");
    return false;
  }
  if (!SetVidFluEvaTime(0, MvNow())) {
    MELOG(1, "SendFrameToEnc ERROR. fail to set vid flu eva time, cpIdx %d.\n", 0);
  }
  capturedFrames_.Add(1);
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (!converter_) converter_ = std::make_unique<CVidConvertProc>();
  // `converted` keeps the pool buffer alive until WriteData has copied the frame.
  const ConvertedFrame converted = converter_->DoColorConvert(
      static_cast<int>(colour), data, static_cast<int>(width), static_cast<int>(height), 0);
  if (!converted.data) {
    MELOG(1, "SendFrameToEnc ERROR. !pcOut");
    return false;
  }
  if (!m_pVideoEncSess) {
    const std::uint64_t now = MvNow();
    if (now - lastNoSessionLog_ > 1000) {
      lastNoSessionLog_ = now;
      MELOG(1, "SendFrameToEnc ERROR. NULL == m_pVideoEncSess");
    }
    return false;
  }
  lastStallRead_ = m_pVideoEncSess->GetStallTotal();
  m_pVideoEncSess->SetExtraData(reinterpret_cast<const std::uint8_t*>(entries),
                                static_cast<int>(count * sizeof(morvane::av::MEFrameEntry)));
  m_pVideoEncSess->SetVideoFormat(static_cast<int>(colour));
  const std::uint32_t w = static_cast<std::uint32_t>(converted.width);
  const std::uint32_t h = static_cast<std::uint32_t>(converted.height);
  return m_pVideoEncSess->WriteData(converted.data, w * h * 3 / 2, (h & 0xFFFF) | (w << 16),
                                    static_cast<int>(angle), timeStamp, 0) == 1;
}

void CMultiMediaEngine::SetCodecHwFlag(std::uint32_t flag, std::uint32_t) {
  const bool wasEncode = hwEncode_.exchange(false);
  const bool wasDecode = m_bHwDec.exchange(false);
  if (wasEncode || wasDecode) {
    MELOG(1, "SetCodecHwFlag remote[%u] sum[0 0] active[0 0]", static_cast<unsigned>(flag));
  }
}

bool CMultiMediaEngine::GetVideoStat(morvane::av::MEVideoSendStat* out) {
  if (!out) return false;
  std::lock_guard<std::mutex> lock(encoderMu_);
  // Also without an encode session: a receive-only engine's evaluators are reset too.
  MaybeSummariseFluency();
  if (!m_pVideoEncSess) return false;
  VideoEncStat stat;
  m_pVideoEncSess->GetEncVideoStat(&stat);
  if (stat.big.width == 0 || stat.big.height == 0) {
    stat.big.width = videoParam_.big.width;
    stat.big.height = videoParam_.big.height;
    stat.big.codecType = static_cast<std::uint32_t>(videoParam_.big.codec);
    stat.big.frameRate = videoParam_.big.fps;
    stat.big.bitRate = videoParam_.big.bitrate;
  }
  out->bitrate = stat.big.bitRate;
  out->fps = stat.big.frameRate;
  out->width = stat.big.width;
  out->height = stat.big.height;
  out->upLoss = 0;
  out->quality = std::min<std::uint32_t>(stat.videoQuality[0], kMvMaxVideoQuality);
  out->congestionSkips = stat.congestionSkips;
  return true;
}

void CMultiMediaEngine::MaybeSummariseFluency() {
  // The fluency summary, at most every 2 s; reading resets the evaluators.
  const std::uint64_t now = MvNow();
  if (lastFluencySummary_ == 0) {
    lastFluencySummary_ = now;
  } else if (now - lastFluencySummary_ >= kMvFluencySummaryMs) {
    std::int32_t values[24] = {};
    if (GetVidFluEvaStat(values)) {
      MELOG(3, "------CMultiMediaEngine::GetVideoStat: StdDev %6d, MeanFT %4d, Score %3d %3d.",
            values[6 + 8], values[6 + 16], (values[6] >> 16) & 0xFFFF, values[6] & 0xFFFF);
    } else {
      MELOG(1,
            "!!!!!!CMultiMediaEngine::GetVideoStat: fail to get video fluency evaluation "
            "statistics.");
    }
    lastFluencySummary_ = now;
  }
}

bool CMultiMediaEngine::GetVidFluEvaStat(std::int32_t (&values)[24]) {
  std::lock_guard<std::mutex> lock(fluMu_);
  int position = 0;
  for (auto& [index, eva] : fluEvas_) {
    const int at = std::min(position, 7);
    ++position;
    if (!eva) {
      MELOG(1, "++++++CMultiMediaEngine::GetVidFluEvaStat No.%d vid flu eva is NULL!", at);
      continue;
    }
    values[at] = static_cast<std::int32_t>(eva->Evaluate());
    values[at + 8] = static_cast<std::int32_t>(eva->ComputeJank());
    values[at + 16] = static_cast<std::int32_t>(eva->ComputeMeanInterval());
    eva->Reset();
  }
  return true;
}

bool CMultiMediaEngine::GetEncVideoStat(bool big, morvane::av::MEEncStat* out) {
  if (!out) return false;
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (!m_pVideoEncSess) return false;
  VideoEncStat stat;
  m_pVideoEncSess->GetEncVideoStat(&stat);
  const VideoEncStreamStat& s = big ? stat.big : stat.small;
  out->bitrate = s.bitRate;
  out->fps = (capturedFrames_.GetCountRate(10) + 5) / 10;
  out->width = s.width != 0 ? s.width : (big ? videoParam_.big.width : videoParam_.small.width);
  out->height =
      s.height != 0 ? s.height : (big ? videoParam_.big.height : videoParam_.small.height);
  return true;
}

void CMultiMediaEngine::SetEncodeExtFlag() {
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (m_pVideoEncSess) m_pVideoEncSess->SetHeaderFlag();
  headerFlag_ = 1;
}

void CMultiMediaEngine::SetEncodeMode(std::uint32_t mode) {
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (m_pVideoEncSess) m_pVideoEncSess->SetVideoType(static_cast<int>(mode));
}

void CMultiMediaEngine::SetHwStateChangeCallback(morvane::av::MEHwStateCallback callback,
                                                 void* user, std::uint32_t mainEngine) {
  std::lock_guard<std::mutex> lock(encoderMu_);
  hwCallback_ = callback;
  hwCallbackUser_ = user;
  hwCallbackValue_ = mainEngine;
}

std::uint64_t CMultiMediaEngine::GetEncodeCounter() {
  std::lock_guard<std::mutex> lock(encoderMu_);
  return static_cast<std::uint64_t>(stallTotal_ + lastStallRead_);
}

void CMultiMediaEngine::GetEncodeCounterMap(std::map<std::uint32_t, std::uint64_t>* out) {
  if (!out) return;
  out->clear();
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (!m_pVideoEncSess) return;
  std::map<int, std::int64_t> records;
  m_pVideoEncSess->GetStallRecords(&records);
  for (const auto& [key, ms] : stallRecords_) records[key] += ms;
  for (const auto& [key, ms] : records) {
    (*out)[static_cast<std::uint32_t>(key)] = static_cast<std::uint64_t>(ms);
  }
}

void CMultiMediaEngine::ResetEncodeCounter(std::uint8_t value) {
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (m_pVideoEncSess) m_pVideoEncSess->EnableStallCount(value);
  spareStalls_.clear();
}

void CMultiMediaEngine::SetRequestKeyFrame(std::uint32_t, std::uint32_t gopIndex) {
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (m_pVideoEncSess) m_pVideoEncSess->SetRequestKeyFrame(static_cast<int>(gopIndex));
}

void CMultiMediaEngine::SyncRemoteDpbStatus(std::uint32_t,
                                            const std::vector<morvane::av::MEDpbEntry>& slots) {
  std::vector<DpbSlot> copy(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    copy[i].gopIndex = static_cast<int32_t>(slots[i].gopIndex);
    copy[i].frameIndex = static_cast<int32_t>(slots[i].frame);
    copy[i].state = static_cast<int32_t>(slots[i].status);
  }
  std::lock_guard<std::mutex> lock(encoderMu_);
  if (m_pVideoEncSess) {
    m_pVideoEncSess->SyncRemoteDpbStatus(static_cast<int>(copy.size()), copy.data());
  }
}

void CMultiMediaEngine::SetVideoCallback(morvane::av::MEVideoOutputCallback callback, void* user) {
  MELOG(1, "outputcallback:%p,custom:%p", reinterpret_cast<void*>(callback), user);
  std::lock_guard<std::mutex> lock(encoderMu_);
  videoCallback_ = callback;
  videoCallbackUser_ = user;
}
