/*
 * Queues messages in arrival order, keeping the set of held keys and the line count in step with
 * the queue; take empties all three together.
 */
#include "client/Main/Live/LiveMessageHold.h"

#include <algorithm>

namespace lantrel {

void LiveMessageHold::add(const LiveMessage& message, bool command) {
  // A message without a key is never treated as a duplicate.
  if (!message.key.empty() && !keys_.insert(message.key).second) return;
  held_.push_back(Held{message, command});
  if (command || ++lines_ <= kMaxLines) return;
  // One line too many: the oldest line goes, the commands around it stay.
  const auto oldest =
      std::find_if(held_.begin(), held_.end(), [](const Held& h) { return !h.command; });
  // The search always finds a line, since the one just added is no command. Erasing the key lets a
  // later copy be held again.
  if (!oldest->message.key.empty()) keys_.erase(oldest->message.key);
  held_.erase(oldest);
  --lines_;
}

std::vector<LiveMessage> LiveMessageHold::take() {
  std::vector<LiveMessage> out;
  out.reserve(held_.size());
  for (Held& h : held_) out.push_back(std::move(h.message));
  held_.clear();
  keys_.clear();
  lines_ = 0;
  return out;
}

}  // namespace lantrel
