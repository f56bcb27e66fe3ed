/*
 * Simulates a lossy network link on a clock the test supplies. Each sent packet gets a fault
 * decision and is then discarded or queued by due time, and the queue is read back with the
 * current time or emptied at once. The trace builders need no link: they return packets already
 * stamped with due times, which can be merged into one timeline.
 */
#include "tests/peer/velm/TalkLink.h"

#include <algorithm>

#include "tests/peer/velm/TalkCodec.h"

namespace peer::velm {

namespace {

// Compares due times only, so packets due at the same time count as equal and keep their order in
// upper_bound and stable_sort.
bool earlier(const LinkPacket& a, const LinkPacket& b) { return a.dueMs < b.dueMs; }

}  // namespace

TalkLink::TalkLink(const UdpFaults& faults) { planner_.reset(faults); }

void TalkLink::setDropFilter(std::function<bool(const std::string&)> mayDrop) {
  mayDrop_ = std::move(mayDrop);
}

void TalkLink::send(std::int64_t nowMs, std::uint64_t uid, std::string bytes) {
  UdpFaultDecision d = planner_.decide();
  // The filter is asked only about packets the planner dropped. A packet it spares goes out as one
  // copy with the base delay.
  if (d.dropped && mayDrop_ && !mayDrop_(bytes)) {
    d.dropped = false;
    d.copies = 1;
    d.delay = planner_.faults().delay;
  }
  if (d.dropped) {
    ++dropped_;
    return;
  }
  for (int i = 0; i < d.copies; ++i) {
    LinkPacket p{nowMs + d.delay.count(), uid, bytes};
    // upper_bound inserts after equal due times, which keeps ties in sending order.
    pending_.insert(std::upper_bound(pending_.begin(), pending_.end(), p, earlier), p);
  }
}

std::vector<LinkPacket> TalkLink::arrivals(std::int64_t nowMs) {
  // The queue is sorted, so the first later packet ends the due ones; a packet due exactly at
  // `nowMs` is included.
  auto split = std::find_if(pending_.begin(), pending_.end(),
                            [&](const LinkPacket& p) { return p.dueMs > nowMs; });
  std::vector<LinkPacket> out(pending_.begin(), split);
  pending_.erase(pending_.begin(), split);
  return out;
}

std::vector<LinkPacket> TalkLink::drain() {
  std::vector<LinkPacket> out;
  // Hands over everything queued, whatever its due time, and leaves the queue empty.
  out.swap(pending_);
  return out;
}

std::vector<LinkPacket> talkStream(std::uint32_t uid, std::uint16_t firstSeq, int count,
                                   std::int64_t startMs, int stepMs) {
  std::vector<LinkPacket> out;
  for (int i = 0; i < count; ++i) {
    TalkPacket p;
    p.flags = 0x3F;
    p.uid = uid;
    p.seq = static_cast<std::uint16_t>(firstSeq + i);
    // Eight ticks per millisecond: a 20 ms step advances the stamp by 160. The cast wraps it at 32
    // bits.
    p.timestamp = static_cast<std::uint32_t>((startMs + i * stepMs) * 8);
    p.codec = 5;
    // Length and letter vary with the packet: uid 1001 at i = 0 gives 20 times 'n'.
    p.payloads.push_back(std::string(20 + i % 7, static_cast<char>('a' + (uid + i) % 26)));
    out.push_back({startMs + i * stepMs, uid, encodeTalk(p)});
  }
  return out;
}

std::vector<LinkPacket> echoUnderAnotherUid(const std::vector<LinkPacket>& trace,
                                            std::uint64_t otherUid) {
  std::vector<LinkPacket> out = trace;
  for (auto& p : out) p.uid = otherUid;
  return out;
}

std::vector<LinkPacket> sevenUserReplay(std::int64_t startMs, int rounds) {
  std::vector<std::vector<LinkPacket>> traces;
  for (std::uint32_t u = 0; u < 7; ++u) {
    // Talker u starts u ms late, so with the 20 ms step each round runs from 1001 to 1007 before
    // the next begins.
    traces.push_back(talkStream(1001 + u, static_cast<std::uint16_t>(100 * u), rounds,
                                startMs + static_cast<std::int64_t>(u)));
  }
  return mergeTraces(std::move(traces));
}

std::vector<LinkPacket> eosThenSilence(std::uint32_t uid, std::int64_t startMs) {
  auto out = talkStream(uid, 1, 5, startMs);
  // The fifth packet is due at +80 ms, so the end of stream takes the next 20 ms slot.
  out.push_back(
      {startMs + 100, uid, endOfStream(3, uid, static_cast<std::uint32_t>((startMs + 100) * 8))});
  return out;
}

std::vector<LinkPacket> lateAndRestart(std::uint32_t uid, std::int64_t startMs) {
  auto out = talkStream(uid, 500, 10, startMs);
  // Sequence 495 is older than the 500 to 509 already sent. The parts are appended in due order,
  // so no merge is needed.
  auto late = talkStream(uid, 495, 1, startMs + 3000);
  out.insert(out.end(), late.begin(), late.end());
  auto restart = talkStream(uid, 0, 5, startMs + 3020);
  out.insert(out.end(), restart.begin(), restart.end());
  return out;
}

std::vector<LinkPacket> mergeTraces(std::vector<std::vector<LinkPacket>> traces) {
  std::vector<LinkPacket> out;
  for (auto& t : traces) out.insert(out.end(), t.begin(), t.end());
  std::stable_sort(out.begin(), out.end(), earlier);
  return out;
}

}  // namespace peer::velm
