/*
 * Runs the process's audio devices: it opens them for a device state picked from a table, and
 * converts between their float samples and the 16-bit PCM of one recording and one playout
 * delegate. InitAudioUnit builds, the start and stop methods run both directions together, and
 * UninitAudioUnit tears down once both are stopped; a state switch is that whole cycle again.
 * Control methods hold m_lock, which must be re-entrant because they call one another, while the
 * device handlers only try it and give up the period when it is busy. CVRTick is a separate 20 ms
 * timer that can drive the same delegates from its own buffers. Failures collect in one
 * process-wide bit mask.
 */
#include "libSpeechEngine/AudioUnitGenericImpl.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "libOSCpp/SysCalcTimeConsumption.h"
#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AudioObjects.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/ObserverPort.h"
#include "platform/Clock.h"
#include "platform/ProcessEnd.h"

namespace VELM_AACLIB_SDK {

namespace audio = platform::audio;

namespace {

// Device error code bits.
constexpr std::uint32_t kErrInstance = 0x00000400;
constexpr std::uint32_t kErrInitialise = 0x00000800;
constexpr std::uint32_t kErrStart = 0x00001000;
constexpr std::uint32_t kErrRenderConvert = 0x04000000;

constexpr int kSrcPlay = 4;      // the speaker source
constexpr int kSrcLoopback = 9;  // mixed into the playout
// Ten 20 ms periods of 48000 Hz mono 16-bit audio, at 1920 bytes each.
constexpr int kSpeakerRingBytes = 19200;
// Counted in float bytes: 15360 / 4 = 3840 samples, or 80 ms of 48000 Hz mono.
constexpr int kMaxSilenceCheckBytes = 15360;
constexpr int kPeriodMs = 20;

// The rates and channel counts are the formats the devices are opened with. highQuality chooses
// two separate devices instead of one for both directions. ioBuffer is only reported through
// GetIOBufferDuration; the devices are opened with kPeriodMs.
struct StateRow {
  const char* name;
  bool idle;
  std::int32_t capRate, capCh, playRate, playCh;
  float ioBuffer;
  bool highQuality, media, records, game;
};

// Indexed by device state; only rows 0 and 8 are built. Names 2, 3 and 4 end with a space.
constexpr StateRow kStates[13] = {
    {"eVelmVoiceChat", false, 48000, 1, 48000, 1, 0.02f, false, false, true, false},
    {"eVelmMediaPlayAndRecord", false, 48000, 1, 48000, 2, 0.02f, false, true, true, false},
    {"eVelmMediaPlayback ", false, 48000, 2, 48000, 2, 0.02f, true, true, false, false},
    {"eVelmMediaPlayAndRecordHighQuality ", false, 48000, 1, 48000, 2, 0.02f, true, true, true,
     false},
    {"eVelmVoicePlayback ", false, 48000, 1, 48000, 1, 0.02f, false, true, false, false},
    {"eVelmGameMobile", false, 48000, 1, 48000, 2, 0.01f, true, false, true, true},
    {"eVelmGameGeneral", false, 48000, 1, 48000, 2, 0.02f, false, false, true, true},
    {"eVelmMediaPlayAndRecordHighQualityLowDelay", false, 48000, 1, 48000, 2, 0.01f, true, true,
     true, false},
    {"eVelmVoiceChatHighQuality", false, 48000, 1, 48000, 1, 0.02f, true, false, true, false},
    {"eVelmMediaIdle", true, 48000, 1, 48000, 2, 0.02f, false, true, false, false},
    {"eVelmVoiceChatIdle", true, 48000, 1, 48000, 1, 0.02f, false, false, false, false},
    {"eVelmGameMobileIdle", true, 48000, 1, 48000, 2, 0.02f, false, false, false, true},
    {"eVelmGameGeneralIdle", true, 48000, 1, 48000, 2, 0.02f, false, false, false, false},
};

// A state outside the table falls back to row 0, so callers always get a usable format.
const StateRow& Row(std::int32_t state) { return kStates[(state >= 0 && state < 13) ? state : 0]; }
const char* StateName(std::int32_t state) {
  return (state >= 0 && state < 13) ? kStates[state].name : "unknown";
}

std::atomic<std::uint32_t> gDeviceErrCode{0};
std::atomic<std::int64_t> gLastInputMs{0};

// Sends the whole accumulated code, not just the change. Without a statistics port nothing is
// sent, but the code stays readable.
void ReportErrCode() {
  if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) {
    stat->onReportDeviceErrCode(std::int32_t(gDeviceErrCode.load()));
  }
}

}  // namespace

std::uint32_t VelmDeviceErrorCode() { return gDeviceErrCode.load(); }

// Bits add up until VelmClearDeviceErrorCode: 0x00000400 followed by 0x00001000 leaves 0x00001400.
// It takes no lock, so the device thread can call it too.
void VelmSetDeviceErrorBits(std::uint32_t bits) {
  gDeviceErrCode.fetch_or(bits);
  ReportErrCode();
}

void VelmClearDeviceErrorCode() {
  gDeviceErrCode.store(0);
  ReportErrCode();
}

// ---- CVRTick ----

CVRTick::CVRTick() : CSysThread("VRTick"), m_recBuf(96000, 0), m_playBuf(96000, 0) {}

// The thread is joined first, because it uses the buffers and handlers that are destroyed next.
CVRTick::~CVRTick() {
  StopTick();
  disconnectAll();
}

void CVRTick::SetHandlers(AudioUnitCallbackDelegate* recording,
                          AudioUnitCallbackDelegate* playout) {
  std::lock_guard<std::mutex> g(m_mu);
  m_pRecording = recording;
  m_pPlayout = playout;
}

