/*
 * Runs the sending side of one video source. Frames and configuration commands enter one queue,
 * and the encode thread applies the commands or passes each frame to a small encoder and a main
 * encoder. Their packets come back in batches through a callback and are copied into a ring of
 * fixed slots, which a timer empties towards the sink at a pace tied to the main encoder's rate.
 * When the ring fills up, a flag makes the encode thread leave out the main encoder until the ring
 * drains. The ring and the figures for reports each have their own lock, and frames are accepted
 * only between `Init` and `UnInit`.
 */
#include "MediaEngine/VideoCtrl/CVideoEncSession.h"

#include <algorithm>
#include <cstring>

#include "MediaEngine/VideoCtrl/VideoPipelineFactory.h"
#include "MediaEngine/include/CMEInsideParam.h"
#include "MediaEngine/include/IAVReportCallback.h"
#include "MediaEngine/include/IMediaEngineSink.h"
#include "MediaEngine/include/LogWriter.h"
#include "libOSCpp/SysGetTickCount.h"
#include "platform/SerialQueue.h"

#define ESLOG(...) AVLOG(1, "CVideoEncSession", __VA_ARGS__)

namespace {

constexpr uint32_t kEsTimerPeriodMs = 10;
// An encoder that was delivering and then stays silent this long is reported as off by the timer
// pass.
constexpr uint32_t kEsStallMs = 901;
constexpr uint32_t kEsWindowMs = 990;
constexpr uint32_t kEsFastLogMs = 3001;
constexpr uint32_t kEsStatLogMs = 1000;
// Upper limit of packets for one paced pass, so a large allowance is spread over several timer
// passes instead of leaving in one burst.
constexpr int kEsPacedPerPass = 5;
constexpr int kEsCapturePoint = 0x1000;
constexpr uint32_t kEsReportKindOn = 4;

// Ticks are cut to 32 bits and compared by unsigned subtraction, so an elapsed time stays right
// when the counter wraps between two readings.
uint32_t EsNow() { return static_cast<uint32_t>(VELM_AACLIB_SDK::SysGetTickCount()); }

// Gives null for a command without a name here, such as enCmdFecArg; `HandleCommand` then logs
// nothing but still carries the command out.
const char* EsCommandName(int32_t command) {
  switch (command) {
    case enCmdCreatVidEncArg:
      return "enCmdCreatVidEncArg";
    case enCmdCreatSmallVidEncArg:
      return "enCmdCreatSmallVidEncArg";
    case enCmdResetVidEncArg:
      return "enCmdResetVidEncArg";
    case enCmdResetSmallVidEncArg:
      return "enCmdResetSmallVidEncArg";
    case enCmdCloseVidEnc:
      return "enCmdCloseVidEnc";
    case enCmdCloseSmallVidEnc:
      return "enCmdCloseSmallVidEnc";
    default:
      return nullptr;
  }
}

}  // namespace

// The ring's memory is allocated once here, zeroed, so caching a packet later is only a copy and
// never allocates.
CVideoEncSession::CVideoEncSession(uint8_t supportMulti, IMediaEngineSink* sink)
    : sink_(sink), slots_(new uint8_t[kSlots * kSlotBytes]()), m_blIsSupportMulti(supportMulti) {
  inputStat_.Init(true);
  mainOutStat_.Init(true);
  miniOutStat_.Init(true);
  encodeTimeStat_.Init(true);
  unusedStat_.Init(true);
  ESLOG("CVideoEncSession::CVideoEncSession. this = %p.", static_cast<void*>(this));
}

CVideoEncSession::~CVideoEncSession() {
  UnInit();
  ESLOG("CVideoEncSession::~CVideoEncSession. this = %p.", static_cast<void*>(this));
}

// The order matters: the thread and timer start while `inited_` is still false, and the flag is
// set last. Until then `WriteData` refuses input and a timer pass returns before it touches the
// encoders, so neither works on a half-built pair.
int CVideoEncSession::Init(int constructionValue) {
  encThreadNamePending_ = true;
  timerThreadNamePending_ = true;
  thread_.Bind(this, &CVideoEncSession::OnEncThread);
  thread_.Start(static_cast<unsigned long>(-1), 0);
  ESLOG("THREAD. Enc thread start. thread pointer = %p.", static_cast<void*>(&thread_));
  std::lock_guard<std::mutex> lock(encoderMutex_);
  std::shared_ptr<IVideoPipelineFactory> factory = GetVideoPipelineFactory();
  // The encoders packetise for the multi-member room when the session is multi-capable; the
  // construction value is only kept for the codec (none of ours reads it).
  constructionValue_ = constructionValue;
  m_pEnc = factory->CreateEncoder(m_blIsSupportMulti);
  m_pEncMini = factory->CreateEncoder(m_blIsSupportMulti);
  // The two encoders take neighbouring numbers and the counter moves on by two, so a later `Init`
  // gets a fresh pair: from 4, the main encoder is 4, the small one 5, and the next main one 6.
  m_pEnc->SetStreamNumber(encoderIndex_);
  m_pEncMini->SetStreamNumber(encoderIndex_ + 1);
  encoderIndex_ += 2;
  for (CVideoEncoder* e : {m_pEnc.get(), m_pEncMini.get()}) {
    e->SetSessionCallbacks(this, &CVideoEncSession::OnEncodedPacketsThunk,
                           &CVideoEncSession::OnFrameTimeThunk);
  }
  ESLOG("outputcallback:%p,custom:%p", reinterpret_cast<void*>(codecCallback_), codecUser_);
  m_pEnc->SetEncCallBack_ENC(codecCallback_, codecUser_);
  m_pEncMini->SetEncCallBack_ENC(codecCallback_, codecUser_);
  timer_.Bind(&CVideoEncSession::OnTimerThunk, this);
  timer_.Start(kEsTimerPeriodMs);
  ESLOG("THREAD. Enc Timer(for sending encoded frame data.) Started. timer pointer = %p.",
        static_cast<void*>(&timer_));
  m_pEnc->SetReportCallback(this);
  m_pEncMini->SetReportCallback(this);
  inited_ = true;
  return 1;
}

