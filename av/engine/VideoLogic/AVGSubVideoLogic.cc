/*
 * Runs the secondary video stream of a session on top of a multimedia engine, in both directions.
 * Captured frames go into the engine's encoder, and its packets come back through the sink
 * callback to m_pSink. Received packets are tied to a member index, handed to the decoder, and
 * come back as frames that are mapped to the member again and drawn by the registered renderers. A
 * QoS strategy turns server pushes and hello results into encoder parameters. Create has to run
 * first, since the engine and the strategy are made there. m_engineLock guards the engine pointer,
 * m_renderLock the renderers and m_paramLock the last pushed parameters; none of them is taken
 * while another is held.
 */
#include "av/engine/VideoLogic/AVGSubVideoLogic.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Include/IAVNodeRecord.h"
#include "av/engine/Include/IAVQualityReport.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"

namespace morvane::av {

namespace {

constexpr const char* kSubMod = "ZERIZA";

// The recorder is looked up on each call, and the point is dropped silently when there is none.
void SubRecordNode(std::uint32_t point, std::uint64_t value) {
  if (auto node = GetAVNodeRecord()) node->RecordNodeInfo(23000, point, value, 0);
}

// snprintf bounds the text to 199 characters and a terminator, so an overlong line would lose its
// tail instead of running past the buffer.
std::string FormatBlock(const MEVideoBlock& b) {
  char text[200];
  std::snprintf(text, sizeof text,
                "codec = %d, w = %u, h = %u, fps = %u, br = %u, gop = %u, minqp = %u, maxqp = %u.",
                b.codec, b.width, b.height, b.fps, b.bitrate, b.gop, b.minQP, b.maxQP);
  return text;
}

std::string FormatOthers(const MEVideoParam& p) {
  char text[700];
  std::snprintf(
      text, sizeof text,
      "Others: uiFecType = %u, uiIMtu = %u, uiSPMtu = %u, uiPMtu = %u, uiIFecPrecent = %u, "
      "uiSPFecPercent = %u, uiPFecPercent = %u, uiIFecMinPkg = %u, uiSPFecMinPkg = %u, "
      "uiPFecMinPkg = %u, uiIMinPkgSize = %u, uiSPMinPkgSize = %u, uiPMinPkgSize = %u, uiGop = "
      "%u, uiMinQP = %u, uiMaxQP = %u, uiEncMode = %u, uiUseHWAccelerate = %u, uiUseQstar = %u, "
      "nQclearSwitch = %u, nQclearGrade = %u, uiFms = %u,uiRcVbvRate = %u",
      p.uiFecType, p.uiIMtu, p.uiSPMtu, p.uiPMtu, p.uiIFecPrecent, p.uiSPFecPercent,
      p.uiPFecPercent, p.uiIFecMinPkg, p.uiSPFecMinPkg, p.uiPFecMinPkg, p.uiIMinPkgSize,
      p.uiSPMinPkgSize, p.uiPMinPkgSize, p.uiGop, p.uiMinQP, p.uiMaxQP, p.uiEncMode,
      p.uiUseHWAccelerate, p.uiUseQstar, p.nQclearSwitch, p.nQclearGrade, p.uiFms, p.uiRcVbvRate);
  return text;
}

void LogSubParam(const MEVideoParam& p) {
  const std::string line = "AVPARAM. FLOWCTRL PUSH. SUBVIDEO. Big: " + FormatBlock(p.big) +
                           " Small: " + FormatBlock(p.small) + FormatOthers(p) +
                           ", FecOutBand = " + std::to_string(p.uiFecOutBand) + ".";
  AVLOG(1, kSubMod, "%s", line.c_str());
}

}  // namespace

// The codec fields are cleared by hand on top of default construction. The constructor uses this
// as the first m_lastParam, so it is what GetCurSubVideoParam hands out until a push arrives.
MEVideoParam ZeroedVideoParam() {
  MEVideoParam p;
  p.big.codec = 0;
  p.small.codec = 0;
  return p;
}

// Copies everything in the block except the big and small pictures into `record`, and the block's
// big picture into `target`. The block's small picture is not used. `target` may point into
// `record`: OnRecvVidQosPush passes &record.big.
void ApplyVideoQosBlock(const tagVideoQosBlock& block, MEVideoBlock* target, MEVideoParam* record) {
  const MEVideoBlock keepBig = record->big;
  const MEVideoBlock keepSmall = record->small;
  *record = block.param;
  // The saved pictures have to go back before the target is written. In the other order a target
  // of &record->big would be overwritten with the old big picture.
  record->big = keepBig;
  record->small = keepSmall;
  *target = block.param.big;
}

void LogVideoParam(const char* module, const char* prefix, const MEVideoParam& p, bool withBig,
                   bool withSmall, bool withOutBand) {
  std::string line = prefix;
  if (withBig) line += "Big: " + FormatBlock(p.big) + " ";
  if (withSmall) line += "Small: " + FormatBlock(p.small);
  line += FormatOthers(p);
  line += withOutBand ? ", uiFecOutBand = " + std::to_string(p.uiFecOutBand) + "." : ".";
  AVLOG(1, module, "%s", line.c_str());
}

// Collects the GOP numbers of one stream type, in record order. The count comes with the record,
// so it is capped at the array size before the loop. With entries of type 3, 2, 3 and GOPs 7, 8,
// 9, kind 3 gives {7, 9}.
std::vector<std::uint32_t> FastCtrlKeyFrames(const tagVideoFastCtrl& record, std::uint32_t kind) {
  std::vector<std::uint32_t> gops;
  const std::uint32_t n = std::min(record.vfuCnt, tagVideoFastCtrl::kMaxVfu);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (record.vfu[i].uint32_stream_type == kind) gops.push_back(record.vfu[i].uint32_gop_index);
  }
  return gops;
}