void CVRTick::SetFormat(int capRate, int capChannels, int playRate, int playChannels) {
  std::lock_guard<std::mutex> g(m_mu);
  m_nCapRate = capRate;
  m_nCapCh = capChannels;
  m_nPlayRate = playRate;
  m_nPlayCh = playChannels;
}

void CVRTick::StartTick() {
  {
    std::lock_guard<std::mutex> g(m_mu);
    if (!m_bStopped) return;
    m_bStopped = false;
    // Periods count from the start, not from when the thread first runs.
    m_next = platform::Clock::process().now() + std::chrono::milliseconds(kPeriodMs);
  }
  CreateThread();
}

void CVRTick::StopTick() {
  {
    std::lock_guard<std::mutex> g(m_mu);
    if (m_bStopped) return;
    m_bStopped = true;
  }
  m_cv.notify_all();
  // Joined without m_mu: the thread needs that mutex to wake, see m_bStopped and leave, so joining
  // under it would hang.
  Join();
}

int CVRTick::ThreadProc() {
  platform::Clock& clock = platform::Clock::process();
  std::unique_lock<std::mutex> lock(m_mu);
  while (!m_bStopped) {
    // The predicate ends the wait early only for a stop; otherwise the thread sleeps until the
    // period is due.
    clock.waitUntil(m_cv, lock, m_next, [this] { return m_bStopped; });
    if (m_bStopped) break;
    // The next deadline is counted from the last one, not from now, so a slow handler does not
    // shift the schedule and late periods are made up back to back.
    m_next += std::chrono::milliseconds(kPeriodMs);
    // 20 ms of 16-bit samples per side; handlers are called without the lock.
    AudioUnitCallbackDelegate* rec = m_pRecording;
    // The handlers and formats are copied under the lock, so a change made during the calls counts
    // from the next period.
    AudioUnitCallbackDelegate* play = m_pPlayout;
    // Two bytes per sample and 50 periods per second reduce to a division by 25: 48000 * 1 / 25 =
    // 1920 bytes.
    const std::uint32_t recBytes = std::uint32_t(m_nCapRate * m_nCapCh / 25);
    const std::uint32_t playBytes = std::uint32_t(m_nPlayRate * m_nPlayCh / 25);
    lock.unlock();
    std::uint32_t flags = 0;
    if (rec != nullptr) {
      AudioUnitBufferList list{1, {std::uint32_t(m_nCapCh), recBytes, m_recBuf.data()}};
      rec->OnAudioUnitCallback(&flags, 0, 1, recBytes, &list, false);
    }
    if (play != nullptr) {
      AudioUnitBufferList list{1, {std::uint32_t(m_nPlayCh), playBytes, m_playBuf.data()}};
      play->OnAudioUnitCallback(&flags, 0, 0, playBytes, &list, false);
    }
    lock.lock();
  }
  return 0;
}

// ---- AudioUnitGenericImpl ----

AudioUnitGenericImpl* AudioUnitGenericImpl::GetInstance() {
  // The function-local static makes the first call build the object exactly once, even when
  // several threads arrive together.
  static AudioUnitGenericImpl* unit = [] {
    auto* u = new AudioUnitGenericImpl;  // never destroyed: device threads may outlive callers
    // Registers the object as the generic unit, which is how code that uses only the
    // AudioUnitGeneric interface reaches it.
    SetAudioUnitGeneric(u);
    return u;
  }();
  return unit;
}

AudioUnitGenericImpl::AudioUnitGenericImpl() {
  m_createMs = SysGetWallClockMs();
  LoadDefaultConfig();
  CRingBuf::Alloc(&m_speakerRing, kSpeakerRingBytes);
  // As large as the ring itself, so any frame that can be held in the ring fits here.
  m_speakerFrame.resize(kSpeakerRingBytes);
}

void AudioUnitGenericImpl::SetDeviceConfig(const audio::Config& config) {
  CSysAutoLock g(&m_lock);
  m_config = config;
  // Takes effect at the next build, once the devices of the old backend are gone.
  m_bConfigChanged = true;
}

// Returns everything but the backend and its config to the starting state, for the constructor and
// ClearAllState. The delegates are forgotten too, so they must be registered again afterwards.
void AudioUnitGenericImpl::LoadDefaultConfig() {
  m_recordingAU.reset();
  m_playbackAU.reset();
  m_inputDevice = m_outputDevice = 0;
  m_pRecordingDelegate = m_pPlayoutDelegate = nullptr;
  m_vrTick.SetHandlers(nullptr, nullptr);
  m_bInitialised = m_bRecording = m_bPlaying = false;
  // The size of one float sample; RecordingHandlerImpl divides it by 8 for its byte counts.
  m_nDeviceBits = 32;
  m_bLoopbackResync = true;
  m_nDevState = 0;
  m_nScene = 0;
  m_nUnitSubType = 0xFFFFFFFF;
  m_bFirstCapCallback = m_bFirstPlayCallback = true;
  m_bOptionFlag = true;
  m_bFirstAudible = false;
}

AudioUnitCallbackDelegate* AudioUnitGenericImpl::GetCallbackDelegate(std::int32_t kind) {
  CSysAutoLock g(&m_lock);
  return kind == 1 ? m_pRecordingDelegate : kind == 0 ? m_pPlayoutDelegate : nullptr;
}

// Kind 1 sets the recording delegate and kind 0 the playout one; other kinds change nothing and
// still return 0. The device handlers hold m_lock across the delegate call, so once this returns
// on another thread they no longer run the old delegate.
int AudioUnitGenericImpl::SetCallbackDelegate(std::int32_t kind,
                                              AudioUnitCallbackDelegate* delegate) {
  CSysAutoLock g(&m_lock);
  if (kind == 1) {
    m_pRecordingDelegate = delegate;
  } else if (kind == 0) {
    m_pPlayoutDelegate = delegate;
  } else {
    return 0;
  }
  // Both are passed on each time, so the tick timer and the device handlers serve the same
  // delegates.
  m_vrTick.SetHandlers(m_pRecordingDelegate, m_pPlayoutDelegate);
  return 0;
}

