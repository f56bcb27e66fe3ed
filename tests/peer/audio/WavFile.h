#pragma once
// Audio fixtures for engine tests: reads 16-bit PCM WAV files back (what the engine's dump
// writer produced, or a recorded fixture) and writes them, without the engine's code.
//
// The reader walks the RIFF chunks with bounds checks: a short or malformed file is an error
// text, never an out-of-range read. Only format 1 (PCM), 16 bits, is accepted.
// Thread safety: plain functions over caller-owned values.

#include <cstdint>
#include <string>
#include <vector>

namespace peer::audio {

struct WavData {
  int channels = 0;
  int sampleRate = 0;
  int byteRate = 0;
  int blockAlign = 0;
  std::uint32_t riffSize = 0;         // as the header says
  std::uint32_t dataSize = 0;         // as the data chunk's header says
  std::vector<std::int16_t> samples;  // interleaved
};

// Empty on success, else what is wrong with the file.
std::string readWav(const std::string& path, WavData* out);
std::string parseWav(const std::vector<std::uint8_t>& bytes, WavData* out);
// Writes a canonical 44-byte-header file. False when the file cannot be written.
bool writeWav(const std::string& path, int channels, int sampleRate,
              const std::vector<std::int16_t>& samples);

}  // namespace peer::audio
