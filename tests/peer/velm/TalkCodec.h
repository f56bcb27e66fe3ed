#pragma once
// A reference codec of the audio engine's talk packets and Reed-Solomon repair packets, written
// apart from the engine (it shares no code with it), so tests can check the engine's bytes
// against a second reading and feed it packets the engine never writes.
//
// Talk packets: layouts 0 to 3, kinds 0 to 5; layout 3 with the extension area (speaker ids
// 0x8002, value 0x1001). Repair packets: 01 'R' 'S' L(2) index N M' seq(2) payload 'C' 'D',
// carried as 20 03 0E seq(2) ts(4) len(2) <repair> 00 00. Kind 5: a talk packet with first byte
// 0x50 followed by one such carrier.
//
// The field is GF(2^8) over 0x11D; products are computed by shift and add (no log tables) and
// decoding is a plain Gauss-Jordan elimination with the first non-zero pivot.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peer::velm {

struct TalkPacket {
  int kind = 0;
  int layout = 3;
  std::uint8_t flags = 0;  // layouts 2 and 3 (0x9E for 0 and 1 when decoded)
  std::uint32_t uid = 0;
  std::uint32_t timestamp = 0;
  std::uint16_t seq = 0xFFFF;
  int codec = 5;
  int mode = 0;
  int channels = 1;
  int frames = 1;
  std::uint32_t command = 0;  // kind 1
  std::optional<std::uint16_t> extValue;
  std::vector<std::uint64_t> speakers;  // at most 6
  std::vector<std::string> payloads;
};

// Layout 3 with the packet's own flags (uid, ts, seq, prefixes, codec and frame bytes,
// extension); layout 2 with its flags; layout 1 kind 0 (one payload) or kind 1 command 1/2.
std::string encodeTalk(const TalkPacket& packet);
// Every field and payload of a packet; nullopt when malformed.
std::optional<TalkPacket> decodeTalk(std::string_view bytes);

// End of stream: layout 3 with flags 0x40 | (uid ? 0x01 : 0) | (ts ? 0x02 : 0), layout 2
// 0xC0, layout 1.
std::string endOfStream(int layout, std::optional<std::uint32_t> uid,
                        std::optional<std::uint32_t> timestamp = std::nullopt);

// GF(2^8) product over 0x11D.
std::uint8_t gfMul(std::uint8_t a, std::uint8_t b);
std::uint8_t gfInv(std::uint8_t a);

struct RepairHeader {
  int length = 0;
  int index = 0;
  int n = 0;
  int m = 0;  // M'
  std::uint16_t seq = 0;
};

// The M' = min(m, n) repair symbols of a group (sources zero-padded to the longest).
std::vector<std::string> rsEncode(const std::vector<std::string>& sources, int mPrime);
std::string repairPacket(const RepairHeader& header, std::string_view payload);
std::optional<RepairHeader> parseRepair(std::string_view packet, std::string* payload);
// The engine packet that carries one repair packet.
std::string wrapRepair(std::uint16_t seq, std::uint32_t timestampMs, std::string_view repair);
// Repair packets of a group as the sender builds them: M packets, the ones past M' repeating.
// `seqs` are the talk sequence numbers of the group.
std::vector<std::string> groupRepairs(const std::vector<std::string>& sources,
                                      const std::vector<std::uint16_t>& seqs, int m);
// Rebuilds every source of a group (length L each, padded) from N or more symbols by index.
std::optional<std::vector<std::string>> rsDecode(int n, int mPrime, int length,
                                                 const std::map<int, std::string>& symbols);

// A kind-5 packet: the talk packet's first byte becomes 0x50 and `carrier` follows.
std::string mergeRepair(std::string talk, std::string_view carrier);

}  // namespace peer::velm
