#pragma once
// The audio engine's entry points as the media engine reaches them: one table registered by
// name in `platform::ComponentRegistry` (start-up registers `MEAudioEngineEntryOverTable`, a view
// of the audio engine's own entry table; tests register a fake engine). Without a table the media
// engine has no audio engine: every audio operation answers its missing-object value.
//
// The instance is process-wide and counted: each create adds a reference, each destroy drops
// one; the last destroy ends the engine. Everything else (the primary interface, the device
// controls, the statistics and data interfaces) is asked of the instance by name.
//
// Thread safety: any thread (the table serialises its own state).

#include <cstdint>

#include "libSpeechEngine/include/VELMEntry.h"

class IMEAudioEngineEntry {
 public:
  virtual ~IMEAudioEngineEntry() = default;
  // Creates or references the instance: `config` "NotMixWithOthers" or empty, `mode` the audio
  // category 0..7. Null on failure.
  virtual VELM_AACLIB_SDK::CVELMInstance* CreateInstanceConfigStr(const char* config, int mode) = 0;
  // The same with no text and mode 0.
  virtual VELM_AACLIB_SDK::CVELMInstance* CreateInstance() = 0;
  // Drops one reference; 0.
  virtual int DestroyInstance(VELM_AACLIB_SDK::CVELMInstance* instance) = 0;
  // The receiver of the engine's log lines; 0.
  virtual int SetLogCallback(VelmLogCallbackFn callback) = 0;
};

inline constexpr char kMEAudioEngineEntryName[] = "VELMEntry";

// The entry over the audio engine's `VelmEntryTable` (VELMEntry.h), looked up per call so a table
// registered after this entry is seen; without a table nothing is created.
class MEAudioEngineEntryOverTable final : public IMEAudioEngineEntry {
 public:
  VELM_AACLIB_SDK::CVELMInstance* CreateInstanceConfigStr(const char* config, int mode) override;
  VELM_AACLIB_SDK::CVELMInstance* CreateInstance() override;
  int DestroyInstance(VELM_AACLIB_SDK::CVELMInstance* instance) override;
  int SetLogCallback(VelmLogCallbackFn callback) override;
};