// Drops the devices only. The backend stays, ready for the next build.
void AudioUnitGenericImpl::DestoryInstance() {
  m_recordingAU.reset();
  m_playbackAU.reset();
}

void AudioUnitGenericImpl::ClearHwMeter() {
  std::fill(std::begin(m_hwMeter), std::end(m_hwMeter), 0);
  m_hwMeterIndex = 0;
  m_hwMeterBytes = 0;
}

// Equal positions with wrapped false mean an empty ring.
void AudioUnitGenericImpl::ResetSpeakerRing() {
  if (CRingBuf* ring = m_speakerRing.ring) {
    ring->read = ring->write = 0;
    ring->wrapped = false;
    std::memset(ring->data, 0, std::size_t(ring->size));
  }
}

// Builds the devices for the current state: open, size the buffers, look up device ids, add the
// listener. Any failure undoes what was done and leaves m_bInitialised false, so the call can be
// repeated. The first test is a shortcut; the one under the lock decides, since another thread may
// have finished the build meanwhile.
int AudioUnitGenericImpl::InitAudioUnit() {
  if (m_bInitialised) return 0;
  VELM_CALC_TIME("virtual OSStatus AudioUnitGenericImpl::InitAudioUnit()");
  CSysAutoLock g(&m_lock);
  if (m_bInitialised) return 0;
  m_initStartMs = std::int64_t(SysGetTickCount());
  // Read from m_nDevState, so SwitchToDevState has to set the new state before it calls this.
  const StateRow& row = Row(m_nDevState);
  VELM_LOG(2, "[AUGeneric] CreateInstance -- %s quality in Mac\n",
           row.highQuality ? "High" : "Common");
  static std::once_flag aecNote;
  std::call_once(aecNote, [] {
    VELM_LOG(2,
             "[AUGeneric] the devices have no echo cancellation of their own; "
             "the engine's echo canceller carries it\n");
  });

  // The device layer's own lines (a device that does not open, the device that stands in, the
  // ALSA library's complaints) belong in the engine's log, not on the terminal.
  static std::once_flag deviceLog;
  std::call_once(deviceLog, [] {
    audio::setLogSink(
        [](const std::string& line) { VELM_LOG(2, "[AUGeneric] device: %s\n", line.c_str()); });
  });
  if (!m_backend || m_bConfigChanged) {
    // The sound backend's device thread ends with the process's end, not beneath the statics.
    static const bool endRegistered =
        platform::ProcessEnd::process().add(platform::EndStage::kMedia, "sound devices", [this] {
          // Registered once through the static, however often the backend is rebuilt. The captured
          // this stays valid because the instance is never deleted.
          ClearAllState();
          return true;
        });
    (void)endRegistered;
    m_backend = audio::Backend::create(m_config);
    // A plain pointer beside the owning one, so that FlushDevicesForTesting can reach the backend
    // without m_lock.
    m_backendForTesting = m_backend.get();
    m_bConfigChanged = false;
  }
  const audio::StreamFormat in{row.capRate, row.capCh, kPeriodMs};
  const audio::StreamFormat out{row.playRate, row.playCh, kPeriodMs};
  int status = 0;
  bool failed = false;
  // One device serves both directions here and m_playbackAU stays null. StartUnits takes that null
  // as the sign of a single device.
  if (!row.highQuality) {
    m_recordingAU = m_backend->open({true, true, in, out, this}, &status);
    if (!m_recordingAU) {
      VELM_LOG(
          0, "[AUGeneric] CreateInstance -- AudioComponentInstanceNew m_oRecordingAU failed, %d.\n",
          status);
      VelmSetDeviceErrorBits(kErrInstance);
      failed = true;
    }
  } else {
    // Input and output are opened separately, and the output is tried only once the input is open.
    m_recordingAU = m_backend->open({true, false, in, {}, this}, &status);
    if (!m_recordingAU) {
      VELM_LOG(
          0, "[AUGeneric] CreateInstance -- AudioComponentInstanceNew m_oRecordingAU failed, %d.\n",
          status);
      VelmSetDeviceErrorBits(kErrInstance);
      failed = true;
    } else {
      m_playbackAU = m_backend->open({false, true, {}, out, this}, &status);
      if (!m_playbackAU) {
        VELM_LOG(
            0,
            "[AUGeneric] CreateInstance -- AudioComponentInstanceNew m_oPlaybackAU failed, %d.\n",
            status);
        VelmSetDeviceErrorBits(kErrInstance);
        failed = true;
      }
    }
  }
  m_nUnitSubType = row.highQuality ? audio::fourCc("ahal") : audio::fourCc("vpio");
  ClearHwMeter();
  ResetSpeakerRing();
  // Both devices are dropped even if only the second failed to open. The start methods judge by
  // m_recordingAU alone, so half a pair must not remain.
  if (failed) {
    DestoryInstance();
    return -1;
  }
  // Buffers of the callbacks, for one period of the row's formats.
  m_capPcm.assign(in.periodFrames() * std::size_t(in.channels), 0);
  m_playPcm.assign(out.periodFrames() * std::size_t(out.channels), 0);
  m_loopPcm.assign(out.periodFrames() * std::size_t(out.channels), 0);

  status = VelmAudioObjectDefaultDevice(audio::kSelectorDefaultOutput, &m_outputDevice);
  if (status != 0) {
    VELM_LOG(0, "[AUGeneric] Getting id of output device failed, %d.\n", status);
  } else {
    // From here on status links the steps: each one runs only if those before it succeeded, and
    // the block after them undoes the work.
    status = AudioObjectPropertyListenerManager::GetInstance().SetDataSourceListener(
        true, m_outputDevice);
    if (status != 0) {
      VELM_LOG(0, "[AUGeneric] Registering AudioObjectDataSourcePropertyListener failed, %d.\n",
               status);
    } else {
      m_bListenerAdded = true;
    }
  }
  // Only the two-device layout looks up an input device id of its own.
  if (status == 0 && row.highQuality) {
    status = VelmAudioObjectDefaultDevice(audio::kSelectorDefaultInput, &m_inputDevice);
    if (status != 0) VELM_LOG(0, "[AUGeneric] Getting id of input device failed, %d.\n", status);
  }
  if (status != 0) {
    // Reached with the listener in place when the input lookup fails after the output steps
    // succeeded. The flag makes sure that only a listener that was added is removed.
    if (m_bListenerAdded) {
      AudioObjectPropertyListenerManager::GetInstance().SetDataSourceListener(false,
                                                                              m_outputDevice);
      m_bListenerAdded = false;
    }
    DestoryInstance();
    return status;
  }
  m_vrTick.SetFormat(row.capRate, row.capCh, row.playRate, row.playCh);
  m_nCapLogCount = 0;
  m_stat.initMs = std::int32_t(std::int64_t(SysGetTickCount()) - m_initStartMs);
  // Set last, after every step that can fail, because the shortcut at the top trusts it without
  // the lock.
  m_bInitialised = true;
  VELM_LOG(2, "[AUGeneric] AudioUnitInitialize Succeeded.\n");
  return 0;
}

