#pragma once
// The room engine's implementer-chosen values, one settings record under "avengine.".
//
//   avengine.protobuf_mode  rooms are requested in protobuf mode (0x109, the protobuf hello and
//                           ability commands) rather than binary (0x09); default on
//   avengine.net_emulation  the room network processors read "injury_config.xml" from the
//                           documents folder and impair their media as it says; default off
//   avengine.teardown_exit_wait_ms  longest wait of the process's exit for the media teardowns
//                           still running (`CAVGTeardown::Close`), ms; default 3000, ten times a
//                           slow audio engine's stop; 0 does not wait
//
// Thread safety: any thread.

namespace morvane::av {

void RegisterAvengineSettings();

bool AvengineProtobufMode();
bool AvengineNetEmulation();
// Never negative.
long long AvengineTeardownExitWaitMs();

}  // namespace morvane::av
