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

#include "av/client/AVDeviceMgrImpl.h"

namespace morvane::av {

class AVVideoDeviceMgrImpl : public AVCoreVideoDeviceMgr, public AVDeviceMgrHelper {
 public:
  // One reference, the caller's.
  static AVVideoDeviceMgrImpl* Create();

  void Init(AVCallback* callback) override;
  std::int32_t Uninit() override;
  bool IsInited() override { return is_inited_; }
  void GetCameraDeviceByIndex(std::int32_t index, AVDeviceImpl** out) override;

  void SetDeviceOperationCallback(AVDeviceOperationCallback callback, void* customData) override;
  void SetDeviceChangeCallback(AVDeviceChangeCallback callback, void* customData) override;
  void SetDeviceDetectCallback(AVDeviceDetectCallback callback, void* customData) override;
  void EnableInputDevice(bool enable) override;
  void EnableOutputDevice(bool enable) override;
  bool IsInputDeviceEnabled() override;
  bool IsOutputDeviceEnabled() override;
  std::int32_t GetInputDeviceCount() override;
  AVDevice* GetInputDevice(std::int32_t index) override;
  std::int32_t GetOutputDeviceCount() override;
  AVDevice* GetOutputDevice(std::int32_t index) override;
  std::int32_t SelectInputDevice(const std::string& deviceId, bool isSelect) override;
  std::int32_t SelectOutputDevice(const std::string& deviceId, bool isSelect) override;
  void ClearSelectedDevice(bool kind) override;
  std::int32_t GetDeviceState(const std::string& deviceId) override { return 0; }
  std::int32_t GetSelectedInputDeviceCount() override;
  AVDevice* GetSelectedInputDevice(std::int32_t index) override;
  std::int32_t GetSelectedOutputDeviceCount() override;
  AVDevice* GetSelectedOutputDevice(std::int32_t index) override;
  AVDevice* GetDeviceById(const std::string& deviceId) override;
  std::int32_t GetDeviceByType(const std::string& typeId, AVDevice*** out) override;

  // The devices' completion entry (oper 1 open, 2 close); any thread.
  void OnDeviceOperation(std::int32_t oper, const std::string& deviceId, std::int32_t retCode);
  // Runs the enumeration; any thread.
  void OnEnumVideoDeviceCallback();
  // Clears every operating flag (the room was left; pending completions will not come).
  void ReleaseOperatingFlags();
  // The enumeration-done adapter handed to the room engine.
  IAVGEnumDeviceCallback* GetEnumCallback() { return enum_callback_; }

 protected:
  bool GetExtension(std::int32_t id, AVObject** out) override { return true; }

 private:
  AVVideoDeviceMgrImpl();
  ~AVVideoDeviceMgrImpl() override;

  void EnumCameraDevice();
  std::int32_t CheckVideoInputDeviceOperationConfict(const std::string& typeId);
  std::int32_t CheckOccupied();
  // The checks every selection starts with (thread, room, inited, device, state); 0 with the
  // device's type, or the code to answer.
  std::int32_t CheckSelect(const std::string& deviceId, bool isSelect, std::string* type);
  // The select step of one type; `flag` null for the external capture (no flag, no exclusion
  // of the type's other devices).
  std::int32_t SelectWithFlag(const char* name, bool* flag, const char* flagName,
                              const std::string& deviceId, bool isSelect, std::int32_t kind);
  // The flag of a device type and its log name, null for types without one.
  bool* FlagOf(const std::string& typeId, const char** name);
  bool AddCreated(AVDeviceImpl* device, std::int32_t kind);

  bool is_camera_device_operating_ = false;
  bool is_remote_video_device_operating_ = false;
  bool is_local_screen_video_device_operating_ = false;
  bool is_remote_screen_video_device_operating_ = false;
  bool is_local_media_video_device_operating_ = false;
  bool is_remote_media_video_device_operating_ = false;
  bool is_inited_ = false;
  AVCallback* init_callback_ = nullptr;  // one reference or null
  VideoEnumDeviceCallback<AVVideoDeviceMgrImpl>* enum_callback_;  // one reference
};

// A device's completion, posted to the main loop for `bound` (dropped when that object is gone):
// there it reaches the context's video device manager while in a room; off the main thread or
// outside a room it is only logged ("AV_ASSERT %s").
void PostDeviceOperation(AVMultiThreadObjectBase* bound, CAsynCall* calls, std::int32_t oper,
                         const std::string& deviceId, std::int32_t retCode);

}  // namespace morvane::av
