/*
 * Builds log lines with a bracketed prefix and appends them to a file named after the local date.
 * `Init` picks the level and path, and the first write opens the file. `Write` checks the day,
 * then the size, then adds the line to a batch in memory, which goes to disk when it is full, when
 * the day changes or on `Close`. `Open` empties that batch, so lines worth keeping must be flushed
 * before it runs.
 */
#include "imcore/src/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace imcore {
namespace {

// A name's position plus one is its file level, so the order here must stay in step with the
// numbers in the conversions below.
const char* const kFileLevelNames[] = {"FATAL", "EVENT", "ERROR", "WARN",  "NOTICE",
                                       "INFO",  "DEBUG", "TRACE", "METHOD"};

int LocalDay(time_t t) {
  struct tm tm_buf;
  if (!localtime_r(&t, &tm_buf)) return -1;
  return tm_buf.tm_mday;
}

}  // namespace

int32_t CoreToFileLevel(int32_t core_level) {
  switch (core_level) {
    case kLogError:
      return 2;
    case kLogWarn:
      return 4;
    case kLogInfo:
      return 6;
    default:
      return 7;
  }
}

// Not the inverse of `CoreToFileLevel`: an error leaves there as 2, and 2 comes back from here as
// 0.
int32_t FileToCoreLevel(int32_t file_level) {
  switch (file_level) {
    case 3:
      return kLogError;
    case 4:
      return kLogWarn;
    case 6:
      return kLogInfo;
    case 7:
      return kLogDebug;
    default:
      return 0;
  }
}

int32_t FileLevelFromName(const std::string& name) {
  for (int32_t i = 0; i < 9; ++i) {
    if (name == kFileLevelNames[i]) return i + 1;
  }
  return 0;
}

const char* FileLevelName(int32_t file_level) {
  if (file_level < 1 || file_level > 9) return "UNKNOWN";
  return kFileLevelNames[file_level - 1];
}

std::string LogFileComponent(const char* file) {
  if (!file) return std::string();
  std::string f(file);
  // The component after the last "/" that still has characters after it.
  size_t end = f.size();
  // The search starts at the second-last character so that a trailing slash is passed over: "a/b/"
  // is searched from index 2, the slash at 1 is found and "b/" is returned.
  if (end < 2) return f;
  size_t pos = f.find_last_of('/', end - 2);
  return pos == std::string::npos ? f : f.substr(pos + 1);
}

LogLine::LogLine(int32_t file_level, const char* file, int32_t line, const char* function,
                 const char* tag, time_t now)
    : time_(now) {
  char buf[64] = {0};
  struct tm tm_buf;
  // If the conversion fails, `buf` stays empty and the line begins with "[]".
  if (localtime_r(&now, &tm_buf)) strftime(buf, sizeof(buf), "%y-%m-%d %H:%M:%S", &tm_buf);
  stream_ << '[' << buf << "][" << FileLevelName(file_level) << ']';
  if (file && line != 0) stream_ << '[' << LogFileComponent(file) << ':' << line << ']';
  if (function) stream_ << '[' << function << ']';
  if (tag) stream_ << '[' << tag << ']';
}

LogFile::~LogFile() { Close(); }

void LogFile::Init(const std::string& base_path, const std::string& level_name, int32_t interval_s,
                   time_t now) {
  level_.store(FileLevelFromName(level_name));
  interval_s_ = interval_s < 1 ? 3600 : interval_s;
  // Closing while the old file is still open sends its pending lines there, not to the new path.
  if (base_path != base_path_ && fd_ >= 0) Close();
  base_path_ = base_path;
  SetPathFor(now);
}

void LogFile::SetPathFor(time_t t) {
  struct tm tm_buf;
  char date[32] = "00000000";
  if (localtime_r(&t, &tm_buf)) {
    snprintf(date, sizeof(date), "%04d%02d%02d", tm_buf.tm_year + 1900, tm_buf.tm_mon + 1,
             tm_buf.tm_mday);
    day_ = tm_buf.tm_mday;
  }
  current_path_ = base_path_ + "_" + date + ".log";
}

bool LogFile::Open() {
  fd_ = ::open(current_path_.c_str(), O_CREAT | O_APPEND | O_WRONLY | O_CLOEXEC, 0666);
  pending_.clear();
  pending_count_ = 0;
  size_ = 0;
  struct stat st;
  // A file that already exists is appended to, so its present size counts toward the limit.
  if (fd_ >= 0 && ::stat(current_path_.c_str(), &st) == 0) size_ = st.st_size;
  return fd_ >= 0;
}

void LogFile::FlushPending() {
  if (fd_ >= 0 && !pending_.empty()) {
    // One write per batch; a short write loses the rest of the batch, as a full disk would.
    ssize_t n = ::write(fd_, pending_.data(), pending_.size());
    (void)n;
  }
  pending_.clear();
  pending_count_ = 0;
}

void LogFile::Close() {
  if (fd_ < 0) return;
  FlushPending();
  ::close(fd_);
  fd_ = -1;
}

bool LogFile::Write(const std::string& line, time_t line_time) {
  if (line.empty()) return true;
  if (current_path_.empty()) return false;  // never initialised
  if (fd_ < 0 && !Open()) return false;
  if (LocalDay(line_time) != day_) {
    // Must come before `Open`, which clears the batch; the pending lines belong to the old day's
    // file.
    FlushPending();
    ::close(fd_);
    SetPathFor(line_time);
    if (!Open()) return false;
  }
  size_ += static_cast<int64_t>(line.size());
  if (size_ > kMaxFileSize) {
    ::close(fd_);
    ::unlink(current_path_.c_str());
    if (!Open()) return false;
  }
  int32_t before = pending_count_;
  pending_ += line;
  ++pending_count_;
  // `before` leaves out the line just added, so the twentieth line (19 before it) triggers the
  // write; a batch above 16,384 bytes goes out sooner.
  if (before > kFlushLines - 2 || pending_.size() > kFlushBytes) {
    ssize_t n = ::write(fd_, pending_.data(), pending_.size());
    pending_.clear();
    pending_count_ = 0;
    return n > 0;
  }
  return true;
}

}  // namespace imcore
