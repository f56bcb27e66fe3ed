/*
 * Runs the main video of a session on a media engine it only holds weakly, and forwards the
 * sub-video operations to the embedded `m_sub`. Create links engine, session, sink and strategy;
 * stream starts and stops then move to the logic's task thread, while other calls take a counted
 * copy of a link and work on the caller's thread. Encoder parameters come from the strategy or
 * from flow-control pushes, which are remembered and win at the next encoder start. Decoded frames
 * arrive by decoder index, are mapped to a member and drawn by one renderer. Separate locks guard
 * the links, the parameters, the renderer and the receive times.
 */
#include "av/engine/VideoLogic/AVGVideoLogic.h"

#include <algorithm>
#include <utility>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Common/AVGInsideParam.h"
#include "av/engine/Include/IAVNodeRecord.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/AVGAbilityOption.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"
#include "av/engine/RoomLogic/EngineHelpers.h"
#include "avbase/common/xpstream.h"
#include "avbase/common/xputil.h"

namespace morvane::av {

namespace {

constexpr const char* kVidMod = "CmdCode";
// Bits of the `flags` argument of AsynStartStream and AsynStopStream, so one call can name both
// streams: 1 | 2 = 3.
constexpr std::uint32_t kStreamFlagEnc = 1;
constexpr std::uint32_t kStreamFlagDec = 2;

}  // namespace

// Both records start with codec 0, the mark AsynStartStream reads as "no push has delivered this
// block".
CAVGVideoLogic::CAVGVideoLogic()
    : m_lastPushed(ZeroedVideoParam()), m_lastApplied(ZeroedVideoParam()) {}

// Posted calls capture a bare `this`, so they are detached before any member is torn down.
CAVGVideoLogic::~CAVGVideoLogic() {
  DetachAsynCalls();
  m_index.Clear();
  AVLOG(1, kVidMod, "CAVGVideoLogic::~CAVGVideoLogic()");
  // Gives back the reference Create took. Destroy leaves the session linked, so LockSession can
  // still reach it between the two.
  if (m_pSession != nullptr) m_pSession->Release();
}

// False as well when no task has been set, so callers must not read false as "on some other thread
// of ours".
bool CAVGVideoLogic::OnTaskThread() const {
  return m_task && m_task->GetThreadId() == xpthread_selfid();
}

// True means the work was queued and the caller must return at once. False means the caller does
// the work itself, either because it is already on the task thread or because there is no task.
// The Asyn methods pass a lambda that calls the same method again; the second pass lands on the
// task thread, gets false here and runs the body.
bool CAVGVideoLogic::Post(const char* name, std::function<void()> fn) {
  if (!m_task) return false;
  // Without this test the re-entered method would queue itself again on each pass and its body
  // would never run.
  if (OnTaskThread()) return false;
  PostAsynCall(m_task.get(), name, std::move(fn));
  return true;
}

// Turns the weak link into a counted pointer that keeps the engine alive for as long as the caller
// holds it. It is null before Create and once the engine is gone, so each caller tests it.
AVObjectPtr<IMultiMediaEngine> CAVGVideoLogic::Engine() {
  std::lock_guard<std::mutex> g(m_linkLock);
  return m_engine.Lock();
}

// Hands out a counted copy, so ResetState can drop the member while another thread is still using
// the strategy.
AVObjectPtr<IVideoQosStrategy> CAVGVideoLogic::Strategy() {
  std::lock_guard<std::mutex> g(m_linkLock);
  return m_strategy;
}

// The returned session carries a reference that the caller must Release. Null means there is no
// session or it could not be locked, and then nothing is owed.
ICoreSession* CAVGVideoLogic::LockSession() {
  std::lock_guard<std::mutex> g(m_linkLock);
  return m_pSession != nullptr ? m_pSession->Lock() : nullptr;
}

// ---- Lifecycle -------------------------------------------------------------------------

bool CAVGVideoLogic::Create(IMultiMediaEngine* engine, SessionProxy* session, IVideoSink* sink) {
  AVLOG(1, kVidMod, "CAVGVideoLogic::Create()");
  AVObjectPtr<IVideoQosStrategy> strategy;
  strategy.Adopt(CreateVideoQosStrategy(VideoQosKind::kMainVideo));
  // The strategy gets its engine before it is published under the lock, so no other thread can
  // pick up one without an engine.
  if (strategy) strategy->SetMediaEngine(engine);
  // What is replaced is released after the lock (a last release runs its owner's teardown).
  SessionProxy* oldSession = nullptr;
  AVObjectPtr<IVideoSink> held(sink);
  const AVWeakPtr<IMultiMediaEngine> registering(engine);
  AVWeakPtr<IMultiMediaEngine> registered;
  {
    std::lock_guard<std::mutex> g(m_linkLock);
    registered = m_engine;
    m_engine = registering;
    // The new reference is taken before the old one is given back, so a second Create with the
    // same session cannot let its count reach zero.
    if (session != nullptr) session->AddRef();
    oldSession = std::exchange(m_pSession, session);
    std::swap(m_sink, held);
    std::swap(m_strategy, strategy);
  }
  if (oldSession != nullptr) oldSession->Release();
  // The UDT sender's frame-skip decisions reach this engine's encoders, and its encode and
  // receive paths reach the UDT parameters, through the process-wide bridge. The new engine is
  // registered before an earlier one of this logic is taken back, so the bridge stays open.
  CAVGInsideParam* bridge = CAVGInsideParam::GetInstance();
  bridge->SetMediaEngine(engine);
  // When Create runs again with the same engine, clearing would take back the registration made
  // one line above, so equal targets are skipped.
  if (!registered.SameTarget(registering)) bridge->ClearMediaEngine(registered);
  if (engine != nullptr) engine->SetEncodeExtFlag();
  // This object is the sub logic's sink: its encoded packets come back through OnSubVideoPacket.
  m_sub.Create(session, this);
  return true;
}

// Takes down the sub video, both streams, the sink and the settings given from outside. The
// strategy, the session, the engine link and the ability defaults stay; ResetState is the call
// that drops the strategy and the defaults.
void CAVGVideoLogic::Destroy() {
  AVLOG(1, kVidMod, "CAVGVideoLogic::Destroy()");
  // The sub logic goes first, while the sink its last packets pass through is still set.
  m_sub.Destroy();
  AVLOG(1, kVidMod, "~CAVGVideoLogic for exitroom anr 9.");
  AVWeakPtr<IMultiMediaEngine> registered;
  {
    std::lock_guard<std::mutex> g(m_linkLock);
    // Copied under the lock so that the bridge is called without it; the weak copy does not keep
    // the engine alive.
    registered = m_engine;
  }
  // Only this logic's engine: another session's stays registered.
  CAVGInsideParam::GetInstance()->ClearMediaEngine(registered);
  AVLOG(1, kVidMod, "~CAVGVideoLogic for exitroom anr 10.");
  if (auto engine = Engine()) {
    AVLOG(1, kVidMod, "CAVGVideoLogic::Destroy() - StopStream");
    engine->StopStream(GVStream_VideoEnc);
    engine->StopStream(GVStream_VideoDec);
    std::lock_guard<std::mutex> g(m_paramLock);
    // Forgets the pushed blocks, so the next encoder start uses the strategy's values and not
    // those of the ended session.
    m_lastPushed = ZeroedVideoParam();
  }
  {
    AVObjectPtr<IVideoSink> gone;  // released after the lock
    // Locals are destroyed in reverse order, so this guard, declared after `gone`, unlocks before
    // the sink's reference is dropped.
    std::lock_guard<std::mutex> g(m_linkLock);
    std::swap(m_sink, gone);
  }
  {
    std::lock_guard<std::mutex> g(m_paramLock);
    m_pCustom.reset();
    m_pExternal.reset();
  }
  ClearRecvTimes();
  AVLOG(1, kVidMod, "CAVGVideoLogic::Destroy() - Finish");
}

// Lighter on the links than Destroy: the sink, the bridge registration and the receive times stay.
// The strategy goes, so until the next Create the methods that ask it for parameters skip that
// step and FillVideoLimit answers 0.
void CAVGVideoLogic::ResetState() {
  AVLOG(1, kVidMod, "ResetState Start.");
  {
    std::lock_guard<std::mutex> g(m_linkLock);
    // A caller that already took a copy through Strategy() can finish its call; later callers get
    // null.
    m_strategy.Reset();
  }
  m_sub.Destroy();
  if (auto engine = Engine()) {
    engine->StopStream(GVStream_VideoEnc);
    engine->StopStream(GVStream_VideoDec);
  }
  {
    std::lock_guard<std::mutex> g(m_paramLock);
    m_lastPushed = ZeroedVideoParam();
    m_pCustom.reset();
    m_pAbilityDefaults.reset();
    m_pExternal.reset();
  }
  AVLOG(1, kVidMod, "ResetState end.");
}

// Empties the member table and the receive times only; no decoder is stopped here, unlike in
// AsynStopRemoteVideo.
void CAVGVideoLogic::ClearMgrIndex() {
  m_index.Clear();
  ClearRecvTimes();
  AVLOG(1, kVidMod, "CAVGVideoLogic::ClearMgrIndex");
}

// ---- Streams ---------------------------------------------------------------------------

void CAVGVideoLogic::StartVideoEnc() { AsynStartStream(kStreamFlagEnc); }
void CAVGVideoLogic::StopVideoEnc() { AsynStopStream(kStreamFlagEnc); }

// The stream start may be queued, but the session's deliver switch is set at once on the caller's
// thread, so the switch can change before the decoder has started.
void CAVGVideoLogic::StartVideoDec() {
  AsynStartStream(kStreamFlagDec);
  if (ICoreSession* s = LockSession()) {
    s->SetVideoDeliver(true);
    s->Release();
  }
}

// As with the start, the session is switched right away while the decoder stop may still be
// waiting in the task queue.
void CAVGVideoLogic::StopVideoDec() {
  AsynStopStream(kStreamFlagDec);
  if (ICoreSession* s = LockSession()) {
    s->SetVideoDeliver(false);
    s->Release();
  }
}

// A vanished engine counts as "not started", so callers need no separate engine test.
bool CAVGVideoLogic::IsVideoEncStarted() {
  auto engine = Engine();
  return engine && engine->IsStreamStarted(GVStream_VideoEnc);
}

bool CAVGVideoLogic::IsVideoDecStarted() {
  auto engine = Engine();
  return engine && engine->IsStreamStarted(GVStream_VideoDec);
}

// Starts each flagged stream that is not running yet, so a repeated start changes nothing. The
// encoder is started first and then given its parameters in two steps: the strategy's values, then
// the remembered pushes over them.
void CAVGVideoLogic::AsynStartStream(std::uint32_t flags) {
  if (Post("AsynStartStream", [this, flags] { AsynStartStream(flags); })) return;
  AVLOG(1, kVidMod, "CAVGVideoLogic::AsynStartStream dwStreamFlags = %u", flags);
  std::uint8_t mode = 0;
  if (ICoreSession* s = LockSession()) {
    // The session's receive mode is an input to the strategy's start values; 0 is used when no
    // session can be locked.
    mode = s->GetVideoRecvMode();
    s->Release();
  }
  auto engine = Engine();
  if (!engine) return;
  if ((flags & kStreamFlagEnc) != 0 && !engine->IsStreamStarted(GVStream_VideoEnc) &&
      engine->StartStream(GVStream_VideoEnc, nullptr)) {
    MEVideoParam param;
    if (auto strategy = Strategy(); strategy && strategy->GetStartParam(&param, mode)) {
      engine->SetVidParam(param);
    }
    // The server's last flow-control push wins over the strategy's start values. A block no
    // push has delivered yet (codec 0) is not sent: a zero size would stop the encoder.
    bool pushed = false;
    {
      std::lock_guard<std::mutex> g(m_paramLock);
      // Each block is judged alone. If only the big block was pushed, the second SetVidParam
      // carries the pushed big block together with the small block the strategy gave. The copy is
      // made under the parameter lock and the engine is called after it.
      if (m_lastPushed.big.codec != 0) {
        param.big = m_lastPushed.big;
        pushed = true;
      }
      if (m_lastPushed.small.codec != 0) {
        param.small = m_lastPushed.small;
        pushed = true;
      }
    }
    // Skipped when no block was pushed, as the strategy's values have already been set.
    if (pushed) engine->SetVidParam(param);
  }
  if ((flags & kStreamFlagDec) != 0 && !engine->IsStreamStarted(GVStream_VideoDec)) {
    // The flag may have been set while there was no engine to take it, so the stored value is
    // handed over again before the decoder starts.
    engine->SetCodecHwFlag(m_hwCodecFlag.load(), 0);
    engine->StartStream(GVStream_VideoDec, nullptr);
  }
}

// Mirror of AsynStartStream: only flagged streams that are running are stopped, so a stop without
// a start is harmless.
void CAVGVideoLogic::AsynStopStream(std::uint32_t flags) {
  if (Post("AsynStopStream", [this, flags] { AsynStopStream(flags); })) return;
  AVLOG(1, kVidMod, "CAVGVideoLogic::AsynStopStream dwStreamFlags[%lu]",
        static_cast<unsigned long>(flags));
  auto engine = Engine();
  if (!engine) return;
  if ((flags & kStreamFlagEnc) != 0 && engine->IsStreamStarted(GVStream_VideoEnc)) {
    engine->StopStream(GVStream_VideoEnc);
  }
  if ((flags & kStreamFlagDec) != 0 && engine->IsStreamStarted(GVStream_VideoDec)) {
    engine->StopStream(GVStream_VideoDec);
  }
}

// Starts no decoder itself. It clears the removal time the index table holds for the member, which
// keeps its index.
void CAVGVideoLogic::AsynStartRemoteVideo(std::uint64_t tinyId) {
  if (Post("AsynStartRemoteVideo", [this, tinyId] { AsynStartRemoteVideo(tinyId); })) return;
  m_index.ClearRemoveTime(tinyId);
}

void CAVGVideoLogic::AsynStopRemoteVideo(std::uint64_t tinyId) {
  if (Post("AsynStopRemoteVideo", [this, tinyId] { AsynStopRemoteVideo(tinyId); })) return;
  AVLOG(1, kVidMod, "AsynStopRemoteVideo uin64 = %llu", static_cast<unsigned long long>(tinyId));
  const std::uint32_t index = m_index.GetIndex(tinyId);
  // Index 0 stands for "not in the table", so there is no decoder to stop.
  if (index == 0) return;
  // The index was read before this line because the entry is gone afterwards, and StopDecoder
  // below still needs it.
  m_index.RemoveTinyId(tinyId);
  if (auto engine = Engine()) engine->StopDecoder(index);
}

void CAVGVideoLogic::SetVideoRender(IAVVideoRender* render) {
  // OnVideoFrameDecoded draws under this same lock, so once this call returns the previous
  // renderer is not being called any more. The lock is not recursive: a renderer must not call
  // SetVideoRender or SetDecodeOptions from inside Render.
  std::lock_guard<std::mutex> g(m_renderLock);
  if (render == m_pRender) return;
  AVLOG(1, kVidMod, "*CAVGVideoLogic::SetVideoRender. pVideoRender = %p.",
        static_cast<void*>(render));
  m_pRender = render;
}

void CAVGVideoLogic::SetDecodeOptions(const MEDecodeOption* options, std::uint32_t count) {
  MEDecodeOption copy[kMaxDecodeOptions];
  std::uint32_t n;
  {
    std::lock_guard<std::mutex> g(m_renderLock);
    // Replaces the whole list. A null pointer empties it whatever `count` says, and a count above
    // kMaxDecodeOptions is cut to that size.
    m_decodeOptionCount = options == nullptr ? 0 : std::min(count, kMaxDecodeOptions);
    for (std::uint32_t i = 0; i < m_decodeOptionCount; ++i) m_decodeOptions[i] = options[i];
    n = m_decodeOptionCount;
    // The engine gets a local copy, so it is called without the render lock and cannot hold up
    // frames being drawn.
    std::copy(m_decodeOptions, m_decodeOptions + n, copy);
  }
  if (auto engine = Engine()) engine->SetDecodeOptions(copy, n);
}

std::int32_t CAVGVideoLogic::GetVideoSrcType() { return m_srcType.load(); }
// Type 5 is the value this logic acts on: SendExternalFrame refuses frames for any other type, and
// FillVideoAbility adds its camera limit only for it.
void CAVGVideoLogic::SetVideoSrcType(std::int32_t type) { m_srcType.store(type); }
void CAVGVideoLogic::SetReservedFlag(std::uint8_t flag) { m_reservedFlag.store(flag); }

void CAVGVideoLogic::EnableShare(bool on) {
  m_share.store(on);
  // Writes the same gate as SetSubEncodeEnabled, so whichever of the two is called last decides.
  m_sub.SetSubEncodeEnabled(on ? 1 : 0);
}

// HD asks the strategy for 1920 by 1200, otherwise 960 by 720. The strategy receives the request
// even while the encoder is stopped; only the engine update needs a running stream.
void CAVGVideoLogic::EnableHDMode(bool hd) {
  const VideoEncodeRequest request =
      hd ? VideoEncodeRequest{1920, 1200, 5, 1} : VideoEncodeRequest{960, 720, 10, 2};
  auto strategy = Strategy();
  MEVideoParam param;
  if (!strategy || !strategy->SetEncodeParam(request, &param)) return;
  auto engine = Engine();
  if (engine && engine->IsStreamStarted(GVStream_VideoEnc)) engine->SetVidParam(param);
}

std::int32_t CAVGVideoLogic::OnCaptureEvent(std::uint32_t event, std::uint64_t param0,
                                            std::uint64_t param1) {
  // Event 0 is a log line from the capture side and is handled below; other events are only
  // logged. The answer is 1 in each case.
  if (event != 0) {
    AVLOG(1, kVidMod, "CAVGVideoLogic::OnCaptureEvent(dwEvent=%lu, u64Param0=%llu, u64Param1=%llu)",
          static_cast<unsigned long>(event), static_cast<unsigned long long>(param0),
          static_cast<unsigned long long>(param1));
    return 1;
  }
  // For event 0 `param1` carries the address of zero-terminated UTF-16 text, which must stay valid
  // during this call. A null address is ignored.
  const auto* text = reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(param1));
  if (text == nullptr) return 1;
  // Counts at most 4096 code units, so text that is longer, or has no terminator within that
  // range, is cut there.
  std::uint32_t n = 0;
  while (text[n] != 0 && n < 4096) ++n;
  xp::strutf8 gbk;
  xp_utf16_to_gbk(text, n, &gbk);
  // A non-zero `param0` logs at level 1, zero at level 2.
  AVLOG(param0 != 0 ? 1 : 2, kVidMod, "AVCameraEvt_Log : %s)", gbk.c_str());
  return 1;
}

