// The receiver's sync and output step: members' timelines and the release of held packets.
#include <algorithm>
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
// Sync and output (receiver thread)

void CAVGUdtRecv::HandleSyncDiff() {
  std::list<SyncRecord> records;
  bool hasObject;
  std::uint64_t objectUin;
  std::uint32_t objectTick;
  {
    VAutoLock lock(m_syncLock);
    // Swapping the list out keeps the lock short: the records are worked through below without
    // holding m_syncLock, and m_syncList is left empty for the next batch.
    records.swap(m_syncList);
    hasObject = m_bSyncObject;
    objectUin = m_ddwSyncUin;
    objectTick = m_dwSyncTick;
    // The mark is cleared in the same locked block that copies it, so one request is applied at
    // most once.
    m_bSyncObject = false;
    m_ddwSyncUin = 0;
    m_dwSyncTick = 0;
  }
  // Position i here pairs with r.diff[i], so index 3 is the audio stream (sub type 1). Reordering
  // this table would also break the uses of streams[3] and the log arguments below.
  static constexpr std::uint8_t kSyncSubTypes[4] = {2, 3, 7, 1};
  for (const SyncRecord& r : records) {
    auto mit = m_members.find(r.uin);
    if (mit == m_members.end()) continue;
    MemberRecord& m = mit->second;
    StreamRecord* streams[4];
    std::int32_t a = INT32_MIN;
    for (int i = 0; i < 4; ++i) {
      auto sit = m_streams.find({r.uin, kSyncSubTypes[i]});
      streams[i] = sit == m_streams.end() ? nullptr : &sit->second;
      // Sync already applied is taken off the reported difference. A missing stream still takes
      // part in the maximum, with a Sync of 0.
      const std::int32_t cur = r.diff[i] - (streams[i] ? streams[i]->Sync : 0);
      RECV_LOG(kUDTLogVerbose, "CurDiff:%d,Index:%d", cur, i);
      a = std::max(a, cur);
    }
    const std::uint32_t ahead = DataAhead(m);
    const std::uint32_t p = streams[3] ? streams[3]->dwAudDelay : 0;
    const std::int32_t c = streams[3] ? streams[3]->Sync : 0;
    const std::uint32_t room =
        static_cast<std::uint32_t>(a) + m.TimelineMax + 50 - m.TimelineMin + p;
    // With x = a, a stream that moved by its whole TarSync would end at Sync = a - cur, so the
    // stream with the largest cur ends at 0 and the others are held back. For example, diffs of
    // 100 and 40 with Sync 0 and 10 give cur 100 and 30, so a = 100, TarSync 0 and 60, and end
    // points 0 and 70.
    const std::int32_t x = room >= ahead ? a : -c;
    for (int i = 0; i < 4; ++i) {
      if (streams[i]) streams[i]->TarSync = x - r.diff[i];
    }
    RECV_LOG(kUDTLogInfo,
             "SetTargetDiff Main:%d, Sub:%d, Audio:%d, MainTar:%d, SubTar:%d, AudioTar:%d",
             r.diff[0], r.diff[2], r.diff[3], x - r.diff[0], x - r.diff[2], x - r.diff[3]);
  }
  if (hasObject) {
    auto mit = m_members.find(objectUin);
    // A mark for a member that is not in the table is dropped, because the shared copy has already
    // been cleared above.
    if (mit != m_members.end()) {
      mit->second.SyncMarkTick = objectTick;
      mit->second.bHasSyncMark = true;
    }
  }
}

