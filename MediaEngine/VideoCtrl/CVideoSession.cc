/*
 * Turns the packets of one received stream into pictures for a sink. ReceiveData copies a packet
 * into the jitter buffer and queues a work item while frames are waiting; OnDecThread takes at
 * most one frame per item, sits out its hold time and decodes it. The decoder answers through
 * OnDecCallBack, which times the picture, samples its quality and passes it on to be converted and
 * delivered. sessionMu_ covers the jitter buffer, the scratch copy and the wake flag, statMu_ the
 * statistics record. Init must succeed before packets are taken, and UnInit stops the thread
 * before it closes the decoder and clears the sinks.
 */
#include "MediaEngine/VideoCtrl/CVideoSession.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iterator>

#include "MediaEngine/VideoCtrl/CVideoJitterBuf.h"
#include "MediaEngine/VideoCtrl/IVidFluEvaTimeRecorder.h"
#include "MediaEngine/VideoCtrl/IVideoSessionSink.h"
#include "MediaEngine/VideoCtrl/QualityScore.h"
#include "MediaEngine/VideoCtrl/VideoPipelineFactory.h"
#include "MediaEngine/VideoUtil/VidConvertProc.h"
#include "MediaEngine/include/IAVReportCallback.h"
#include "MediaEngine/include/IMediaEngineSink.h"
#include "MediaEngine/include/LogWriter.h"
#include "libOSCpp/SysGetTickCount.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"

#define VSLOG(level, ...) AVLOG(level, "VideoSession", __VA_ARGS__)

namespace {

// Report kinds of the quality report's per-member counters.
constexpr int32_t kVsBytes = 0;
constexpr int32_t kVsFrames = 1;
constexpr int32_t kVsStalls = 3;
constexpr int32_t kVsOnTime = 4;
constexpr int32_t kVsDecoderValue = 5;
constexpr int kVsLossScene = 4;

// Cut to 32 bits, so times are compared by unsigned subtraction, which holds across the wrap: an
// earlier 0xFFFFFFFB and a present 5 give 10 ms.
uint32_t VsNow() { return static_cast<uint32_t>(VELM_AACLIB_SDK::SysGetTickCount()); }

// Frame types 0 and 4 both count as key frames. The session sink hears of them twice:
// OnDecFrameInfo before decoding and OnDecEvent from the picture callback.
bool VsKeyFrame(int frameType) { return frameType == 0 || frameType == 4; }

}  // namespace

// The factory may fail to supply either object. Init asks again for a missing decoder, but nothing
// creates the jitter buffer later, so without one each Init returns 0.
CVideoSession::CVideoSession(uint8_t supportMulti, uint8_t jitterMode, int value)
    : m_blIsSupportMulti(supportMulti), value_(value) {
  std::shared_ptr<IVideoPipelineFactory> factory = GetVideoPipelineFactory();
  jitter_ = factory->CreateJitterBuf(supportMulti != 0);
  decoder_ = factory->CreateDecoder();
  if (jitter_ && jitterMode) jitter_->EnablePayloadExtension();
  decodedBytes_.Init(true);
  receivedBytes_.Init(true);
  InitVideoDecStat(&stat_);
  // One sample per picture goes into each array and the window is 4,000 ms, so 256 entries hold 64
  // pictures a second without growing; clear() keeps the capacity.
  fluencySamples_.reserve(256);
  classSamples_.reserve(256);
  VSLOG(1, "CVideoSession::CVideoSession. this = %p.", static_cast<void*>(this));
}

// UnInit comes first, so the decode thread is told to stop before the objects it works with go
// away. The jitter buffer is released under its lock because both threads test the pointer for
// null under that lock.
CVideoSession::~CVideoSession() {
  UnInit();
  {
    std::lock_guard<std::mutex> lock(sessionMu_);
    jitter_.reset();
  }
  decoder_.reset();
  converter_.reset();
  VSLOG(1, "CVideoSession::~CVideoSession. this = %p.", static_cast<void*>(this));
}

// Needs stmid_ set beforehand, as the decoder is given the stream index (stmid_ - 1). The callback
// is registered again after each open. dec_t changes only on success: after a failed switch it
// still holds the old codec, so the next frame of the new codec differs from it and tries the open
// again.
bool CVideoSession::OpenDecoder(int codecType) {
  if (!decoder_->Init(codecType, stmid_.load() - 1)) return false;
  decoder_->SetDecCallBack(this, &CVideoSession::OnDecCallBackThunk);
  std::lock_guard<std::mutex> lock(statMu_);
  stat_.dec_t = static_cast<uint32_t>(codecType);
  return true;
}

