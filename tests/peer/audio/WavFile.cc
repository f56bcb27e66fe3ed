/*
 * Converts between WAV bytes and 16-bit samples. readWav loads the whole file and hands it to
 * parseWav, which walks the chunks until the first data chunk, while writeWav builds header and
 * samples in memory and writes them in one go. Both directions assemble integers byte by byte in
 * little-endian order, so the host's byte order does not matter.
 */
#include "tests/peer/audio/WavFile.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace peer::audio {

namespace {

// Starts at the highest byte, so the bytes 80 BB read as 0xBB80, which is 48000. The result holds
// at most four bytes.
std::uint32_t wavLe(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void wavPut(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// The output is reset first. After an error it still holds the header fields read up to that
// point, so callers must go by the returned text.
std::string parseWav(const std::vector<std::uint8_t>& bytes, WavData* out) {
  if (out == nullptr) return "no output";
  *out = WavData{};
  if (bytes.size() < 12) return "shorter than the RIFF header";
  if (std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return "not a RIFF/WAVE file";
  out->riffSize = wavLe(bytes.data() + 4, 4);
  bool haveFormat = false;
  size_t pos = 12;
  // pos never exceeds the file size here, which keeps the unsigned subtraction from wrapping.
  // Fewer than eight bytes left cannot hold a chunk header.
  while (bytes.size() - pos >= 8) {
    const std::uint8_t* chunk = bytes.data() + pos;
    std::uint32_t size = wavLe(chunk + 4, 4);
    size_t body = pos + 8;
    // Compares with the bytes that remain instead of adding size to body, so a huge size cannot
    // overflow the sum.
    if (size > bytes.size() - body) return "chunk runs past the end of the file";
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16) return "format chunk too short";
      const std::uint8_t* f = bytes.data() + body;
      if (wavLe(f, 2) != 1) return "not PCM";
      out->channels = static_cast<int>(wavLe(f + 2, 2));
      out->sampleRate = static_cast<int>(wavLe(f + 4, 4));
      out->byteRate = static_cast<int>(wavLe(f + 8, 4));
      out->blockAlign = static_cast<int>(wavLe(f + 12, 2));
      if (wavLe(f + 14, 2) != 16) return "not 16-bit";
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // The samples can only be interpreted once the format has been checked, so the order of the
      // two chunks matters.
      if (!haveFormat) return "data before format";
      out->dataSize = size;
      if (size % 2 != 0) return "odd data size";
      out->samples.resize(size / 2);
      for (size_t i = 0; i < size / 2; ++i) {
        out->samples[i] = static_cast<std::int16_t>(wavLe(bytes.data() + body + 2 * i, 2));
      }
      return "";
    }
    // Chunks start at even offsets: a body of 5 bytes is followed by one pad byte that its size
    // does not count.
    pos = body + size + (size & 1);
    // Reached when the last chunk has an odd size and its pad byte is absent.
    if (pos > bytes.size()) break;
  }
  return "no data chunk";
}

std::string readWav(const std::string& path, WavData* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  return parseWav(bytes, out);
}

bool writeWav(const std::string& path, int channels, int sampleRate,
              const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> b;
  std::uint32_t dataSize = static_cast<std::uint32_t>(samples.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8 for
  // the data header make 36. With 100 samples the data size is 200 and this field 236.
  wavPut(b, dataSize + 36, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  wavPut(b, 16, 4);
  wavPut(b, 1, 2);
  wavPut(b, channels, 2);
  wavPut(b, sampleRate, 4);
  // Bytes per second, for example 48000 * 2 * 2 = 192000 for stereo at 48 kHz.
  wavPut(b, sampleRate * channels * 2, 4);
  wavPut(b, channels * 2, 2);
  wavPut(b, 16, 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  wavPut(b, dataSize, 4);
  for (std::int16_t s : samples) wavPut(b, static_cast<std::uint16_t>(s), 2);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(out);
}

}  // namespace peer::audio
