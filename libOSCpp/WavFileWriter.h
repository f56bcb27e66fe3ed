#pragma once
// Diagnostic WAV dumps of 16-bit PCM (the pre-processing node's and the mixer's dumps).
//
// File layout (44-byte header, little-endian, then the samples):
//   offset size meaning
//   0      4    "RIFF"
//   4      4    data size + 36
//   8      4    "WAVE"
//   12     4    "fmt "
//   16     4    16
//   20     2    1 (PCM)
//   22     2    channels
//   24     4    sample rate
//   28     4    byte rate = rate x channels x 2
//   32     2    block align = channels x 2
//   34     2    16 bits per sample
//   36     4    "data"
//   40     4    data size in bytes
// The header is written at `Open` (data size 0) and again at `Close` with the bytes written, so a
// dump cut short by a crash still opens, as an empty one.
//
// States: closed -> Open -> (Write ...) -> Close. `Open` on an open writer finishes the old file
// first. A path that cannot be opened leaves the writer closed; `Write` and `Close` then do
// nothing. Thread safety: one owner thread.

#include <cstdint>

#include "libOSCpp/SysFile.h"

namespace VELM_AACLIB_SDK {

class CWavFileWriter {
 public:
  CWavFileWriter() = default;
  ~CWavFileWriter() { Close(); }
  CWavFileWriter(const CWavFileWriter&) = delete;
  CWavFileWriter& operator=(const CWavFileWriter&) = delete;

  void Open(const char* path, int channels, int sampleRate);
  void Close();
  void WriteHeader();
  // Appends `count` interleaved 16-bit samples; returns the samples written. Stops growing once
  // the data size would no longer fit the header's 32-bit field.
  int Write(const std::int16_t* samples, int count);

  bool IsOpen() const { return m_file.IsOpen(); }
  std::int32_t DataSize() const { return m_nDataSize; }

 private:
  std::int32_t m_nChannels = 0;
  std::int32_t m_nSampleRate = 0;
  CSysFile m_file;
  bool m_bHeaderPending = false;
  std::int32_t m_nDataSize = 0;
};

}  // namespace VELM_AACLIB_SDK
