/*
 * Keeps a two-way table of tiny ids and identifiers, and beside it one process-wide record of
 * start values. Answers of conversion jobs enter the table through `AddIdList`, and the lookups
 * read it without asking the network. The table and the record have separate mutexes, and no
 * function here holds both. Lookups return copies, so a result stays valid after the lock is
 * released.
 */
#include "av/client/OpenLogic/OpenIdManager.h"

#include <algorithm>

#include "avbase/common/GlobalObjectTable.h"

namespace morvane::av {

bool OpenIdManager::GetInstance(OpenIdManager** out) {
  return GetGlobalObject<OpenIdManager>(kGlobalSlotOpenIdManager, out);
}

void OpenIdManager::AddIdList(const std::vector<IdPair>& ids) {
  std::lock_guard<std::mutex> g(m_mutex);
  for (const IdPair& pair : ids) {
    // Given (7, "a") and then (8, "a"), this map holds both 7 and 8 for "a", while the other map
    // holds 8 for "a".
    m_tinyToId[pair.first] = pair.second;
    m_idToTiny[pair.second] = pair.first;
  }
}

std::uint64_t OpenIdManager::IdentifierToTinyId(const std::string& identifier) {
  std::lock_guard<std::mutex> g(m_mutex);
  auto it = m_idToTiny.find(identifier);
  return it == m_idToTiny.end() ? 0 : it->second;
}

std::string OpenIdManager::TinyIdToIdentifier(std::uint64_t tinyId) {
  std::lock_guard<std::mutex> g(m_mutex);
  auto it = m_tinyToId.find(tinyId);
  return it == m_tinyToId.end() ? std::string() : it->second;
}

std::vector<std::uint8_t> OpenIdManager::LookUpTinyIds(const std::vector<std::uint64_t>& tinyIds,
                                               const std::vector<std::uint8_t>& wanted,
                                               std::vector<std::string>* names) {
  // The flags start at 0 and the names empty, so an id that is skipped below needs no further
  // work. A known id whose name is not wanted, or is itself empty, is still told apart from an
  // unknown one by its flag.
  std::vector<std::uint8_t> known(tinyIds.size());
  names->assign(tinyIds.size(), std::string());
  // The order is checked before the lock is taken, since it depends on the caller's list alone.
  const bool ascending = std::is_sorted(tinyIds.begin(), tinyIds.end());
  std::lock_guard<std::mutex> g(m_mutex);
  // Ascending ids are read in one walk of the (ordered) table, others looked up one by one.
  auto walk = m_tinyToId.begin();
  for (std::size_t i = 0; i < tinyIds.size(); ++i) {
    auto it = m_tinyToId.end();
    if (ascending) {
      while (walk != m_tinyToId.end() && walk->first < tinyIds[i]) ++walk;
      // The walk stays on a match instead of stepping past it, so repeated ids are found again.
      // With table keys 3, 4, 9 and ids 3, 5, 5, 9 it stops at 3, 9, 9, 9, giving flags 1, 0, 0,
      // 1.
      it = walk;
    } else {
      it = m_tinyToId.find(tinyIds[i]);
    }
    if (it == m_tinyToId.end() || it->first != tinyIds[i]) continue;
    known[i] = 1;
    // A `wanted` list shorter than the ids counts as unset for the rest.
    if (i < wanted.size() && wanted[i] != 0) (*names)[i] = it->second;
  }
  return known;
}

void OpenIdManager::ClearIdList() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_tinyToId.clear();
  m_idToTiny.clear();
}

namespace {

struct StartValues {
  std::mutex mutex;
  std::int32_t sdkAppId = 0;
  std::string accountType;
  std::string appIdAt3rd;
  std::string identifier;
  std::uint64_t selfTinyId = 0;
};

StartValues& Values() {
  // Not destroyed at exit, so code running during static destruction can still read the values.
  static StartValues* v = new StartValues;  // lives for the process
  return *v;
}

}  // namespace

// Replaces the four start values under one lock and leaves the self tiny id as it was.
void SetStartParams(const AVContext::StartParam& param) {
  StartValues& v = Values();
  std::lock_guard<std::mutex> g(v.mutex);
  v.sdkAppId = static_cast<std::int32_t>(param.sdk_app_id);
  v.accountType = param.account_type;
  v.appIdAt3rd = param.app_id_at3rd;
  v.identifier = param.identifier;
}

// The getters lock separately, so two calls in a row can fall on either side of a
// `SetStartParams`.
std::int32_t GetSdkAppId() {
  std::lock_guard<std::mutex> g(Values().mutex);
  return Values().sdkAppId;
}
std::string GetAccountType() {
  std::lock_guard<std::mutex> g(Values().mutex);
  return Values().accountType;
}
std::string GetAppIdAt3rd() {
  std::lock_guard<std::mutex> g(Values().mutex);
  return Values().appIdAt3rd;
}
std::string GetIdentifier() {
  std::lock_guard<std::mutex> g(Values().mutex);
  return Values().identifier;
}
void SetSelfTinyId(std::uint64_t tinyId) {
  std::lock_guard<std::mutex> g(Values().mutex);
  Values().selfTinyId = tinyId;
}
std::uint64_t GetSelfTinyId() {
  std::lock_guard<std::mutex> g(Values().mutex);
  return Values().selfTinyId;
}
std::string GetDataDirectory() { return std::string(); }

}  // namespace morvane::av
