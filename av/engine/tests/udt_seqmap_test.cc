// The sequence-number map against std::map: seeded random saves (mostly consecutive, some out of
// order, some repeated), erasures during walks and from the middle, clears; order, lookups,
// seeks and sizes must match after every step, across ring growth and tombstone compaction.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "av/engine/UDT/udt/UDTSeqMap.h"

namespace morvane::av::udtns {
namespace {

using SeqMapRef = std::map<std::uint32_t, int>;

void SeqMapExpectSame(const UDTSeqMap<int>& m, const SeqMapRef& ref) {
  ASSERT_EQ(m.size(), ref.size());
  ASSERT_EQ(m.empty(), ref.empty());
  auto p = m.First();
  for (const auto& [seq, value] : ref) {
    ASSERT_NE(p, m.kEnd);
    ASSERT_EQ(m.SeqAt(p), seq);
    ASSERT_EQ(m.At(p), value);
    ASSERT_EQ(m.Find(seq), p);
    p = m.Next(p);
  }
  ASSERT_EQ(p, m.kEnd);
  if (!ref.empty()) ASSERT_EQ(m.SeqAt(m.Last()), ref.rbegin()->first);
  // Seeking a number held, one between two held ones (often a tombstone's) and one past the
  // ends, and stepping back from what is found.
  for (const auto& [seq, value] : ref) {
    for (const std::uint32_t probe : {seq, seq - 1, seq + 1}) {
      const auto it = ref.lower_bound(probe);
      const auto at = m.Seek(probe);
      ASSERT_EQ(at == m.kEnd ? ~0ull : m.SeqAt(at), it == ref.end() ? ~0ull : it->first) << probe;
      if (at == m.kEnd) continue;
      const auto before = m.Prev(at);
      ASSERT_EQ(before == m.kEnd ? ~0ull : m.SeqAt(before),
                it == ref.begin() ? ~0ull : std::prev(it)->first);
    }
  }
  ASSERT_EQ(m.Seek(0), m.First());
}

TEST(UdtSeqMap, MatchesAnOrderedMapUnderMixedUse) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    UDTSeqMap<int> m(16);  // small ring: growth and wrap-around happen early
    SeqMapRef ref;
    // Near the top of the range too: order is by value, as in std::map.
    std::uint32_t next = seed == 4 ? 0xFFFFF000u : 1000;
    int value = 0;
    for (int step = 0; step < 4000; ++step) {
      const std::uint32_t op = rng() % 100;
      if (op < 45) {  // the next number
        int v = ++value;
        m.Put(next, v);
        EXPECT_EQ(v, ref.count(next) != 0 ? ref[next] : 0);
        ref[next++] = value;
      } else if (op < 55 && !ref.empty()) {  // an old or unseen number below the newest
        const std::uint32_t seq = next - 1 - rng() % 300;
        int v = ++value;
        m.Put(seq, v);
        EXPECT_EQ(v, ref.count(seq) != 0 ? ref[seq] : 0) << "the value saved before comes back";
        ref[seq] = value;
      } else if (op < 85 && !ref.empty()) {  // acknowledged: erase one, often not the front
        const std::uint32_t seq = next - 1 - rng() % 300;
        const auto at = m.Find(seq);
        ASSERT_EQ(at != m.kEnd, ref.count(seq) != 0);
        if (at != m.kEnd) {
          int out = 0;
          const auto after = m.EraseAt(at, &out);
          EXPECT_EQ(out, ref[seq]);
          auto it = ref.erase(ref.find(seq));
          ASSERT_EQ(after == m.kEnd ? ~0ull : m.SeqAt(after), it == ref.end() ? ~0ull : it->first);
        }
      } else if (op < 99) {  // a walk that drops every third entry
        int k = 0;
        for (auto p = m.First(); p != m.kEnd;) {
          if (++k % 3 == 0) {
            ref.erase(m.SeqAt(p));
            p = m.EraseAt(p);
          } else {
            p = m.Next(p);
          }
        }
      } else {
        m.clear();
        ref.clear();
      }
      SeqMapExpectSame(m, ref);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(UdtSeqMap, AcknowledgedEntriesDoNotPileUp) {
  // One packet is never acknowledged while thousands behind it are: the tombstones between are
  // dropped, so the ring holds about twice the live entries, not everything since the first.
  UDTSeqMap<int> m(16);
  for (std::uint32_t seq = 0; seq < 20000; ++seq) {
    int v = 1;
    m.Put(seq, v);
    if (seq >= 2) m.EraseAt(m.Find(seq - 1));
  }
  EXPECT_EQ(m.size(), 2u);
  EXPECT_LE(m.SpanForTesting(), 130u);
  EXPECT_NE(m.Find(0), m.kEnd);
  EXPECT_NE(m.Find(19999), m.kEnd);
}

}  // namespace
}  // namespace morvane::av::udtns
