#include "avbase/common/GetDocumentsDirectory.h"

#include <cstring>
#include <string>

#include "platform/Paths.h"

namespace morvane::av {

bool GetDocumentsPath(char* buffer, std::size_t size) {
  if (buffer == nullptr) return false;
  std::string path = platform::Paths::dataDir();
  if (path.size() + 1 > size) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

bool GetDocumentsDirectory(char* buffer, std::uint32_t* length) {
  // Never destroyed: report and configuration threads may still ask while the process exits.
  static const std::string* const text = [] {
    char path[256] = {};
    GetDocumentsPath(path, sizeof(path));  // a path that does not fit leaves it empty
    return new std::string(std::string(path) + "/");
  }();
  if (length == nullptr || text->size() <= 1) return false;
  if (static_cast<std::uint64_t>(text->size()) + 1 > *length) return false;
  *length = static_cast<std::uint32_t>(text->size());
  if (buffer != nullptr) std::memcpy(buffer, text->c_str(), text->size() + 1);
  return true;
}

}  // namespace morvane::av
