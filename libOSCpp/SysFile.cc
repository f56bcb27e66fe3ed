/*
 * Guards the standard file calls against a closed stream, with the null pointer as the only closed
 * state.
 */
#include "libOSCpp/SysFile.h"

namespace VELM_AACLIB_SDK {

int CSysFile::Open(const char* path, const char* mode) {
  // Runs before the argument check, so even a refused call closes the previous file.
  Close();
  if (path == nullptr || mode == nullptr) return -1;
  m_pFile = std::fopen(path, mode);
  return m_pFile != nullptr ? 0 : -1;
}

void CSysFile::Close() {
  if (m_pFile == nullptr) return;
  std::fclose(m_pFile);
  m_pFile = nullptr;
}

std::size_t CSysFile::Write(const void* data, std::size_t size) {
  if (m_pFile == nullptr || data == nullptr || size == 0) return 0;
  // An element size of 1 makes the result a byte count.
  return std::fwrite(data, 1, size, m_pFile);
}

int CSysFile::Seek(long offset) {
  if (m_pFile == nullptr) return -1;
  return std::fseek(m_pFile, offset, SEEK_SET) == 0 ? 0 : -1;
}

}  // namespace VELM_AACLIB_SDK
