/*
 * Answers group queries from the bound user's cache, converting each cached entry into a client
 * record. `GetGroupList` is `GetGroupInfo` with an empty list, so both share one path and one way
 * of refusing.
 */
#include "orlet/VixGroupAssistant.h"

#include "imcore/src/groups/group_assistant.h"
#include "orlet/VixManager.h"

namespace orlet {

std::shared_ptr<VixGroupAssistant> VixGroupAssistant::sharedInstance() {
  return VixManager::sharedInstance().groupAssistant();
}

std::optional<std::vector<VixGroupInfo>> VixGroupAssistant::GetGroupInfo(
    const std::optional<std::vector<std::string>>& groups) {
  if (!groups) return std::nullopt;
  imcore::GroupAssistant* cache = imcore::GroupAssistantOf(getIdentifier());
  std::vector<imcore::GroupCacheInfo> entries;
  if (!cache || cache->GetGroups(*groups, &entries) != 0) return std::nullopt;
  std::vector<VixGroupInfo> out;
  out.reserve(entries.size());
  for (const imcore::GroupCacheInfo& e : entries)
    out.emplace_back().initWithIMCoreGroupCacheInfo(e);
  return out;
}

std::optional<std::vector<VixGroupInfo>> VixGroupAssistant::GetGroupList() {
  return GetGroupInfo(std::vector<std::string>());
}

}  // namespace orlet

namespace orlet {

// Each call makes a new view bound to whoever is current now; a later change of user does not
// rebind it.
std::shared_ptr<VixGroupAssistant> VixManager::groupAssistant() {
  auto a = std::make_shared<VixGroupAssistant>();
  a->setUser(getCurrentUser());
  return a;
}

}  // namespace orlet
