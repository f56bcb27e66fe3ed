/*
 * Hands out counted references to extensions kept by id, calling the owner's factory for one the
 * table lacks. QueryExtension looks first through FindExtension, which locks and unlocks by
 * itself, then locks again and repeats the lookup before making anything.
 */
#include "av/client/AVExtensionManager.h"

#include <vector>

namespace morvane::av {

AVExtensionManager::~AVExtensionManager() { ClearExtensions(); }

bool AVExtensionManager::QueryExtension(std::int32_t id, AVObject** out, bool* created) {
  if (created != nullptr) *created = false;
  if (out == nullptr) return false;
  if (FindExtension(id, out)) return true;
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_extensions.find(id);
  if (it != m_extensions.end()) {  // made by another thread in between
    it->second->AddRef();
    *out = it->second;
    return true;
  }
  AVObject* made = nullptr;
  // Runs with m_lock held, so a factory that calls back into this table would deadlock: std::mutex
  // is not recursive.
  if (!GetExtension(id, &made) || made == nullptr) return false;
  // The factory's own reference goes out through `*out`.
  made->AddRef();  // the table's own
  m_extensions[id] = made;
  *out = made;
  if (created != nullptr) *created = true;
  return true;
}

bool AVExtensionManager::FindExtension(std::int32_t id, AVObject** out) {
  if (out == nullptr) return false;
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_extensions.find(id);
  if (it == m_extensions.end()) return false;
  it->second->AddRef();
  *out = it->second;
  return true;
}

void AVExtensionManager::ClearExtensions() {
  std::map<std::int32_t, AVObject*> old;
  {
    std::lock_guard<std::mutex> g(m_lock);
    old.swap(m_extensions);
  }
  for (auto& [id, extension] : old) extension->Release();
}

}  // namespace morvane::av