// ---- Frames ----------------------------------------------------------------------------

bool CAVGVideoLogic::SendFrameToEnc(std::uint32_t colour, const std::uint8_t* data,
                                    std::uint32_t width, std::uint32_t height, std::int32_t srcType,
                                    const FrameEntryMap* entries, std::uint32_t value1,
                                    std::uint32_t value2) {
  // Built per call, the same content every time: no table shared between capture threads.
  MEFrameEntry table[10];
  std::uint32_t count = 0;
  if (entries != nullptr) {
    for (const auto& [key, values] : *entries) {
      // The table has ten slots; further entries are dropped, and the frame is still sent.
      if (count == 10) break;
      table[count].key = key;
      std::copy(values.begin(), values.end(), table[count].values);
      ++count;
    }
  }
  // Source type 2 is the sub video, 1 the main one. The entry table is passed on for main video
  // only, and the sub logic does its own checks.
  if (srcType == 2) return m_sub.SendFrameToEnc(colour, data, width, height, value1, value2);
  if (srcType != 1) {
    AVLOG(1, kVidMod, "CAVGVideoLogic::SendFrameToEnc is error srcType= %d.", srcType);
    return false;
  }
  auto engine = Engine();
  if (!engine || !engine->IsStreamStarted(GVStream_VideoEnc)) {
    AVLOG(1, kVidMod, "CAVGVideoLogic::SendFrameToEnc is no work nClrFmt= %d,srcType=%d.",
          static_cast<int>(colour), srcType);
    return false;
  }
  // Remembers the last non-zero size for GetVideoStat. It is stored before the colour test, so a
  // frame refused for its colour still updates the size.
  if (width != 0 && height != 0 && (width != m_lastWidth.load() || height != m_lastHeight.load())) {
    m_lastWidth.store(width);
    m_lastHeight.store(height);
  }
  std::uint32_t engineColour;
  // The reverse of DecodedFormatToColour: code 9 (NV12) becomes engine format 3 and code 2 (I420)
  // becomes 0. Any other code is refused.
  if (colour == 9) {
    engineColour = 3;
  } else if (colour == 2) {
    engineColour = 0;
  } else {
    AVLOG(1, kVidMod, "CAVGVideoLogic::SendFrameToEnc is default nClrFmt= %d,srcType=%d.",
          static_cast<int>(colour), srcType);
    return false;
  }
  return engine->SendFrameToEnc(table, count, engineColour, data, width, height, value1, value2);
}

