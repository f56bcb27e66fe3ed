#pragma once
// The audio engine's entry points as the media engine reaches them: one table registered by
// name in `platform::ComponentRegistry` by the audio engine's start-up (tests register a fake
// that counts references). Without a table the media engine has no audio engine: every audio
// operation answers its missing-object value.
//
// The instance is process-wide and counted: each create adds a reference, each destroy drops
// one; the last destroy ends the engine.
//
// Thread safety: any thread (the table serialises its own state).

#include <cstdint>

namespace VELM_AACLIB_SDK {
class CVELMInstance;
}  // namespace VELM_AACLIB_SDK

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
  // The size of ability blob 0 or 1 (0 when absent) and its copy into `buffer` of `size` bytes.
  virtual std::uint32_t AbilityBlobSize(VELM_AACLIB_SDK::CVELMInstance* instance, int which) = 0;
  virtual bool CopyAbilityBlob(VELM_AACLIB_SDK::CVELMInstance* instance, int which,
                               std::uint8_t* buffer, std::uint32_t size) = 0;
};

inline constexpr char kMEAudioEngineEntryName[] = "VELMEntry";
