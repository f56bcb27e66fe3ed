/*
 * Moves whole files to and from strings in binary mode, so no newline is translated.
 */
#include "av/client/AVFileBytes.h"

#include <cstdio>

namespace morvane::av {

bool ReadWholeFile(const std::string& path, std::string* out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out->append(buffer, n);
  std::fclose(file);
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb+");
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose flushes buffered bytes and can still fail; standing first, it runs even after a short
  // write.
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

}  // namespace morvane::av