// While either direction still runs, the devices stay and m_bInitialised remains true, yet the
// call returns 0. Closing capture therefore does not cut off playout. The meter is cleared in both
// cases.
int AudioUnitGenericImpl::UninitAudioUnit() {
  if (!m_bInitialised) return 0;
  VELM_CALC_TIME("virtual OSStatus AudioUnitGenericImpl::UninitAudioUnit()");
  CSysAutoLock g(&m_lock);
  if (!m_bInitialised) return 0;
  if (!m_bRecording && !m_bPlaying) {
    m_bInitialised = false;
    if (m_bListenerAdded) {
      AudioObjectPropertyListenerManager::GetInstance().SetDataSourceListener(false,
                                                                              m_outputDevice);
      m_bListenerAdded = false;
    }
    DestoryInstance();
    VELM_LOG(2, "[AUGeneric] UninitAudioUnit.\n");
  }
  ClearHwMeter();
  return 0;
}

// Starts the built devices (both, when there are two). 0 or -1 with the failure reported.
int AudioUnitGenericImpl::StartUnits(const char* who) {
  // Both callers check m_recordingAU beforehand, so `a` is not null. The side that was asked for
  // starts first as `a`; `b` is the other device, or null when one device does both.
  audio::Device* first = m_playbackAU ? m_playbackAU.get() : m_recordingAU.get();
  // `who` sets the order as well as the log text, so this string must match the one StartPlayout
  // passes.
  const bool playoutFirst = std::strcmp(who, "StartPlayout") == 0;
  audio::Device* a = playoutFirst ? first : m_recordingAU.get();
  audio::Device* b = playoutFirst ? (m_playbackAU ? m_recordingAU.get() : nullptr)
                                  : (m_playbackAU ? m_playbackAU.get() : nullptr);
  int status = a->start();
  if (status != 0) {
    VELM_LOG(0, "[AUGeneric] %s -- AudioOutputUnitStart %s Failed, %d.\n", who,
             playoutFirst ? "m_oPlaybackAU" : "m_oRecordingAU", status);
    VelmSetDeviceErrorBits(kErrStart);
    SetDeviceError(0, 13, status);
    return -1;
  }
  // Start times are recorded only when a single device is started for recording.
  if (!playoutFirst && !m_playbackAU) {
    m_stat.recordStartMs = std::int32_t(std::int64_t(SysGetTickCount()) - m_initStartMs);
    m_stat.initToRunningMs = m_stat.recordStartMs;
  }
  if (b != nullptr && (status = b->start()) != 0) {
    VELM_LOG(0, "[AUGeneric] StartRecording -- AudioOutputUnitStart %s Failed, %d.\n",
             playoutFirst ? "m_oRecordingAU" : "m_oPlaybackAU", status);
    VelmSetDeviceErrorBits(kErrStart);
    // Stops the first device again, so a failed start leaves nothing running and the caller's flag
    // stays off.
    a->stop();
    return -1;
  }
  VELM_LOG(2, "resumeAllEffectsInternal\n");
  return 0;
}

int AudioUnitGenericImpl::StopUnits() {
  // Both devices are stopped even if the first reports an error. Or-ing the results shows that
  // something failed, but two different codes can blend into one.
  int status = 0;
  if (m_playbackAU) status |= m_playbackAU->stop();
  if (m_recordingAU) status |= m_recordingAU->stop();
  return status;
}

int AudioUnitGenericImpl::StartPlayout() {
  VELM_CALC_TIME("virtual OSStatus AudioUnitGenericImpl::StartPlayout()");
  CSysAutoLock g(&m_lock);
  if (m_bPlaying) return 0;
  // Recording already runs both directions, so the flag is all that is needed for
  // PlayoutHandlerImpl to start rendering.
  if (m_bRecording) {
    m_bPlaying = true;
    return 0;
  }
  if (!m_recordingAU) {
    // Nothing was built: refuse instead of pretending the speaker runs.
    VELM_LOG(0, "[AUGeneric] StartPlayout -- AudioOutputUnitStart m_oPlaybackAU Failed, %d.\n", -1);
    VelmSetDeviceErrorBits(kErrStart);
    return -1;
  }
  if (StartUnits("StartPlayout") != 0) return -1;
  m_bPlaying = true;
  return 0;
}

