#pragma once
// Delivery delays of received messages, counted per kind and delay (seconds) and handed in
// batches to the core's report store: at once when 500 items are counted, else by a one-shot
// two-minute timer on the core's timer queue ("<identifier>_msgstat") that the first uncounted
// item arms. Items still counted when the manager goes are dropped.
//
// Thread safety: any thread (the push dispatcher, the long-polling tasks, the timer thread).
// The buckets live in a shared state under its own lock; the timer job holds it weakly, so a
// manager destroyed while its job runs frees nothing from under it. The report store is handed
// a copy after the lock is released.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace imcore {

// 1 pushed C2C, 2 pushed group, 3 long-polled group message.
enum MsgType : uint32_t { kMsgStatC2C = 1, kMsgStatGroup = 2, kMsgStatLongPolling = 3 };

struct MsgStatBuckets {
  uint32_t count = 0;
  std::map<uint32_t, std::map<uint32_t, uint32_t>> items;  // kind → delay → count
  void Add(uint32_t kind, uint32_t delay) {
    ++count;
    ++items[kind][delay];
  }
};

class MsgStatManager {
 public:
  static constexpr uint32_t kFlushCount = 500;
  static constexpr uint64_t kFlushIntervalMs = 120000;

  explicit MsgStatManager(std::string identifier);
  ~MsgStatManager();
  MsgStatManager(const MsgStatManager&) = delete;
  MsgStatManager& operator=(const MsgStatManager&) = delete;

  bool AddMsgStatItem(uint32_t kind, uint32_t delay);
  const std::string& timer_name() const { return timer_name_; }
  MsgStatBuckets BucketsForTesting();

  struct State {
    std::mutex mu;
    MsgStatBuckets buckets;
  };

 private:
  const std::string identifier_;
  const std::string timer_name_;
  std::shared_ptr<State> state_;
};

}  // namespace imcore
