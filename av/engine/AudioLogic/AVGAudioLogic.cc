/*
 * Drives microphone capture and speaker playback through a media engine, and tracks which users
 * are speaking, silenced or whitelisted. Device choices and start or stop requests are first
 * stored in m_mic and m_speaker under m_selLock; the matching Asyn methods hop to the object's own
 * task thread, read that state back and call the engine. Outcomes go to the sink, which is called
 * with no lock held. The plain forwards run on the caller's thread and return a fixed fallback
 * when there is no engine. Speaking state has two inputs: CheckUserAudio zeroes a user's idle
 * count, and OnTimer raises it and drops users past the threshold. Init links the engine, session
 * and sink that the rest relies on.
 */
#include "av/engine/AudioLogic/AVGAudioLogic.h"

#include <algorithm>
#include <utility>

#include "MediaEngine/include/LogWriter.h"
#include "avbase/common/xptask.h"
#include "avbase/common/xputil.h"

namespace morvane::av {

namespace {

constexpr const char* kAudioMod = "CmdCode";
// These two strings are the device ids handed to the sink in OnDeviceStart and OnDeviceStop. They
// name the direction, not the device the user picked.
constexpr const char* kMicId = "\\audio\\mic";
constexpr const char* kPlayerId = "\\audio\\player";
constexpr std::uint32_t kAudioCheckTimerId = 0;

// 0..100 (above 100 counts as 100) to the engine's 0..65535.
std::uint32_t AudioToEngineVolume(std::int32_t volume) {
  // The caller must weed out kVolumeNotSet first, because only the upper end is limited here.
  // Multiplying before dividing keeps the precision, and the largest product, 100 * 65535 =
  // 6553500, fits in 32 bits. For example 50 gives 3276750 / 100 = 32767.
  const std::uint32_t v = static_cast<std::uint32_t>(std::min<std::int32_t>(volume, 100));
  return v * 65535u / 100u;
}

}  // namespace

// SetTask is called in the body because base classes are constructed before members, so m_task
// does not exist yet while CXPTimer is being built.
CAVGAudioLogic::CAVGAudioLogic() : CXPTimer(true) { SetTask(m_task.get()); }

CAVGAudioLogic::~CAVGAudioLogic() {
  // Timers and queued calls are cut off before the members go, since the posted closures hold a
  // bare this pointer.
  StopTimers();
  DetachAsynCalls();
  if (m_pSession != nullptr) m_pSession->Release();
}

// Also false when there is no task. The Asyn methods then go to Post, which drops the call.
bool CAVGAudioLogic::OnTaskThread() const {
  return m_task && m_task->GetThreadId() == xpthread_selfid();
}

void CAVGAudioLogic::Post(const char* name, std::function<void()> fn) {
  if (!m_task) return;
  PostAsynCall(m_task.get(), name, std::move(fn));
}

// Callers get their own pointer and use it after the lock is gone, so a slow engine call does not
// block Init. The result can be null and has to be tested at each use.
AVObjectPtr<IMultiMediaEngine> CAVGAudioLogic::Engine() {
  std::lock_guard<std::mutex> g(m_linkLock);
  return m_engine.Lock();
}

// Returns a copy so that the sink is called outside m_sinkLock; a callback may then lead to Init
// or Destroy, which take the same lock, without a deadlock.
AVObjectPtr<IAudioSink> CAVGAudioLogic::Sink() {
  std::lock_guard<std::mutex> g(m_sinkLock);
  return m_sink;
}

// Builds the new list completely before swapping it in, so readers of the list never see it half
// filled by this loop. Direction 0 is the microphone and 1 the speaker. With no devices the list
// is replaced by an empty one; with a null list or engine nothing changes.
bool CAVGAudioLogic::FillDeviceArray(AudioDeviceList* list, IMultiMediaEngine* engine,
                                     std::uint32_t direction) {
  if (list == nullptr || engine == nullptr) return false;
  std::vector<tagAVGDeviceInfo*> items;
  const std::uint32_t count = engine->GetDeviceCount(direction);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::u16string id;
    std::u16string name;
    if (!engine->GetDeviceInfo(direction, i, &id, &name)) continue;
    // Entries without an id or a name are left out, but the engine's own index i is stored with
    // the rest. If device 1 of 3 has no name, the list holds two items carrying the indexes 0 and
    // 2.
    if (id.empty() || name.empty()) continue;
    items.push_back(new tagAVGDeviceInfo(std::move(id), std::move(name), i));
  }
  list->Replace(std::move(items));
  return true;
}

// ---- Lifecycle -------------------------------------------------------------------------

bool CAVGAudioLogic::Init(IMultiMediaEngine* engine, SessionProxy* session, IAudioSink* sink) {
  // What is replaced is released after the locks (a last release runs its owner's teardown).
  SessionProxy* oldSession = nullptr;
  {
    std::lock_guard<std::mutex> g(m_linkLock);
    m_engine.Reset(engine);
    // The new reference is taken before the old one is released, so passing the session that is
    // already linked does not drop its count to zero in between.
    if (session != nullptr) session->AddRef();
    oldSession = std::exchange(m_pSession, session);
  }
  if (oldSession != nullptr) oldSession->Release();
  // Holds the new sink up to the swap and the old one after it. The old sink is therefore let go
  // when the function returns, outside m_sinkLock.
  AVObjectPtr<IAudioSink> held(sink);
  {
    std::lock_guard<std::mutex> g(m_sinkLock);
    std::swap(m_sink, held);
  }
  return true;
}

// Takes the three locks one after another and never two at once, so it adds no lock order to keep.
// The sink is not told about the users dropped here. When speaking is not null, the ids of those
// users are appended to it first.
void CAVGAudioLogic::ClearSpeakingAndLists(std::vector<std::uint64_t>* speaking) {
  {
    std::lock_guard<std::mutex> g(m_speakLock);
    if (speaking != nullptr) {
      for (const auto& [id, idle] : m_speaking) speaking->push_back(id);
    }
    m_speaking.clear();
    m_silenced.clear();
  }
  {
    std::lock_guard<std::mutex> g(m_whiteLock);
    m_whitelist.clear();
  }
  std::lock_guard<std::mutex> g(m_paramLock);
  m_pSpeci.reset();
}

