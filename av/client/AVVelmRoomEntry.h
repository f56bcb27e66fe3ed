#pragma once
// The room engine's way to the audio engine (`IVELMEntry` under `kVELMEntryName`,
// av/engine/Include/VELMInstance.h) over the audio engine's one entry table
// ("VelmEntryTable"): the audio op opens, starts and switches the same process-wide engine the
// media engine feeds with received packets and takes sent packets from.
//
// The room engine's instance is a view of the engine's: each create adds one engine reference and
// hands out the view of that engine (one view per engine, counted), each destroy gives one back.
// Its interfaces:
//   "velm_pn"       the talk interface over the engine's primary interface; the notify and
//                   network sink setters take the engine's `CSpeechNotify` / `CNetworkSink`
//                   (or null); the stop-all operation is the primary's position 27 and the
//                   per-user decoder switch its position 33, both as the media engine's
//                   teardown and parameter changes call them;
//   "velm_loopback" the engine's loopback switch;
//   "velm_do"       the engine's data interface (absent without the data observer): the
//                   voice-change type goes to its reserved operation, which changes nothing and
//                   answers 0 (how a type maps to a voice is not given).
//
// Thread safety: any thread (the entry serialises its view table; the engine its own state).

namespace morvane::av {

// Registers the entry under `kVELMEntryName` unless one is registered there already.
void RegisterVelmRoomEntry();

}  // namespace morvane::av