// Opens the decoder, checks the jitter buffer, publishes the sinks and only then starts the
// thread. A failure before the thread starts leaves inited_ false, so ReceiveData keeps refusing
// packets.
int CVideoSession::Init(int streamIndex, IMediaEngineSink* sink, IVideoSessionSink* sessionSink) {
  if (!decoder_) decoder_ = GetVideoPipelineFactory()->CreateDecoder();
  if (!decoder_) return 0;
  stmid_ = streamIndex + 1;
  // Passed on before the open. SetHwDecFlag only stores the flag, so a later change reaches the
  // decoder here, at the next Init.
  decoder_->SetHwDecFlag(hwDec_.load(), 0);
  if (!OpenDecoder(kDefaultCodecType)) return 0;
  {
    std::lock_guard<std::mutex> lock(sessionMu_);
    if (!jitter_) {
      VSLOG(1, "THREAD. m_pJitterBuf. thread pointer = %p, tiny id index = %d.",
            static_cast<void*>(&thread_), streamIndex);
      decoder_->UnInit();
      return 0;
    }
  }
  {
    std::lock_guard<std::mutex> lock(statMu_);
    stat_.dec_width = 0;
    stat_.dec_height = 0;
  }
  sink_ = sink;
  sessionSink_ = sessionSink;
  loggedPictures_ = 0;
  // The decoded-frame window is rolled again at the first picture of this run.
  decodedAny_ = false;
  // Must be true before the thread starts, because OnDecThread drops an item at once when it reads
  // false.
  inited_ = true;
  threadNamePending_ = true;
  thread_.Bind(this, &CVideoSession::OnDecThread);
  thread_.Start(20, 0);
  VSLOG(1, "THREAD. Dec thread start. thread pointer = %p, tiny id index = %d.",
        static_cast<void*>(&thread_), streamIndex);
  return 1;
}

// The exchange lets one caller do the teardown; a second or concurrent call finds false and
// returns 0. That also makes the destructor's call harmless after an explicit UnInit.
int CVideoSession::UnInit() {
  if (!inited_.exchange(false)) return 0;
  // Under the mutex, so a decode thread between its check and its wait cannot miss it.
  { std::lock_guard<std::mutex> lock(sessionMu_); }
  // Ends a play-out wait early: the wait's condition also tests inited_, so the thread need not
  // sit out the rest of the delay before Stop.
  heldWake_.notify_all();
  thread_.Stop(500);
  thread_.Unbind();
  VSLOG(1, "THREAD. Dec thread end. thread pointer = %p.", static_cast<void*>(&thread_));
  // Closed after the thread has been stopped, since OnDecThread calls the decoder without holding
  // a lock.
  if (decoder_) decoder_->UnInit();
  sink_ = nullptr;
  sessionSink_ = nullptr;
  return 1;
}

// Returns 1 for a packet that was handed to the jitter buffer, whether or not it completed a
// frame.
int CVideoSession::ReceiveData(uint64_t sender, int dataType, const uint8_t* packet,
                               uint32_t length, int) {
  if (!inited_ || !packet || length == 0) return 0;
  // Init does not set the flag again, so the event goes out at most once in the object's life, not
  // once per Init.
  if (firstPacket_.exchange(false)) {
    if (IMediaEngineSink* sink = sink_.load()) {
      sink->OnSendFirstVideoPkgToDec(0, 0, packet, length, dataType);
    }
  }
  sender_ = sender;
  dataType_ = dataType;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(sessionMu_);
    if (!jitter_) return 0;
    // The jitter buffer rewrites a packet in place: it gets a scratch copy (grown, never shrunk).
    if (scratch_.size() < length) scratch_.resize(length);
    std::memcpy(scratch_.data(), packet, length);
    jitter_->WriteData(sender, scratch_.data(), static_cast<int>(length));
    // True while any frame is queued, so a packet that completes nothing can still wake the decode
    // thread when earlier frames are waiting.
    wake = jitter_->QueuedFrames() > 0;
    // The OR keeps a wake-up that the decode thread has not yet seen; a plain assignment would let
    // a following packet with nothing queued erase it.
    heldWakeSet_ = heldWakeSet_ || wake;
  }
  if (wake) {
    heldWake_.notify_all();
    // The data type travels with the item, so the frame is decoded with the type of the packet
    // that queued it even if dataType_ has changed by then.
    const int32_t item = dataType;
    thread_.PushDataCopy(reinterpret_cast<const uint8_t*>(&item), sizeof item, 0, 0, 0, 0, 0);
  }
  receivedBytes_.Add(static_cast<int32_t>(length));
  ++packets_;
  return 1;
}

