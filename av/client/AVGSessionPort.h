#pragma once
// The room engine as the object API's room ports see it (`Proxy/AVRoomPorts.h`): the session
// maker start-up registers, and the audio logic port the session hands out.
//
// Threads: as the session (any thread); the ports keep counted references only.

namespace morvane::av {

class AVGAudioLogic;
class CAVGAudioLogic;

// The SDK's port over `logic` (what a session port's `GetAudioLogic` hands out), with one
// reference for the caller; the port holds its own reference on `logic`. Null for a null logic.
AVGAudioLogic* MakeAudioLogicPort(CAVGAudioLogic* logic);

// Registers the session maker the AV SDK's context looks up (`kAVGSessionFactoryName`) and the
// maker of the engine's room logics (`kAVGRoomLogicFactoryName`), each unless one is registered
// already (start-up).
void RegisterAVGSessionFactory();

}  // namespace morvane::av
