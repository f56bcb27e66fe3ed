#pragma once
// The FEC decoder's packet store: the latest talk and repair packets of one talker, the group a
// repair packet names, the symbols assembled for decoding, and the group statistics.
//
// Talk and repair packets sit in two queues (`RSDataQueueList`) mirrored by two tables of 40
// keys in arrival order (0x7FFFFFFF = empty; entry k belongs to the k-th node). A 41st packet of
// a queue pushes its oldest out. A repair packet names its group: first sequence
// F = sequence - (index - N) modulo 65536, members F .. F + N - 1. A group whose members wrap
// past 65535 sets the edge status; the next edge check then empties the store.
//
// Course of one accepted repair packet (the decoder node drives it): Store -> CheckBookkeeping
// -> Collect (ready / waiting) -> UpdateStatistics -> Assemble -> PresentCount (validation) ->
// decode -> RemoveGroup or ResetAll, EdgeCheck.
//
// Thread safety: none; owned by one FEC decoder on its receive thread.

#include <cstdint>

#include "libRSEngine/RSAlgorithmDecoder.h"
#include "libRSEngine/RSDataQueueList.h"

namespace VELM_AACLIB_SDK {

// Group statistics and their published results (rates in 1/10000, talk loss in 1/100 %).
struct RsGroupStats {
  std::int32_t groups = 0;
  std::int32_t brokenGroups = 0;
  std::int32_t readyGroups = 0;
  std::int32_t readyCount = 0;
  std::int32_t repairUsed = 0;
  std::int32_t repairAvailable = 0;
  std::int32_t talkLossSum = 0;
  std::int32_t talkLossCount = 0;
  bool brokenMark = false;
  std::int32_t m_lGroupFirstSn = 0;
  std::int32_t m_lGroupSpeechNum = 0;
  std::int32_t m_lGroupRsNum = 0;
  std::int32_t readyRate = 0;
  std::int32_t useRate = 0;
  std::int32_t talkLossRate = 0;
  std::int32_t brokenTotal = 0;
  std::int32_t groupsTotal = 0;
};

class RSDataGroupReceive {
 public:
  static constexpr int kTableSize = 40;
  static constexpr std::int32_t kEmptyKey = 0x7FFFFFFF;
  static constexpr int kReady = 0;
  static constexpr int kWaiting = 0x8007;
  static constexpr int kError = 0x8008;

  RSDataGroupReceive();

  // Counters, tables, queues, symbols and edge status back to empty (statistics kept).
  void Init();
  // Stores an engine packet: a talk packet by its sequence number, or the repair packet inside
  // a kind-2 engine packet by its repair sequence. 0, or -1 (unparsable, refused repair header,
  // duplicate key, longer than a slot).
  int Store(bool repair, const std::uint8_t* packet, int length);
  // Tables against queues; 0 or kError (logged).
  int CheckBookkeeping();
  // Collects the group of `h`; kReady when at least N of its packets are stored, else kWaiting.
  int Collect(const RsHeader& h);
  // The group statistics for one accepted repair packet of status `status`.
  void UpdateStatistics(const RsHeader& h, int status);
  // Fills the symbols of the collected group (sources by index, then repairs), L = h.length.
  // 0, or -1 (logged) when a stored packet fails its checks.
  int Assemble(const RsHeader& h, RsSymbol* symbols, int* count);
  // Present symbols after `Assemble`.
  int PresentCount() const { return m_nPresent; }
  // Whether source index i (0..N-1) of the assembled group was received.
  bool SourcePresent(int index) const;
  // Talk keys of the collected group still in the talk table.
  int GroupTalkKeysStored() const;
  // Removes the collected group's keys from both queues and tables.
  void RemoveGroup();
  // Empties both queues and tables and the collected list.
  void ResetAll();
  // Logs and empties the store when the edge status is set; true then.
  bool EdgeCheck();
  // The validation failure dump: the 80 table lines (at most once per 10 s of `nowMs`) and the
  // two summary lines.
  void LogBrokenGroup(const RsHeader& h, int present, std::uint64_t nowMs);

  const RsGroupStats& Stats() const { return m_stats; }
  int EdgeStatus() const { return m_nEdgeStatus; }
  int TalkCount() const { return m_talk.Size(); }
  int RepairCount() const { return m_repair.Size(); }
  int CollectedTalk() const { return m_nCollectedTalk; }
  int CollectedRepair() const { return m_nCollectedRepair; }
  std::int32_t TalkKeyAt(int k) const { return m_talkKeys[k]; }

 private:
  bool TableHas(const std::int32_t* table, std::int32_t key) const;
  void TableRemove(std::int32_t* table, std::int32_t key);

  RSDataQueueList m_talk;
  RSDataQueueList m_repair;
  std::int32_t m_talkKeys[kTableSize];
  std::int32_t m_repairKeys[kTableSize];
  std::int32_t m_collected[kTableSize];
  int m_nCollectedTalk = 0;
  int m_nCollectedRepair = 0;
  bool m_bInitialised = false;
  int m_nEdgeStatus = 0;
  std::uint16_t m_uFirst = 0;  // F of the collected group
  // Assembled symbols: index 0..30.
  struct Symbol {
    bool present;
    std::int32_t sequence;
    std::uint8_t data[kRsSlotBytes];
  };
  Symbol m_symbols[31];
  int m_nPresent = 0;
  RsGroupStats m_stats;
  std::uint64_t m_uLastDumpMs = 0;
  bool m_bDumped = false;
};

}  // namespace VELM_AACLIB_SDK
