#pragma once
// The audio engine's implementer-chosen values, one settings record under "velm.". It holds no
// value yet; each joins here, with its default and one line of documentation, when the engine
// first needs it.
//
// Thread safety: any thread.

namespace VELM_AACLIB_SDK {

// Registers the record (safe to call more than once).
void RegisterVelmSettings();

}  // namespace VELM_AACLIB_SDK