// Stops both streams on the calling thread, then drops the sink before the lists and the timer, so
// the clean-up that follows reports nothing to it. The engine and session links stay; the session
// is released by the destructor or by the next Init.
void CAVGAudioLogic::Destroy() {
  AVLOG(2, kAudioMod, "CAVGAudioLogic::Destroy()");
  if (auto engine = Engine()) {
    engine->StopStream(GVStream_AudioCapture);
    engine->StopStream(GVStream_AudioPlay);
  }
  {
    AVObjectPtr<IAudioSink> gone;  // released after the lock
    std::lock_guard<std::mutex> g(m_sinkLock);
    std::swap(m_sink, gone);
  }
  ClearSpeakingAndLists(nullptr);
  ClearUserAudioStamps();
  KillCheckTimer();
}

// Like Destroy, but the sink and the user stamps are kept, so the object can go on being used
// without another Init.
void CAVGAudioLogic::ResetState() {
  AVLOG(1, kAudioMod, "ResetState Start.");
  if (auto engine = Engine()) {
    engine->StopStream(GVStream_AudioCapture);
    engine->StopStream(GVStream_AudioPlay);
  }
  ClearSpeakingAndLists(nullptr);
  KillCheckTimer();
  AVLOG(1, kAudioMod, "ResetState end.");
}

// ---- Devices ---------------------------------------------------------------------------

// Holds the completion through the hops. A hop dropped because the logic went frees its
// closure, and with it the guard, which then answers the caller on the main thread itself.
struct CAVGAudioLogic::EnumGuard {
  explicit EnumGuard(IAudioDeviceCompletion* c) : completion(c) {}
  ~EnumGuard() {
    // Empty once Fire has run, which keeps the answer to a single call. The closures share one
    // guard through shared_ptr, so this runs only when the last copy is gone.
    if (!completion) return;
    // The logic may already be destroyed when a guard dies, so its own PostAsynCallToMain cannot
    // be used here. A poster that is never freed is there at any time, even late in process exit.
    static CAsynCall* const poster = new CAsynCall;  // process-wide, never destroyed
    poster->PostAsynCallToMain("EnumDevice_SafeCallback", [c = completion] {
      if (c) c->OnEnumDeviceComplete();
    });
  }
  // On the main thread.
  void Fire() {
    // Moving the pointer out first empties the guard, so its destructor will not answer a second
    // time, and the completion is held for the length of the callback.
    AVObjectPtr<IAudioDeviceCompletion> c = std::move(completion);
    if (c) c->OnEnumDeviceComplete();
  }
  AVObjectPtr<IAudioDeviceCompletion> completion;
};

// Works in three steps: wrap the completion in a guard, fill both lists on the task thread, then
// answer on the main thread. A null completion is allowed and just refreshes the lists.
void CAVGAudioLogic::EnumDevice(IAudioDeviceCompletion* completion) {
  EnumDevice_AsyncFire(std::make_shared<EnumGuard>(completion));
}

void CAVGAudioLogic::EnumDevice_AsyncFire(std::shared_ptr<EnumGuard> guard) {
  if (!OnTaskThread()) {
    Post("EnumDevice_AsyncFire", [this, guard] { EnumDevice_AsyncFire(guard); });
    return;
  }
  // Without an engine the old lists stay as they are, and the caller still gets its completion.
  if (auto engine = Engine()) {
    FillDeviceArray(&m_micList, engine.Get(), 0);
    FillDeviceArray(&m_speakerList, engine.Get(), 1);
  }
  // Comes after both lists are filled, so the completion handler can read them at once through
  // GetMicCount and GetMicDevice.
  EnumDevice_SafeCallback(std::move(guard));
}

void CAVGAudioLogic::EnumDevice_SafeCallback(std::shared_ptr<EnumGuard> guard) {
  if (GetMainThreadId() != xpthread_selfid()) {
    PostAsynCallToMain("EnumDevice_SafeCallback",
                       [this, guard] { EnumDevice_SafeCallback(guard); });
    return;
  }
  guard->Fire();
}

std::uint32_t CAVGAudioLogic::GetMicCount() { return m_micList.GetCount(); }
bool CAVGAudioLogic::GetMicDevice(std::uint32_t index, tagAVGDeviceInfo** out) {
  return m_micList.GetItem(index, out);
}
std::uint32_t CAVGAudioLogic::GetSpeakerCount() { return m_speakerList.GetCount(); }
bool CAVGAudioLogic::GetSpeakerDevice(std::uint32_t index, tagAVGDeviceInfo** out) {
  return m_speakerList.GetItem(index, out);
}

// Only stores the choice and leaves the engine to the task thread. AsynSelectDevice reads the
// stored value when it runs, so if two choices are made before that, both runs apply the later
// one. refreshList makes the next start read the device list again.
void CAVGAudioLogic::SelectMicByIndex(std::int32_t index) {
  {
    std::lock_guard<std::mutex> g(m_selLock);
    m_mic.deviceIndex = index;
    m_mic.selectById = false;
    m_mic.refreshList = true;
  }
  AsynSelectDevice(kDeviceFlagMic);
}

// Choosing by id leaves the stored index alone, but selectById makes AsynSelectDevice ignore it,
// including an earlier kNoDevice.
void CAVGAudioLogic::SelectMicById(const std::u16string& id) {
  {
    std::lock_guard<std::mutex> g(m_selLock);
    m_mic.deviceId = id;
    m_mic.selectById = true;
    m_mic.refreshList = true;
  }
  AsynSelectDevice(kDeviceFlagMic);
}

void CAVGAudioLogic::SelectSpeakerByIndex(std::int32_t index) {
  {
    std::lock_guard<std::mutex> g(m_selLock);
    m_speaker.deviceIndex = index;
    m_speaker.selectById = false;
    m_speaker.refreshList = true;
  }
  AsynSelectDevice(kDeviceFlagSpeaker);
}

