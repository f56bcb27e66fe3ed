/*
 * Keeps recent talk and repair packets under their 16-bit sequence numbers and gathers the symbols
 * of one group for the Reed-Solomon decoder. Store adds a packet to a queue and its key to the
 * matching table, and the two must stay in step. Collect lists the keys of a group in m_collected;
 * statistics, Assemble, SourcePresent and RemoveGroup then work from that list or its counts, so
 * Collect for the same header has to come first. When a group's range crosses the sequence wrap,
 * Collect sets a flag, and EdgeCheck later answers it by emptying the stores.
 */
#include "libRSEngine/RSDataGroupReceive.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "libFormat/format.h"
#include "libOSCpp/SysLog.h"

namespace VELM_AACLIB_SDK {

namespace {

// Distance of `key` after `first` in 16-bit sequence order.
int RsOffset(std::int32_t key, std::uint16_t first) {
  // Subtraction modulo 65536 lets one comparison test both ends of a range. With first = 65534,
  // key 2 is at offset 4, while key 65533, just before the range, gives 65535 and fails any small
  // limit.
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(key) - first);
}

}  // namespace

RSDataGroupReceive::RSDataGroupReceive() { Init(); }

// The running statistics are not touched, so they carry on across a new start.
void RSDataGroupReceive::Init() {
  ResetAll();
  m_nEdgeStatus = 0;
  m_nPresent = 0;
  m_uFirst = 0;
  for (Symbol& s : m_symbols) {
    s.present = false;
    s.sequence = kEmptyKey;
  }
  m_bInitialised = false;
}

bool RSDataGroupReceive::TableHas(const std::int32_t* table, std::int32_t key) const {
  for (int k = 0; k < kTableSize; ++k) {
    if (table[k] == key) return true;
  }
  return false;
}

void RSDataGroupReceive::TableRemove(std::int32_t* table, std::int32_t key) {
  for (int k = 0; k < kTableSize; ++k) {
    if (table[k] != key) continue;
    // Closing the gap keeps the keys in arrival order with the empty places at the end. Store
    // relies on both: the first entry is the oldest, and a used last entry means the table is
    // full.
    std::memmove(table + k, table + k + 1, sizeof(std::int32_t) * (kTableSize - 1 - k));
    table[kTableSize - 1] = kEmptyKey;
    return;
  }
}

// Files one packet under its key and returns 0, or -1 when it is malformed, too long, already
// stored or refused by the queue. Talk packets are kept whole; for repairs only the payload is
// kept, so the repair header starts at byte 0 of the stored data.
int RSDataGroupReceive::Store(bool repair, const std::uint8_t* packet, int length) {
  fmt_reader r;
  if (fmt_parse_packet(packet, length, &r) != 0 || packet == nullptr) {
    VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec] Decode packet Header fmt error.\n");
    return -1;
  }
  if (!m_bInitialised) {
    Init();
    // Set after Init because Init clears the flag.
    m_bInitialised = true;
  }
  std::int32_t key = r.seq;
  const std::uint8_t* bytes = packet;
  int size = length;
  if (repair) {
    if (fmt_get_payload(&r, &bytes, &size) != 0) {
      VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec] Decode RS payload packet fmt error.\n");
      return -1;
    }
    RsHeader h;
    if (!RSHeaderParse(bytes, size, &h, __FILE__, __LINE__)) {
      VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec] Decode RS Header packet fmt error.\n");
      return -1;
    }
    // A repair is filed under the sequence number of the source it names, not that of its carrier
    // packet. Talk and repair keys can therefore be equal, which is why each kind has its own
    // table.
    key = h.sequence;
  }
  // A packet longer than a slot cannot serve as a symbol; it has been passed on already.
  if (size > kRsSlotBytes) return -1;
  RSDataQueueList& queue = repair ? m_repair : m_talk;
  std::int32_t* table = repair ? m_repairKeys : m_talkKeys;
  // The copy stored first is kept; a duplicate is reported as not stored.
  if (TableHas(table, key)) return -1;
  // With a full table, the queue and the table give up their first entries together to make room
  // for the new packet.
  if (table[kTableSize - 1] != kEmptyKey) {
    queue.PopFront();
    std::memmove(table, table + 1, sizeof(std::int32_t) * (kTableSize - 1));
    table[kTableSize - 1] = kEmptyKey;
  }
  // The key is entered only after the queue has accepted the packet; otherwise the table would
  // name a packet that cannot be found.
  if (queue.Append(key, bytes, size) != 0) return -1;
  for (int k = 0; k < kTableSize; ++k) {
    if (table[k] == kEmptyKey) {
      table[k] = key;
      break;
    }
  }
  return 0;
}

