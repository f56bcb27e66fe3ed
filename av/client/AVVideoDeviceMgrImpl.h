#pragma once
// The context's video device manager: makes the video devices at enumeration, keeps them in its
// lists, selects and deselects them for the video control under the exclusion and occupancy
// rules, and hands the devices' completions to the application's device-operation callback.
//
// Per device type one "operating" flag is set from a selection until its completion
// (`OnDeviceOperation`); a second selection of that type meanwhile answers 1002. The flags are
// also released by `Uninit` and by `ReleaseOperatingFlags` (the context's room exit), so a
// completion that never comes cannot leave a type busy for good.
//
// Thread safety: public operations run on the main thread (selections answer 1007 elsewhere);
// `OnDeviceOperation` and `OnEnumVideoDeviceCallback` re-post themselves there from other
// threads. The lists are guarded by the list keeper's lock.

#include <cstdint>
#include <string>

#include "av/client/AVDeviceMgrBase.h"
#include "av/client/AVDeviceMgrImpl.h"

namespace morvane::av {

class AVVideoDeviceMgrImpl : public AVDeviceMgrBase<AVCoreVideoDeviceMgr> {
 public:
  // One reference, the caller's.
  static AVVideoDeviceMgrImpl* Create();

  std::int32_t Uninit() override { return UninitLists(kAVErrFail); }
  void GetCameraDeviceByIndex(std::int32_t index, AVDeviceImpl** out) override;

  bool IsOutputDeviceEnabled() override { return IsInputDeviceEnabled(); }
  std::int32_t GetInputDeviceCount() override;
  std::int32_t SelectInputDevice(const std::string& deviceId, bool isSelect) override;
  std::int32_t SelectOutputDevice(const std::string& deviceId, bool isSelect) override;
  void ClearSelectedDevice(bool kind) override;
  std::int32_t GetDeviceState(const std::string& deviceId) override { return 0; }

  // The devices' completion entry (oper 1 open, 2 close); any thread.
  void OnDeviceOperation(std::int32_t oper, const std::string& deviceId, std::int32_t retCode);
  // Runs the enumeration; any thread.
  void OnEnumVideoDeviceCallback();
  void ReleaseOperatingFlags() override;
  // The enumeration-done adapter handed to the room engine.
  IAVGEnumDeviceCallback* GetEnumCallback() { return enum_callback_; }

 protected:
  bool GetExtension(std::int32_t id, AVObject** out) override { return true; }

 private:
  AVVideoDeviceMgrImpl();
  ~AVVideoDeviceMgrImpl() override;

  void OnInitEnumerate() override { OnEnumVideoDeviceCallback(); }
  bool InRoom() override;
  // The capture stops before the devices it feeds go.
  void BeforeClearLists() override;
  void EnumCameraDevice();
  std::int32_t CheckVideoInputDeviceOperationConfict(const std::string& typeId);
  std::int32_t CheckOccupied();
  // The select step of one type; `flag` null for the external capture (no flag, no exclusion
  // of the type's other devices).
  std::int32_t SelectWithFlag(const char* name, bool* flag, const char* flagName,
                              const std::string& deviceId, bool isSelect, std::int32_t kind) {
    return AVDeviceMgrBase::SelectWithFlag(name, flag, flagName, deviceId, isSelect, kind,
                                           flag != nullptr);
  }
  // The flag of a device type and its log name, null for types without one.
  bool* FlagOf(const std::string& typeId, const char** name);
  bool AddCreated(AVDeviceImpl* device, std::int32_t kind);

  bool is_camera_device_operating_ = false;
  bool is_remote_video_device_operating_ = false;
  bool is_local_screen_video_device_operating_ = false;
  bool is_remote_screen_video_device_operating_ = false;
  bool is_local_media_video_device_operating_ = false;
  bool is_remote_media_video_device_operating_ = false;
  VideoEnumDeviceCallback<AVVideoDeviceMgrImpl>* enum_callback_;  // one reference
};

// A device's completion, posted to the main loop for `bound` (dropped when that object is gone):
// there it reaches the context's video device manager while in a room; off the main thread or
// outside a room it is only logged ("AV_ASSERT %s").
void PostDeviceOperation(AVMultiThreadObjectBase* bound, CAsynCall* calls, std::int32_t oper,
                         const std::string& deviceId, std::int32_t retCode);

}  // namespace morvane::av
