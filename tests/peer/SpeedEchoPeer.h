#pragma once
// A UDP echo peer for the speed tests, on a loopback `UdpEndpoint`.
//
// Formats:
//   kPlain    every datagram is sent back as it came;
//   kMeasure  probes framed 0x02 … 0x03 whose data head carries the sequence (big-endian u32
//             at offset 3 of the datagram) are sent back unchanged, so the reply keeps the
//             probe's sequence; anything else is ignored;
//   kFacade   the facade speed test's probes (a caller-installed responder builds the answer
//             from the probe, the sender's address and the sequences seen so far).
// Switches: drop chosen sequences; every fault of `UdpFaults` (duplicate, reorder, hold until
// released, answer from another port) through `endpoint()`.
//
// Thread safety: every method from any thread; answers are built on the endpoint's thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/peer/UdpEndpoint.h"

namespace peer {

class SpeedEchoPeer {
 public:
  enum class Format { kPlain, kMeasure, kFacade };
  // Facade format: the answer to one probe, or nothing to stay silent. `seq` is what the
  // sequence reader returned for it.
  using Responder = std::function<std::optional<std::string>(
      const Datagram& probe, std::uint32_t seq, const std::vector<std::uint32_t>& seenSoFar)>;
  using SeqReader = std::function<std::optional<std::uint32_t>(const std::string& datagram)>;

  explicit SpeedEchoPeer(Format format = Format::kMeasure);
  ~SpeedEchoPeer();

  UdpEndpoint& endpoint() { return endpoint_; }
  std::uint16_t port() const { return endpoint_.port(); }

  void setFormat(Format format);
  void setFacade(SeqReader reader, Responder responder);
  void dropSeqs(std::set<std::uint32_t> seqs);
  // Sequences of the probes received (dropped ones included), in arrival order.
  std::vector<std::uint32_t> seqs() const;
  size_t answered() const;

 private:
  void onDatagram(UdpEndpoint& endpoint, const Datagram& d);

  mutable std::mutex mu_;
  Format format_;                        // guarded by mu_
  SeqReader reader_;                     // guarded by mu_
  Responder responder_;                  // guarded by mu_
  std::set<std::uint32_t> drop_;         // guarded by mu_
  std::vector<std::uint32_t> seqs_;      // guarded by mu_
  size_t answered_ = 0;                  // guarded by mu_
  UdpEndpoint endpoint_;
};

}  // namespace peer
