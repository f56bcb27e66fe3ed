#pragma once
// The audio engine's millisecond tick, kept in a header of its own so that neighbours outside the
// engine (the AV base runtime) read the same time without pulling in the rest of the OS layer.
//
// Both readings come from `platform::Clock::process()`, the one time source of the audio/video
// stack; tests install a manual clock there. Thread safety: any thread.

#include <cstdint>

namespace VELM_AACLIB_SDK {

// Milliseconds of the monotonic engine clock. Never decreases, on any thread. Most callers keep
// only the low 32 bits, which wrap after about 49.7 days.
std::uint64_t SysGetTickCount();

// Wall-clock milliseconds since the Unix epoch (the engine's "gettimeofday" milliseconds).
std::int64_t SysGetWallClockMs();

}  // namespace VELM_AACLIB_SDK