// Stops the timer and the encode thread before releasing the encoders, because both use the
// encoder pointers without taking `encoderMutex_`. A second call, or one without `Init`, returns 0
// and does nothing, which lets the destructor call it unconditionally.
int CVideoEncSession::UnInit() {
  if (!inited_) return 0;
  timer_.Stop();
  ESLOG("THREAD. Enc Timer(for sending encoded frame data.) Stoped. timer pointer = %p.",
        static_cast<void*>(&timer_));
  thread_.Stop(1);
  thread_.Unbind();
  ESLOG("THREAD. Enc thread end. thread pointer = %p.", static_cast<void*>(&thread_));
  std::lock_guard<std::mutex> lock(encoderMutex_);
  if (m_pEnc) {
    m_pEnc->UnInit();
    m_pEnc.reset();
    // The receiver of reports is told that the stream is off here, since no timer pass will run
    // any more to notice the silence.
    ReportStreamState(MainDataType(), false);
  }
  if (m_pEncMini) {
    m_pEncMini->UnInit();
    m_pEncMini.reset();
    if (report_) report_->SetEncodeTimer(1, kEsReportKindOn, false);
    smallOn_ = false;
  }
  inited_ = false;
  return 1;
}

// Returns 1 only when the queue accepted the input. `packedSize` holds the width in the upper 16
// bits and the height in the lower 16, so 640 x 480 is 640 * 65536 + 480 = 41943520.
int CVideoEncSession::WriteData(const uint8_t* data, uint32_t length, uint32_t packedSize,
                                int angle, uint32_t timeStamp, uint8_t portrait) {
  if (!data || length == 0) {
    ESLOG("CVideoEncSession::WriteData pData:%p,nDataLen:%d", static_cast<const void*>(data),
          static_cast<int>(length));
    return 0;
  }
  if (!inited_) return 0;
  // The length alone separates a command from a frame, here and again in `OnEncThread`. A picture
  // buffer must therefore never have exactly this length, and a change to the command structure
  // must keep both checks in step.
  if (length == kCommandLength) {
    return thread_.PushCommand(data, length, 0, 0, 0, 0) == 2 ? 1 : 0;
  }
  // The frame is copied into one of the model's two pooled buffers: the caller's memory stays
  // the caller's, whatever allocated it.
  return thread_.PushDataCopy(data, length, static_cast<int32_t>(packedSize), angle,
                              static_cast<int32_t>(timeStamp), 0, portrait) == 2
             ? 1
             : 0;
}

// Values arrive as pushed with the second and third swapped: (packed size, time stamp, angle).
void CVideoEncSession::OnEncThread(uint8_t* data, uint32_t length, int32_t packedSize,
                                   int32_t timeStamp, int32_t angle, int32_t, uint8_t portrait) {
  // The exchange lets only the first call after `Init` set the name, and it has to happen here
  // because the name is given to the calling thread.
  if (encThreadNamePending_.exchange(false))
    platform::setCurrentThreadName("brisaVideoEncodeThread");
  if (!m_pEnc || !m_pEncMini) {
    ESLOG("ERROR. m_pEncMini == NULL || m_pEnc == NULL, m_pEnc = %p, m_pEncMini = %p.",
          static_cast<void*>(m_pEnc.get()), static_cast<void*>(m_pEncMini.get()));
    return;
  }
  if (!data) {
    ESLOG("pData is NULL");
    return;
  }
  if (length == kCommandLength) {
    VidEncArgCmd cmd;
    // Copied out instead of cast, so the queue's buffer needs no particular alignment and the
    // command outlives it.
    std::memcpy(&cmd, data, sizeof cmd);
    HandleCommand(cmd);
    ++commandsHandled_;
    return;
  }
  // Handed over again before each frame, because a value may have changed since the last
  // configuration command.
  m_pEnc->SetDegreeFixed(degreeFixed_);
  HandExtraDataTo(m_pEnc.get());
  OnEncThread_RTP(data, length, angle, static_cast<uint32_t>(packedSize),
                  static_cast<uint32_t>(timeStamp), portrait);
  ++framesHandled_;
}

