#pragma once
// Where the messaging SDK and the audio/video stack meet: small adapters over `orlet::OrletInt`
// and `orlet::VixManager`, registered under "OrletInt" (as the AV stack's `AVRelayPorts`, beside
// the messaging SDK's own entry of the concrete class) and "VixManager" (its log getters), and
// "IMUserId" as the identifier record's presence flag. Then the AV stack's own start-up.
//
// Thread: the main thread, in `KivraSDK::initSdk` before the context is created.

namespace kivra {

void registerKivraAVPorts();

}  // namespace kivra
