#include "imcore/src/link/pending_answers.h"

#include <utility>

namespace imcore {

bool PendingAnswers::Add(EnvRequestClosure* closure, const std::string& identifier,
                         const std::string& command) {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.emplace(closure, Entry{identifier, command, std::nullopt}).second;
}

bool PendingAnswers::Arrive(EnvRequestClosure* closure, Answer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(closure);
  if (it == entries_.end() || it->second.answer) return false;
  it->second.answer = std::move(answer);
  arrival_order_.push_back(closure);
  return true;
}

std::optional<PendingAnswers::Arrived> PendingAnswers::TakeArrived(EnvRequestClosure* closure) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(closure);
  if (it == entries_.end() || !it->second.answer) return std::nullopt;
  Arrived arrived{closure, std::move(it->second.identifier), std::move(it->second.command),
                  std::move(*it->second.answer)};
  entries_.erase(it);
  arrival_order_.remove(closure);
  return arrived;
}

std::vector<PendingAnswers::Arrived> PendingAnswers::TakeArrivedOf(const std::string& identifier) {
  std::vector<Arrived> taken;
  std::lock_guard<std::mutex> lock(mu_);
  for (auto at = arrival_order_.begin(); at != arrival_order_.end();) {
    auto it = entries_.find(*at);
    if (it->second.identifier != identifier) {
      ++at;
      continue;
    }
    taken.push_back(Arrived{*at, std::move(it->second.identifier), std::move(it->second.command),
                            std::move(*it->second.answer)});
    entries_.erase(it);
    at = arrival_order_.erase(at);
  }
  return taken;
}

std::optional<std::vector<EnvRequestClosure*>> PendingAnswers::TakeUnansweredOf(
    const std::string& identifier, bool with_arrived) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<EnvRequestClosure*> taken;
  for (const auto& [closure, entry] : entries_) {
    if (entry.identifier != identifier) continue;
    if (entry.answer && !with_arrived) return std::nullopt;
    taken.push_back(closure);
  }
  for (EnvRequestClosure* closure : taken) {
    if (entries_[closure].answer) arrival_order_.remove(closure);
    entries_.erase(closure);
  }
  return taken;
}

bool PendingAnswers::Take(EnvRequestClosure* closure) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(closure);
  if (it == entries_.end()) return false;
  if (it->second.answer) arrival_order_.remove(closure);
  entries_.erase(it);
  return true;
}

std::vector<EnvRequestClosure*> PendingAnswers::TakeAll() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<EnvRequestClosure*> taken;
  taken.reserve(entries_.size());
  for (const auto& entry : entries_) taken.push_back(entry.first);
  entries_.clear();
  arrival_order_.clear();
  return taken;
}

size_t PendingAnswers::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

}  // namespace imcore
