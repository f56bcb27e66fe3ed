#include "harl/net/WifiInfoProvider.h"

#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace harl {
namespace {

// Interface names of /proc/net/wireless: two header lines, then "  <name>: ...".
std::vector<std::string> WirelessInterfaces() {
  std::vector<std::string> names;
  std::ifstream in("/proc/net/wireless");
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    if (++lineNo <= 2) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (!name.empty() && name.size() < IFNAMSIZ) names.push_back(name);
  }
  return names;
}

class SystemWifiInfoProvider final : public WifiInfoProvider {
 public:
  void CurrentWifi(std::string* ssid, std::string* bssid) override {
    ssid->clear();
    bssid->clear();
    std::vector<std::string> names = WirelessInterfaces();
    if (names.empty()) return;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    for (const std::string& name : names) {
      char essid[IW_ESSID_MAX_SIZE + 1] = {};
      struct iwreq req;
      std::memset(&req, 0, sizeof(req));
      std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
      req.u.essid.pointer = essid;
      req.u.essid.length = IW_ESSID_MAX_SIZE;
      if (::ioctl(fd, SIOCGIWESSID, &req) < 0) continue;
      size_t len = req.u.essid.length;
      if (len > IW_ESSID_MAX_SIZE) len = IW_ESSID_MAX_SIZE;
      if (len == 0) continue;
      std::string found(essid, len);

      std::memset(&req, 0, sizeof(req));
      std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
      std::string ap;
      if (::ioctl(fd, SIOCGIWAP, &req) == 0) {
        const unsigned char* mac = reinterpret_cast<const unsigned char*>(req.u.ap_addr.sa_data);
        bool zero = true;
        for (int i = 0; i < 6; ++i) zero = zero && mac[i] == 0;
        if (!zero) {
          char text[18];
          std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                        mac[3], mac[4], mac[5]);
          ap = text;
        }
      }
      *ssid = found;
      *bssid = ap;
      break;
    }
    ::close(fd);
  }
};

}  // namespace

std::unique_ptr<WifiInfoProvider> WifiInfoProvider::CreateSystem() {
  return std::make_unique<SystemWifiInfoProvider>();
}

}  // namespace harl
