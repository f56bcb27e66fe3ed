/*
 * Checks that an audio request can be served (thread, entered room, audio logic) and forwards it
 * to the engine or the audio device manager. Device switches and per-member volumes finish later,
 * so their completions are parked here and answered when the device report or the identifier
 * conversion arrives. Volume requests form a chain of one conversion job at a time, with later
 * ones queued under conversion_lock_. Audio blocks travel the other way: the engine calls one
 * static function per source, which looks the control up in the live set and passes the block to
 * that source's callback under the slot's mutex.
 */
#include "av/client/AVAudioCtrlImpl.h"

#include <cstring>
#include <set>
#include <shared_mutex>
#include <utility>

#include "MediaEngine/include/LogWriter.h"
#include "MediaEngine/include/StatRecords.h"
#include "av/client/AVAudioDeviceMgrImpl.h"
#include "av/client/AVAudioPorts.h"
#include "av/client/AVCallbackSafe.h"
#include "av/client/AVDevicePorts.h"
#include "av/client/AVUtil.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "avbase/common/MainThreadTask.h"

// Level 1 is used for failures and level 2 for progress.
#define ACTRL_LOG(level, ...) AVLOG((level), "Client", __VA_ARGS__)

namespace morvane::av {

namespace {

constexpr char kActrlNotOnMain[] = "ERROR. AV_ERR_NOT_ON_MAIN_THREAD.";
constexpr char kActrlNoRoom[] = "ERROR. AV_ERR_ROOM_NOT_EXIST.";
constexpr char kActrlNoLogic[] = "******ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.";
constexpr char kActrlNoLogicShort[] = "ERROR. AV_ERR_ROOM_NOT_EXIST. logic == NULL.";
// Given to volume completions when the conversion succeeded but the audio logic was gone by the
// time the volumes should be applied.
constexpr std::int32_t kActrlNoLogicCode = 1000;
// Sent with kAVErrExclusive to a stored microphone or speaker completion that a later request
// displaces.
constexpr char kActrlReplaced[] = "replaced by a newer request";

// Which sources hand the block back to the engine, and the answer for an empty slot.
constexpr bool kActrlHandsBack[AVAudioCtrlImpl::kDataSources] = {false, true,  false, true, false,
                                                                 false, false, true,  false};
// Indexed by source: 1, 3, 6 and 7 answer -1, the others 0. The same value is returned when the
// context is null or the control is no longer alive, so a late block is treated like one for an
// empty slot.
constexpr std::int32_t kActrlEmptyResult[AVAudioCtrlImpl::kDataSources] = {0, -1, 0,  -1, 0,
                                                                           0, -1, -1, 0};

// The controls alive: a block the engine delivers after its control went finds it missing here.
// Blocks hold the shared side for their whole delivery; a control's destruction takes the
// exclusive side to leave the set.
std::shared_mutex g_actrlLiveLock;
// Allocated once and never freed, so the set itself outlives static destruction. Callers hold
// g_actrlLiveLock: the exclusive side to insert or erase, the shared side to look up.
std::set<const AVAudioCtrlImpl*>& ActrlLive() {
  static auto* live = new std::set<const AVAudioCtrlImpl*>;
  return *live;
}

// Only logs, despite the AV_ASSERT text: execution goes on and the caller chooses what to return.
bool ActrlOnMain() {
  if (IsOnMainThread()) return true;
  ACTRL_LOG(1, "AV_ASSERT %s", kActrlNotOnMain);
  return false;
}

// A missing context counts as not being in a room.
bool ActrlInRoom() {
  auto ctx = GetAVAudioContext();
  if (ctx != nullptr && ctx->IsRoomEntered()) return true;
  ACTRL_LOG(1, "AV_ASSERT %s", kActrlNoRoom);
  return false;
}

// The main-thread and room checks followed by the audio logic; empty (each failure logged) when
// one fails. `*code` names the failure: 1007, 1201, or 0 for a missing logic.
AVObjectPtr<AVGAudioLogic> ActrlChecked(bool thread, const char* noLogic, std::int32_t* code) {
  *code = 0;
  // The order of the checks decides the reported code: a call from the wrong thread outside a room
  // reports the thread error. With `thread` false the caller may be on any thread.
  if (thread && !ActrlOnMain()) {
    *code = kAVErrNotOnMainThread;
    return {};
  }
  if (!ActrlInRoom()) {
    *code = kAVErrRoomNotExist;
    return {};
  }
  // A missing logic leaves *code at 0, which alone would read as success. Callers must therefore
  // test the returned pointer first and pick their own code for that case.
  AVObjectPtr<AVGAudioLogic> logic = AcquireAVAudioLogic();
  if (!logic) ACTRL_LOG(1, "%s", noLogic);
  return logic;
}

// The audio device manager with a reference; null (logged) when missing or being destroyed.
AVObjectPtr<AVAudioDeviceMgrImpl> ActrlManager(const char* missing) {
  // Adopt takes over the reference that AcquireAudioDeviceMgr returned, so the manager stays alive
  // for as long as the caller keeps the result.
  AVObjectPtr<AVAudioDeviceMgrImpl> mgr;
  auto ctx = GetAVAudioContext();
  if (ctx != nullptr) mgr.Adopt(ctx->AcquireAudioDeviceMgr());
  if (!mgr) ACTRL_LOG(1, "%s", missing);
  return mgr;
}

}  // namespace

// Binds the conversion callback to this object's two result methods, then enters the live set.
// Until it is in that set, blocks and device reports that name this control are ignored.
AVAudioCtrlImpl::AVAudioCtrlImpl()
    : conversion_callback_(this, &AVAudioCtrlImpl::ToTinyidSuccess,
                           &AVAudioCtrlImpl::ToTinyidError) {
  ACTRL_LOG(2, "AVAudioCtrlImpl::AVAudioCtrlImpl");
  std::unique_lock<std::shared_mutex> g(g_actrlLiveLock);
  ActrlLive().insert(this);
}

// The order matters: unregister from the engine, leave the live set, answer what is still waiting,
// and only then release the frame callbacks. Leaving the set waits for deliveries in progress,
// which hold the shared lock, so the control must not be destroyed from inside a frame callback:
// that thread would wait for itself.
AVAudioCtrlImpl::~AVAudioCtrlImpl() {
  ACTRL_LOG(2, "AVAudioCtrlImpl::~AVAudioCtrlImpl");
  // The engine keeps calling registered functions until they are unregistered; a block already
  // under way finishes before the control leaves the live set.
  if (AVObjectPtr<AVGAudioLogic> logic = AcquireAVAudioLogic()) {
    for (std::uint32_t s = 0; s < kDataSources; ++s) {
      bool registered = false;
      {
        // The mutex covers only the look at the slot. It is free again before the engine is
        // called, because Deliver needs the same mutex.
        std::lock_guard<std::mutex> g(slots_[s].mu);
        registered = static_cast<bool>(slots_[s].callback);
      }
      if (registered) logic->UnregistAudioDataCallback(s, DataFunction(s));
    }
  }
  {
    std::unique_lock<std::shared_mutex> g(g_actrlLiveLock);
    ActrlLive().erase(this);
  }
  Completions left;
  {
    // Both completion lists are collected under the lock and answered after it is released, since
    // a completion may call back into code that takes the same lock.
    std::lock_guard<std::mutex> g(conversion_lock_);
    left.swap(chain_completions_);
    for (auto& c : queued_completions_) left.push_back(std::move(c));
    queued_completions_.clear();
    jobs_.clear();
    pending_.clear();
    queue_.clear();
  }
  // Accepted volume requests are answered once, also when the control goes first.
  Answer(left, kAVErrFail, "");
  // So are accepted microphone and speaker requests: their device's report comes to nobody now.
  for (AVObjectPtr<AVEnableCallbackSafe>* slot : {&mic_completion_, &speaker_completion_}) {
    // The completion is moved out first, so the member is already empty while OnComplete runs.
    // Both devices are reported as not enabled, whatever had been requested.
    AVObjectPtr<AVEnableCallbackSafe> pending(std::move(*slot));
    if (pending) pending->OnComplete(false, kAVErrRoomNotExist, "");
  }
  // Counts down from kDataSources - 1 to 0; the test compares before decrementing, which keeps the
  // unsigned index from wrapping inside the body.
  for (std::uint32_t s = kDataSources; s-- > 0;) {
    std::lock_guard<std::mutex> g(slots_[s].mu);
    slots_[s].callback.Reset();
  }
}

// --- forwards to the audio logic ---------------------------------------------------------

void AVAudioCtrlImpl::PauseAudio() {
  std::int32_t code = 0;
  if (auto logic = ActrlChecked(true, kActrlNoLogicShort, &code)) logic->PauseAudio();
}

void AVAudioCtrlImpl::ResumeAudio() { ResumeAudioResult(); }

// The result tells only that the request was handed to the audio logic, not that audio is running
// again.
bool AVAudioCtrlImpl::ResumeAudioResult() {
  std::int32_t code = 0;
  auto logic = ActrlChecked(true, kActrlNoLogicShort, &code);
  if (!logic) return false;
  logic->ResumeAudio();
  return true;
}

bool AVAudioCtrlImpl::EnableLoopback(bool enable) {
  std::int32_t code = 0;
  auto logic = ActrlChecked(true, kActrlNoLogic, &code);
  return logic ? logic->EnableLoopback(enable) : false;
}

// The output is cleared before the checks, so each failure leaves an empty string and never a
// stale value. A null `value` returns before anything is checked or logged. The only known name is
// "param_loopbackbuffer".
void AVAudioCtrlImpl::GetAudioEngineParam(const std::string& name, std::string* value) {
  if (value == nullptr) return;
  value->clear();
  if (!ActrlOnMain() || !ActrlInRoom()) return;
  if (name != "param_loopbackbuffer") {
    ACTRL_LOG(1, "Error! GetAudioEngineParam %s not define!", name.c_str());
    return;
  }
  AVObjectPtr<AVGAudioLogic> logic = AcquireAVAudioLogic();
  if (!logic) {
    ACTRL_LOG(1, "******ERROR. GetAudioEngineParam. logic == NULL.");
    return;
  }
  *value = logic->GetLoopbackBufferText();
}

// Accepts categories 0 to 7. Asking for the current one answers kAVErrHasInTheState without
// touching the engine, so callers must be ready for a non-zero code that means nothing had to
// change.
std::int32_t AVAudioCtrlImpl::ChangeAudioCategory(std::uint32_t category) {
  if (!ActrlOnMain()) return kAVErrNotOnMainThread;
  if (!ActrlInRoom()) return kAVErrRoomNotExist;
  if (category >= 8) {
    ACTRL_LOG(1, "******ERROR. category value invalid.");
    return AV_ERR_INVALID_ARGUMENT;
  }
  AVObjectPtr<AVGAudioLogic> logic = AcquireAVAudioLogic();
  if (!logic) {
    ACTRL_LOG(1, "%s", kActrlNoLogic);
    return kAVErrRoomNotExist;
  }
  if (logic->GetCurrentAudioCategory() == static_cast<std::int32_t>(category))
    return kAVErrHasInTheState;
  return logic->SetAudioCategory(category);
}

std::int32_t AVAudioCtrlImpl::GetAudioCategory(std::int32_t* category) {
  std::int32_t code = 0;
  auto logic = ActrlChecked(true, kActrlNoLogic, &code);
  // Code 0 here means the logic was missing, so it is turned into kAVErrFail to keep it from
  // looking like success.
  if (!logic) return code != 0 ? code : kAVErrFail;
  std::int32_t value = 0;
  std::int32_t r = logic->GetAudioCategory(&value);
  if (category != nullptr) *category = value;
  return r != 0 ? kAVErrFail : 0;
}

bool AVAudioCtrlImpl::SetAudioOutputMode(std::uint32_t mode) {
  std::int32_t code = 0;
  auto logic = ActrlChecked(true, kActrlNoLogic, &code);
  if (!logic) return false;
  logic->SetAudioOutputMode(mode);
  ACTRL_LOG(2, "******SetAudioOutputModeing...");
  // Remembered only once the logic was there to take it; EnableDevice applies it again after each
  // accepted speaker selection.
  output_mode_ = mode;
  return true;
}

// Works from any thread: only the room is checked. Types 0 to 10 are accepted.
std::int32_t AVAudioCtrlImpl::SetVoiceChangeType(std::int32_t type) {
  if (!ActrlInRoom()) return kAVErrRoomNotExist;
  if (type < 0 || type > 10) {
    ACTRL_LOG(1, "******ERROR. SetVoiceChangeType value invalid.");
    return AV_ERR_INVALID_ARGUMENT;
  }
  AVObjectPtr<AVGAudioLogic> logic = AcquireAVAudioLogic();
  if (!logic) {
    ACTRL_LOG(1, "%s", kActrlNoLogic);
    return kAVErrFail;
  }
  // A non-zero type is noted in the quality statistics before the engine is asked, so it is
  // recorded whatever the engine answers. Type 0 leaves the statistics as they were.
  if (type != 0) {
    if (auto stats = GetAVDeviceQualityStatistics()) stats->SetFeatureState(5, type);
  }
  return logic->SetVoiceChangeType(static_cast<std::uint32_t>(type));
}

std::uint32_t AVAudioCtrlImpl::GetPlayVolume() {
  std::int32_t code = 0;
  auto logic = ActrlChecked(true, kActrlNoLogic, &code);
  // 0 is also the answer when a check fails, so it cannot be told apart from a real volume of 0.
  if (!logic) return 0;
  std::uint32_t volume = 0;
  logic->GetPlayVolume(&volume);
  return volume;
}

void AVAudioCtrlImpl::SetPlayVolume(std::uint32_t volume) {
  std::int32_t code = 0;
  if (auto logic = ActrlChecked(true, kActrlNoLogic, &code)) logic->SetPlayVolume(volume);
}

bool AVAudioCtrlImpl::EnableVADResult(bool enable) {
  std::int32_t code = 0;
  auto logic = ActrlChecked(true, kActrlNoLogic, &code);
  if (!logic) return false;
  bool r = logic->EnableVAD(enable);
  ACTRL_LOG(2, "EnableVAD ret = %d.", r ? 1 : 0);
  return r;
}

bool AVAudioCtrlImpl::IsVADEnable() {
  std::int32_t code = 0;
  auto logic = ActrlChecked(true, kActrlNoLogic, &code);
  return logic ? logic->IsVADEnable() : false;
}

bool AVAudioCtrlImpl::IsPlaying() {
  std::int32_t code = 0;
  auto logic = ActrlChecked(true, kActrlNoLogicShort, &code);
  return logic ? logic->IsPlaying() : false;
}

bool AVAudioCtrlImpl::IsRecording() {
  std::int32_t code = 0;
  auto logic = ActrlChecked(true, kActrlNoLogicShort, &code);
  return logic ? logic->IsRecording() : false;
}

// Looks up the member's tiny id and asks the engine for that member's level. Each failure answers
// -1: a failed check, no id manager, or an identifier that maps to 0, which stands for unknown.
std::int32_t AVAudioCtrlImpl::GetDynamicVolume(const std::string& identifier) {
  constexpr std::int32_t kNone = -1;  // all 32 bits set
  std::int32_t code = 0;
  auto logic = ActrlChecked(true, kActrlNoLogic, &code);
  if (!logic) return kNone;
  OpenIdManager* ids = nullptr;
  if (!OpenIdManager::GetInstance(&ids)) {
    ACTRL_LOG(1, "******ERROR. . can note get manager.");
    return kNone;
  }
  std::uint64_t tinyId = ids->IdentifierToTinyId(identifier);
  ids->Release();
  if (tinyId == 0) {
    ACTRL_LOG(1, "identifier to tiny_id failed");
    return kNone;
  }
  return static_cast<std::int32_t>(logic->GetDynamicVolume(tinyId));
}

// --- devices -------------------------------------------------------------------------------

bool AVAudioCtrlImpl::EnableMic(bool enable, AVEnableCallbackSafe* completion) {
  ACTRL_LOG(2, "******EnableMic. isEnable = %d", enable ? 1 : 0);
  return EnableDevice(true, enable, completion);
}

bool AVAudioCtrlImpl::EnableSpeaker(bool enable, AVEnableCallbackSafe* completion) {
  ACTRL_LOG(2, "******EnableSpeaker. isEnable = %d", enable ? 1 : 0);
  return EnableDevice(false, enable, completion);
}

// Shared path of EnableMic and EnableSpeaker. False means the request was not accepted and
// `completion` will not be called. True means it is stored and answered later: by the device
// report, by a newer request for the same device, or by the destructor.
bool AVAudioCtrlImpl::EnableDevice(bool mic, bool enable, AVEnableCallbackSafe* completion) {
  if (!ActrlOnMain() || !ActrlInRoom()) return false;
  AVObjectPtr<AVAudioDeviceMgrImpl> mgr = ActrlManager("******ERROR. AV_ERR_DEVICE_NOT_EXIST.");
  if (!mgr) return false;
  // Registered again on each request and before the selection, so that the report for this
  // selection comes to this control.
  mgr->SetDeviceOperationCallback(&AVAudioCtrlImpl::OnAudioDeviceOperationCallback, this);
  std::int32_t r = mic ? mgr->SelectInputDevice(kDeviceTypeMic, enable)
                       : mgr->SelectOutputDevice(kDeviceTypePlayer, enable);
  if (r != 0) {
    ACTRL_LOG(1,
              mic ? "******ERROR. EnableMic failed ret = %d."
                  : "******ERROR. EnableSpeaker failed ret = %d.",
              r);
    return false;
  }
  // The remembered output mode is applied after enabling and disabling alike, and its result does
  // not affect the answer.
  if (!mic) SetAudioOutputMode(output_mode_);
  // A completion still stored is one whose device never reported back (the manager accepts a
  // selection only once the previous one reported): its caller hears that this request
  // replaced it before the slot takes the new one.
  AVObjectPtr<AVEnableCallbackSafe>& slot = mic ? mic_completion_ : speaker_completion_;
  bool& requested = mic ? mic_requested_ : speaker_requested_;
  // A loop because OnComplete may itself request the same device and fill the slot again. Example:
  // an enable is waiting and a disable arrives; the waiting completion gets (true,
  // kAVErrExclusive, "replaced by a newer request"), then the slot takes the new completion and
  // `requested` becomes false.
  while (slot) {
    AVObjectPtr<AVEnableCallbackSafe> replaced(std::move(slot));
    replaced->OnComplete(requested, kAVErrExclusive, kActrlReplaced);
  }
  slot.Assign(completion);
  // Kept only to tell a displaced completion what it had asked for; a regular device report uses
  // its own `oper` value.
  requested = enable;
  ACTRL_LOG(2, mic ? "******EnableMicing..." : "******EnableSpeakering...");
  return true;
}

// Receives the device manager's report and answers the completion waiting for that kind of device.
// customData is the control given in EnableDevice; it is only compared as a pointer until the live
// set confirms it.
void AVAudioCtrlImpl::OnAudioDeviceOperationCallback(AVDeviceMgr* mgr, std::int32_t oper,
                                                     const std::string& deviceId,
                                                     std::int32_t retCode, void* customData) {
  ACTRL_LOG(2, "******oper = %d, deviceId = %s, retCode = %d.", oper, deviceId.c_str(), retCode);
  AVDevice* device = mgr != nullptr ? mgr->GetDeviceById(deviceId) : nullptr;
  if (device == nullptr) {
    ACTRL_LOG(1, "******ERROR. AV_ERR_DEVICE_NOT_EXIST.");
    return;
  }
  auto* self = static_cast<AVAudioCtrlImpl*>(customData);
  if (self == nullptr) {
    ACTRL_LOG(1, "******ERROR. AV_ERR_FAIL.");
    return;
  }
  {
    // The manager may outlive the control that registered this handler.
    std::shared_lock<std::shared_mutex> live(g_actrlLiveLock);
    if (ActrlLive().count(self) == 0) return;
  }
  if (retCode != 0) {
    ACTRL_LOG(1, "******ERROR. DeviceOperation failed. retCode = %d.", retCode);
  } else {
    ACTRL_LOG(2, "******DeviceOperation OK. retCode = %d.", retCode);
  }
  AVObjectPtr<AVEnableCallbackSafe>* slot = nullptr;
  if (device->GetType() == kDeviceTypeMic) {
    slot = &self->mic_completion_;
  } else if (device->GetType() == kDeviceTypePlayer) {
    slot = &self->speaker_completion_;
  } else {
    // Other device types have no completion waiting here.
    return;
  }
  // Emptied before the call, so that a completion may at once issue a new request for the same
  // device. oper 1 is passed on as enabled, other values as disabled.
  AVObjectPtr<AVEnableCallbackSafe> completion(std::move(*slot));
  if (completion) completion->OnComplete(oper == 1, retCode, "");
}

// Needs neither the main thread nor a room; 3 is the answer when there is no device manager.
std::int32_t AVAudioCtrlImpl::GetMicState() {
  AVObjectPtr<AVAudioDeviceMgrImpl> mgr = ActrlManager("******ERROR. AV_ERR_DEVICE_NOT_EXIST.");
  return mgr ? mgr->GetDeviceState(kDeviceTypeMic) : 3;
}

std::int32_t AVAudioCtrlImpl::GetSpeakerState() {
  AVObjectPtr<AVAudioDeviceMgrImpl> mgr = ActrlManager("******ERROR. AV_ERR_DEVICE_NOT_EXIST.");
  return mgr ? mgr->GetDeviceState(kDeviceTypePlayer) : 3;
}

// `what`: 0 get, 1 set, 2 dynamic.
std::uint32_t AVAudioCtrlImpl::DeviceVolume(const char* type, int what, std::uint32_t value) {
  if (what == 1) ACTRL_LOG(2, "SetVolume. volume = %d.", value);
  if (!ActrlOnMain() || !ActrlInRoom()) return 0;
  AVObjectPtr<AVAudioDeviceMgrImpl> mgr = ActrlManager("ERROR. AV_ERR_DEVICE_NOT_EXIST.");
  if (!mgr) return 0;
  std::vector<AVDevice*> devices = mgr->GetDeviceList(type);
  // Only the first device of the type is used. An empty list, or a first entry that is not an
  // AVAudioDevice, ends in the same error and 0.
  auto* audio = devices.empty() ? nullptr : dynamic_cast<AVAudioDevice*>(devices.front());
  if (audio == nullptr) {
    ACTRL_LOG(1, "ERROR. AV_ERR_DEVICE_NOT_EXIST.");
    return 0;
  }
  std::uint32_t read = 0;
  if (what == 0) {
    read = audio->GetVolume();
  } else if (what == 1) {
    audio->SetVolume(value);
    // A set answers 0 like a failure does; the two setters ignore the value.
    return 0;
  } else {
    read = audio->GetDynamicVolume();
  }
  ACTRL_LOG(2, "volume = %d.", read);
  return read;
}

std::uint32_t AVAudioCtrlImpl::GetMicVolume() { return DeviceVolume(kDeviceTypeMic, 0, 0); }
void AVAudioCtrlImpl::SetMicVolume(std::uint32_t v) { DeviceVolume(kDeviceTypeMic, 1, v); }
std::uint32_t AVAudioCtrlImpl::GetMicDynamicVolume() { return DeviceVolume(kDeviceTypeMic, 2, 0); }
std::uint32_t AVAudioCtrlImpl::GetSpeakerVolume() { return DeviceVolume(kDeviceTypePlayer, 0, 0); }
void AVAudioCtrlImpl::SetSpeakerVolume(std::uint32_t v) { DeviceVolume(kDeviceTypePlayer, 1, v); }
std::uint32_t AVAudioCtrlImpl::GetSpeakerDynamicVolume() {
  return DeviceVolume(kDeviceTypePlayer, 2, 0);
}

// --- per-member volumes ----------------------------------------------------------------------

void AVAudioCtrlImpl::Answer(Completions& completions, std::int32_t code,
                             const std::string& message) {
  // Must run without conversion_lock_, since a completion may call SetSpeakerAudioVolume, which
  // takes it. The first argument is true for success and failure alike; the outcome is in `code`.
  // Null entries are skipped, and clearing the list drops the references.
  for (auto& c : completions) {
    if (c) c->OnComplete(true, code, message);
  }
  completions.clear();
}

// Creates and starts one conversion job; the caller holds conversion_lock_. The job's key is known
// only after Start, and the result methods take the same lock, so they cannot look the key up
// before it is stored in jobs_. The job must therefore not report on this thread from inside
// Start.
bool AVAudioCtrlImpl::StartJobLocked(const std::vector<std::string>& identifiers) {
  IdentifierToTinyIdJob* job = nullptr;
  if (!IdentifierToTinyIdJob::Create(&job) || job == nullptr) return false;
  std::uint32_t key = 0;
  bool started = job->Start(GetSdkAppId(), GetAccountType(), GetAppIdAt3rd(), identifiers,
                            conversion_callback_.get(), &key);
  if (started) {
    // Takes over the reference from Create, and jobs_ keeps the job alive until its result
    // arrives. When the start fails, that reference is released instead.
    AVObjectPtr<IdToIdJobBase> held;
    held.Adopt(job);
    jobs_[key] = std::move(held);
  } else {
    job->Release();
  }
  return started;
}

std::int32_t AVAudioCtrlImpl::SetSpeakerAudioVolume(const std::vector<std::string>& identifiers,
                                                    const std::vector<float>& volumes,
                                                    const std::vector<float>& timeIns,
                                                    const std::vector<float>& timeOuts,
                                                    AVEnableCallbackSafe* completion) {
  if (!ActrlInRoom()) return kAVErrRoomNotExist;
  if (identifiers.empty() || volumes.empty()) {
    ACTRL_LOG(1, "AVAudioCtrlImpl::SetSpeakerAudioVolume, listIdentifier or listVolume size is 0");
    return AV_ERR_INVALID_ARGUMENT;
  }
  // The four lists are taken in step: a shorter one would be read past its end.
  if (volumes.size() != identifiers.size() || timeIns.size() != identifiers.size() ||
      timeOuts.size() != identifiers.size()) {
    ACTRL_LOG(1, "AVAudioCtrlImpl::SetSpeakerAudioVolume, lists of unequal length");
    return AV_ERR_INVALID_ARGUMENT;
  }
  ACTRL_LOG(2, "AVAudioCtrlImpl::SetSpeakerAudioVolume");
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    // All entries are checked before any state changes, so one bad value rejects the whole call.
    // Volumes run from 0 to 1, both times from 0 to 10000, limits included.
    if (volumes[i] < 0.0f || volumes[i] > 1.0f || timeIns[i] < 0.0f || timeIns[i] > 10000.0f ||
        timeOuts[i] < 0.0f || timeOuts[i] > 10000.0f) {
      return AV_ERR_INVALID_ARGUMENT;
    }
  }
  // Declared before the lock guard, so on a failed start the reference is dropped only after the
  // lock is released. A non-zero return never calls the completion; 0 means it will be answered
  // through the chain.
  AVObjectPtr<AVEnableCallbackSafe> held(completion);
  std::lock_guard<std::mutex> g(conversion_lock_);
  bool queuedAny = false;
  // While a job runs, an identifier it already covers keeps its place and only gets new values;
  // others go to the queue, where a repeat overwrites the earlier entry. Example: a job for "a" is
  // running and a call sets a to 0.5 and b to 0.8. "a" is updated in pending_ and goes out with
  // the running job, "b" waits in queue_, and the completion waits for the job that carries "b".
  if (in_flight_) {
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
      if (pending_.count(identifiers[i]) != 0) continue;
      bool alreadyQueued = false;
      for (Queued& q : queue_) {
        if (q.identifier != identifiers[i]) continue;
        q.value = {volumes[i], timeIns[i], timeOuts[i]};
        alreadyQueued = true;
      }
      if (!alreadyQueued) queue_.push_back({identifiers[i], {volumes[i], timeIns[i], timeOuts[i]}});
      queuedAny = true;
    }
  }
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    // Queued identifiers wait outside the table until their job starts.
    bool queued = false;
    for (const Queued& q : queue_) queued = queued || q.identifier == identifiers[i];
    // An identifier is in pending_ or in queue_, not in both. In a list that names one twice, the
    // last values win.
    if (!queued) pending_[identifiers[i]] = {volumes[i], timeIns[i], timeOuts[i]};
  }
  if (in_flight_) {
    // The call is answered by the job that applies the last of its requests.
    if (held) (queuedAny ? queued_completions_ : chain_completions_).push_back(std::move(held));
    return 0;
  }
  if (!StartJobLocked(identifiers)) {
    // The entries just added are taken out again, since no job will come to apply them.
    for (const std::string& id : identifiers) pending_.erase(id);
    return kAVErrFail;
  }
  in_flight_ = true;
  if (held) chain_completions_.push_back(std::move(held));
  return 0;
}

