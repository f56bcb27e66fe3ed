#pragma once
// The media engine module's process-wide entry points and values: the degree-fixed flag handed
// to encode sessions, the user's hardware-codec choice (recorded; the engine's own flags govern
// hardware coding), the audio engine's log callback and a configuration payload that is only
// logged.
//
// Thread safety: any thread; the values are atomics.

#include <cstdint>

void SetIsDegreeFixed(bool isDegreeFixed);
bool GetIsDegreeFixed();

// The AV context's hardware-encode and hardware-decode switches at room entry; returns 1.
int set_mulhwcodec_ablity_flag_byuser(bool hwEncode, bool hwDecode);
// The recorded hardware-decode choice.
bool GetUserHwDecodeChoice();

// Logs the payload and its length; changes nothing; returns 1.
int SetNelvoConfigPayloadForMulti(const char* payload);

// The audio engine's log callback: with an AV log writer, writes "AudioEngineLog <text>" and
// answers null; without one answers the text unchanged.
const char* MultiSpeechEngineLog(const char* text);

// Start-up: registers the module's hardware-codec choice where the AV SDK looks it up, and the
// video pipeline's factory and the media engine factory the room engine creates engines with,
// each unless one is registered.
void RegisterMediaEngineModule();
