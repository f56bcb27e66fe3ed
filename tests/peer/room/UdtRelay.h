#pragma once
// The media relay's UDT side as the client's sender meets it: DataOut frames (0xA1 / 0x1A1)
// arrive on a loopback UDP endpoint and are acknowledged with DataOut acknowledgements
// (0xA2 / 0x1A2, same version) in batches, after a delay on the test's clock.
//
// Frames are read and built by the relay's own codec (big-endian):
//   v1 head 31 bytes: 0x02, u16 total length, u32 packet sequence @3, u16 command @7,
//      u32 sender sequence @9, u32 uin, u32 x2 context, u16 data time, u32 send time; body;
//      0x03.
//   v2 head 42 bytes: ... u16 command @7, u64 uin @9, context @17/@21, u16 data time @25,
//      u64 send time @27, u8 subtype @35, u32 sender sequence @36, u16 L1 @40, extension;
//      body; 0x03.
//   acknowledgement body: u16 resend switch, u16 count, count x u32 packet sequences.
//
// With `reflect`, v2 DataOut comes back to its sender as another member's DataIn (0x1A4).
//
// Faults: first transmissions (a packet sequence not seen before) are dropped at a seeded rate
// or by a list, and the rate can change after a given number of first transmissions; resends can
// be dropped; acknowledgement frames can be duplicated or sent in reverse order. A dropped frame
// is recorded but not acknowledged.
//
// Thread safety: every method from any thread; frames are handled on the endpoint's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/peer/UdpEndpoint.h"

namespace peer::room {

struct UdtDataOutRecord {
  std::uint32_t seq = 0;
  std::uint16_t cmd = 0;
  std::uint8_t subType = 0;  // 0 in version 1
  std::uint32_t senderSeq = 0;
  std::uint32_t arrival = 0;  // order of arrival, from 0
  bool first = true;          // first transmission of this packet sequence
  bool dropped = false;
};

// A DataIn the relay sends towards the client, as the server forwards another member's media.
struct UdtDataIn {
  std::uint64_t uin = 0;
  std::uint8_t subType = 0;
  std::uint32_t senderSeq = 0;
  std::uint16_t dataTime = 0;
  std::string media;  // the media packet (its 12-byte little-endian head first)
};

// One entry of a re-get request (0x1A5) the relay received.
struct UdtReGetRecord {
  std::uint64_t uin = 0;
  std::uint8_t subType = 0;
  std::uint32_t senderSeq = 0;
  std::int64_t atMs = 0;  // the test's clock
  bool answered = false;  // re-sent as 0x1A8 from the history
};

struct UdtRelayOptions {
  std::uint32_t seed = 1;
  double firstDropRate = 0;          // share of first transmissions dropped
  std::set<std::uint32_t> dropSeqs;  // first transmissions of these are dropped
  bool dropResends = false;
  // After this many first transmissions (0: never) the drop rate becomes `laterDropRate`.
  std::uint32_t changeRateAfter = 0;
  double laterDropRate = 0;
  bool ackNothing = false;
  std::uint32_t ackBatch = 1;  // sequences per acknowledgement frame
  std::int64_t ackDelayMs = 0;
  std::uint16_t resendSwitch = 1;
  bool duplicateAcks = false;
  bool reverseAcks = false;              // the frames of one release leave newest first
  std::set<std::uint32_t> refuseReGets;  // sender sequences never re-sent
  bool lateReGets = false;               // re-sends held until releaseReGets()
  bool reGetStatus = false;  // re-gets answered with 0x1A6 (status 1 per entry), nothing re-sent
  // Reflection: every first transmission of a v2 DataOut comes back to its sender as DataIn
  // 0x1A4 from another member (uin + 1), keeping sub-type, sender sequence, data time and the
  // media; it goes through the stream's faults and stays in the history for re-gets.
  bool reflect = false;
  // Called with each reflected media packet (under the relay's lock, on its thread): true loses
  // the packet on the way and refuses its re-gets (whole frames the test picks).
  std::function<bool(const std::string& media)> loseReflected;
};

// Seeded impairments of one (uin, sub-type) stream of DataIn the relay sends; decisions follow
// the relay's seed, so the same traffic sees the same faults.
struct UdtStreamFaults {
  double loss = 0;       // share lost on the way (kept in the history)
  double duplicate = 0;  // share sent twice
  double reorder = 0;    // share held back behind the stream's next packet
  bool silent = false;   // nothing of the stream is sent (kept in the history)
};

class UdtRelay {
 public:
  // `nowMs` is the test's clock, which times the acknowledgement delay.
  UdtRelay(UdtRelayOptions options, std::function<std::int64_t()> nowMs);
  ~UdtRelay();

  std::uint16_t port() const;
  UdpAddress address() const;
  void setOptions(const UdtRelayOptions& options);

  // Waits (real time, bounded) until `count` DataOut frames arrived in all.
  bool waitForDataOuts(std::size_t count, int maxMs = 5000) const;
  // Sends the acknowledgements that are due to the last sender; answers the frames sent.
  std::size_t releaseAcks();
  std::vector<UdtDataOutRecord> records() const;
  std::set<std::uint32_t> acknowledged() const;

  // Sends one DataIn (0x1A4; 0xA4 with `v1`) to `to` under the relay's next packet sequence and
  // keeps it for re-gets; `drop` keeps it without sending (lost on the way). Answers the packet
  // sequence.
  std::uint32_t sendDataIn(const UdpAddress& to, const UdtDataIn& in, bool drop, bool v1 = false);
  // Impairments of the DataIn of one stream (uin, sub-type).
  void setStreamFaults(std::uint64_t uin, std::uint8_t subType, const UdtStreamFaults& faults);
  // Sends the re-sends held by `lateReGets`; answers how many.
  std::size_t releaseReGets();
  // Waits (real time, bounded) until `count` re-get requests (0x1A5 frames) in all were handled:
  // their answers are counted in dataInSent() (or held) by then.
  bool waitForReGetRequests(std::size_t count, int maxMs = 5000) const;
  // Every re-get entry received, in order; answered ones were re-sent as 0x1A8.
  std::vector<UdtReGetRecord> regets() const;
  // DataIn frames numbered / actually sent (0x1A8 answers included in the second, 0x1A6 not).
  std::uint32_t dataInNumbered() const;
  std::uint32_t dataInSent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace peer::room
