// The receiver's input step: packets taken in, gaps counted as losses, timelines and GOPs kept.
#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <climits>
#include <cstdlib>

#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/udt/AVGUdtRecv.h"
#include "av/engine/UDT/udt/AVGUdtRecvDetail.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "platform/Clock.h"

namespace morvane::av::udtns {

// ---------------------------------------------------------------------------------------------
// Input step (receiver thread)

void CAVGUdtRecv::InputStep() {
  {
    // Only the swap runs under this lock, so whoever fills m_incoming waits briefly however long
    // the batch takes. The clear at the end of the step means the swap hands back an empty
    // container.
    VAutoLock lock(m_inputLock);
    m_taken.swap(m_incoming);
  }
  {
    VAutoLock lock(m_paramLock);
    if ((m_dwChangeFlags & 1) != 0) {
      // Bit 0 asks for existing streams to pick up the new minimum; streams created later read it
      // in OnDataHandle. Clearing the bit under the same lock keeps a newer request from being
      // wiped unseen.
      for (auto& [key, s] : m_streams) s.ConfMin = m_dwTimelineDelta.load();
      m_dwChangeFlags &= ~1U;
    }
  }
  // The whole batch goes in before any loss is counted, so packets that merely arrived out of
  // order within one batch do not show up as gaps.
  for (PkgRecord& rec : m_taken) OnDataHandle(rec);
  for (auto& [key, s] : m_streams) {
    if (recvdetail::RecvIsVideo(key.second)) {
      CalcVidLostInfo(s);
    } else if (key.second == 1) {
      // Only gaps in the pending queue are noted in the stream's reGet; the released queue gets
      // its counts refreshed with a null target.
      CalcAudPreLost(s.pending, s.pendingTouched, &s);
      CalcAudPreLost(s.released, s.releasedTouched, nullptr);
    }
  }
  UdtModeProcessNew();
  std::uint32_t selector;
  std::vector<std::uint64_t> uins;
  {
    // The clear request is copied out and reset under the lock but carried out after it is
    // dropped, because ClearChnParam takes m_inputLock and can call back into the application.
    VAutoLock lock(m_paramLock);
    selector = m_dwClearSelector;
    uins.swap(m_clearUins);
    m_dwClearSelector = 0;
  }
  if (selector != 0) ClearChnParam(selector, uins);
  m_taken.clear();
}

// Limits how far TimelineOut may trail the newest stamp, in low-delay or FEC mode only. With
// HighestStamp 9000, TimelineOut 5000 and a maximum of 1500, TimelineOut jumps to 7500. It runs on
// every input step, after the batch has raised HighestStamp.
void CAVGUdtRecv::UdtModeProcessNew() {
  std::uint32_t mode;
  {
    VAutoLock lock(m_paramLock);
    // Bit 16 is consumed even when the mode test below returns early; the work does not depend on
    // it.
    m_dwChangeFlags &= ~(1U << 16);
    mode = m_dwMode.load();
  }
  if ((mode & (recvdetail::kModeLowDelay | recvdetail::kModeFec)) == 0) return;
  const std::uint32_t maxDelta = m_dwTimelineDeltaMax.load();
  for (auto& [uin, m] : m_members) {
    // A TimelineOut of zero counts as not set and is left alone. The greater-than test must come
    // before the subtraction, which is unsigned and would wrap.
    if (m.TimelineOut != 0 && m.HighestStamp > m.TimelineOut &&
        m.HighestStamp - m.TimelineOut > maxDelta) {
      const std::uint32_t old = m.TimelineOut;
      m.TimelineOut = m.HighestStamp - maxDelta;
      RECV_LOG(kUDTLogInfo, "UdtModeProcessNew TimelineOut Init Old:%u,New:%u", old, m.TimelineOut);
    }
  }
}

// Takes one packet through the stages in a fixed order: direct audio, stream lookup, GOP tracking,
// start-up and idle checks, pause check, duplicate check, then storage in `pending`. Losses are
// not counted here; the packet only leaves marks (lossAdded, pendingTouched, bLossSettled) that
// tell the later count what to look at.
void CAVGUdtRecv::OnDataHandle(PkgRecord& rec) {
  const std::uint32_t mode = m_dwMode.load();
  if ((mode & recvdetail::kModeDirectAudio) != 0 && rec.cSubType == 1) {
    SendAudioPkgDirectly(rec);
    return;
  }
  const std::uint32_t now = GetTickCount();
  const StreamKey key{rec.ddwUin, rec.cSubType};
  auto sit = m_streams.find(key);
  if (sit == m_streams.end()) {
    // m_dwMemberCount counts uins that have at least one stream. The lookup has to precede the
    // insertion below, otherwise it would find the new stream itself and never count the member.
    auto lower = m_streams.lower_bound({rec.ddwUin, 0});
    if (lower == m_streams.end() || lower->first.first != rec.ddwUin) ++m_dwMemberCount;
    sit = m_streams.try_emplace(key).first;
    sit->second.dwStart = now;
    sit->second.ConfMin = m_dwTimelineDelta.load();
    sit->second.ConfMax = m_dwTimelineDeltaMax.load();
  }
  StreamRecord& s = sit->second;
  MemberRecord& m = m_members[rec.ddwUin];
  if (recvdetail::RecvIsVideo(rec.cSubType)) {
    m.VideoBits |= recvdetail::RecvVideoBit(rec.cSubType);
    CalcVidGopInfo(s, m, rec);
  }
  // Bit 0 of dwDetailFlags is a one-shot: it raises the log level for a single packet of this
  // stream and is then cleared.
  const bool detail = m_bFirstPktsDetail || (s.dwDetailFlags & 1) != 0;
  s.dwDetailFlags &= ~1U;
  RECV_LOG(detail ? kUDTLogInfo : kUDTLogVerbose,
           "OnDataHandle: SubType %1d seq %5d %5d FT %1d PkgIdx %2d TotalPkgCnt %2d fecN %2d "
           "FrmIdx %2d GopIdx %2d dataTS %u AudPlayDelay %u RTS %u Uin %llu",
           rec.cSubType, static_cast<int>(rec.dwSenderSeq), static_cast<int>(rec.dwSeq),
           rec.cFrameType, rec.cPkgIdx, rec.cDataPkgs, rec.cFecPkgs, rec.cFrameIdx, rec.cGopIdx,
           rec.dwTimeStamp, s.dwAudDelay, s.dwRTS, static_cast<unsigned long long>(rec.ddwUin));
  // Runs once per stream, on the first packet at least 1501 ms after dwStart. The backward resync
  // further down rearms it by moving dwStart and clearing the flag.
  if (!s.bCheck1500Done && now - s.dwStart >= 1501) {
    s.bCheck1500Done = true;
    std::uint32_t expected = 0;
    // Only a state of 0 is forced to 3; any other value means the state has already been set and
    // stays.
    if (m_dwRoomState.compare_exchange_strong(expected, 3)) {
      RECV_LOG(kUDTLogError,
               "m_dwRoomLogicState didn't set to be true for a long time(2.5s)! force to be true.");
    }
    if (m.ResetState == 0 && m.VideoBits != 0) {
      RECV_LOG(kUDTLogInfo, "TimelineMinReset: old-dwVidResetTimelineMin %1d",
               static_cast<int>(m.ResetState));
      // State 1 makes the next CalcTimelineMaxMin call for this member reseed its maximum once,
      // after which the state becomes 2.
      m.ResetState = 1;
    }
    m_bFirstPktsDetail = false;
  }
  if (rec.dwSeq > m.HighestSeq) m.HighestSeq = rec.dwSeq;
  // dwLastAudioTick is set only by sub-type 1, so other streams never get in here. The test must
  // stay ahead of the line that refreshes the tick, or the silence would always measure zero.
  if (s.dwLastAudioTick != 0 && now - s.dwLastAudioTick >= 2000) {
    RECV_LOG(kUDTLogInfo,
             "UDTR OnDataHandle Reset dwCurPlayDelay=%u To %u due to long time no audiodata "
             "coming CurRecvTime:%u LastRecvTime:%u Delta:%u RTS:%u",
             s.dwAudDelay, 120U, now, s.dwLastAudioTick, now - s.dwLastAudioTick, s.dwRTS);
    s.dwAudDelay = 120;
  }
  if (rec.cSubType == 1) s.dwLastAudioTick = now;
  s.dwLastRecv = now;
  ++s.TotalRecv;

  // Paused application: after a long stop of the clock the queued data is already past.
  const std::uint32_t gap = now - m.LastClockTick;
  // A packet is past if its timeline is below TimelineOut plus the time the clock stood still.
  // With TimelineOut 5000 and a gap of 3000, stamp 7500 is dropped and 8200 ends the pause. The
  // upper limit rejects a difference that wrapped because LastClockTick lies slightly ahead of
  // `now`. Once bPaused is set, gaps of 1000 or less are tested too.
  if (m.LastClockTick != 0 && m.TimelineOut != 0 && (m.bPaused || gap > 1000) &&
      gap <= 999999999U && rec.dwTimeline < m.TimelineOut + gap) {
    m.bPaused = true;
    // The touched lists and reGet refer to packets in these queues, so they are emptied together.
    // The loss flags force the next video count to start from scratch rather than build on counts
    // of packets that are gone.
    s.pending.clear();
    s.released.clear();
    s.pendingTouched.clear();
    s.releasedTouched.clear();
    s.bLossSettled = false;
    s.bLossRecount = true;
    s.reGet.any = false;
    RECV_LOG(kUDTLogInfo, "Skip dataPacket because the data is past and app is paused");
    return;
  }
  m.bPaused = false;

  // Arrivals are remembered for at least 6 seconds, longer if the maximum delta is larger. The
  // sweep stops at the first entry that is still young, so an older one behind it can stay a
  // little longer.
  const std::uint32_t keep = std::max<std::uint32_t>(6000, m_dwTimelineDeltaMax.load());
  for (auto at = s.recent.First(); at != s.recent.kEnd;) {
    if (now - s.recent.At(at) < keep) break;
    at = s.recent.EraseAt(at);
  }
  // `recent` outlives the packet's stay in `pending`, so a second copy is recognised even after
  // the first has left the queue.
  const bool recentHit = s.recent.Find(rec.dwSenderSeq) != s.recent.kEnd;
  if (!recentHit) {
    bool late = false;
    if (s.reqMap.MarkAnswered(rec.dwSenderSeq, rec.dwSeq, &late)) {
      RECV_LOG(kUDTLogInfo, "recv_request_pkg: subtype %1d seq %5d %5d Uin %llu", rec.cSubType,
               static_cast<int>(rec.dwSenderSeq), static_cast<int>(rec.dwSeq),
               static_cast<unsigned long long>(rec.ddwUin));
    }
    // `late` comes from the request bookkeeping above and keeps the packet out of the DownMin and
    // DownMax bounds, since a packet that had to be asked for says little about normal transit
    // time.
    CalcTimelineMaxMin(m, rec, late);
  }
  if (!recentHit && s.pending.Find(rec.dwSenderSeq) == PkgMap::kEnd) {
    // These fields are copied first because the skip check and the log lines still need them after
    // the packet has moved away.
    const std::uint32_t stamp = rec.dwTimeline;
    const std::uint32_t senderSeq = rec.dwSenderSeq;
    const std::uint8_t subType = rec.cSubType;
    // The batch is dropped after the pass: the packet moves in (`rec` is left empty).
    s.pending.Put(senderSeq, rec);
    // Audio records each inserted number for CalcAudPreLost; video relies on the range kept in
    // lossAdded instead.
    if (subType == 1) s.pendingTouched.push_back(senderSeq);
    s.bLossSettled = false;
    s.lossAdded.Add(senderSeq);
    std::uint32_t arrival = now;
    s.recent.Put(senderSeq, arrival);
    // Detects a sender whose timeline jumped back. Five packets in a row that lie 2000 or more
    // behind TimelineOut pull it back to the stamp of the first pending packet; one packet that
    // fails the test restarts the count. For example, with TimelineOut 50000, packets stamped
    // around 10000 trigger the move on the fifth.
    if (m.TimelineOut >= stamp + 2000 && subType != 0 && subType != 7) {
      ++s.SkipNum;
      if (s.SkipNum >= 5) {
        const std::uint32_t old = m.TimelineOut;
        m.TimelineOut = s.pending.At(s.pending.First()).dwTimeline;
        // The member starts over: HighestStamp has to drop as well, or DataAhead would report the
        // whole old distance, and the start-up check gets a fresh 1501 ms in which it may ask for
        // another reseed.
        m.ResetState = 0;
        m.HighestStamp = stamp;
        s.dwStart = now;
        s.bCheck1500Done = false;
        s.SkipNum = 0;
        RECV_LOG(kUDTLogError,
                 "Server Push Early Packet Make TimelineOut From %u Back to %u diff %d "
                 "pkgListSize %d Seq %d",
                 old, m.TimelineOut, static_cast<int>(old - m.TimelineOut),
                 static_cast<int>(s.pending.size()), static_cast<int>(senderSeq));
      }
      RECV_LOG(kUDTLogDebug,
               "skippkg, subtype %d seq %d skipNum %d METimeStamp %u timelineOut %u datalen %d "
               "pkgListSize %d",
               subType, static_cast<int>(senderSeq), static_cast<int>(s.SkipNum), stamp,
               m.TimelineOut, static_cast<int>(DataAhead(m)), static_cast<int>(s.pending.size()));
    } else {
      s.SkipNum = 0;
    }
    return;
  }
  RECV_LOG(kUDTLogInfo,
           "Pkg is duplicated: SubType %1u SendSeq %5u %5u Duplicate %1d TimeStamp %u TLMin %u gI "
           "%2d fI %2d pI %2d ft %1d GopC %2d Uin %llu",
           unsigned{rec.cSubType}, rec.dwSenderSeq, rec.dwSeq, recentHit ? 1 : 0, rec.dwTimeStamp,
           m.TimelineMin, rec.cGopIdx, rec.cFrameIdx, rec.cPkgIdx, rec.cFrameType,
           static_cast<int>(s.dwGopCnt), static_cast<unsigned long long>(rec.ddwUin));
}

// Skips the count when neither the queue nor its inputs changed since a pass that altered nothing.
void CAVGUdtRecv::CalcVidLostInfo(StreamRecord& s) {
  // The count is a function of the held packets and these: once it changes nothing, counting
  // again before one of them (or a packet) changes would change nothing either.
  const std::uint32_t mode = m_dwMode.load();
  const std::uint32_t pushGopN = m_dwPushGopN.load();
  const std::array<std::uint32_t, 4> inputs{s.dwLastOutSeq, s.dwGopCnt, pushGopN, mode};
  if (s.bLossSettled && inputs == s.lossInputs) return;
  // A pass that changed something is followed by another on the next input step, because its new
  // values (first-key state, request counts) can affect the result. Only an unchanged pass settles
  // the stream.
  s.bLossSettled = !CountVideoLosses(s, mode, pushGopN);
  s.lossInputs = inputs;
}

// Returns how many packets to treat as missing between two neighbours in the queue. After a
// finished frame, only the missing start of the new frame counts: prev ending its frame at 10 and
// r at 20 with cPkgIdx 3 gives 3, not 9. Relies on prev.wPkgLeft being filled in and on the caller
// having ruled out equal or backward numbers.
std::uint32_t CAVGUdtRecv::VideoGap(const PkgRecord& r, const PkgRecord& prev, bool gopPast,
                                    bool* sameFrame, bool* tooLong) {
  const std::uint32_t f = r.dwSenderSeq - prev.dwSenderSeq - 1;
  *sameFrame = r.cFrameIdx == prev.cFrameIdx && r.cGopIdx == prev.cGopIdx;
  *tooLong = false;
  if (f == 0 || *sameFrame) return std::min<std::uint32_t>(f, 255);
  // The previous frame is incomplete, or the stream is beyond the pushed GOPs, so the full gap
  // counts, limited to 100. A gap of 150 returns 100 and sets tooLong.
  if (prev.wPkgLeft > 0 || gopPast) {
    *tooLong = f > 100;
    return std::min<std::uint32_t>(f, 100);
  }
  return r.cPkgIdx;
}

// Decides whether a gap is charged to the packet. While keyState is 1 nothing is. A packet already
// counted with zero losses stays at zero, even if its predecessor changes; a nonzero count is
// refreshed, so it shrinks as missing packets arrive.
std::uint32_t CAVGUdtRecv::VideoLostBefore(const PkgRecord& r, std::uint32_t keyState,
                                           std::uint32_t gap) {
  if (r.cCounted != 0) return (keyState != 1 && r.cLostBefore != 0) ? gap : 0;
  return keyState == 1 ? 0 : gap;
}

// Counts losses in three parts: packets left per frame, then the first packet, which has no
// neighbour before it in the queue, then each later packet against its predecessor. Returns
// whether anything changed, which CalcVidLostInfo uses to decide if another pass is needed.
bool CAVGUdtRecv::CountVideoLosses(StreamRecord& s, std::uint32_t mode, std::uint32_t pushGopN) {
  auto& pkgs = s.pending;
  const bool gopPast = s.dwGopCnt > pushGopN;
  const bool fec = (mode & recvdetail::kModeFec) != 0;
  // Whether only the first packet and the added ones (with what follows them) need counting;
  // see StreamRecord::bLossQuiet. The result is that of counting every packet.
  const bool partial = !s.bLossRecount && s.bLossQuiet && s.dwFirstKeyState == 2 &&
                       gopPast == s.bLossGopPast && fec == s.bLossFec;
  // The added range is taken and reset here, so it covers exactly the packets inserted since the
  // previous count. Likewise gopPast and fec are stored for the next pass, which may only be
  // partial if both are the same.
  const bool added = s.lossAdded.any;
  const std::uint32_t addedLo = s.lossAdded.lo, addedHi = s.lossAdded.hi;
  s.lossAdded.any = false;
  s.bLossRecount = false;
  s.bLossGopPast = gopPast;
  s.bLossFec = fec;
  if (pkgs.empty()) {
    s.bLossQuiet = true;
    return false;
  }
  bool changed = false;
  bool touched = false;  // the packet being counted changed
  // Stores a value in a one-byte field and notes a real change twice: `changed` for the whole pass
  // and `touched` for the current packet, which decides whether the loop may stop early.
  const auto set8 = [&changed, &touched](std::uint8_t& field, std::uint32_t value) {
    const auto v = static_cast<std::uint8_t>(value);
    if (field != v) {
      field = v;
      changed = touched = true;
    }
  };
  const PkgMap::Pos first = pkgs.First();
  {
    PkgRecord& r = pkgs.At(first);
    if (r.cPkgIdx >= r.cDataPkgs + r.cFecPkgs) {
      RECV_LOG(kUDTLogDebug,
               "Pkg num error 1, seq %d p_pkg %d p_fec %d p_pkgidx %d ft %1d fidx %3d gidx %3d",
               static_cast<int>(r.dwSenderSeq), r.cDataPkgs, r.cFecPkgs, r.cPkgIdx, r.cFrameType,
               r.cFrameIdx, r.cGopIdx);
      // Nothing else was counted: the next count looks at every packet.
      s.bLossRecount = true;
      s.bLossQuiet = false;
      return false;
    }
  }
  // The packets left in a frame follow from the packet alone: only added packets get theirs.
  PkgMap::Pos leftFrom = first;
  if (partial) leftFrom = added ? pkgs.Seek(addedLo) : PkgMap::kEnd;
  for (auto at = leftFrom; at != PkgMap::kEnd && (!partial || pkgs.SeqAt(at) <= addedHi);
       at = pkgs.Next(at)) {
    PkgRecord& r = pkgs.At(at);
    // Signed on purpose, so an index outside the frame yields 0 instead of wrapping. With 5 data
    // and 2 FEC packets, index 3 leaves 3.
    const int left = r.cDataPkgs + r.cFecPkgs - r.cPkgIdx - 1;
    const auto value = static_cast<std::uint16_t>(left < 0 ? 0 : left);
    if (r.wPkgLeft != value) {
      r.wPkgLeft = value;
      changed = true;
    }
  }
  PkgRecord& r0 = pkgs.At(first);
  const std::uint8_t r0FrameLost = r0.cFrameLost;
  const PkgMap::Pos second = pkgs.Next(first);
  // The second packet may have been counted before the first one arrived in front of it. Its
  // losses are then split: if it had 5 and the first lies 2 numbers earlier, those 2 are accounted
  // for and 3 remain before the first. `between < l` guarantees the subtraction cannot go below
  // zero.
  if (second != PkgMap::kEnd && pkgs.At(second).cLostBefore != 0) {
    const std::uint32_t l = pkgs.At(second).cLostBefore;
    const std::uint32_t between = pkgs.SeqAt(second) - r0.dwSenderSeq - 1;
    if (between < l && r0.cCounted == 0) {
      const std::uint32_t lb = l - (pkgs.SeqAt(second) - r0.dwSenderSeq);
      set8(r0.cLostBefore, std::min<std::uint32_t>(lb, 255));
      // At most cPkgIdx packets of its own frame can precede this one, so any further loss belongs
      // to earlier frames.
      set8(r0.cFrameLost, std::min<std::uint32_t>(r0.cPkgIdx, r0.cLostBefore));
    }
    set8(r0.cCounted, 1);
  } else if (s.dwLastOutSeq != 0xFFFFFFFF && s.dwLastOutSeq < r0.dwSenderSeq && r0.cCounted == 0) {
    // Without help from the second packet, the gap is measured from the last number sent out;
    // 0xFFFFFFFF means none was. Last out 100 and first 104 gives 3.
    const std::uint32_t lb = r0.dwSenderSeq - s.dwLastOutSeq - 1;
    set8(r0.cLostBefore, std::min<std::uint32_t>(lb, 255));
    set8(r0.cFrameLost, std::min<std::uint32_t>(r0.cPkgIdx, r0.cLostBefore));
    set8(r0.cCounted, 1);
    RECV_LOG(kUDTLogDebug,
             "queue first pkg lost %d, preSeq %d OutSeq %d, gidx %d fidx %d pidx %d PrePkgIdxLeft "
             "%d FrmLostNum %d pkglistsize %d",
             r0.cLostBefore, static_cast<int>(r0.dwSenderSeq), static_cast<int>(s.dwLastOutSeq),
             r0.cGopIdx, r0.cFrameIdx, r0.cPkgIdx, r0.wPkgLeft, r0.cFrameLost,
             static_cast<int>(pkgs.size()));
  }
  if (r0.cLostBefore != 0) s.reGet.Add(r0.dwSenderSeq);
  // Where the packet-by-packet count starts: the second packet reads the first one's frame
  // loss; an added packet changes itself and the packet after it.
  PkgMap::Pos from = second;
  if (partial && r0.cFrameLost == r0FrameLost) {
    if (!added) {
      from = PkgMap::kEnd;
    } else {
      // If the added range begins at the first packet, counting starts at the second, since the
      // first was handled above and has no predecessor.
      from = pkgs.Seek(addedLo);
      if (from == first) from = second;
    }
  }
  // Requests gather here across packets and go out when a packet of another frame type follows, or
  // at the end of the pass.
  std::vector<UDTReqEntry> immediate;
  bool logged = false;  // a packet wrote a line that counting it again would write again
  // Steady packets are never skipped for their index, so the one before `from` is its
  // predecessor.
  PkgRecord* prev = (from == second || from == PkgMap::kEnd) ? &r0 : &pkgs.At(pkgs.Prev(from));
  for (auto at = from; at != PkgMap::kEnd; at = pkgs.Next(at)) {
    PkgRecord& r = pkgs.At(at);
    // Such a packet is passed over without becoming `prev`, so the next one is measured against
    // the last packet with a valid index.
    if (r.cPkgIdx >= r.cDataPkgs + r.cFecPkgs) {
      RECV_LOG(kUDTLogDebug,
               "Pkg num error 2, seq %d p_pkg %d p_fec %d p_pkgidx %d ft %1d fidx %3d gidx %3d",
               static_cast<int>(r.dwSenderSeq), r.cDataPkgs, r.cFecPkgs, r.cPkgIdx, r.cFrameType,
               r.cFrameIdx, r.cGopIdx);
      logged = true;
      continue;
    }
    const std::uint32_t d = r.dwSenderSeq - prev->dwSenderSeq;
    // A step of zero or more than 0x7FFF is taken as going backward. Unlike the case above, the
    // packet does become the new reference, but gets no count itself.
    if (d == 0 || d > 0x7FFF) {
      RECV_LOG(kUDTLogInfo,
               "Err! pkg is out of order: subType %1d preSeq %5d nextSeq %5d ft %1d gIdx %2d fIdx "
               "%2d pIdx %2d Uin %llu",
               r.cSubType, static_cast<int>(prev->dwSenderSeq), static_cast<int>(r.dwSenderSeq),
               r.cFrameType, r.cGopIdx, r.cFrameIdx, r.cPkgIdx,
               static_cast<unsigned long long>(r.ddwUin));
      logged = true;
      prev = &r;
      continue;
    }
    bool sameFrame, tooLong;
    const std::uint32_t c = VideoGap(r, *prev, gopPast, &sameFrame, &tooLong);
    if (tooLong) {
      RECV_LOG(kUDTLogInfo,
               "Lost %3d is bigger than 100, curSeq %5d preSeq %5d preGIdx %2d preFIdx %2d "
               "curGIdx %2d curFIdx %2d",
               static_cast<int>(d - 1), static_cast<int>(r.dwSenderSeq),
               static_cast<int>(prev->dwSenderSeq), prev->cGopIdx, prev->cFrameIdx, r.cGopIdx,
               r.cFrameIdx);
      logged = true;
    }
    // The state moves from 0 to 1 at the first packet of type 1 or 2 and to 2 at the next packet
    // of any other type; it never goes back here. It must be updated before VideoLostBefore reads
    // it.
    if (r.cFrameType == 1 || r.cFrameType == 2) {
      if (s.dwFirstKeyState == 0) {
        s.dwFirstKeyState = 1;
        changed = true;
      }
    } else if (s.dwFirstKeyState == 1) {
      s.dwFirstKeyState = 2;
      changed = true;
    }
    const std::uint32_t n = VideoLostBefore(r, s.dwFirstKeyState, c);
    touched = false;
    set8(r.cLostBefore, n);
    // Within a frame the loss accumulates: 1 before the previous packet plus 2 now gives 3. In a
    // new frame, everything ahead of this index counts as missing.
    set8(r.cFrameLost, sameFrame ? std::min<std::uint32_t>(prev->cFrameLost + n, 255) : r.cPkgIdx);
    set8(r.cCounted, 1);
    // Gaps in front of type 0 packets are requested at once when FEC is off. For number 50 with 3
    // lost, 49, 48 and 47 are listed. Setting wReqCount keeps the next pass from asking again.
    if (n > 0 && r.wReqCount == 0 && r.cFrameType == 0 && !fec) {
      for (std::uint32_t i = 1; i <= n; ++i) {
        immediate.push_back({r.ddwUin, r.cSubType, r.dwSenderSeq - i, 0});
      }
      r.wReqCount = 1;
      changed = touched = true;
    } else if (r.cFrameType != 0 && !immediate.empty()) {
      RECV_LOG(kUDTLogInfo, "req_lost: gidx %d fidx %d ft %d size %d", r.cGopIdx, r.cFrameIdx,
               r.cFrameType, static_cast<int>(immediate.size()));
      SendRequests(immediate);
    }
    if (n != 0) s.reGet.Add(r.dwSenderSeq);
    prev = &r;
    // Past the added packets, a packet left as it was leaves the next one as it was too.
    if (partial && !touched && !tooLong && immediate.empty() &&
        (!added || pkgs.SeqAt(at) > addedHi)) {
      break;
    }
  }
  if (!immediate.empty()) SendRequests(immediate);
  // A pass that logged an irregular packet is not quiet, so the next one visits every packet again
  // and repeats those log lines.
  s.bLossQuiet = !logged;
  CheckVideoLossSteady(s, fec);
  return changed;
}

// Debug-build proof of the partial count: recomputes every held packet and asserts that the stored
// values match. Any change to the counting rules has to be mirrored here, or these asserts fire.
void CAVGUdtRecv::CheckVideoLossSteady(const StreamRecord& s, bool fec) const {
#ifndef NDEBUG
  // Checks only the state from which the next count may be partial; in any other state the next
  // count is a full one.
  if (!s.bLossQuiet || s.bLossRecount || s.dwFirstKeyState != 2) return;
  const PkgRecord* prev = nullptr;
  for (auto at = s.pending.First(); at != PkgMap::kEnd; at = s.pending.Next(at)) {
    const std::uint32_t seq = s.pending.SeqAt(at);
    const PkgRecord& r = s.pending.At(at);
    const int left = r.cDataPkgs + r.cFecPkgs - r.cPkgIdx - 1;
    assert(r.wPkgLeft == (left < 0 ? 0 : left));
    if (prev != nullptr) {
      assert(r.cPkgIdx < r.cDataPkgs + r.cFecPkgs);
      assert(seq - prev->dwSenderSeq != 0 && seq - prev->dwSenderSeq <= 0x7FFF);
      bool sameFrame, tooLong;
      const std::uint32_t c = VideoGap(r, *prev, s.bLossGopPast, &sameFrame, &tooLong);
      const std::uint32_t n = VideoLostBefore(r, s.dwFirstKeyState, c);
      assert(!tooLong && r.cCounted == 1 && r.cLostBefore == n);
      assert(r.cFrameLost ==
             (sameFrame ? std::min<std::uint32_t>(prev->cFrameLost + n, 255) : r.cPkgIdx));
      // No packet may still be waiting for its immediate request, because a partial pass could
      // skip it and the request would never be sent.
      assert(!(n > 0 && r.wReqCount == 0 && r.cFrameType == 0 && !fec));
    }
    prev = &r;
  }
#else
  (void)s;
  (void)fec;
#endif
}

// Audio version of the loss count, driven by the list of inserted or removed numbers. Frames play
// no part, so cFrameLost is 0 and the count is simply the gap in sender numbers.
void CAVGUdtRecv::CalcAudPreLost(PkgMap& pkgs, std::vector<std::uint32_t>& touched,
                                 StreamRecord* reGet) {
  // Nothing inserted or removed since the last count: every count still holds.
  if (touched.empty()) return;
  if (pkgs.size() >= 2) {
    PkgRecord& first = pkgs.At(pkgs.First());
    const PkgMap::Pos secondAt = pkgs.Next(pkgs.First());
    const PkgRecord& second = pkgs.At(secondAt);
    const std::uint32_t apart = pkgs.SeqAt(secondAt) - pkgs.SeqAt(pkgs.First());
    // Splits the second packet's earlier count as in the video case: 4 lost and 2 apart leaves 2
    // before the first. The comparison ensures at least `apart` losses, so the result cannot wrap.
    if (first.cCounted == 0 && second.cLostBefore > apart - 1) {
      first.cLostBefore = static_cast<std::uint8_t>(second.cLostBefore - apart);
      first.cFrameLost = 0;
      if (reGet != nullptr && first.cLostBefore != 0) reGet->reGet.Add(first.dwSenderSeq);
    }
    // Marked even when no loss was found; by the test in `count`, a counted packet with zero
    // losses then keeps its zero if others are later inserted ahead of it.
    first.cCounted = 1;
  }
  // A packet's count depends only on itself and the packet before it, and counting it again
  // with the same predecessor changes nothing; so only inserted packets and those whose
  // predecessor was inserted or removed are counted.
  const auto count = [&](PkgMap::Pos at) {
    if (at == PkgMap::kEnd || at == pkgs.First()) return;
    const PkgRecord& prev = pkgs.At(pkgs.Prev(at));
    PkgRecord& r = pkgs.At(at);
    const std::uint32_t d = r.dwSenderSeq - prev.dwSenderSeq;
    if (d == 0 || d > 0x7FFF) {
      RECV_LOG(kUDTLogInfo, "Err! pkg is out of order: subType %1d preSeq %5d nextSeq %5dUin %llu",
               r.cSubType, static_cast<int>(prev.dwSenderSeq), static_cast<int>(r.dwSenderSeq),
               static_cast<unsigned long long>(r.ddwUin));
    } else if (!(r.cCounted != 0 && r.cLostBefore == 0)) {
      // The count is one byte: a longer gap saturates instead of wrapping.
      r.cLostBefore = static_cast<std::uint8_t>(std::min<std::uint32_t>(d - 1, 255));
      r.cFrameLost = 0;
      r.cCounted = 1;
      if (reGet != nullptr && r.cLostBefore != 0) reGet->reGet.Add(r.dwSenderSeq);
    }
  };
  for (const std::uint32_t seq : touched) {
    // If the number is still held, both it and its successor are counted. If it was removed, Seek
    // lands on the packet that followed it, whose predecessor has changed.
    auto at = pkgs.Seek(seq);
    if (at != PkgMap::kEnd && pkgs.SeqAt(at) == seq) {
      count(at);
      at = pkgs.Next(at);
    }
    count(at);
  }
  touched.clear();
}

// Tracks the range of transit times per member: TimelineMin and TimelineMax from all samples,
// DownMin and DownMax without the late ones. Bounds widen at once when exceeded outward, apart
// from the big-jump case for TimelineMax, and move back inward in small steps.
void CAVGUdtRecv::CalcTimelineMaxMin(MemberRecord& m, const PkgRecord& rec, bool late) {
  const std::uint32_t now = GetTickCount();
  // Arrival time minus sender stamp, shifted by half the 32-bit range so that small negative
  // differences still sort below positive ones. Now 5000 and stamp 5200 gives 0x80000000 - 200
  // rather than a huge value.
  const std::uint32_t c = now + 0x80000000U - rec.dwTimeStamp;
  const std::uint32_t changeValue = m_dwCalcTimelineChangValue.load();
  const std::uint32_t changeRange = m_dwCalcTimelineChangeRange.load();
  const std::uint32_t creep = m_dwCreepRange.load();
  if (c < m.TimelineMin) {
    m.TimelineMin = c;
  } else if (c > m.TimelineMin + changeRange) {
    m.TimelineMin += changeValue;
  }
  if (!late) {
    if (c < m.DownMin) {
      m.DownMin = c;
    } else if (c > m.DownMin + creep) {
      m.DownMin += changeValue;
    }
  }
  if (m.ResetState == 1) {
    const std::uint32_t oldMax = m.TimelineMax;
    // The minimum already includes this sample, so `c` is either above it or equal to it; when
    // equal, the configured value gives the range some width.
    m.TimelineMax = c > m.TimelineMin ? c : m.TimelineMin + m_dwResetTimelineValue.load();
    RECV_LOG(
        kUDTLogError,
        "Reset_TimelineMax: subtype %1d seq %5d %5d oldmin %u oldmax %u dwTimeLine %u delta %d",
        rec.cSubType, static_cast<int>(rec.dwSenderSeq), static_cast<int>(rec.dwSeq), m.TimelineMin,
        oldMax, c, static_cast<int>(m.TimelineMax - m.TimelineMin));
    m.DownMax = m.DownMin + 100;
    m.ResetState = 2;
  }
  // Zero means no sample yet, so the first one seeds both.
  if (m.SubMax == 0) m.SubMax = c;
  if (m.MaxCandidate == 0) m.MaxCandidate = c;
  if (c > m.TimelineMax) {
    if (m.MaxCandidate < c) {
      const std::uint32_t oldCandidate = m.MaxCandidate;
      m.SubMax = oldCandidate;
      m.MaxCandidate = c;
      const std::uint32_t diff = c - oldCandidate;
      const float half = static_cast<float>(m.TimelineMax - m.TimelineMin) * 0.5F;
      // A jump of more than 1000 and more than half the present range may be a lone outlier, so
      // the maximum only goes to the previous candidate. With minimum 100, maximum and candidate
      // 300, a sample of 1800 leaves 300; a following 1700 does not beat the candidate and is
      // accepted as the maximum.
      if (diff > 1000 && static_cast<float>(diff) > std::max(1000.0F, half)) {
        m.TimelineMax = oldCandidate;
        RECV_LOG(kUDTLogInfo,
                 "UpdateTimelineMax subtype:%u Uin:%llu maybeBigValue subMax:%u Max:%u MaxAdd:%u "
                 "curBigThresh:%u  curTraget:%u  ",
                 unsigned{rec.cSubType}, static_cast<unsigned long long>(rec.ddwUin), m.SubMax, c,
                 diff, static_cast<unsigned>(std::max(1000.0F, half)), m.TimelineMax);
      } else {
        m.TimelineMax = c;
      }
      m.LastMaxUpdate = now;
    } else {
      if (m.SubMax < c) m.SubMax = c;
      m.TimelineMax = c;
    }
    if (m.LastMaxUpdate == 0) {
      // A new candidate has just set this time, so the 5-second case is reached only when samples
      // exceed the maximum without beating the candidate. The stale candidate is then dropped to
      // the current maximum.
      m.LastMaxUpdate = now;
    } else if (now - m.LastMaxUpdate >= 5000) {
      m.LastMaxUpdate = now;
      m.LastMaxReset = now;
      m.MaxCandidate = m.TimelineMax;
      m.SubMax = m.TimelineMax;
    }
  } else if (c + changeRange < m.TimelineMax) {
    m.TimelineMax -= changeValue;
  }
  if (!late) {
    if (c > m.DownMax) {
      m.DownMax = c;
    } else if (c + creep < m.DownMax) {
      m.DownMax -= changeValue;
    }
  }
  if (rec.dwTimeline > m.HighestStamp) m.HighestStamp = rec.dwTimeline;
}

// Counts GOPs by watching cGopIdx change on packets that move forward in sender order. It runs
// before the duplicate check, so repeated and older packets come through too and must not advance
// the count.
void CAVGUdtRecv::CalcVidGopInfo(StreamRecord& s, MemberRecord& m, PkgRecord& rec) {
  const std::uint32_t now = GetTickCount();
  const std::uint32_t seq = rec.dwSenderSeq;
  if (s.dwGopLastSeq == 0xFFFFFFFF) {
    s.dwGopLastSeq = seq;
    s.dwLastGop = rec.cGopIdx;
    if (rec.cFrameType == 0) {
      // The count begins at 1 only if the stream opens with type 0.
      s.dwGopCnt = 1;
      s.RecvTimeElp = now - s.dwStart;
      RECV_LOG(kUDTLogInfo, "FirstIFrmRecv: time %d cur %d chn_start %d",
               static_cast<int>(s.RecvTimeElp), static_cast<int>(now),
               static_cast<int>(m_dwStartTick));
    } else {
      RECV_LOG(kUDTLogInfo, "First pkg isn't I frame, ft %1d gIdx %2d fIdx %2d pIdx %2d seq %5d",
               rec.cFrameType, rec.cGopIdx, rec.cFrameIdx, rec.cPkgIdx, static_cast<int>(seq));
    }
  } else if (seq != s.dwGopLastSeq && seq - s.dwGopLastSeq <= 0x7FFF) {
    if (rec.cGopIdx != s.dwLastGop) {
      // One change of index adds one, whatever the distance: going from 3 to 5 counts a single
      // GOP.
      const std::uint32_t before = s.dwGopCnt++;
      m_bFirstPktsDetail = false;
      // Fires as the count passes the pushed GOPs. With m_dwPushGopN at 2, the step from 2 to 3
      // requests the reseed, at the point where CountVideoLosses starts to see gopPast.
      if (before == m_dwPushGopN.load() && m.ResetState == 0) {
        RECV_LOG(kUDTLogInfo, "TimelineMinReset: old-dwVidResetTimelineMin %1d, GopCnt %1d",
                 static_cast<int>(m.ResetState), static_cast<int>(before));
        m.ResetState = 1;
      }
    }
    s.dwGopLastSeq = seq;
    s.dwLastGop = rec.cGopIdx;
  } else if (rec.cFrameType == 0 && s.dwGopCnt == 0) {
    // An I-frame packet that arrives behind newer ones still starts the count, but the last number
    // and GOP stay with the newest packet.
    s.dwGopCnt = 1;
    s.RecvTimeElp = now - s.dwStart;
    RECV_LOG(kUDTLogInfo, "FirstIFrmRecv: out of order, time %d cur %d chn_start %d",
             static_cast<int>(s.RecvTimeElp), static_cast<int>(now),
             static_cast<int>(m_dwStartTick));
  }
  // Marks the last data packet, index 4 of 5; FEC packets are not considered.
  if (rec.cPkgIdx + 1 == rec.cDataPkgs) {
    rec.cLastOfFrame = 1;
    if (rec.cFrameType == 0 && !s.bRecvIFrameLogged) {
      s.bRecvIFrameLogged = true;
      RECV_LOG(kUDTLogInfo, "Recv I Frame!");
    }
  }
}

void CAVGUdtRecv::RemoveStream(std::map<StreamKey, StreamRecord>::iterator it) {
  // The key is copied out because erasing invalidates the iterator, and the values are needed for
  // the callback and the member lookup.
  const std::uint64_t uin = it->first.first;
  const std::uint8_t subType = it->first.second;
  m_streams.erase(it);
  m_dwChnClearCnt.fetch_add(1, std::memory_order_relaxed);
  RECV_LOG(kUDTLogError, "OnUDTRecvNoPacket UIN:%llu subType %2d",
           static_cast<unsigned long long>(uin), subType);
  if (m_pCallback != nullptr) m_pCallback->OnUDTRecvNoPacket(uin, subType);
  // The member record goes with its last stream, keeping m_dwMemberCount in step with the uins
  // that have streams.
  auto lower = m_streams.lower_bound({uin, 0});
  if (lower == m_streams.end() || lower->first.first != uin) {
    m_members.erase(uin);
    if (m_dwMemberCount > 0) --m_dwMemberCount;
  }
}

// Selector 255 removes every stream except sub-type 1 and ignores `uins`; otherwise the selector
// is the sub-type to remove for each listed uin.
void CAVGUdtRecv::ClearChnParam(std::uint32_t selector, const std::vector<std::uint64_t>& uins) {
  if (selector == 255) {
    {
      VAutoLock lock(m_inputLock);
      // Waiting packets must go as well, or the next input step would recreate the streams removed
      // below.
      std::erase_if(m_incoming, [](const PkgRecord& r) { return r.cSubType != 1; });
    }
    for (auto it = m_streams.begin(); it != m_streams.end();) {
      // The successor is fetched first because RemoveStream erases the current entry; other
      // iterators of a std::map stay valid.
      auto next = std::next(it);
      if (it->first.second != 1) RemoveStream(it);
      it = next;
    }
    return;
  }
  for (std::uint64_t uin : uins) {
    {
      VAutoLock lock(m_inputLock);
      std::erase_if(m_incoming,
                    [uin](const PkgRecord& r) { return r.ddwUin == uin && r.cSubType == 2; });
    }
    auto it = m_streams.find({uin, static_cast<std::uint8_t>(selector)});
    if (it != m_streams.end()) RemoveStream(it);
  }
}

// Hands the packet straight to the callback, with no queueing or loss count; the returned delay is
// not used. An audio stream left from before the mode was switched on is removed, with whatever it
// still held.
void CAVGUdtRecv::SendAudioPkgDirectly(PkgRecord& rec) {
  std::uint32_t delay = 0;
  Release(rec, &delay);
  auto it = m_streams.find({rec.ddwUin, 1});
  if (it != m_streams.end()) {
    m_streams.erase(it);
    RECV_LOG(kUDTLogInfo, "SendAudioPkgDirectly clear audio m_mapUinInPkt, UIN:%llu",
             static_cast<unsigned long long>(rec.ddwUin));
    auto lower = m_streams.lower_bound({rec.ddwUin, 0});
    if ((lower == m_streams.end() || lower->first.first != rec.ddwUin) && m_dwMemberCount > 0) {
      --m_dwMemberCount;
    }
  }
  RECV_LOG(kUDTLogVerbose,
           "UDTR audio pkt send out directly, SubType:%u dwSenerSeq:%u dwSeq:%u dwTimeStamp:%u "
           "mode %d llAccount:%llu",
           unsigned{rec.cSubType}, rec.dwSenderSeq, rec.dwSeq, rec.dwTimeStamp,
           static_cast<int>(m_dwMode.load()), static_cast<unsigned long long>(rec.ddwUin));
}

// Without a callback nothing happens and *playDelay keeps the caller's value. The call is timed
// because it runs on the receiver thread and holds up the step.
void CAVGUdtRecv::Release(PkgRecord& rec, std::uint32_t* playDelay) {
  if (m_pCallback == nullptr) return;
  const std::uint32_t before = GetTickCount();
  m_pCallback->OnUDTRecvOutData(rec.data.Get(), playDelay);
  const std::uint32_t took = GetTickCount() - before;
  if (took >= 101) {
    RECV_LOG(kUDTLogInfo, "OutPacketAudioNew CallBack Take %u, more than 100ms", took);
  }
}

// Yields 0 rather than a wrapped difference when output has caught up with or passed the newest
// stamp.
std::uint32_t CAVGUdtRecv::DataAhead(const MemberRecord& m) const {
  return m.HighestStamp > m.TimelineOut ? m.HighestStamp - m.TimelineOut : 0;
}

}  // namespace morvane::av::udtns
