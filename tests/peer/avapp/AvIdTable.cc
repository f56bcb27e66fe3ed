/*
 * Maps identifiers to tiny ids and back, with scripted faults for each direction. ToTinyIds and
 * ToIdentifiers look up their inputs one at a time through Lookup, then Make turns the pairs found
 * into an answer under that direction's switches. Lookup and Make lock mu_ themselves, so neither
 * may be called with it held.
 */
#include "tests/peer/avapp/AvIdTable.h"

#include "tests/peer/group/GroupPeer.h"

namespace peer::avapp {

void AvIdTable::Add(const std::string& identifier, std::uint64_t tinyId) {
  std::lock_guard<std::mutex> g(mu_);
  entries_.emplace_back(identifier, tinyId);
}

void AvIdTable::SetSwitches(Direction direction, const Switches& switches) {
  std::lock_guard<std::mutex> g(mu_);
  (direction == Direction::kToTinyId ? toTiny_ : toIdentifier_) = switches;
}

void AvIdTable::SetSwitches(const Switches& switches) {
  std::lock_guard<std::mutex> g(mu_);
  toTiny_ = switches;
  toIdentifier_ = switches;
}

// A null `identifier` means search by tiny id. When users_ is set it replaces entries_ completely
// and may yield several users for one tiny id; entries_ yields the first match alone. An unknown
// id gives an empty result and so drops out of the answer.
std::vector<std::pair<std::string, std::uint64_t>> AvIdTable::Lookup(
    const std::string* identifier, std::uint64_t tinyId) const {
  std::vector<std::pair<std::string, std::uint64_t>> found;
  if (users_ != nullptr) {
    if (identifier != nullptr) {
      if (auto u = users_->UserByIdentifier(*identifier)) found.emplace_back(u->identifier, u->tinyId);
    } else {
      for (const auto& u : users_->UsersByTinyId(tinyId)) found.emplace_back(u.identifier, u.tinyId);
    }
    return found;
  }
  std::lock_guard<std::mutex> g(mu_);
  for (const auto& e : entries_) {
    if (identifier != nullptr ? e.first == *identifier : e.second == tinyId) {
      found.push_back(e);
      break;
    }
  }
  return found;
}

AvIdTable::Answer AvIdTable::Make(
    Direction direction, const std::vector<std::pair<std::string, std::uint64_t>>& found) const {
  Switches s;
  {
    std::lock_guard<std::mutex> g(mu_);
    s = direction == Direction::kToTinyId ? toTiny_ : toIdentifier_;
  }
  Answer a;
  a.delayMs = s.delayMs;
  // An error answer keeps the delay but has no entries.
  if (s.errorCode != 0) {
    a.code = s.errorCode;
    return a;
  }
  for (const auto& [id, tiny] : found) {
    // leftOut is matched by identifier in both directions, so a tiny id is left out by naming its
    // identifier.
    if (s.leftOut.count(id) != 0) continue;
    Entry e;
    if (!s.omitUserId) e.identifier = id;
    e.tinyId = tiny;
    a.entries.push_back(e);
  }
  return a;
}

AvIdTable::Answer AvIdTable::ToTinyIds(const std::vector<std::string>& identifiers) const {
  std::vector<std::pair<std::string, std::uint64_t>> found;
  for (const std::string& id : identifiers) {
    for (auto& e : Lookup(&id, 0)) found.push_back(std::move(e));
  }
  return Make(Direction::kToTinyId, found);
}

AvIdTable::Answer AvIdTable::ToIdentifiers(const std::vector<std::uint64_t>& tinyIds) const {
  std::vector<std::pair<std::string, std::uint64_t>> found;
  for (std::uint64_t t : tinyIds) {
    for (auto& e : Lookup(nullptr, t)) found.push_back(std::move(e));
  }
  return Make(Direction::kToIdentifier, found);
}

}  // namespace peer::avapp