// Same capping and filtering as FastCtrlKeyFrames, but each match keeps its GOP, its frame and the
// reason or status word, in the field order of MEDpbEntry.
std::vector<MEDpbEntry> FastCtrlDpbSlots(const tagVideoFastCtrl& record, std::uint32_t kind) {
  std::vector<MEDpbEntry> slots;
  const std::uint32_t n = std::min(record.dpbCount, tagVideoFastCtrl::kMaxDpb);
  for (std::uint32_t i = 0; i < n; ++i) {
    const tagVideoFastCtrlEntry& e = record.dpbs[i];
    if (e.uint32_stream_type == kind) {
      slots.push_back({e.uint32_gop_index, e.uint32_frame, e.uint32_reason_or_status});
    }
  }
  return slots;
}

// m_lock is held for the whole renderer call, so code that changes m_pRender under the same lock
// waits until the frame is drawn. Mind the argument order: `c` comes before `option` and `b` comes
// last, and since all three are 32-bit integers a swap would still compile.
void CRenderUint::Render(std::uint64_t tinyId, std::uint32_t sourceType, tag_bi_buf* frame,
                         const AVVideoFrameSize& size, std::int8_t a, std::uint32_t c,
                         std::int32_t option, std::uint32_t b) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_pRender != nullptr) m_pRender->Render(tinyId, sourceType, frame, size, a, c, option, b);
}

CAVGSubVideoLogic::CAVGSubVideoLogic() : m_lastParam(ZeroedVideoParam()) {}

CAVGSubVideoLogic::~CAVGSubVideoLogic() {
  DetachAsynCalls();
  {
    // Skipped in effect after Destroy, which has already emptied m_engine. Otherwise the engine
    // may live on through a reference handed out by GetEngine, and its sink is this object, so
    // both callbacks are cleared before the reference is dropped.
    std::lock_guard<std::mutex> g(m_engineLock);
    if (m_engine) {
      m_engine->SetReportCallback(nullptr);
      m_engine->SetSink(nullptr);
      m_engine.Reset();
    }
  }
  // Balances the AddRef in Create. Destroy leaves the session reference alone, so it lasts until
  // here or until the next Create.
  if (m_pSession != nullptr) m_pSession->Release();
}

// ---- IMediaEngineSink ------------------------------------------------------------------