std::int32_t CAVGVideoLogic::SendScreenFrameToEnc(std::uint32_t colour, const std::uint8_t* data,
                                                  std::uint32_t length, std::uint32_t width,
                                                  std::uint32_t height) {
  return m_sub.SendScreenFrameToEnc(colour, data, length, width, height);
}

// Entry for frames from an external source. It needs flag 0, a non-empty frame and source type 5,
// else it answers false.
bool CAVGVideoLogic::SendExternalFrame(std::uint32_t flag, const std::uint8_t* data,
                                       std::uint32_t width, std::uint32_t height, std::uint32_t,
                                       std::uint32_t extra) {
  if (flag != 0 || data == nullptr || width == 0 || height == 0 || m_srcType.load() != 5) {
    return false;
  }
  auto engine = Engine();
  if (!engine) return false;
  // The frame goes without an entry table and as engine format 0, so the data must be I420.
  // `extra` travels as the first value, and the size GetVideoStat reports is not changed.
  return engine->SendFrameToEnc(nullptr, 0, 0, data, width, height, extra, 0);
}

// Draws one decoded frame for the member that owns the decoder index. False means the index has no
// member or the format is neither 0 nor 3; an empty frame of a known member is skipped but still
// answers true.
bool CAVGVideoLogic::OnVideoFrameDecoded(std::uint32_t index, std::uint32_t format,
                                         std::uint8_t* data, std::uint32_t width,
                                         std::uint32_t height, std::int32_t a, std::uint32_t b,
                                         std::uint32_t c) {
  const std::uint64_t tinyId = m_index.GetTinyId(index);
  if (tinyId == 0) return false;
  std::uint32_t colour;
  if (!DecodedFormatToColour(format, &colour)) return false;
  if (data == nullptr || width == 0 || height == 0) return true;
  tag_bi_buf frame;
  frame.m_pData = data;
  // The colour is 2 or 9 here, so the length is 12 bits a pixel: 640 by 480 gives 307200 * 3 / 2 =
  // 460800 bytes.
  frame.m_uLength = DecodedFrameBytes(width, height, colour);
  const AVVideoFrameSize size{width, height, colour};
  bool recordNoRenderer = false;
  {
    std::lock_guard<std::mutex> g(m_renderLock);
    // Members without an entry get option 1; with several entries for a member, the first one
    // wins.
    std::int32_t option = 1;
    for (std::uint32_t i = 0; i < m_decodeOptionCount; ++i) {
      if (m_decodeOptions[i].tinyId == tinyId) {
        option = m_decodeOptions[i].option;
        break;
      }
    }
    if (m_pRender != nullptr) {
      // Called with the render lock held, which keeps the renderer in place for the whole draw and
      // lets only one frame be drawn at a time.
      m_pRender->Render(tinyId, kRenderSourceCamera, &frame, size, static_cast<std::int8_t>(a), c,
                        option, b);
    } else if (m_noRenderer) {
      // The flag makes this a one-time record: only the first frame that finds no renderer is
      // reported.
      m_noRenderer = false;
      recordNoRenderer = true;
    }
  }
  // Reported after the render lock is released, so the record call does not hold up other frames.
  if (recordNoRenderer) {
    if (auto node = GetAVNodeRecord()) node->RecordNodeInfo(20000, 20400, 0, 0);
  }
  // Where this member's video plays against its audio: the room logic's A/V sync sampling reads
  // the position (capture time stamp `b`, played now) of the main or the small stream.
  const bool big = (width > 319 && height > 239) || (width > 239 && height > 319);
  // The size test accepts both orientations: 320 by 240 and 240 by 320 count as the main stream
  // (0), 319 by 240 as the small one (1). The position is recorded even when no renderer was set.
  AVGQualityStatistics::RecordPlayPosition(big ? 0 : 1, tinyId, b);
  // The engine keeps its data.
  frame.m_pData = nullptr;
  frame.m_uLength = 0;
  return true;
}