// Maps a data type to the stream number of the quality report: 2 gives 0, 3 gives 1, 7 gives 2.
// With -1 the callers skip the counters, while the resolution is still reported, under stream 4.
int CVideoSession::ReportStream(int dataType) {
  switch (dataType) {
    case 2:
      return 0;
    case 3:
      return 1;
    case 7:
      return 2;
    default:
      return -1;
  }
}

// Clamps in the caller's record, so the sink can use the counts as array bounds and the callers'
// log lines print the clamped values. A dpbCount of -1 becomes 0.
void CVideoSession::SendFastCtrl(VideoFastCtrlParam* report) {
  report->vfuCnt = std::clamp(report->vfuCnt, 0, 1);
  report->dpbCount = std::clamp(report->dpbCount, 0, static_cast<int32_t>(std::size(report->dpbs)));
  if (IMediaEngineSink* sink = sink_.load()) {
    sink->OnMEVideoFastCtrl(static_cast<uint32_t>(stmid_.load()),
                            static_cast<uint32_t>(streamKind_.load()), report);
  }
}

// The capture point is a base plus stmid_, so stream index 0 (stmid_ 1) records 0x5001 before
// decoding and 0x6001 when the picture comes back. A missing recorder is logged and does not hold
// up the frame.
void CVideoSession::RecordFrameTime(int capturePoint, const char* where) {
  IVidFluEvaTimeRecorder* recorder = recorder_.load();
  if (!recorder) {
    VSLOG(1, "!!!!!CVideoSession::%s: can't record frame time! m_blIsSupportMulti %d.\n", where,
          m_blIsSupportMulti);
    return;
  }
  if (!recorder->SetVidFluEvaTime(capturePoint, VsNow())) {
    VSLOG(1,
          "!!!!!CVideoSession::%s: fail to set vid flu eva time, cpIdx %d, %s m_blIsSupportMulti "
          "%d.\n",
          where, capturePoint, m_blIsSupportMulti ? "m2m" : "p2p", m_blIsSupportMulti);
  }
}