int CAVGSubVideoLogic::OnMESendData(const std::uint8_t* packet, std::uint32_t length,
                                    std::uint32_t, std::uint32_t) {
  // Loaded once, so the null check and the call see the same pointer even when Destroy clears
  // m_pSink in between. The answer is 1 whether or not the packet was passed on.
  IAVGSubVideoSink* sink = m_pSink.load();
  if (packet != nullptr && length != 0 && sink != nullptr) sink->OnSubVideoPacket(packet, length);
  return 1;
}

int CAVGSubVideoLogic::OnMEEvent(std::int32_t, std::int32_t, std::int32_t, const void*, void*) {
  return 1;
}

int CAVGSubVideoLogic::OnMERecvVideoFrame(std::uint32_t index, std::int32_t engineFormat,
                                          const std::uint8_t* constData, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t engineA,
                                          std::uint32_t b, std::uint32_t c) {
  // The renderer reads the engine's frame in place; it never writes it.
  auto* data = const_cast<std::uint8_t*>(constData);
  const auto format = static_cast<std::uint32_t>(engineFormat);
  const auto a = static_cast<std::int32_t>(engineA);
  // The index is the one RecvSubVideoData gave the engine with the packet. Once StopDecodeOfMember
  // has removed the member, a late frame finds no id and is dropped with answer 0, as is a format
  // without a colour. An empty frame of a known member is not drawn but still answers 1.
  const std::uint64_t tinyId = m_index.GetTinyId(index);
  if (tinyId == 0) return 0;
  std::uint32_t colour;
  if (!DecodedFormatToColour(format, &colour)) return 0;
  if (data != nullptr && width != 0 && height != 0) {
    RenderFrame(tinyId, data, width, height, colour, a, b, c);
    AVGQualityStatistics::RecordPlayPosition(2, tinyId, b);  // the sub video's play position
  }
  return 1;
}

void CAVGSubVideoLogic::RenderFrame(std::uint64_t tinyId, std::uint8_t* data, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t colour, std::int32_t a,
                                    std::uint32_t b, std::uint32_t c) {
  // References are copied under m_renderLock and the drawing happens after it is released. A slow
  // renderer therefore doesn't block SetSubVideoRender, and a renderer may call it from inside
  // Render without deadlocking. The copies keep a unit alive if it is removed in the meantime.
  AVObjectPtr<CRenderUint> units[2];
  {
    std::lock_guard<std::mutex> g(m_renderLock);
    // Render types 2 and 3 go to units[0] and units[1]. A member may have both, and then the same
    // frame is drawn twice, type 2 first.
    for (std::int32_t type : {2, 3}) {
      auto it = m_renders.find({tinyId, type});
      if (it != m_renders.end()) units[type - 2] = it->second;
    }
  }
  if (!units[0] && !units[1]) return;
  tag_bi_buf frame;
  frame.m_pData = data;
  frame.m_uLength = DecodedFrameBytes(width, height, colour);
  const AVVideoFrameSize size{width, height, colour};
  for (auto& unit : units) {
    if (unit) {
      unit->Render(tinyId, kRenderSourceSubVideo, &frame, size, static_cast<std::int8_t>(a), c,
                   m_srcType.load(), b);
    }
  }
  // The engine keeps its data.
  frame.m_pData = nullptr;
  frame.m_uLength = 0;
}

// Answers format 0 and leaves the other two outputs as the caller set them.
bool CAVGSubVideoLogic::OnMEQueryParam(std::int32_t* format, std::int32_t*, std::int32_t*) {
  if (format == nullptr) return false;
  *format = 0;
  return true;
}

int CAVGSubVideoLogic::OnMEPullMediaPCM(std::uint8_t*, std::uint32_t, std::uint32_t,
                                        std::uint32_t) {
  AVLOG(1, kSubMod, "PullMediaPCM()");
  return 0;
}

void CAVGSubVideoLogic::OnSendFirstVideoPkgToDec(std::int32_t, std::int32_t, const std::uint8_t*,
                                                 std::uint32_t, std::int32_t dataType) {
  AVLOG(1, kSubMod, "=W=OnSendFirstVideoPkgToDec()");
  SubRecordNode(23004, static_cast<std::uint64_t>(dataType));
}

void CAVGSubVideoLogic::OnDecodeFirstVideoFrame(std::int32_t, std::int32_t result) {
  AVLOG(1, kSubMod, "=W=OnDecodeFirstVideoFrame()");
  // The cast extends the sign, so a negative result becomes a huge value: -1 is recorded as
  // 18446744073709551615.
  SubRecordNode(23005, static_cast<std::uint64_t>(result));
}

