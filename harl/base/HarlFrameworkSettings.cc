#include "harl/base/HarlFrameworkSettings.h"

#include <atomic>
#include <mutex>

namespace harl {
namespace {

std::mutex g_pathMu;
std::string& PathStorage() {
  static std::string* path = new std::string();
  return *path;
}

std::atomic<std::int64_t> g_switches[kFrameworkSwitchCount];

}  // namespace

void SetHarlFilePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_pathMu);
  PathStorage() = path;
}

std::string HarlFilePath() {
  std::lock_guard<std::mutex> lock(g_pathMu);
  return PathStorage();
}

void SetFrameworkSwitch(int index, std::int64_t value) {
  if (index < 1 || index > kFrameworkSwitchCount) return;
  if (index > 3) value = static_cast<std::int32_t>(value);
  g_switches[index - 1] = value;
}

std::int64_t FrameworkSwitch(int index) {
  if (index < 1 || index > kFrameworkSwitchCount) return 0;
  return g_switches[index - 1];
}

}  // namespace harl