// The session lock is held only while a frame is fetched. Decoding and the sink calls run outside
// it, so ReceiveData can go on filling the jitter buffer meanwhile. An item that finds no frame
// ends early and is not counted in framesHandled_.
void CVideoSession::OnDecThread(uint8_t* data, uint32_t length, int32_t, int32_t, int32_t, int32_t,
                                uint8_t) {
  if (!inited_) return;
  if (threadNamePending_.exchange(false)) platform::setCurrentThreadName("Decode");
  int32_t itemType = dataType_.load();
  if (data && length >= sizeof itemType) std::memcpy(&itemType, data, sizeof itemType);

  std::unique_ptr<FrameForDec> frame;
  VideoFastCtrlParam loss;
  loss.optType = 2;
  bool haveLoss = false;
  {
    std::unique_lock<std::mutex> lock(sessionMu_);
    for (;;) {
      // Tested on each round, because the wait below gives up the lock and the pointer may be gone
      // when it returns.
      if (!jitter_) return;
      jitter_->QueryFrameForDec(&frame);
      if (frame || !inited_ || jitter_->QueuedFrames() == 0) break;
      // Frames are queued but none left: the head sits out its play-out delay, or a dropped
      // frame was ahead of one that may leave now. No packet may come to wake this thread (the
      // sender paused, or its next frame is an interval away), so wait for the delay on the
      // process clock, or for a packet that completes another frame, and ask again.
      platform::Clock& clock = platform::Clock::process();
      const platform::Clock::TimePoint at = clock.now();
      const uint32_t hold = jitter_->HoldMs(static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count()));
      // No delay is left, so the query is repeated at once with the lock still held.
      if (hold == 0) continue;
      // Cleared under the same lock as the query above, so only a packet that arrives after that
      // query can set it and cut the wait short.
      heldWakeSet_ = false;
      ++heldWaits_;
      // With the clock at 1,000 ms and a hold of 40 the wait ends at 1,040 ms, or sooner on a
      // wake-up; either way the loop asks the jitter buffer again.
      clock.waitUntil(heldWake_, lock, at + std::chrono::milliseconds(hold),
                      [this] { return heldWakeSet_ || !inited_; });
    }
    // Read while the lock is still held but sent after its release, so the sink is not called
    // under the session lock.
    if (scene_.load() == kVsLossScene) haveLoss = jitter_ && jitter_->GetLostFrameReport(&loss);
  }
  if (haveLoss) {
    SendFastCtrl(&loss);
    VSLOG(1,
          "NEWGOPLOG:: For Server DecSession LossFrame For Server set information to "
          "server,m_VideoFastCtrlParm.optType:%d, dpbCount:%d, dpbs[0].uint32_gop_index:%d, "
          "dpbs[0].uint32_frame_index:%d \n",
          loss.optType, loss.dpbCount, loss.dpbs[0].uint32_gop_index,
          loss.dpbs[0].uint32_frame_index);
  }
  if (!frame) return;

  const uint32_t now = VsNow();
  // A sender tick of 0 means the frame carries none, and the last delay stays in the record.
  if (frame->senderTick != 0) {
    std::lock_guard<std::mutex> lock(statMu_);
    stat_.delay = now - frame->senderTick;
  }
  IVideoSessionSink* sessionSink = sessionSink_.load();
  if (VsKeyFrame(frame->frameType) && sessionSink) {
    sessionSink->OnDecFrameInfo(stmid_.load(), frame->timeStamp, frame.get());
  }
  RecordFrameTime(kFirstDecodePoint + stmid_.load(), "OnDecThread");

  // A codec type of 0 in the frame stands for the default, 5.
  const int codecType = frame->codecType != 0 ? frame->codecType : kDefaultCodecType;
  uint32_t currentType;
  {
    std::lock_guard<std::mutex> lock(statMu_);
    currentType = stat_.dec_t;
  }
  // A stream may change codec between frames. The decoder is reopened here, on the decode thread,
  // so no DecodeFrame of this session is running meanwhile. The frame that brought the change is
  // then decoded by the new decoder.
  if (static_cast<uint32_t>(codecType) != currentType) {
    VSLOG(1, "ERROR!!! m_statVideo.dwDecT:%d != nCodecType:%d", currentType, codecType);
    decoder_->UnInit();
    OpenDecoder(codecType);
  }

  int width = 0, height = 0;
  const bool decoded = decoder_->DecodeFrame(*frame, &width, &height, itemType);

  VideoFastCtrlParam report;
  // Asked after each decode, successful or not, as a failed frame can also leave something to
  // report.
  if (decoder_->getReportDpbInfoFlag(&report) != 0) {
    SendFastCtrl(&report);
    // Only the log line depends on the kind; the record has already been sent.
    if (report.optType == 1) {
      VSLOG(1,
            "NEWGOPLOG:: For Server DecSession  For Server set information to "
            "server,m_VideoFastCtrlParm.optType:%d, vfuCnt:%d, vfu.uint32_reason:%d, "
            "vfu.uint32_gop_index:%d, vfu.uint32_last_valid_frame:%d  \n",
            report.optType, report.vfuCnt, report.vfu.uint32_reason, report.vfu.uint32_gop_index,
            report.vfu.uint32_last_valid_frame);
    } else {
      VSLOG(1,
            "NEWGOPLOG:: For Server DecSession  For Server set information to "
            "server,m_VideoFastCtrlParm.optType:%d, dpbCount:%d, dpbs[0].uint32_gop_index:%d, "
            "dpbs[0].uint32_frame_index:%d \n",
            report.optType, report.dpbCount, report.dpbs[0].uint32_gop_index,
            report.dpbs[0].uint32_frame_index);
    }
  }

  if (decoded) {
    // The time before the first picture is no part of the stream's rate: a window that began
    // with the session and held the first pictures only in its last part would read a few
    // frames a second short, and the readings of the first seconds show that window.
    decodedBytes_.Add(frame->length);
    if (!decodedAny_) {
      decodedAny_ = true;
      decodedBytes_.RollNow();
    }
    const int stream = ReportStream(itemType);
    morvane::av::IAVReportCallback* rep = report_.load();
    if (rep && stream >= 0) {
      const uint64_t sender = sender_.load();
      rep->SetDecodeTimer(sender, stream, kVsOnTime, true);
      rep->SetDecodeReportValue(sender, stream, kVsBytes, static_cast<uint32_t>(frame->length));
      rep->SetDecodeReportValue(sender, stream, kVsFrames, 1);
    }
    // Scored only with the hardware flag set, for codec types 3 to 5 and when extValue is at most
    // 255. The result goes to lastQuality_, which the picture callback uses for its samples.
    if (hwDec_ && codecType >= 3 && codecType <= 5 && frame->extValue <= 255) {
      frame->extValue =
          static_cast<int32_t>(QualityScore(codecType, frame->frameType, frame->length, 0, width,
                                            height, 0, m_blIsSupportMulti, itemType));
      lastQuality_ = static_cast<uint32_t>(frame->extValue);
    }
  } else {
    // The flag is shared with OnDecCallBack, so whichever outcome comes first is the one told: 1
    // here for a failure, 0 there for a picture.
    if (firstDecode_.exchange(false)) {
      if (IMediaEngineSink* sink = sink_.load()) sink->OnDecodeFirstVideoFrame(0, 1);
    }
    // Limits the requests: if three frames in a row fail in GOP 7, only the first asks for a key
    // frame, and a failure in GOP 8 asks again.
    if (frame->gopIndex != lastRequestGop_) {
      VSLOG(1, "Send NACK Require I/GF GOPIndex[%u] GopIndexLastNack[%u]", frame->gopIndex,
            lastRequestGop_);
      if (sessionSink) sessionSink->OnRequireKeyFrame(frame->gopIndex, frame->frameIndex);
      lastRequestGop_ = frame->gopIndex;
    }
  }
  ++framesHandled_;
}

