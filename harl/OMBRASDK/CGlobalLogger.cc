#include "harl/OMBRASDK/CGlobalLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Clock.h"

namespace sdk_logger::impl {

namespace {

constexpr const char* kLevelNames[] = {"FATAL", "EVENT", "ERROR", "WARN",  "NOTICE",
                                       "INFO",  "DEBUG", "TRACE", "METHOD"};

}  // namespace

CGlobalLogger& CGlobalLogger::instance() {
  // Never destroyed: lines may be written from any thread up to the process's end.
  static CGlobalLogger* logger = new CGlobalLogger();
  return *logger;
}

CGlobalLogger::~CGlobalLogger() = default;

const char* CGlobalLogger::levelName(int32_t level) {
  if (level >= 1 && level <= 9) return kLevelNames[level - 1];
  return "UNKNOWN";
}

int32_t CGlobalLogger::levelFromName(const std::string& name) {
  for (int32_t i = 0; i < 9; ++i) {
    if (name == kLevelNames[i]) return i + 1;
  }
  return 0;
}

std::string CGlobalLogger::stamp(std::time_t t) {
  struct tm parts {};
  if (!localtime_r(&t, &parts)) return "";
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%y-%m-%d_%H:%M:%S", &parts);
  return std::string(buf, n);
}

std::string CGlobalLogger::formatLine(std::time_t t, int32_t level, const std::string& tag,
                                      const std::string& message) {
  std::string line = "[" + stamp(t) + "][" + levelName(level) + "]";
  if (!tag.empty()) line += "[" + tag + "]";
  line += message;
  line += "\n";
  return line;
}

void CGlobalLogger::configure(Channel channel, const std::string& basePath,
                              const std::string& levelName, int32_t periodSeconds) {
  std::lock_guard<std::mutex> lock(mu_);
  ChannelState& c = channels_[channel];
  c.basePath = basePath;
  c.level = levelFromName(levelName);
  c.period = periodSeconds > 0 ? periodSeconds : kDefaultPeriod;
}

void CGlobalLogger::setLevel(Channel channel, const std::string& levelName) {
  std::lock_guard<std::mutex> lock(mu_);
  channels_[channel].level = levelFromName(levelName);
}

void CGlobalLogger::setPeriod(Channel channel, int32_t periodSeconds) {
  std::lock_guard<std::mutex> lock(mu_);
  channels_[channel].period = periodSeconds > 0 ? periodSeconds : kDefaultPeriod;
}

int32_t CGlobalLogger::level(Channel channel) const {
  std::lock_guard<std::mutex> lock(mu_);
  return channels_[channel].level;
}

int32_t CGlobalLogger::period(Channel channel) const {
  std::lock_guard<std::mutex> lock(mu_);
  return channels_[channel].period;
}

std::string CGlobalLogger::basePath(Channel channel) const {
  std::lock_guard<std::mutex> lock(mu_);
  return channels_[channel].basePath;
}

bool CGlobalLogger::isEnabled(Channel channel, int32_t level) const {
  std::lock_guard<std::mutex> lock(mu_);
  return level <= channels_[channel].level;
}

void CGlobalLogger::setClockForTesting(platform::Clock* clock) {
  std::lock_guard<std::mutex> lock(mu_);
  clock_ = clock;
}

std::time_t CGlobalLogger::now() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (clock_) return static_cast<std::time_t>(clock_->wallMs() / 1000);
  return std::time(nullptr);
}

std::string CGlobalLogger::fileName(Channel channel, std::time_t now) const {
  ChannelState c;
  {
    std::lock_guard<std::mutex> lock(mu_);
    c = channels_[channel];
  }
  if (c.basePath.empty()) return "";
  std::time_t start = now - now % c.period;
  std::string s = stamp(start);
  if (s.empty()) return "";
  return c.basePath + "." + s;
}

int CGlobalLogger::fileFor(OpenFile& file, const std::string& path) {
  if (file.fd >= 0) {
    // A file removed under the writer (a clean-up, the user) takes the lines with it unless the
    // name is opened again; a link count of 0 says it is gone.
    struct stat st {};
    if (file.path == path && ::fstat(file.fd, &st) == 0 && st.st_nlink > 0) return file.fd;
    ::close(file.fd);
    file.fd = -1;
  }
  file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  file.path = file.fd >= 0 ? path : std::string();
  return file.fd;
}

bool CGlobalLogger::writeLine(Channel channel, const std::string& line) {
  return writeLine(channel, line, now());
}

bool CGlobalLogger::writeLine(Channel channel, const std::string& line, std::time_t at) {
  if (line.empty()) return false;
  std::string path = fileName(channel, at);
  if (path.empty()) return false;
  OpenFile& file = files_[channel];
  std::lock_guard<std::mutex> lock(file.mu);
  const int fd = fileFor(file, path);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done != line.size()) {
    // The next line opens the file afresh (a full disk, a descriptor gone bad).
    ::close(fd);
    file.fd = -1;
    file.path.clear();
    return false;
  }
  return true;
}

bool CGlobalLogger::log(Channel channel, int32_t level, const std::string& tag,
                        const std::string& message) {
  if (!isEnabled(channel, level)) return false;
  return writeLine(channel, formatLine(now(), level, tag, message));
}

}  // namespace sdk_logger::impl