// Runs on the encode thread, in queue order with the frames, so a frame queued after a command is
// encoded with the new settings. Unknown commands are ignored.
void CVideoEncSession::HandleCommand(const VidEncArgCmd& c) {
  if (const char* name = EsCommandName(c.command)) ESLOG("CVideoEncSession command %s", name);
  // Shared last step of creating and resetting either encoder: it turns beauty and forced
  // preprocessing off, passes on the kept angle setting and extra data, and stores what the
  // encoder now reports.
  auto handOver = [this](CVideoEncoder* e) {
    e->SetBeauty(0, 0);
    preprocessApplied_ = e->GetAppliedBeautyMode();
    preprocessLevel_ = e->GetBeautyLevel();
    e->SetForcedPreprocess(0);
    e->SetDegreeFixed(degreeFixed_);
    lastFrameAngle_ = e->GetLastFrameAngle();
    HandExtraDataTo(e);
  };
  // Sets only the five figures a command carries; the measured fields of the record keep their
  // values until `GetEncVideoStat` writes them.
  auto fill = [](VideoEncStreamStat* s, const VidEncArgCmd& cmd) {
    s->codecType = static_cast<uint32_t>(cmd.codecType);
    s->width = static_cast<uint32_t>(cmd.width);
    s->height = static_cast<uint32_t>(cmd.height);
    s->frameRate = static_cast<uint32_t>(cmd.frameRate);
    s->bitRate = static_cast<uint32_t>(cmd.bitRate);
  };
  switch (c.command) {
    case enCmdCreatVidEncArg:
    case enCmdResetVidEncArg: {
      CVideoEncoder* e = m_pEnc.get();
      e->SetCommandFlag(c.commandFlag);
      const bool reset = c.command == enCmdResetVidEncArg;
      // A reset while the video type is 2 pins both limits to 37: a command with a range of 20 to
      // 40 becomes 37 to 37. With another type, and on creation, the command's own limits apply.
      const int maxQp = reset && videoType_ == 2 ? 37 : c.maxQp;
      const int minQp = reset && videoType_ == 2 ? 37 : c.minQp;
      if (reset) {
        e->SetEncParam(c.codecType, c.width, c.height, c.frameRate, c.bitRate, c.keyFrameInterval,
                       maxQp, minQp, c.hwFlag, c.tuning, c.gopType, c.fecOutBand);
      } else {
        e->Init(c.codecType, c.width, c.height, c.frameRate, c.bitRate, c.keyFrameInterval, c.maxQp,
                c.minQp, c.hwFlag, c.tuning, c.gopType, c.fecOutBand);
        // These settings may have been stored while no encoder existed, when their setters could
        // only keep the value, so creation hands them over again.
        e->SetFitToSize(fitToSize_);
        if (headerFlag_) e->SetHeaderFlag(1);
        e->SetEncoderOption(encoderOption_);
      }
      e->SetGopType(c.gopType);
      handOver(e);
      e->SetEncSubType(2);
      {
        std::lock_guard<std::mutex> lock(statMutex_);
        fill(&stat_.big, c);
      }
      // Only creation restarts the totals. A reset keeps them, so the packet count in the report
      // goes on rising across a change of size or rate.
      if (!reset) mainOutStat_.ResetTotals();
      break;
    }
    case enCmdCreatSmallVidEncArg:
    case enCmdResetSmallVidEncArg: {
      CVideoEncoder* e = m_pEncMini.get();
      e->SetCommandFlag(c.commandFlag);
      if (c.command == enCmdResetSmallVidEncArg) {
        // The opposite of the main encoder's rule: with type 2 the command's limits and hardware
        // flag are used, otherwise both limits become 37 and the hardware flag 0. Creation always
        // passes 0 for hardware.
        const bool sub = videoType_ == 2;
        e->SetEncParam(c.codecType, c.width, c.height, c.frameRate, c.bitRate, c.keyFrameInterval,
                       sub ? c.maxQp : 37, sub ? c.minQp : 37, sub ? c.hwFlag : 0, c.tuning,
                       c.gopType, c.fecOutBand);
      } else {
        e->Init(c.codecType, c.width, c.height, c.frameRate, c.bitRate, c.keyFrameInterval, c.maxQp,
                c.minQp, 0, c.tuning, c.gopType, c.fecOutBand);
        if (headerFlag_) e->SetHeaderFlag(1);
        e->SetEncoderOption(encoderOption_);
        miniOutStat_.ResetTotals();
      }
      e->SetGopType(c.gopType);
      handOver(e);
      e->SetEncSubType(3);
      {
        std::lock_guard<std::mutex> lock(statMutex_);
        fill(&stat_.small, c);
      }
      break;
    }
    case enCmdCloseVidEnc:
      // Only shuts the encoder down; the object stays, so a later create command can initialise it
      // again and the null checks elsewhere still pass.
      m_pEnc->UnInit();
      {
        std::lock_guard<std::mutex> lock(statMutex_);
        stat_.big = VideoEncStreamStat();
      }
      mainOutStat_.ResetTotals();
      // Reported at once instead of after the timer's stall time, since the silence that follows
      // is intended.
      ReportStreamState(MainDataType(), false);
      break;
    case enCmdCloseSmallVidEnc:
      m_pEncMini->UnInit();
      {
        std::lock_guard<std::mutex> lock(statMutex_);
        stat_.small = VideoEncStreamStat();
      }
      miniOutStat_.ResetTotals();
      if (report_) report_->SetEncodeTimer(1, kEsReportKindOn, false);
      smallOn_ = false;
      break;
    case enCmdFecArg:
      // Packet sizes, key-frame interval and FEC settings go to both encoders, whichever of them
      // is currently in use.
      for (CVideoEncoder* e : {m_pEnc.get(), m_pEncMini.get()}) {
        e->SetPacketMtu(c.packetSizes[0], c.packetSizes[1], c.packetSizes[2]);
        e->SetGop(c.keyFrameInterval);
        e->SetFecInfo(c.fec[0], c.fec[1], c.fec[2], c.fec[3], c.fec[4], c.fec[5], c.fec[6],
                      c.fec[7], c.fec[8], c.newFecMatrix);
      }
      {
        std::lock_guard<std::mutex> lock(statMutex_);
        stat_.ifec = static_cast<uint32_t>(c.fec[0]);
        stat_.spfec = static_cast<uint32_t>(c.fec[1]);
      }
      break;
    default:
      break;
  }
}