// Moves Sync towards its target by at most one per call, so output timing drifts instead of
// jumping. BeginRelease calls it only when the stream has something pending, so an empty stream
// keeps its offset.
void CAVGUdtRecv::StepSync(MemberRecord& m, StreamRecord& s) {
  const std::uint32_t now = GetTickCount();
  // For 30 seconds after a sync mark the target is held at 0 and Sync itself is walked back to 0,
  // one per call and without the 21 ms spacing used below. Unsigned subtraction keeps the age
  // right when the tick counter wraps.
  if (m.bHasSyncMark && now - m.SyncMarkTick < 30000) {
    s.TarSync = 0;
    if (s.Sync > 0) --s.Sync;
    if (s.Sync < 0) ++s.Sync;
    return;
  }
  // Each step moves one unit from TarSync to Sync, so their sum stays the same. Stepping stops
  // once the rest is within 50 either way: a TarSync of 60 gives ten steps and leaves 50
  // unapplied.
  if ((s.TarSync < -50 || s.TarSync > 50) && now - s.dwLastSyncStep >= 21) {
    s.dwLastSyncStep = now;
    if (s.TarSync > 0) {
      --s.TarSync;
      ++s.Sync;
    } else {
      ++s.TarSync;
      --s.Sync;
    }
  }
}

void CAVGUdtRecv::OutputStep() {
  if (m_dwRoomState.load() != 3) return;
  // Clocks move before any packet is released, so the streams are compared with up-to-date
  // timelines. A TimelineOut of 0 means the clock has not started; BeginRelease starts it from the
  // first packet.
  for (auto& [uin, m] : m_members) {
    if (m.TimelineOut != 0) CalcTimelineOut(uin, m);
  }
  for (auto& [key, s] : m_streams) {
    if (key.second == 1) {
      OutPacketAudio(key, s);
    } else {
      OutPacketVideo(key, s);
    }
  }
}

