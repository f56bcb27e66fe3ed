/*
 * Keeps the table of requests that wait for an answer, and hands each closure out at most once per
 * entry. `Add` creates an entry, `Arrive` stores its answer, and the taking methods remove it
 * under the lock and return the closure for the caller to answer. The map and the arrival list
 * change together: an id is in the list exactly while its entry holds an answer.
 */
#include "imcore/src/link/pending_answers.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace imcore {

namespace {

// One count for every table of the process: a number is never given twice.
std::atomic<PendingAnswers::RequestId> g_last_request{0};

}  // namespace

PendingAnswers::RequestId PendingAnswers::Add(EnvRequestClosure* closure,
                                              const std::string& identifier,
                                              const std::string& command) {
  std::lock_guard<std::mutex> lock(mu_);
  // A closure in the table is alive, so its address names no other request now.
  if (std::any_of(entries_.begin(), entries_.end(),
                  [closure](const auto& entry) { return entry.second.closure == closure; })) {
    return 0;
  }
  // Counting up before use makes the first number 1, which leaves 0 free to report a closure that
  // is already in the table.
  const RequestId id = ++g_last_request;
  entries_.emplace(id, Entry{closure, identifier, command, std::nullopt});
  return id;
}

bool PendingAnswers::Holds(RequestId id) const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.count(id) != 0;
}

bool PendingAnswers::Arrive(RequestId id, Answer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(id);
  // The first answer stays; a second one for the same id must not add the id to the arrival list
  // twice.
  if (it == entries_.end() || it->second.answer) return false;
  it->second.answer = std::move(answer);
  arrival_order_.push_back(id);
  return true;
}

std::optional<PendingAnswers::Arrived> PendingAnswers::TakeArrived(RequestId id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end() || !it->second.answer) return std::nullopt;
  Arrived arrived{id, it->second.closure, std::move(it->second.identifier),
                  std::move(it->second.command), std::move(*it->second.answer)};
  entries_.erase(it);
  arrival_order_.remove(id);
  return arrived;
}

std::vector<PendingAnswers::Arrived> PendingAnswers::TakeArrivedOf(const std::string& identifier) {
  std::vector<Arrived> taken;
  std::lock_guard<std::mutex> lock(mu_);
  for (auto at = arrival_order_.begin(); at != arrival_order_.end();) {
    auto it = entries_.find(*at);
    // `it` needs no check against the end, because each id in the arrival list has an entry. Any
    // new method that erases an answered entry must also remove its id from the list.
    if (it->second.identifier != identifier) {
      ++at;
      continue;
    }
    taken.push_back(Arrived{*at, it->second.closure, std::move(it->second.identifier),
                            std::move(it->second.command), std::move(*it->second.answer)});
    entries_.erase(it);
    at = arrival_order_.erase(at);
  }
  return taken;
}

// Collects the ids first and removes them afterwards, so that giving up halfway changes nothing.
// With request 4 unanswered and 7 answered for one user, the result is `nullopt` and 4 stays; with
// `with_arrived` both closures are returned, 4 before 7. An empty vector means there was nothing
// to take.
std::optional<std::vector<EnvRequestClosure*>> PendingAnswers::TakeUnansweredOf(
    const std::string& identifier, bool with_arrived) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<RequestId> ids;
  for (const auto& [id, entry] : entries_) {
    if (entry.identifier != identifier) continue;
    if (entry.answer && !with_arrived) return std::nullopt;
    ids.push_back(id);
  }
  std::vector<EnvRequestClosure*> taken;
  taken.reserve(ids.size());
  for (RequestId id : ids) {
    auto it = entries_.find(id);
    if (it->second.answer) arrival_order_.remove(id);
    taken.push_back(it->second.closure);
    entries_.erase(it);
  }
  return taken;
}

EnvRequestClosure* PendingAnswers::Take(RequestId id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  if (it->second.answer) arrival_order_.remove(id);
  EnvRequestClosure* closure = it->second.closure;
  entries_.erase(it);
  return closure;
}

// Returns the closures in the order asked; answers that had arrived but were not taken are
// discarded.
std::vector<EnvRequestClosure*> PendingAnswers::TakeAll() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<EnvRequestClosure*> taken;
  taken.reserve(entries_.size());
  for (const auto& entry : entries_) taken.push_back(entry.second.closure);
  entries_.clear();
  arrival_order_.clear();
  return taken;
}

size_t PendingAnswers::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

}  // namespace imcore
