#pragma once
// One signature the login service issued: its bytes, its key and its bookkeeping. The trans
// transport reads `sig` and `sigKey` of an St and `sig` of an A2. Secrets: never logged.

#include <cstdint>
#include <string>
#include <vector>

namespace gant {

struct Tessel64_MemSig {
  std::vector<std::uint8_t> sig;
  std::vector<std::uint8_t> sigKey;
  std::string sigName;
  std::uint32_t dwAppid = 0;
  std::uint32_t dwSigTime = 0;
  std::uint32_t dwValidTime = 0;
  std::string sigDesc;
};

}  // namespace gant