// Advances one member's play-out clock by the elapsed time, plus or minus a small correction that
// steers the buffered amount towards TargetDelay. OutPacketAudio and OutPacketVideo then release
// whatever this clock has reached.
void CAVGUdtRecv::CalcTimelineOut(std::uint64_t uin, MemberRecord& m) {
  const std::uint32_t now = GetTickCount();
  if (m.LastClockTick == 0) {
    m.LastClockTick = now;
    return;
  }
  const std::uint32_t t = now - m.LastClockTick;
  // LastClockTick is left alone on this early return, so short intervals add up until 12 ms have
  // passed and no time is lost.
  if (t < 12) return;
  const std::uint32_t mode = m_dwMode.load();
  const bool low = (mode & recvdetail::kModeLowDelay) != 0;
  const bool fec = (mode & recvdetail::kModeFec) != 0;
  const std::uint32_t downLoss = m_dwDownLoss.load();
  const std::uint32_t lossFactor = std::max<std::uint32_t>(1, m_dwLossFactor.load());
  const std::uint32_t scale = m_dwScaleFactor.load();
  const std::uint32_t spread = m.TimelineMax > m.TimelineMin ? m.TimelineMax - m.TimelineMin : 0;
  // ExWait is extra delay switched on when a packet goes out with loss before it. While it is
  // non-zero it is recomputed here from the current loss figures, replacing the value the output
  // methods set.
  if (m.ExWait != 0) {
    std::uint32_t w = (downLoss / lossFactor + 1) * scale;
    std::uint32_t add = 0;
    if (low) {
      // In low-delay mode, loss above 500 replaces the computed wait with a flat 200, or 300 above
      // 2000. At or below 500 the computed wait stays and the spread of the timeline adds 0, 200
      // or 300.
      if (downLoss > 500) {
        w = downLoss > 2000 ? 300 : 200;
      } else {
        add = spread >= 500 ? 300 : spread >= 400 ? 200 : 0;
        w += add;
      }
    }
    m.ExWait = w;
    RECV_LOG(kUDTLogVerbose,
             "dwExWaitTick=%u dwExWaitTickAdd:%u m_dwDownLoss:%u  dwTargetValue:%u LossFactor:%u "
             "ScaleFactor:%u",
             w, add, downLoss, spread, lossFactor, scale);
    if (spread <= 400 && downLoss < 300) {
      // The extra wait ends only after 50 good passes in a row; one pass with more spread or loss
      // starts the count again. Passes are at least 12 ms apart, so this takes about 600 ms or
      // more.
      if (++m.LowLossCount >= 50) {
        m.ExWait = 0;
        m.LowLossCount = 0;
        RECV_LOG(kUDTLogInfo, " Set dwExWaitTick=0 cAccLowLossRateCount=0 due to low lossrate");
      }
    } else {
      m.LowLossCount = 0;
    }
  }
  m.LastClockTick = now;
  const std::uint32_t target = TargetDelay(m);
  // Outside the low-delay and FEC modes the margin is 30 percent of the target with a floor of
  // 100: a target of 336 gives 100 and 337 gives 101.
  const std::uint32_t small = (low || fec)        ? m_dwBufExtSmallDelta.load()
                              : 3 * target > 1009 ? 3 * target / 10
                                                  : 100;
  const std::uint32_t ahead = DataAhead(m);
  std::int32_t step = 0;
  if (m.ResetState == 2 || m.VideoBits == 0) {
    const std::uint32_t normal = m_dwNormalDelay.load();
    // Both tests lead to the same step, so the smaller of the two margins decides when the clock
    // speeds up. Between the target and that limit the step stays 0, which keeps the clock from
    // swinging back and forth.
    if (ahead > std::max(normal, target + m_dwBufExtBigDelta.load()) ||
        ahead > std::max(normal, target + small)) {
      step = 1;
    } else if (ahead < target) {
      step = fec ? -2 : -1;
    }
  }
  // After a stall of over a second the clock still advances by the full elapsed time, but no
  // correction is scaled from such a long interval.
  if (t > 1000) step = 0;
  const bool bigJump = m.HighestStamp > m.TimelineOut + (fec ? 1000U : 15000U);
  const bool checkJump = m.bJumpCheck && m.HighestStamp > m.TimelineOut + 6000;
  if (bigJump || checkJump) {
    // The jump is judged by the earliest packet still held, not by the highest stamp, so held
    // packets are not skipped. With TimelineOut 10000, HighestStamp 26000 and no FEC, an earliest
    // stamp of 16000 moves the clock there, while 14000 leaves it to run on.
    const std::uint32_t threshold = (fec || !bigJump) ? 1000 : 5000;
    std::uint32_t minStamp = 0xFFFFFFFF;
    for (auto it = m_streams.lower_bound({uin, 0}); it != m_streams.end() && it->first.first == uin;
         ++it) {
      if (!it->second.pending.empty()) {
        const PkgMap& pending = it->second.pending;
        minStamp = std::min(minStamp, pending.At(pending.First()).dwTimeline);
      }
    }
    // minStamp keeps its starting value when no stream of this member holds a packet, and then
    // there is nowhere to jump to.
    if (minStamp != 0xFFFFFFFF && minStamp > m.TimelineOut + threshold) {
      RECV_LOG(kUDTLogError,
               "FindTimeStampJump ullAcount:%llu, uTimelineOut:%u, uMinTimeStamp:%u, diff %d, "
               "JumThld %d",
               static_cast<unsigned long long>(uin), m.TimelineOut, minStamp,
               static_cast<int>(minStamp - m.TimelineOut), static_cast<int>(threshold));
      m.TimelineOut = minStamp;
    }
    m.bJumpCheck = false;
  }
  // A larger factor means a gentler correction, and the floor of 1 prevents division by zero. With
  // t = 20, step = -2 and a factor of 10, adjust is -4 and the clock moves 16. Integer division
  // drops corrections below one unit.
  const std::int32_t factor = static_cast<std::int32_t>(
      std::max<std::uint32_t>(1, step > 0 ? m.FastFactor : m_dwBufSlowFactor.load()));
  const std::int32_t adjust = (step * static_cast<std::int32_t>(t)) / factor;
  if (ahead == 0) {
    ++m.IdleCount;
    // From the third pass in a row with nothing ahead, the clock runs at plain real time, as
    // slowing down further would not fill an empty buffer.
    m.TimelineOut += m.IdleCount >= 3 ? t : t + static_cast<std::uint32_t>(adjust);
  } else {
    // Data is back after more than 50 idle passes, so the next pass checks for a jump at the lower
    // limit of 6000 instead of 15000.
    if (m.IdleCount > 50) m.bJumpCheck = true;
    m.IdleCount = 0;
    m.TimelineOut += t + static_cast<std::uint32_t>(adjust);
  }
  const char* fmt =
      "TimelineOut:%u TickDiff:%u Step:%d FastFactor:%u ExWaitTick:%u Target:%u DataLen:%u "
      "ExtBig:%u ExtSmall:%u TinyID:%llu";
  if ((m.LogFlags & 4) != 0) {
    m.LogFlags &= ~4U;
    RECV_LOG(kUDTLogError, fmt, m.TimelineOut, t, step, m.FastFactor, m.ExWait, target, ahead,
             m_dwBufExtBigDelta.load(), small, static_cast<unsigned long long>(uin));
  } else if (step != 0) {
    RECV_LOG(kUDTLogVerbose, fmt, m.TimelineOut, t, step, m.FastFactor, m.ExWait, target, ahead,
             m_dwBufExtBigDelta.load(), small, static_cast<unsigned long long>(uin));
  }
}