// Conversion result: stores the new ids, applies the pending volumes, answers the calls that
// waited for them and starts the next job if anything was queued meanwhile. Each pair holds the
// tiny id first and the identifier second.
void AVAudioCtrlImpl::ToTinyidSuccess(std::uint32_t key, const std::vector<IdPair>& pairs) {
  OpenIdManager* ids = nullptr;
  if (!OpenIdManager::GetInstance(&ids)) {
    ACTRL_LOG(1, "OpenIdService::GetInstance faield,failed to Save openIdList");
    return;
  }
  ids->AddIdList(pairs);
  ids->Release();
  std::vector<std::uint64_t> tinyIds;
  std::vector<float> volumes, timeIns, timeOuts;
  Completions done;
  AVObjectPtr<IdToIdJobBase> finished;
  {
    std::lock_guard<std::mutex> g(conversion_lock_);
    for (const IdPair& p : pairs) {
      auto it = pending_.find(p.second);
      // Identifiers nobody waits for are skipped, which also covers a pair that appears twice: the
      // first one has removed the entry.
      if (it == pending_.end()) continue;
      tinyIds.push_back(p.first);
      volumes.push_back(it->second.volume);
      timeIns.push_back(it->second.timeIn);
      timeOuts.push_back(it->second.timeOut);
      pending_.erase(it);
    }
    auto job = jobs_.find(key);
    if (job != jobs_.end()) {
      // Moved out rather than erased in place, so this reference to the job is dropped when the
      // method returns, outside the lock.
      finished = std::move(job->second);
      jobs_.erase(job);
    }
    // Takes only the calls served by this job; those waiting for queued identifiers stay in
    // queued_completions_.
    done.swap(chain_completions_);
  }
  AVObjectPtr<AVGAudioLogic> logic = AcquireAVAudioLogic();
  if (!logic) {
    ACTRL_LOG(1, "%s", kActrlNoLogic);
    // Without the logic the chain ends here: nothing queued can be applied either.
    {
      std::lock_guard<std::mutex> g(conversion_lock_);
      in_flight_ = false;
      queue_.clear();
      pending_.clear();
      // The queued calls are answered together with the current ones, because the queue they
      // waited for has just been dropped.
      for (auto& c : queued_completions_) done.push_back(std::move(c));
      queued_completions_.clear();
    }
    Answer(done, kActrlNoLogicCode, "");
    return;
  }
  for (std::size_t i = 0; i < tinyIds.size(); ++i) {
    ACTRL_LOG(2, "AVAudioCtrlImpl::ToTinyidSuccess, uin = %llu, volume = %f",
              static_cast<unsigned long long>(tinyIds[i]), volumes[i]);
  }
  // Runs without conversion_lock_. The four lists were filled together above, so equal positions
  // belong to the same member.
  std::int32_t code = logic->SetSpeakerAudioVolume(tinyIds, volumes, timeIns, timeOuts);
  Answer(done, code, "");
  std::unique_lock<std::mutex> g(conversion_lock_);
  // Cleared only after the completions were answered. A request made from inside one of them still
  // sees a running job and joins the chain, and its queued identifiers are picked up just below
  // instead of starting a second job.
  in_flight_ = false;
  if (queue_.empty()) return;
  std::vector<std::string> next;
  for (const Queued& q : queue_) {
    ACTRL_LOG(2,
              "AVAudioCtrlImpl::NeedSetSpeakerAudioVolume Request, identifier = %s, volume = %f, "
              "timein = %f, timeout = %f",
              q.identifier.c_str(), q.value.volume, q.value.timeIn, q.value.timeOut);
    // Queued values become pending before the job starts, so that its result finds them.
    pending_[q.identifier] = q.value;
    next.push_back(q.identifier);
  }
  queue_.clear();
  // The calls that waited for the queue now belong to the job about to start.
  chain_completions_.swap(queued_completions_);
  if (StartJobLocked(next)) {
    in_flight_ = true;
  } else {
    for (const std::string& id : next) pending_.erase(id);
    Completions failed;
    failed.swap(chain_completions_);
    // Unlocked by hand, as the failed completions may call back into this class.
    g.unlock();
    Answer(failed, kAVErrFail, "");
  }
}

