#pragma once
// The context's audio device manager: makes the microphone, the speaker ("\audio\player") and
// the accompaniment at enumeration (one each, fixed ids), keeps them in its lists, selects and
// deselects them for the audio control with one running operation per device type, turns the
// end of each operation into a call of the application's device-operation callback, answers a
// device's state, and queues reports of devices that appear or become unusable.
//
// Operating flags: a selection sets its type's flag; `OnDeviceOperation` for a device of that
// type clears it (also when no room is active any more: the completion is then not handed on);
// a refused `Enable` clears it at once. Between the two a selection of that type answers 1002
// and `GetDeviceState` 2. `ReleaseOperatingFlags` (the context's room exit) and `Uninit` clear
// every flag, so a completion that never came cannot leave a type busy for good.
//
// Device detection: no detector exists on this platform; a connected one calls
// `OnNewDeviceAdded` / `OnCurrentDeviceUnuseable` with kind 0 playout or 1 capture (the reverse
// of the lists' 0 input, 1 output). The queues are drained one record per `OnTimer(1120)`; no
// timer is armed here.
//
// Thread: the main thread. `OnDeviceOperation`, the enumeration handlers and the detector's
// reports re-post themselves there from other threads (dropped once the manager is gone); the
// lists are guarded by the list keeper's lock.

#include <cstdint>
#include <deque>
#include <string>

#include "av/client/AVDeviceMgrBase.h"
#include "av/client/AVDeviceMgrImpl.h"
#include "av/client/Proxy/AVRoomPorts.h"

namespace morvane::av {

// The detector's view of the manager.
class AVDetectDelegate {
 public:
  virtual ~AVDetectDelegate() = default;
  virtual void OnNewDeviceAdded(std::int32_t kind, const std::string& name,
                                const std::string& guid) = 0;
  virtual void OnCurrentDeviceUnuseable(std::int32_t kind, const std::string& name,
                                        const std::string& guid) = 0;
  virtual void OnDetectNothing() {}
};

// One reported arrival or loss.
struct DetectedAudioDevice {
  std::int32_t kind = 0;  // 0 playout, 1 capture
  std::string name;
  std::string guid;         // the device's id
  bool is_current = false;  // a loss of the selected device
  bool is_new = false;      // an arrival
};

class AVCoreAudioDeviceMgr : public AVExtensionManager,
                             public AVDeviceMgr,
                             public AVMainThreadObjectRefCount {
 public:
  virtual void Init(AVCallback* callback) = 0;
  virtual std::int32_t Uninit() = 0;
  virtual bool IsInited() = 0;
};

class AVAudioDeviceMgrImpl : public AVDeviceMgrBase<AVCoreAudioDeviceMgr>, public AVDetectDelegate {
 public:
  static constexpr std::uint32_t kDrainTimerId = 1120;

  // One reference, the caller's.
  static AVAudioDeviceMgrImpl* Create();

  std::int32_t Uninit() override;

  bool IsOutputDeviceEnabled() override;
  std::int32_t GetInputDeviceCount() override;
  std::int32_t GetDeviceState(const std::string& deviceId) override;
  std::int32_t SelectInputDevice(const std::string& deviceId, bool isSelect) override;
  std::int32_t SelectOutputDevice(const std::string& deviceId, bool isSelect) override;
  void ClearSelectedDevice(bool kind) override;

  void OnNewDeviceAdded(std::int32_t kind, const std::string& name,
                        const std::string& guid) override;
  void OnCurrentDeviceUnuseable(std::int32_t kind, const std::string& name,
                                const std::string& guid) override;
  // The drain tick (`kDrainTimerId`); other ids are ignored.
  void OnTimer(std::uint32_t timerId);

  // The completion entry (oper 1 start, 2 stop); any thread.
  void OnDeviceOperation(std::int32_t oper, const std::string& deviceId, std::int32_t retCode);
  // The enumeration-done handlers of the two adapters; any thread.
  void OnEnumAudioDeviceCallback();
  void OnUpdateAudioDeviceCallback();
  void ReleaseOperatingFlags() override;

  std::size_t NewDeviceQueueSizeForTesting() const { return new_devices_.size(); }
  const std::deque<DetectedAudioDevice>& UnusableQueueForTesting() const {
    return unusable_devices_;
  }

 protected:
  bool GetExtension(std::int32_t id, AVObject** out) override { return true; }

 private:
  AVAudioDeviceMgrImpl();
  ~AVAudioDeviceMgrImpl() override;

  void OnInitEnumerate() override { OnEnumAudioDeviceCallback(); }
  bool InRoom() override;
  void OnEnumCallbackInternal();
  void EnumMicAndPlayerDevice();
  void OnEnumNewDevice_Int();
  void OnEnumUnuseDevice_Int();
  void AskLogicToEnumerate();

  bool is_mic_device_operating_ = false;
  bool is_player_device_operating_ = false;
  bool is_accompany_device_operating_ = false;
  std::deque<DetectedAudioDevice> new_devices_;
  std::deque<DetectedAudioDevice> unusable_devices_;
  EnumDeviceCallback<AVAudioDeviceMgrImpl, &AVAudioDeviceMgrImpl::OnEnumAudioDeviceCallback>*
      enum_callback_;  // one reference
  EnumDeviceCallback<AVAudioDeviceMgrImpl, &AVAudioDeviceMgrImpl::OnUpdateAudioDeviceCallback>*
      update_callback_;  // one reference
};

// The manager as the context holds it (`AVDeviceFactory::CreateAudioDeviceMgr`): the
// enumeration, `Uninit`, the operating flags and the audio logic's completions go to the
// manager; the device view hands it out.
class AVAudioDeviceMgrForContext : public AVCoreDeviceMgr {
 public:
  // A new manager in a new holder (one reference, the caller's).
  static AVAudioDeviceMgrForContext* Create();
  void StartEnum(AVCallback* done) override { mgr_->Init(done); }
  void Uninit() override { mgr_->Uninit(); }
  void ReleaseOperatingFlags() override { mgr_->ReleaseOperatingFlags(); }
  void OnDeviceOperation(std::int32_t operation, const std::string& deviceId,
                         std::uint32_t result) override {
    mgr_->OnDeviceOperation(operation, deviceId, static_cast<std::int32_t>(result));
  }
  // The manager, borrowed.
  AVAudioDeviceMgrImpl* Manager() const { return mgr_; }

 private:
  AVAudioDeviceMgrForContext();
  ~AVAudioDeviceMgrForContext() override;
  AVAudioDeviceMgrImpl* mgr_;  // one reference
};

}  // namespace morvane::av
