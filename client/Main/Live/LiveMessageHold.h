#pragma once
// The messages that reach the live window while it enters its room again, kept for the entry's
// success in the order they came.
//
// A message is held once: one whose key is held already is not held again (a re-entry brings the
// class's latest messages again, some by push and by poll). A class command (one the window must
// act on: a microphone or camera switch, the class over, a view placed, the page, ...) is never
// dropped; the other lines (board strokes and labels, chat, anything from a member who may not
// command) are kept up to kMaxLines, the oldest of them dropped first. So the hold is bounded by
// kMaxLines and by the commands the class's teachers send while the room is lost, each held once.
//
// Main thread (its owner's).

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "client/Live/LiveServices.h"

namespace lantrel {

class LiveMessageHold {
 public:
  static constexpr std::size_t kMaxLines = 200;

  // Holds `message` (`command`: a class command, never dropped) unless its key is held already.
  void add(const LiveMessage& message, bool command);
  // Everything held, in the order it came; the hold is empty after.
  std::vector<LiveMessage> take();
  bool empty() const { return held_.empty(); }
  std::size_t size() const { return held_.size(); }

 private:
  struct Held {
    LiveMessage message;
    bool command = false;
  };
  std::vector<Held> held_;
  std::set<std::string> keys_;  // of the messages held
  std::size_t lines_ = 0;       // held messages that are not commands
};

}  // namespace lantrel