// A failed conversion ends the whole chain: queued requests are dropped too, and their calls get
// the same code and message as those of the failed job. The next request then starts a fresh job.
void AVAudioCtrlImpl::ToTinyidError(std::uint32_t key, std::int32_t code,
                                    const std::string& message) {
  ACTRL_LOG(1, "AVAudioCtrlImpl::ToTinyidError error, code = %d, str = %s", code, message.c_str());
  Completions done;
  {
    std::lock_guard<std::mutex> g(conversion_lock_);
    jobs_.erase(key);
    in_flight_ = false;
    queue_.clear();
    pending_.clear();
    done.swap(chain_completions_);
    for (auto& c : queued_completions_) done.push_back(std::move(c));
    queued_completions_.clear();
  }
  Answer(done, code, message);
}

std::size_t AVAudioCtrlImpl::PendingVolumesForTesting() {
  std::lock_guard<std::mutex> g(conversion_lock_);
  return pending_.size();
}
std::size_t AVAudioCtrlImpl::QueuedVolumesForTesting() {
  std::lock_guard<std::mutex> g(conversion_lock_);
  return queue_.size();
}
std::size_t AVAudioCtrlImpl::JobsForTesting() {
  std::lock_guard<std::mutex> g(conversion_lock_);
  return jobs_.size();
}
bool AVAudioCtrlImpl::InFlightForTesting() {
  std::lock_guard<std::mutex> g(conversion_lock_);
  return in_flight_;
}