void CAVGAudioLogic::SelectSpeakerById(const std::u16string& id) {
  {
    std::lock_guard<std::mutex> g(m_selLock);
    m_speaker.deviceId = id;
    m_speaker.selectById = true;
    m_speaker.refreshList = true;
  }
  AsynSelectDevice(kDeviceFlagSpeaker);
}

// False for a null out or no engine. The engine is asked with 7 here and 8 for the speaker, not
// with the 0 and 1 used as direction elsewhere.
bool CAVGAudioLogic::GetCurrentMicDevice(std::u16string* out) {
  auto engine = Engine();
  return out != nullptr && engine && engine->GetCurrentDevice(7, out);
}

bool CAVGAudioLogic::GetCurrentSpeakerDevice(std::u16string* out) {
  auto engine = Engine();
  return out != nullptr && engine && engine->GetCurrentDevice(8, out);
}

// Splits the flagged directions into those to start and those to stop. If both are flagged, the
// microphone is set to kNoDevice and the speaker to index 2, then stopSet holds the microphone
// bit, startSet the speaker bit, and each set is passed on once.
void CAVGAudioLogic::AsynSelectDevice(std::uint32_t flags) {
  if (!OnTaskThread()) {
    Post("AsynSelectDevice", [this, flags] { AsynSelectDevice(flags); });
    return;
  }
  auto engine = Engine();
  std::uint32_t startSet = 0;
  std::uint32_t stopSet = 0;
  for (std::uint32_t dir = 0; dir < 2; ++dir) {
    const std::uint32_t bit = dir == 0 ? kDeviceFlagMic : kDeviceFlagSpeaker;
    if ((flags & bit) == 0) continue;
    bool byId;
    std::int32_t index;
    std::u16string id;
    {
      // The choice is copied out so that the engine is called without m_selLock, which the setters
      // on other threads need.
      std::lock_guard<std::mutex> g(m_selLock);
      Selection& s = dir == 0 ? m_mic : m_speaker;
      byId = s.selectById;
      index = s.deviceIndex;
      id = s.deviceId;
    }
    // Choosing no device stops the stream but leaves wanted set, so choosing a device later can
    // bring the stream back without a new StartRecord or StartPlay.
    if (!byId && index == kNoDevice) {
      stopSet |= bit;
      continue;
    }
    if (engine) {
      if (byId) {
        engine->SelectDeviceById(dir, id);
      } else {
        engine->SelectDevice(dir, index);
      }
    }
    {
      // AsynStartStream skips a direction whose restart is false, so without this a new device
      // would not take effect on a running stream. wanted is not touched: choosing a device does
      // not start a stream nobody asked for.
      std::lock_guard<std::mutex> g(m_selLock);
      (dir == 0 ? m_mic : m_speaker).restart = true;
    }
    startSet |= bit;
  }
  // This is already the task thread, so both calls run straight through here, starts before stops.
  if (startSet != 0) AsynStartStream(startSet);
  if (stopSet != 0) AsynStopStream(stopSet);
}

// ---- Streams ---------------------------------------------------------------------------

void CAVGAudioLogic::StartRecord() {
  AVLOG(1, kAudioMod, "StartRecord");
  {
    std::lock_guard<std::mutex> g(m_selLock);
    // wanted is the lasting request, while restart is used up by the next start. Both are needed
    // to pass the check in AsynStartStream.
    m_mic.wanted = true;
    m_mic.restart = true;
  }
  AsynStartStream(kDeviceFlagMic);
}

void CAVGAudioLogic::StopRecord() {
  AVLOG(1, kAudioMod, "StopRecord");
  {
    std::lock_guard<std::mutex> g(m_selLock);
    // A start that is still queued when this is set finds wanted false and does nothing.
    m_mic.wanted = false;
    m_mic.restart = true;
  }
  AsynStopStream(kDeviceFlagMic);
}

// Same pattern as StartRecord, on the speaker's selection.
void CAVGAudioLogic::StartPlay() {
  {
    std::lock_guard<std::mutex> g(m_selLock);
    m_speaker.wanted = true;
    m_speaker.restart = true;
  }
  AsynStartStream(kDeviceFlagSpeaker);
}

void CAVGAudioLogic::StopPlay() {
  {
    std::lock_guard<std::mutex> g(m_selLock);
    m_speaker.wanted = false;
    m_speaker.restart = true;
  }
  AsynStopStream(kDeviceFlagSpeaker);
}

// Asks the engine, not the wanted flag, so it stays false between StartRecord and the moment the
// task thread has really started the stream.
bool CAVGAudioLogic::IsRecording() {
  auto engine = Engine();
  return engine && engine->IsStreamStarted(GVStream_AudioCapture);
}

bool CAVGAudioLogic::IsPlaying() {
  auto engine = Engine();
  return engine && engine->IsStreamStarted(GVStream_AudioPlay);
}