// Checks the frame, then encodes it twice, small stream first. A frame that fails the checks is
// dropped without reaching either encoder or the input statistics.
void CVideoEncSession::OnEncThread_RTP(const uint8_t* data, uint32_t length, int angle,
                                       uint32_t packedSize, uint32_t timeStamp, uint8_t portrait) {
  if (!m_pEnc || !m_pEncMini) {
    ESLOG("ERROR. m_pEncMini == NULL || m_pEnc == NULL, m_pEnc = %p, m_pEncMini = %p.",
          static_cast<void*>(m_pEnc.get()), static_cast<void*>(m_pEncMini.get()));
    return;
  }
  const int width = static_cast<int>(packedSize >> 16);
  const int height = static_cast<int>(packedSize & 0xFFFF);
  // An I420 picture needs one and a half bytes per pixel: 640 x 480 needs 460800. A shorter buffer
  // would make the encoders read past its end. The product is formed in 64 bits so large sizes
  // cannot overflow it.
  if (static_cast<uint64_t>(width) * height * 3 / 2 > length) return;
  if (width > kMaxWidth || height > kMaxHeight || width == 0 || height == 0) {
    ESLOG("W: %d H:%d", width, height);
    return;
  }
  const uint32_t start = EsNow();
  // Recording the time is optional: without a recorder, or when it refuses, the frame is still
  // encoded.
  if (!recorder_) {
    ESLOG("!!!!!CVideoSession::OnEncThread_RTP: m_pMECallback is NULL!\n");
  } else if (!recorder_->SetVidFluEvaTime(kEsCapturePoint, start)) {
    ESLOG(
        "!!!!!CVideoEncSession::OnEncThread_RTP: fail to set vid flu eva time, cpIdx %d, "
        "m_blIsSupportMulti %d.\n",
        kEsCapturePoint, m_blIsSupportMulti);
  }
  // Counted before the decision to leave out the main encoder, so the capture rate in the report
  // also includes frames that only the small encoder received.
  inputStat_.Add(static_cast<int32_t>(length));
  m_pEnc->SetBeauty(0, 0);
  m_pEnc->SetForcedPreprocess(0);
  m_pEnc->SetDegreeFixed(degreeFixed_);
  HandExtraDataTo(m_pEnc.get());
  m_pEncMini->EncodeFrame(angle, data, width, height, timeStamp, videoType_, portrait);
  // The flag is copied and the lock released before encoding, because the encoder's output needs
  // the same lock in `CachePacket`; holding it across `EncodeFrame` could block that delivery.
  bool high;
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    high = cacheHigh_;
  }
  // This is the back pressure of the ring: while it is high, the main encoder gets no frames, but
  // the small one still does.
  if (!high) m_pEnc->EncodeFrame(angle, data, width, height, timeStamp, videoType_, portrait);
  preprocessApplied_ = m_pEnc->GetAppliedBeautyMode();
  preprocessLevel_ = m_pEnc->GetBeautyLevel();
  lastFrameAngle_ = m_pEnc->GetLastFrameAngle();
  // Covers both encoders together, so the figure is the cost of one captured frame and not of one
  // stream.
  encodeTimeStat_.AddNoCheck(static_cast<int32_t>(EsNow() - start));
}

void CVideoEncSession::OnEncodedPacketsThunk(void* session, uint8_t* area, int count, uint32_t,
                                             float) {
  static_cast<CVideoEncSession*>(session)->OnEncodedPackets(area, count);
}

