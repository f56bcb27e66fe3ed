#pragma once
// The friend cache's three maps: friends' profiles by identifier, friend groups by name, and the
// names of each friend's groups. Each map has its own mutex, held for the whole of every
// operation and never together with another's; every answer is a copy.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "imcore/src/friendship/friend_profile.h"

namespace imcore {

class FriendProfileCache {
 public:
  // Per record: an empty identifier is skipped; an uncached one is inserted whole; a cached one
  // takes the flagged fields (0x8 remark, 0x1 nickname, 0x4 face URL, 0x20 self signature, 0x2
  // allow type, 0x100 location, 0x80 birthday, 0x200 language, 0x40 gender), every custom entry,
  // and with 0x10 the friend-group list; its flags, add source and wording, result text and
  // code and tiny id stay.
  void Merge(const std::vector<FriendProfile>& profiles);
  // Inserts or replaces (an empty identifier is skipped).
  void Put(const FriendProfile& profile);
  void Put(const std::vector<FriendProfile>& profiles);
  // The cached record, or an empty one.
  FriendProfile Get(const std::string& identifier);
  // The cached records of `identifiers`, in their order; absent ones are left out.
  std::vector<FriendProfile> Get(const std::vector<std::string>& identifiers);
  std::optional<FriendProfile> Find(const std::string& identifier);
  std::vector<FriendProfile> All();
  std::vector<std::string> AllIdentifiers();
  void Erase(const std::string& identifier);
  void Erase(const std::vector<std::string>& identifiers);
  bool Contains(const std::string& identifier);
  void Clear();

 private:
  std::mutex mu_;
  std::map<std::string, FriendProfile> map_;
};

class FriendGroupCache {
 public:
  void Put(const FriendGroupItem& item);
  void Put(const std::vector<FriendGroupItem>& items);
  // The cached group, or an empty item.
  FriendGroupItem Get(const std::string& name);
  std::vector<FriendGroupItem> Get(const std::vector<std::string>& names);
  // True when the group existed; otherwise it is created with that one member.
  bool AddMember(const std::string& name, const std::string& identifier);
  // From group `name`, or with an empty name from every group. A missing group stays missing.
  void RemoveMember(const std::string& name, const std::string& identifier);
  std::optional<FriendGroupItem> Find(const std::string& name);
  void Erase(const std::string& name);
  void Erase(const std::vector<std::string>& names);
  std::vector<FriendGroupItem> All();
  bool Contains(const std::string& name);
  void Clear();

 private:
  std::mutex mu_;
  std::map<std::string, FriendGroupItem> map_;
};

class Friend2GroupCache {
 public:
  std::set<std::string> Get(const std::string& identifier);
  // True when the friend had an entry; otherwise one is created with that one name.
  bool AddGroup(const std::string& identifier, const std::string& name);
  // From friend `identifier`, or with an empty identifier from every friend. A missing friend
  // stays missing.
  void RemoveGroup(const std::string& identifier, const std::string& name);
  std::optional<std::set<std::string>> Find(const std::string& identifier);
  void Set(const std::string& identifier, const std::set<std::string>& names);
  void Erase(const std::string& identifier);
  bool Contains(const std::string& identifier);
  void Clear();

 private:
  std::mutex mu_;
  std::map<std::string, std::set<std::string>> map_;
};

}  // namespace imcore
