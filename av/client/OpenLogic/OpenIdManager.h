#pragma once
// The process-wide cache of (tiny id, identifier) pairs the audio/video core asks synchronously
// (slot 5 of the global object table), and the stored start values: the copy of the context's
// start parameters and the self tiny id, written by the context's start, read everywhere.
//
// Both maps are filled together from the same pairs; a later pair replaces the value under its
// key in each map, so an identifier that lost its tiny id in the first map can still point to it
// in the second.
//
// Thread safety: every function from any thread (the manager's mutex; the start values under a
// mutex of their own).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "av/client/AVCallbackInterfaces.h"
#include "av/client/Proxy/AVContext.h"
#include "avbase/common/AVObject.h"

namespace morvane::av {

class OpenIdManager : public AVObject {
 public:
  // The slot-5 manager with a reference; false once the table is torn down.
  static bool GetInstance(OpenIdManager** out);

  void AddIdList(const std::vector<IdPair>& ids);
  // 0 when unknown.
  std::uint64_t IdentifierToTinyId(const std::string& identifier);
  // Empty when unknown.
  std::string TinyIdToIdentifier(std::uint64_t tinyId);
  // Whether the table names each of `tinyIds` (1 or 0, in their order), read under one lock. The
  // identifier is copied into `names` (resized to match) only where `wanted` is set; the other
  // entries stay empty.
  std::vector<std::uint8_t> LookUpTinyIds(const std::vector<std::uint64_t>& tinyIds,
                                          const std::vector<std::uint8_t>& wanted,
                                          std::vector<std::string>* names);
  void ClearIdList();

 private:
  std::mutex m_mutex;
  std::map<std::uint64_t, std::string> m_tinyToId;  // guarded by m_mutex
  std::map<std::string, std::uint64_t> m_idToTiny;  // guarded by m_mutex
};

// The stored start values (the engine control type is not kept).
void SetStartParams(const AVContext::StartParam& param);
std::int32_t GetSdkAppId();
std::string GetAccountType();
std::string GetAppIdAt3rd();
std::string GetIdentifier();
void SetSelfTinyId(std::uint64_t tinyId);
std::uint64_t GetSelfTinyId();
// Nothing sets it: empty.
std::string GetDataDirectory();

}  // namespace morvane::av