bool CAVGSubVideoLogic::OnMEVideoFastCtrl(std::uint32_t, std::uint32_t, const void*) {
  return true;
}

// ---- Lifecycle -------------------------------------------------------------------------

bool CAVGSubVideoLogic::Create(SessionProxy* session, IAVGSubVideoSink* sink) {
  // AddRef comes before the Release of the old session, so calling Create again with the same
  // session can't drop its last reference in between.
  if (session != nullptr) session->AddRef();
  if (m_pSession != nullptr) m_pSession->Release();
  m_pSession = session;
  m_pSink = sink;
  // Lock hands back a session that has to be released. The four settings are copied out and it is
  // released before the engine is built, so it isn't held during that work.
  ICoreSession* s = session != nullptr ? session->Lock() : nullptr;
  if (s == nullptr) {
    AVLOG(1, kSubMod, "ERROR. GetSession(pSession) failed.");
    // The session and the sink set above stay set on this path; no engine or strategy is made.
    return false;
  }
  const std::u16string dir = s->GetDataDir();
  const std::uint32_t category = s->GetAudioCategory();
  const bool degreeFixed = s->GetDegreeFixed();
  const std::int32_t bgm = s->GetBgmMode();
  s->Release();

  std::lock_guard<std::mutex> g(m_engineLock);
  IMultiMediaEngine* engine = nullptr;
  // Without an engine the strategy is still created and the answer is still true. This is why the
  // other methods test m_engine before using it.
  if (CreateMultiMediaEngine(dir, &engine, category, degreeFixed, true, bgm) && engine != nullptr) {
    m_engine.Adopt(engine);
    engine->SetSink(this);
    auto report = GetAVQualityReport();
    engine->SetReportCallback(report.get());
  }
  m_strategy.Adopt(CreateVideoQosStrategy(VideoQosKind::kConference));
  if (m_strategy) m_strategy->SetMediaEngine(m_engine.Get());
  if (auto node = GetAVNodeRecord()) {
    // The reset has to come before the first record of the new run, or it would wipe that record.
    node->ResetNodeInfo(23000);
    node->RecordNodeInfo(23000, 23000, 0, 0);
  }
  return true;
}

// The sink is cleared first, so packets the encoder still delivers while stopping go nowhere.
// StopEncode and StopDecode lock m_engineLock themselves and std::mutex is not recursive, so both
// must run before the lock is taken here.
void CAVGSubVideoLogic::Destroy() {
  SubRecordNode(23999, 0);
  m_pSink = nullptr;
  StopEncode();
  StopDecode();
  std::lock_guard<std::mutex> g(m_engineLock);
  if (m_engine) {
    m_engine->SetReportCallback(nullptr);
    m_engine->SetSink(nullptr);
    m_engine.Reset();
  }
}

// Hands out a counted reference, so the caller can go on using the engine after the lock is
// released, even if Destroy drops m_engine meanwhile.
AVObjectPtr<IMultiMediaEngine> CAVGSubVideoLogic::GetEngine() {
  std::lock_guard<std::mutex> g(m_engineLock);
  return m_engine;
}

// Doesn't lock: the caller must already hold m_engineLock. A missing engine counts as not running,
// so a true answer also means that m_engine may be used under that same lock.
bool CAVGSubVideoLogic::StreamRunning(std::uint32_t stream) {
  return m_engine && m_engine->IsStreamStarted(stream);
}

// ---- Encoding --------------------------------------------------------------------------