// --- quality text ----------------------------------------------------------------------------

std::string AVAudioCtrlImpl::GetQualityTips() {
  if (!ActrlOnMain() || !ActrlInRoom()) return std::string();
  AVObjectPtr<AVGAudioLogic> logic = AcquireAVAudioLogic();
  if (!logic) {
    ACTRL_LOG(1, "%s", kActrlNoLogicShort);
    return std::string();
  }
  auto ctx = GetAVAudioContext();
  if (ctx == nullptr || !ctx->HasSession()) {
    ACTRL_LOG(1, "ERROR. AV_ERR_ROOM_NOT_EXIST. session == NULL.");
    return std::string();
  }
  AudioStat stat;
  logic->GetAudioStat(&stat, 0);
  // Share of received packages in percent, with 0 when none were expected so that nothing is
  // divided by zero. Example: 190 received of 200 gives 190 * 100.0 / 200 = 95.00%.
  double rate = stat.total_package != 0 ? stat.real_recv_pkg * 100.0 / stat.total_package : 0.0;
  std::string codec = FormatString(
      "编解码[Qua=%u, QuaValid=%u, RealPkg=%u, TotalPkg=%u, PkgRate=%0.2f%%, LossCnt=%u, "
      "Flow=%u, Jitter=%u]\r\n",
      stat.audio_quality, static_cast<unsigned>(stat.qualityValid), stat.real_recv_pkg,
      stat.total_package, rate, stat.lossCount, stat.flow, stat.jitter);
  AudioQosParam qos;
  logic->GetAudioQosParam(&qos);
  // The last figure shows only the remainder by 100: a scale factor of 250 is printed as 50.
  std::string flow = FormatString(
      "流控下发[CodecType=%u, SampleRate=%u, BR=%u, PackMS=%u, NM=%u+%u, MTU=%u, INFEC=%u, "
      "JC=%u[%u,%u], DS=%u]\r\n",
      qos.codec_type, qos.sample_rate, qos.bitrate, qos.pack_duration, qos.recn, qos.recm,
      qos.audio_mtu, qos.lost, qos.jitter_min_delay_ms, qos.jitter_min_max_delay_ms,
      qos.jitter_max_max_delay_ms, qos.jitter_drop_scale_factor % 100);
  std::string other = FormatString("其他[AudioCategory=%u]\r\n",
                                   static_cast<unsigned>(logic->GetCurrentAudioCategory()));
  std::string device =
      FormatString("音频设备状态:\r\n mic_state:%u \r\n speaker_state:%u\r\n",
                   static_cast<unsigned>(GetMicState()), static_cast<unsigned>(GetSpeakerState()));
  // The engine is told one byte less than the buffer holds. With the buffer zeroed first, the last
  // byte stays 0 and ends the string even if all 2047 bytes are written.
  char buffer[2048];
  std::memset(buffer, 0, sizeof buffer);
  logic->GetEngineStat(buffer, sizeof buffer - 1);
  ACTRL_LOG(2, "audio ctrl succ");
  return "音频部分:\r\n" + codec + flow + device + std::string(buffer) + other;
}