int AudioUnitGenericImpl::StopPlayout() {
  VELM_CALC_TIME("virtual OSStatus AudioUnitGenericImpl::StopPlayout()");
  CSysAutoLock g(&m_lock);
  // Cleared before the devices are touched: the playout handler gives silence from here on. The
  // devices themselves stop only when recording is off as well.
  m_bPlaying = false;
  if (!m_bRecording && m_recordingAU) return StopUnits();
  return 0;
}

int AudioUnitGenericImpl::StartRecording() {
  VELM_CALC_TIME("virtual OSStatus AudioUnitGenericImpl::StartRecording()");
  CSysAutoLock g(&m_lock);
  if (m_bRecording) return 0;
  // The devices already run for playout; setting the flag lets RecordingHandlerImpl pass its input
  // on.
  if (m_bPlaying) {
    m_bRecording = true;
    return 0;
  }
  if (!m_recordingAU) {
    VELM_LOG(0, "[AUGeneric] StartRecording -- AudioOutputUnitStart m_oRecordingAU Failed, %d.\n",
             -1);
    VelmSetDeviceErrorBits(kErrStart);
    return -1;
  }
  if (StartUnits("StartRecording") != 0) return -1;
  m_bRecording = true;
  return 0;
}

int AudioUnitGenericImpl::StopRecording() {
  VELM_CALC_TIME("virtual OSStatus AudioUnitGenericImpl::StopRecording()");
  CSysAutoLock g(&m_lock);
  m_bRecording = false;
  // Playout may still need the devices, so they stop only when neither direction is in use.
  if (!m_bPlaying && m_recordingAU) return StopUnits();
  return 0;
}

// Tears the devices down and rebuilds them for the new state, restoring what was initialised,
// recording or playing before. A request for the current state goes through the same cycle, which
// Reset relies on. Returns 0, or -1 after trying to bring the old state back.
int AudioUnitGenericImpl::SwitchToDevState(EDevState requested, bool /*flag*/) {
  VELM_LOG(2, "Mac Support SwitchDevState to voicechat\n");
  VELM_LOG(2, "[Warning] --Before SwitchState  this state is %s\n", StateName(m_nDevState));
  // Only two states are ever entered: 8 when asked for by name, and 0 for any other request,
  // eVelmMediaIdle included.
  const std::int32_t target = requested == eVelmVoiceChatHighQuality ? 8 : 0;
  VELM_CALC_TIME("virtual int AudioUnitGenericImpl::SwitchToDevState(EDevState, bool)");
  CSysAutoLock g(&m_lock);
  VELM_LOG(2, "pauseAllEffectsInternal\n");
  const std::int32_t oldState = m_nDevState;
  // Saved before the stops below clear them.
  const bool wasRecording = m_bRecording, wasPlaying = m_bPlaying, wasInit = m_bInitialised;
  // Both directions must be stopped before UninitAudioUnit, which keeps the devices while either
  // flag is set.
  StopRecording();
  StopPlayout();
  UninitAudioUnit();
  m_bFirstCapCallback = m_bFirstPlayCallback = true;
  m_nDevState = target;
  auto rebuild = [&] {
    // Each step runs only if it was in effect before. With nothing initialised the switch just
    // changes the state number.
    if (wasInit && InitAudioUnit() != 0) return false;
    if (wasRecording && StartRecording() != 0) return false;
    if (wasPlaying && StartPlayout() != 0) return false;
    return true;
  };
  if (!rebuild()) {
    // Bring the previous state back once, so a failed switch does not leave the device dead.
    StopRecording();
    StopPlayout();
    UninitAudioUnit();
    // Put back before the rebuild, because InitAudioUnit picks its formats from it.
    m_nDevState = oldState;
    // When that fails too, the flags stay off, so a later start reports the missing device.
    rebuild();
    VELM_LOG(0, "[Warning] --  --  Switch State Failed\n");
    if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) stat->SetRecvNetStream(true);
    return -1;
  }
  VELM_LOG(2, "[Warning] --  -- After Switch Scene = %s, CurrentState Is this state %s\n",
           StateName(m_nScene), StateName(m_nDevState));
  // Reached only after a complete rebuild; the failure path has returned already.
  m_sigStateSwitched.emit();
  if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) stat->OnDevStateSwitched(target);
  return 0;
}

std::int32_t AudioUnitGenericImpl::GetDevState() { return m_nDevState; }
const char* AudioUnitGenericImpl::GetDevStateName() { return StateName(m_nDevState); }

int AudioUnitGenericImpl::SetBypassVoiceProcessing(bool bypass) {
  // The devices have no voice processing to bypass.
  VELM_LOG(2, "[AUGeneric] %s Voice Processing.\n", bypass ? "Disable" : "Enable");
  return 0;
}

bool AudioUnitGenericImpl::IsVoiceProcessingBypassed() { return false; }
// These answers come from the table row of the current state, not from the devices, so they are
// valid before anything is built and change as soon as the state does.
std::int32_t AudioUnitGenericImpl::GetCapSampleRate() { return Row(m_nDevState).capRate; }
std::int32_t AudioUnitGenericImpl::GetCapChannels() { return Row(m_nDevState).capCh; }
std::int32_t AudioUnitGenericImpl::GetPlaySampleRate() { return Row(m_nDevState).playRate; }
std::int32_t AudioUnitGenericImpl::GetPlayChannels() { return Row(m_nDevState).playCh; }
float AudioUnitGenericImpl::GetIOBufferDuration() { return Row(m_nDevState).ioBuffer; }
bool AudioUnitGenericImpl::IsRecordState() { return Row(m_nDevState).records; }
bool AudioUnitGenericImpl::IsHighQualityState() { return Row(m_nDevState).highQuality; }
// Voice means neither the game nor the media flag, as in rows 0 and 8.
bool AudioUnitGenericImpl::IsVoiceState() {
  const StateRow& row = Row(m_nDevState);
  return row.game ? false : !row.media;
}
bool AudioUnitGenericImpl::IsIdleState() { return Row(m_nDevState).idle; }
bool AudioUnitGenericImpl::IsGameState() { return Row(m_nDevState).game; }
bool AudioUnitGenericImpl::IsDeviceReleased() { return IsIdleState(); }