void CAVGAudioLogic::AsynStartStream(std::uint32_t flags) {
  if (!OnTaskThread()) {
    Post("AsynStartStream", [this, flags] { AsynStartStream(flags); });
    return;
  }
  AVLOG(1, kAudioMod, "AsynStartStream dwDeviceFlags(%d)", static_cast<int>(flags));
  auto engine = Engine();
  // Holds the choice for both directions, even when only one is being started, and is read once
  // before the loop.
  MEStreamSelect select;
  {
    std::lock_guard<std::mutex> g(m_selLock);
    select.micIndex = m_mic.deviceIndex;
    select.micId = m_mic.deviceId;
    select.speakerIndex = m_speaker.deviceIndex;
    select.speakerId = m_speaker.deviceId;
  }
  for (std::uint32_t dir = 0; dir < 2; ++dir) {
    const bool mic = dir == 0;
    if ((flags & (mic ? kDeviceFlagMic : kDeviceFlagSpeaker)) == 0) continue;
    std::int32_t volume;
    bool refresh;
    {
      std::lock_guard<std::mutex> g(m_selLock);
      Selection& s = mic ? m_mic : m_speaker;
      // Starts only if the stream is wanted, has a usable device and has a restart pending. The
      // restart is cleared under the same lock, so a repeated start with no new request behind it
      // does not restart a running stream.
      if (!s.wanted || !s.Available() || !s.restart) continue;
      s.restart = false;
      volume = s.volume;
      refresh = s.refreshList;
    }
    AVLOG(1, kAudioMod, mic ? "Start Record" : "Start Play");
    if (engine) {
      engine->StartStream(mic ? GVStream_AudioCapture : GVStream_AudioPlay, &select);
      // A volume set while the stream was stopped was only stored, so it is applied here, once the
      // stream has been started. A volume that was never set leaves the engine's level alone.
      if (volume != kVolumeNotSet) engine->SetVolume(dir, AudioToEngineVolume(volume));
    }
    std::uint32_t code = 0;
    if (refresh && engine) {
      AudioDeviceList& list = mic ? m_micList : m_speakerList;
      FillDeviceArray(&list, engine.Get(), dir);
      // The code reports only whether the refreshed list came out empty; it says nothing about the
      // result of StartStream. When no refresh was due it stays 0.
      code = list.GetCount() == 0 ? kCodeEmptyDeviceList : 0;
      std::lock_guard<std::mutex> g(m_selLock);
      (mic ? m_mic : m_speaker).refreshList = false;
    }
    const char* id = mic ? kMicId : kPlayerId;
    if (auto sink = Sink()) {
      AVLOG(1, kAudioMod, "OnDeviceStart. device id = %s, ret code = %d.", id,
            static_cast<int>(code));
      sink->OnDeviceStart(id, code);
    }
    // Runs after the capture start and the sink's notice. If ParamForMicStart gives nothing, the
    // engine's parameters are not touched.
    if (mic && engine) {
      MEAudioParam param;
      bool fromSpeci = false;
      if (ParamForMicStart(&param, &fromSpeci)) {
        if (fromSpeci) {
          AVLOG(1, kAudioMod,
                "<==Before Received Audio QOS Push, Set AudParam By SpeciAudParam==>");
        }
        engine->SetAudParam(param);
      }
    }
  }
}

// Unlike the start, this checks neither wanted nor restart: a flagged direction is stopped and
// reported to the sink even if it was not running. Without an engine it returns early and the sink
// hears nothing.
void CAVGAudioLogic::AsynStopStream(std::uint32_t flags) {
  if (!OnTaskThread()) {
    Post("AsynStopStream", [this, flags] { AsynStopStream(flags); });
    return;
  }
  AVLOG(1, kAudioMod, "AsynStopStream dwDeviceFlags(%d)", static_cast<int>(flags));
  auto engine = Engine();
  if (!engine) {
    AVLOG(1, kAudioMod, "AsynStopStream pMMEngine is null");
    return;
  }
  for (std::uint32_t dir = 0; dir < 2; ++dir) {
    const bool mic = dir == 0;
    if ((flags & (mic ? kDeviceFlagMic : kDeviceFlagSpeaker)) == 0) continue;
    AVLOG(1, kAudioMod, mic ? "Stop Record" : "Stop Play");
    engine->StopStream(mic ? GVStream_AudioCapture : GVStream_AudioPlay);
    const char* id = mic ? kMicId : kPlayerId;
    if (auto sink = Sink()) {
      AVLOG(1, kAudioMod, "OnDeviceStop. device id = %s, ret code = %d.", id, 0);
      sink->OnDeviceStop(id, 0);
    }
  }
}

// ---- Volumes ---------------------------------------------------------------------------

bool CAVGAudioLogic::SetMicVolume(std::uint32_t volume) {
  {
    std::lock_guard<std::mutex> g(m_selLock);
    // The field is signed, so larger values are cut to 0x7FFFFFFF to keep the cast from turning
    // them negative. They count as 100 when applied.
    m_mic.volume = static_cast<std::int32_t>(std::min<std::uint32_t>(volume, 0x7FFFFFFF));
  }
  // False means only that capture is not running now; the volume is stored all the same and
  // AsynStartStream applies it at the next start.
  const bool recording = IsRecording();
  if (recording) AsynSetVolumn(volume, kVolumeNotSet);
  return recording;
}

bool CAVGAudioLogic::SetSpeakerVolume(std::uint32_t volume) {
  {
    std::lock_guard<std::mutex> g(m_selLock);
    m_speaker.volume = static_cast<std::int32_t>(std::min<std::uint32_t>(volume, 0x7FFFFFFF));
  }
  const bool playing = IsPlaying();
  // kVolumeNotSet in the first place leaves the microphone's level as it is.
  if (playing) AsynSetVolumn(kVolumeNotSet, volume);
  return playing;
}

void CAVGAudioLogic::AsynSetVolumn(std::uint32_t micVolume, std::uint32_t speakerVolume) {
  if (!OnTaskThread()) {
    Post("AsynSetVolumn",
         [this, micVolume, speakerVolume] { AsynSetVolumn(micVolume, speakerVolume); });
    return;
  }
  auto engine = Engine();
  if (!engine) return;
  // Ordered so that the position equals the engine's direction: 0 microphone, 1 speaker.
  const std::uint32_t values[2] = {micVolume, speakerVolume};
  for (std::uint32_t dir = 0; dir < 2; ++dir) {
    if (values[dir] == static_cast<std::uint32_t>(kVolumeNotSet)) continue;
    // The cap to 100 comes before the signed cast, because a value such as 4000000000 would
    // otherwise turn negative and slip past the limit in AudioToEngineVolume. Here it becomes 100,
    // then 65535.
    engine->SetVolume(
        dir,
        AudioToEngineVolume(static_cast<std::int32_t>(std::min<std::uint32_t>(values[dir], 100))));
  }
}

