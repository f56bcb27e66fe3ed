#pragma once
// The access layer's file logger: two independent channels, "sdk" and "app", each writing
// one file per period (hourly by default) named "<base path>.<stamp of the period's start>".
//
// Line form:  "[" yy-mm-dd_HH:MM:SS "]" "[" LEVEL "]" ["[" tag "]"] message "\n"
// File name:  base path + "." + stamp of (now - now % period), both stamps in local time with
//             the format "%y-%m-%d_%H:%M:%S" (17 characters).
//
// Levels: 1 FATAL, 2 EVENT, 3 ERROR, 4 WARN, 5 NOTICE, 6 INFO, 7 DEBUG, 8 TRACE, 9 METHOD;
// other numbers print as UNKNOWN; unknown level names map to 0.
//
// Thread safety: any thread. Channel settings are guarded by one mutex. Each channel keeps its
// current file open between lines (opening and closing it per line cost more than the line):
// the descriptor moves to a new file when the name changes (a new period, a new base path) and
// is opened again when the file was removed or a write failed, so lines always land in the file
// named for their time. Writes of one channel are serialised by the channel's file mutex (the
// access layer writes on its "log" queue anyway).

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace platform {
class Clock;
}

namespace sdk_logger::impl {

class CGlobalLogger {
 public:
  enum Channel { kSdk = 0, kApp = 1 };
  static constexpr int32_t kDefaultPeriod = 3600;

  // The one instance, created on first use and kept until the process ends.
  static CGlobalLogger& instance();

  void configure(Channel channel, const std::string& basePath, const std::string& levelName,
                 int32_t periodSeconds);
  void setLevel(Channel channel, const std::string& levelName);
  void setPeriod(Channel channel, int32_t periodSeconds);  // <= 0 becomes 3600
  int32_t level(Channel channel) const;
  int32_t period(Channel channel) const;
  std::string basePath(Channel channel) const;
  bool isEnabled(Channel channel, int32_t level) const;

  // Appends a finished line to the channel's current file (mode 0666 when created). An empty
  // line writes nothing. True when the whole line was written.
  bool writeLine(Channel channel, const std::string& line);
  // The same into the file of Unix time `at` (lines written after the moment they were logged).
  bool writeLine(Channel channel, const std::string& line, std::time_t at);
  // Drops the line when `level` is above the channel's threshold; otherwise formats and writes.
  bool log(Channel channel, int32_t level, const std::string& tag, const std::string& message);

  // The file the channel writes to at Unix time `now` ("" when no stamp can be formed).
  std::string fileName(Channel channel, std::time_t now) const;
  // Unix time used for stamps and file names.
  std::time_t now() const;

  static const char* levelName(int32_t level);
  static int32_t levelFromName(const std::string& name);
  // "%y-%m-%d_%H:%M:%S" in local time, "" when the time cannot be converted.
  static std::string stamp(std::time_t t);
  // "[stamp][LEVEL][tag]message\n" (no tag brackets for an empty tag).
  static std::string formatLine(std::time_t t, int32_t level, const std::string& tag,
                                const std::string& message);

  // Wall time for stamps (nullptr: the system clock).
  void setClockForTesting(platform::Clock* clock);

 private:
  CGlobalLogger() = default;
  ~CGlobalLogger();

  struct ChannelState {
    std::string basePath;
    int32_t period = kDefaultPeriod;
    int32_t level = 0;
  };

  // The open file of one channel; touched only under its mutex.
  struct OpenFile {
    std::mutex mu;
    std::string path;  // the file `fd` was opened for
    int fd = -1;
  };
  // The descriptor for `path`, opened (and the previous one closed) when needed; -1 on failure.
  static int fileFor(OpenFile& file, const std::string& path);

  mutable std::mutex mu_;  // guards channels_ and clock_
  ChannelState channels_[2];
  platform::Clock* clock_ = nullptr;
  OpenFile files_[2];
};

}  // namespace sdk_logger::impl
