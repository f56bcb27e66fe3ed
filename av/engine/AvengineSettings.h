#pragma once
// The room engine's implementer-chosen values, one settings record under "avengine.".
//
//   avengine.protobuf_mode  rooms are requested in protobuf mode (0x109, the protobuf hello and
//                           ability commands) rather than binary (0x09); default on
//
// Thread safety: any thread.

namespace morvane::av {

void RegisterAvengineSettings();

bool AvengineProtobufMode();

}  // namespace morvane::av