std::int32_t CAVGVideoLogic::PullMediaPCM() {
  AVLOG(1, kVidMod, "CAVGVideoLogic::PullMediaPCM()");
  return 0;
}

// ---- Members ---------------------------------------------------------------------------

std::uint32_t CAVGVideoLogic::GetMgrIndex(std::uint64_t tinyId) { return m_index.GetIndex(tinyId); }
void CAVGVideoLogic::AddMgrIndex(std::uint64_t tinyId) { m_index.AddTinyId(tinyId); }
void CAVGVideoLogic::RemoveMgrIndex(std::uint64_t tinyId) { m_index.RemoveTinyId(tinyId); }
// A result of 0 means that no member has this index, which is how OnVideoFrameDecoded reads it.
std::uint64_t CAVGVideoLogic::GetTinyIdByIndex(std::uint32_t index) {
  return m_index.GetTinyId(index);
}

void CAVGVideoLogic::SetRecvTime(std::uint64_t tinyId, std::uint64_t value) {
  std::lock_guard<std::mutex> g(m_recvTimeLock);
  m_recvTimes[tinyId] = value;
}

void CAVGVideoLogic::RemoveRecvTimes(const std::vector<std::uint64_t>& tinyIds) {
  std::lock_guard<std::mutex> g(m_recvTimeLock);
  for (std::uint64_t id : tinyIds) m_recvTimes.erase(id);
}

void CAVGVideoLogic::ClearRecvTimes() {
  std::lock_guard<std::mutex> g(m_recvTimeLock);
  m_recvTimes.clear();
}

// With `byMember` false the member is ignored and the current tick count is returned. With true
// the value stored by SetRecvTime is returned, or false with `out` left untouched if the member
// has none.
bool CAVGVideoLogic::GetRecvTime(std::uint64_t tinyId, std::uint64_t* out, bool byMember) {
  if (out == nullptr) return false;
  std::lock_guard<std::mutex> g(m_recvTimeLock);
  if (!byMember) {
    *out = xp_gettickcount();
    return true;
  }
  auto it = m_recvTimes.find(tinyId);
  if (it == m_recvTimes.end()) return false;
  *out = it->second;
  return true;
}

// ---- Sub video -------------------------------------------------------------------------

void CAVGVideoLogic::StartSubEncode() {
  // The sub-video starts and stops use the same task as the main ones, so with a task set they all
  // run on one thread and cannot overlap.
  if (Post("StartSubEncode", [this] { StartSubEncode(); })) return;
  m_sub.StartEncode();
}

void CAVGVideoLogic::StopSubEncode() {
  if (Post("StopSubEncode", [this] { StopSubEncode(); })) return;
  m_sub.StopEncode();
}

void CAVGVideoLogic::AsynStartSubDecode() {
  if (Post("AsynStartSubDecode", [this] { AsynStartSubDecode(); })) return;
  m_sub.StartDecode();
}

void CAVGVideoLogic::AsynStopSubDecode() {
  if (Post("AsynStopSubDecode", [this] { AsynStopSubDecode(); })) return;
  m_sub.StopDecode();
}

void CAVGVideoLogic::AsynStopSubDecodeUin(std::uint64_t tinyId) {
  // Posted like the whole-stream stop, so a single member's decoder is not stopped in the middle
  // of a sub decode start or stop.
  if (Post("AsynStopSubDecodeUin", [this, tinyId] { AsynStopSubDecodeUin(tinyId); })) return;
  AVLOG(1, kVidMod, "AsynStopSubDecode uin64 = %llu", static_cast<unsigned long long>(tinyId));
  m_sub.StopDecodeOfMember(tinyId);
}

void CAVGVideoLogic::EnableSubHDMode(bool hd) {
  if (Post("EnableSubHDMode", [this, hd] { EnableSubHDMode(hd); })) return;
  m_sub.EnableSubHDMode(hd);
}

void CAVGVideoLogic::RecvSubVideoData(std::uint64_t tinyId, std::uint32_t word,
                                      const std::uint8_t* body, std::uint32_t length) {
  // Not posted: packets are handled on the caller's thread, without waiting for the task queue.
  m_sub.RecvSubVideoData(tinyId, word, body, length);
}

