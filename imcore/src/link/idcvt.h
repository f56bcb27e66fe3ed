#pragma once
// Conversion between identifiers and tiny ids for one user object: a two-way in-memory cache
// (seeded at login, grown by every answer and by `Put` of other parts, never trimmed) in front
// of the service's "tarsk.pbuseridtotinyid" / "tarsk.pbtinyidtouserid" commands. A list
// conversion answers from the cache first and asks the service, in one request, only for the
// rest. The first pair learned for a key or a tiny id stays.
//
// Thread safety: any thread. `mu_` guards both maps and is never held while a callback runs.
// Callbacks run inside the call when the cache answers everything, otherwise on the thread
// that delivers SSO answers; callers must not hold a lock the callbacks take.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "imcore/src/imcore_user.h"

namespace imcore {

class IdCvt {
 public:
  using Succ = std::function<void(const std::list<VixUser>&)>;
  using Fail = std::function<void(int32_t, const std::string&)>;

  static constexpr const char* kU2TCmd = "tarsk.pbuseridtotinyid";
  static constexpr const char* kT2UCmd = "tarsk.pbtinyidtouserid";
  static constexpr int32_t kU2TEvent = 13;
  static constexpr int32_t kT2UEvent = 14;
  // Answers at or below this tiny id name users the service does not know.
  static constexpr uint64_t kMaxInvalidTinyId = 999;
  static constexpr uint64_t kIgnoredTinyId = 10000;

  explicit IdCvt(std::string owner);

  // Tiny id 0 is ignored; an existing entry is never replaced.
  void Put(const VixUser& user, uint64_t tinyid);
  void localUserIdToTinyId(std::list<VixUser>& in, std::list<VixUser>& out);
  void localTinyIdToUserId(std::list<uint64_t>& in, std::list<VixUser>& out);
  // Both consume `in`: on return it holds what the cache did not know.
  void UserIdToTinyId(std::list<VixUser>& in, Succ succ, Fail fail);
  void TinyIdToUserId(std::list<uint64_t>& in, Succ succ, Fail fail);
  // Answer the ids the cache does not know.
  std::set<uint64_t> GetCachedUserIds(const std::set<uint64_t>& tinyids,
                                      std::map<uint64_t, std::string>& out);
  std::set<std::string> GetCachedTinyIds(const std::set<std::string>& identifiers,
                                         std::map<std::string, uint64_t>& out);

  // Single look-ups keyed with the owner's own account type and app id.
  bool GetTinyId(const std::string& identifier, uint64_t* tinyid);
  bool GetIdentifier(uint64_t tinyid, std::string* identifier);
  const std::string& owner() const { return owner_; }

 private:
  std::mutex mu_;
  std::unordered_map<VixUser, uint64_t, VixUserHash, VixUserEqual> user_to_tiny_;
  std::unordered_map<uint64_t, VixUser> tiny_to_user_;
  const std::string owner_;
};

// A record of `identifier` in the account system of `login` (the owner's own record).
VixUser MakeUser(const VixUser& login, const std::string& identifier, uint64_t tinyid);

// tiny id → record with the owner's account type and app id; of two identifiers with one tiny
// id the later in identifier order wins.
std::map<uint64_t, VixUser> BuildTinyIdUserMap(const std::string& owner,
                                               const std::map<std::string, uint64_t>& ids);

}  // namespace imcore