int AudioUnitGenericImpl::ReleaseAudioDevice() {
  VELM_CALC_TIME("virtual int AudioUnitGenericImpl::ReleaseAudioDevice()");
  CSysAutoLock g(&m_lock);
  CObserverPort* observer = CObserverPort::GetInstance();
  const bool loopback = observer != nullptr && observer->IsSrcOn(kSrcLoopback);
  const std::int32_t state = CaluDevState(m_nScene, eVelmVoiceChatIdle, loopback);
  return SwitchToDevState(EDevState(state), false) != 0 ? -1 : 0;
}

int AudioUnitGenericImpl::AcquireAudioDevice() {
  VELM_LOG(2, "[Warning]AudioUnitGenericImpl::AcquireAudioDevice You have get device\n ");
  return 0;
}

// States 9 to 12, the idle rows, pass through unchanged. For the rest only the headphones matter:
// 8 when plugged in, else 0. The scene and the loopback flag go no further than the log.
std::int32_t AudioUnitGenericImpl::CaluDevState(std::int32_t scene, std::int32_t state,
                                                bool loopback) {
  VELM_LOG(2, "%s_Scene = %s State = %s bloopback = %s \n", "CaluDevState", StateName(scene),
           StateName(state), loopback ? "On" : "Off");
  if (state >= 9 && state <= 12) return state;
  CEngineStatPort* stat = CEngineStatPort::GetInstance();
  return (stat != nullptr && stat->IsHeadphonePluggedIn()) ? 8 : 0;
}

// The argument is ignored and the scene is always 0. What the call does is work out the state
// again, so that it follows the headphones, and rebuild the devices for it.
int AudioUnitGenericImpl::SetScene(std::int32_t /*scene*/) {
  VELM_LOG(2, "Mac  Support SetScene VoiceChat\n");
  CObserverPort* observer = CObserverPort::GetInstance();
  const bool loopback = observer != nullptr && observer->IsSrcOn(kSrcLoopback);
  const std::int32_t state = CaluDevState(0, m_nDevState, loopback);
  VELM_LOG(2, " CalcDevState = %s\n", StateName(state));
  if (SwitchToDevState(EDevState(state), false) != 0) return -1;
  // Stored only after the switch succeeded.
  m_nScene = 0;
  VELM_LOG(2, " SetScene Success Scene = %s,DevState = %s\n", "eVelmVoiceChat",
           StateName(m_nDevState));
  return 0;
}

std::int32_t AudioUnitGenericImpl::GetScene() { return m_nScene; }

// Two switches, out to eVelmMediaIdle and back to the current state, each rebuild the devices; the
// first lands on row 0.
int AudioUnitGenericImpl::Reset() {
  VELM_CALC_TIME("virtual int AudioUnitGenericImpl::Reset()");
  VELM_LOG(2, "AudioUnitGenericImpl::Reset \n");
  const std::int32_t state = m_nDevState;
  SwitchToDevState(eVelmMediaIdle, false);
  SwitchToDevState(EDevState(state), false);
  VELM_LOG(2, "AudioUnitGenericImpl::Reset End\n");
  return 0;
}

// The order matters: stop both directions, tear down, forget the settings, and release the backend
// last, when no device of it is left. A later InitAudioUnit creates a new backend from the kept
// config.
int AudioUnitGenericImpl::ClearAllState() {
  VELM_CALC_TIME("virtual int AudioUnitGenericImpl::ClearAllState()");
  CSysAutoLock g(&m_lock);
  StopRecording();
  StopPlayout();
  UninitAudioUnit();
  LoadDefaultConfig();
  // The backend's device thread runs on the process clock, which may go after this.
  m_backendForTesting = nullptr;
  m_backend.reset();
  return 0;
}

std::uint32_t AudioUnitGenericImpl::GetUnitSubType() { return m_nUnitSubType; }

bool AudioUnitGenericImpl::IsInitialised() {
  CSysAutoLock g(&m_lock);
  return m_bInitialised;
}

// Hands out a member buffer that every call zeroes again, so an earlier caller's contents do not
// survive the next call.
std::uint8_t* AudioUnitGenericImpl::GetDeviceInfoBuffer() {
  std::memset(m_deviceInfo, 0, sizeof m_deviceInfo);
  return m_deviceInfo;
}

bool AudioUnitGenericImpl::GetOptionFlag() { return m_bOptionFlag; }
int AudioUnitGenericImpl::SetOptionFlag(bool flag) {
  m_bOptionFlag = flag;
  return 0;
}

// Only leaves a request. The next playout period with the loopback source on carries it out.
int AudioUnitGenericImpl::RequestLoopbackResync() {
  m_bLoopbackResync = true;
  return 0;
}

int AudioUnitGenericImpl::GetDeviceStat(AudioDeviceStat* out) {
  if (out == nullptr) return -1;
  CSysAutoLock g(&m_lock);
  // The peak is kept apart as an atomic and joins the other figures only here, just before the
  // copy.
  m_stat.capMeterMax = m_capMeterMax.load();
  *out = m_stat;
  return 0;
}

int AudioUnitGenericImpl::SetDeviceError(std::int32_t kind, std::int32_t code,
                                         std::int32_t status) {
  // Records in the order of kinds 1, 0, 2.
  int index;
  switch (kind) {
    case 1:
      index = 0;
      break;
    case 0:
      index = 1;
      break;
    case 2:
      index = 2;
      break;
    // An unknown kind is refused before anything is recorded.
    default:
      return -1;
  }
  // StartUnits calls this with the lock already held, so the lock has to allow a second entry by
  // the same thread.
  CSysAutoLock g(&m_lock);
  m_stat.errors[index].status = status;
  m_stat.errors[index].code = code;
  return 0;
}

