// The long-polling command of the messaging peer: per-key message queues, parked polls and the
// thread that answers them when a message arrives or their time is up; the same thread sends the
// one-to-one replies the peer holds.
#include <algorithm>

#include "tests/peer/detail/ProtoWire.h"
#include "tests/peer/im/AnswerSwitches.h"
#include "tests/peer/im/MessagingPeer.h"

namespace peer::im {

namespace {

using peer::detail::BytesField;
using peer::detail::ProtoReader;
using peer::detail::VarintField;

// Serves polls from queues whose cursors are absolute message positions, so a cursor keeps its
// meaning when old messages are discarded. QueueForPolling appends and wakes the thread; OnPoll
// either answers from the queue or parks the request; PollThread later collects what is due and
// answers it. Queues, parked entries and switches share mu_, which is released before an answer or
// the delivery sink is called. StopPolling makes everything parked due and ends the thread.
constexpr std::uint32_t kPollUnknownKey = 10010;

// The key a poll names, without the "#<cursor>" the peer appends to the keys it hands out.
std::string PollBaseKey(const std::string& key) {
  // Cuts at the last '#': "k1#42" gives "k1". A key without one comes back whole, which is how
  // OnPoll recognises a first poll.
  const std::size_t hash = key.rfind('#');
  return hash == std::string::npos ? key : key.substr(0, hash);
}

}  // namespace

MessagingPeer::~MessagingPeer() {
  // The thread works on this object's members, and destroying a std::thread that is still joinable
  // ends the process, so it is stopped before they go.
  StopPolling();
  // Only a peer destroyed from an answer on its own poll thread gets here with it running.
  if (pollThread_.joinable()) pollThread_.detach();
}

void MessagingPeer::FailNextPoll(std::uint32_t code, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  nextPoll_.fail = std::make_pair(code, text);
}
void MessagingPeer::MalformNextPoll() {
  std::lock_guard<std::mutex> lock(mu_);
  nextPoll_.malformed = true;
}
void MessagingPeer::DropNextPoll() {
  std::lock_guard<std::mutex> lock(mu_);
  nextPoll_.drop = true;
}
void MessagingPeer::SetPollAnswersAtOnce(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  // Affects later polls only: PollThread does not look at this flag, so polls already parked stay
  // parked.
  pollAtOnce_ = on;
}
void MessagingPeer::SetPollTimeout(std::uint32_t seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  // This is only the value written into answers; how long a poll is parked comes from the timeout
  // in its own request.
  pollTimeout_ = seconds;
}
void MessagingPeer::SetFirstPollDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  firstPollDelay_ = delay;
}
void MessagingPeer::SetC2CReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  c2cReplyDelay_ = delay;
}

bool MessagingPeer::HoldC2CReply(const std::string& reply, HeldAnswer later) {
  std::lock_guard<std::mutex> lock(mu_);
  // After a stop the thread may have ended, so nothing more may be parked. An empty `later` is
  // refused because the thread would have nothing to call.
  if (c2cReplyDelay_.count() <= 0 || pollStopped_ || !later) return false;
  Parked held;
  held.later = std::move(later);
  // Having `delayed` set also keeps PollThread from consulting a queue for this entry, whose group
  // key is empty.
  held.delayed = reply;
  held.deadline = std::chrono::steady_clock::now() + c2cReplyDelay_;
  ParkLocked(std::move(held));
  return true;
}

void MessagingPeer::ParkLocked(Parked parked) {
  parked_.push_back(std::move(parked));
  // A thread started here blocks on mu_ until the caller releases it, and then finds the entry
  // already in place.
  if (!pollThread_.joinable()) pollThread_ = std::thread([this] { PollThread(); });
  // A running thread may be asleep until a later deadline; waking it makes it work out the nearest
  // one again.
  pollCv_.notify_all();
}

std::vector<MessagingPeer::PollRecord> MessagingPeer::polls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return polls_;
}

std::size_t MessagingPeer::parkedPolls() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Delayed first answers and held one-to-one replies are counted too, as they share the list.
  return parked_.size();
}

