// The device identity of this machine: link-layer address, DMI product name, /etc/os-release,
// host name and whether a wireless interface is up.
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "login/Tessel64_TesselPlatformInfo.h"

namespace gant {
namespace {

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

class SystemPlatformProbe : public PlatformProbe {
 public:
  explicit SystemPlatformProbe(std::string interfaceName) : interface_(std::move(interfaceName)) {}

  std::optional<std::string> macAddress() override {
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (struct ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
      if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
      if (interface_.empty() ? (a->ifa_flags & IFF_LOOPBACK) != 0 : interface_ != a->ifa_name) {
        continue;
      }
      const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
      if (ll->sll_halen != 6) continue;
      bool zero = true;
      for (int i = 0; i < 6; ++i) zero = zero && ll->sll_addr[i] == 0;
      if (zero) continue;
      char text[13];
      std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", ll->sll_addr[0], ll->sll_addr[1],
                    ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
      found = text;
    }
    ::freeifaddrs(list);
    return found;
  }

  std::string deviceModel() override {
    std::string model = firstLine("/sys/class/dmi/id/product_name");
    return model.empty() ? "unknown" : model;
  }

  std::string osVersion() override {
    std::ifstream in("/etc/os-release");
    std::string line, version;
    while (std::getline(in, line)) {
      if (line.rfind("VERSION_ID=", 0) == 0) {
        version = line.substr(11);
        if (version.size() >= 2 && version.front() == '"') {
          version = version.substr(1, version.size() - 2);
        }
      }
    }
    int part[3] = {0, 0, 0};
    std::sscanf(version.c_str(), "%d.%d.%d", &part[0], &part[1], &part[2]);
    return std::to_string(part[0]) + "." + std::to_string(part[1]) + "." + std::to_string(part[2]);
  }

  std::string hostName() override {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
  }

  bool wirelessUp() override {
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool up = false;
    for (struct ifaddrs* a = list; a != nullptr && !up; a = a->ifa_next) {
      if ((a->ifa_flags & IFF_UP) == 0) continue;
      struct stat st;
      std::string path = std::string("/sys/class/net/") + a->ifa_name + "/wireless";
      up = ::stat(path.c_str(), &st) == 0;
    }
    ::freeifaddrs(list);
    return up;
  }

 private:
  std::string interface_;
};

}  // namespace

std::unique_ptr<PlatformProbe> makeSystemPlatformProbe(const std::string& interfaceName) {
  return std::make_unique<SystemPlatformProbe>(interfaceName);
}

}  // namespace gant