// Sink of the sub logic. The answer is 1 even if the packet is empty or there is no sink, so the
// sub logic cannot learn from it whether the packet left.
std::int32_t CAVGVideoLogic::OnSubVideoPacket(const std::uint8_t* packet, std::uint32_t length) {
  if (packet == nullptr || length == 0) return 1;
  AVObjectPtr<IVideoSink> sink;
  {
    std::lock_guard<std::mutex> g(m_linkLock);
    // The counted copy keeps the sink alive during the send below, even if Destroy swaps it out
    // meanwhile, and the send runs without the link lock.
    sink = m_sink;
  }
  if (sink) sink->VideoLogic_SendStream(packet, length);
  return 1;
}

std::int32_t CAVGVideoLogic::GetSubVideoSrcType() { return m_sub.GetSubVideoSrcType(); }
void CAVGVideoLogic::SetSubVideoSrcType(std::int32_t type) { m_sub.SetSubVideoSrcType(type); }
std::int32_t CAVGVideoLogic::GetSubEncodeEnabled() { return m_sub.GetSubEncodeEnabled(); }
void CAVGVideoLogic::SetSubEncodeEnabled(std::int32_t gate) { m_sub.SetSubEncodeEnabled(gate); }
void CAVGVideoLogic::SetSubEncodeParam(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                       std::uint32_t mode) {
  m_sub.SetSubEncodeParam(width, height, fps, mode);
}
void CAVGVideoLogic::SetSubDecodeOptions(const MEDecodeOption* options, std::uint32_t count) {
  m_sub.SetSubDecodeOptions(options, count);
}
std::int32_t CAVGVideoLogic::SetSubVideoRender(std::uint64_t tinyId, std::int32_t renderType,
                                               IAVVideoRender* render) {
  return m_sub.SetSubVideoRender(tinyId, renderType, render);
}
void CAVGVideoLogic::SetSubLocalRender(bool on) { m_sub.SetSubLocalRender(on); }
std::int32_t CAVGVideoLogic::GetSubVideoStat(MEVideoSendStat* send, MEVideoRecvStat* recv) {
  m_sub.GetSubVideoStat(send, recv);
  // Answers 1 whatever the sub logic returned, so the result does not tell whether the records
  // were filled.
  return 1;
}
void CAVGVideoLogic::GetCurSubVideoParam(MEVideoParam* out) { m_sub.GetCurSubVideoParam(out); }
void CAVGVideoLogic::GetSubFlowCtrlState(std::int32_t* state) { m_sub.GetFlowCtrlState(state); }

// ---- Parameters ------------------------------------------------------------------------

std::uint16_t CAVGVideoLogic::OnHelloEnd(std::uint32_t ping, std::uint16_t upLoss) {
  // Both values are kept for the statistics: GetStatEx reports the two, and GetVideoStat the
  // upstream loss.
  m_ping.store(ping);
  m_upLoss.store(upLoss);
  MEVideoParam param;
  // The strategy hears each hello result, but the engine is touched only when it answers true,
  // meaning `param` holds values to apply, and the encoder is running.
  if (auto strategy = Strategy(); strategy && strategy->OnHelloEnd(ping, upLoss, &param)) {
    auto engine = Engine();
    if (engine && engine->IsStreamStarted(GVStream_VideoEnc)) engine->SetVidParam(param);
  }
  // Both strategies see the same measurement, but the value returned to the caller is the sub
  // logic's alone.
  return m_sub.OnHelloEnd(ping, upLoss);
}

void CAVGVideoLogic::OnRecv0x1BScPush(tagAVGAbilityOption* push) {
  AVLOG(1, kVidMod, "CAVGVideoLogic::OnRecv0x1BScPush()");
  // The push is wrapped in a holder before it can be queued, since the caller's pointer may not
  // last until the task runs.
  AsynHandle0x1BScPush(TagObjPtr<tagAVGAbilityOption>(push));
}

void CAVGVideoLogic::AsynHandle0x1BScPush(TagObjPtr<tagAVGAbilityOption> push) {
  // The lambda copies the holder and not a bare pointer, so the push stays held until the task
  // thread has worked through it.
  if (Post("AsynHandle0x1BScPush", [this, push] { AsynHandle0x1BScPush(push); })) return;
  MEVideoParam param;
  if (auto strategy = Strategy(); strategy && strategy->OnRecv0x1BScPush(push.Get(), &param)) {
    auto engine = Engine();
    if (engine && engine->IsStreamStarted(GVStream_VideoEnc)) engine->SetVidParam(param);
  }
  m_sub.OnRecv0x1BScPush(push.Get());
}

// Applies a flow-control push on the caller's thread. The blocks are merged and remembered under
// the parameter lock, and the engine is called after it. The remembered blocks are what
// AsynStartStream restores after a stop.
void CAVGVideoLogic::OnRecvVidQosPush(const tagVideoQosPush& push) {
  MEVideoParam record;
  {
    std::lock_guard<std::mutex> g(m_paramLock);
    // ApplyVideoQosBlock also writes the record's members outside the two blocks. With both blocks
    // present the big one is applied second, so its values for those shared members win.
    if (push.small) {
      ApplyVideoQosBlock(*push.small, &record.small, &record);
      m_lastPushed.small = record.small;
      LogVideoParam(kVidMod, "AVPARAM. FLOWCTRL PUSH. MAINVIDEO. ", record, false, true, true);
      m_lastApplied = record;
    } else {
      // A block absent from this push is filled from the last one pushed, so the engine gets both
      // blocks in one record.
      record.small = m_lastPushed.small;
    }
    if (push.big) {
      ApplyVideoQosBlock(*push.big, &record.big, &record);
      m_lastPushed.big = record.big;
      LogVideoParam(kVidMod, "AVPARAM. FLOWCTRL PUSH. MAINVIDEO. ", record, true, false, false);
      m_lastApplied = record;
    } else {
      record.big = m_lastPushed.big;
    }
  }
  // A push with only a sub block leaves the main engine alone and goes straight to the sub logic.
  if (push.big || push.small) {
    if (auto engine = Engine()) {
      // One refresh flag in either block is enough, and the engine is told once, before the new
      // parameters arrive.
      const bool refresh =
          (push.big && push.big->refresh != 0) || (push.small && push.small->refresh != 0);
      if (refresh) engine->SetEncodeExtFlag();
      engine->SetVidParam(record);
      // The UDT switch is taken from the big block; a push with only the small block leaves it as
      // it was.
      if (push.big) engine->SetUdtSwitch(push.big->udtSwitch);
    }
  }
  // Passed on whole and in every case, as the sub logic has its own block in the push.
  m_sub.OnRecvVidQosPush(push);
}

// Reports the record kept from flow-control pushes, all zero before the first one. Values the
// strategy sets after a hello, an ability push or an HD switch do not show here.
void CAVGVideoLogic::GetCurVideoParam(MEVideoParam* out) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> g(m_paramLock);
  *out = m_lastApplied;
}

void CAVGVideoLogic::OnRecvVideoFastCtrl(const tagVideoFastCtrl& record) {
  if (auto engine = Engine()) {
    if (record.optType == 1) {
      // One key-frame request for each group-of-pictures index listed for stream kind 1; entries
      // of other kinds are left out here.
      for (std::uint32_t gop : FastCtrlKeyFrames(record, 1)) engine->SetRequestKeyFrame(1, gop);
    } else if (record.optType == 2) {
      // Both kinds go to the main encoder, each as its own list.
      for (std::uint32_t kind : {1u, 2u}) {
        // A buffer report with slots of both kinds leads to two calls, first kind 1 and then kind
        // 2. A kind without slots is skipped, so the engine never gets an empty list.
        const std::vector<MEDpbEntry> slots = FastCtrlDpbSlots(record, kind);
        if (!slots.empty()) engine->SyncRemoteDpbStatus(1, slots);
      }
    }
  }
  // The sub logic gets the full record whatever its type, and picks its own entries.
  m_sub.OnRecvVideoFastCtrl(record);
}

