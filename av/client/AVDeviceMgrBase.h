#pragma once
// The body the audio and the video device managers share over their list keeper: the
// application's callbacks, the init and uninit frame, the enable switches, the list getters,
// the checks a selection starts with and the select step of one device type.
//
// A manager supplies how it enumerates (`OnInitEnumerate`), whether the context is in a room
// (`InRoom`), its operating flags (`ReleaseOperatingFlags`) and what goes before its lists are
// cleared at uninit (`BeforeClearLists`).
//
// Thread: the main thread (see the managers); `OnMainOrPost` re-posts a call from elsewhere.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/AVDeviceMgrImpl.h"
#include "avbase/common/MainThreadTask.h"

#define AVDM_LOG(level, ...) AVLOG((level), "Client", __VA_ARGS__)

namespace morvane::av {

template <typename Core>
class AVDeviceMgrBase : public Core, public AVDeviceMgrHelper {
 public:
  void Init(AVCallback* callback) override {
    AVDM_LOG(2, "Init. callback == %p, is_inited_ = %d", static_cast<void*>(callback),
             is_inited_ ? 1 : 0);
    AVCallback* old = init_callback_;
    init_callback_ = TryAddRef(callback);
    if (old != nullptr) old->Release();
    if (is_inited_) {
      AVDM_LOG(1, "ERROR. AV_ERR_HAS_IN_THE_STATE.");
      if (init_callback_ != nullptr) init_callback_->OnComplete(kAVErrHasInTheState, "");
      return;
    }
    OnInitEnumerate();
  }
  bool IsInited() override { return is_inited_; }

  void SetDeviceOperationCallback(AVDeviceOperationCallback callback, void* customData) override {
    device_operation_callback_ = callback;
    device_operation_custom_data_ = customData;
  }
  void SetDeviceChangeCallback(AVDeviceChangeCallback callback, void* customData) override {
    device_change_callback_ = callback;
    device_change_custom_data_ = customData;
  }
  void SetDeviceDetectCallback(AVDeviceDetectCallback callback, void* customData) override {
    device_detect_callback_ = callback;
    device_detect_custom_data_ = customData;
  }

  // The switches keep no state of their own; they only report a wrong thread or manager state.
  void EnableInputDevice(bool) override {
    if (!IsOnMainThread()) AVDM_LOG(1, "AV_ASSERT %s", kNotOnMain);
    if (!is_inited_) AVDM_LOG(1, "%s", kNotInited);
  }
  void EnableOutputDevice(bool enable) override { EnableInputDevice(enable); }
  bool IsInputDeviceEnabled() override {
    if (!IsOnMainThread()) AVDM_LOG(1, "AV_ASSERT %s", kNotOnMain);
    if (!InRoom()) AVDM_LOG(1, "AV_ASSERT %s", kNoRoom);
    if (!is_inited_) AVDM_LOG(1, "%s", kNotInited);
    return false;
  }

  std::int32_t GetOutputDeviceCount() override {
    return InitedListSize(is_inited_, false, kDeviceKindOutput);
  }
  std::int32_t GetSelectedInputDeviceCount() override {
    return InitedListSize(is_inited_, true, kDeviceKindInput);
  }
  std::int32_t GetSelectedOutputDeviceCount() override {
    return InitedListSize(is_inited_, true, kDeviceKindOutput);
  }
  AVDevice* GetInputDevice(std::int32_t index) override {
    return InitedListDevice(is_inited_, false, kDeviceKindInput, index, "GetInputDevice");
  }
  AVDevice* GetOutputDevice(std::int32_t index) override {
    return InitedListDevice(is_inited_, false, kDeviceKindOutput, index, "GetOutputDevice");
  }
  AVDevice* GetSelectedInputDevice(std::int32_t index) override {
    return InitedListDevice(is_inited_, true, kDeviceKindInput, index, "GetSelectedInputDevice");
  }
  AVDevice* GetSelectedOutputDevice(std::int32_t index) override {
    return InitedListDevice(is_inited_, true, kDeviceKindOutput, index, "GetSelectedOutputDevice");
  }
  AVDevice* GetDeviceById(const std::string& deviceId) override {
    return InitedDeviceById(is_inited_, deviceId);
  }
  std::int32_t GetDeviceByType(const std::string& typeId, AVDevice*** out) override {
    if (!is_inited_) return 0;
    return AVDeviceMgrHelper::GetDeviceByType(typeId, out);
  }

  // Clears every operating flag (the room was left; pending completions will not come).
  virtual void ReleaseOperatingFlags() = 0;

 protected:
  static constexpr char kNotOnMain[] = "ERROR. AV_ERR_NOT_ON_MAIN_THREAD.";
  static constexpr char kNoRoom[] = "ERROR. AV_ERR_ROOM_NOT_EXIST.";
  static constexpr char kNotInited[] = "ERROR. AV_ERR_FAIL. is_inited_ == false.";