void CAVGSubVideoLogic::StartEncode() {
  // Stays 0 when there is no session or it can't be locked; encoding starts all the same.
  std::uint8_t mode = 0;
  if (m_pSession != nullptr) {
    if (ICoreSession* s = m_pSession->Lock()) {
      mode = s->GetVideoRecvMode();
      s->Release();
    }
  }
  // The gate is tested only when encoding starts. Setting it to 0 later doesn't stop an encoder
  // that is already running.
  if (m_encodeGate.load() == 0) return;
  std::lock_guard<std::mutex> g(m_engineLock);
  if (!m_engine || m_engine->IsStreamStarted(GVStream_VideoEnc)) return;
  if (!m_engine->StartStream(GVStream_VideoEnc, nullptr)) return;
  SubRecordNode(23002, 0);
  MEVideoParam param;
  if (m_strategy && m_strategy->GetStartParam(&param, mode)) {
    // Equal limits replace the strategy's range and leave the encoder one quantiser to start with.
    // The pin lasts until a later SetVidParam, from SetSubEncodeParam, OnHelloEnd or a QoS push,
    // brings other limits.
    param.uiMinQP = 37;
    param.uiMaxQP = 37;
    m_engine->SetVidParam(param);
  }
  m_engine->SetEncodeMode(2);
}

void CAVGSubVideoLogic::StopEncode() {
  AVLOG(1, kSubMod, "StartSubVideo");
  // Works on its own reference, so m_engineLock is free for other methods while the stream stops.
  // StopDecode, in contrast, holds the lock throughout.
  AVObjectPtr<IMultiMediaEngine> engine = GetEngine();
  if (engine && engine->IsStreamStarted(GVStream_VideoEnc)) engine->StopStream(GVStream_VideoEnc);
}

// The caller's colour numbers differ from the engine's: 8 becomes 9 and 2 becomes 0. Any other
// colour is refused with false, as is a frame sent while the encoder isn't running.
bool CAVGSubVideoLogic::SendFrameToEnc(std::uint32_t colour, const std::uint8_t* data,
                                       std::uint32_t width, std::uint32_t height,
                                       std::uint32_t value1, std::uint32_t value2) {
  std::lock_guard<std::mutex> g(m_engineLock);
  if (!StreamRunning(GVStream_VideoEnc)) return false;
  std::uint32_t engineColour;
  if (colour == 8) {
    engineColour = 9;
  } else if (colour == 2) {
    engineColour = 0;
  } else {
    return false;
  }
  return m_engine->SendFrameToEnc(nullptr, 0, engineColour, data, width, height, value1, value2);
}

// Hands the frame to the engine as colour 0; `colour` itself matters only for the local picture.
// The inner block releases m_engineLock before drawing, so a slow renderer doesn't hold up engine
// calls. Local drawing depends on its own switch, not on the engine.
std::int32_t CAVGSubVideoLogic::SendScreenFrameToEnc(std::uint32_t colour, const std::uint8_t* data,
                                                     std::uint32_t, std::uint32_t width,
                                                     std::uint32_t height) {
  {
    std::lock_guard<std::mutex> g(m_engineLock);
    if (m_engine) m_engine->SendFrameToEnc(nullptr, 0, 0, data, width, height, 0, 0);
  }
  if (m_localRender.load() != 0 && data != nullptr && width != 0 && height != 0) {
    // The renderer only reads the frame.
    RenderFrame(0, const_cast<std::uint8_t*>(data), width, height, colour, 0, 0, 0);
  }
  return 0;
}

void CAVGSubVideoLogic::SetSubEncodeParam(std::uint32_t width, std::uint32_t height,
                                          std::uint32_t fps, std::uint32_t mode) {
  AVLOG(1, kSubMod,
        "CAVGSubVideoLogic::SetSubEncodeParam(nWidth = %d,nHeight = %d,nFPS = %d, eMode = %d)",
        static_cast<int>(width), static_cast<int>(height), static_cast<int>(fps),
        static_cast<int>(mode));
  MEVideoParam param;
  // The strategy is told of the request even while nothing is being encoded, but the parameters it
  // answers reach the engine only if the encoder is running.
  if (!m_strategy || !m_strategy->SetEncodeParam({width, height, fps, mode}, &param)) return;
  std::lock_guard<std::mutex> g(m_engineLock);
  if (StreamRunning(GVStream_VideoEnc)) m_engine->SetVidParam(param);
}

// HD trades frame rate for detail: 1920 x 1200 at 5 fps is 11,520,000 pixels a second, against
// 6,912,000 for 960 x 720 at 10 fps.
void CAVGSubVideoLogic::EnableSubHDMode(bool hd) {
  AVLOG(1, kSubMod, "CAVGSubVideoLogic::EnableSubHDMode(bHDMode = %d)", hd ? 1 : 0);
  if (hd) {
    SetSubEncodeParam(1920, 1200, 5, 1);
  } else {
    SetSubEncodeParam(960, 720, 10, 2);
  }
}