// Gives the amount of buffered timeline that CalcTimelineOut aims for, raised to at least delta
// and then capped. The cap is applied last, so it wins if delta is the larger.
std::uint32_t CAVGUdtRecv::TargetDelay(const MemberRecord& m) const {
  const std::uint32_t mode = m_dwMode.load();
  const std::uint32_t spread = m.TimelineMax > m.TimelineMin ? m.TimelineMax - m.TimelineMin : 0;
  const std::uint32_t w = m.ExWait;
  const std::uint32_t delta = m_dwTimelineDelta.load();
  const std::uint32_t deltaMax = m_dwTimelineDeltaMax.load();
  if ((mode & recvdetail::kModeFec) != 0) return std::min(std::max(spread / 2, delta), deltaMax);
  // Low-delay mode raises the cap by the extra wait so that the wait is not cut off. With w 200,
  // spread 100, jitter factor 15 and deltaMax 300, the sum is 350: kept in low-delay mode (cap
  // 500), cut to 300 otherwise.
  return std::min(std::max(w + spread * m_dwBufJitterFactor.load() / 10, delta),
                  deltaMax + ((mode & recvdetail::kModeLowDelay) != 0 ? w : 0));
}

// Decides when a new stream may start output. It opens early on a type 0 frame at the head of a
// video queue, or for audio once its video partner has opened; otherwise it opens on a timeout.
// BeginRelease stops asking once bReleased is set.
bool CAVGUdtRecv::OutPutDelay(const StreamKey& key, StreamRecord& s) {
  const std::uint32_t now = GetTickCount();
  std::uint32_t e = now - s.dwStart;
  if (static_cast<std::int32_t>(e) < 0) {
    RECV_LOG(kUDTLogError, "OutPutDelay, tick overturn happened! tick %d dwRecvFirstPkgTime %d",
             static_cast<int>(now), static_cast<int>(s.dwStart));
    s.bReleased = true;
    e = 0;
  }
  if (!s.pending.empty()) {
    if (key.second == 1) {
      // Sub type 2 is preferred as the partner, and 7 is looked at only when no stream 2 exists.
      auto partner = m_streams.find({key.first, 2});
      if (partner == m_streams.end()) partner = m_streams.find({key.first, 7});
      if (partner != m_streams.end() && partner->second.bReleased) {
        s.bReady = s.bReleased = true;
      }
    } else if (s.pending.At(s.pending.First()).cFrameType == 0) {
      s.bReady = s.bReleased = true;
      if (key.second == 2 || key.second == 7) {
        auto audio = m_streams.find({key.first, 1});
        // Opening the main video also opens the audio of the same member, so audio does not sit
        // out its own timeout.
        if (audio != m_streams.end()) audio->second.bReady = audio->second.bReleased = true;
      }
    }
  }
  // The wait ends after 500 ms, or in low-delay mode as soon as it exceeds m_dwOutDelay. The
  // timeout also applies with nothing pending, so a later first packet then need not be a type 0
  // frame.
  if (e <= 500 && !s.bReady &&
      !((m_dwMode.load() & recvdetail::kModeLowDelay) != 0 && e > m_dwOutDelay.load())) {
    return false;
  }
  s.bReady = s.bReleased = true;
  RECV_LOG(kUDTLogInfo, "Chn waiting for output is done, DelayTime %d GopCnt %d OutPutDelay",
           static_cast<int>(e), static_cast<int>(s.dwGopCnt));
  return true;
}

