#pragma once
// A user of the API layer by its three names: the identifier, the tiny id and the uin. A plain
// value (copies copy the text); nothing in the app commands makes one.

#include <cstdint>
#include <string>

namespace morvane::av {

struct SorelUserId {
  std::string userid;
  std::uint64_t tinyid = 0;
  std::uint64_t uin = 0;
};

}  // namespace morvane::av