std::int32_t CAVGSubVideoLogic::GetSubEncodeEnabled() { return m_encodeGate.load(); }
void CAVGSubVideoLogic::SetSubEncodeEnabled(std::int32_t gate) { m_encodeGate.store(gate); }
std::int32_t CAVGSubVideoLogic::GetSubVideoSrcType() { return m_srcType.load(); }
void CAVGSubVideoLogic::SetSubVideoSrcType(std::int32_t type) { m_srcType.store(type); }
void CAVGSubVideoLogic::SetSubLocalRender(bool on) { m_localRender.store(on ? 1 : 0); }

// The copy holds the result of the latest 0x1B or QoS push. Changes made by StartEncode,
// SetSubEncodeParam or OnHelloEnd go to the engine without being stored here.
void CAVGSubVideoLogic::GetCurSubVideoParam(MEVideoParam* out) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> g(m_paramLock);
  *out = m_lastParam;
}

// ---- Decoding --------------------------------------------------------------------------

void CAVGSubVideoLogic::SetSubDecodeOptions(const MEDecodeOption* options, std::uint32_t count) {
  // The options are kept as well as sent, so they may be set before there is an engine;
  // StartDecode sends them again after each start. Null options clear the list, and entries beyond
  // kMaxDecodeOptions are dropped.
  std::lock_guard<std::mutex> g(m_engineLock);
  m_decodeOptionCount = options == nullptr ? 0 : std::min(count, kMaxDecodeOptions);
  for (std::uint32_t i = 0; i < m_decodeOptionCount; ++i) m_decodeOptions[i] = options[i];
  if (m_engine) m_engine->SetDecodeOptions(m_decodeOptions, m_decodeOptionCount);
}

void CAVGSubVideoLogic::StartDecode() {
  std::lock_guard<std::mutex> g(m_engineLock);
  // RecvSubVideoData calls this for each packet, so the usual case returns here, before the log
  // line.
  if (m_engine && m_engine->IsStreamStarted(GVStream_VideoDec)) return;
  AVLOG(1, kSubMod, "StartDecode");
  if (!m_engine || !m_engine->StartStream(GVStream_VideoDec, nullptr)) return;
  SubRecordNode(23001, 0);
  m_engine->SetCodecHwFlag(m_hwCodecFlag, 0);
  m_engine->SetEncodeMode(2);
  m_engine->SetDecodeOptions(m_decodeOptions, m_decodeOptionCount);
}

void CAVGSubVideoLogic::StopDecode() {
  std::lock_guard<std::mutex> g(m_engineLock);
  if (m_engine && !m_engine->IsStreamStarted(GVStream_VideoDec)) return;
  AVLOG(1, kSubMod, "StopDecode");
  if (m_engine) m_engine->StopStream(GVStream_VideoDec);
}

void CAVGSubVideoLogic::StopDecodeOfMember(std::uint64_t tinyId) {
  // The index has to be read before the id is removed, because the engine knows the decoder by
  // index. Index 0 means the member isn't known and there is nothing to stop.
  const std::uint32_t index = m_index.GetIndex(tinyId);
  if (index == 0) return;
  m_index.RemoveTinyId(tinyId);
  std::lock_guard<std::mutex> g(m_engineLock);
  if (StreamRunning(GVStream_VideoDec)) m_engine->StopDecoder(index);
}

void CAVGSubVideoLogic::RecvSubVideoData(std::uint64_t tinyId, std::uint32_t word,
                                         const std::uint8_t* body, std::uint32_t length) {
  // Logs one packet in twenty when the numbers run on: 0, 20, 40 and so forth.
  if (word % 20 == 0) {
    AVLOG(1, kSubMod, "RecvSubVideoDate u64Uin[%llu]", static_cast<unsigned long long>(tinyId));
  }
  // exchange lets exactly one caller see false, so packets arriving on several threads at once
  // still give a single first-packet record.
  if (!m_firstPacket.exchange(true)) SubRecordNode(23003, 0);
  // Added before the lookup, so that a member's first packet already has an index to give the
  // engine.
  m_index.AddTinyId(tinyId);
  const std::uint32_t index = m_index.GetIndex(tinyId);
  // Must stay above the lock below, since StartDecode takes m_engineLock itself. The engine is
  // tested again afterwards because Destroy can run between the two locks.
  StartDecode();
  std::lock_guard<std::mutex> g(m_engineLock);
  if (!m_engine) return;
  m_engine->SetCodecHwFlag(m_hwCodecFlag, 0);
  m_engine->ReceiveNetData(index, tinyId, word, body, length, nullptr);
}