// Turns the engine's 0..65535 back into 0..100. When it returns false, out has not been written.
bool CAVGAudioLogic::ReadVolume(std::uint32_t direction, bool dynamic, std::uint32_t* out) {
  if (out == nullptr) return false;
  auto engine = Engine();
  std::uint32_t v = 0;
  if (!engine) return false;
  if (!(dynamic ? engine->GetDynamicVolume(direction, &v) : engine->GetVolume(direction, &v))) {
    return false;
  }
  // Rounding up undoes the truncation in AudioToEngineVolume: 50 was stored as 32767, and 3276700
  // / 65535 is just under 50, so truncating would read back 49. The product is 64 bits wide so
  // that a large v cannot overflow.
  const std::uint64_t scaled = static_cast<std::uint64_t>(v) * 100;
  // The set volume rounds up, the dynamic one is truncated.
  *out = static_cast<std::uint32_t>(dynamic ? scaled / 65535 : (scaled + 65534) / 65535);
  return true;
}

bool CAVGAudioLogic::GetMicVolume(std::uint32_t* out) { return ReadVolume(0, false, out); }
bool CAVGAudioLogic::GetSpeakerVolume(std::uint32_t* out) { return ReadVolume(1, false, out); }
bool CAVGAudioLogic::GetMicDynamicVolume(std::uint32_t* out) { return ReadVolume(0, true, out); }
bool CAVGAudioLogic::GetSpeakerDynamicVolume(std::uint32_t* out) {
  return ReadVolume(1, true, out);
}

void CAVGAudioLogic::SetAudioOutputMode(std::uint32_t mode) { AsynChangeSpeakerMode(mode); }

void CAVGAudioLogic::AsynChangeSpeakerMode(std::uint32_t mode) {
  if (!OnTaskThread()) {
    Post("AsynChangeSpeakerMode", [this, mode] { AsynChangeSpeakerMode(mode); });
    return;
  }
  if (auto engine = Engine()) engine->SetAudioOutputMode(mode);
}

void CAVGAudioLogic::AsynReselectAudioDevice(bool flag) {
  if (!OnTaskThread()) {
    Post("AsynReselectAudioDevice", [this, flag] { AsynReselectAudioDevice(flag); });
    return;
  }
  if (auto engine = Engine()) engine->ReselectDevice(flag);
}

// Passes on the engine's figure for this user unscaled, unlike ReadVolume. 0xFFFFFFFF stands for
// no engine.
std::uint32_t CAVGAudioLogic::GetDynamicVolume(std::uint64_t tinyId) {
  auto engine = Engine();
  if (!engine) {
    AVLOG(1, kAudioMod, "can not get mediaengine");
    return 0xFFFFFFFFu;
  }
  return engine->GetUserDynamicVolume(tinyId);
}

// ---- Forwards --------------------------------------------------------------------------

void CAVGAudioLogic::EnableMicAGC(bool enable) {
  // A request made while capture is stopped is dropped, not stored for the next start as a volume
  // would be.
  if (IsRecording()) AsynEnableMicAGC(enable);
}

void CAVGAudioLogic::AsynEnableMicAGC(bool enable) {
  if (!OnTaskThread()) {
    Post("AsynEnableMicAGC", [this, enable] { AsynEnableMicAGC(enable); });
    return;
  }
  if (auto engine = Engine()) engine->EnableMicAGC(enable);
}

// Both paths return, so this has to be the last statement of a method. The local pointer is held
// for the length of the engine call. An argument that was itself called engine would be hidden by
// that local.
#define AUDIO_FORWARD(expr, fallback) \
  do {                                \
    auto engine = Engine();           \
    if (!engine) return fallback;     \
    return engine->expr;              \
  } while (0)

