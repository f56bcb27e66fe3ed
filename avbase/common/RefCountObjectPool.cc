/*
 * Holds one reference per distinct object address, taken on entry and given back on removal or
 * when the pool is destroyed.
 */
#include "avbase/common/RefCountObjectPool.h"

#include "avbase/common/GlobalObjectTable.h"

namespace morvane::av {

RefCountObjectPool::~RefCountObjectPool() {
  std::map<const AVObject*, AVObject*> objects;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    objects.swap(m_objects);
  }
  for (auto& [address, object] : objects) object->Release();
}

bool RefCountObjectPool::GetInstance(RefCountObjectPool** out) {
  return GetGlobalObject(kGlobalSlotRefCountObjectPool, out);
}

void RefCountObjectPool::AddObject(AVObject* object) {
  if (object == nullptr) return;
  std::lock_guard<std::mutex> g(m_mutex);
  // Entries do not nest: after two adds, a single remove ends the pool's hold.
  if (m_objects.count(object) != 0) return;
  object->AddRef();
  m_objects.emplace(object, object);
}

void RefCountObjectPool::RemoveObject(AVObject* object) {
  AVObject* held = nullptr;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // The argument is only compared as a key; the object is touched only once an entry proves that
    // the pool still holds it.
    auto it = m_objects.find(object);
    if (it == m_objects.end()) return;
    held = it->second;
    m_objects.erase(it);
  }
  held->Release();
}

bool RefCountObjectPool::ContainsForTesting(AVObject* object) {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_objects.count(object) != 0;
}

std::size_t RefCountObjectPool::SizeForTesting() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_objects.size();
}

}  // namespace morvane::av
