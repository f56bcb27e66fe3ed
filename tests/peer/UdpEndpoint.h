#pragma once
// A loopback UDP endpoint for protocol tests: bound to 127.0.0.1 with a port the system picks,
// records every datagram with its source, hands each to a handler, and sends datagrams.
//
// Faults (`UdpFaults`) act on both directions (or on datagrams sent only), datagrams received
// and datagrams sent: a link
// that is down drops everything; otherwise each datagram is lost (alone or in Gilbert-Elliott
// bursts), duplicated or held back behind later ones (reordered) at seeded rates, and every one
// can be delayed. The decisions come from `UdpFaultPlanner` (UdpFaultPlan.h). The random
// sequence restarts with each setFaults, so a test sees the same decisions for the same
// traffic. Dropped datagrams are counted (droppedCount), not handled. Datagrams sent can also be
// held back until released, or leave from a second local port (a reply from an unexpected
// address).
//
// Thread safety: every method from any thread. The handler runs on the endpoint's own thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace peer {

struct UdpAddress {
  std::string ip;  // dotted IPv4
  std::uint16_t port = 0;
  bool operator==(const UdpAddress&) const = default;
};

struct Datagram {
  UdpAddress from;
  std::string data;
};

struct UdpFaults {
  std::uint32_t seed = 1;
  double loss = 0;                     // share of datagrams dropped
  double duplicate = 0;                // share delivered twice
  double reorder = 0;                  // share held back 20 ms, so later ones overtake them
  // When > 0, a datagram picked by `reorder` is instead held back until 1 to `reorderWindow`
  // (seeded, evenly) later datagrams of the same direction have passed it, or 200 ms at most.
  int reorderWindow = 0;
  std::chrono::milliseconds delay{0};  // every datagram delivered this much later
  bool linkDown = false;               // nothing arrives or leaves
  bool arrivals = true;                // false: datagrams received pass untouched
  bool hold = false;           // datagrams sent are kept back until releaseHeld()
  bool fromOtherPort = false;  // datagrams sent leave from a second port (otherPort())
  // Gilbert-Elliott bursts, on when burstEnter > 0: before each datagram a good link turns bad
  // with probability burstEnter and a bad one good again with burstLeave; while bad, datagrams
  // are lost at burstLoss instead of `loss`.
  double burstEnter = 0;
  double burstLeave = 0.5;
  double burstLoss = 1.0;
};

class UdpEndpoint {
 public:
  using Handler = std::function<void(UdpEndpoint& endpoint, const Datagram& datagram)>;

  explicit UdpEndpoint(Handler handler = {});
  // Bound to 127.0.0.1:`port` (0: the system picks); ok() is false when it is taken.
  UdpEndpoint(Handler handler, std::uint16_t port);
  ~UdpEndpoint();  // stop()
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  bool ok() const;
  std::uint16_t port() const;
  UdpAddress address() const;  // 127.0.0.1:port()

  void setHandler(Handler handler);
  // Drops the next `count` datagrams that arrive (recorded as dropped, not handled).
  void dropNext(size_t count);
  void setFaults(const UdpFaults& faults);

  bool sendTo(const UdpAddress& to, std::string_view data);
  // Sends the datagrams held back (UdpFaults::hold) in order; returns how many.
  size_t releaseHeld();
  size_t heldCount() const;
  // The second local port that `fromOtherPort` sends from.
  std::uint16_t otherPort() const;

  std::vector<Datagram> received() const;  // handled datagrams, in arrival order
  // The handled datagrams from the `first`-th on (none when there are not that many).
  std::vector<Datagram> receivedFrom(size_t first) const;
  size_t receivedCount() const;
  size_t droppedCount() const;
  bool waitForDatagrams(size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clearReceived();

  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace peer
