#pragma once
// The media engine's server configuration as the object API sees it: the configuration
// extension's protocol (`kAVMediaConfigProtocolName`: builds the report request, hands replies to
// the engine's `ConfigPBProtocol`, which checks and caches them) and the switches room entry and
// encoder preparation read (`kAVMediaConfigFlagsName`: received, AAC-LC, standard HE-AAC v2, and
// auto-rotate, the room-entry switch), both over the process-wide `ConfigPBProtocol`.
//
// Thread safety: any thread (the engine's protocol takes its own lock).

namespace morvane::av {

// Registers both unless their names already hold one.
void RegisterAVMediaConfig();

}  // namespace morvane::av
