#pragma once
// `UDTSeqMap<V>`: an ordered map from packet sequence number (u32, ordered by value like
// std::map) to V, laid out as a ring of entries for the sender's and the receiver's hot paths.
//
// Why: packets are numbered consecutively, so nearly every save appends at the back and nearly
// every lookup lands exactly `seq - front seq` entries from the front (or past the back: the
// next number). Lookups then cost a comparison or two (a binary search otherwise), and neither
// saving nor erasing allocates: storage grows by doubling and is kept across clear().
//
// Erasing leaves a tombstone that keeps its sequence number (the order stays intact); tombstones
// at either end are dropped at once, those in between when Put finds more dead than live entries.
// Out-of-order saves are correct but slower (an insert in the middle moves the entries behind).
//
// Positions (`Pos`) are absolute: they stay valid across erasures, so a walk may erase the entry
// it stands on and continue with Next. Put may move everything: no walk spans a Put.
// Not thread-safe: the owner's lock or thread guards it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace morvane::av::udtns {

template <typename V>
class UDTSeqMap {
 public:
  using Pos = std::uint64_t;
  static constexpr Pos kEnd = ~Pos{0};

  explicit UDTSeqMap(std::size_t capacity = 1024) {
    std::size_t n = 16;
    while (n < capacity) n *= 2;
    m_ring.resize(n);
  }

  std::size_t size() const { return m_live; }
  bool empty() const { return m_live == 0; }

  // Drops every entry; the storage stays.
  void clear() {
    for (Pos p = m_first; p < m_first + m_len; ++p) Slot(p) = Entry{};
    m_first = kOrigin;
    m_len = 0;
    m_live = 0;
  }

  // The live entry of `seq`, or kEnd.
  Pos Find(std::uint32_t seq) const {
    if (m_len == 0) return kEnd;
    // Outside the front and back numbers (the next number to come, typically): absent.
    const Pos last = m_first + m_len - 1;
    if (seq < Slot(m_first).seq || seq > Slot(last).seq) return kEnd;
    // Consecutive numbering: exact from the front, or from the back once dropped tombstones
    // left a gap behind an old entry.
    const std::uint32_t fromFront = seq - Slot(m_first).seq;
    if (fromFront < m_len) {
      const Entry& e = Slot(m_first + fromFront);
      if (e.seq == seq) return e.live ? m_first + fromFront : kEnd;
    }
    const std::uint32_t fromBack = Slot(last).seq - seq;
    if (fromBack < m_len) {
      const Entry& e = Slot(last - fromBack);
      if (e.seq == seq) return e.live ? last - fromBack : kEnd;
    }
    const Pos p = LowerBound(seq);
    return p < m_first + m_len && Slot(p).live && Slot(p).seq == seq ? p : kEnd;
  }

  // map[seq] = value: the value held before (a default V when there was none) comes back in
  // `value`.
  void Put(std::uint32_t seq, V& value) {
    if (m_len == 0) {
      m_first = kOrigin;
      Place(m_first, seq, value);
      m_len = 1;
      return;
    }
    if (seq > Slot(m_first + m_len - 1).seq) {
      Reserve();
      Place(m_first + m_len, seq, value);
      ++m_len;
      return;
    }
    if (seq < Slot(m_first).seq) {
      Reserve();
      --m_first;
      Place(m_first, seq, value);
      ++m_len;
      return;
    }
    Pos p = Find(seq);
    if (p == kEnd) p = LowerBound(seq);
    Entry& e = Slot(p);
    if (e.seq == seq) {  // live, or a tombstone brought back
      std::swap(e.value, value);
      if (!e.live) {
        e.live = true;
        ++m_live;
      }
      return;
    }
    // In the middle: move the entries from the insertion point on one place back.
    Reserve();
    p = LowerBound(seq);  // Reserve may have dropped tombstones before it
    for (Pos q = m_first + m_len; q > p; --q) Slot(q) = std::move(Slot(q - 1));
    Slot(p) = Entry{};
    Place(p, seq, value);
    ++m_len;
  }

