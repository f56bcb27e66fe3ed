/*
 * Stores the managers' devices in one device list and one selected list per kind, all behind a
 * single lock. Operations that drop entries follow one pattern: they move the pointers into a
 * local vector or variable under the lock, then release them once it is free. Selecting changes
 * only the selected lists, so a selected device holds a reference from each list it is in. The
 * `Inited...` methods wrap the plain lookups for managers that may not be initialised yet.
 */
#include "av/client/AVDeviceMgrImpl.h"

#include <algorithm>

#include "MediaEngine/include/LogWriter.h"

namespace morvane::av {

namespace {

// Call this without `list_lock_` held: a `Release` may delete the device, and the mutex is not
// recursive, so a device that looked itself up while being torn down would deadlock.
void ReleaseAll(std::vector<AVDeviceImpl*>& list) {
  for (AVDeviceImpl* d : list) d->Release();
  list.clear();
}

}  // namespace

AVDeviceMgrHelper::~AVDeviceMgrHelper() {
  std::vector<AVDeviceImpl*> drop;
  {
    std::lock_guard<std::mutex> g(list_lock_);
    // A selected device lands in `drop` twice, once per list entry, so both of its references are
    // given back.
    for (int k = 0; k < 2; ++k) {
      drop.insert(drop.end(), selected_[k].begin(), selected_[k].end());
      selected_[k].clear();
    }
    for (int k = 0; k < 2; ++k) {
      drop.insert(drop.end(), devices_[k].begin(), devices_[k].end());
      devices_[k].clear();
    }
  }
  ReleaseAll(drop);
}

bool AVDeviceMgrHelper::AddDevice(AVDeviceImpl* device, std::int32_t kind) {
  if (device == nullptr || (kind != kDeviceKindInput && kind != kDeviceKindOutput)) return false;
  AVDevice* view = AsDevice(device);
  // This check lets the lookups dereference `AsDevice(d)` on `devices_` entries without testing
  // for null.
  if (view == nullptr) return false;
  std::lock_guard<std::mutex> g(list_lock_);
  // Only the list of the given kind is searched, so the same id can be stored once as input and
  // once as output.
  for (AVDeviceImpl* d : devices_[kind]) {
    if (d == device) return false;
    AVDevice* known = AsDevice(d);
    if (known->GetId() == view->GetId()) {
      known->SetInfo(view->GetInfo());
      return false;
    }
  }
  // The list takes its own reference, and only when it stores the device; the caller's reference
  // is untouched whatever the answer.
  device->AddRef();
  devices_[kind].push_back(device);
  return true;
}

void AVDeviceMgrHelper::RemoveDevice(const std::string& deviceId) {
  std::vector<AVDeviceImpl*> drop;
  {
    std::lock_guard<std::mutex> g(list_lock_);
    for (int k = 0; k < 2; ++k) {
      auto& list = devices_[k];
      auto it = std::find_if(list.begin(), list.end(),
                             [&](AVDeviceImpl* d) { return AsDevice(d)->GetId() == deviceId; });
      if (it == list.end()) continue;
      AVDeviceImpl* device = *it;
      // The selected entries go together with the device entry, each with its own reference: a
      // device selected as input puts two pointers into `drop`.
      for (auto& sel : selected_) {
        auto s = std::find(sel.begin(), sel.end(), device);
        if (s != sel.end()) {
          drop.push_back(*s);
          sel.erase(s);
        }
      }
      drop.push_back(device);
      list.erase(it);
      break;
    }
  }
  ReleaseAll(drop);
}

// The answer is 0 even for rejected arguments or when nothing changed. The device's own selected
// mark is not touched; `SelectWithFlag` sets it separately.
std::int32_t AVDeviceMgrHelper::UpdateSelected(std::int32_t kind, AVDeviceImpl* device,
                                               bool select) {
  if (device == nullptr || (kind != kDeviceKindInput && kind != kDeviceKindOutput)) return 0;
  AVDeviceImpl* drop = nullptr;
  {
    std::lock_guard<std::mutex> g(list_lock_);
    auto& sel = selected_[kind];
    auto it = std::find(sel.begin(), sel.end(), device);
    if (it != sel.end() && !select) {
      drop = *it;
      sel.erase(it);
    } else if (it == sel.end() && select) {
      device->AddRef();
      sel.push_back(device);
    }
  }
  if (drop != nullptr) drop->Release();
  return 0;
}

AVDevice* AVDeviceMgrHelper::GetDeviceById(const std::string& deviceId) {
  AVDeviceImpl* d = FindImplById(deviceId);
  return d != nullptr ? AsDevice(d) : nullptr;
}

// The lock ends with the return, so a caller that keeps using the device needs its own reference,
// as `SelectWithFlag` takes before `Enable`.
AVDeviceImpl* AVDeviceMgrHelper::FindImplById(const std::string& deviceId) {
  std::lock_guard<std::mutex> g(list_lock_);
  for (auto& list : devices_)
    for (AVDeviceImpl* d : list)
      if (AsDevice(d)->GetId() == deviceId) return d;
  return nullptr;
}

std::int32_t AVDeviceMgrHelper::GetDeviceByType(const std::string& typeId, AVDevice*** out) {
  std::vector<AVDevice*> found;
  {
    std::lock_guard<std::mutex> g(list_lock_);
    for (auto& list : devices_)
      for (AVDeviceImpl* d : list)
        if (AsDevice(d)->GetType() == typeId) found.push_back(AsDevice(d));
  }
  // On 0 `*out` is not written. Otherwise the caller owns the array and frees it with `delete[]`,
  // while the devices in it stay borrowed.
  if (found.empty() || out == nullptr) return 0;
  AVDevice** array = new AVDevice*[found.size()];
  std::copy(found.begin(), found.end(), array);
  *out = array;
  return static_cast<std::int32_t>(found.size());
}

void AVDeviceMgrHelper::GetCameraDeviceByIndex(std::int32_t index, AVDeviceImpl** out) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> g(list_lock_);
  for (auto& list : devices_) {
    for (AVDeviceImpl* d : list) {
      if (AsDevice(d)->GetType() == kDeviceTypeCamera && d->index == index) {
        // Taking the reference under the lock keeps another thread from dropping the last one
        // between the match and the return.
        d->AddRef();
        *out = d;
        return;
      }
    }
  }
}

