#pragma once
// Counters of the UDT layer.
//
// `UDTSpeedStat`: bytes and packets since the last read, over a window that starts at the first
// byte. GetPacketRate: packets x 1000 / elapsed ms (0 when no time passed; does not reset).
// GetSpeed: when time passed, speed = (10 - weight) x speed / 10 + (bytes x weight x 8000 /
// elapsed ms) / 10240 (kilobits in units of 1,024 bits per second; the product in 64 bits, as it
// passes 32 bits at about 53 KB per window) and the window restarts now; in every case the byte
// and packet counts restart. Readers call GetPacketRate before GetSpeed.
// The sender feeds them under its queue lock while the parameter bridge reads them without it,
// so a reader may see a window another reader restarted.
//
// `UDTReqRecordMap`: the receiver's record of re-get requests, by lost sequence number.
//
// Thread safety: a UDTReqRecordMap belongs to the receiver's thread.

#include <atomic>
#include <cstdint>
#include <map>

namespace morvane::av::udtns {

// Fields are relaxed atomics so a reader on another thread never races the feeder; the values
// of one read may still mix two windows.
struct UDTSpeedStat {
  std::atomic<std::uint32_t> uBytes{0};
  std::atomic<std::uint32_t> uStartTick{0};
  std::atomic<std::uint32_t> uSpeed{0};
  std::uint32_t uWeight = 10;
  std::atomic<std::uint32_t> uPackets{0};

  explicit UDTSpeedStat(std::uint32_t weight = 10) : uWeight(weight > 10 ? 10 : weight) {}
  void Add(std::uint32_t bytes);
  std::uint32_t GetPacketRate() const;
  std::uint32_t GetSpeed();
};

struct UDTReqRecord {
  std::uint32_t uLastReqTick = 0;
  std::uint32_t uReqCount = 0;
  std::uint32_t uRefValue = 0xFFFFFFFF;
  bool bAnswered = false;
};

class UDTReqRecordMap {
 public:
  // Absent: a new record {now, 1, value, not answered}; present: count + 1, last tick = now.
  void NoteRequest(std::uint32_t seq, std::uint32_t value);
  // The request count, 0xFFFFFFFF when absent.
  std::uint32_t RequestCount(std::uint32_t seq) const;
  // False when absent; else marks it answered and late = (its reference value < value).
  bool MarkAnswered(std::uint32_t seq, std::uint32_t value, bool* late);
  // Erases records whose last request is more than ageMs old; answers how many of them were
  // never answered.
  std::uint32_t Expire(std::uint32_t ageMs);
  void Clear() { m_map.clear(); }
  std::size_t Size() const { return m_map.size(); }

 private:
  std::map<std::uint32_t, UDTReqRecord> m_map;
};

}  // namespace morvane::av::udtns
