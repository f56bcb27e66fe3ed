#pragma once
// Log lines of the codec wrappers and the hardware-session layer, with the engine's levels
// (1 E, 2 I, 3 D, 4 V) and module tag "MediaEngine".
//
// The engine's log writer installs itself with `SetCodecLogSink` when it starts; until then
// errors (level 1) go to stderr and the rest is dropped. Any thread.

#include <functional>
#include <string>

using CodecLogSink = std::function<void(int level, const std::string& line)>;

void SetCodecLogSink(CodecLogSink sink);
void CodecLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
