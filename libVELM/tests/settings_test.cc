// The sound device configuration read from the engine's settings record.

#include <gtest/gtest.h>

#include "libVELM/VelmSettings.h"
#include "platform/Settings.h"

namespace VELM_AACLIB_SDK {
namespace {

using platform::audio::BackendKind;

// Checks the defaults of the sound device configuration first, then overrides each setting as text
// and reads the converted values back. The defaults have to be read before the first override, and
// the overrides are cleared at the end because they live in process-wide settings.
TEST(VelmSettingsTest, AudioConfigFromSettings) {
  platform::audio::Config defaults = VelmAudioConfig();
  EXPECT_EQ(defaults.backend, BackendKind::kAlsa);
  EXPECT_EQ(defaults.loopDelayMs, 120);
  EXPECT_DOUBLE_EQ(defaults.loopGainDb, -6.0);
  EXPECT_EQ(defaults.alsaDevice, "default");
  EXPECT_TRUE(defaults.inFile.empty());

  struct Case {
    const char* name;
    BackendKind kind;
  } cases[] = {{"null", BackendKind::kNull},
               {"file", BackendKind::kFile},
               {"loop", BackendKind::kLoop},
               {"alsa", BackendKind::kAlsa},
               {"pulse", BackendKind::kAlsa}};  // unknown: logged, ALSA
  // Each name replaces the one before, and the last, unknown name must fall back to ALSA instead
  // of keeping an earlier choice.
  for (const Case& c : cases) {
    platform::Settings::set("velm.audio_backend", c.name);
    EXPECT_EQ(VelmAudioConfig().backend, c.kind) << c.name;
  }
  platform::Settings::set("velm.audio_in_file", "/tmp/mic.wav");
  platform::Settings::set("velm.audio_out_file", "/tmp/spk.wav");
  platform::Settings::set("velm.audio_loop_delay_ms", "40");
  platform::Settings::set("velm.audio_loop_gain_db", "-12.5");
  platform::Settings::set("velm.alsa_device", "hw:1,0");
  // Read once after all overrides, so the fields must hold together in a single configuration.
  const platform::audio::Config c = VelmAudioConfig();
  EXPECT_EQ(c.inFile, "/tmp/mic.wav");
  EXPECT_EQ(c.outFile, "/tmp/spk.wav");
  EXPECT_EQ(c.loopDelayMs, 40);
  EXPECT_DOUBLE_EQ(c.loopGainDb, -12.5);
  EXPECT_EQ(c.alsaDevice, "hw:1,0");
  platform::Settings::clearOverrides();
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
