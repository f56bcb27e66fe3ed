/*
 * Composes leveled log lines and sends them to the console, to a day's file, or to both. Both
 * printLog forms call the two writers in turn, and each writer applies its own switches before it
 * builds the line. The descriptor, its path and the folder are guarded by one mutex, while the
 * switches and the level are atomics read without it. initLogSettings has to run before lines can
 * reach a file, and before clearLog, which spares the path it recorded.
 */
#include "kivra/KivraLogManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/Clock.h"
#include "platform/Paths.h"

namespace kivra {

namespace {

constexpr int64_t kLogKeepSeconds = 604800;  // 7 days

// Never deleted, like the sink below, so both stay usable for log calls made while static objects
// are being destroyed.
std::mutex& consoleSinkMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
std::function<void(const std::string&)>& consoleSink() {
  static auto* sink = new std::function<void(const std::string&)>;
  return *sink;
}

std::string formatLocalWall(const char* format) {
  const int64_t ms = platform::Clock::process().wallMs();
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, format, &tm);
  // strftime gives 0 when the text does not fit, which makes the result empty.
  return std::string(buf, n);
}

void appendBracketed(std::string& out, const std::string& piece) {
  if (piece.empty()) return;
  out += '[';
  out += piece;
  out += ']';
}

bool endsWithLog(const std::string& name) {
  // The length test comes first because size() - 4 would wrap for shorter names.
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".log") == 0;
}

}  // namespace

KivraLogManager& KivraLogManager::shareInstance() {
  static KivraLogManager* instance = [] {
    auto* m = new KivraLogManager();
    // The file is opened before clearLog runs, so the day's file is already known and kept.
    m->initLogSettings(true, std::nullopt);
    m->setLogLevel(4);
    m->clearLog();
    m->setConsoleLogPrint(false);
    return m;
  }();
  return *instance;
}

void KivraLogManager::initLogSettings(bool enable, const std::optional<std::string>& logPath) {
  printLog_.store(enable);
  std::lock_guard<std::mutex> lock(mu_);
  if (!enable) {
    logPath_.clear();
    return;
  }
  logPath_ = (logPath && logPath->size() >= 2) ? *logPath : getCachePath();
  // A repeated call replaces the descriptor, so the former one is closed first or it would leak.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  platform::Paths::makeDirs(logPath_);
  const std::string full = platform::Paths::join(logPath_, logFileName());
  fd_ = ::open(full.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // After a failed open the path is empty and fd_ is negative, and writeFile then drops lines
  // silently.
  openPath_ = fd_ >= 0 ? full : std::string();
}

void KivraLogManager::printLog(const std::string& tag, int64_t level, const std::string& pos,
                               const std::string& msg, const std::string& ext) {
  std::string message;
  appendBracketed(message, pos);
  appendBracketed(message, msg);
  appendBracketed(message, ext);
  writeLogToConsole(level, tag, message);
  writeLogToFile(level, tag, message);
}

void KivraLogManager::printLog(int64_t level, const std::string& tag, const std::string& msg) {
  writeLogToConsole(level, tag, msg);
  writeLogToFile(level, tag, msg);
}

void KivraLogManager::writeLogToConsole(int64_t level, const std::string& tag,
                                        const std::string& msg) {
  if (!printLog_.load() || !printConsolLog_.load()) return;
  const std::string line = "[" + tag + "][" + getLogLevelStr(level) + "]" + msg + "\n";
  // The sink is copied under the lock and called after its release, so a sink that logs or
  // installs another one does not deadlock.
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> lock(consoleSinkMutex());
    sink = consoleSink();
  }
  if (sink) {
    sink(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void KivraLogManager::writeLogToFile(int64_t level, const std::string& tag,
                                     const std::string& msg) {
  // Read once so both tests see the same limit. With limit 3, levels 3 and below are written and 4
  // is dropped; limit 0 turns the file off.
  const int64_t limit = logLevel_.load();
  if (!printLog_.load() || limit == 0 || limit < level) return;
  writeFile("[" + getCurrentTime() + "][" + tag + "][" + getLogLevelStr(level) + "]" + msg + "\n");
}

std::string KivraLogManager::getLogLevelStr(int64_t level) {
  switch (level) {
    case 1:
      return "E";
    case 2:
      return "W";
    case 3:
      return "I";
    case 4:
      return "D";
    default:
      return "N";
  }
}

std::string KivraLogManager::getCurrentTime() { return formatLocalWall("%Y-%m-%d %H:%M:%S"); }

std::string KivraLogManager::getLogPath() const {
  std::lock_guard<std::mutex> lock(mu_);
  return logPath_;
}

std::string KivraLogManager::getCachePath() { return platform::Paths::cacheDir(); }

std::string KivraLogManager::logFileName() {
  return "kivrasdk_" + formatLocalWall("%Y%m%d") + ".log";
}

bool KivraLogManager::isExistFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string KivraLogManager::getLogFullPath() const {
  const std::string full = platform::Paths::join(getLogPath(), logFileName());
  if (!isExistFile(full)) {
    const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  return full;
}

void KivraLogManager::writeFile(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return;
  size_t done = 0;
  // write may take only part of the line: with 60 of 100 bytes done, the next turn offers the
  // remaining 40. An error abandons the rest. The lock spans the loop, so another thread's line
  // cannot land in between.
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void KivraLogManager::clearLog() {
  const std::string dir = getCachePath();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const int64_t nowSec = platform::Clock::process().wallMs() / 1000;
  std::string current;  // the file being written is never removed
  {
    std::lock_guard<std::mutex> lock(mu_);
    current = openPath_;
  }
  // Paths are gathered first and removed after the directory is closed, so these removals cannot
  // disturb the listing.
  std::vector<std::string> doomed;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.find("kivrasdk_") == std::string::npos || !endsWithLog(name)) continue;
    const std::string path = platform::Paths::join(dir, name);
    if (path == current) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    int64_t age = nowSec - static_cast<int64_t>(st.st_mtime);
    // A modification time ahead of the clock counts by its distance, so a file dated 8 days in the
    // future goes too, while an age of exactly 7 days stays.
    if (age < 0) age = -age;
    if (age > kLogKeepSeconds) doomed.push_back(path);
  }
  ::closedir(d);
  for (const auto& path : doomed) deleteFileAtPath(path);
}

bool KivraLogManager::deleteFileAtPath(const std::string& path) {
  if (!isExistFile(path)) return false;
  return ::unlink(path.c_str()) == 0;
}

void KivraLogManager::setConsoleSinkForTesting(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(consoleSinkMutex());
  consoleSink() = std::move(sink);
}

bool KivraLogManager::hasFileForTesting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fd_ >= 0;
}

}  // namespace kivra
