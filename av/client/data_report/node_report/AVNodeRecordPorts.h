#pragma once
// The node recorder as the context reaches it (`AVNodeRecorder`): start-up registers this view
// of the process's `AVNodeRecordImpl` under `kAVNodeRecordName` when nobody registered one.
//
// Thread safety: any thread (the recorder's own lock).

namespace morvane::av {

void RegisterAVNodeRecordPorts();

}  // namespace morvane::av