// Returning a copy lets `SelectWithFlag` call `UpdateSelected`, which takes the lock itself, while
// looping over the result. `kind` indexes the array unchecked and must be 0 or 1.
std::vector<AVDeviceImpl*> AVDeviceMgrHelper::DeviceList(std::int32_t kind) {
  std::lock_guard<std::mutex> g(list_lock_);
  return devices_[kind];
}

std::vector<AVDeviceImpl*> AVDeviceMgrHelper::SelectedList(std::int32_t kind) {
  std::lock_guard<std::mutex> g(list_lock_);
  return selected_[kind];
}

std::int32_t AVDeviceMgrHelper::ListSize(bool selected, std::int32_t kind) {
  std::lock_guard<std::mutex> g(list_lock_);
  return static_cast<std::int32_t>((selected ? selected_ : devices_)[kind].size());
}

AVDeviceImpl* AVDeviceMgrHelper::ListAt(bool selected, std::int32_t kind, std::int32_t index) {
  std::lock_guard<std::mutex> g(list_lock_);
  auto& list = (selected ? selected_ : devices_)[kind];
  // The size may have changed since the caller asked for it, so the range is tested under this
  // lock: with two entries, 0 and 1 pass, -1 and 2 give null.
  if (index < 0 || index >= static_cast<std::int32_t>(list.size())) return nullptr;
  return list[index];
}

void AVDeviceMgrHelper::ClearSelected(std::int32_t kind) {
  std::vector<AVDeviceImpl*> drop;
  {
    std::lock_guard<std::mutex> g(list_lock_);
    drop.swap(selected_[kind]);
  }
  // The references now in `drop` keep the devices alive while their marks are reset.
  // `ClearDevices` resets no marks, hence the selected list is cleared first.
  for (AVDeviceImpl* d : drop) AsDevice(d)->SetSelected(false);
  ReleaseAll(drop);
}

void AVDeviceMgrHelper::ClearDevices(std::int32_t kind) {
  std::vector<AVDeviceImpl*> drop;
  {
    std::lock_guard<std::mutex> g(list_lock_);
    drop.swap(devices_[kind]);
  }
  ReleaseAll(drop);
}

std::int32_t AVDeviceMgrHelper::InitedListSize(bool inited, bool selected, std::int32_t kind) {
  return inited ? ListSize(selected, kind) : 0;
}

AVDevice* AVDeviceMgrHelper::InitedListDevice(bool inited, bool selected, std::int32_t kind,
                                              std::int32_t index, const char* what) {
  AVDeviceImpl* d = inited ? ListAt(selected, kind, index) : nullptr;
  if (d == nullptr) AVLOG(1, "Client", "%s. ERROR. index = %d.", what, index);
  return d != nullptr ? AsDevice(d) : nullptr;
}

AVDevice* AVDeviceMgrHelper::InitedDeviceById(bool inited, const std::string& deviceId) {
  if (!inited) {
    AVLOG(1, "Client", "ERROR. AV_ERR_FAIL. is_inited_ == false.");
    return nullptr;
  }
  AVDevice* d = GetDeviceById(deviceId);
  if (d == nullptr) AVLOG(1, "Client", "ERROR. GetDeviceById failed.");
  return d;
}

// `message` keeps its previous content when the state is 2.
std::int32_t CheckContextStarted(std::int32_t contextState, std::string& message) {
  if (contextState == 2) return 0;
  message = "AVContext did not start";
  return kAVErrContextNotStart;
}

}  // namespace morvane::av
