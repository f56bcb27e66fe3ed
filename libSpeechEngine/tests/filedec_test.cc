// Audio file decoding: a 44.1-kHz mono WAV read as 48-kHz stereo in 20-ms frames to its end,
// seeking, a second open, and a missing file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "libSpeechEngine/AudioFileDecoder.h"
#include "tests/peer/audio/WavFile.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Each test writes sine WAV files into a scratch directory, opens them by path and compares what
// the decoder reports and delivers with numbers worked out from the file's rate, channels and
// length. The decoder gives two views of a file: the format it is stored in and the 48-kHz stereo
// 16-bit format that reads deliver. The directory is made before the test body runs and deleted
// with its files afterwards.
class FileDecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("lantrel-filedec-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Wav(const std::string& name, int rate, int channels, int frames) {
    std::vector<std::int16_t> samples(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
      for (int c = 0; c < channels; ++c) {
        samples[static_cast<size_t>(i) * channels + c] =
            static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440.0 * i / rate));
      }
    }
    const std::string path = (dir_ / name).string();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // compile in a function that returns a string.
    EXPECT_TRUE(peer::audio::writeWav(path, channels, rate, samples));
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(FileDecTest, MonoFileReadsAsFortyEightKilohertzStereo) {
  // 22173 frames become 22173 × 48000 / 44100 = 24133 at the output rate, which is 25 blocks of
  // 960 and 133 frames over.
  const int frames = 44100 / 2 + 123;
  const std::string path = Wav("mono.wav", 44100, 1, frames);
  CiOSAudioFileDecoder dec;
  int rate = -1, channels = -1, bits = -1;
  dec.GetClientFormat(&rate, &channels, &bits);
  EXPECT_EQ(rate + channels + bits, 0) << "zeros without a reader";
  ASSERT_EQ(dec.OpenFile(path.c_str()), 0);
  dec.GetClientFormat(&rate, &channels, &bits);
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(bits, 16);
  dec.GetFileFormat(&rate, &channels, &bits);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(dec.GetTotalFrames(), frames);
  EXPECT_EQ(dec.GetRealTotalFrames(),
            static_cast<int>(static_cast<std::int64_t>(frames) * 48000 / 44100));
  EXPECT_NEAR(dec.GetKBitRate(), 705, 1) << "44100 x 16 bit/s";
  // 960 stereo frames are 1920 samples or 3840 bytes, the unit ReadFile counts in. The fill is
  // 21845, so a sample left unwritten would break the peak check.
  std::vector<std::int16_t> out(1920, 0x5555);
  int reads = 0;
  double peak = 0;
  while (dec.ReadFile(out.data(), 3840) == 3840) {
    ++reads;
    for (size_t i = 0; i < out.size(); i += 2) {
      ASSERT_EQ(out[i], out[i + 1]) << "a mono file plays on both sides";
      peak = std::max(peak, std::fabs(static_cast<double>(out[i])));
    }
    ASSERT_LT(reads, 100);
  }
  EXPECT_EQ(dec.ReadFile(out.data(), 3840), 0) << "stays at the end";
  // Rounded up, (24133 + 959) / 960 = 26: the last block holds only 133 frames of the file but
  // still returns the full 3840.
  EXPECT_EQ(reads, (dec.GetRealTotalFrames() + 959) / 960);
  EXPECT_NEAR(peak, 8000, 400) << "played at the file's level";
  // Seeking back to the start reads the file again.
  EXPECT_EQ(dec.SeekToFrameOffset(0), 1);
  EXPECT_EQ(dec.ReadFile(out.data(), 3840), 3840);
}

TEST_F(FileDecTest, SecondOpenAndMissingFile) {
  CiOSAudioFileDecoder dec;
  EXPECT_EQ(dec.SeekToFrameOffset(0), -1) << "no reader yet";
  ASSERT_EQ(dec.OpenFile(Wav("a.wav", 16000, 2, 16000).c_str()), 0);
  ASSERT_EQ(dec.OpenFile(Wav("b.wav", 48000, 1, 4800).c_str()), 0);
  int rate = 0, channels = 0, bits = 0;
  dec.GetFileFormat(&rate, &channels, &bits);
  EXPECT_EQ(rate, 48000) << "the second open replaced the first";
  EXPECT_EQ(dec.GetTotalFrames(), 4800);
  EXPECT_EQ(dec.OpenFile((dir_ / "missing.wav").string().c_str()), -1);
  EXPECT_EQ(dec.GetTotalFrames(), 0) << "a failed open leaves nothing open";
  std::vector<std::int16_t> out(1920);
  EXPECT_EQ(dec.ReadFile(out.data(), 3840), 0);
  EXPECT_EQ(dec.OpenFile(nullptr), -1);
}

}  // namespace
