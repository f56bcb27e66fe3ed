#pragma once
// What the video and audio device managers share: the manager bases, the list keeper with the
// device and selected lists and the application's callbacks, the enumeration-done adapter and
// the context-state check.
//
// Ownership: each list entry holds one reference on its device. Getters hand out borrowed
// pointers except `GetCameraDeviceByIndex`, which adds a reference.
//
// Thread safety: every list-keeper operation takes the list lock for its whole run, so devices
// may look themselves up from any thread; the managers' count and by-index getters read the
// lists under the same lock. `VideoEnumDeviceCallback` may be called from any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/AVDeviceImpl.h"
#include "av/client/AVExtensionManager.h"
#include "av/client/Proxy/AVDeviceMgr.h"
#include "avbase/common/AVThreadObjects.h"

namespace morvane::av {

inline constexpr std::int32_t kDeviceKindInput = 0;
inline constexpr std::int32_t kDeviceKindOutput = 1;

// The room engine's enumeration-done notification.
class IAVGEnumDeviceCallback : public AVObject {
 public:
  virtual void OnEnumDeviceDone() = 0;
};

class AVCoreVideoDeviceMgr : public AVExtensionManager,
                             public AVDeviceMgr,
                             public AVMainThreadObjectRefCount {
 public:
  virtual void Init(AVCallback* callback) = 0;
  virtual std::int32_t Uninit() = 0;
  virtual bool IsInited() = 0;
  virtual void GetCameraDeviceByIndex(std::int32_t index, AVDeviceImpl** out) = 0;
};

class AVDeviceMgrHelper {
 public:
  AVDeviceMgrHelper() = default;
  virtual ~AVDeviceMgrHelper();
  AVDeviceMgrHelper(const AVDeviceMgrHelper&) = delete;
  AVDeviceMgrHelper& operator=(const AVDeviceMgrHelper&) = delete;

  // Adds with a reference and answers true; false for the same object or a known id (the
  // known device then takes the new one's record; the new one is not stored).
  bool AddDevice(AVDeviceImpl* device, std::int32_t kind);
  // The first device with that id (input first), out of its list and both selected lists.
  void RemoveDevice(const std::string& deviceId);
  // Adds (select) or removes (deselect) the device in the selected list of that kind, once.
  std::int32_t UpdateSelected(std::int32_t kind, AVDeviceImpl* device, bool select);
  AVDevice* GetDeviceById(const std::string& deviceId);
  std::int32_t GetDeviceByType(const std::string& typeId, AVDevice*** out);
  // The camera with that index, with a reference; `*out` untouched without one.
  void GetCameraDeviceByIndex(std::int32_t index, AVDeviceImpl** out);

 protected:
  // The lists as borrowed pointers, copied under the list lock.
  std::vector<AVDeviceImpl*> DeviceList(std::int32_t kind);
  std::vector<AVDeviceImpl*> SelectedList(std::int32_t kind);
  std::int32_t ListSize(bool selected, std::int32_t kind);
  AVDeviceImpl* ListAt(bool selected, std::int32_t kind, std::int32_t index);
  // The stored device with that id, borrowed.
  AVDeviceImpl* FindImplById(const std::string& deviceId);
  // Unselects and drops every entry of the selected list of that kind.
  void ClearSelected(std::int32_t kind);
  // Drops every device of that kind (selected lists are cleared by the caller first).
  void ClearDevices(std::int32_t kind);
  // The managers' shared getter bodies: the size of a list, 0 when not inited; the `AVDevice`
  // view of an entry, null (logging "<what>. ERROR. index = %d.") when not inited or out of
  // range; a device by id, null (logging the inited or lookup failure) when not inited or none.
  std::int32_t InitedListSize(bool inited, bool selected, std::int32_t kind);
  AVDevice* InitedListDevice(bool inited, bool selected, std::int32_t kind, std::int32_t index,
                             const char* what);
  AVDevice* InitedDeviceById(bool inited, const std::string& deviceId);

  AVDeviceOperationCallback device_operation_callback_ = nullptr;
  void* device_operation_custom_data_ = nullptr;
  AVDeviceChangeCallback device_change_callback_ = nullptr;
  void* device_change_custom_data_ = nullptr;
  AVDeviceDetectCallback device_detect_callback_ = nullptr;
  void* device_detect_custom_data_ = nullptr;

 private:
  std::vector<AVDeviceImpl*> devices_[2];   // one reference each; guarded by list_lock_
  std::vector<AVDeviceImpl*> selected_[2];  // one reference each; guarded by list_lock_
  std::mutex list_lock_;
};

// Calls the owner's `Handler` while the owner lives (any thread); nothing once it died.
template <typename Owner, void (Owner::*Handler)()>
class EnumDeviceCallback : public IAVGEnumDeviceCallback {
 public:
  explicit EnumDeviceCallback(Owner* owner) : owner_(owner), weak_(owner->GetWeakRef()) {
    weak_->AddRef();
  }
  ~EnumDeviceCallback() override { weak_->Release(); }
  void OnEnumDeviceDone() override {
    if (!weak_->Lock()) return;
    Owner* owner = TryAddRef(owner_);
    weak_->Unlock();
    if (owner == nullptr) return;
    (owner->*Handler)();
    owner->Release();
  }

 private:
  Owner* owner_;
  AVWeakRef* weak_;  // one reference
};

// The video manager's enumeration-done adapter.
template <typename Owner>
using VideoEnumDeviceCallback = EnumDeviceCallback<Owner, &Owner::OnEnumVideoDeviceCallback>;

// 0 when the context state is 2 (started); else the message becomes "AVContext did not start"
// and the answer is 1101.
std::int32_t CheckContextStarted(std::int32_t contextState, std::string& message);

}  // namespace morvane::av
