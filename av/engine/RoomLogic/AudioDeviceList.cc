#include "av/engine/RoomLogic/AudioDeviceList.h"

namespace morvane::av {

AudioDeviceList::~AudioDeviceList() { Replace({}); }

std::uint32_t AudioDeviceList::GetCount() {
  std::lock_guard<std::mutex> g(m_lock);
  return static_cast<std::uint32_t>(m_items.size());
}

bool AudioDeviceList::GetItem(std::uint32_t index, tagAVGDeviceInfo** out) {
  if (out == nullptr) return false;
  std::lock_guard<std::mutex> g(m_lock);
  if (index >= m_items.size()) return false;
  m_items[index]->AddRef();
  *out = m_items[index];
  return true;
}

void AudioDeviceList::Replace(std::vector<tagAVGDeviceInfo*> items) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_items.swap(items);
  }
  for (tagAVGDeviceInfo* old : items) old->Release();
}

}  // namespace morvane::av
