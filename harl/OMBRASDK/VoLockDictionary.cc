#include "harl/OMBRASDK/VoLockDictionary.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace harl {

bool VoWriteTextFile(const std::string& path, const std::string& text, bool atomically) {
  const std::string target = atomically ? path + ".tmp" : path;
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) return false;
  }
  if (!atomically) return true;
  std::error_code ec;
  std::filesystem::rename(target, path, ec);
  if (ec) {
    std::filesystem::remove(target, ec);
    return false;
  }
  return true;
}

}  // namespace harl