// Shared entry check for both output methods. It returns the member whose clock applies, or null
// when nothing may go out now. Sync and audio delay are stepped only after all checks pass.
CAVGUdtRecv::MemberRecord* CAVGUdtRecv::BeginRelease(const StreamKey& key, StreamRecord& s,
                                                     bool audio) {
  const char* name = audio ? "OutPacketAudioNew" : "OutPacketVideoNew";
  const std::uint32_t state = m_dwRoomState.load();
  if (state != 3) {
    RECV_LOG(kUDTLogError, "%s RoomState:%u is Wrong!", name, state);
    return nullptr;
  }
  if (!s.bReleased && !OutPutDelay(key, s)) return nullptr;
  if (s.pending.empty()) return nullptr;
  auto mit = m_members.find(key.first);
  if (mit == m_members.end()) return nullptr;
  MemberRecord& m = mit->second;
  const std::uint32_t now = GetTickCount();
  StepSync(m, s);
  // Moves the audio delay by one at most every 11 ms towards dwRTS, which the audio output sets
  // from the last released packet. Sudden changes in that measure therefore do not shift playback
  // at once.
  if (audio && now - s.dwLastDelayStep >= 11) {
    s.dwLastDelayStep = now;
    if (s.dwAudDelay < s.dwRTS)
      ++s.dwAudDelay;
    else if (s.dwAudDelay > s.dwRTS)
      --s.dwAudDelay;
  }
  // The first stream of the member to get this far starts the shared clock at its first pending
  // packet. LastClockTick is set with it so that the next CalcTimelineOut counts only time from
  // here on.
  if (m.TimelineOut == 0) {
    m.TimelineOut = s.pending.At(s.pending.First()).dwTimeline;
    m.LastClockTick = now;
    RECV_LOG(kUDTLogInfo, "TimelineOut Init %u Uin:%llu %s", m.TimelineOut,
             static_cast<unsigned long long>(key.first), name);
  }
  return &m;
}

