/*
 * Streams 16-bit samples behind a header whose sizes are known only at the end. Open writes the
 * header first, which leaves the file position at byte 44 for the samples; Write adds to
 * m_nDataSize, and Close has WriteHeader go back to the start and store the totals.
 */
#include "libOSCpp/WavFileWriter.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>

namespace VELM_AACLIB_SDK {

static_assert(std::endian::native == std::endian::little,
              "WAV samples are written in host order, which must be little-endian");

namespace {

// Stores the lowest byte first whatever the host order: 48000 (0xBB80) in 4 bytes becomes 80 BB 00
// 00.
void WavPutLe(std::uint8_t* p, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void CWavFileWriter::Open(const char* path, int channels, int sampleRate) {
  // Must run before the fields below change, since closing the old file writes its header from
  // them.
  Close();
  m_nChannels = channels;
  m_nSampleRate = sampleRate;
  m_bHeaderPending = true;
  m_nDataSize = 0;
  std::printf("filename = %s\n", path != nullptr ? path : "(null)");
  if (m_file.Open(path, "wb") == 0) WriteHeader();
}

void CWavFileWriter::WriteHeader() {
  if (!m_file.IsOpen()) return;
  std::uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  WavPutLe(h + 4, static_cast<std::uint32_t>(m_nDataSize) + 36, 4);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  WavPutLe(h + 16, 16, 4);
  WavPutLe(h + 20, 1, 2);
  WavPutLe(h + 22, static_cast<std::uint32_t>(m_nChannels), 2);
  WavPutLe(h + 24, static_cast<std::uint32_t>(m_nSampleRate), 4);
  WavPutLe(h + 28, static_cast<std::uint32_t>(m_nSampleRate * m_nChannels * 2), 4);
  WavPutLe(h + 32, static_cast<std::uint32_t>(m_nChannels * 2), 2);
  WavPutLe(h + 34, 16, 2);
  std::memcpy(h + 36, "data", 4);
  WavPutLe(h + 40, static_cast<std::uint32_t>(m_nDataSize), 4);
  m_file.Seek(0);
  m_file.Write(h, sizeof h);
}

int CWavFileWriter::Write(const std::int16_t* samples, int count) {
  if (!m_file.IsOpen() || samples == nullptr || count <= 0) return 0;
  // Leaves room for the 36 that WriteHeader adds, so the RIFF size also stays within a signed
  // 32-bit value. An empty file has room for 1073741805 samples.
  constexpr std::int64_t kMaxData = std::numeric_limits<std::int32_t>::max() - 36;
  std::int64_t room = (kMaxData - m_nDataSize) / 2;
  if (room <= 0) return 0;
  if (count > room) count = static_cast<int>(room);
  std::size_t bytes = m_file.Write(samples, static_cast<std::size_t>(count) * 2);
  m_nDataSize += static_cast<std::int32_t>(bytes & ~std::size_t{1});
  return static_cast<int>(bytes / 2);
}

void CWavFileWriter::Close() {
  if (!m_file.IsOpen()) return;
  if (m_bHeaderPending) WriteHeader();
  m_bHeaderPending = false;
  m_file.Close();
}

}  // namespace VELM_AACLIB_SDK
