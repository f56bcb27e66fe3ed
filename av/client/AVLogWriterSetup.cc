#include "av/client/AVLogWriterSetup.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <string>

#include "MediaEngine/include/LogWriter.h"
#include "av/client/Proxy/AVRelayPorts.h"
#include "av/client/SorelAppChannelMgr.h"
#include "avbase/common/xplog.h"
#include "platform/ComponentRegistry.h"
#include "platform/Paths.h"

namespace morvane::av {

namespace {

// The base's levels (avbase/common/xplog.h), by number, as the engine log's by meaning.
constexpr int kEngineLevelOfBase[] = {
    LogWriter::kError,    // 0 important: the base's broken contracts
    LogWriter::kError,    // 1 error
    LogWriter::kWarning,  // 2 warning
    LogWriter::kInfo,     // 3 notice
    LogWriter::kDebug,    // 4 debug
};

// The base library's lines, in the engine's log under its own tags (the writer drops those above
// its level): the writer's prefix says when and on which thread, so only the message is kept of
// the base's own line.
void WriteBaseLine(int level, const char* tag, int line, const char* text, std::size_t prefixLen) {
  LogWriter* writer = LogWriter::Current();
  if (writer == nullptr) return;
  writer->Write(EngineLogLevelOfBaseLevel(level), "AVBase", tag != nullptr ? tag : "", line, "",
                "%s", text + prefixLen);
}

}  // namespace

int EngineLogLevelOfBaseLevel(int level) {
  constexpr int kLevels = static_cast<int>(std::size(kEngineLevelOfBase));
  return kEngineLevelOfBase[std::clamp(level, 0, kLevels - 1)];
}

void OpenAVLogWriter() {
  static std::once_flag baseLines;
  std::call_once(baseLines, [] { xplog_set_sink(&WriteBaseLine); });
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