void CAVGUdtRecv::OutPacketAudio(const StreamKey& key, StreamRecord& s) {
  MemberRecord* member = BeginRelease(key, s, true);
  if (member == nullptr) return;
  MemberRecord& m = *member;
  const std::uint32_t now = GetTickCount();
  const std::uint32_t mode = m_dwMode.load();
  const std::int64_t p = s.dwAudDelay;
  const std::int64_t shift = (mode & recvdetail::kModeFec) != 0 ? 0 : s.Sync;
  const StreamRecord* partner = nullptr;
  auto pit = m_streams.find({key.first, 2});
  if (pit == m_streams.end()) pit = m_streams.find({key.first, 7});
  if (pit != m_streams.end()) partner = &pit->second;
  for (auto at = s.pending.First(); at != PkgMap::kEnd;) {
    PkgRecord& rec = s.pending.At(at);
    const std::uint32_t seq = s.pending.SeqAt(at);
    // Before audio has put anything out, packets older than the first video packet released are
    // discarded, so that both start at about the same point. Once audio has started, this check no
    // longer applies.
    if (!s.bHasFirstOutStamp && partner != nullptr && partner->bHasFirstOutStamp &&
        rec.dwTimeline < partner->dwFirstOutStamp) {
      RECV_LOG(kUDTLogInfo,
               "OutPacketAudioNew skip packet at beginning StartStamp:%lu PacketStamp:%lu",
               static_cast<unsigned long>(partner->dwFirstOutStamp),
               static_cast<unsigned long>(rec.dwTimeline));
      s.pendingTouched.push_back(seq);
      at = s.pending.EraseAt(at);
      continue;
    }
    // A positive Sync makes the packet due later and the audio delay makes it due earlier: stamp
    // 5000 with Sync 70 and delay 30 is due when TimelineOut reaches 5040. The 64-bit signed sums
    // keep a negative Sync from wrapping.
    if (static_cast<std::int64_t>(rec.dwTimeline) + shift >
        static_cast<std::int64_t>(m.TimelineOut) + p) {
      break;
    }
    std::uint32_t delay = 0;
    Release(rec, &delay);
    s.dwRTS = delay;
    // 0xFFFFFFFF means nothing has gone out yet. This only logs a forward gap that the packet's
    // own loss count does not report; output goes on either way.
    if (s.dwLastOutSeq != 0xFFFFFFFF && rec.dwSenderSeq - s.dwLastOutSeq > 1 &&
        rec.dwSenderSeq - s.dwLastOutSeq <= 0x7FFF && rec.cLostBefore == 0) {
      RECV_LOG(kUDTLogInfo, "PrePkgLost is Error! %u,%u", s.dwLastOutSeq, rec.dwSenderSeq);
    }
    s.dwLostCount += rec.cLostBefore;
    s.TotalLoss += rec.cLostBefore;
    s.seqStat.Add(rec.dwSenderSeq);
    if (!s.bHasFirstOutStamp) {
      s.bHasFirstOutStamp = true;
      s.dwFirstOutStamp = rec.dwTimeline;
    }
    s.dwLastOutSeq = rec.dwSenderSeq;
    if (rec.cLostBefore != 0) {
      const std::uint32_t downLoss = m_dwDownLoss.load();
      const std::uint32_t scale = m_dwScaleFactor.load();
      // Low-delay mode can only raise the wait here, while the other modes overwrite it. With
      // downLoss 1600 and scale 100, the first gives at least 1600 / 750 * 100 = 200 and the
      // second 100.
      m.ExWait = (mode & recvdetail::kModeLowDelay) != 0
                     ? std::max(m.ExWait, (downLoss / 750) * scale)
                     : (downLoss / 2000 + 1) * scale;
      m.FastFactor = m_dwBufFastFactor.load();
      RECV_LOG(kUDTLogInfo,
               "OutPacketAudioNew lost %d Packets Before %u ExWaitTick %u m_dwDownLoss100 %d, "
               "curDiffAV %d pkgListSize %d",
               rec.cLostBefore, rec.dwSenderSeq, m.ExWait, static_cast<int>(downLoss),
               static_cast<int>(shift), static_cast<int>(s.pending.size()));
    }
    const bool detail = m_bFirstPktsDetail || (s.dwDetailFlags & 2) != 0;
    s.dwDetailFlags &= ~2U;
    RECV_LOG(detail ? kUDTLogError : kUDTLogVerbose,
             "OutPkt Subtype:%d Seq:%u %u TLO:%u ME:%u DataLen:%u Jitter:%u Tickout:%u FT:%d "
             "GOP:%d FIdx:%d Data:%d Fec:%d AudDelay:%u RTS:%u Uin:%llu OutStamp:%u Sync:%d %d "
             "TarSync:%d",
             key.second, rec.dwSenderSeq, rec.dwSeq, m.TimelineOut, rec.dwTimeline, DataAhead(m),
             m.TimelineMax - m.TimelineMin, now - rec.dwArrival, rec.cFrameType, rec.cGopIdx,
             rec.cFrameIdx, rec.cDataPkgs, rec.cFecPkgs, s.dwAudDelay, s.dwRTS,
             static_cast<unsigned long long>(key.first), now, s.Sync, static_cast<int>(shift),
             s.TarSync);
    // All reads of rec, logging included, must come before this call. The key was copied into seq
    // at the top of the loop, so it stays usable for the touched lists.
    s.released.Put(seq, rec);  // `rec` takes what was held under `seq` and is dropped with it
    s.releasedTouched.push_back(seq);
    s.pendingTouched.push_back(seq);
    at = s.pending.EraseAt(at);
  }
}