bool CAVGAudioLogic::EnableLoopback(bool enable) { AUDIO_FORWARD(EnableLoopback(enable), false); }
// The text is whatever the engine's GetLoopbackStatus gives, and is empty without an engine.
std::string CAVGAudioLogic::GetAudioEngineParam() {
  AUDIO_FORWARD(GetLoopbackStatus(), std::string());
}
// Returns 1 whether or not there was an engine, so the result does not show that anything was
// reapplied.
std::int32_t CAVGAudioLogic::ReapplyAudParam() {
  if (auto engine = Engine()) engine->ReapplyAudParam();
  return 1;
}
bool CAVGAudioLogic::IsMicAGCEnabled() { AUDIO_FORWARD(IsMicAGCEnabled(), false); }
bool CAVGAudioLogic::EnableNS(bool enable) { AUDIO_FORWARD(EnableNS(enable), false); }
bool CAVGAudioLogic::IsNSEnabled() { AUDIO_FORWARD(IsNSEnabled(), false); }
bool CAVGAudioLogic::EnableAEC(bool enable) { AUDIO_FORWARD(EnableAEC(enable), false); }
bool CAVGAudioLogic::IsAECEnabled() { AUDIO_FORWARD(IsAECEnabled(), false); }
bool CAVGAudioLogic::EnableVAD(bool enable) { AUDIO_FORWARD(EnableVAD(enable), false); }
bool CAVGAudioLogic::IsVADEnable() { AUDIO_FORWARD(IsVADEnable(), false); }
void CAVGAudioLogic::SetEngineStringLists(std::uint32_t count1, const std::u16string* list1,
                                          std::uint32_t count2, const std::u16string* list2) {
  if (auto engine = Engine()) engine->SetEngineStringLists(count1, list1, count2, list2);
}
bool CAVGAudioLogic::GetAudioAGCInfo(std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) {
  auto engine = Engine();
  if (!engine) {
    AVLOG(1, kAudioMod, "can not get mediaengine");
    return false;
  }
  return engine->GetAudioAGCInfo(a, b, c);
}
bool CAVGAudioLogic::GetAudioQualityFlag(std::int32_t* out) {
  if (out == nullptr) return false;
  AUDIO_FORWARD(GetAudioQualityFlag(out), false);
}
void CAVGAudioLogic::UnInitAudEngine() {
  // Both stops clear wanted, so a start still waiting in the queue cannot bring a stream back
  // after the engine is shut down.
  StopPlay();
  StopRecord();
  if (auto engine = Engine()) engine->UnInitAudEngine();
}
// In the category, pause and state calls down to QueryEngineAudioState, 0xFFFFFFFF stands for no
// engine.
std::uint32_t CAVGAudioLogic::ChangeAudioCategory(std::uint32_t category) {
  AUDIO_FORWARD(ChangeAudioCategory(category), 0xFFFFFFFFu);
}
std::uint32_t CAVGAudioLogic::QueryAudioCategory() {
  AUDIO_FORWARD(GetCurrentAudioCategory(), 0xFFFFFFFFu);
}
std::uint32_t CAVGAudioLogic::PauseAudio() { AUDIO_FORWARD(PauseAudio(), 0xFFFFFFFFu); }
void CAVGAudioLogic::ResumeAudio() {
  if (auto engine = Engine()) engine->ResumeAudio();
}
std::uint32_t CAVGAudioLogic::QueryEngineAudioState() {
  AUDIO_FORWARD(QueryEngineAudioState(), 0xFFFFFFFFu);
}
bool CAVGAudioLogic::GetAudioStat(MEAudioStat* out, bool flag) {
  if (out == nullptr) return false;
  AUDIO_FORWARD(GetAudioStat(out, flag), false);
}
// Without an engine it returns 0 and leaves the buffer unwritten.
std::uint32_t CAVGAudioLogic::GetEngineStat(char* buffer, std::uint32_t size) {
  AVLOG(1, kAudioMod, "AVG start");
  auto engine = Engine();
  if (!engine) {
    AVLOG(1, kAudioMod, "AVG false");
    return 0;
  }
  AVLOG(1, kAudioMod, "AVG success");
  return engine->GetEngineStat(buffer, size);
}
bool CAVGAudioLogic::GetAudioEncodeInfo(MEAudioEncodeInfo* out) {
  if (out == nullptr) return false;
  AUDIO_FORWARD(GetAudioEncodeInfo(out), false);
}
// Has no result to check, and without an engine the three values are not written, so callers
// should set them beforehand.
void CAVGAudioLogic::GetAudioStatTriple(std::uint64_t* a, std::uint64_t* b, std::uint64_t* c) {
  if (auto engine = Engine()) engine->GetAudioStatTriple(a, b, c);
}
// From here on, the forwards that return a number give 1 when there is no engine.
std::uint32_t CAVGAudioLogic::RegistAudioDataCallback(std::uint32_t source,
                                                      MEAudioDataCallback callback, void* user) {
  AUDIO_FORWARD(RegistAudioDataCallback(source, callback, user), 1u);
}
std::uint32_t CAVGAudioLogic::UnregistAudioDataCallback(std::uint32_t source,
                                                        MEAudioDataCallback callback) {
  AUDIO_FORWARD(UnregistAudioDataCallback(source, callback), 1u);
}
std::uint32_t CAVGAudioLogic::ClearAudioDataCallbacks(std::uint32_t value) {
  AUDIO_FORWARD(ClearAudioDataCallbacks(value), 1u);
}
std::uint32_t CAVGAudioLogic::SetAudioDataSource(std::uint32_t source, bool on) {
  AUDIO_FORWARD(SetAudioDataSource(source, on), 1u);
}
bool CAVGAudioLogic::IsAudioDataSourceOn(std::uint32_t source) {
  AUDIO_FORWARD(IsAudioDataSourceOn(source), false);
}
std::uint32_t CAVGAudioLogic::SetAudioDataFormat(std::uint32_t source,
                                                 const MEAudioFormat& format) {
  AUDIO_FORWARD(SetAudioDataFormat(source, format), 1u);
}
std::uint32_t CAVGAudioLogic::GetAudioDataFormat(std::uint32_t source, MEAudioFormat* format) {
  AUDIO_FORWARD(GetAudioDataFormat(source, format), 1u);
}
std::uint32_t CAVGAudioLogic::SetAudioDataVolume(std::uint32_t source, MEAudioDataCallback callback,
                                                 float volume) {
  AUDIO_FORWARD(SetAudioDataVolume(source, callback, volume), 1u);
}
std::uint32_t CAVGAudioLogic::GetAudioDataVolume(std::uint32_t source, MEAudioDataCallback callback,
                                                 float* volume) {
  AUDIO_FORWARD(GetAudioDataVolume(source, callback, volume), 1u);
}
std::uint32_t CAVGAudioLogic::SetAudioDataDBVolume(std::uint32_t source,
                                                   MEAudioDataCallback callback,
                                                   std::int32_t level) {
  AUDIO_FORWARD(SetAudioDataDBVolume(source, callback, level), 1u);
}
std::uint32_t CAVGAudioLogic::GetAudioDataDBVolume(std::uint32_t source,
                                                   MEAudioDataCallback callback,
                                                   std::int32_t* level) {
  AUDIO_FORWARD(GetAudioDataDBVolume(source, callback, level), 1u);
}
bool CAVGAudioLogic::SetPlayVolume(std::uint32_t percent) {
  AUDIO_FORWARD(SetPlayVolume(percent), false);
}
bool CAVGAudioLogic::GetPlayVolume(std::uint32_t* percent) {
  if (percent == nullptr) return false;
  AUDIO_FORWARD(GetPlayVolume(percent), false);
}
std::uint32_t CAVGAudioLogic::GetAudioCategory(std::uint32_t* out) {
  AUDIO_FORWARD(GetAudioCategory(out), 1u);
}
std::uint32_t CAVGAudioLogic::FillExternalAudioFrame(const std::uint8_t* data, std::uint32_t length,
                                                     std::uint32_t rate, std::uint32_t channels,
                                                     std::uint32_t bits) {
  AUDIO_FORWARD(FillExternalAudioFrame(data, length, rate, channels, bits), 1u);
}
std::uint32_t CAVGAudioLogic::EnableExternalCap(bool enable) {
  AUDIO_FORWARD(EnableExternalCap(enable), 1u);
}
bool CAVGAudioLogic::IsEnableExternalCap() { AUDIO_FORWARD(IsEnableExternalCap(), false); }
std::uint32_t CAVGAudioLogic::EnableExternalRnd(bool enable) {
  AUDIO_FORWARD(EnableExternalRnd(enable), 1u);
}
bool CAVGAudioLogic::IsEnableExternalRnd() { AUDIO_FORWARD(IsEnableExternalRnd(), false); }
std::uint32_t CAVGAudioLogic::ExternalPullRndBuffer(std::uint8_t* data, std::uint32_t length,
                                                    std::uint32_t rate, std::uint32_t channels,
                                                    std::uint32_t bits) {
  AUDIO_FORWARD(ExternalPullRndBuffer(data, length, rate, channels, bits), 1u);
}
std::uint32_t CAVGAudioLogic::SetSpeakerAudioVolume(const std::vector<std::uint64_t>& tinyIds,
                                                    const std::vector<float>& volumes,
                                                    const std::vector<float>& fadeIn,
                                                    const std::vector<float>& fadeOut) {
  AUDIO_FORWARD(SetSpeakerAudioVolume(tinyIds, volumes, fadeIn, fadeOut), 1u);
}
std::uint32_t CAVGAudioLogic::SetVoiceChangeType(std::uint32_t type) {
  AUDIO_FORWARD(SetVoiceChangeType(type), 1u);
}
// True even when no engine took the flag.
bool CAVGAudioLogic::SetEngineAudioFlag(bool flag) {
  if (auto engine = Engine()) engine->SetAudioFlag(flag ? 1 : 0);
  return true;
}
void CAVGAudioLogic::SetNetworkQuality(std::uint32_t rttMs, std::uint16_t value) {
  if (auto engine = Engine()) engine->SetNetworkQuality(rttMs, value);
}