std::size_t MessagingPeer::queuedForPolling(const std::string& groupId) const {
  auto group = groups_.group(groupId);
  if (!group || group->longPollingKey.empty()) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = pollQueues_.find(group->longPollingKey);
  return it == pollQueues_.end() ? 0 : it->second.wires.size();
}

bool MessagingPeer::QueueForPolling(const std::string& groupId, const std::string& key,
                                    const std::string& wire) {
  (void)groupId;
  if (key.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    PollQueue& queue = pollQueues_[key];
    queue.wires.push_back(wire);
    // Advancing `first` with each removal keeps positions stable: the 201st message drops position
    // 0, `first` becomes 1 and end() is 201, so position 200 is found at index 199.
    if (queue.wires.size() > kPollQueueKeep) {
      queue.wires.pop_front();
      ++queue.first;
    }
  }
  pollCv_.notify_all();
  return true;
}

std::string MessagingPeer::PollAnswerLocked(const std::string& groupKey, std::uint32_t cursor,
                                            bool join) {
  const PollQueue& queue = pollQueues_[groupKey];
  std::uint32_t from = cursor;
  // With 100 messages a joining member starts at 70 and gets 70 to 99. The comparison also keeps
  // the unsigned subtraction from wrapping when there are fewer than 30.
  if (join && queue.end() > kJoinHistory) from = queue.end() - kJoinHistory;
  // A cursor behind the queue moves up to the oldest message kept; one past the end moves back to
  // the end and yields no messages.
  from = std::clamp(from, queue.first, queue.end());
  std::string out;
  for (std::uint32_t i = from; i < queue.end(); ++i)
    out += BytesField(2, queue.wires[i - queue.first]);
  const std::uint32_t next = queue.end();
  // The suffix is added even at position 0: "k1#0" differs from "k1", so the next poll after an
  // empty first answer is not taken for another first poll.
  out += BytesField(3, groupKey + "#" + std::to_string(next));
  out += VarintField(4, pollTimeout_);
  out += VarintField(5, next);
  return out;
}

MessagingPeer::PollReply MessagingPeer::OnPoll(const std::string& from, const std::string& body,
                                               PollAnswer later) {
  PollRecord record;
  record.from = from;
  bool parsed = true;
  ProtoReader reader(body);
  while (!reader.done()) {
    std::uint32_t n = 0;
    int type = 0;
    std::uint64_t v = 0;
    std::string b;
    if (!reader.field(&n, &type, &v, &b)) {
      parsed = false;
      break;
    }
    if (n == 1 && type == 2) record.key = b;
    if (n == 2 && type == 0) record.cursor = static_cast<std::uint32_t>(v);
    if (n == 3 && type == 0) record.timeout = static_cast<std::uint32_t>(v);
  }
  const std::string base = PollBaseKey(record.key);
  // Asked before mu_ is taken, so the group peer is not called with the lock held.
  const std::optional<std::string> groupId = groups_.GroupOfLongPollingKey(base);

  std::lock_guard<std::mutex> lock(mu_);
  polls_.push_back(record);
  const AnswerSwitches sw = nextPoll_;
  // Cleared before the request is judged, so a malformed poll or one with an unknown key uses up
  // the switch as well.
  nextPoll_ = AnswerSwitches();
  std::optional<std::string> switched;
  if (sw.Apply(&switched)) {
    if (!switched) return {PollReply::Kind::kDropped, ""};
    return {PollReply::Kind::kNow, *switched};
  }
  if (!parsed) return {PollReply::Kind::kNow, AnswerError(1002, "peer: bad request")};
  if (!groupId) return {PollReply::Kind::kNow, AnswerError(kPollUnknownKey, "invalid key")};
  // A member's first poll names the group's own key at cursor 0; later ones the key an answer
  // handed out.
  const bool join = record.key == base && record.cursor == 0;
  Parked parked;
  parked.groupKey = base;
  parked.cursor = record.cursor;
  parked.later = std::move(later);
  if (join) {
    // Built now even if it leaves later. Messages queued during the delay are not in it; the
    // cursor it carries lets the next poll fetch them.
    std::string answer = PollAnswerLocked(base, record.cursor, true);
    if (!parked.later || pollStopped_ || firstPollDelay_.count() <= 0) {
      return {PollReply::Kind::kNow, std::move(answer)};
    }
    parked.delayed = std::move(answer);
    parked.deadline = std::chrono::steady_clock::now() + firstPollDelay_;
  } else {
    // The cursor is the next position wanted: with end() at 5, cursor 5 has to wait while cursor 4
    // gets a message at once.
    const bool waiting = pollQueues_[base].end() <= record.cursor;
    // The timeout check also protects the subtraction below, which would wrap for 0 and leave no
    // wait for 1.
    if (!waiting || !parked.later || pollAtOnce_ || pollStopped_ || record.timeout <= 1) {
      return {PollReply::Kind::kNow, PollAnswerLocked(base, record.cursor, false)};
    }
    parked.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(record.timeout - 1);
  }
  ParkLocked(std::move(parked));
  return {PollReply::Kind::kParked, ""};
}

