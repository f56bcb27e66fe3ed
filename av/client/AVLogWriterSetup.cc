#include "av/client/AVLogWriterSetup.h"

#include <string>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/Proxy/AVRelayPorts.h"
#include "av/client/SorelAppChannelMgr.h"
#include "platform/ComponentRegistry.h"
#include "platform/Paths.h"

namespace morvane::av {

void OpenAVLogWriter() {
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