// --- external audio ---------------------------------------------------------------------------

namespace {

// The room and logic checks of the external operations (no thread check).
AVObjectPtr<AVGAudioLogic> ActrlExternal(std::int32_t* code) {
  // The detailed code is dropped: for external audio, no room and no logic both answer
  // kAVErrRoomNotExist. These calls may come from any thread.
  std::int32_t c = 0;
  auto logic = ActrlChecked(false, kActrlNoLogic, &c);
  *code = logic ? 0 : kAVErrRoomNotExist;
  return logic;
}

// Folds each non-zero engine answer into kAVErrFail.
std::int32_t ActrlCode(std::int32_t engine) { return engine != 0 ? kAVErrFail : 0; }

}  // namespace

std::int32_t AVAudioCtrlImpl::FillExternalAudioFrame(const std::uint8_t* data, std::uint32_t length,
                                                     std::uint32_t sampleRate,
                                                     std::uint32_t channels, std::uint32_t bits) {
  std::int32_t code = 0;
  auto logic = ActrlExternal(&code);
  if (!logic) return code;
  // The signed casts reject 0 as well as values of 2^31 and above, which turn negative. Only
  // 16-bit samples are accepted.
  if (bits != 16 || static_cast<std::int32_t>(length) <= 0 ||
      static_cast<std::int32_t>(sampleRate) <= 0 || static_cast<std::int32_t>(channels) <= 0) {
    ACTRL_LOG(1, "******ERROR. FillExternalAudioFrame value invalid.");
    return AV_ERR_INVALID_ARGUMENT;
  }
  return ActrlCode(logic->FillExternalAudioFrame(data, length, sampleRate, channels, 16));
}