// The decoder takes a plain function and a context pointer; the context is the session that
// OpenDecoder passed in.
void CVideoSession::OnDecCallBackThunk(void* context, uint8_t* picture, int width, int height,
                                       const VideoDecFrameInfo& info) {
  static_cast<CVideoSession*>(context)->OnDecCallBack(picture, width, height, info);
}

// Picks the first row that holds both sides, whatever the orientation. 720x1280 is sorted to 1280
// and 720 and gives 5; 640x360 is too long for 480 and gives 3; beyond 1920x1200 the result is 7.
int CVideoSession::ResolutionClass(int width, int height) {
  const int l = std::max(width, height);
  const int s = std::min(width, height);
  static constexpr int kBounds[][2] = {{192, 144}, {320, 240},  {480, 360},  {640, 480},
                                       {960, 540}, {1280, 720}, {1920, 1200}};
  for (int c = 0; c < 7; ++c) {
    if (l <= kBounds[c][0] && s <= kBounds[c][1]) return c;
  }
  return 7;
}

// Takes a finished picture through events, delivery, sampling and the window check. A callback
// without a usable picture adds no sample but can still close the window.
void CVideoSession::OnDecCallBack(uint8_t* picture, int width, int height,
                                  const VideoDecFrameInfo& info) {
  if (!inited_) return;
  if (firstDecode_.exchange(false)) {
    if (IMediaEngineSink* sink = sink_.load()) sink->OnDecodeFirstVideoFrame(0, 0);
  }
  if (VsKeyFrame(info.frameType)) {
    if (IVideoSessionSink* s = sessionSink_.load()) s->OnDecEvent(info.gopIndex);
  }
  const int dataType = dataType_.load();
  if (!picture || width == 0 || height == 0) {
    VSLOG(3, "CVideoSession::OnDecThread:DecodeFrame() error %d, %d, %d.\n", picture ? 1 : 0, width,
          height);
  } else {
    RecordFrameTime(kFirstRenderPoint + stmid_.load(), "OnDecCallBack");
    SendDecFrameToRender(picture, width, height, info);
    const int stream = ReportStream(dataType);
    morvane::av::IAVReportCallback* rep = report_.load();
    if (rep) {
      rep->SetDecodeResolution(sender_.load(), stream >= 0 ? stream : 4,
                               static_cast<uint32_t>(ResolutionClass(width, height)));
    }
    const uint32_t now = VsNow();
    uint32_t gap = 0;
    // The tick is 0 for the first picture and after each window closes, so such a picture has gap
    // 0 and no stall. Otherwise 5,000 then 6,200 gives a gap of 1,200 and one stall, however long
    // the gap is.
    if (lastRenderTick_ != 0) {
      gap = now - lastRenderTick_;
      if (gap >= kStallMs) {
        ++stalls_;
        if (rep && stream >= 0) rep->SetDecodeReportValue(sender_.load(), stream, kVsStalls, 1);
      }
    }
    // Both arrays grow by one here, so the window code uses a single count for them. The size
    // argument is that of an I420 picture: 640 x 480 x 3 / 2 = 460,800 bytes.
    fluencySamples_.push_back(
        AdjustQualityByFluency(m_blIsSupportMulti, lastQuality_, gap, dataType, value_,
                               info.frameType, width * height * 3 / 2, 0, 0, 0, width, height, 0));
    classSamples_.push_back(ClassifyQuality(lastQuality_, gap, width, height, dataType));
    lastRenderTick_ = now;
    // Taken after the samples were made, so this picture's own value first counts for the next
    // picture.
    if (info.extValue > 0) lastQuality_ = static_cast<uint32_t>(info.extValue);
  }
  if (loggedPictures_ < kLoggedPictures) {
    ++loggedPictures_;
    VSLOG(1, "dec session: stmid %1d gIdx %2d ftype %2d cnt %1d.", stmid_.load(), info.gopIndex,
          info.frameType, loggedPictures_);
  }
  const uint32_t now = VsNow();
  std::lock_guard<std::mutex> lock(statMu_);
  if (picture && width > 0 && height > 0) {
    stat_.dec_width = static_cast<uint32_t>(width);
    stat_.dec_height = static_cast<uint32_t>(height);
  }
  // No timer runs: the window opens with a callback and closes with the first one at least 4,000
  // ms later. Opened at 10,000 and called at 13,990 and 14,010, it closes at 14,010, and the next
  // one starts there.
  if (windowStart_ == 0) {
    windowStart_ = now;
  } else if (now - windowStart_ >= kWindowMs) {
    const int n = static_cast<int>(fluencySamples_.size());
    const uint32_t packed = n ? AverageWorstScores(fluencySamples_.data(), n, dataType) : 0;
    // Two scores share one word: 0x1E14 gives 20 from the low byte and 30 from the next.
    stat_.avg_quality0 = packed & 0xFF;
    stat_.avg_quality1 = (packed >> 8) & 0xFF;
    stat_.further1 = n ? MajorityFlags(classSamples_.data(), n, dataType) : 0;
    stat_.free_count = stalls_;
    lastRenderTick_ = 0;
    fluencySamples_.clear();
    classSamples_.clear();
    stalls_ = 0;
    windowStart_ = now;
  }
}

