#pragma once
// The packet dump writer of the network source and sink (switched off in the engine: nothing
// turns it on). File layout, little-endian:
//   offset size  field
//   0      4     "PRDL"
//   4      4     header size, 12
//   8      4     format version, 2
//   then one record per packet:
//   0      8     time, wall-clock ms × 10000
//   8      4     user id low
//   12     4     user id high
//   16     4     packet length n
//   20     n     the packet bytes
// With a size limit, packet bytes (record headers not counted) are summed before each record;
// reaching the limit starts the file again, empty, with a new header.
//
// Threads: one writer's owner thread.

#include <cstdint>
#include <cstdio>
#include <string>

namespace VELM_AACLIB_SDK {

class CPnFile {
 public:
  CPnFile() = default;
  ~CPnFile() { Close(); }
  CPnFile(const CPnFile&) = delete;
  CPnFile& operator=(const CPnFile&) = delete;

  // Creates the file with its header; 0 or -1.
  int Open(const char* path, std::int64_t sizeLimit = 0);
  void Close();
  // 0, or -1 when closed or the write failed.
  int Write(std::int64_t time, std::uint32_t uinLow, std::uint32_t uinHigh,
            const std::uint8_t* data, std::uint32_t length);
  bool IsOpen() const { return m_pFile != nullptr; }

 private:
  int WriteHeader();

  std::FILE* m_pFile = nullptr;
  std::string m_strPath;
  std::int64_t m_llLimit = 0;
  std::int64_t m_llWritten = 0;
};

}  // namespace VELM_AACLIB_SDK
