#include "harl/net/SSIDMgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlLog.h"
#include "harl/net/HarlTransportInterfaces.h"
#include "harl/net/WifiInfoProvider.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "platform/Value.h"

namespace harl {
namespace {

constexpr char kSSIDMgrTag[] = "@SL";
// A list file is read whole only up to this size (far above the drop limit): a larger file is
// dropped without reading what it names.
constexpr size_t kReadLimitBytes = 16 * 1024 * 1024;

void CopyCut(const std::string& text, char* out, size_t size) {
  if (!out || size == 0) return;
  size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

void RemoveIfPresent(const std::string& path) {
  if (path.empty()) return;
  if (::unlink(path.c_str()) == 0) {
    HARL_LOG(5, kSSIDMgrTag, "removed %s", path.c_str());
  }
}

}  // namespace

SSIDMgr::SSIDMgr(std::unique_ptr<WifiInfoProvider> wifi)
    : wifi_(wifi ? std::move(wifi) : WifiInfoProvider::CreateSystem()) {}

SSIDMgr::~SSIDMgr() = default;

SSIDMgr& SSIDMgr::instance() {
  static SSIDMgr* shared = new SSIDMgr();
  return *shared;
}

void SSIDMgr::getSSID(char* ssid, size_t maxBufLen, char* bssid, size_t maxBSSIDBufLen) {
  LANTREL_DCHECK_ON(checker_);
  if (ssid && maxBufLen > 0) ssid[0] = '\0';
  if (bssid && maxBSSIDBufLen > 0) bssid[0] = '\0';
  std::string s, b;
  wifi_->CurrentWifi(&s, &b);
  CopyCut(s, ssid, maxBufLen);
  CopyCut(b, bssid, maxBSSIDBufLen);
}

void SSIDMgr::getSSID(std::string* ssid, std::string* bssid, int maxLen) {
  LANTREL_DCHECK_ON(checker_);
  std::string s, b;
  wifi_->CurrentWifi(&s, &b);
  size_t limit = maxLen > 0 ? static_cast<size_t>(maxLen) - 1 : 0;
  if (ssid) *ssid = s.substr(0, limit);
  if (bssid) *bssid = b.substr(0, limit);
}

std::string SSIDMgr::NameStringOf(const std::string& identity, bool isWifi) {
  std::string id(identity.c_str());  // up to the first NUL
  if (id.empty()) return isWifi ? "nossid_wifi" : "nossid_2g3g";
  return platform::crypto::hexLower(platform::crypto::md5(id));
}

void SSIDMgr::getNameStringOfBSSID(const char* identity, bool isWifi, char* nameString,
                                   size_t maxNameStringLen) {
  LANTREL_DCHECK_ON(checker_);
  if (!nameString || maxNameStringLen <= 32) return;
  CopyCut(NameStringOf(identity ? identity : "", isWifi), nameString, maxNameStringLen);
}

bool SSIDMgr::LoadFile() {
  std::string path = GetWifiListPath();
  std::string text;
  if (!platform::Paths::readFile(path, &text)) return false;
  platform::Value value;
  if (!platform::Value::fromJson(text, &value) || !value.asMap()) {
    HARL_LOG(1, kSSIDMgrTag, "wifi list unreadable: %s", path.c_str());
    return false;
  }
  std::map<std::string, std::string> loaded;
  for (const auto& [name, ssid] : *value.asMap()) {
    if (const platform::Bytes* bytes = ssid.asBytes()) {
      loaded[name] = std::string(bytes->begin(), bytes->end());
    } else if (const std::string* plain = ssid.asString()) {
      loaded[name] = *plain;
    } else {
      HARL_LOG(1, kSSIDMgrTag, "wifi list unreadable: %s", path.c_str());
      return false;
    }
  }
  ssids_ = std::move(loaded);
  return true;
}

bool SSIDMgr::WriteFile() {
  platform::ValueMap map;
  for (const auto& [name, ssid] : *ssids_) {
    map[name] = platform::Value(platform::Bytes(ssid.begin(), ssid.end()));
  }
  return platform::Paths::writeFileAtomically(GetWifiListPath(), platform::Value(map).toJson());
}

void SSIDMgr::saveSSID(const std::string& ssid, const std::string& nameString) {
  LANTREL_DCHECK_ON(checker_);
  if (!ssids_) {
    std::string path = GetWifiListPath();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      if (static_cast<size_t>(st.st_size) <= kMaxWifiListBytes) {
        if (!LoadFile()) return;  // unreadable: stay unloaded, try again next time
      } else {
        HARL_LOG(1, kSSIDMgrTag, "wifi list too large (%lld bytes), dropped",
                 static_cast<long long>(st.st_size));
        removeServerListInfos();
        RemoveIfPresent(path);
        ssids_.emplace();
      }
    } else {
      ssids_.emplace();
    }
  }
  if (ssids_->count(nameString)) return;
  (*ssids_)[nameString] = ssid;
  if (!WriteFile()) HARL_LOG(1, kSSIDMgrTag, "wifi list write failed");
}

std::optional<std::vector<std::string>> SSIDMgr::getAllSSIDNameStrings() {
  LANTREL_DCHECK_ON(checker_);
  if (!ssids_) {
    std::string path = GetWifiListPath();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (static_cast<size_t>(st.st_size) > kReadLimitBytes || !LoadFile()) return std::nullopt;
    if (static_cast<size_t>(st.st_size) > kMaxWifiListBytes) {
      // Named for removal only: the next record drops the oversized list.
      std::vector<std::string> names;
      for (const auto& entry : *ssids_) names.push_back(entry.first);
      ssids_.reset();
      return names;
    }
  }
  std::vector<std::string> names;
  for (const auto& entry : *ssids_) names.push_back(entry.first);
  return names;
}

void SSIDMgr::removeServerListInfos() {
  LANTREL_DCHECK_ON(checker_);
  if (auto names = getAllSSIDNameStrings()) {
    for (const std::string& name : *names) {
      // Paths of names that are not name strings come back empty and are skipped.
      RemoveIfPresent(GetServerListTablePath(name));
      RemoveIfPresent(GetConnModePath(name));
    }
  }
  RemoveIfPresent(GetServerListTablePath("nossid_wifi"));
  RemoveIfPresent(GetConnModePath("nossid_wifi"));
}

std::optional<std::string> SSIDMgr::SsidOfForTesting(const std::string& nameString) {
  if (!ssids_) return std::nullopt;
  auto it = ssids_->find(nameString);
  if (it == ssids_->end()) return std::nullopt;
  return it->second;
}

std::string GetCurrentWifiName(IHarlNetworkMgr* networkMgr, const std::string& identity) {
  bool isWifi = networkMgr && networkMgr->IsWifi();
  return SSIDMgr::NameStringOf(identity, isWifi);
}

}  // namespace harl