void AudioUnitGenericImpl::FlushDevicesForTesting() {
  // Without m_lock: a period the clock has just released may be running on the device
  // thread, and it would find the lock taken and play silence.
  if (audio::Backend* backend = m_backendForTesting.load()) backend->flushForTesting();
}

int AudioUnitGenericImpl::DeviceCountForTesting() {
  CSysAutoLock g(&m_lock);
  return (m_recordingAU ? 1 : 0) + (m_playbackAU ? 1 : 0);
}

void AudioUnitGenericImpl::OnInput(const float* samples, std::size_t frames) {
  RecordingHandlerImpl(samples, std::uint32_t(frames));
}

void AudioUnitGenericImpl::OnRender(float* samples, std::size_t frames) {
  PlayoutHandlerImpl(samples, std::uint32_t(frames));
}

// Takes one input period on the device thread: log, check for silence, convert to 16 bits and call
// the recording delegate, all with m_lock held.
int AudioUnitGenericImpl::RecordingHandlerImpl(const float* samples, std::uint32_t frames) {
  // The devices run both directions together, so input also arrives while only playout is wanted;
  // it ends here.
  if (!m_bRecording) return 0;
  // A state switch can hold the lock through a whole rebuild. The audio thread does not wait for
  // that; it counts the lost period and goes on.
  if (m_lock.TryLock() != 0) {
    m_nDroppedInput.fetch_add(1);
    return 0;
  }
  const std::int64_t nowMs = SysGetWallClockMs();
  if (m_bFirstCapCallback) {
    VELM_LOG(2, "[AudioUnitGenericImpl]::RecordingHandlerImpl bFirstCapCallback %u\n",
             unsigned(nowMs));
    m_bFirstCapCallback = false;
  }
  AudioUnitCallbackDelegate* delegate = m_pRecordingDelegate;
  if (delegate == nullptr) {
    m_lock.Unlock();
    return 0;
  }
  const StateRow& row = Row(m_nDevState);
  const std::size_t count = std::size_t(frames) * std::size_t(row.capCh);
  const int bytes = int(count * std::size_t(m_nDeviceBits / 8));  // float bytes as recorded
  // InitAudioUnit resets the counter, so the first five periods after each build are logged.
  if (m_nCapLogCount < 5) {
    ++m_nCapLogCount;
    VELM_LOG(2,
             "inNumberFrames = %d capsr = %d,capCh = %d dataTmpSize = %d timepass %u ms State %s\n",
             int(frames), row.capRate, row.capCh, bytes, unsigned(nowMs - m_lastCapMs),
             StateName(m_nDevState));
  }
  m_lastCapMs = nowMs;
  gLastInputMs = nowMs;
  if (bytes > kMaxSilenceCheckBytes) {
    VELM_LOG(2, "the Len has exceed compare maxLen = %d\n", kMaxSilenceCheckBytes);
  } else {
    bool silent = true;
    // Stops at the first non-zero sample, so a period with sound costs almost nothing.
    for (std::size_t i = 0; i < count && silent; ++i) silent = samples[i] == 0.0f;
    if (silent) {
      m_silentBytes += bytes;
      // Logs at 51, 101, 151 and so on. A period with sound does not reset the count, so it covers
      // all silent periods, not those in a row.
      if (++m_nSilentCount > 50 && (m_nSilentCount - 51) % 50 == 0) {
        VELM_LOG(2, "[AudioUnitGenericImpl]::RecordingHandlerImpl Cap Silence = %d totalLen = %d\n",
                 bytes, int(m_silentBytes));
      }
    }
  }
  // At 48000 Hz mono the buffer holds one 20 ms period, 960 samples.
  if (count > m_capPcm.size()) {
    // A period longer than the one the device was opened with: nothing to convert it into.
    m_lock.Unlock();
    // Reported after the unlock, so the statistics port is not called with m_lock held.
    VELM_LOG(0, "Recording Callback -- AudioConverterConvertBuffer Failed, %d\n", -1);
    VelmSetDeviceErrorBits(kErrRenderConvert);
    return 0;
  }
  for (std::size_t i = 0; i < count; ++i) m_capPcm[i] = audio::floatToS16(samples[i]);
  std::uint32_t flags = 0;
  AudioUnitBufferList list{1,
                           {std::uint32_t(row.capCh), std::uint32_t(count * 2), m_capPcm.data()}};
  const std::int64_t ts = platform::Clock::process().now().time_since_epoch().count();
  // The delegate runs under m_lock and holds up control calls until it returns. The samples sit in
  // m_capPcm, which the next period overwrites, so it must copy what it wants to keep.
  const int result = delegate->OnAudioUnitCallback(&flags, ts, 1, frames, &list, false);
  m_lock.Unlock();
  return result;
}

