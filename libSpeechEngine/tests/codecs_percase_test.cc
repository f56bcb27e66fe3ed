// The Opus and PCM encoders: speech through encoder and decoder, packets of several frames, the
// settings the library gets, and PCM passed through bit-exact.

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AutoDec.h"
#include "libSpeechEngine/AutoEnc.h"
#include "libStreamFramework/DatBuf.h"
#include "tests/peer/audio/Corpus.h"

using namespace VELM_AACLIB_SDK;

namespace {

std::mutex gCodecMu;
std::vector<std::string> gCodecLines;
void CodecCapture(const char* line) {
  std::lock_guard<std::mutex> g(gCodecMu);
  gCodecLines.emplace_back(line);
}

CDatBuf* CodecBuffer(const std::int16_t* samples, int count) {
  auto* b = new CDatBuf;
  b->AddRef();
  auto* blk = new CDatBlk(count * 2 + 16);
  blk->AddRef();
  b->SetPayload(blk);
  blk->Release();
  std::memcpy(b->GetData(), samples, static_cast<size_t>(count) * 2);
  b->m_nLength = count * 2;
  return b;
}

CDatBuf* CodedBuffer(const std::vector<std::uint8_t>& bytes) {
  auto* b = new CDatBuf;
  b->AddRef();
  auto* blk = new CDatBlk(static_cast<int>(bytes.size()) + 16);
  blk->AddRef();
  b->SetPayload(blk);
  blk->Release();
  if (!bytes.empty()) std::memcpy(b->GetData(), bytes.data(), bytes.size());
  b->m_nLength = static_cast<int>(bytes.size());
  return b;
}

// Encodes and decodes `in` (mono at `rate`) frame by frame.
peer::audio::Samples CodecRoundTrip(CEncBase& enc, CDecBase& dec, const peer::audio::Samples& in,
                                    int rate) {
  const int frame = rate / 50;
  peer::audio::Samples out;
  std::vector<std::uint8_t> coded(4000);
  std::vector<std::uint8_t> pcm(static_cast<size_t>(frame) * 2);
  for (size_t at = 0; at + static_cast<size_t>(frame) <= in.size();
       at += static_cast<size_t>(frame)) {
    CDatBuf* b = CodecBuffer(in.data() + at, frame);
    enc.SetInput(b);
    b->Release();
    const int n = enc.GetEncoded(coded.data(), static_cast<int>(coded.size()), nullptr);
    if (n <= 0) continue;
    CDatBuf* c = CodedBuffer(std::vector<std::uint8_t>(coded.begin(), coded.begin() + n));
    dec.SetInput(c);
    c->Release();
    DecFrameInfo info;
    do {
      if (dec.GetDecoded(pcm.data(), frame * 2, &info) != frame * 2) break;
      const size_t old = out.size();
      out.resize(old + static_cast<size_t>(frame));
      std::memcpy(out.data() + old, pcm.data(), pcm.size());
    } while (info.framesLeft > 0);
  }
  return out;
}

class CodecsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CVELMExtLog::SetCallback(&CodecCapture);
    ASSERT_EQ(peer::audio::loadSpeechCorpus(&speech48_), "");
    speech48_.resize(48000 * 2);
  }
  void TearDown() override { CVELMExtLog::SetCallback(nullptr); }
  peer::audio::Samples speech48_;
};

TEST_F(CodecsTest, SpeechSurvivesOpusAndPcmPassesExactly) {
  for (int rate : {48000, 16000}) {
    SCOPED_TRACE(rate);
    const auto in = rate == 48000 ? speech48_ : peer::audio::resample(speech48_, 48000, rate);
    COPUSEnc enc(rate, 1, 40000);
    COPUSDec dec(rate, 1);
    const auto out = CodecRoundTrip(enc, dec, in, rate);
    ASSERT_EQ(out.size(), in.size());
    const int delay = peer::audio::delayByCrossCorrelation(in, out, rate / 50);
    EXPECT_GE(peer::audio::normalizedCorrelation(in, out, delay), 0.7);
  }
  const auto in8 = peer::audio::resample(speech48_, 48000, 8000);
  CPCMEnc pcmEnc(8000, 1);
  CPCMDec pcmDec;
  EXPECT_EQ(CodecRoundTrip(pcmEnc, pcmDec, in8, 8000), in8);
}

TEST_F(CodecsTest, OpusPacketsOfThreeFramesAndSettings) {
  COPUSEnc enc(48000, 1, 40000);
  EXPECT_EQ(enc.FrameDurationForTesting(), 5004) << "20 ms at creation";
  enc.SetPacketSizeInband(3);
  EXPECT_EQ(enc.FrameDurationForTesting(), 5006);
  std::vector<std::uint8_t> coded(4000);
  std::vector<int> sizes;
  for (int k = 0; k < 3; ++k) {
    CDatBuf* b = CodecBuffer(speech48_.data() + 960 * k, 960);
    enc.SetInput(b);
    b->Release();
    sizes.push_back(enc.GetEncoded(coded.data(), static_cast<int>(coded.size()), nullptr));
  }
  EXPECT_EQ(sizes[0], 0);
  EXPECT_EQ(sizes[1], 0);
  ASSERT_GT(sizes[2], 0);
  EXPECT_EQ(opus_packet_get_nb_samples(coded.data(), sizes[2], 48000), 2880) << "one 60-ms frame";
  for (auto [given, applied] : {std::pair{2, 5}, {7, 7}, {12, 10}}) {
    enc.SetComplexity(given);
    EXPECT_EQ(enc.ComplexityForTesting(), applied);
    std::lock_guard<std::mutex> g(gCodecMu);
    EXPECT_NE(gCodecLines.back().find("nComplexity=" + std::to_string(given) + "]"),
              std::string::npos)
        << gCodecLines.back();
  }
}

}  // namespace