// Checks each table against its queue and logs what it finds, without repairing anything. The
// status is kError if a key occurs twice or the counts differ, else 0.
int RSDataGroupReceive::CheckBookkeeping() {
  int status = 0;
  struct Side {
    const std::int32_t* table;
    const RSDataQueueList* queue;
    const char* repeated;
    const char* mismatch;
  } sides[2] = {
      {m_talkKeys, &m_talk,
       "[ERROR][FECCDec]: There is error in speech list, list num: %d, queue num: %d, Sn: %d.\n",
       "[ERROR][FECCDec]: There is error in Speech list/queue, list num: %d, queue num: %d.\n"},
      {m_repairKeys, &m_repair,
       "[ERROR][FECCDec]: There is error in rs list, list num: %d, queue num: %d, Sn: %d.\n",
       "[ERROR][FECCDec]: There is error in Rs list/queue, list num: %d, queue num: %d.\n"},
  };
  for (const Side& side : sides) {
    int used = 0;
    for (int k = 0; k < kTableSize; ++k) {
      if (side.table[k] != kEmptyKey) ++used;
    }
    // Compares each pair once, so a key present three times is logged three times.
    for (int k = 0; k < kTableSize; ++k) {
      if (side.table[k] == kEmptyKey) continue;
      for (int j = k + 1; j < kTableSize; ++j) {
        if (side.table[j] == side.table[k]) {
          VELM_LOG(VELM_LOG_INFO, side.repeated, used, side.queue->Size(), side.table[k]);
          status = kError;
        }
      }
    }
    if (used != side.queue->Size()) {
      VELM_LOG(VELM_LOG_INFO, side.mismatch, used, side.queue->Size());
      status = kError;
    }
  }
  return status;
}

int RSDataGroupReceive::Collect(const RsHeader& h) {
  const int n = h.n;
  // The index in the header is N + j and the sequence number is that of source j, so going back j
  // gives the group's first packet. With N = 10, index 12 and sequence 105, j is 2 and the group
  // starts at 103. The cast keeps this right across the wrap.
  const std::uint16_t first = static_cast<std::uint16_t>(h.sequence - (h.groupId - n));
  m_uFirst = first;
  // True when the range runs past 65535: with N = 10, a first number of 65526 ends exactly at
  // 65535, while 65527 crosses over.
  if (first > 65536 - n) m_nEdgeStatus = 1;
  int talk = 0;
  for (int k = 0; k < kTableSize && talk < kTableSize; ++k) {
    if (m_talkKeys[k] != kEmptyKey && RsOffset(m_talkKeys[k], first) < n) {
      m_collected[talk++] = m_talkKeys[k];
    }
  }
  // Sorted by distance from the first number, not by value, so that 65535 still comes before 0 in
  // a group that wraps.
  std::sort(m_collected, m_collected + talk, [first](std::int32_t a, std::int32_t b) {
    return RsOffset(a, first) < RsOffset(b, first);
  });
  int repair = 0;
  for (int k = 0; k < kTableSize && talk + repair < kTableSize; ++k) {
    // Repair j carries the number first + j, so its offset is j and is limited by M. Repairs
    // follow the talk keys in the same array and share its capacity.
    if (m_repairKeys[k] != kEmptyKey && RsOffset(m_repairKeys[k], first) < h.m) {
      m_collected[talk + repair++] = m_repairKeys[k];
    }
  }
  std::sort(
      m_collected + talk, m_collected + talk + repair,
      [first](std::int32_t a, std::int32_t b) { return RsOffset(a, first) < RsOffset(b, first); });
  m_nCollectedTalk = talk;
  m_nCollectedRepair = repair;
  // Any N packets of the group are enough, whatever the mix. The list stays in place in either
  // case.
  return talk + repair >= n ? kReady : kWaiting;
}

