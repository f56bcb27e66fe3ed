#pragma once
// Log lines of the codec wrappers and the hardware-session layer, in the shape of the engine's
// log writer: level (1 E, 2 I, 3 D, 4 V), module tag "MediaEngine", source position, text.
//
// The engine's log writer installs itself with `SetCodecLogSink` when it starts; until then
// errors (level 1) go to stderr and the rest is dropped. Any thread; the sink is called without
// any lock held.

#include <functional>
#include <string>

struct CodecLogLine {
  int level;
  const char* tag;  // "MediaEngine"
  const char* file;
  int line;
  const char* function;
  std::string text;
};

using CodecLogSink = std::function<void(const CodecLogLine& line)>;

void SetCodecLogSink(CodecLogSink sink);
void CodecLogWrite(int level, const char* file, int line, const char* function, const char* format,
                   ...) __attribute__((format(printf, 5, 6)));

#define CodecLog(level, ...) CodecLogWrite((level), __FILE__, __LINE__, __func__, __VA_ARGS__)
