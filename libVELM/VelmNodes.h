#pragma once
// Start-up registration of the audio engine's real nodes: fills the talk topology's node
// factories with controls over the nodes of the speech layer and the engine (network source and
// sink, mixers, pre-processing, jitter buffer, decoder node, echo canceller) and registers the
// gain control and loop fingerprint the mixer and the pre-processing node ask for.
//
// Thread safety: call at start-up, before an engine builds its topology.

namespace VELM_AACLIB_SDK {

void RegisterVelmNodes();

}  // namespace VELM_AACLIB_SDK