// Takes the status that Collect returned for this header and reads the key tables again, so it has
// to run before RemoveGroup takes the keys out.
void RSDataGroupReceive::UpdateStatistics(const RsHeader& h, int status) {
  RsGroupStats& s = m_stats;
  const int n = std::min<int>(h.n, kRsMaxSpeech);
  const int m = std::min<int>(h.m, kRsMaxParity);
  const std::uint16_t first = static_cast<std::uint16_t>(h.sequence - (h.groupId - h.n));
  int t = 0;
  int r = 0;
  for (int k = 0; k < kTableSize; ++k) {
    if (m_talkKeys[k] != kEmptyKey && RsOffset(m_talkKeys[k], first) < n) ++t;
    if (m_repairKeys[k] != kEmptyKey && RsOffset(m_repairKeys[k], first) < n) ++r;
  }
  const bool ready = status == kReady;
  // Records this group as the last one seen, so that a later call for another group can tell
  // whether this one was left short.
  auto remember = [&] {
    s.m_lGroupFirstSn = first;
    s.m_lGroupSpeechNum = t;
    s.m_lGroupRsNum = r;
  };
  if (t == n) {
    ++s.groups;
    remember();
  } else if (r == n) {
    ++s.groups;
    if (t > 0) {
      remember();
      VELM_LOG(VELM_LOG_INFO,
               "[RS FEC]: All the redundant packet come, lSNVal: %d, lFirstSnRSTmp: %d, "
               "m_lGroupFirstSn: %d, m_lGroupSpeechNum: %d, m_lGroupRsNum: %d. \n",
               h.sequence, first, s.m_lGroupFirstSn, s.m_lGroupSpeechNum, s.m_lGroupRsNum);
    }
  } else {
    // The group's last repair carries first + M - 1: for a group starting at 103 with M = 3 that
    // is 105. Its arrival means no higher-numbered repair is to come.
    const std::uint16_t lastSn = static_cast<std::uint16_t>(first + m - 1);
    const bool latest = h.sequence == lastSn && TableHas(m_repairKeys, lastSn);
    const int lastEnd = static_cast<std::uint16_t>(first + n - 1);
    if (latest && t > 0 && t + r < n) {
      remember();
      VELM_LOG(VELM_LOG_INFO,
               "[RS FEC]: The N:%d, M:%d, lSNVal: %d, FECRange:[FirstSn: %d, LatestSn: %d]. \n", n,
               m, h.sequence, first, lastEnd);
      VELM_LOG(VELM_LOG_INFO,
               "[RS FEC]: The latest rs packet come, lSNVal: %d, GroupRange:[FirstSn: %d, "
               "LatestSn: %d], Recv:[Audio: %d, FEC: %d], bGroupOk: %d. \n",
               h.sequence, first, lastEnd, t, r, ready ? 1 : 0);
    }
    if ((t != n && ready) || (t > 0 && latest)) {
      ++s.groups;
      remember();
    }
    // Detects a loss after the fact: a different group is now arriving while the remembered one
    // had some talk but too few packets. With N = 10, 6 talk and 2 repair packets make 8, so that
    // group counts as broken.
    if (!ready && s.m_lGroupFirstSn != first && s.m_lGroupSpeechNum >= 1 && t > 0 &&
        s.m_lGroupSpeechNum + s.m_lGroupRsNum < n) {
      VELM_LOG(VELM_LOG_INFO,
               "[RS FEC]£∫The N:%d, M:%d, lSNVal: %d, FECRange:[FirstSn: %d, LatestSn: %d]. \n", n,
               m, h.sequence, first, lastEnd);
      VELM_LOG(VELM_LOG_INFO,
               "[RS FEC]: Many packet loss, Now RSsn: %d,  Now lFirstSn: %d, "
               "LatestGroupRange:[FirstSn: %d, EndSn: %d], LatestRecv[Audio: %d, FEC: %d], "
               "NowRecv[Audio: %d, FEC: %d]. \n",
               h.sequence, first, s.m_lGroupFirstSn,
               static_cast<std::uint16_t>(s.m_lGroupFirstSn + n - 1), s.m_lGroupSpeechNum,
               s.m_lGroupRsNum, t, r);
      s.brokenMark = true;
      // Moving the remembered start to this group keeps the next repair of the same group from
      // counting the loss again.
      s.m_lGroupFirstSn = first;
    }
    if (s.brokenMark) {
      ++s.groups;
      ++s.brokenGroups;
      s.brokenMark = false;
    }
  }
  if (!ready) return;
  ++s.readyGroups;
  ++s.readyCount;
  // Repairs count as used only when a talk packet was missing; in a complete group they were not
  // needed.
  if (m_nCollectedTalk != n) s.repairUsed += m_nCollectedRepair;
  s.repairAvailable += m;
  // Loss as a whole percentage of the packets sent, repairs included: 2 missing talk packets with
  // N = 10 and M = 4 give 200 / 14 = 14.
  if (m_nCollectedTalk != n) s.talkLossSum += (n - m_nCollectedTalk) * 100 / (n + m);
  ++s.talkLossCount;
  // The rates are refreshed at each tenth ready group; until then the sums just grow.
  if (s.readyGroups % 10 != 0) return;
  if (s.groups > 0) {
    // Rates are in hundredths of a percent: 10 ready out of 12 counted gives 8333. The integer
    // division is guarded by the test on groups.
    s.readyRate = s.readyCount * 10000 / s.groups;
    s.brokenTotal += s.brokenGroups;
    s.groupsTotal += s.groups;
    s.readyCount = 0;
    s.groups = 0;
    s.brokenGroups = 0;
  }
  if (s.repairAvailable > 0) {
    s.useRate = s.repairUsed * 10000 / s.repairAvailable;
    s.repairUsed = 0;
    s.repairAvailable = 0;
  }
  if (s.talkLossCount > 0) {
    // Averages the percentages in hundredths and rescales them from all packets to talk packets,
    // using the current N and M. Ten groups at 14 each give 1400, and 1400 * 14 / 10 is 1960,
    // close to the true 20 percent.
    s.talkLossRate = static_cast<std::int32_t>(
        static_cast<double>(s.talkLossSum * 100 / s.talkLossCount) * (n + m) / n);
    s.talkLossSum = 0;
    s.talkLossCount = 0;
  }
}

