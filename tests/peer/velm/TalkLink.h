#pragma once
// An in-process link for the audio engine's packets, with the faults of `UdpFaults` decided by
// the same planner as the UDP endpoint (seeded loss, Gilbert-Elliott bursts, duplicates,
// reordering, delay), on a time the test advances; and scripted talker traces.
//
// Thread safety: none; one test thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/peer/UdpEndpoint.h"
#include "tests/peer/UdpFaultPlan.h"

namespace peer::velm {

struct LinkPacket {
  std::int64_t dueMs = 0;
  std::uint64_t uid = 0;  // the transport's sender id
  std::string bytes;
};

class TalkLink {
 public:
  explicit TalkLink(const UdpFaults& faults = {});

  // A veto on losses: when set, a packet the faults would drop is dropped only if it returns
  // true (tests that bound the losses per FEC group).
  void setDropFilter(std::function<bool(const std::string& bytes)> mayDrop);
  void send(std::int64_t nowMs, std::uint64_t uid, std::string bytes);
  // Packets due by `nowMs`, in order of arrival (ties in sending order).
  std::vector<LinkPacket> arrivals(std::int64_t nowMs);
  std::vector<LinkPacket> drain();
  size_t droppedCount() const { return dropped_; }

 private:
  UdpFaultPlanner planner_;
  std::function<bool(const std::string&)> mayDrop_;
  std::vector<LinkPacket> pending_;  // by due time, stable
  size_t dropped_ = 0;
};

// A talker's layout-3 SILK packets (flags 0x3F, one 2-byte-prefixed frame each) every `stepMs`
// from `startMs`, sequence numbers from `firstSeq` (wrapping), 8-kHz time stamps.
std::vector<LinkPacket> talkStream(std::uint32_t uid, std::uint16_t firstSeq, int count,
                                   std::int64_t startMs, int stepMs = 20);
// The same packets sent again under another transport id (an echo of a relay).
std::vector<LinkPacket> echoUnderAnotherUid(const std::vector<LinkPacket>& trace,
                                            std::uint64_t otherUid);
// Seven talkers in turn, one packet each per 20 ms.
std::vector<LinkPacket> sevenUserReplay(std::int64_t startMs, int rounds);
// A short stream, its end of stream, then nothing.
std::vector<LinkPacket> eosThenSilence(std::uint32_t uid, std::int64_t startMs);
// A stream, one packet 3 s late with an old sequence number, then the talker restarting at 0.
std::vector<LinkPacket> lateAndRestart(std::uint32_t uid, std::int64_t startMs);
// Merges traces by due time (stable).
std::vector<LinkPacket> mergeTraces(std::vector<std::vector<LinkPacket>> traces);

}  // namespace peer::velm
