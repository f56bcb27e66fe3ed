/*
 * Wraps the device layer's property calls with null checks and logging, and turns a change of
 * output data source into a route number for the engine. The listener passes on only a device id,
 * so `PropertyListenerProc` reads the current source again before it reports to `CEngineStatPort`.
 * The two managers are process-wide objects created on first use.
 */
#include "libSpeechEngine/AudioObjects.h"

#include "libOSCpp/SysLog.h"
#include "libStreamFramework/EngineStatPort.h"
#include "platform/audio/AudioDevice.h"

namespace VELM_AACLIB_SDK {

namespace audio = platform::audio;

int VelmAudioObjectDefaultDevice(std::uint32_t selector, AudioObjectID* out) {
  // Made before the null check because both log messages print it.
  const std::string code = audio::fourCcText(selector);
  if (out == nullptr) {
    VELM_LOG(0, "VelmAudioObjectDefaultDevice -- Invalid parameter, '%s'\n", code.c_str());
    return -1;
  }
  const int status = audio::defaultDevice(selector, out);
  if (status != 0) {
    VELM_LOG(0, "AudioObjectGetPropertyData -- getting default '%s' device failed, %d\n",
             code.c_str(), status);
  }
  return status;
}

int VelmAudioObjectDataSourceID(AudioObjectID device, std::uint32_t* out) {
  if (out == nullptr) {
    VELM_LOG(0, "VelmAudioObjectDataSourceID -- Invalid parameter, '%s'\n", "outp");
    return -1;
  }
  const int status = audio::outputDataSource(device, out);
  if (status != 0) {
    VELM_LOG(0, "AudioObjectGetPropertyData -- getting '%s' data source id failed, %d\n", "outp",
             status);
  }
  return status;
}

AudioObjectPropertyListenerManager& AudioObjectPropertyListenerManager::GetInstance() {
  // Never deleted, so the object stays usable while other statics are destroyed at process exit.
  static AudioObjectPropertyListenerManager* manager = new AudioObjectPropertyListenerManager;
  return *manager;
}

int AudioObjectPropertyListenerManager::SetDataSourceListener(bool add, AudioObjectID device) {
  int status;
  if (add) {
    std::uint64_t id = 0;
    status = audio::addDataSourceListener(
        device, [](std::uint32_t dev) { PropertyListenerProc(dev); }, &id);
    // Only a successful add changes the stored id; after a failed one the earlier id is still
    // there.
    if (status == 0) {
      // One listener at a time: a second add replaces the first.
      if (m_listenerId != 0) audio::removeDataSourceListener(device, m_listenerId);
      m_listenerId = id;
    }
  } else {
    status = audio::removeDataSourceListener(device, m_listenerId);
    // The id is kept when the removal fails, so the caller can try again with it.
    if (status == 0) m_listenerId = 0;
  }
  if (status != 0) VELM_LOG(0, "AudioObjectAddPropertyListener failed, %d\n", status);
  return status;
}

int AudioObjectPropertyListenerManager::PropertyListenerProc(AudioObjectID device) {
  std::uint32_t source = 0;
  const int status = VelmAudioObjectDataSourceID(device, &source);
  if (status != 0) {
    VELM_LOG(0, "PropertyListenerProc -- VelmAudioObjectOutputDataSourceID failed, %d\n", status);
    return status;
  }
  VELM_LOG(2, "PropertyListenerProc -- Current Output Route: %s\n",
           audio::fourCcText(source).c_str());
  // 0 stands for a source that is neither headphones nor speaker, and it is not reported.
  int route = 0;
  if (source == audio::kDataSourceHeadphones) route = 3;
  if (source == audio::kDataSourceSpeaker) route = 2;
  if (route != 0) {
    // Without an engine state the change is dropped, and the result is still 0 because the read
    // itself succeeded.
    if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) stat->OnRouteChange(route);
  }
  return 0;
}

AudioServiceNotificationManager& AudioServiceNotificationManager::sharedInstance() {
  static AudioServiceNotificationManager* manager = new AudioServiceNotificationManager;
  return *manager;
}

void AudioServiceNotificationManager::registerAudioServiceNotification(bool on) {
  if (on) {
    addAudioServiceNotification();
  } else {
    removeAudioServiceNotification();
  }
}

}  // namespace VELM_AACLIB_SDK