std::int32_t AVAudioCtrlImpl::EnableExternalCapCode(bool enable) {
  std::int32_t code = 0;
  auto logic = ActrlExternal(&code);
  return logic ? ActrlCode(logic->EnableExternalCap(enable)) : code;
}

bool AVAudioCtrlImpl::IsEnableExternalCap() {
  std::int32_t code = 0;
  auto logic = ActrlExternal(&code);
  return logic ? logic->IsEnableExternalCap() : false;
}

std::int32_t AVAudioCtrlImpl::EnableExternalRnd(bool enable) {
  std::int32_t code = 0;
  auto logic = ActrlExternal(&code);
  return logic ? ActrlCode(logic->EnableExternalRnd(enable)) : code;
}

bool AVAudioCtrlImpl::IsEnableExternalRnd() {
  std::int32_t code = 0;
  auto logic = ActrlExternal(&code);
  return logic ? logic->IsEnableExternalRnd() : false;
}

std::int32_t AVAudioCtrlImpl::ExternalPullRndBuffer(std::uint8_t* data, std::uint32_t length,
                                                    std::uint32_t sampleRate,
                                                    std::uint32_t channels, std::uint32_t bits) {
  std::int32_t code = 0;
  auto logic = ActrlExternal(&code);
  if (!logic) return code;
  return ActrlCode(logic->ExternalPullRndBuffer(data, length, sampleRate, channels, bits));
}