void CAVGVideoLogic::SetHwCodecFlag(std::uint32_t flag) {
  if (auto engine = Engine()) engine->SetCodecHwFlag(flag, 0);
  // Stored even when no engine took it, because AsynStartStream sets the flag again before it
  // starts the decoder.
  m_hwCodecFlag.store(flag);
  m_sub.SetHwCodecFlag(flag);
}

void CAVGVideoLogic::SetCPUVideoAbility(std::uint16_t ability) {
  if (auto strategy = Strategy()) strategy->SetCPUVideoAbility(ability);
  if (auto engine = Engine()) engine->SetCPUVideoAbility(ability);
  m_sub.SetCPUVideoAbility(ability);
}

// ---- Ability ---------------------------------------------------------------------------

void CAVGVideoLogic::SetCustomVideoCodecParam(const tagCustomVidParam* p) {
  AVLOG(1, kVidMod, "SetCustomVideoCodecParam. pVidParam = %p", static_cast<const void*>(p));
  // Null is ignored and does not clear the earlier setting; that happens in Destroy and
  // ResetState.
  if (p == nullptr) return;
  AVLOG(1, kVidMod,
        "AVPARAM. LOCAL SET. MAINVIDEO. CUSTOM. dwProto = %d, dwWidth = %d, dwHeight = %d, dwFps "
        "= %d, dwBitrate = %d, dwMinqp = %d, dwMaxqp = %d, dwGop = %d, dwQClearswh = %d, "
        "dwQCleargrade = %d, dwFecswh = %d, dwMaxwidth = %d, dwMaxheight = %d, dwMinbitrate = "
        "%d, dwMaxbitrate = %d, dwSmallVideSwh = %d, dwAnchorType = %d.",
        p->dwProto, p->dwWidth, p->dwHeight, p->dwFps, p->dwBitrate, p->dwMinqp, p->dwMaxqp,
        p->dwGop, p->dwQClearswh, p->dwQCleargrade, p->dwFecswh, p->dwMaxwidth, p->dwMaxheight,
        p->dwMinbitrate, p->dwMaxbitrate, p->dwSmallVideSwh, p->dwAnchorType);
  std::lock_guard<std::mutex> g(m_paramLock);
  // Allocated once and overwritten afterwards, so a pointer handed out by GetCustomVideoCodecParam
  // keeps its address when the values change.
  if (!m_pCustom) m_pCustom = std::make_unique<tagCustomVidParam>();
  *m_pCustom = *p;
}

// Returns the logic's own record, not a copy: null until one has been set, changed in place by the
// next set, and gone after Destroy or ResetState.
const tagCustomVidParam* CAVGVideoLogic::GetCustomVideoCodecParam() {
  std::lock_guard<std::mutex> g(m_paramLock);
  return m_pCustom.get();
}

// Creates the record on first use and then returns the same one, so changes a caller makes are
// seen by later callers until ResetState drops it.
tagCustomVidParam* CAVGVideoLogic::GetVideoAbilityRecord() {
  std::lock_guard<std::mutex> g(m_paramLock);
  if (!m_pAbilityDefaults) {
    auto r = std::make_unique<tagCustomVidParam>();
    // The members listed here start at -1, apart from the last two, which start at 1. Those not
    // listed keep the defaults of the struct.
    r->dwProto = -1;
    r->dwFps = -1;
    r->dwBitrate = -1;
    r->dwMaxqp = -1;
    r->dwMinqp = -1;
    r->dwGop = -1;
    r->dwQClearswh = -1;
    r->dwFecswh = -1;
    r->dwMaxbitrate = -1;
    r->dwMinbitrate = -1;
    r->dwSmallVideSwh = 1;
    r->dwAnchorType = 1;
    m_pAbilityDefaults = std::move(r);
  }
  return m_pAbilityDefaults.get();
}

// Keeps its own copy, so the caller's record can go away. Null clears it, and FillVideoAbility
// then uses its built-in format.
bool CAVGVideoLogic::SetExternalCaptureInfo(const tagExternalCaptureInfo* info) {
  std::lock_guard<std::mutex> g(m_paramLock);
  if (info == nullptr) {
    m_pExternal.reset();
  } else {
    m_pExternal = std::make_unique<tagExternalCaptureInfo>(*info);
  }
  return true;
}

// Adds the external device to the ability as a camera limit. Nothing is done for a null record or
// a source type other than 5, and the answer is true there too.
bool CAVGVideoLogic::FillVideoAbility(tagAVGAbilityOption* ability) {
  if (ability == nullptr || m_srcType.load() != 5) return true;
  tagVideoLimit& limit = ability->stVideo;
  // A limit already in the record is kept; its source and name are overwritten and the format is
  // added to its list.
  if (!limit.pCameraLimit) limit.pCameraLimit = std::make_unique<tagCameraLimit>();
  limit.pCameraLimit->dwSource = 1;
  std::lock_guard<std::mutex> g(m_paramLock);
  tagVideoFormat format;
  if (m_pExternal) {
    for (int i = 0; i < 3; ++i)
      format.dwValue[i] = static_cast<std::uint32_t>(m_pExternal->values[i]);
    limit.pCameraLimit->strName = m_pExternal->name;
  } else {
    // Used when no external capture info was set: the three values 240, 320 and 15 under a fixed
    // device name.
    format.dwValue[0] = 240;
    format.dwValue[1] = 320;
    format.dwValue[2] = 15;
    limit.pCameraLimit->strName = "external_device";
  }
  // Appends, so filling the same ability twice leaves the format in the list twice.
  limit.pCameraLimit->vecFormats.push_back(format);
  return true;
}

std::int32_t CAVGVideoLogic::FillVideoLimit(std::uint32_t value, tagAVGAbilityOption* ability) {
  AVLOG(1, kVidMod, "CAVGVideoLogic::FillVideoLimit");
  // This call takes the parameter lock itself. The lock is not recursive, so the call has to stay
  // outside the locked block below.
  if (!FillVideoAbility(ability)) return 0;
  {
    std::lock_guard<std::mutex> g(m_paramLock);
    AVLOG(1, kVidMod, "pAO = %p, m_pCustomVidParam = %p", static_cast<void*>(ability),
          static_cast<void*>(m_pCustom.get()));
    if (ability != nullptr && m_pCustom) {
      if (!ability->pSpeciVideo) ability->pSpeciVideo = std::make_unique<tagCustomVideoParam>();
      tagCustomVideoParam& o = *ability->pSpeciVideo;
      const tagCustomVidParam& c = *m_pCustom;
      // The custom values are signed and the ability's members unsigned, so a -1 is carried over
      // as 4294967295.
      o.dwProto = static_cast<std::uint32_t>(c.dwProto);
      o.dwWidth = static_cast<std::uint32_t>(c.dwWidth);
      o.dwHeight = static_cast<std::uint32_t>(c.dwHeight);
      o.dwFps = static_cast<std::uint32_t>(c.dwFps);
      o.dwBitrate = static_cast<std::uint32_t>(c.dwBitrate);
      o.dwMinqp = static_cast<std::uint32_t>(c.dwMinqp);
      o.dwMaxqp = static_cast<std::uint32_t>(c.dwMaxqp);
      o.dwGop = static_cast<std::uint32_t>(c.dwGop);
      o.dwQClearswh = static_cast<std::uint32_t>(c.dwQClearswh);
      o.dwQCleargrade = static_cast<std::uint32_t>(c.dwQCleargrade);
      o.dwFecswh = static_cast<std::uint32_t>(c.dwFecswh);
      o.dwMaxwidth = static_cast<std::uint32_t>(c.dwMaxwidth);
      o.dwMaxheight = static_cast<std::uint32_t>(c.dwMaxheight);
      o.dwMinbitrate = static_cast<std::uint32_t>(c.dwMinbitrate);
      o.dwMaxbitrate = static_cast<std::uint32_t>(c.dwMaxbitrate);
      o.dwSmallVideSwh = static_cast<std::uint32_t>(c.dwSmallVideSwh);
      o.dwAnchorType = static_cast<std::uint32_t>(c.dwAnchorType);
    }
  }
  auto strategy = Strategy();
  // Called after the parameter lock is released, since the strategy is given `this` and may ask it
  // for records that take the same lock. Without a strategy the answer is 0.
  return strategy ? strategy->FillVideoLimit(value, ability, this) : 0;
}