std::int32_t CAVGSubVideoLogic::SetSubVideoRender(std::uint64_t tinyId, std::int32_t renderType,
                                                  IAVVideoRender* render) {
  AVLOG(1, kSubMod, "SetSubVideoRender u64Uin[%llu] pVideoRender[0x%p]",
        static_cast<unsigned long long>(tinyId), static_cast<void*>(render));
  if (render != nullptr) {
    AVLOG(1, kSubMod, "CAVGVideoLogic::AddVideoRender(u64Uin=%llu)",
          static_cast<unsigned long long>(tinyId));
    // Registers the member along with its renderer, so it can have an index before its first
    // packet arrives.
    m_index.AddTinyId(tinyId);
    AVObjectPtr<CRenderUint> unit;
    unit.Adopt(new CRenderUint(render));
    std::lock_guard<std::mutex> g(m_renderLock);
    m_renders[{tinyId, renderType}] = std::move(unit);
  } else {
    AVLOG(1, kSubMod, "CAVGVideoLogic::DeleteVideoRender(u64Uin=%llu)",
          static_cast<unsigned long long>(tinyId));
    m_index.RemoveTinyId(tinyId);
    // Declared before the lock guard and therefore destroyed after it: the removed unit's
    // reference is dropped once m_renderLock is free.
    AVObjectPtr<CRenderUint> removed;
    std::lock_guard<std::mutex> g(m_renderLock);
    auto it = m_renders.find({tinyId, m_srcType.load()});
    if (it != m_renders.end()) {
      removed = std::move(it->second);
      m_renders.erase(it);
    }
  }
  return 1;
}

std::uint32_t CAVGSubVideoLogic::GetMemberCount() { return m_index.GetMemberCount(); }

// Works on a copy of the index map. std::map is ordered by key, so the first member is the one
// with the lowest id, not the earliest to join: of 500 and 200 it answers 200. With no members the
// outputs are left untouched.
bool CAVGSubVideoLogic::GetFirstMember(std::uint64_t* tinyId, std::uint32_t* index) {
  std::map<std::uint64_t, std::uint32_t> map;
  m_index.CopyIndexMap(&map);
  if (map.empty()) return false;
  *tinyId = map.begin()->first;
  *index = map.begin()->second;
  return true;
}

// Receive figures cover just the member GetFirstMember picks. With no member `recv` stays as it
// was, yet the answer is true; false means there is no engine.
bool CAVGSubVideoLogic::GetSubVideoStat(MEVideoSendStat* send, MEVideoRecvStat* recv) {
  std::uint64_t tinyId = 0;
  std::uint32_t index = 0;
  const bool hasMember = GetFirstMember(&tinyId, &index);
  std::lock_guard<std::mutex> g(m_engineLock);
  if (!m_engine) return false;
  if (send != nullptr) {
    m_engine->GetVideoStat(send);
    // Set after GetVideoStat so that the loss from the last OnHelloEnd is the value the caller
    // sees.
    send->upLoss = static_cast<std::uint32_t>(m_upLoss.load());
  }
  if (recv != nullptr && hasMember) m_engine->GetRecvVideoStat(index, recv);
  return true;
}

// ---- Parameters ------------------------------------------------------------------------

std::uint16_t CAVGSubVideoLogic::OnHelloEnd(std::uint32_t ping, std::uint16_t upLoss) {
  MEVideoParam param;
  if (m_strategy && m_strategy->OnHelloEnd(ping, upLoss, &param)) {
    std::lock_guard<std::mutex> g(m_engineLock);
    if (StreamRunning(GVStream_VideoEnc)) m_engine->SetVidParam(param);
  }
  // Kept even without a strategy or a running encoder: OnRecvVidQosPush passes it to
  // AdjustFlowCtrl and GetSubVideoStat reports it.
  m_upLoss.store(upLoss);
  return upLoss;
}