// Releases video that the member's clock has reached. Unlike audio, it applies no audio delay and
// does not move packets to the released map; they are erased from pending once handled.
void CAVGUdtRecv::OutPacketVideo(const StreamKey& key, StreamRecord& s) {
  MemberRecord* member = BeginRelease(key, s, false);
  if (member == nullptr) return;
  MemberRecord& m = *member;
  const std::uint32_t now = GetTickCount();
  const std::uint32_t mode = m_dwMode.load();
  const std::int64_t shift = (mode & recvdetail::kModeFec) != 0 ? 0 : s.Sync;
  for (auto at = s.pending.First(); at != PkgMap::kEnd;) {
    PkgRecord& rec = s.pending.At(at);
    if (static_cast<std::int64_t>(m.TimelineOut) <
        static_cast<std::int64_t>(rec.dwTimeline) + shift) {
      // For sub type 0 a packet that is not due is passed over and later ones are still tried, so
      // output may leave sequence order. The other sub types stop at the first packet not yet due.
      if (key.second == 0) {
        at = s.pending.Next(at);
        continue;
      }
      break;
    }
    std::uint32_t delay = 0;
    Release(rec, &delay);
    s.dwRTS = delay;
    s.dwLostCount += rec.cLostBefore;
    s.TotalLoss += rec.cLostBefore;
    const std::uint32_t behind = s.dwLastOutSeq - rec.dwSenderSeq;
    // In FEC mode a packet 1 to 29 behind the last one out is a late arrival and must not pull
    // dwLastOutSeq back. After 105, packet 100 is 5 behind and is left out of the sequence
    // figures, while 106 wraps to a huge value and counts as progress.
    const bool keepBack = (mode & recvdetail::kModeFec) != 0 && s.dwLastOutSeq != 0xFFFFFFFF &&
                          behind >= 1 && behind <= 29;
    if (!keepBack) {
      s.seqStat.Add(rec.dwSenderSeq);
      s.dwLastOutSeq = rec.dwSenderSeq;
    }
    if (!s.bHasFirstOutStamp) {
      s.bHasFirstOutStamp = true;
      s.dwFirstOutStamp = rec.dwTimeline;
    }
    OutVideoStatInfo(s, rec);
    s.bLossSettled = false;
    if (rec.cLostBefore != 0) {
      const std::uint32_t downLoss = m_dwDownLoss.load();
      m.ExWait = (downLoss / std::max<std::uint32_t>(1, m_dwLossFactor.load()) + 1) *
                 m_dwScaleFactor.load();
      m.FastFactor = m_dwBufFastFactor.load();
      RECV_LOG(kUDTLogInfo,
               "OutPacketVideoNew lost %d Packets Before %u ExWaitTick %u m_dwDownLoss100 %d "
               "curDiffAV %d pkgListSize %d",
               rec.cLostBefore, rec.dwSenderSeq, m.ExWait, static_cast<int>(downLoss),
               static_cast<int>(shift), static_cast<int>(s.pending.size()));
    }
    const bool detail = m_bFirstPktsDetail || (s.dwDetailFlags & 2) != 0;
    s.dwDetailFlags &= ~2U;
    RECV_LOG(detail ? kUDTLogInfo : kUDTLogVerbose,
             "OutPkt Subtype:%d Seq:%u %u TLO:%u ME:%u DataLen:%u Jitter:%u Tickout:%u FT:%d "
             "GOP:%d FIdx:%d Data:%d Fec:%d Uin:%llu OutStamp:%u Sync:%d %d TarSync:%d",
             key.second, rec.dwSenderSeq, rec.dwSeq, m.TimelineOut, rec.dwTimeline, DataAhead(m),
             m.TimelineMax - m.TimelineMin, now - rec.dwArrival, rec.cFrameType, rec.cGopIdx,
             rec.cFrameIdx, rec.cDataPkgs, rec.cFecPkgs, static_cast<unsigned long long>(key.first),
             now, s.Sync, static_cast<int>(shift), s.TarSync);
    // A packet taken from behind one passed over gives its successor a new predecessor.
    if (at != s.pending.First()) s.bLossRecount = true;
    at = s.pending.EraseAt(at);
  }
}

