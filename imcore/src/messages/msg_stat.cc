#include "imcore/src/messages/msg_stat.h"

#include "imcore/src/ctx.h"
#include "imcore/src/tasks/timer_queue.h"

namespace imcore {
namespace {

// Empties the buckets; the copy goes to the report store once the lock is released.
void FlushMsgStats(const std::shared_ptr<MsgStatManager::State>& state) {
  MsgStatRecords copy;
  {
    std::lock_guard<std::mutex> lock(state->mu);
    if (state->buckets.count == 0) return;
    copy.swap(state->buckets.items);
    state->buckets.count = 0;
  }
  IMCoreCtx::GetInstance().AddReportRecord(copy);
}

}  // namespace

MsgStatManager::MsgStatManager(std::string identifier)
    : identifier_(std::move(identifier)),
      timer_name_(identifier_ + "_msgstat"),
      state_(std::make_shared<State>()) {}

MsgStatManager::~MsgStatManager() { IMCoreCtx::GetInstance().RemoveTimer(timer_name_); }

bool MsgStatManager::AddMsgStatItem(uint32_t kind, uint32_t delay) {
  bool full;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->buckets.Add(kind, delay);
    full = state_->buckets.count >= kFlushCount;
  }
  if (full) {
    FlushMsgStats(state_);
    return true;
  }
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  if (ctx.HasTimer(timer_name_)) return true;
  std::weak_ptr<State> weak = state_;
  ctx.AddTimer(TimerItem(timer_name_, kFlushIntervalMs, false, [weak] {
    if (auto state = weak.lock()) FlushMsgStats(state);
  }));
  return true;
}

MsgStatBuckets MsgStatManager::BucketsForTesting() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->buckets;
}

}  // namespace imcore