  virtual void OnInitEnumerate() = 0;
  virtual bool InRoom() = 0;
  // What must stop before the lists go at uninit (the video capture); nothing by default.
  virtual void BeforeClearLists() {}

  // The shared uninit: `notInitedCode` when not inited, else the lists emptied, the flags
  // released and 0.
  std::int32_t UninitLists(std::int32_t notInitedCode) {
    AVDM_LOG(2, "Uninit. is_inited_ = %d", is_inited_ ? 1 : 0);
    if (!is_inited_) {
      AVDM_LOG(1, "%s", kNotInited);
      return notInitedCode;
    }
    if (init_callback_ != nullptr) init_callback_->Release();
    init_callback_ = nullptr;
    EnableInputDevice(false);
    EnableOutputDevice(false);
    BeforeClearLists();
    ClearSelected(kDeviceKindInput);
    ClearDevices(kDeviceKindInput);
    ClearSelected(kDeviceKindOutput);
    ClearDevices(kDeviceKindOutput);
    // A re-Init must not start with a type busy from a completion that never came.
    ReleaseOperatingFlags();
    is_inited_ = false;
    return 0;
  }

  // Runs `fn` now on the main thread, else posts it there under `name` (false then).
  bool OnMainOrPost(const char* name, std::function<void()> fn) {
    AVMainThreadTaskSchedule* schedule = nullptr;
    if (!AVMainThreadTaskSchedule::GetInstance(&schedule)) return false;
    const bool onMain = schedule->IsOnThread();
    if (!onMain) schedule->PostTask(this, this->MakeAsynCall(name, std::move(fn)));
    schedule->Release();
    return onMain;
  }

  // The checks every selection starts with (thread, room, inited, device, state); 0 with the
  // device's type, or the code to answer.
  std::int32_t CheckSelect(const std::string& deviceId, bool isSelect, std::string* type) {
    if (!IsOnMainThread()) {
      AVDM_LOG(1, "AV_ASSERT %s", kNotOnMain);
      return kAVErrNotOnMainThread;
    }
    if (!InRoom()) {
      AVDM_LOG(1, "AV_ASSERT %s", kNoRoom);
      return kAVErrRoomNotExist;
    }
    if (!is_inited_) {
      AVDM_LOG(1, "******%s", kNotInited);
      return kAVErrFail;
    }
    AVDevice* device = AVDeviceMgrHelper::GetDeviceById(deviceId);
    if (device == nullptr) {
      AVDM_LOG(1, "******ERROR. AV_ERR_DEVICE_NOT_EXIST.");
      return kAVErrDeviceNotExist;
    }
    if (device->IsSelected() == isSelect) {
      AVDM_LOG(1, "******ERROR. AV_ERR_HAS_IN_THE_STATE.");
      return kAVErrHasInTheState;
    }
    *type = device->GetType();
    AVDM_LOG(2, "cur_oper_device_type = %s.", type->c_str());
    return 0;
  }

  // The select step of one type: with `flag` (null for a type without one) set while the
  // operation runs, the device enabled or disabled and marked, and with `exclusive` the type's
  // other devices of that kind unselected. A refused `Enable` clears the flag and is answered.
  std::int32_t SelectWithFlag(const char* name, bool* flag, const char* flagName,
                              const std::string& deviceId, bool isSelect, std::int32_t kind,
                              bool exclusive) {
    AVDM_LOG(2, "******%s. device_id = %s, is_select = %d.", name, deviceId.c_str(),
             isSelect ? 1 : 0);
    if (flag != nullptr) {
      if (*flag) {
        AVDM_LOG(1, "ERROR. AV_ERR_EXCLUSIVE_OPERATION.");
        return kAVErrExclusive;
      }
      *flag = true;
      AVDM_LOG(2, "%s == true", flagName);
    }
    AVDeviceImpl* device = FindImplById(deviceId);
    if (device == nullptr) {  // checked by the caller; a device gone in between
      AVDM_LOG(1, "ERROR. %s failed.", name);
      if (flag != nullptr) *flag = false;
      return kAVErrDeviceNotExist;
    }
    device->AddRef();
    const std::int32_t ret = device->Enable(isSelect);
    if (ret != 0) {
      AVDM_LOG(1, "ERROR. %s failed.", name);
      if (flag != nullptr) *flag = false;
      device->Release();
      return ret;
    }
    AVDevice* view = AsDevice(device);
    view->SetSelected(isSelect);
    UpdateSelected(kind, device, isSelect);
    if (exclusive) {
      for (AVDeviceImpl* other : DeviceList(kind)) {
        AVDevice* o = AsDevice(other);
        if (other == device || o->GetType() != view->GetType()) continue;
        o->SetSelected(false);
        UpdateSelected(kind, other, false);
      }
    }
    device->Release();
    AVDM_LOG(2, "%s. ret_code = %d.", name, 0);
    return 0;
  }

  bool is_inited_ = false;
  AVCallback* init_callback_ = nullptr;  // one reference or null
};

}  // namespace morvane::av

#undef AVDM_LOG