// Renders one output period: delegate audio, then the loopback mix and its meter, then a copy for
// the speaker source, and last the conversion to float.
int AudioUnitGenericImpl::PlayoutHandlerImpl(float* samples, std::uint32_t frames) {
  const StateRow& row = Row(m_nDevState);
  const std::size_t count = std::size_t(frames) * std::size_t(row.playCh);
  // Silence is written first, so each early return below leaves valid output rather than whatever
  // the buffer held.
  std::fill(samples, samples + count, 0.0f);
  if (!m_bPlaying) return 0;
  if (m_lock.TryLock() != 0) return 0;
  // The flag is tested again because a stop may have come between the first test and the lock.
  if (!m_bPlaying || count > m_playPcm.size()) {
    m_lock.Unlock();
    return 0;
  }
  const int n = int(count * 4);  // bytes of the float output
  if (m_bFirstPlayCallback) {
    ++m_nPlayCallbacks;
    m_playBytes += n;
    if (m_nPlayCallbacks % 5 == 0) {
      VELM_LOG(2, "[AudioUnitGenericImpl]::PlayoutHandlerImpl %u\n", unsigned(SysGetWallClockMs()));
      VELM_LOG(2, "xxx Recv First %d Playout callback,datatmpSize = %d\n", m_nPlayCallbacks, n);
    }
    // Needs ten callbacks and 38400 float bytes. At 960 mono samples, or 3840 bytes, per period,
    // both are met on the tenth callback. A state switch sets the flag again, which is why the
    // counters go back to 0.
    if (m_nPlayCallbacks > 9 && m_playBytes >= 38400) {
      m_bFirstPlayCallback = false;
      if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) stat->SetRecvNetStream(true);
      m_nPlayCallbacks = 0;
      m_playBytes = 0;
    }
  }
  std::int16_t* pcm = m_playPcm.data();
  // Zeroed because there may be no delegate, and so that samples a delegate leaves alone are
  // silent.
  std::fill(pcm, pcm + count, std::int16_t(0));
  if (AudioUnitCallbackDelegate* delegate = m_pPlayoutDelegate) {
    std::uint32_t flags = 0;
    AudioUnitBufferList list{1, {std::uint32_t(row.playCh), std::uint32_t(n / 2), pcm}};
    const std::int64_t ts = platform::Clock::process().now().time_since_epoch().count();
    delegate->OnAudioUnitCallback(&flags, ts, 0, frames, &list, false);
  }
  CObserverPort* observer = CObserverPort::GetInstance();
  if (observer != nullptr && observer->IsSrcOn(kSrcLoopback)) {
    if (m_bLoopbackResync) {
      VELM_LOG(2, "AudioUnitGenericImpl::PlayoutHandlerImpl Loopback ReadSize = %d\n", n / 2);
      // Reads and discards until the source has less than a period left, so old loopback audio is
      // not mixed in late.
      while (observer->ReadLoopbackSamples(m_loopPcm.data(), n / 2) == 0) {
      }
      m_bLoopbackResync = false;
    }
    if (observer->ReadLoopbackSamples(m_loopPcm.data(), n / 2) == 0) {
      for (std::size_t i = 0; i < count; ++i) {
        // Added as int and then limited: 30000 + 10000 = 40000 becomes 32767 instead of wrapping
        // to a negative sample.
        const int sum = int(pcm[i]) + int(m_loopPcm[i]);
        pcm[i] = std::int16_t(std::clamp(sum, -32767, 32767));
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      // The magnitude of -32768 is 32768, which does not fit 16 bits, hence the limit.
      const std::int16_t mag = std::int16_t(std::min(32767, std::abs(int(pcm[i]))));
      m_hwMeter[m_hwMeterIndex] = std::max(m_hwMeter[m_hwMeterIndex], mag);
    }
    m_hwMeterBytes += n / 2;
    // 48000 * 1 * 4 = 192000 bytes are two seconds of mono 16-bit audio, so each meter slot holds
    // the peak of about 100 periods of 20 ms.
    if (m_hwMeterBytes >= std::int64_t(row.playRate) * row.playCh * 4) {
      m_hwMeterBytes = 0;
      if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) {
        stat->onReportDevMeter(6, m_hwMeter);
      }
      if (m_bFirstRndMeter) {
        VELM_LOG(2, " FirstRndMeter %d\n", m_hwMeter[m_hwMeterIndex]);
        m_bFirstRndMeter = false;
      }
      // After the fifth slot all are logged and cleared, and the index starts again at 0.
      if (++m_hwMeterIndex == 5) {
        VELM_LOG(2, "[Info] HardWare OutDevMeter : %d, %d, %d, %d, %d,loopbackbufsize = %d\n",
                 m_hwMeter[0], m_hwMeter[1], m_hwMeter[2], m_hwMeter[3], m_hwMeter[4],
                 observer->LoopbackBufferedBytes());
        ClearHwMeter();
      }
    }
  }
  if (observer != nullptr && observer->IsSrcOn(kSrcPlay) && m_speakerRing.ring != nullptr) {
    CRingBuf::Write(m_speakerRing.ring, pcm, n / 2);
    const int frameBytes = row.playRate * row.playCh / 25;
    // The strict comparison always leaves a frame behind. The first 1920-byte period stays in the
    // ring, and the second makes 3840 and sends one frame, so the speaker source runs one period
    // late.
    while (CRingBuf::Held(m_speakerRing.ring) > frameBytes) {
      CRingBuf::Read(m_speakerRing.ring, m_speakerFrame.data(), frameBytes);
      observer->WriteSrcRingBuf(kSrcPlay, m_speakerFrame.data(), frameBytes, row.playRate,
                                row.playCh, 16);
    }
  }
  // Done before the unlock, since m_playPcm belongs to the lock and a rebuild may resize it.
  for (std::size_t i = 0; i < count; ++i) samples[i] = audio::s16ToFloat(pcm[i]);
  // The first audible output, judged on the 16-bit playout: the float form of any 16-bit value
  // has a zero first byte, so it could never tell.
  const bool audible = reinterpret_cast<const std::uint8_t*>(pcm)[0] != 0;
  m_lock.Unlock();
  // The exchange lets only the first audible period log, until LoadDefaultConfig clears the flag.
  if (audible && !m_bFirstAudible.exchange(true)) {
    VELM_LOG(2, " Spent %u ms From Create to FirstRener\n",
             unsigned(SysGetWallClockMs() - m_createMs));
  }
  return 0;
}

}  // namespace VELM_AACLIB_SDK