// The strategy's answer is logged and stored for GetCurSubVideoParam; it isn't sent to the engine
// here.
void CAVGSubVideoLogic::OnRecv0x1BScPush(tagAVGAbilityOption* push) {
  MEVideoParam param;
  if (!m_strategy) return;
  m_strategy->OnRecv0x1BScPush(push, &param);
  LogSubParam(param);
  std::lock_guard<std::mutex> g(m_paramLock);
  m_lastParam = param;
}

void CAVGSubVideoLogic::OnRecvVidQosPush(const tagVideoQosPush& push) {
  if (!push.sub) return;
  MEVideoParam record;
  // The push supplies the big picture and the general fields. The small picture keeps its
  // defaults, apart from the codec set next.
  ApplyVideoQosBlock(*push.sub, &record.big, &record);
  record.small.codec = 1;
  LogSubParam(record);
  {
    std::lock_guard<std::mutex> g(m_engineLock);
    if (m_strategy && StreamRunning(GVStream_VideoEnc)) {
      // Adjusts the record in place, so with a running encoder the stored parameters are the
      // adjusted ones, while the log line above shows them as pushed. Without one, the pushed
      // values are stored unchanged.
      m_strategy->AdjustFlowCtrl(&record, static_cast<std::uint16_t>(m_upLoss.load()));
      m_engine->SetVidParam(record);
      m_engine->SetUdtSwitch(push.sub->udtSwitch);
    }
  }
  std::lock_guard<std::mutex> g(m_paramLock);
  m_lastParam = record;
}

void CAVGSubVideoLogic::SetHwCodecFlag(std::uint32_t flag) {
  std::lock_guard<std::mutex> g(m_engineLock);
  // Without an engine the flag isn't remembered, so it has to be set after Create. Once stored, it
  // is sent again by StartDecode and with each received packet.
  if (!m_engine) return;
  m_hwCodecFlag = flag;
  m_engine->SetCodecHwFlag(flag, 0);
}

void CAVGSubVideoLogic::EnterBackground(bool background) {
  std::lock_guard<std::mutex> g(m_engineLock);
  if (m_engine) m_engine->EnterBackgroundFlag(background);
}

// The callback goes straight to the engine and isn't kept here, so a call before Create has no
// later effect.
void CAVGSubVideoLogic::SetHwStateChangeCallback(MEHwStateCallback callback, void* user) {
  std::lock_guard<std::mutex> g(m_engineLock);
  if (!m_engine) {
    AVLOG(1, kSubMod, "m_pMMEngine = NULL");
    return;
  }
  m_engine->SetHwStateChangeCallback(callback, user, 0);
}

void CAVGSubVideoLogic::SetCPUVideoAbility(std::uint16_t ability) {
  std::lock_guard<std::mutex> g(m_engineLock);
  if (m_engine) m_engine->SetCPUVideoAbility(ability);
}

// Without a strategy `state` is left as it was, so the caller should give it a starting value.
void CAVGSubVideoLogic::GetFlowCtrlState(std::int32_t* state) {
  if (m_strategy && state != nullptr) m_strategy->GetFlowCtrlState(state);
}

void CAVGSubVideoLogic::OnRecvVideoFastCtrl(const tagVideoFastCtrl& record) {
  std::lock_guard<std::mutex> g(m_engineLock);
  if (!m_engine) return;
  // Type 1 asks the engine for one key frame per listed GOP; type 2 passes the whole list of
  // reference slots in one call, even when it is empty. Other types are ignored. The 3 is the
  // stream type, used both to filter the record and to address the engine.
  if (record.optType == 1) {
    for (std::uint32_t gop : FastCtrlKeyFrames(record, 3)) m_engine->SetRequestKeyFrame(3, gop);
  } else if (record.optType == 2) {
    m_engine->SyncRemoteDpbStatus(3, FastCtrlDpbSlots(record, 3));
  }
}

}  // namespace morvane::av