// Asks the sink for the wanted format and size at every picture, so a change takes effect with the
// next one.
void CVideoSession::SendDecFrameToRender(const uint8_t* picture, int width, int height,
                                         const VideoDecFrameInfo& info) {
  if (!inited_) return;
  IMediaEngineSink* sink = sink_.load();
  if (!sink) {
    VSLOG(3, "CVideoSession pCallBack NULL");
    return;
  }
  int32_t format = 0, wantW = width, wantH = height;
  // The picture's own values go in as defaults; a sink that leaves them alone gets the decoder's
  // buffer without conversion.
  sink->OnMEQueryParam(&format, &wantW, &wantH);
  const uint8_t* out = picture;
  int outW = width, outH = height;
  ConvertedFrame converted;
  if (format != 0 || wantW != width || wantH != height) {
    if (!converter_) converter_ = std::make_unique<CVidConvertProc>();
    converted = converter_->DoRenderConvert(format, picture, width, height, wantW, wantH);
    // A failed conversion drops this picture for the sink, while the caller still takes its timing
    // and quality samples.
    if (!converted.data) return;
    out = converted.data;
    outW = converted.width;
    outH = converted.height;
  }
  if (dataType_.load() == 7) {
    if (morvane::av::IAVReportCallback* rep = report_.load()) {
      rep->SetFirstSubVideoTime(static_cast<uint32_t>(std::time(nullptr)));
      rep->SetRecvPkgStatus(2, 3);
    }
  }
  sink->OnMERecvVideoFrame(static_cast<uint32_t>(stmid_.load()), format, out,
                           static_cast<uint32_t>(outW), static_cast<uint32_t>(outH),
                           static_cast<uint32_t>(info.frameAngle), info.timeStamp,
                           static_cast<uint32_t>(info.extValue));
}

