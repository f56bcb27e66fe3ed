#pragma once
// The login SDK's log line: level 1 (errors) to 4 (most detailed), prefixed
// "[<file base name>][<line>]<function> " and handed with the tag "Gant" to the installed sink.
// With no sink installed lines are dropped. The access layer installs the sink that forwards to
// its log; tests install a recording one.
//
// Secrets (keys, tickets, signatures) never go into a line: log their length.
//
// Thread safety: any thread; the sink is called on the logging thread.

#include <memory>
#include <string>

namespace gant {

inline constexpr const char* kTesselLogTag = "Gant";

class TesselLogSink {
 public:
  virtual ~TesselLogSink() = default;
  virtual void write(int level, const char* tag, const std::string& line) = 0;
};

// Replaces the sink (null removes it).
void setTesselLogSink(std::shared_ptr<TesselLogSink> sink);
std::shared_ptr<TesselLogSink> tesselLogSink();

void TesselLogLine(int level, const char* file, unsigned line, const char* function,
                   const char* format, ...) __attribute__((format(printf, 5, 6)));

}  // namespace gant

#define TESSEL_LOG(level, ...) \
  ::gant::TesselLogLine((level), __FILE__, __LINE__, __func__, __VA_ARGS__)