// --- audio data ------------------------------------------------------------------------------

template <std::uint32_t Source>
std::int32_t AVAudioCtrlImpl::DataFn(std::uint32_t source, std::uint8_t* data,
                                     std::uint32_t* length, AVGAudioDataFormat* format,
                                     AVGAudioDataContext* context) {
  if (context == nullptr) return kActrlEmptyResult[Source];
  // The pointer given at registration; it is checked against the live set before it is used.
  auto* self = static_cast<AVAudioCtrlImpl*>(context->user);
  // Held until Deliver has returned, which keeps the control from being destroyed under a running
  // callback. This lock is taken before the slot's mutex; keep that order.
  std::shared_lock<std::shared_mutex> live(g_actrlLiveLock);
  if (self == nullptr || ActrlLive().count(self) == 0) return kActrlEmptyResult[Source];
  // Uses the template argument, not the `source` parameter, so the slot always matches the
  // registered function.
  return self->Deliver(Source, data, length, format, context->swappedTinyId);
}

// One distinct function per source, null beyond the range. The engine is given the same pointer to
// register, to unregister and to set a gain, so these calls must all get it from here.
AVGAudioDataFunction AVAudioCtrlImpl::DataFunction(std::uint32_t source) {
  static constexpr AVGAudioDataFunction kTable[kDataSources] = {&DataFn<0>, &DataFn<1>, &DataFn<2>,
                                                                &DataFn<3>, &DataFn<4>, &DataFn<5>,
                                                                &DataFn<6>, &DataFn<7>, &DataFn<8>};
  return source < kDataSources ? kTable[source] : nullptr;
}

std::int32_t AVAudioCtrlImpl::Deliver(std::uint32_t source, std::uint8_t* data,
                                      std::uint32_t* length, AVGAudioDataFormat* format,
                                      std::uint64_t swappedTinyId) {
  DataSlot& slot = slots_[source];
  // Held through the callback, so replacing or clearing the slot waits until the current block is
  // done. The slot may have been emptied since the engine decided to call, hence the check that
  // follows.
  std::lock_guard<std::mutex> g(slot.mu);
  if (!slot.callback) return kActrlEmptyResult[source];
  const std::uint32_t original = length != nullptr ? *length : 0;
  AudioFrame frame;
  if (format != nullptr) {
    frame.desc.sample_rate = format->sampleRate;
    frame.desc.channel_num = format->channels;
    frame.desc.bits = format->bits;
  }
  frame.data_size = original;
  // The callback works directly on the engine's buffer; nothing is copied.
  frame.data = data;
  // Sources 4 and 8 get no time stamp. Source 5 carries one member's audio and takes that member's
  // stamp; the others ask with id 0.
  if (source != 4 && source != 8) {
    if (AVObjectPtr<AVGAudioLogic> logic = AcquireAVAudioLogic()) {
      std::uint64_t stamp = 0;
      if (source == 5) {
        std::uint64_t tinyId = (swappedTinyId << 32) | (swappedTinyId >> 32);
        logic->GetMemberTimeStamp(tinyId, &stamp, true);
      } else {
        logic->GetMemberTimeStamp(0, &stamp, false);
      }
      frame.timestamp = stamp;
    }
  }
  if (source == 5) {
    // The engine passes the id with its 32-bit halves exchanged. Example: 0x0000000500000001
    // becomes 0x0000000100000005.
    std::uint64_t tinyId = (swappedTinyId << 32) | (swappedTinyId >> 32);
    OpenIdManager* ids = nullptr;
    if (OpenIdManager::GetInstance(&ids)) {
      frame.identifier = ids->TinyIdToIdentifier(tinyId);
      ids->Release();
    }
  }
  std::int32_t result =
      slot.callback ? slot.callback->OnAudioFrameReceived(&frame, static_cast<std::int32_t>(source))
                    : AV_ERR_INVALID_ARGUMENT;
  // Only sources 1, 3 and 7 pass size and format back; for the others, changes the callback makes
  // to them are ignored. Example with a 1920-byte block: a callback that sets 960 yields 960, one
  // that sets 3840 yields 1920.
  if (kActrlHandsBack[source] && length != nullptr) {
    // A callback cannot grow the block: the engine's buffer is only `original` bytes long.
    *length = frame.data_size < original ? frame.data_size : original;
    if (format != nullptr) {
      format->sampleRate = frame.desc.sample_rate;
      format->channels = frame.desc.channel_num;
      format->bits = frame.desc.bits;
    }
  }
  // Each non-zero callback result reaches the engine as -1.
  return result == 0 ? 0 : -1;
}

std::int32_t AVAudioCtrlImpl::RegistAudioDataCallback(std::int32_t source,
                                                      IAVAudioFrameReceivedDelegate* callback) {
  ACTRL_LOG(2, "******RegistAudioDataCallback. src_type = %d ", source);
  if (!ActrlOnMain()) return kAVErrNotOnMainThread;
  if (!ActrlInRoom()) return kAVErrRoomNotExist;
  if (source == 8 && callback != nullptr) {
    ACTRL_LOG(1, "on windows, callback is not allowed to set");
    return AV_ERR_INVALID_ARGUMENT;
  }
  if (source < 0 || source >= static_cast<std::int32_t>(kDataSources)) {
    ACTRL_LOG(1, "******ERROR. AVAudioCtrlImpl RegistAudioDataCallback src_type = %d", source);
    return kAVErrFail;
  }
  AVObjectPtr<AVGAudioLogic> logic = AcquireAVAudioLogic();
  if (!logic) {
    ACTRL_LOG(1, "%s", kActrlNoLogic);
    return kAVErrFail;
  }
  // The previous registration of this source is removed first, so the same function is not
  // registered twice.
  UnregistAudioDataCallback(source);
  {
    // The callback is stored before the engine learns of the function, so the first block already
    // finds it.
    std::lock_guard<std::mutex> g(slots_[source].mu);
    slots_[source].callback.Assign(callback);
    if (callback == nullptr) slots_[source].callback.Reset();
  }
  std::int32_t r = logic->RegistAudioDataCallback(
      static_cast<std::uint32_t>(source), DataFunction(static_cast<std::uint32_t>(source)), this);
  // Only -1 is translated; other engine codes go to the caller unchanged.
  return r == -1 ? kAVErrFail : r;
}