// ---- Statistics ------------------------------------------------------------------------

bool CAVGVideoLogic::GetVideoStat(MEVideoSendStat* out, std::uint32_t* width,
                                  std::uint32_t* height) {
  auto engine = Engine();
  if (!engine || out == nullptr) return false;
  engine->GetVideoStat(out);
  // Written after the engine has filled the record, so the loss from the last hello replaces
  // whatever the engine put there.
  out->upLoss = m_upLoss.load();
  // The size of the last frame handed to SendFrameToEnc, not the size the encoder produces.
  if (width != nullptr) *width = m_lastWidth.load();
  if (height != nullptr) *height = m_lastHeight.load();
  return true;
}

bool CAVGVideoLogic::GetRecvVideoStat(std::uint64_t tinyId, MEVideoRecvStat* out) {
  const std::uint32_t index = m_index.GetIndex(tinyId);
  auto engine = Engine();
  // Index 0 means the member is not in the table, so there is no decoder to ask; `out` is left
  // untouched.
  if (index == 0 || !engine || out == nullptr) return false;
  return engine->GetRecvVideoStat(index, out);
}

std::uint32_t CAVGVideoLogic::CollectRecvStats(std::vector<MEVideoRecvStat>* stats) {
  std::map<std::uint64_t, std::uint32_t> map;
  // The table is copied first, so the engine is asked without holding the table up and members may
  // come and go meanwhile.
  m_index.CopyIndexMap(&map);
  auto engine = Engine();
  if (!engine) return 0;
  for (const auto& [tinyId, index] : map) {
    MEVideoRecvStat s;
    // Members whose decoder gives no statistics are left out, so the result can be shorter than
    // the table. The answer is the size of the vector, so callers pass an empty one.
    if (engine->GetRecvVideoStat(index, &s)) stats->push_back(s);
  }
  return static_cast<std::uint32_t>(stats->size());
}

// Averages the main-video statistics over the members that report any. With none, or with a null
// `summary`, no output is written, so the caller must preset them.
void CAVGVideoLogic::GetRecvVideoStatSummary(MEVideoRecvStat* summary, std::uint32_t* fps,
                                             std::uint32_t* size2, std::uint32_t* size1,
                                             std::uint32_t* count) {
  if (summary == nullptr) return;
  std::vector<MEVideoRecvStat> stats;
  const std::uint32_t n = CollectRecvStats(&stats);
  if (n == 0) return;
  MEVideoRecvStat sum;
  std::uint32_t fpsCount = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const MEVideoRecvStat& s = stats[i];
    sum.loss += s.loss;
    sum.lossRate += s.lossRate;
    sum.bitrate += s.bitrate;
    sum.counter4 += s.counter4;
    sum.size1 += s.size1;
    sum.size2 += s.size2;
    sum.counterA += s.counterA;
    sum.counterB += s.counterB;
    sum.delay += s.delay;
    sum.level1 += s.level1;
    sum.level2 += s.level2;
    sum.counter += s.counter;
    // These two are not averaged: the last member's values remain.
    sum.trailing1 = s.trailing1;
    sum.trailing2 = s.trailing2;
    // A member with frame rate 0 is left out of this average: rates of 15, 0 and 25 give 40 / 2 =
    // 20, not 13.
    if (s.fps != 0) {
      sum.fps += s.fps;
      ++fpsCount;
    }
    // The three arrays need room for ten values each. They get the first ten members in order of
    // tiny id, with a frame rate of 0 kept as it is.
    if (i < 10) {
      if (fps != nullptr) fps[i] = s.fps;
      if (size2 != nullptr) size2[i] = s.size2;
      if (size1 != nullptr) size1[i] = s.size1;
    }
  }
  // Averages and scales by 100 in one step: losses of 0.02 and 0.04 from two members give 3.
  sum.loss = sum.loss * 100 / static_cast<float>(n);
  sum.lossRate /= n;
  sum.bitrate /= n;
  sum.counter4 /= n;
  sum.size1 /= n;
  sum.size2 /= n;
  sum.counterA /= n;
  sum.counterB /= n;
  sum.delay /= n;
  sum.level1 /= n;
  sum.level2 /= n;
  sum.counter /= n;
  if (fpsCount != 0) sum.fps /= fpsCount;
  *summary = sum;
  // The full number of members, which may exceed ten, so it must not be used unchecked as the
  // length of the three arrays.
  if (count != nullptr) *count = n;
}

// Mixes two groups: levels, flags and counter cover the main members plus the first sub member,
// while loss, bitrate and frame rates cover the main members only. The result also goes to the
// engine, so this is more than a read.
void CAVGVideoLogic::GetRecvVideoStatDetail(MEVideoRecvSummary* summary, std::uint32_t* bigFps,
                                            std::uint32_t* smallFps) {
  if (summary == nullptr) return;
  std::vector<MEVideoRecvStat> stats;
  CollectRecvStats(&stats);
  // Fixed before the sub entry joins `all`, because it is the divisor for the main-only averages
  // below.
  const std::uint32_t mainCount = static_cast<std::uint32_t>(stats.size());
  // The sub decoder's levels, flags and counter join the detail.
  std::uint64_t subId = 0;
  std::uint32_t subIndex = 0;
  std::vector<MEVideoRecvStat> all = stats;
  // Only the first sub member is looked at; if there is none, or its decoder has no statistics,
  // `all` stays equal to `stats`.
  if (m_sub.GetFirstMember(&subId, &subIndex)) {
    if (auto subEngine = m_sub.GetEngine()) {
      MEVideoRecvStat s;
      if (subEngine->GetRecvVideoStat(subIndex, &s)) all.push_back(s);
    }
  }
  const std::int32_t n = static_cast<std::int32_t>(all.size());
  std::vector<std::uint32_t> level1(n), level2(n), flags(n);
  std::uint32_t counterSum = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    level1[i] = all[i].level1;
    level2[i] = all[i].level2;
    flags[i] = all[i].flags;
    counterSum += all[i].counter;
  }
  MEVideoRecvSummary out;
  AverageNonZeroPair(n, level1.data(), level2.data(), &out.levelMark, &out.level1, &out.level2);
  out.flags = StreamFlagMajority(flags.data(), n);
  out.counter = counterSum;
  std::uint32_t bigSum = 0, bigN = 0, smallSum = 0, smallN = 0;
  for (const MEVideoRecvStat& s : stats) {
    out.loss += s.loss;
    out.lossRate += s.lossRate;
    out.bitrate += s.bitrate;
    out.counter4 += s.counter4;
    if (s.fps != 0) {
      // Sorts by `size1`: 320 and above is big, the rest small. Sizes 640, 320 and 160 at 15, 25
      // and 10 frames give 20 for big and 10 for small. A rate of 0 counts in neither group.
      if (s.size1 > 319) {
        bigSum += s.fps;
        ++bigN;
      } else {
        smallSum += s.fps;
        ++smallN;
      }
    }
  }
  if (mainCount != 0) {
    out.loss = out.loss * 100 / static_cast<float>(mainCount);
    out.lossRate /= mainCount;
    out.bitrate /= mainCount;
    out.counter4 /= mainCount;
  }
  *summary = out;
  // A group without a running stream reports 0, which also avoids the division by zero.
  if (bigFps != nullptr) *bigFps = bigN != 0 ? bigSum / bigN : 0;
  if (smallFps != nullptr) *smallFps = smallN != 0 ? smallSum / smallN : 0;
  // Hands the finished summary back to the main engine. A null `summary` returned early above, so
  // the engine gets no update then.
  if (auto engine = Engine()) engine->UpdateRecvVideoStat(out);
}

