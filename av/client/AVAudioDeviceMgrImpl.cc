/*
 * Keeps the audio device lists with one microphone, one player and one accompany entry, runs their
 * selections, and reacts to devices being plugged in or lost. Engine and logic callbacks pass
 * through `OnMainOrPost` first, so their work on lists, flags and queues happens on the main
 * thread. The first enumeration fills the lists, sets `is_inited_` and then answers
 * `init_callback_`; plug and loss reports handled before that are dropped. A selection starts in
 * `SelectInputDevice` or `SelectOutputDevice` and ends in `OnDeviceOperation`, which clears the
 * type's operating flag. Plug and loss reports wait in two queues that `OnTimer` drains.
 */
#include "av/client/AVAudioDeviceMgrImpl.h"

#include <functional>
#include <utility>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVAudioDevices.h"
#include "av/client/AVAudioPorts.h"
#include "avbase/common/MainThreadTask.h"

#define ADM_LOG(level, ...) AVLOG((level), "Client", __VA_ARGS__)

namespace morvane::av {

namespace {

// The built-in devices pass their type constant as `id`, so for them id and type are the same
// string. `OnDeviceOperation` relies on this when it treats an unknown id as a type.
AVDevice::Info AdmInfo(const char* id, const char* name, const char* description) {
  AVDevice::Info info;
  info.id = id;
  info.name = name;
  info.description = description;
  return info;
}

// Adds a new device (index 0) to its list; the list keeps the only reference.
void AdmAdd(AVDeviceMgrHelper* keeper, AVDeviceImpl* device, std::int32_t kind) {
  device->index = 0;
  // A known id keeps its object (and selected mark) and takes the new record.
  static_cast<void>(keeper->AddDevice(device, kind));
  // Drops the reference the caller got from `new`, so `device` must not be used after this call.
  device->Release();
}

}  // namespace

AVAudioDeviceMgrImpl* AVAudioDeviceMgrImpl::Create() { return new AVAudioDeviceMgrImpl(); }

// Two adapters are needed because the first enumeration also has to finish the initialisation,
// while later ones only refresh the lists. Both are bound to `this` and are given up in the
// destructor.
AVAudioDeviceMgrImpl::AVAudioDeviceMgrImpl()
    : enum_callback_(
          new EnumDeviceCallback<AVAudioDeviceMgrImpl,
                                 &AVAudioDeviceMgrImpl::OnEnumAudioDeviceCallback>(this)),
      update_callback_(
          new EnumDeviceCallback<AVAudioDeviceMgrImpl,
                                 &AVAudioDeviceMgrImpl::OnUpdateAudioDeviceCallback>(this)) {
  ADM_LOG(2, "AVAudioDeviceMgrImpl::AVAudioDeviceMgrImpl");
}

AVAudioDeviceMgrImpl::~AVAudioDeviceMgrImpl() {
  // Comes first, before any member that a posted call could use is torn down.
  DetachAsynCalls();
  if (init_callback_ != nullptr) init_callback_->Release();
  init_callback_ = nullptr;
  // Runs while the adapters and both queues still exist; a manager that was never enumerated skips
  // it.
  if (is_inited_) Uninit();
  ADM_LOG(2, "AVAudioDeviceMgrImpl::~AVAudioDeviceMgrImpl");
  update_callback_->Release();
  enum_callback_->Release();
  new_devices_.clear();
  unusable_devices_.clear();
}

// Ends the initialisation. The lists are filled before `is_inited_` is set, and `init_callback_`
// is answered last, so the application finds a usable manager when it is called. The callback's
// reference is kept until the destructor.
void AVAudioDeviceMgrImpl::OnEnumAudioDeviceCallback() {
  if (!OnMainOrPost("OnEnumAudioDeviceCallback", [this] { OnEnumAudioDeviceCallback(); })) return;
  OnEnumCallbackInternal();
  is_inited_ = true;
  EnableInputDevice(true);
  EnableOutputDevice(true);
  if (init_callback_ != nullptr) init_callback_->OnComplete(0, "");
}

// Answer to `AskLogicToEnumerate`. It refreshes the lists without touching `is_inited_` or
// answering `init_callback_` again.
void AVAudioDeviceMgrImpl::OnUpdateAudioDeviceCallback() {
  if (!OnMainOrPost("OnUpdateAudioDeviceCallback", [this] { OnUpdateAudioDeviceCallback(); }))
    return;
  OnEnumCallbackInternal();
}

// Safe to run repeatedly: `AdmAdd` keeps the object of a known id, so a second pass still leaves
// one microphone, one player and one accompany entry, with their selected marks.
void AVAudioDeviceMgrImpl::OnEnumCallbackInternal() {
  ADM_LOG(2, "OnEnumCallbackInternal");
  EnumMicAndPlayerDevice();
  ADM_LOG(2, "add audio device. DEVICE_ACCOMPANY");
  AdmAdd(this, new AVAccompanyDeviceImpl(AdmInfo(kDeviceTypeAccompany, kDeviceTypeAccompany, "")),
         kDeviceKindInput);
}

void AVAudioDeviceMgrImpl::EnumMicAndPlayerDevice() {
  AdmAdd(this, new AVMicDeviceImpl(AdmInfo(kDeviceTypeMic, "Mic", "Mic")), kDeviceKindInput);
  ADM_LOG(2, "EnumDevice. audio mic device. device index = %d, device id = %s, device name = %s. ",
          0, kDeviceTypeMic, "Mic");
  AdmAdd(this, new AVPlayerDeviceImpl(AdmInfo(kDeviceTypePlayer, "Player", "Player")),
         kDeviceKindOutput);
  ADM_LOG(2,
          "EnumDevice. audio player device. device index = %d, device id = %s, device name = "
          "%s. ",
          0, kDeviceTypePlayer, "Player");
}

// A missing audio context counts as not being in a room.
bool AVAudioDeviceMgrImpl::InRoom() {
  auto ctx = GetAVAudioContext();
  return ctx != nullptr && ctx->IsInRoom();
}

std::int32_t AVAudioDeviceMgrImpl::Uninit() {
  const std::int32_t code = UninitLists(kAVErrHasInTheState);
  // The queues are emptied only when the lists were really given up; on another code they stay as
  // they were and the caller gets that code.
  if (code == 0) {
    new_devices_.clear();
    unusable_devices_.clear();
  }
  return code;
}

// Clears the flags without calling `device_operation_callback_`, so whoever waits for a running
// selection hears nothing from here.
void AVAudioDeviceMgrImpl::ReleaseOperatingFlags() {
  is_mic_device_operating_ = false;
  is_player_device_operating_ = false;
  is_accompany_device_operating_ = false;
}

bool AVAudioDeviceMgrImpl::IsOutputDeviceEnabled() {
  if (!IsOnMainThread()) ADM_LOG(1, "AV_ASSERT %s", kNotOnMain);
  if (!is_inited_) ADM_LOG(1, "%s", kNotInited);
  return false;
}

std::int32_t AVAudioDeviceMgrImpl::GetInputDeviceCount() {
  if (!IsOnMainThread() || !is_inited_) return 0;
  return ListSize(false, kDeviceKindInput);
}
// Answers 3 for an unknown id or a type other than microphone and player, 2 while an operation of
// the type runs, else 1 for selected and 0 for not selected. The running operation wins: a
// selected microphone that is being switched off reads 2, not 1. The accompany device reads 3 even
// when selected.
std::int32_t AVAudioDeviceMgrImpl::GetDeviceState(const std::string& deviceId) {
  AVDevice* d = AVDeviceMgrHelper::GetDeviceById(deviceId);
  if (d == nullptr) return 3;
  const std::string& type = d->GetType();
  if (type == kDeviceTypeMic) {
    if (is_mic_device_operating_) return 2;
  } else if (type == kDeviceTypePlayer) {
    if (is_player_device_operating_) return 2;
  } else {
    return 3;
  }
  return d->IsSelected() ? 1 : 0;
}

// `kind` is true for the output list and false for the input list, unlike the numeric kinds of the
// detection reports, where 1 is input and 0 is output.
void AVAudioDeviceMgrImpl::ClearSelectedDevice(bool kind) {
  if (!is_inited_) {
    ADM_LOG(1, "%s", kNotInited);
    return;
  }
  ClearSelected(kind ? kDeviceKindOutput : kDeviceKindInput);
}

// Handles the microphone and accompany types, each with its own flag, so an operation on one does
// not hold up the other. A result of 0 means only that the operation was started; its outcome
// arrives through `OnDeviceOperation`.
std::int32_t AVAudioDeviceMgrImpl::SelectInputDevice(const std::string& deviceId, bool isSelect) {
  ADM_LOG(2, "******SelectInputDevice. device_id = %s, is_select = %d.", deviceId.c_str(),
          isSelect ? 1 : 0);
  std::string type;
  // `type` is used only after a 0 here; any other code goes straight back to the caller.
  std::int32_t code = CheckSelect(deviceId, isSelect, &type);
  if (code != 0) return code;
  if (type == kDeviceTypeMic) {
    code = SelectWithFlag("SelectMic", &is_mic_device_operating_, "is_mic_device_operating_",
                          deviceId, isSelect, kDeviceKindInput, true);
  } else if (type == kDeviceTypeAccompany) {
    code = SelectWithFlag("SelectAccompany", &is_accompany_device_operating_,
                          "is_accompany_device_operating_", deviceId, isSelect, kDeviceKindInput,
                          false);
  } else {
    ADM_LOG(1, "******ERROR. AV_ERR_DEVICE_NOT_EXIST.");
    return kAVErrDeviceNotExist;
  }
  if (code == 0) {
    ADM_LOG(2, "******SelectInputDeviceing...");
  } else {
    ADM_LOG(1, "******ERROR. SelectInputDevice failed. ret_code = %d.", code);
  }
  return code;
}

std::int32_t AVAudioDeviceMgrImpl::SelectOutputDevice(const std::string& deviceId, bool isSelect) {
  ADM_LOG(2, "******SelectOutputDevice. device_id = %s, is_select = %d.", deviceId.c_str(),
          isSelect ? 1 : 0);
  std::string type;
  std::int32_t code = CheckSelect(deviceId, isSelect, &type);
  if (code != 0) return code;
  // An input device that passes `CheckSelect` is still refused here, as only players belong to the
  // output side.
  if (type != kDeviceTypePlayer) {
    ADM_LOG(1, "******ERROR. AV_ERR_DEVICE_NOT_EXIST.");
    return kAVErrDeviceNotExist;
  }
  code = SelectWithFlag("SelectPlayer", &is_player_device_operating_, "is_player_device_operating_",
                        deviceId, isSelect, kDeviceKindOutput, true);
  if (code == 0) {
    ADM_LOG(2, "******SelectOutputDeviceing...");
  } else {
    ADM_LOG(1, "******ERROR. SelectOutputDevice failed. ret_code = %d.", code);
  }
  return code;
}

// The lambda copies `deviceId`, since the caller's string may be gone when the posted call runs.
// The operation callback comes last, after the flag is cleared, so it can start the next selection
// of the same type. It is told of failures and unknown devices too, but is not called outside a
// room.
void AVAudioDeviceMgrImpl::OnDeviceOperation(std::int32_t oper, const std::string& deviceId,
                                             std::int32_t retCode) {
  if (!OnMainOrPost("OnDeviceOperation", [this, oper, deviceId, retCode] {
        OnDeviceOperation(oper, deviceId, retCode);
      }))
    return;
  ADM_LOG(2, "******OnDeviceOperation. device id = %s, oper = %d, ret code = %d.", deviceId.c_str(),
          oper, retCode);
  AVDevice* device = AVDeviceMgrHelper::GetDeviceById(deviceId);
  // The operation of this type is over whatever follows: a flag left set would answer 1002 to
  // every later selection of the type. An unknown id clears only the flag its id names.
  const std::string type = device != nullptr ? device->GetType() : deviceId;
  if (type == kDeviceTypeMic) {
    is_mic_device_operating_ = false;
    ADM_LOG(2, "******is_mic_device_operating_ == false");
  } else if (type == kDeviceTypeAccompany) {
    is_accompany_device_operating_ = false;
    ADM_LOG(2, "******is_accompany_device_operating_ == false");
  } else if (type == kDeviceTypePlayer) {
    is_player_device_operating_ = false;
    ADM_LOG(2, "******is_player_device_operating_ == false");
  }
  if (!InRoom()) {
    ADM_LOG(1, "AV_ASSERT %s", kNoRoom);
    return;
  }
  if (retCode != 0) {
    ADM_LOG(1, "******ERROR. DeviceOperation failed. ret_code = %d.", retCode);
  } else {
    ADM_LOG(2, "******DeviceOperation OK. ret_code = %d.", retCode);
  }
  if (device == nullptr) {
    ADM_LOG(1, "******ERROR. AV_ERR_DEVICE_NOT_EXIST.");
  } else {
    ADM_LOG(2, "cur_oper_device_type = %s.", type.c_str());
  }
  if (device_operation_callback_ != nullptr) {
    device_operation_callback_(this, oper, deviceId, retCode, device_operation_custom_data_);
  }
}

// When there is no audio logic only a log line results; records already queued stay there for
// `OnTimer`.
void AVAudioDeviceMgrImpl::AskLogicToEnumerate() {
  // The logic re-enumerates the engine's devices; its answer reaches the update adapter.
  if (AVObjectPtr<AVGAudioLogic> logic = AcquireAVAudioLogic()) {
    logic->EnumDevice(update_callback_);
  } else {
    ADM_LOG(1, "ERROR. logic == NULL");
  }
}

void AVAudioDeviceMgrImpl::OnNewDeviceAdded(std::int32_t kind, const std::string& name,
                                            const std::string& guid) {
  if (!OnMainOrPost("OnNewDeviceAdded",
                    [this, kind, name, guid] { OnNewDeviceAdded(kind, name, guid); }))
    return;
  if (!is_inited_) return;
  ADM_LOG(2, "OnNewDeviceAdded new device found, name:%s, guid:%s", name.c_str(), guid.c_str());
  // Only queued here: the device is announced and selected later, once its guid can be found in
  // the list.
  new_devices_.push_back({kind, name, guid, false, true});
  AskLogicToEnumerate();
}

// Switches the lost device off and notes whether it was selected, both before `RemoveDevice`,
// because afterwards the selected list can no longer tell. The answer travels in the record, as
// the replacement is chosen on a later tick.
void AVAudioDeviceMgrImpl::OnCurrentDeviceUnuseable(std::int32_t kind, const std::string& name,
                                                    const std::string& guid) {
  if (!OnMainOrPost("OnCurrentDeviceUnuseable",
                    [this, kind, name, guid] { OnCurrentDeviceUnuseable(kind, name, guid); }))
    return;
  if (!is_inited_) return;
  ADM_LOG(2, "OnCurrentDeviceUnuseable unuseable device found, name:%s, guid:%s", name.c_str(),
          guid.c_str());
  bool isCurrent = false;
  // Kind 1 searches the selected inputs and kind 0 the selected outputs. For any other kind
  // `isCurrent` stays false, so no replacement is selected.
  if (kind == 1 || kind == 0) {
    for (AVDeviceImpl* d : SelectedList(kind == 1 ? kDeviceKindInput : kDeviceKindOutput)) {
      if (AsDevice(d)->GetId() != guid) continue;
      if (kind == 1) {
        auto* mic = dynamic_cast<AVMicDeviceImpl*>(d);
        if (mic == nullptr) continue;
        mic->Enable(false);
      } else {
        auto* player = dynamic_cast<AVPlayerDeviceImpl*>(d);
        if (player == nullptr) continue;
        player->Enable(false);
      }
      isCurrent = true;
    }
  }
  RemoveDevice(guid);
  unusable_devices_.push_back({kind, name, guid, isCurrent, false});
  AskLogicToEnumerate();
}

// Handles at most one record of each queue per tick, so three devices plugged in together need at
// least three ticks. New devices go before lost ones.
void AVAudioDeviceMgrImpl::OnTimer(std::uint32_t timerId) {
  if (timerId != kDrainTimerId) return;
  if (!new_devices_.empty()) OnEnumNewDevice_Int();
  if (!unusable_devices_.empty()) OnEnumUnuseDevice_Int();
}

void AVAudioDeviceMgrImpl::OnEnumNewDevice_Int() {
  if (!OnMainOrPost("OnEnumNewDevice_Int", [this] { OnEnumNewDevice_Int(); })) return;
  if (new_devices_.empty()) return;
  // A copy, because `pop_front` destroys the element while the record is still needed below.
  const DetectedAudioDevice record = new_devices_.front();
  if (AVDeviceMgrHelper::GetDeviceById(record.guid) == nullptr) {
    ADM_LOG(1, "invalid device id:%s", record.guid.c_str());
    return;  // tried again at the next tick
  }
  // Removed before the application is called, so a nested call cannot handle the same record
  // twice.
  new_devices_.pop_front();
  if (device_detect_callback_ != nullptr)
    device_detect_callback_(this, record.guid, true, device_detect_custom_data_);
  // While an operation of the type is running the new device is announced but not selected, and as
  // its record is gone this is not tried again.
  if (record.kind == 0 && !is_player_device_operating_) SelectOutputDevice(record.guid, true);
  if (record.kind == 1 && !is_mic_device_operating_) SelectInputDevice(record.guid, true);
}

void AVAudioDeviceMgrImpl::OnEnumUnuseDevice_Int() {
  if (!OnMainOrPost("OnEnumUnuseDevice_Int", [this] { OnEnumUnuseDevice_Int(); })) return;
  if (unusable_devices_.empty()) return;
  const DetectedAudioDevice record = unusable_devices_.front();
  unusable_devices_.pop_front();
  if (device_detect_callback_ != nullptr)
    device_detect_callback_(this, record.guid, false, device_detect_custom_data_);
  // Losing a device that was not selected is only announced; the current selection stays.
  if (!record.is_current) return;
  if (record.kind == 1) {
    // The replacement is the first device of the same type still listed. With none left, nothing
    // is selected.
    std::vector<AVDevice*> mics = GetDeviceList(kDeviceTypeMic);
    if (!mics.empty()) SelectInputDevice(mics.front()->GetId(), true);
  } else if (record.kind == 0 && GetOutputDeviceCount() > 0) {
    std::vector<AVDevice*> players = GetDeviceList(kDeviceTypePlayer);
    if (!players.empty()) SelectOutputDevice(players.front()->GetId(), true);
  }
}

AVAudioDeviceMgrForContext* AVAudioDeviceMgrForContext::Create() {
  return new AVAudioDeviceMgrForContext();
}

AVAudioDeviceMgrForContext::AVAudioDeviceMgrForContext() : mgr_(AVAudioDeviceMgrImpl::Create()) {}

// Gives up the reference taken at `Create`; the manager lives on if someone else still holds one.
AVAudioDeviceMgrForContext::~AVAudioDeviceMgrForContext() { mgr_->Release(); }

}  // namespace morvane::av