// Copies the collected packets into m_symbols and lists them by index for the decoder. The list
// points into those slots, so its data holds until the next Assemble overwrites them. The count is
// cleared first, so a failure leaves it at zero.
int RSDataGroupReceive::Assemble(const RsHeader& h, RsSymbol* symbols, int* count) {
  *count = 0;
  // Only the marks are cleared; old bytes stay in the slots but are not listed while present is
  // false.
  m_nPresent = 0;
  for (Symbol& s : m_symbols) {
    s.present = false;
    s.sequence = kEmptyKey;
  }
  const int n = h.n;
  const int length = h.length;
  int slot = 0;
  for (int c = 0; c < m_nCollectedTalk && slot < kRsMaxSpeech; ++c) {
    const std::uint8_t* stored = m_talk.Find(m_collected[c]);
    fmt_reader r;
    if (stored == nullptr || fmt_parse_packet(stored, length, &r) != 0) {
      VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec] Decode Speech Header packet fmt error.\n");
      return -1;
    }
    // The packet is copied with its own header, since the code protects whole talk packets and a
    // rebuilt source is again a full packet.
    std::memcpy(m_symbols[slot].data, stored, static_cast<size_t>(length));
    m_symbols[slot].present = true;
    m_symbols[slot].sequence = r.seq;
    ++slot;
  }
  for (int c = 0; c < m_nCollectedRepair; ++c) {
    const std::uint8_t* stored = m_repair.Find(m_collected[m_nCollectedTalk + c]);
    RsHeader rh;
    // The expected size comes from the current header, and the length comparison below then turns
    // away a repair whose own header says otherwise.
    bool ok = stored != nullptr && RSHeaderParse(stored, length + 12, &rh, __FILE__, __LINE__);
    if (!ok) {
      VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec] Decode RS Header packet fmt error.\n");
    } else if ((stored[1] != 'R' && stored[2] != 'S') || stored[kRsHeaderBytes + length] != 'C' ||
               stored[kRsHeaderBytes + length + 1] != 'D' || rh.length != h.length || rh.n != h.n ||
               rh.m != h.m || rh.groupId < n) {
      // A stored repair of another shape (length, N, M, or a source index) cannot join the
      // group's symbols.
      VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec] Decode RS sync work fmt error.\n");
      ok = false;
    }
    if (!ok) {
      VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec] Check the integrity of Rs packet error.\n");
      return -1;
    }
    if (RsHeaderCheckFrom(&rh, __FILE__, __LINE__) != 0) {
      VELM_LOG(VELM_LOG_INFO, "[ERROR][FECCDec]: Check the Rs header info error.\n");
      VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec] Reconstruct RS payload error.\n");
      return -1;
    }
    // The index was checked to be at least N, so a repair cannot overwrite a talk slot; those use
    // at most the first N.
    Symbol& s = m_symbols[rh.groupId];
    std::memcpy(s.data, stored + kRsHeaderBytes, static_cast<size_t>(length));
    s.present = true;
    s.sequence = rh.sequence;
  }
  // Sources by index (the slot holding F + i), then repairs by their own index.
  int out = 0;
  // Talk slots are filled without gaps, so a slot number is not a source index. If the group
  // starts at 100 and only 100 and 103 arrived, slots 0 and 1 become indexes 0 and 3.
  for (int i = 0; i < n; ++i) {
    const std::int32_t want = static_cast<std::uint16_t>(m_uFirst + i);
    for (int s = 0; s < slot; ++s) {
      if (m_symbols[s].present && m_symbols[s].sequence == want) {
        symbols[out++] = RsSymbol{i, m_symbols[s].data};
        break;
      }
    }
  }
  for (int idx = n; idx < n + h.m && idx < 31; ++idx) {
    if (m_symbols[idx].present) symbols[out++] = RsSymbol{idx, m_symbols[idx].data};
  }
  m_nPresent = out;
  *count = out;
  return 0;
}