void CVideoEncSession::OnFrameTimeThunk(void* session, int code, uint32_t tick) {
  static_cast<CVideoEncSession*>(session)->SetFrmTimeCallback(code, tick);
}

bool CVideoEncSession::OnTimerThunk(void* session) {
  return static_cast<CVideoEncSession*>(session)->OnMMTimer();
}

// The batch is a run of records, each a 4-byte length in host byte order followed by the packet.
// With packets of 100 and 60 bytes, the second length stands at offset 104, the batch ends at 168
// and the sum is 160. No total size is passed, so `count` must match the contents exactly.
void CVideoEncSession::OnEncodedPackets(const uint8_t* batch, int count) {
  if (!batch || count <= 0) return;
  uint32_t sum = 0;
  const uint8_t* p = batch;
  for (int i = 0; i < count; ++i) {
    uint32_t len = 0;
    std::memcpy(&len, p, 4);
    CachePacket(p + 4, len);
    // Adds packets the ring refused as well: the sum measures what the encoder produced, not what
    // will be sent.
    sum += len;
    p += 4 + len;
  }
  // Reads the type from the first packet, past its 4-byte length: packet byte 4 in a multi-capable
  // session, else byte 3. It speaks for the whole batch, so a batch must not mix streams.
  const int type = m_blIsSupportMulti ? batch[8] : batch[7];
  if (type == 3) {
    miniOutStat_.Add(static_cast<int32_t>(sum));
  } else {
    mainOutStat_.Add(static_cast<int32_t>(sum));
  }
  if (sum != 0) {
    if (type == 2 || type == 7) mainLastOut_ = EsNow();
    if (type == 3) miniLastOut_ = EsNow();
    timer_.Wake();  // a stall check is due from now on, also when the cache refused the packets
  }
  const bool on = type == 3 ? smallOn_.load() : mainOn_.load();
  // Reports only while the stream counts as off, so a running stream does not call the receiver
  // for each batch.
  if (!on) ReportStreamState(type, sum != 0);
}

// Copies one packet into the ring, false when it was not stored. The caller's memory is free again
// on return.
bool CVideoEncSession::CachePacket(const uint8_t* packet, uint32_t length) {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  if (!packet || !sink_) return false;
  if (length > kSlotBytes) {
    ESLOG("CVideoEncSession::CachePacket packet of %u bytes refused", length);
    return false;
  }
  // Both counters only grow and their difference is the fill level: write 1005 and read 1000 mean
  // 5 packets waiting. The remainder by `kSlots` gives the slot.
  const uint32_t pending = write_ - read_;
  if (pending < kCacheHigh) {
    cacheHigh_ = false;
  } else {
    // Two thresholds: from `kCacheHigh` on, packets are still stored but the encode thread is told
    // to hold back; from `kCacheDrop` on they are refused. `kCacheDrop` must not exceed `kSlots`,
    // or a new packet would overwrite one not yet sent.
    cacheHigh_ = true;
    if (pending >= kCacheDrop) return false;
  }
  const uint32_t slot = write_ % kSlots;
  std::memcpy(slots_.get() + static_cast<size_t>(slot) * kSlotBytes, packet, length);
  lengths_[slot] = length;
  ++write_;
  // The timer only sleeps on an empty cache; the first packet wakes it.
  if (pending == 0) timer_.Wake();
  return true;
}

// Maps the packet type to the receiver's timer number: 2 to 0, 7 to 2 and 3 to 1. Types 2 and 7
// share `mainOn_`. Without a receiver the flags stay untouched, so a stream already running is
// reported with its first batch after a receiver is set.
void CVideoEncSession::ReportStreamState(int dataType, bool on) {
  if (!report_) return;
  switch (dataType) {
    case 2:
      report_->SetEncodeTimer(0, kEsReportKindOn, on);
      mainOn_ = on;
      break;
    case 7:
      report_->SetEncodeTimer(2, kEsReportKindOn, on);
      mainOn_ = on;
      break;
    case 3:
      report_->SetEncodeTimer(1, kEsReportKindOn, on);
      smallOn_ = on;
      break;
    default:
      break;
  }
}

void CVideoEncSession::CountEncodedFrame(int streamIndex, int count, int bytes) {
  if (report_) {
    report_->SetEncodeReportValue(static_cast<uint32_t>(streamIndex), static_cast<uint32_t>(count),
                                  static_cast<uint32_t>(bytes));
  }
}

// The caller holds `cacheMutex_` and has checked that the ring is not empty. A packet can only be
// there if a sink exists, as `CachePacket` refuses without one. The sink runs under the lock and
// must not come back into a method that takes it; the slot may be reused once the lock is
// released.
void CVideoEncSession::SendOldestLocked() {
  const uint32_t slot = read_ % kSlots;
  sink_->OnMESendData(slots_.get() + static_cast<size_t>(slot) * kSlotBytes, lengths_[slot], 0, 0);
  windowBytes_ += lengths_[slot];
  ++read_;
}

