#pragma once
// Fuzz entry points of the engine's packet path, shared by the libFuzzer targets
// (libVELM/tests/fuzz/, built with Clang) and the replay test that runs their seed corpus under
// the sanitizers. Each takes arbitrary bytes and must neither crash nor leak.
//
// Input forms:
// - FuzzFormat: one packet for fmt_parse_packet, then every payload.
// - FuzzFecDecoder: records of [length (2 bytes, big-endian)][bytes], each a packet for one FEC
//   decoder node.
// - FuzzReceivePath: records of [uid (1 byte)][length (2)][bytes] through the demultiplexer and
//   its FEC Dec -> PN Dec chains (uid 0: no transport id).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velm_fuzz {

void FuzzFormat(const std::uint8_t* data, std::size_t size);
void FuzzFecDecoder(const std::uint8_t* data, std::size_t size);
void FuzzReceivePath(const std::uint8_t* data, std::size_t size);

// The seed corpus: hand-made packets of header layouts 1 to 3 (audio, commands, a carried kind,
// the flag fields and the extension's value and speaker list), and a few groups of talk packets
// with their wrapped repairs as the test peer's talk codec builds them (tests/peer/velm/),
// already in each entry point's input form.
std::vector<std::string> SeedsFormat();
std::vector<std::string> SeedsFecDecoder();
std::vector<std::string> SeedsReceivePath();

}  // namespace velm_fuzz