// Answers from the list made by Collect, not from the tables, so it is false for every index once
// RemoveGroup has run.
bool RSDataGroupReceive::SourcePresent(int index) const {
  const std::int32_t want = static_cast<std::uint16_t>(m_uFirst + index);
  for (int c = 0; c < m_nCollectedTalk; ++c) {
    if (m_collected[c] == want) return true;
  }
  return false;
}

// The list can outlive the packets: a later Store may push a listed key out of the full table, and
// the count then falls below the number collected.
int RSDataGroupReceive::GroupTalkKeysStored() const {
  int stored = 0;
  for (int c = 0; c < m_nCollectedTalk; ++c) {
    if (TableHas(m_talkKeys, m_collected[c])) ++stored;
  }
  return stored;
}

// Takes each collected key out of both queue and table, which keeps their counts equal. Packets of
// the group that were not collected stay behind.
void RSDataGroupReceive::RemoveGroup() {
  for (int c = 0; c < m_nCollectedTalk; ++c) {
    m_talk.Remove(m_collected[c]);
    TableRemove(m_talkKeys, m_collected[c]);
  }
  for (int c = 0; c < m_nCollectedRepair; ++c) {
    m_repair.Remove(m_collected[m_nCollectedTalk + c]);
    TableRemove(m_repairKeys, m_collected[m_nCollectedTalk + c]);
  }
  // With the counts at zero, a second call removes nothing.
  m_nCollectedTalk = 0;
  m_nCollectedRepair = 0;
}