// One timer pass: check both streams for stalls, then send part of the ring. The result tells the
// timer whether to keep passing or to sleep until it is woken.
bool CVideoEncSession::OnMMTimer() {
  if (timerThreadNamePending_.exchange(false)) {
    platform::setCurrentThreadName("brisaVideoNetPacketThread");
  }
  // The destructor does the counting, so passes that return early are counted too.
  struct PassCounter {
    std::atomic<uint32_t>& n;
    ~PassCounter() { ++n; }
  } counted{timerPasses_};
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    // At low rates the previous pass sets the divider to 2, and every second tick ends here:
    // sending and stall checks then run each 20 ms instead of 10. A divider of 0 switches this
    // off.
    if (tickDivider_ > 0) {
      ++tickCounter_;
      if (tickCounter_ % tickDivider_ != 0) return TimerHasWorkLocked();
    }
    if (!inited_ || !m_pEnc || !m_pEncMini) return TimerHasWorkLocked();
  }

  const uint32_t now = EsNow();
  // With the last output at 5000, the stream is reported off from tick 5901 on. Clearing the time
  // makes this happen once per silence, and also lets the timer sleep when the ring is empty.
  if (uint32_t last = mainLastOut_.load(); last != 0 && now - last >= kEsStallMs) {
    ESLOG("main enc no data out, datatype %d, cur_tick %u, enc_out_tick %u", MainDataType(), now,
          last);
    ReportStreamState(MainDataType(), false);
    mainLastOut_ = 0;
  }
  if (uint32_t last = miniLastOut_.load(); last != 0 && now - last >= kEsStallMs) {
    ESLOG("min enc no data out, cur_tick %u, enc_out_tick %u", now, last);
    if (report_) {
      report_->SetEncodeTimer(1, kEsReportKindOn, false);
      smallOn_ = false;
    }
    miniLastOut_ = 0;
  }

  // Taken only now, so the stall reports above call the receiver without the ring's lock.
  std::lock_guard<std::mutex> lock(cacheMutex_);
  int rate = m_pEnc->GetEncInfo(4);
  // An encoder that gives no rate is treated as 200, which keeps packets moving; a budget of 0
  // would stop paced sending entirely.
  if (rate == 0) rate = 200;
  if (pacedSend_) {
    const int64_t budget = static_cast<int64_t>(rate) * 1500 / 10;
    for (int i = 0; i < kEsPacedPerPass; ++i) {
      const uint32_t tick = EsNow();
      if (tick - windowStart_ >= kEsWindowMs) {
        windowStart_ = tick;
        windowBytes_ = 0;
      }
      // The allowance grows evenly through the window, with a 100 ms head start so a new window
      // can send at once. For a rate of 500 the budget is 75000 bytes: 6818 are allowed at the
      // start and 74250 after 989 ms.
      const int64_t allowed =
          (static_cast<int64_t>(static_cast<int32_t>(tick + 100 - windowStart_)) * budget) / 1100;
      // Checked before each packet, so the total may pass the allowance by part of one packet; the
      // following passes then wait until time has caught up.
      if (static_cast<int64_t>(windowBytes_) >= allowed || write_ == read_) break;
      SendOldestLocked();
    }
  } else {
    const uint32_t pending = write_ - read_;
    uint32_t send;
    // Low rates send one or two packets a pass. With 40 waiting, 2 go out on every tick; with 10
    // waiting, 1 goes out on every second tick.
    if (rate <= 150) {
      send = pending > 29 ? 2 : 1;
      tickDivider_ = pending < 15 ? 2 : 1;
    } else {
      tickDivider_ = 0;
      CMEInsideParam* inside = CMEInsideParam::GetInstance();
      if (inside && inside->GetUDTModeFlag()) {
        // Sends a third of a longer backlog, otherwise up to 5: 30 waiting gives 10, 12 gives 5,
        // and 3 gives 3.
        send = std::min(pending > 17 ? pending / 3 : 5u, pending);
        const uint32_t tick = EsNow();
        if (tick - lastFastLog_ >= kEsFastLogMs) {
          ESLOG("SendFast SendCount:%d CacheCount:%u", static_cast<int>(send), pending);
          lastFastLog_ = tick;
        }
      } else {
        // Sends a fifth of a longer backlog, otherwise 2: 40 waiting gives 8. Taking a share makes
        // the pace rise with the backlog.
        send = pending > 14 ? pending / 5 : 2;
      }
    }
    if (pending > kCacheResume) ++send;
    // `send` may be larger than what is waiting, for instance 2 with one packet left, so the loop
    // also stops at an empty ring.
    for (uint32_t i = 0; i < send && write_ != read_; ++i) SendOldestLocked();
  }
  // The flag must be lowered here as well as in `CachePacket`: while it is up the main encoder
  // gets no frames, and if the small one is closed no new packet would arrive to clear it.
  if (write_ - read_ <= kCacheResume) cacheHigh_ = false;
  return TimerHasWorkLocked();
}

