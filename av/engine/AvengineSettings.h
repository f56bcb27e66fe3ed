#pragma once
// The room engine's implementer-chosen values, one settings record under "avengine.".
//
//   avengine.protobuf_mode  rooms are requested in protobuf mode (0x109, the protobuf hello and
//                           ability commands) rather than binary (0x09); default on
//   avengine.net_emulation  the room network processors read "injury_config.xml" from the
//                           documents folder and impair their media as it says; default off
//
// Thread safety: any thread.

namespace morvane::av {

void RegisterAvengineSettings();

bool AvengineProtobufMode();
bool AvengineNetEmulation();

}  // namespace morvane::av
