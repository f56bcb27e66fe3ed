#pragma once
// Small operations on the device layer's object model: the default devices, the output data
// source (built-in speaker or headphones) and the listener that reports route changes to the
// engine state, which may then rebuild the device state. The audio-service notification
// manager has nothing to register on this platform.
//
// Thread safety: any thread. The listener procedure runs on the thread that changed the data
// source (the device layer's notification, or a test hook).

#include <cstdint>

namespace VELM_AACLIB_SDK {

using AudioObjectID = std::uint32_t;

// 0, the device layer's status, or -1 for a null `out`.
int VelmAudioObjectDefaultDevice(std::uint32_t selector, AudioObjectID* out);
int VelmAudioObjectDataSourceID(AudioObjectID device, std::uint32_t* out);

class AudioObjectPropertyListenerManager {
 public:
  static AudioObjectPropertyListenerManager& GetInstance();
  // Adds (`add`) or removes the data-source listener on `device`; the device layer's status.
  int SetDataSourceListener(bool add, AudioObjectID device);
  // Reads the data source of `device` and reports route 3 ('hdpn') or 2 ('ispk') to the engine
  // state; any other source is only logged. 0 or the read's status.
  static int PropertyListenerProc(AudioObjectID device);

 private:
  AudioObjectPropertyListenerManager() = default;
  std::uint64_t m_listenerId = 0;  // guarded by the caller (the unit's device lock)
};

class AudioServiceNotificationManager {
 public:
  static AudioServiceNotificationManager& sharedInstance();
  void registerAudioServiceNotification(bool on);
  void addAudioServiceNotification() {}
  void removeAudioServiceNotification() {}
};

}  // namespace VELM_AACLIB_SDK
