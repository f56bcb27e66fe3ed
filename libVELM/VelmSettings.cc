/*
 * Registers the audio engine's settings with their text defaults and reads them back as typed
 * values. Both readers register the record before they read, so a caller needs no start-up step
 * first. They look the values up again on each call and keep no copy here.
 */
#include "libVELM/VelmSettings.h"

#include <cstdlib>
#include <string>

#include "libOSCpp/SysLog.h"
#include "platform/Settings.h"

namespace VELM_AACLIB_SDK {

void RegisterVelmSettings() {
  platform::Settings::registerRecord({
      {"velm.audio_backend", "alsa",
       "sound device backend: alsa (the null device when none opens), null, file or loop"},
      {"velm.audio_in_file", "", "file backend: WAV read as microphone input (empty: silence)"},
      {"velm.audio_in_loop", "false",
       "file backend: after the microphone file's end, read its data again from the start "
       "(false: silence after the end)"},
      {"velm.audio_out_file", "", "file backend: WAV written from the speaker (empty: none)"},
      {"velm.audio_loop_delay_ms", "120", "loop backend: delay from speaker to microphone, ms"},
      {"velm.audio_loop_gain_db", "-6", "loop backend: gain from speaker to microphone, dB"},
      {"velm.alsa_device", "default", "ALSA backend: the PCM device name"},
      {"velm.pump_max_catchup_ms", "200",
       "data observer pump: the longest backlog it catches up after a stall, ms (older ticks are "
       "dropped)"},
  });
}

int VelmPumpMaxCatchupMs() {
  RegisterVelmSettings();
  return static_cast<int>(platform::Settings::getInt("velm.pump_max_catchup_ms"));
}

platform::audio::Config VelmAudioConfig() {
  using platform::Settings;
  using platform::audio::BackendKind;
  RegisterVelmSettings();
  platform::audio::Config config;
  const std::string backend = Settings::getString("velm.audio_backend");
  if (backend == "null") {
    config.backend = BackendKind::kNull;
  } else if (backend == "file") {
    config.backend = BackendKind::kFile;
  } else if (backend == "loop") {
    config.backend = BackendKind::kLoop;
  } else {
    // The name "alsa" itself and unknown names share this branch, and only the unknown ones are
    // logged. The comparison is case-sensitive, so "Loop" ends up here and selects ALSA.
    if (backend != "alsa") {
      VELM_LOG(2, "velm.audio_backend \"%s\" is unknown; using alsa\n", backend.c_str());
    }
    config.backend = BackendKind::kAlsa;
  }
  config.inFile = Settings::getString("velm.audio_in_file");
  config.inLoop = Settings::getBool("velm.audio_in_loop");
  config.outFile = Settings::getString("velm.audio_out_file");
  config.loopDelayMs = int(Settings::getInt("velm.audio_loop_delay_ms"));
  // The gain is read as text and parsed here: "-6" gives -6.0, and text that does not start with a
  // number gives 0.0, which in dB means no change of level.
  config.loopGainDb = std::strtod(Settings::getString("velm.audio_loop_gain_db").c_str(), nullptr);
  config.alsaDevice = Settings::getString("velm.alsa_device");
  return config;
}

}  // namespace VELM_AACLIB_SDK