#undef AUDIO_FORWARD

// ---- Speaking detection ----------------------------------------------------------------

void CAVGAudioLogic::SetCheckParam(std::uint32_t intervalMs, std::uint32_t threshold) {
  // Stored before the timer is touched, so its first tick already compares against the new value.
  // A zero in either parameter turns the timer off, and a zero threshold also makes CheckUserAudio
  // ignore all audio.
  m_checkThreshold.store(threshold);
  if (intervalMs != 0 && threshold != 0) {
    StartCheckTimer(intervalMs);
  } else {
    KillCheckTimer();
  }
}

void CAVGAudioLogic::StartCheckTimer(std::uint32_t intervalMs) {
  if (!OnTaskThread()) {
    Post("StartCheckTimer", [this, intervalMs] { StartCheckTimer(intervalMs); });
    return;
  }
  SetTimer(intervalMs, kAudioCheckTimerId, false);
}

// Without ticks nobody would time out any more, so everyone still counted as speaking is cleared
// and reported as stopped in one call.
void CAVGAudioLogic::KillCheckTimer() {
  if (!OnTaskThread()) {
    Post("KillCheckTimer", [this] { KillCheckTimer(); });
    return;
  }
  KillTimer(kAudioCheckTimerId);
  std::vector<std::uint64_t> stopped;
  {
    std::lock_guard<std::mutex> g(m_speakLock);
    for (const auto& [id, idle] : m_speaking) stopped.push_back(id);
    m_speaking.clear();
  }
  if (stopped.empty()) return;
  // Called after m_speakLock is released, because a sink that asks back through GetSpeakingUsers
  // or IsUserSpeaking would otherwise deadlock.
  if (auto sink = Sink()) sink->OnUserSwitch({}, stopped, {}, {});
}