bool CVideoEncSession::TimerHasWorkLocked() const {
  // With the cache empty and no stall check due, the next passes would do nothing: the timer
  // sleeps until a packet or an encoder output wakes it (both store before they wake, and a
  // wake during this pass keeps the timer passing).
  return write_ != read_ || mainLastOut_.load() != 0 || miniLastOut_.load() != 0;
}

// Records a time only in a multi-capable session with a recorder; in all other cases it logs and
// returns false.
bool CVideoEncSession::SetFrmTimeCallback(int capturePoint, uint32_t tick) {
  if (recorder_ && m_blIsSupportMulti && recorder_->SetVidFluEvaTime(capturePoint, tick)) {
    return true;
  }
  ESLOG(
      "CVideoEncSession::SetFrmTimeCallback, fail to record enc frame time, cpIdx %d, "
      "m_blIsSupportMulti %d.",
      capturePoint, m_blIsSupportMulti);
  return false;
}

// Fills `out` with a full copy of the record, false only for a null pointer. Without a main
// encoder, its fields keep their last values.
bool CVideoEncSession::GetEncVideoStat(VideoEncStat* out) {
  if (!out) return false;
  // The encoders' and windows' figures are read first, without the figures lock; the record is
  // then completed and copied whole under it, so the encode thread's command figures (sizes,
  // rates, FEC) never change halfway through a report.
  const uint32_t capFps = inputStat_.GetCountRate(10);
  VideoEncStreamStat big;
  bool haveBig = false;
  uint32_t angle = 0;
  if (m_pEnc) {
    CVideoEncoder* e = m_pEnc.get();
    haveBig = true;
    big.width = static_cast<uint32_t>(e->GetEncInfo(1));
    big.height = static_cast<uint32_t>(e->GetEncInfo(2));
    big.codecType = static_cast<uint32_t>(e->GetEncInfo(0));
    big.frameRate = mainOutStat_.GetCountRate(10);
    big.bitRate = static_cast<uint32_t>(mainOutStat_.GetRate(8) / 1000);
    big.hwFlag = static_cast<uint32_t>(e->GetHwEncodeState());
    big.further1[0] = e->IsHwEncodeFailed() ? 1 : 0;
    big.further1[1] = static_cast<uint32_t>(e->GetHwRateState());
    int own = 0;
    e->GetEncodeRateKbps(&own);
    big.outputBits = static_cast<uint32_t>(own);
    angle = static_cast<uint32_t>(e->GetLastFrameAngle());
  }
  const uint32_t smallFps = miniOutStat_.GetCountRate(10);
  const uint32_t smallRate = static_cast<uint32_t>(miniOutStat_.GetRate(8) / 1000);
  const uint32_t smallHw =
      m_pEncMini ? static_cast<uint32_t>(m_pEncMini->GetHwEncodeState()) : 0;
  bool haveSmallBits = false;
  uint32_t smallBits = 0;
  if (m_pEncMini) {
    int own = 0;
    m_pEncMini->GetEncodeRateKbps(&own);
    smallBits = static_cast<uint32_t>(own);
    haveSmallBits = true;
  }
  const uint32_t skips = (m_pEnc ? m_pEnc->GetCongestionSkips() : 0) +
                         (m_pEncMini ? m_pEncMini->GetCongestionSkips() : 0);
  // After the rate reads, which close the windows the totals are taken from.
  const uint32_t packets =
      static_cast<uint32_t>(mainOutStat_.GetTotalCount() + miniOutStat_.GetTotalCount());
  VideoEncStat copy;
  bool log = false;
  {
    std::lock_guard<std::mutex> lock(statMutex_);
    stat_.cap_fps = capFps;
    // Copies field by field instead of assigning the whole structure, so fields not measured here
    // are not reset to their defaults.
    if (haveBig) {
      stat_.big.width = big.width;
      stat_.big.height = big.height;
      stat_.big.codecType = big.codecType;
      stat_.big.frameRate = big.frameRate;
      stat_.big.bitRate = big.bitRate;
      stat_.big.hwFlag = big.hwFlag;
      stat_.big.further1[0] = big.further1[0];
      stat_.big.further1[1] = big.further1[1];
      stat_.big.outputBits = big.outputBits;
      stat_.agValue = angle;
      stat_.bigFurther[0] = big.width;
      stat_.bigFurther[1] = big.height;
    }
    stat_.small.frameRate = smallFps;
    stat_.small.bitRate = smallRate;
    stat_.small.hwFlag = smallHw;
    if (haveSmallBits) stat_.small.outputBits = smallBits;
    stat_.congestionSkips = skips;
    stat_.packetsSent = packets;
    const uint32_t now = EsNow();
    // Decided under the lock, so callers on several threads share one line per second, while the
    // logging itself happens after the lock is released.
    if (now - lastStatLog_ > kEsStatLogMs) {
      lastStatLog_ = now;
      log = true;
    }
    copy = stat_;
  }
  if (log) {
    // Figures, not a fault (all 0 while the camera is off): at the information level.
    AVLOG(2, "CVideoEncSession",
          "capfps :%d ifec:%d pfec:%d dwPkt_S:%d encSendfps:%d encSendbitrate:%d encbit %d  %d",
          copy.cap_fps, copy.ifec, copy.spfec, copy.packetsSent, copy.big.frameRate,
          copy.big.bitRate, copy.big.outputBits, copy.small.outputBits);
  }
  *out = copy;
  return true;
}

