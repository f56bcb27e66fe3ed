#pragma once
// One address of an HTTP address list. Plain value.

#include <cstdint>
#include <string>

namespace harl {

struct HarlIPInfo {
  std::string ip;
  std::int32_t port = 0;
  std::int32_t protocolType = 0;
  bool operator==(const HarlIPInfo& o) const {
    return ip == o.ip && port == o.port && protocolType == o.protocolType;
  }
};

}  // namespace harl