// Empties queues, tables and the collected list together, so that none of them names a packet that
// is gone. The edge flag is left to the callers.
void RSDataGroupReceive::ResetAll() {
  m_talk.Clear();
  m_repair.Clear();
  std::fill(std::begin(m_talkKeys), std::end(m_talkKeys), kEmptyKey);
  std::fill(std::begin(m_repairKeys), std::end(m_repairKeys), kEmptyKey);
  std::fill(std::begin(m_collected), std::end(m_collected), kEmptyKey);
  m_nCollectedTalk = 0;
  m_nCollectedRepair = 0;
}

// Returns true once for a flag raised by Collect, after dropping everything stored, packets of
// other groups included. Later calls return false until another group crosses the wrap.
bool RSDataGroupReceive::EdgeCheck() {
  if (m_nEdgeStatus == 0) return false;
  VELM_LOG(VELM_LOG_INFO, "[FECCDec]: Get Edge Status: %d. \n", m_nEdgeStatus);
  VELM_LOG(VELM_LOG_INFO, "[CFECDec]: Endge recovery ok, reset list. \n");
  ResetAll();
  VELM_LOG(VELM_LOG_INFO, "[FECCDec]: Reset Edge Status: %d. \n", m_nEdgeStatus);
  m_nEdgeStatus = 0;
  return true;
}

void RSDataGroupReceive::LogBrokenGroup(const RsHeader& h, int present, std::uint64_t nowMs) {
  VELM_LOG(VELM_LOG_INFO,
           "[ERROR][CFECDec]: RSValidationCheck input param error, ucValidNum: %d. \n", present);
  // This range belongs to the group last remembered by the statistics, while the summary further
  // down also prints the range of the current group from m_uFirst.
  const int firstSn = m_stats.m_lGroupFirstSn;
  const int endSn = static_cast<std::uint16_t>(firstSn + h.n - 1);
  // The 80 table lines at most once per 10 s: a crafted repair packet must not flood the log.
  if (!m_bDumped || nowMs - m_uLastDumpMs >= 10000) {
    m_bDumped = true;
    m_uLastDumpMs = nowMs;
    for (int k = 0; k < kTableSize; ++k) {
      VELM_LOG(VELM_LOG_INFO,
               "[RS FEC]:Broken group, The speech list: %d, FirstSn: %d, EndSn: %d, cNValue: %d, "
               "cMValue: %d, RsSn: %d. \n",
               m_talkKeys[k], firstSn, endSn, h.n, h.m, h.sequence);
    }
    for (int k = 0; k < kTableSize; ++k) {
      VELM_LOG(VELM_LOG_INFO,
               "[RS FEC]:Broken group, The rs list: %d, FirstSn: %d, EndSn: %d, cNValue: %d, "
               "cMValue: %d, RsSn: %d. \n",
               m_repairKeys[k], firstSn, endSn, h.n, h.m, h.sequence);
    }
  }
  VELM_LOG(VELM_LOG_INFO,
           "[RS FEC]£∫The N:%d, M:%d, lSNVal: %d, FECRange:[FirstSn: %d, LatestSn: %d]. \n", h.n,
           h.m, h.sequence, m_uFirst, static_cast<std::uint16_t>(m_uFirst + h.n - 1));
  VELM_LOG(VELM_LOG_INFO,
           "[RS FEC]: Many packet loss, Now RSsn: %d,  LatestGroupRange:[FirstSn: %d, EndSn: %d], "
           "LatestRecv[Audio: %d, FEC: %d]. \n",
           h.sequence, firstSn, endSn, m_stats.m_lGroupSpeechNum, m_stats.m_lGroupRsNum);
}

}  // namespace VELM_AACLIB_SDK
