#pragma once
// The audio engine's implementer-chosen values, one settings record under "velm.". Each joins
// here, with its default and one line of documentation, when the engine first needs it.
//
// Thread safety: any thread.

#include "platform/audio/AudioDevice.h"

namespace VELM_AACLIB_SDK {

// Registers the record (safe to call more than once).
void RegisterVelmSettings();

// The sound device configuration from "velm.audio_*" and "velm.alsa_device" (registers the
// record first). An unknown backend name is logged and read as ALSA.
platform::audio::Config VelmAudioConfig();

// "velm.pump_max_catchup_ms" (default 200): the data observer pump's catch-up limit.
int VelmPumpMaxCatchupMs();

}  // namespace VELM_AACLIB_SDK
