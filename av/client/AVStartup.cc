#include "av/client/AVStartup.h"

#include <memory>
#include <string>

#include "MediaEngine/LogWriter/LogWriter.h"
#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"
#include "MediaEngine/MediaEngine/MediaEngineModule.h"
#include "av/client/AVAudioPorts.h"
#include "av/client/AVDeviceServices.h"
#include "av/client/AVExtendForEduImpl.h"
#include "av/client/AVSdkVersionInfo.h"
#include "av/client/AVVelmRoomEntry.h"
#include "av/client/AvclientSettings.h"
#include "av/client/IMChannel/SorelORLETChannel.h"
#include "av/client/IMChannel/http/SorelWendChannel.h"
#include "av/client/Proxy/AVContextProxyImpl.h"
#include "av/client/Proxy/AVRelayPorts.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/SorelLog.h"
#include "av/client/data_report/node_report/AVNodeRecordPorts.h"
#include "av/engine/QualityStatistics/TwoSecondReport.h"
#include "av/engine/Session/AVGSessionBridge.h"
#include "libSpeechEngine/include/VELMEntry.h"
#include "libVELM/VelmNodes.h"
#include "platform/ComponentRegistry.h"
#include "platform/Paths.h"

namespace morvane::av {

namespace {

// The media engine's way to the audio engine: a view of the one entry table the audio engine
// registers ("VelmEntryTable"), looked up per call so a table registered later is seen. The audio
// engine keeps no ability blobs: both sizes answer 0 and the blobs stay absent.
class MEAudioEngineEntryOverVelm final : public IMEAudioEngineEntry {
 public:
  VELM_AACLIB_SDK::CVELMInstance* CreateInstanceConfigStr(const char* config, int mode) override {
    auto table = Table();
    if (!table || table->createInstanceConfigStr == nullptr || mode < 0) return nullptr;
    return table->createInstanceConfigStr(config, static_cast<std::uint32_t>(mode));
  }
  VELM_AACLIB_SDK::CVELMInstance* CreateInstance() override {
    auto table = Table();
    return table && table->createInstance != nullptr ? table->createInstance() : nullptr;
  }
  int DestroyInstance(VELM_AACLIB_SDK::CVELMInstance* instance) override {
    auto table = Table();
    if (table && table->destroyInstance != nullptr && instance != nullptr) {
      table->destroyInstance(instance);
    }
    return 0;
  }
  std::uint32_t AbilityBlobSize(VELM_AACLIB_SDK::CVELMInstance*, int) override { return 0; }
  bool CopyAbilityBlob(VELM_AACLIB_SDK::CVELMInstance*, int, std::uint8_t*, std::uint32_t) override {
    return false;
  }

 private:
  static std::shared_ptr<VELM_AACLIB_SDK::VelmEntryTable> Table() {
    return platform::ComponentRegistry::instance().get<VELM_AACLIB_SDK::VelmEntryTable>(
        VELM_AACLIB_SDK::kVelmEntryTableName);
  }
};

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
  RegisterAVQualityServices();
  // The audio engine: its nodes for the talk topology, then its entry points for the media
  // engine and the room engine's audio op (both views of the one entry table).
  VELM_AACLIB_SDK::RegisterVelmNodes();
  VELM_AACLIB_SDK::RegisterVelmEntryPoints();
  PutIfEmpty<IMEAudioEngineEntry, MEAudioEngineEntryOverVelm>(kMEAudioEngineEntryName);
  RegisterVelmRoomEntry();
  RegisterMediaEngineModule();
  RegisterAVAudioParts();
  RegisterAVDeviceServices();
  RegisterAVGSessionFactory();

  auto logPorts =
      platform::ComponentRegistry::instance().get<AVRelayLogPorts>(kAVRelayLogPortsName);
  std::string folder = logPorts ? logPorts->getLogPath() : std::string();
  if (folder.empty()) folder = platform::Paths::cacheDir() + "/";
  LogWriter* writer = LogWriter::GetInstance();
  if (writer->GetLogFilePath().empty() || writer->GetLogDir() != folder) {
    writer->Open(
        true, false, folder, [](const char* line, int level) { SorelLogToReportSink(line, level); },
        LogWriter::kDefaultMaxFileSize,
        [](const char* line, int level) { SorelLogToAppSink(line, level); });
  }
}

}  // namespace morvane::av