namespace {
// A consumer that leaves the block alone and answers 0. It needs no control, so it is registered
// with a null user pointer, and its address is what removes it again. As it differs from the
// control's function for source 1, the two registrations stay apart.
std::int32_t ActrlMuxerFn(std::uint32_t, std::uint8_t*, std::uint32_t*, AVGAudioDataFormat*,
                          AVGAudioDataContext*) {
  return 0;
}
}  // namespace

std::int32_t AVAudioCtrlImpl::RegistAudioDataCallbackForMuxer(bool reg) {
  if (!ActrlOnMain()) return kAVErrNotOnMainThread;
  if (!ActrlInRoom()) return kAVErrRoomNotExist;
  AVObjectPtr<AVGAudioLogic> logic = AcquireAVAudioLogic();
  if (!logic) return kAVErrFail;
  // False removes the muxer's consumer again.
  std::int32_t r = reg ? logic->RegistAudioDataCallback(1, &ActrlMuxerFn, nullptr)
                       : logic->UnregistAudioDataCallback(1, &ActrlMuxerFn);
  return r == -1 ? kAVErrFail : r;
}

// Needs the main thread but no room, so a callback can still be removed after leaving while the
// audio logic exists.
std::int32_t AVAudioCtrlImpl::UnregistAudioDataCallback(std::int32_t source) {
  ACTRL_LOG(2, "******UnregistAudioDataCallback. src_type = %d ", source);
  if (!ActrlOnMain()) return kAVErrNotOnMainThread;
  AVObjectPtr<AVGAudioLogic> logic = AcquireAVAudioLogic();
  if (!logic) {
    ACTRL_LOG(1, "%s", kActrlNoLogic);
    return kAVErrRoomNotExist;
  }
  if (source < 0 || source >= static_cast<std::int32_t>(kDataSources)) {
    ACTRL_LOG(1, "******ERROR. UnregistAudioDataCallback src_type = %d", source);
    return kAVErrFail;
  }
  std::int32_t r = logic->UnregistAudioDataCallback(
      static_cast<std::uint32_t>(source), DataFunction(static_cast<std::uint32_t>(source)));
  if (r == -1) return kAVErrFail;
  // The slot is emptied only after the engine confirmed the removal; if it refuses, the callback
  // stays in place. Taking the mutex waits for a block still being delivered, so a callback must
  // not unregister its own source from within.
  if (r == 0) {
    std::lock_guard<std::mutex> g(slots_[source].mu);
    slots_[source].callback.Reset();
  }
  return r;
}

std::int32_t AVAudioCtrlImpl::UnregistAudioDataCallbackAll() {
  // Only tests that the logic exists; each call in the loop acquires it again.
  if (!AcquireAVAudioLogic()) {
    ACTRL_LOG(1, "%s", kActrlNoLogic);
    return kAVErrRoomNotExist;
  }
  for (std::int32_t s = 0; s < static_cast<std::int32_t>(kDataSources); ++s)
    UnregistAudioDataCallback(s);
  // The answers for the single sources are not collected: 0 tells only that the logic was there.
  return 0;
}

namespace {
// The format and gain operations' checks; the logic, or empty with the code in `*code`.
AVObjectPtr<AVGAudioLogic> ActrlDataChecked(std::int32_t* code) {
  auto logic = ActrlChecked(true, kActrlNoLogic, code);
  // A missing logic comes back with code 0; without this the callers would return success.
  if (!logic && *code == 0) *code = kAVErrFail;
  return logic;
}
}  // namespace

std::int32_t AVAudioCtrlImpl::SetAudioDataFormat(std::int32_t source, AudioFrameDesc desc) {
  std::int32_t code = 0;
  auto logic = ActrlDataChecked(&code);
  if (!logic) return code;
  AVGAudioDataFormat f{desc.sample_rate, desc.channel_num, desc.bits};
  return ActrlCode(logic->SetAudioDataFormat(static_cast<std::uint32_t>(source), f));
}

std::int32_t AVAudioCtrlImpl::GetAudioDataFormat(std::int32_t source, AudioFrameDesc* desc) {
  std::int32_t code = 0;
  auto logic = ActrlDataChecked(&code);
  if (!logic) return code;
  AVGAudioDataFormat f;
  std::int32_t r = logic->GetAudioDataFormat(static_cast<std::uint32_t>(source), &f);
  // Filled whether or not the engine succeeded, so callers should look at the return code before
  // using it.
  if (desc != nullptr) {
    desc->sample_rate = f.sampleRate;
    desc->channel_num = f.channels;
    desc->bits = f.bits;
  }
  return ActrlCode(r);
}

std::int32_t AVAudioCtrlImpl::SetAudioDataVolume(std::int32_t source, float volume) {
  std::int32_t code = 0;
  auto logic = ActrlDataChecked(&code);
  if (!logic) return code;
  // Gains exist for sources 0 to 7 only, which applies to all four gain methods. The function
  // pointer goes along so that the engine can tell which consumer of the source is meant.
  if (source < 0 || source > 7) return kAVErrFail;
  auto s = static_cast<std::uint32_t>(source);
  return ActrlCode(logic->SetAudioDataVolume(s, DataFunction(s), volume));
}

std::int32_t AVAudioCtrlImpl::GetAudioDataVolume(std::int32_t source, float* volume) {
  std::int32_t code = 0;
  auto logic = ActrlDataChecked(&code);
  if (!logic) return code;
  if (source < 0 || source > 7) return kAVErrFail;
  auto s = static_cast<std::uint32_t>(source);
  return ActrlCode(logic->GetAudioDataVolume(s, DataFunction(s), volume));
}

std::int32_t AVAudioCtrlImpl::SetAudioDataDBVolume(std::int32_t source, std::int32_t volume) {
  std::int32_t code = 0;
  auto logic = ActrlDataChecked(&code);
  if (!logic) return code;
  if (source < 0 || source > 7) return kAVErrFail;
  auto s = static_cast<std::uint32_t>(source);
  return ActrlCode(logic->SetAudioDataDBVolume(s, DataFunction(s), volume));
}

std::int32_t AVAudioCtrlImpl::GetAudioDataDBVolume(std::int32_t source, std::int32_t* volume) {
  std::int32_t code = 0;
  auto logic = ActrlDataChecked(&code);
  if (!logic) return code;
  if (source < 0 || source > 7) return kAVErrFail;
  auto s = static_cast<std::uint32_t>(source);
  return ActrlCode(logic->GetAudioDataDBVolume(s, DataFunction(s), volume));
}

}  // namespace morvane::av