void CAVGVideoLogic::GetVideoDistStat(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
                                      std::uint32_t* d) {
  // Without an engine the four outputs are not touched.
  if (auto engine = Engine()) engine->GetVideoDistStat(a, b, c, d);
}

void CAVGVideoLogic::GetStatEx(tagVideoStatEx* out) {
  if (out == nullptr) return;
  *out = tagVideoStatEx();
  // Filled before the engine test, so both values from the last hello are reported even without an
  // engine; the lists and totals then stay at their defaults.
  out->ping = m_ping.load();
  out->upLoss = m_upLoss.load();
  auto engine = Engine();
  if (!engine) return;
  std::map<std::uint64_t, std::uint32_t> map;
  m_index.CopyIndexMap(&map);
  for (const auto& [tinyId, index] : map) {
    tagVideoStatEx::Recv r;
    r.tinyId = tinyId;
    // The result is not looked at: each member of the table gets an entry, with default values if
    // the decoder has nothing.
    engine->GetDecVideoStat(index, &r.stat);
    // A height of 192 is still small, 193 is not. A default height of 0 would also count as small.
    r.small = r.stat.height < 193;
    out->recv.push_back(r);
  }
  std::uint64_t subId = 0;
  std::uint32_t subIndex = 0;
  auto subEngine = m_sub.GetEngine();
  if (subEngine && m_sub.GetFirstMember(&subId, &subIndex)) {
    tagVideoStatEx::Recv r;
    r.tinyId = subId;
    // Type 2 marks sub video, both in this receive entry and in the third send slot below.
    r.streamType = 2;
    subEngine->GetDecVideoStat(subIndex, &r.stat);
    AVLOG(1, kVidMod,
          "=E= CAVGVideoLogic sub tinyid = %llu, uint32_video_strtype = %d, "
          "uint32_video_recv_br = %u",
          static_cast<unsigned long long>(subId), 2, r.stat.bitrate);
    out->recv.push_back(r);
  }
  // Send slots 0 and 1 hold the main engine's two encoder statistics, asked for with true and
  // false; slot 2 holds the sub engine's.
  engine->GetEncVideoStat(true, &out->send[0].stat);
  engine->GetEncVideoStat(false, &out->send[1].stat);
  out->send[2].streamType = 2;
  if (subEngine) subEngine->GetEncVideoStat(true, &out->send[2].stat);
  // The totals include the sub video: send bitrates of 800, 150 and 400 add up to 1350.
  for (const auto& s : out->send) out->sendBitrateTotal += s.stat.bitrate;
  for (const auto& r : out->recv) out->recvBitrateTotal += r.stat.bitrate;
}

// ---- Engine switches -------------------------------------------------------------------

void CAVGVideoLogic::EnterBackground(bool background) {
  if (auto engine = Engine()) engine->EnterBackgroundFlag(background);
  m_sub.EnterBackground(background);
}

void CAVGVideoLogic::SetHwStateChangeCallback(MEHwStateCallback callback, void* user) {
  if (auto engine = Engine()) {
    // Only the main engine is skipped when it is gone; the sub logic below gets the callback
    // either way.
    engine->SetHwStateChangeCallback(callback, user, 1);
  } else {
    AVLOG(1, kVidMod, "m_pMMEngine = NULL");
  }
  m_sub.SetHwStateChangeCallback(callback, user);
}

std::uint64_t CAVGVideoLogic::GetEncodeCounter() {
  auto engine = Engine();
  return engine ? engine->GetEncodeCounter() : 0;
}

void CAVGVideoLogic::GetEncodeCounterMap(std::map<std::uint32_t, std::uint64_t>* out) {
  if (out == nullptr) return;
  out->clear();
  // The sub engine's map is fetched straight into `out`, and the main one is added to it
  // afterwards, so this order must stay.
  if (auto sub = m_sub.GetEngine()) sub->GetEncodeCounterMap(out);
  if (auto engine = Engine()) {
    std::map<std::uint32_t, std::uint64_t> main;
    engine->GetEncodeCounterMap(&main);
    // Equal keys are summed: 5 from the sub engine and 7 from the main one give 12. A key only the
    // main engine has starts from 0.
    for (const auto& [key, value] : main) (*out)[key] += value;
  }
}

// Resets the main engine's counter only; the sub engine has its own call below, although
// GetEncodeCounterMap adds the two together.
void CAVGVideoLogic::ResetEncodeCounter(std::uint8_t value) {
  if (auto engine = Engine()) engine->ResetEncodeCounter(value);
}

// False means there is no sub engine and nothing was reset.
bool CAVGVideoLogic::ResetSubEncodeCounter(std::uint8_t value) {
  auto sub = m_sub.GetEngine();
  if (!sub) return false;
  sub->ResetEncodeCounter(value);
  return true;
}

void CAVGVideoLogic::SetVideoEncCallback(MEVideoOutputCallback callback, void* user) {
  AVLOG(1, kVidMod, "SetOutputCallback. callback = %p, custom_data = %p.",
        reinterpret_cast<void*>(callback), user);
  if (auto engine = Engine()) {
    // Goes to the main engine alone and is not stored, so a call made without an engine has no
    // later effect.
    engine->SetVideoCallback(callback, user);
  } else {
    AVLOG(1, kVidMod, "m_pMMEngine = NULL");
  }
}

void CAVGVideoLogic::SetValuePair(std::int32_t first, std::int32_t second) {
  m_valueFirst.store(first);
  m_valueSecond.store(second);
}

bool CAVGVideoLogic::GetValuePair(std::int32_t* first, std::int32_t* second) {
  const std::int32_t a = m_valueFirst.load();
  const std::int32_t b = m_valueSecond.load();
  if (first != nullptr) *first = a;
  if (second != nullptr) *second = b;
  // True if either value is non-zero, so a stored pair of zeros reads as "not set". The outputs
  // are written in both cases, and each may be null.
  return a != 0 || b != 0;
}

}  // namespace morvane::av
