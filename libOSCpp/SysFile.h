#pragma once
// A thin wrapper of a standard file stream, for the engine's dump files.
// Thread safety: one owner thread.

#include <cstddef>
#include <cstdio>

namespace VELM_AACLIB_SDK {

class CSysFile {
 public:
  CSysFile() = default;
  ~CSysFile() { Close(); }
  CSysFile(const CSysFile&) = delete;
  CSysFile& operator=(const CSysFile&) = delete;

  // Closes any open file, then opens `path` with the fopen `mode`. 0, or -1 (left closed).
  int Open(const char* path, const char* mode);
  void Close();
  bool IsOpen() const { return m_pFile != nullptr; }
  // Bytes written (0 when closed).
  std::size_t Write(const void* data, std::size_t size);
  // 0, or -1 when closed or the seek failed.
  int Seek(long offset);

 private:
  std::FILE* m_pFile = nullptr;
};

}  // namespace VELM_AACLIB_SDK