// Follows the released packets to record when the first key frames (type 0) went out and whether
// they could be decoded. It relies on packets coming in output order, since a frame's end is
// partly detected by the type changing.
void CAVGUdtRecv::OutVideoStatInfo(StreamRecord& s, const PkgRecord& rec) {
  const std::uint32_t now = GetTickCount();
  const std::uint32_t f = rec.cFrameType, fecN = rec.cFecPkgs, k = rec.cFrameLost;
  const bool last = rec.cLastOfFrame != 0 || rec.cPkgIdx >= rec.cDataPkgs;
  if (f == 0 && last) {
    if (s.dwKeyState != 2) {
      const std::uint32_t elapsed = now - s.dwStart;
      s.FrmElp = elapsed;
      // Packs three values into one word: elapsed time from bit 16 up, FEC count from bit 8, lost
      // count below. 300 ms with 3 FEC and 1 lost gives 19661569. Later key frames do not update
      // it while dwKeyState is 2.
      m_dwFirstKeyFrameInfo.store(elapsed * 65536 + fecN * 256 + k, std::memory_order_relaxed);
      RECV_LOG(kUDTLogInfo,
               "I-frame last pkg is out, tickTime %5d fecN %1d Lost %1d gIdx %2d gCnt %2d fIdx %2d "
               "pIdx %2d Account %llu",
               static_cast<int>(elapsed), static_cast<int>(fecN), static_cast<int>(k), rec.cGopIdx,
               static_cast<int>(s.dwGopCnt), rec.cFrameIdx, rec.cPkgIdx,
               static_cast<unsigned long long>(rec.ddwUin));
    }
    s.dwKeyState = 2;
  }
  if (s.dwLastFrameType == 0xFFFFFFFF) s.dwLastFrameType = f;
  // A key frame counts as decodable when it has at least as many FEC packets as losses. Each of
  // its packets sets this again, so the latest one decides.
  if (f == 0) s.bDecodable = fecN >= k;
  const bool completedKey = f == 0 && fecN >= k && last;
  if (!completedKey) {
    if (f == s.dwLastFrameType) return;
    // A change from a non-key type only records the new type. Code below is reached by a key frame
    // completed on its last packet, or by the type changing away from 0, where bDecodable still
    // holds the verdict of the last key-frame packet.
    if (s.dwLastFrameType != 0) {
      s.bDecodable = false;
      s.dwLastFrameType = f;
      return;
    }
  }
  ++s.dwReleaseCnt;
  if (s.dwReleaseCnt == 1) {
    s.FirstCanDec = s.bDecodable ? 1 : 0;
    RECV_LOG(kUDTLogInfo, "first I-frm IsDecoded %1d, cur-gIdx %2d gCnt %2d cur-fIdx %2d Uin %llu",
             s.bDecodable ? 1 : 0, rec.cGopIdx, static_cast<int>(s.dwGopCnt), rec.cFrameIdx,
             static_cast<unsigned long long>(rec.ddwUin));
  }
  // Zero means not yet recorded, so only the first decodable key frame sets the time. It may be a
  // later one than the frame judged for FirstCanDec.
  if (s.CanDecodedTimeElp == 0 && s.bDecodable) {
    s.CanDecodedTimeElp = now - s.dwStart;
    RECV_LOG(kUDTLogInfo,
             "first I-frm can be decoded, Elp time %d RecvStartTime %d cur-gIdx %2d gCnt %2d "
             "cur-fIdx %2d Uin %llu.",
             static_cast<int>(s.CanDecodedTimeElp), static_cast<int>(s.dwStart), rec.cGopIdx,
             static_cast<int>(s.dwGopCnt), rec.cFrameIdx,
             static_cast<unsigned long long>(rec.ddwUin));
  }
  s.bDecodable = false;
  s.dwLastFrameType = f;
}

}  // namespace morvane::av::udtns
