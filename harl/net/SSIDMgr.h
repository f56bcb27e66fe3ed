#pragma once
// The Wi-Fi identity manager: reads the current SSID and BSSID, turns a network identity into
// the name string that names the per-network files, keeps the list of networks seen and
// removes their statistics and connection-mode files.
//
// Name string: the 32 lower-case hex digits of the MD5 of the identity text (up to a NUL), or
// "nossid_wifi" / "nossid_2g3g" for an empty identity on Wi-Fi / cellular.
//
// Wi-Fi list file (GetWifiListPath, ".HarlSSIDLst.plist"): a JSON object, name string →
// {"$bytes": Base64 of the SSID}, replaced atomically. Base64 lets any SSID byte string round-trip.
// A file above 51,200 bytes is dropped together with the statistics of every network it names;
// a file that does not read as such an object leaves the list unloaded, and the next call
// tries again.
//
// Lives on "harlthread" (one process-wide instance from `instance()`; tests make their own).

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harl/base/HarlThreadChecker.h"
#include "harl/net/ISSIDMgr.h"

namespace harl {

class IHarlNetworkMgr;
class WifiInfoProvider;

class SSIDMgr : public ISSIDMgr {
 public:
  static constexpr size_t kMaxWifiListBytes = 51200;

  // `wifi` null: the system provider.
  explicit SSIDMgr(std::unique_ptr<WifiInfoProvider> wifi = nullptr);
  ~SSIDMgr() override;
  SSIDMgr(const SSIDMgr&) = delete;
  SSIDMgr& operator=(const SSIDMgr&) = delete;

  static SSIDMgr& instance();

  // Empties both buffers, then copies the SSID and BSSID (each cut to its buffer size minus
  // one and NUL-ended). `bssid` may be null.
  void getSSID(char* ssid, size_t maxBufLen, char* bssid, size_t maxBSSIDBufLen);
  // The same into texts cut to `maxLen` - 1 bytes.
  void getSSID(std::string* ssid, std::string* bssid, int maxLen = 64) override;
  // Writes nothing when `maxNameStringLen` is 32 or less.
  void getNameStringOfBSSID(const char* identity, bool isWifi, char* nameString,
                            size_t maxNameStringLen);
  static std::string NameStringOf(const std::string& identity, bool isWifi);

  void saveSSID(const std::string& ssid, const std::string& nameString);
  // Nothing when there is no list (no file, or a file that does not read).
  std::optional<std::vector<std::string>> getAllSSIDNameStrings();
  // Deletes ".HarlSrvlstTableV5_" and ".HarlConnModeV1_" of every listed network and of
  // "nossid_wifi"; the list, the stored server lists and "nossid_2g3g"'s files stay.
  void removeServerListInfos();

  // The SSID recorded for a name string (test view of the list).
  std::optional<std::string> SsidOfForTesting(const std::string& nameString);

 private:
  // Reads the list file into `ssids_`; false when it is missing or does not read.
  bool LoadFile();
  bool WriteFile();

  std::unique_ptr<WifiInfoProvider> wifi_;
  std::optional<std::map<std::string, std::string>> ssids_;
  platform::ThreadChecker checker_ = HarlThreadChecker();
};

// The current network's name string: asks the network manager whether it is Wi-Fi (cellular
// without a manager).
std::string GetCurrentWifiName(IHarlNetworkMgr* networkMgr, const std::string& identity);

}  // namespace harl