void CAVGAudioLogic::OnTimer(std::uint32_t timerId) {
  if (timerId != kAudioCheckTimerId) return;
  m_checkTicks.fetch_add(1);
  const std::uint64_t threshold = m_checkThreshold.load();
  std::vector<std::uint64_t> stopped;
  {
    std::lock_guard<std::mutex> g(m_speakLock);
    for (auto it = m_speaking.begin(); it != m_speaking.end();) {
      // CheckUserAudio sets the count to 0 and each tick adds one. With a threshold of 5 and an
      // interval of 200 ms, a user is dropped on the sixth tick without audio, a little over a
      // second after the last sound.
      if (++it->second > threshold) {
        stopped.push_back(it->first);
        it = m_speaking.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (stopped.empty()) return;
  if (auto sink = Sink()) sink->OnUserSwitch({}, stopped, {}, {});
}

// Meant to be called again while a user's audio keeps coming: the first call adds the user and
// tells the sink, later ones just zero the idle count. Silenced users are ignored, so they are not
// listed as speaking.
void CAVGAudioLogic::CheckUserAudio(std::uint64_t tinyId) {
  bool isNew;
  {
    std::lock_guard<std::mutex> g(m_speakLock);
    if (m_silenced.count(tinyId) != 0 || m_checkThreshold.load() == 0) return;
    // try_emplace leaves an existing entry alone, so the count is zeroed separately on the next
    // line; inserted tells a newcomer from someone already speaking.
    auto [it, inserted] = m_speaking.try_emplace(tinyId, 0);
    it->second = 0;
    isNew = inserted;
  }
  if (!isNew) return;
  // The four lists are, in order: started speaking, stopped speaking, silenced, no longer
  // silenced.
  if (auto sink = Sink()) sink->OnUserSwitch({tinyId}, {}, {}, {});
}

bool CAVGAudioLogic::GetSpeakingUsers(std::vector<std::uint64_t>* out) {
  if (out == nullptr) return false;
  std::lock_guard<std::mutex> g(m_speakLock);
  out->clear();
  for (const auto& [id, idle] : m_speaking) out->push_back(id);
  return true;
}

bool CAVGAudioLogic::IsUserSpeaking(std::uint64_t tinyId) {
  std::lock_guard<std::mutex> g(m_speakLock);
  return m_speaking.count(tinyId) != 0;
}

// The sink is not told, and silenced users stay silenced. Someone who keeps talking is reported as
// a new speaker at the next CheckUserAudio.
void CAVGAudioLogic::ClearSpeakingUsers() {
  {
    std::lock_guard<std::mutex> g(m_speakLock);
    m_speaking.clear();
  }
  ClearUserAudioStamps();
}

// Needs a sink: without one it returns before the user is added to the silenced set.
void CAVGAudioLogic::AddSilencedUser(std::uint64_t tinyId) {
  auto sink = Sink();
  if (!sink) return;
  bool wasSpeaking;
  {
    std::lock_guard<std::mutex> g(m_speakLock);
    // Adding to one set and removing from the other happen under one lock, so CheckUserAudio
    // cannot put the user back among the speakers in between.
    m_silenced.insert(tinyId);
    wasSpeaking = m_speaking.erase(tinyId) != 0;
  }
  if (wasSpeaking) {
    sink->OnUserSwitch({}, {tinyId}, {tinyId}, {});
  } else {
    sink->OnUserSwitch({}, {}, {tinyId}, {});
  }
}

// The user does not count as speaking again at once; that waits for the next CheckUserAudio. The
// sink is told even if the user was not silenced.
void CAVGAudioLogic::RemoveSilencedUser(std::uint64_t tinyId) {
  auto sink = Sink();
  if (!sink) return;
  {
    std::lock_guard<std::mutex> g(m_speakLock);
    m_silenced.erase(tinyId);
  }
  sink->OnUserSwitch({}, {}, {}, {tinyId});
}

bool CAVGAudioLogic::IsUserSilenced(std::uint64_t tinyId) {
  std::lock_guard<std::mutex> g(m_speakLock);
  return m_silenced.count(tinyId) != 0;
}

bool CAVGAudioLogic::GetSilencedUsers(std::vector<std::uint64_t>* out) {
  if (out == nullptr) return false;
  std::lock_guard<std::mutex> g(m_speakLock);
  out->assign(m_silenced.begin(), m_silenced.end());
  return true;
}

void CAVGAudioLogic::OnDetectAudioDataIssue(std::uint32_t kind) {
  if (auto sink = Sink()) sink->OnDetectAudioDataIssue(kind);
}

// ---- Whitelist and stamps --------------------------------------------------------------

void CAVGAudioLogic::Whitelist_Add(const std::vector<std::uint64_t>& tinyIds) {
  if (tinyIds.empty()) {
    AVLOG(1, kAudioMod, "ERROR,request list is empty! NO audio data will be recived!");
  }
  auto engine = Engine();
  std::lock_guard<std::mutex> g(m_whiteLock);
  // Despite the name, the new list replaces the old one. An empty list therefore clears it, and
  // the engine is then given a count of 0.
  m_whitelist.clear();
  // Keeps only the last six ids: with eight given, first is 2 and ids 2 to 7 are used. A repeated
  // id is held once in the set but takes a slot of its own in the two arrays.
  const std::size_t first = tinyIds.size() > 6 ? tinyIds.size() - 6 : 0;
  std::uint32_t count = 0;
  for (std::size_t i = first; i < tinyIds.size(); ++i, ++count) {
    m_whitelist.insert(tinyIds[i]);
    // The engine takes each id as two 32-bit halves: 0x0000000500000007 is stored as high 5 and
    // low 7. The arrays are members, so m_whiteLock is held until the engine has read them.
    m_whiteHigh[count] = static_cast<std::uint32_t>(tinyIds[i] >> 32);
    m_whiteLow[count] = static_cast<std::uint32_t>(tinyIds[i]);
  }
  // The engine copies the halves; it calls nothing back.
  if (engine) engine->EnableSpeakerById(m_whiteLow, m_whiteHigh, count);
}

// Changes the set only. The engine is not called, so the ids it got from the last Whitelist_Add
// stand until the next one.
void CAVGAudioLogic::Whitelist_Remove(const std::vector<std::uint64_t>& tinyIds) {
  std::lock_guard<std::mutex> g(m_whiteLock);
  for (std::uint64_t id : tinyIds) m_whitelist.erase(id);
}

// Looks at the set alone and not at the enabled flag, so with an empty whitelist it is true for
// every user. Pair it with IsWhitelistEnabled.
bool CAVGAudioLogic::IsOutsideWhitelist(std::uint64_t tinyId) {
  std::lock_guard<std::mutex> g(m_whiteLock);
  return m_whitelist.count(tinyId) == 0;
}

bool CAVGAudioLogic::IsWhitelistEnabled() { return m_whitelistEnabled.load(); }

// Turning it off also empties the set, so turning it on again starts with nobody listed until
// Whitelist_Add is called. Turning it on changes nothing but the flag.
void CAVGAudioLogic::EnableWhitelist(bool enable) {
  m_whitelistEnabled.store(enable);
  if (enable) return;
  std::lock_guard<std::mutex> g(m_whiteLock);
  m_whitelist.clear();
}

bool CAVGAudioLogic::GetWhitelist(std::vector<std::uint64_t>* out) {
  if (out == nullptr) return false;
  std::lock_guard<std::mutex> g(m_whiteLock);
  out->assign(m_whitelist.begin(), m_whitelist.end());
  return true;
}

// A second value for the same user replaces the first.
void CAVGAudioLogic::SetUserAudioStamp(std::uint64_t tinyId, std::uint64_t value) {
  std::lock_guard<std::mutex> g(m_stampLock);
  m_stamps[tinyId] = value;
}

void CAVGAudioLogic::RemoveUserAudioStamps(const std::vector<std::uint64_t>& tinyIds) {
  std::lock_guard<std::mutex> g(m_stampLock);
  for (std::uint64_t id : tinyIds) m_stamps.erase(id);
}

void CAVGAudioLogic::ClearUserAudioStamps() {
  std::lock_guard<std::mutex> g(m_stampLock);
  m_stamps.clear();
}

// With fromMap false the user is not looked up at all: the current tick count is returned and
// nothing is stored. With fromMap true a user without a stamp gives false, and out is left as it
// was.
bool CAVGAudioLogic::GetUserAudioStamp(std::uint64_t tinyId, std::uint64_t* out, bool fromMap) {
  if (out == nullptr) return false;
  if (!fromMap) {
    *out = xp_gettickcount();
    return true;
  }
  std::lock_guard<std::mutex> g(m_stampLock);
  auto it = m_stamps.find(tinyId);
  if (it == m_stamps.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace morvane::av