// Only stores the pair; `Init` passes it to the encoders. It must be set before `Init` to have an
// effect on them.
void CVideoEncSession::SetCodecCallBack(EncRawStreamCallback callback, void* user) {
  codecCallback_ = callback;
  codecUser_ = user;
  ESLOG("outputcallback:%p,custom:%p", reinterpret_cast<void*>(callback), user);
}

void CVideoEncSession::SetReportCallback(morvane::av::IAVReportCallback* report) {
  report_ = report;
  ESLOG("set encsession report callback %p", static_cast<void*>(report));
}

// A null pointer is ignored, so a recorder can be replaced but not removed; it has to stay valid
// for as long as the session handles frames.
void CVideoEncSession::SetMECallback(IVidFluEvaTimeRecorder* recorder) {
  if (recorder) recorder_ = recorder;
}

void CVideoEncSession::SetUdtSwitch(int value) {
  if (value == udtSwitch_) return;
  udtSwitch_ = value;
  ESLOG("EncSess: SetUdtSwitch %d", value);
}

// Values other than 1 and 2 leave the type as it is. The type goes along with each frame and
// selects the QP rule at the next reset, but does not reconfigure a running encoder.
void CVideoEncSession::SetVideoType(int type) {
  if (type == 1 || type == 2) videoType_ = type;
}

// Applies to the main encoder only, at once if it exists, and is kept for the next create command.
void CVideoEncSession::SetFitToSize(uint8_t on) {
  fitToSize_ = on;
  if (m_pEnc) m_pEnc->SetFitToSize(on);
}

void CVideoEncSession::SetHeaderFlag() {
  headerFlag_ = 1;
  if (m_pEnc) m_pEnc->SetHeaderFlag(1);
}

void CVideoEncSession::SetEncoderOption(int value) {
  encoderOption_ = value;
  if (m_pEnc) m_pEnc->SetEncoderOption(value);
}

void CVideoEncSession::SetExtraData(const uint8_t* data, int length) {
  // Only kept here: the encode thread hands the pair to the encoder before each frame and each
  // configuration, so the encoder's copy has one writer.
  std::lock_guard<std::mutex> lock(statMutex_);
  // The bytes are not copied here, only the pointer, so the caller must keep them valid until
  // another pair has replaced it and the encode thread has taken that over.
  extraData_ = data;
  extraLength_ = length;
}

// Reads pointer and length under one lock, so a pointer is never paired with the length of another
// buffer, and calls the encoder after releasing it.
void CVideoEncSession::HandExtraDataTo(CVideoEncoder* encoder) {
  const uint8_t* data;
  int length;
  {
    std::lock_guard<std::mutex> lock(statMutex_);
    data = extraData_;
    length = extraLength_;
  }
  encoder->SetExtraData(data, length);
}

void CVideoEncSession::SetVideoFormat(int format) {
  videoFormat_ = format;
  if (m_pEnc) m_pEnc->SetVideoFormat(format);
  if (m_pEncMini) m_pEncMini->SetVideoFormat(format);
}

// Asks both encoders, and does nothing unless both exist; the request is not kept for later.
void CVideoEncSession::SetKeyFrameRequest(int value) {
  if (!m_pEnc || !m_pEncMini) return;
  m_pEncMini->SetKeyFrameRequest(value);
  m_pEnc->SetKeyFrameRequest(value);
}

void CVideoEncSession::SetRequestKeyFrame(int gopIndex) {
  if (m_pEnc) m_pEnc->SetRequestKeyFrame(gopIndex);
}

// Concerns the main encoder only; without one the status is dropped.
void CVideoEncSession::SyncRemoteDpbStatus(int count, const DpbSlot* slots) {
  if (m_pEnc) m_pEnc->SyncRemoteDpbStatus(count, slots);
}

int64_t CVideoEncSession::GetStallTotal() { return m_pEnc ? m_pEnc->GetEncStallTotal() : 0; }

void CVideoEncSession::GetStallRecords(std::map<int, int64_t>* out) {
  if (!out) return;
  // Cleared first, so without a main encoder the caller gets an empty map and not its old
  // contents.
  out->clear();
  if (m_pEnc) m_pEnc->GetEncStallByType(out);
}

void CVideoEncSession::EnableStallCount(uint8_t on) {
  if (m_pEnc) m_pEnc->EnableEncStallStat(on);
}

// Asks the encoder afresh when there is one, otherwise returns the value stored last.
int CVideoEncSession::GetPreprocessApplied() {
  if (m_pEnc) preprocessApplied_ = m_pEnc->GetAppliedBeautyMode();
  return preprocessApplied_;
}

uint32_t CVideoEncSession::PendingForTesting() {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  return write_ - read_;
}

bool CVideoEncSession::CacheHighForTesting() {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  return cacheHigh_;
}
