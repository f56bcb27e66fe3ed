#pragma once
// The node recorder as the context reaches it (`AVNodeRecorder`): start-up registers this view
// of the process's `AVNodeRecordImpl` under `kAVNodeRecordName`, and the process's
// `AVQualityReport` under `kAVQualityReportName` (as the media engines' counters and as the room
// engine's report), each when nobody registered one. The room
// engine's view of the recorder (`IAVNodeRecord`) shares the recorder's name.
//
// Thread safety: any thread (the recorder's own lock).

#include <cstdint>

#include "av/client/Proxy/AVContextParts.h"

namespace morvane::av {

struct NodePathInfo;

void RegisterAVNodeRecordPorts();

// A recorder's path record as the node report takes it: start and, for a complete path, end.
AVNodePathInfo ToAVNodePathInfo(const NodePathInfo& info, std::uint32_t path);

}  // namespace morvane::av
