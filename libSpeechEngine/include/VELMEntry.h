#pragma once
// The audio engine's four entry points. The engine exists at most once per process: every create
// call adds a reference and returns the same instance; the engine is torn down by the destroy
// call that gives back the last reference. Callers reach the rest through `QueryInterface`
// (SpeechEngine.h).
//
// Start-up registers the same four functions as one `VelmEntryTable` under `kVelmEntryTableName`
// (platform/ComponentRegistry.h) for the media engine, which must not link the engine directly.
//
// Thread safety: every entry point from any thread.

#include <cstdint>

#include "libSpeechEngine/include/SpeechEngine.h"

extern "C" {

using VelmLogCallbackFn = void (*)(const char* line);

// The same as `VELM_WinDLL_CreateInstanceConfigStr(nullptr, 0)`.
VELM_AACLIB_SDK::CVELMInstance* VELM_WinDLL_CreateInstance();
// `config` may be null; "NotMixWithOthers" switches the mix with other audio off. `mode` is the
// audio scene 0..7 (7 is played as 2); above 7: null and nothing changes.
VELM_AACLIB_SDK::CVELMInstance* VELM_WinDLL_CreateInstanceConfigStr(const char* config,
                                                                   std::uint32_t mode);
// Gives back one reference; always 0.
int VELM_WinDLL_DestroyInstance(VELM_AACLIB_SDK::CVELMInstance* instance);
// Installs the receiver of the engine's log lines (null: the system log); always 0.
int WinDLL_SetLogCallback(VelmLogCallbackFn callback);
}

namespace VELM_AACLIB_SDK {

struct VelmEntryTable {
  CVELMInstance* (*createInstance)() = nullptr;
  CVELMInstance* (*createInstanceConfigStr)(const char* config, std::uint32_t mode) = nullptr;
  int (*destroyInstance)(CVELMInstance* instance) = nullptr;
  int (*setLogCallback)(VelmLogCallbackFn callback) = nullptr;
};

inline constexpr const char* kVelmEntryTableName = "VelmEntryTable";

// Registers the entry table (idempotent); called at start-up by the program that links the engine.
void RegisterVelmEntryPoints();

}  // namespace VELM_AACLIB_SDK
