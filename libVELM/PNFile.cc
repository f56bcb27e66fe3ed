/*
 * Writes packet records to a dump file, which Open creates with a header and Write starts afresh
 * under the same path when the size limit is reached.
 */
#include "libVELM/PNFile.h"

#include "libOSCpp/SysLog.h"

namespace VELM_AACLIB_SDK {

namespace {
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

// Closes an earlier dump first. If the header cannot be written the file is closed again, so
// IsOpen is true only after a complete header.
int CPnFile::Open(const char* path, std::int64_t sizeLimit) {
  Close();
  if (path == nullptr) return -1;
  m_pFile = std::fopen(path, "wb");
  if (m_pFile == nullptr) return -1;
  m_strPath = path;
  m_llLimit = sizeLimit;
  m_llWritten = 0;
  if (WriteHeader() != 0) {
    Close();
    return -1;
  }
  return 0;
}

void CPnFile::Close() {
  if (m_pFile != nullptr) std::fclose(m_pFile);
  m_pFile = nullptr;
}

int CPnFile::WriteHeader() {
  std::uint8_t header[12] = {'P', 'R', 'D', 'L'};
  PutLe32(header + 4, 12);
  PutLe32(header + 8, 2);
  return std::fwrite(header, 1, sizeof header, m_pFile) == sizeof header ? 0 : -1;
}

int CPnFile::Write(std::int64_t time, std::uint32_t uinLow, std::uint32_t uinHigh,
                   const std::uint8_t* data, std::uint32_t length) {
  if (m_pFile == nullptr || (data == nullptr && length != 0)) return -1;
  if (m_llLimit > 0) {
    // With a limit of 1000 and packets of 400 bytes, the third raises the sum to 1200 and restarts
    // the file. That packet becomes the first record of the new file, but its 400 bytes are not in
    // the new sum, which starts at 0.
    m_llWritten += length;
    if (m_llWritten >= m_llLimit) {
      VELM_LOG(VELM_LOG_INFO, " CPnFile -- Write, File is too large.\n");
      std::fclose(m_pFile);
      m_pFile = std::fopen(m_strPath.c_str(), "wb");
      if (m_pFile == nullptr || WriteHeader() != 0) {
        Close();
        return -1;
      }
      m_llWritten = 0;
    }
  }
  std::uint8_t record[20];
  const auto t = static_cast<std::uint64_t>(time);
  PutLe32(record, static_cast<std::uint32_t>(t));
  PutLe32(record + 4, static_cast<std::uint32_t>(t >> 32));
  PutLe32(record + 8, uinLow);
  PutLe32(record + 12, uinHigh);
  PutLe32(record + 16, length);
  if (std::fwrite(record, 1, sizeof record, m_pFile) != sizeof record) return -1;
  if (length != 0 && std::fwrite(data, 1, length, m_pFile) != length) return -1;
  return 0;
}

}  // namespace VELM_AACLIB_SDK
