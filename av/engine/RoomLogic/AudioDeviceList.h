#pragma once
// The audio logic's device lists: `tagAVGDeviceInfo` entries (counted, "bi_object") as the
// media engine enumerated them, replaced whole by `CAVGAudioLogic::FillDeviceArray`.
//
// Thread safety: every operation from any thread, under the list's lock.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "avbase/common/BIBundle.h"

namespace morvane::av {

class tagAVGDeviceInfo : public bi_object {
 public:
  tagAVGDeviceInfo(std::u16string id, std::u16string name, std::uint32_t index)
      : strDeviceId(std::move(id)), strDeviceName(std::move(name)), dwIndex(index) {}

  std::u16string strDeviceId;
  std::u16string strDeviceName;
  std::uint32_t dwIndex = 0;  // position in the engine's enumeration
};

class AudioDeviceList {
 public:
  AudioDeviceList() = default;
  ~AudioDeviceList();
  AudioDeviceList(const AudioDeviceList&) = delete;
  AudioDeviceList& operator=(const AudioDeviceList&) = delete;

  std::uint32_t GetCount();
  // The entry with a reference for the caller; false past the end or for a null out.
  bool GetItem(std::uint32_t index, tagAVGDeviceInfo** out);
  // Takes over the references of `items` and releases the old entries.
  void Replace(std::vector<tagAVGDeviceInfo*> items);

 private:
  std::mutex m_lock;
  std::vector<tagAVGDeviceInfo*> m_items;  // one reference each; guarded by m_lock
};

}  // namespace morvane::av