  // Erases the live entry at `at`, its value moved to `out` (when given); answers the next live
  // position.
  Pos EraseAt(Pos at, V* out = nullptr) {
    Entry& e = Slot(at);
    if (out != nullptr) *out = std::move(e.value);
    e.value = V{};
    e.live = false;
    --m_live;
    while (m_len != 0 && !Slot(m_first).live) {
      Slot(m_first) = Entry{};
      ++m_first;
      --m_len;
    }
    while (m_len != 0 && !Slot(m_first + m_len - 1).live) {
      Slot(m_first + m_len - 1) = Entry{};
      --m_len;
    }
    return Next(at);
  }

  // Walks in sequence order: First, then Next until kEnd.
  Pos First() const { return m_len != 0 ? m_first : kEnd; }
  Pos Next(Pos at) const {
    for (Pos p = std::max(at + 1, m_first); p < m_first + m_len; ++p) {
      if (Slot(p).live) return p;
    }
    return kEnd;
  }
  Pos Last() const { return m_len != 0 ? m_first + m_len - 1 : kEnd; }
  // The live entry before the one at `at` (a live position), or kEnd.
  Pos Prev(Pos at) const {
    for (Pos p = at; p > m_first;) {
      if (Slot(--p).live) return p;
    }
    return kEnd;
  }
  // The first live entry whose sequence number is not below `seq` (std::map's lower_bound), or
  // kEnd.
  Pos Seek(std::uint32_t seq) const {
    if (m_len == 0) return kEnd;
    const Pos p = LowerBound(seq);
    if (p == m_first + m_len) return kEnd;
    return Slot(p).live ? p : Next(p);
  }

  std::uint32_t SeqAt(Pos at) const { return Slot(at).seq; }
  V& At(Pos at) { return Slot(at).value; }
  const V& At(Pos at) const { return Slot(at).value; }

  // Entries held, tombstones included (for tests).
  std::size_t SpanForTesting() const { return static_cast<std::size_t>(m_len); }

 private:
  struct Entry {
    std::uint32_t seq = 0;
    bool live = false;
    V value{};
  };
  // Positions start far from 0 so that saving in front never runs below it.
  static constexpr Pos kOrigin = Pos{1} << 62;

  Entry& Slot(Pos p) { return m_ring[static_cast<std::size_t>(p) & (m_ring.size() - 1)]; }
  const Entry& Slot(Pos p) const {
    return m_ring[static_cast<std::size_t>(p) & (m_ring.size() - 1)];
  }

  void Place(Pos p, std::uint32_t seq, V& value) {
    Entry& e = Slot(p);
    e.seq = seq;
    e.live = true;
    std::swap(e.value, value);
    ++m_live;
  }

  // First position whose sequence number is not below `seq` (entries are ordered).
  Pos LowerBound(std::uint32_t seq) const {
    Pos lo = m_first, hi = m_first + m_len;
    while (lo < hi) {
      const Pos mid = lo + (hi - lo) / 2;
      if (Slot(mid).seq < seq) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  // Room for one more entry: drops tombstones when they outnumber the live entries, else doubles
  // the ring when it is full.
  void Reserve() {
    if (m_len - m_live > m_live && m_len >= 64) {
      Pos to = m_first;
      for (Pos p = m_first; p < m_first + m_len; ++p) {
        if (!Slot(p).live) continue;
        if (to != p) Slot(to) = std::move(Slot(p));
        ++to;
      }
      for (Pos p = to; p < m_first + m_len; ++p) Slot(p) = Entry{};
      m_len = to - m_first;
    }
    if (m_len < m_ring.size()) return;
    std::vector<Entry> bigger(m_ring.size() * 2);
    for (Pos i = 0; i < m_len; ++i) {
      bigger[static_cast<std::size_t>((m_first + i) & (bigger.size() - 1))] =
          std::move(Slot(m_first + i));
    }
    m_ring.swap(bigger);
  }

  std::vector<Entry> m_ring;  // size a power of two
  Pos m_first = kOrigin;      // position of the front entry
  Pos m_len = 0;              // entries from the front to the back, tombstones included
  std::size_t m_live = 0;
};

}  // namespace morvane::av::udtns
