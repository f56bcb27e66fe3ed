#pragma once
// `ReplyBook`: a network processor's commands waiting for their replies, and the ring of the
// last 100 reply keys it received (or gave up on), so a repeated reply, or a late one to a
// command that timed out, is never delivered.
//
// Key: the expected reply sub-command in the low 16 bits, the command's 16-bit sequence in the
// high 16 (`Key`). A received frame matches by its own sub-command and the low 16 bits of its
// sequence (`Match`).
//
// Threads: the table is guarded by its own lock (any thread; never held across a call-out: a
// record is handed out, not called); the sequence numbers and the ring belong to the
// processor's network thread (`NextSeq`, `Match`, `MarkAnswered`).

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "avbase/common/BIChannel.h"

namespace morvane::av {

template <class Record>
class ReplyBook {
 public:
  // What a received frame is to the book.
  enum class Match { kDuplicate, kReply, kOther };

  static std::uint32_t Key(std::uint16_t replySub, std::uint32_t seq) {
    return std::uint32_t{replySub} | (seq & 0xFFFF) << 16;
  }

  // Network thread (or before the processor runs).
  void ResetSeq() { m_seqMgr.Reset(); }
  std::uint16_t NextSeq() { return m_seqMgr.NextSeq(); }

  void Add(std::uint32_t key, Record record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending[key] = std::move(record);
  }

  // The record under `key`, taken out of the book; empty when there is none.
  Record Take(std::uint32_t key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_pending.find(key);
    if (it == m_pending.end()) return Record();
    Record record = std::move(it->second);
    m_pending.erase(it);
    return record;
  }

  // Runs `fn(record)` under the lock while `record` is still the one pending under `key`, and
  // tells whether it was: what the network thread learns of a command after listing it (its
  // channel cookie) is written where a thread that takes the record reads it.
  template <class Fn>
  bool UpdateIfPending(std::uint32_t key, const Record& record, Fn fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_pending.find(key);
    if (it == m_pending.end() || it->second != record) return false;
    fn(it->second);
    return true;
  }

  // A received frame of sub-command `sub` and sequence `seq` (network thread): a duplicate of
  // one of the last 100 (dropped), the reply to a pending command (taken into `*out`), or
  // anything else (a push). The frame's key joins the ring unless it was there already.
  Match MatchFrame(std::uint16_t sub, std::uint32_t seq, Record* out) {
    if (m_seqMgr.IsRepeated(sub, static_cast<std::uint16_t>(seq))) return Match::kDuplicate;
    Record record = Take(Key(sub, seq));
    if (!record) return Match::kOther;
    *out = std::move(record);
    return Match::kReply;
  }

  // A command given up on (network thread): a reply arriving later is a duplicate.
  void MarkAnswered(std::uint32_t key) {
    m_seqMgr.IsRepeated(static_cast<std::uint16_t>(key & 0xFFFF),
                        static_cast<std::uint16_t>(key >> 16));
  }

  // Every record for which `pred(record)` holds, taken out of the book.
  template <class Pred>
  std::vector<Record> TakeWhere(Pred pred) {
    std::vector<Record> taken;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      if (pred(it->second)) {
        taken.push_back(std::move(it->second));
        it = m_pending.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }

  // The first record for which `pred(record)` holds and its key, taken out of the book; an
  // empty record when none does.
  template <class Pred>
  std::pair<std::uint32_t, Record> TakeFirstWhere(Pred pred) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
      if (pred(it->second)) {
        std::pair<std::uint32_t, Record> found(it->first, std::move(it->second));
        m_pending.erase(it);
        return found;
      }
    }
    return {0, Record()};
  }

  // Everything still pending, taken out of the book (released by the caller, outside the lock).
  std::unordered_map<std::uint32_t, Record> TakeAll() {
    std::unordered_map<std::uint32_t, Record> all;
    std::lock_guard<std::mutex> lock(m_mutex);
    all.swap(m_pending);
    return all;
  }

  std::size_t Size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
  }

 private:
  std::mutex m_mutex;
  std::unordered_map<std::uint32_t, Record> m_pending;  // guarded by m_mutex
  CBICSSeqMgr m_seqMgr;                                 // network thread
};

}  // namespace morvane::av
