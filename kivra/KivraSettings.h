#pragma once
// The facade's settings record (README settings table):
//   kivra.crash_component_id   the crash-report component id handed to the messaging SDK
//                              after its initialisation (no crash reporter exists, so the SDK
//                              ignores it)

namespace kivra {

inline constexpr const char* kCrashComponentIdSetting = "kivra.crash_component_id";

// Registers the record once (any thread).
void RegisterKivraSettings();

}  // namespace kivra
