/*
 * Holds the friend data in memory as three independent maps and answers lookups with copies.
 * Profiles come in either as records that replace what is cached or as partial ones that Merge
 * applies field by field under their flags. Group membership is kept in two directions, group to
 * members and friend to group names, and neither class touches the other's map, so a caller that
 * changes one has to change the other too. Two calls are two separate lock periods: what Contains
 * or Find reported may be outdated by the next call.
 */
#include "imcore/src/friendship/friend_cache.h"

#include "imcore/src/friendship/friendship_tags.h"

namespace imcore {

// ---- profiles ----

void FriendProfileCache::Merge(const std::vector<FriendProfile>& profiles) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const FriendProfile& p : profiles) {
    if (p.identifier.empty()) continue;
    auto it = map_.find(p.identifier);
    if (it == map_.end()) {
      // The flags are not looked at here, so fields a partial first record does not carry are
      // cached with whatever values it came with.
      map_.emplace(p.identifier, p);
      continue;
    }
    FriendProfile& e = it->second;
    // From here the flags decide, not whether a value is empty. Say the cached nickname is "Ann"
    // and the remark "work", and the incoming record has flags 0x9 (0x1 nickname, 0x8 remark),
    // nickname "Bo" and an empty remark: the nickname becomes "Bo", the remark is wiped, and the
    // face URL stays even if the incoming record holds another.
    const uint64_t f = p.flags;
    if (f & kProfileFlagRemark) e.remark = p.remark;
    if (f & kProfileFlagNick) e.nickname = p.nickname;
    if (f & kProfileFlagFaceUrl) e.face_url = p.face_url;
    if (f & kProfileFlagSelfSignature) e.self_signature = p.self_signature;
    if (f & kProfileFlagAllowType) e.allow_type = p.allow_type;
    if (f & kProfileFlagLocation) e.location = p.location;
    if (f & kProfileFlagBirthday) e.birthday = p.birthday;
    if (f & kProfileFlagLanguage) e.language = p.language;
    if (f & kProfileFlagGender) e.gender = p.gender;
    // Custom entries have no flag bit: an incoming tag is added or overwritten, even with an empty
    // value, and cached tags the record does not name stay. Merging therefore cannot drop a tag;
    // replacing the record with Put can.
    for (const auto& [tag, value] : p.custom_info) e.custom_info[tag] = value;
    if (f & kProfileFlagGroup) e.friend_groups = p.friend_groups;
  }
}

// Unlike Merge this ignores the flags, so a partial record resets the fields it does not carry.
// Use it for complete records.
void FriendProfileCache::Put(const FriendProfile& profile) {
  if (profile.identifier.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  map_[profile.identifier] = profile;
}

void FriendProfileCache::Put(const std::vector<FriendProfile>& profiles) {
  std::lock_guard<std::mutex> lock(mu_);
  // When an identifier occurs twice in the batch, the later record wins.
  for (const auto& p : profiles)
    if (!p.identifier.empty()) map_[p.identifier] = p;
}

FriendProfile FriendProfileCache::Get(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(identifier);
  // Merge and Put refuse empty identifiers, so an empty identifier in the answer means nothing was
  // cached.
  return it == map_.end() ? FriendProfile() : it->second;
}

std::vector<FriendProfile> FriendProfileCache::Get(const std::vector<std::string>& identifiers) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<FriendProfile> out;
  // The answer can be shorter than the request, so match records by identifier and not by index.
  // An identifier asked for twice is answered twice.
  for (const auto& id : identifiers) {
    auto it = map_.find(id);
    if (it != map_.end()) out.push_back(it->second);
  }
  return out;
}

std::optional<FriendProfile> FriendProfileCache::Find(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(identifier);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

std::vector<FriendProfile> FriendProfileCache::All() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<FriendProfile> out;
  // The map is ordered by key, so the records come in ascending identifier order, the same order
  // AllIdentifiers uses.
  for (const auto& kv : map_) out.push_back(kv.second);
  return out;
}

std::vector<std::string> FriendProfileCache::AllIdentifiers() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& kv : map_) out.push_back(kv.first);
  return out;
}