// Fills the record from counters kept elsewhere and copies it out under the lock. The decoder is
// queried before the lock is taken, and the call also sends the hardware status to the quality
// report.
int CVideoSession::GetRecvVideoStat(VideoDecStat* out) {
  if (!out || !inited_) return 0;
  const int hw = decoder_ ? decoder_->GetHwDecStatus() : 0;
  int fps = 0, kbps = 0;
  if (decoder_) decoder_->GetDecodeStat(&fps, &kbps, nullptr, nullptr);
  std::lock_guard<std::mutex> lock(statMu_);
  stat_.br_r = static_cast<uint32_t>(receivedBytes_.GetRate(8) / 1000);
  stat_.br_dec = static_cast<uint32_t>(decodedBytes_.GetRate(8) / 1000);
  stat_.dec_fps = decodedBytes_.GetCountRate(10);
  stat_.pkt_r = packets_.load();
  stat_.hwDecoding = static_cast<uint32_t>(hw);
  stat_.decoderValue = static_cast<uint32_t>(fps);
  stat_.decodeDelay = static_cast<uint32_t>(kbps);
  const int stream = ReportStream(dataType_.load());
  if (morvane::av::IAVReportCallback* rep = report_.load(); rep && stream >= 0) {
    rep->SetDecodeReportValue(sender_.load(), stream, kVsDecoderValue, static_cast<uint32_t>(hw));
  }
  *out = stat_;
  return 1;
}

int CVideoSession::CodecTypeForTesting() {
  std::lock_guard<std::mutex> lock(statMu_);
  return static_cast<int>(stat_.dec_t);
}

// A call with the flag unchanged returns before outMode is stored.
void CVideoSession::SetHwDecFlag(bool hardware, int outMode) {
  if (hwDec_.exchange(hardware) == hardware) return;
  hwOutMode_ = outMode;
  VSLOG(1, "SetHwDecFlag bHwDec[%u] OutMode[%d]", hardware ? 1u : 0u, outMode);
}

// Kept here as well as in the decoder, because OnDecThread asks for loss reports only in scene 4.
void CVideoSession::SetSceneParam(int scene) {
  scene_ = scene;
  if (decoder_) decoder_->SetSceneParam(scene);
}

// The session lock is released before the log line, whose CodecTypeForTesting takes the statistics
// lock, so the two are not nested.
void CVideoSession::SetUdtSwitch(int value) {
  {
    std::lock_guard<std::mutex> lock(sessionMu_);
    if (jitter_) jitter_->SetUdtSwitch(value);
  }
  VSLOG(1, "DecSess: SetUdtSwitch %d stmID %d CodecType %d", value, stmid_.load(),
        CodecTypeForTesting());
}

// Type 1 reaches the decoder but leaves the stream kind as it was; only type 2 changes it.
void CVideoSession::SetDecVideoType(int type) {
  if (type != 1 && type != 2) return;
  if (decoder_) decoder_->SetDataType(type);
  if (type == 2) streamKind_ = 3;
}

void CVideoSession::SetStreamKind(int dataType) {
  switch (dataType) {
    case 2:
      streamKind_ = 1;
      break;
    case 3:
      streamKind_ = 2;
      break;
    case 7:
      streamKind_ = 3;
      break;
    default:
      break;
  }
}

void CVideoSession::SetSubVideoLevel(uint16_t level) {
  if (decoder_) decoder_->SetSubVideoLevel(level);
}
void CVideoSession::SetVideoSrcType(int type) {
  if (decoder_) decoder_->SetVideoSrcType(type);
}
void CVideoSession::SetUserDecodeFlag(int flag) {
  if (decoder_) decoder_->SetUserDecodeFlag(flag);
}

// A null recorder is ignored, so one that is set can be replaced but not removed.
// SetReportCallback does accept null, which turns the reports off.
void CVideoSession::SetMECallback(IVidFluEvaTimeRecorder* recorder) {
  if (recorder) recorder_ = recorder;
}

void CVideoSession::SetReportCallback(morvane::av::IAVReportCallback* report) { report_ = report; }
