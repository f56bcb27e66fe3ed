#pragma once
// A loopback media relay for tests of two media engines: clients send it datagrams on
// 127.0.0.1 and it hands each one to every other client it has heard from, as the room's
// interface server relays media between the members of a room.
//
// Datagram (little-endian): u32 video index, u64 sender tiny id, u16 sequence number, then the
// media packet (6-byte header: u32 time-stamp word, media type, sub-type; then the payload). The
// relay overwrites the video index with its own, assigned per (sender tiny id, media type) from 1
// in order of first appearance, as the room engine numbers streams. A datagram shorter than the
// 14-byte envelope (a client's hello) only makes its sender known; it is counted as malformed.
//
// Impairments, seeded and counted: the endpoint's `peer::UdpFaults` (loss, duplication,
// reordering, delay; they act on what the relay receives and sends), a list of relay sequence
// numbers to drop (the relay counts every well-formed datagram from 1), every n-th datagram's
// media packet cut below 6 bytes, and every n-th padded to 1,501 bytes.
//
// Thread safety: any thread; the relay's state is guarded by its mutex; forwarding runs on the
// endpoint's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/peer/UdpEndpoint.h"

namespace peer {

struct MediaEnvelope {
  static constexpr size_t kSize = 14;
  std::uint32_t videoIndex = 0;
  std::uint64_t sender = 0;
  std::uint16_t sequence = 0;
};

// The envelope before `packet`.
std::string WrapMediaPacket(const MediaEnvelope& envelope, const std::uint8_t* packet,
                            size_t length);
// False for a datagram shorter than the envelope; `packet` is what follows it.
bool UnwrapMediaPacket(const std::string& datagram, MediaEnvelope* envelope, std::string* packet);

struct MediaRelayCounts {
  size_t relayed = 0;    // datagrams handed on (one per receiving client)
  size_t dropped = 0;    // by the drop list
  size_t truncated = 0;  // cut below 6 bytes
  size_t oversized = 0;  // padded to 1,501 bytes
  size_t malformed = 0;  // shorter than the envelope
};

class MediaRelay {
 public:
  MediaRelay();
  ~MediaRelay();
  MediaRelay(const MediaRelay&) = delete;
  MediaRelay& operator=(const MediaRelay&) = delete;

  std::uint16_t port() const { return endpoint_.port(); }
  UdpAddress address() const { return endpoint_.address(); }

  void setFaults(const UdpFaults& faults) { endpoint_.setFaults(faults); }
  void dropNext(size_t count) { endpoint_.dropNext(count); }
  // Relay sequence numbers (from 1) whose datagrams are not handed on.
  void dropSequences(const std::set<std::uint32_t>& sequences);
  // Every `n`-th datagram (0: none) is cut to 5 bytes of media packet / padded to 1,501 bytes.
  void truncateEvery(std::uint32_t n);
  void oversizeEvery(std::uint32_t n);

  MediaRelayCounts counts() const;
  // The index assigned to (sender, media type), 0 when none yet.
  std::uint32_t indexOf(std::uint64_t sender, std::uint8_t mediaType) const;

 private:
  void onDatagram(UdpEndpoint& endpoint, const Datagram& datagram);

  mutable std::mutex mu_;
  std::vector<UdpAddress> clients_;                                          // guarded by mu_
  std::map<std::pair<std::uint64_t, std::uint8_t>, std::uint32_t> indexes_;  // guarded by mu_
  std::set<std::uint32_t> dropList_;                                         // guarded by mu_
  std::uint32_t truncateEvery_ = 0;                                          // guarded by mu_
  std::uint32_t oversizeEvery_ = 0;                                          // guarded by mu_
  std::uint32_t sequence_ = 0;                                               // guarded by mu_
  MediaRelayCounts counts_;                                                  // guarded by mu_
  UdpEndpoint endpoint_;  // last: its thread stops before the state above goes
};

}  // namespace peer