void FriendProfileCache::Erase(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  map_.erase(identifier);
}

void FriendProfileCache::Erase(const std::vector<std::string>& identifiers) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& id : identifiers) map_.erase(id);
}

bool FriendProfileCache::Contains(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  return map_.count(identifier) > 0;
}

void FriendProfileCache::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  map_.clear();
}

// ---- groups ----

void FriendGroupCache::Put(const FriendGroupItem& item) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces the whole member set rather than adding to it. Unlike the profile cache, an empty
  // name is stored like any other.
  map_[item.name] = item;
}

void FriendGroupCache::Put(const std::vector<FriendGroupItem>& items) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& item : items) map_[item.name] = item;
}

FriendGroupItem FriendGroupCache::Get(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(name);
  return it == map_.end() ? FriendGroupItem() : it->second;
}

std::vector<FriendGroupItem> FriendGroupCache::Get(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<FriendGroupItem> out;
  for (const auto& n : names) {
    auto it = map_.find(n);
    if (it != map_.end()) out.push_back(it->second);
  }
  return out;
}

// The result tells whether the group was cached, not whether the member was new: adding the same
// member twice to a cached group gives true both times.
bool FriendGroupCache::AddMember(const std::string& name, const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(name);
  if (it != map_.end()) {
    it->second.friends.insert(identifier);
    return true;
  }
  // The item repeats its key as `name`, so that copies handed out by Get, Find and All still say
  // which group they are.
  map_[name] = FriendGroupItem{name, {identifier}};
  return false;
}

void FriendGroupCache::RemoveMember(const std::string& name, const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  // An empty name is a wildcard here, which suits a friend who leaves the whole list.
  if (name.empty()) {
    for (auto& kv : map_) kv.second.friends.erase(identifier);
    return;
  }
  auto it = map_.find(name);
  // A group that loses its last member stays cached with an empty set; dropping the group itself
  // takes Erase.
  if (it != map_.end()) it->second.friends.erase(identifier);
}

std::optional<FriendGroupItem> FriendGroupCache::Find(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(name);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void FriendGroupCache::Erase(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  map_.erase(name);
}

void FriendGroupCache::Erase(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& n : names) map_.erase(n);
}

std::vector<FriendGroupItem> FriendGroupCache::All() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<FriendGroupItem> out;
  for (const auto& kv : map_) out.push_back(kv.second);
  return out;
}

bool FriendGroupCache::Contains(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  return map_.count(name) > 0;
}

void FriendGroupCache::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  map_.clear();
}

// ---- friend to groups ----

std::set<std::string> Friend2GroupCache::Get(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(identifier);
  // An empty set can mean no entry or an entry whose names were all removed; Find tells the two
  // apart.
  return it == map_.end() ? std::set<std::string>() : it->second;
}

// For a friend without an entry, adding "family" creates {"family"} and gives false; adding "work"
// afterwards gives true and leaves both names.
bool Friend2GroupCache::AddGroup(const std::string& identifier, const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(identifier);
  if (it != map_.end()) {
    it->second.insert(name);
    return true;
  }
  map_[identifier] = {name};
  return false;
}

void Friend2GroupCache::RemoveGroup(const std::string& identifier, const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  if (identifier.empty()) {
    // The wildcard case goes through every friend, as is needed when a group disappears; entries
    // left empty are kept.
    for (auto& kv : map_) kv.second.erase(name);
    return;
  }
  auto it = map_.find(identifier);
  if (it != map_.end()) it->second.erase(name);
}

std::optional<std::set<std::string>> Friend2GroupCache::Find(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(identifier);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void Friend2GroupCache::Set(const std::string& identifier, const std::set<std::string>& names) {
  std::lock_guard<std::mutex> lock(mu_);
  // Overwrites the earlier names. An empty set still leaves an entry, so Contains stays true until
  // Erase or Clear.
  map_[identifier] = names;
}

void Friend2GroupCache::Erase(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  map_.erase(identifier);
}

bool Friend2GroupCache::Contains(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mu_);
  return map_.count(identifier) > 0;
}

void Friend2GroupCache::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  map_.clear();
}

}  // namespace imcore
