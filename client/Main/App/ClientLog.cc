/*
 * Sends client messages to the facade's log file at whatever level, and to stderr only as far as
 * the console setting allows.
 */
#include <cctype>
#include <cstdio>

#include "client/Main/App/AppContext.h"
#include "kivra/KivraLogManager.h"
#include "platform/Settings.h"

namespace lantrel {

int consoleLogLevel() {
  std::string name = platform::Settings::getString("platform.console_log_level");
  // The unsigned cast matters: tolower is undefined for negative values other than EOF.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "error") return kClientLogError;
  if (name == "info") return kClientLogInfo;
  if (name == "debug") return kClientLogDebug;
  return kClientLogWarning;
}

void clientLog(const std::string& text) { clientLog(kClientLogWarning, text); }

void clientLog(int level, const std::string& text) {
  kivra::KivraLogManager::shareInstance().writeLogToFile(level, "lantrel", text);
  // Lower numbers are more severe: at warning (2), errors (1) pass and info (3) does not.
  if (level <= consoleLogLevel()) std::fprintf(stderr, "lantrel: %s\n", text.c_str());
}

}  // namespace lantrel
