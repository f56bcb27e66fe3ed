#include "av/client/AVStartup.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"
#include "MediaEngine/MediaEngine/MediaEngineModule.h"
#include "MediaEngine/include/LogWriter.h"
#include "MediaEngine/include/MEServices.h"
#include "av/client/AVAudioPorts.h"
#include "av/client/AVBeautyFilters.h"
#include "av/client/AVDeviceServices.h"
#include "av/client/AVExtendForEduImpl.h"
#include "av/client/AVGSessionPort.h"
#include "av/client/AVLogWriterSetup.h"
#include "av/client/AVMediaConfig.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/AVVelmRoomEntry.h"
#include "av/client/AvclientSettings.h"
#include "av/client/Config/AVLocalConfig.h"
#include "av/client/IMChannel/IMChannel.h"
#include "av/client/IMChannel/SorelORLETChannel.h"
#include "av/client/IMChannel/http/SorelWendChannel.h"
#include "av/client/Proxy/AVContextProxyImpl.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/SorelLog.h"
#include "av/client/data_report/node_report/AVNodeRecordPorts.h"
#include "av/client/data_report/node_report/AVNodeReportImpl.h"
#include "av/engine/Include/AVQualityServices.h"
#include "av/engine/Include/IVideoQosStrategy.h"
#include "avbase/common/MainThreadTask.h"
#include "libSpeechEngine/include/VELMEntry.h"
#include "libVELM/VelmNodes.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

// The object API's engine lines into the log writer (when it is open).
class AVEngineLogWriterOverLogWriter : public AVEngineLogWriter {
 public:
  void Write(std::int32_t level, const char* module, const char* file, std::int32_t line,
             const char* function, const std::string& text) override {
    if (LogWriter* writer = LogWriter::Current()) {
      writer->Write(level, module, file, line, function, "%s", text.c_str());
    }
  }
};

// The main thread as the media engine finds it.
class MEMainThreadOverMainThreadTask : public MEMainThread {
 public:
  bool IsOnMainThread() override { return ::morvane::av::IsOnMainThread(); }
  bool PostMainThreadTask(std::function<void()> fn) override {
    return ::morvane::av::PostMainThreadTask(std::move(fn));
  }
};

template <typename I, typename T>
void PutIfEmpty(const char* name) {
  auto& registry = platform::ComponentRegistry::instance();
  if (!registry.get<I>(name)) registry.put<I>(name, std::make_shared<T>());
}

}  // namespace

void registerAVStartup() {
  RegisterAvclientSettings();
  PutIfEmpty<AVContextProxyFactory, AVContextProxyImplFactory>(kAVContextProxyFactoryName);
  PutIfEmpty<SorelChannelFactory, SorelORLETChannelFactory>(kSorelORLETChannelName);
  PutIfEmpty<SorelChannelFactory, SorelWendChannelFactory>(kSorelWendChannelName);
  PutIfEmpty<AVSdkVersion, AVSdkVersionService>(kAVSdkVersionName);
  PutIfEmpty<AVEngineLogWriter, AVEngineLogWriterOverLogWriter>(kAVEngineLogWriterName);
  RegisterAVEduExtensions();
  RegisterAVNodeRecordPorts();
  RegisterAVNodeReportPort();
  RegisterAVLocalConfigLevels();
  RegisterAVQualityServices();
  RegisterAVQualityReportChannel();
  // The audio engine: its nodes for the talk topology, then its entry points for the media
  // engine and the room engine's audio op (both views of the one entry table).
  VELM_AACLIB_SDK::RegisterVelmNodes();
  VELM_AACLIB_SDK::RegisterVelmEntryPoints();
  PutIfEmpty<IMEAudioEngineEntry, MEAudioEngineEntryOverTable>(kMEAudioEngineEntryName);
  RegisterVelmRoomEntry();
  // The media engine holds the main thread from here on: given once, however often start-up runs.
  static std::once_flag mainThreadOnce;
  std::call_once(mainThreadOnce,
                 [] { MEInstallMainThread(std::make_shared<MEMainThreadOverMainThreadTask>()); });
  RegisterMediaEngineModule();
  RegisterAVAudioParts();
  RegisterAVDeviceServices();
  RegisterAVGSessionFactory();
  RegisterVideoQosStrategyFactory();
  RegisterAVBeautyFilters();
  RegisterAVMediaConfig();

  OpenAVLogWriter();
}

}  // namespace morvane::av