void MessagingPeer::PollThread() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // The parked polls due now: a message after their cursor, their time up, or the peer stopping.
    std::vector<std::pair<PollAnswer, std::string>> due;
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto it = parked_.begin(); it != parked_.end();) {
      // Checked under mu_ before each wait, so a message queued while the thread was busy is not
      // missed. A delayed answer ignores the queue and waits for its deadline or the stop.
      const bool ready = pollStopped_ || now >= it->deadline ||
                         (!it->delayed && pollQueues_[it->groupKey].end() > it->cursor);
      if (ready) {
        due.emplace_back(std::move(it->later),
                         it->delayed ? std::move(*it->delayed)
                                     : PollAnswerLocked(it->groupKey, it->cursor, false));
        it = parked_.erase(it);
      } else {
        next = std::min(next, it->deadline);
        ++it;
      }
    }
    if (!due.empty()) {
      // An answer may call back into the peer, which would deadlock on mu_. The entries have
      // already left parked_, so none is answered twice.
      lock.unlock();
      for (auto& [answer, reply] : due) answer(reply);
      lock.lock();
      // The list may have changed while unlocked, so it is scanned again before waiting or ending.
      continue;
    }
    // Stopping makes every entry due, so parked_ is empty by the time this returns.
    if (pollStopped_) return;
    if (next == std::chrono::steady_clock::time_point::max()) {
      pollCv_.wait(lock);
    } else {
      pollCv_.wait_until(lock, next);
    }
  }
}

bool MessagingPeer::RedeliverLast(const std::string& account) {
  std::string body;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = lastPush_.find(account);
    if (it == lastPush_.end()) return false;
    body = it->second;
  }
  // Goes straight to the sink, bypassing Push, so it uses up no push switch and adds nothing to
  // the relayed log.
  deliver_(account, body);
  return true;
}

bool MessagingPeer::PushLastPolled(const std::string& groupId, const std::string& account) {
  auto group = groups_.group(groupId);
  if (!group || group->longPollingKey.empty()) return false;
  std::string wire;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pollQueues_.find(group->longPollingKey);
    // Polling creates an empty queue for a key without messages, and back() needs at least one.
    if (it == pollQueues_.end() || it->second.wires.empty()) return false;
    wire = it->second.wires.back();
  }
  Push(account, wire, Relayed{account, 564, 6, group->latestMsgSeq - 1, ""});
  return true;
}

void MessagingPeer::StopPolling() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pollStopped_ = true;
    // Called from an answer on the peer's own thread, the thread answers what is parked and
    // ends by itself; it stays joinable so that a later call (the destructor) joins it. Every
    // parked poll has the thread, started with the first one.
    if (pollThread_.joinable() && pollThread_.get_id() != std::this_thread::get_id()) {
      // Moving the thread out under the lock leaves it to one caller to join. The join itself must
      // wait until mu_ is released, because the thread needs it to finish.
      thread.swap(pollThread_);
    }
  }
  pollCv_.notify_all();
  if (thread.joinable()) thread.join();
}

}  // namespace peer::im
