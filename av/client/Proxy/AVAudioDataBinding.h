#pragma once
// The SDK's audio data functions (`AVGAudioDataFunction`, AVRoomPorts.h) as the audio engine
// calls its own (`CVELMDataInterface::DataCallback`). The room engine's audio-logic port binds
// each (source, function) pair to one function of a fixed table and registers that one with the
// engine; the bound function turns the engine's call into the SDK's (format record, context with
// the user data and the member's tiny id, halves exchanged) and hands back what a pull source's
// function wrote (length, never more than the engine's block; format).
//
// The engine keeps one entry per function and source and removes by function, so every pair
// gets a function of its own. A binding lives for the process: the SDK has a fixed set of data
// functions (one per source and the muxer's), and a function the engine may still hold never
// dangles. Re-binding a pair replaces its user data (a new audio control after the old one went).
//
// Threads: binding from any thread (one lock); the bound functions run on the engine's threads.

#include <cstddef>
#include <cstdint>

#include "av/client/Proxy/AVRoomPorts.h"
#include "libSpeechEngine/include/VELMDataInterface.h"

namespace morvane::av {

using AVGEngineDataFunction = VELM_AACLIB_SDK::CVELMDataInterface::DataCallback;

// How many (source, function) pairs can be bound.
constexpr std::size_t kAudioDataBindings = 32;

// The engine function standing for `fn` at `source`, now with `user`; null for a null `fn` or
// when every binding is taken.
AVGEngineDataFunction BindAudioDataFunction(std::uint32_t source, AVGAudioDataFunction fn,
                                            void* user);
// The engine function bound to the pair, or null when it never was.
AVGEngineDataFunction FindAudioDataFunction(std::uint32_t source, AVGAudioDataFunction fn);

}  // namespace morvane::av
