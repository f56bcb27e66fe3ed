// The Opus and PCM decoders: concealment of lost input, the in-band FEC copy, the loss counters,
// and PCM passed through.

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "libSpeechEngine/AutoDec.h"
#include "libStreamFramework/DatBuf.h"

using namespace VELM_AACLIB_SDK;

namespace {

CDatBuf* DecoderInput(const std::vector<std::uint8_t>& bytes, bool lost = false) {
  auto* b = new CDatBuf;
  b->AddRef();
  if (!lost) {
    auto* blk = new CDatBlk(static_cast<int>(bytes.size()) + 16);
    blk->AddRef();
    b->SetPayload(blk);
    blk->Release();
    std::memcpy(b->GetData(), bytes.data(), bytes.size());
    b->m_nLength = static_cast<int>(bytes.size());
  } else {
    b->m_uFlags = DATBUF_FLAG_LOST;
  }
  return b;
}

// 20-ms Opus packets of a 440-Hz tone with in-band FEC, as a peer with FEC on sends them.
std::vector<std::vector<std::uint8_t>> DecoderPackets(int count) {
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(20));
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<opus_int16> pcm(960);
  for (int k = 0; k < count; ++k) {
    for (int i = 0; i < 960; ++i) {
      pcm[static_cast<size_t>(i)] =
          static_cast<opus_int16>(8000 * std::sin(2 * 3.14159265 * 440 * (960 * k + i) / 48000.0));
    }
    std::vector<std::uint8_t> packet(1500);
    const int n = opus_encode(enc, pcm.data(), 960, packet.data(), 1500);
    packet.resize(static_cast<size_t>(n));
    out.push_back(packet);
  }
  opus_encoder_destroy(enc);
  return out;
}

int DecoderFeed(CDecBase& dec, CDatBuf* in, DecFrameInfo* info, std::vector<std::uint8_t>* pcm) {
  dec.SetInput(in);
  in->Release();
  return dec.GetDecoded(pcm->data(), 1920, info);
}

TEST(DecodersTest, OpusConcealsAndCountsLosses) {
  const auto packets = DecoderPackets(12);
  COPUSDec dec(48000, 1);
  std::vector<std::uint8_t> pcm(1920);
  DecFrameInfo info;
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(DecoderFeed(dec, DecoderInput(packets[static_cast<size_t>(k)]), &info, &pcm), 1920);
    EXPECT_EQ(info.concealed, 0);
    EXPECT_EQ(info.framesLeft, 0);
  }
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(DecoderFeed(dec, DecoderInput({}, true), &info, &pcm), 1920) << "960 samples";
    EXPECT_EQ(info.concealed, 1);
  }
  EXPECT_EQ(dec.GetConcealed(), 6);
  EXPECT_EQ(dec.GetLossBurst(), 1);
  ASSERT_EQ(DecoderFeed(dec, DecoderInput(packets[8]), &info, &pcm), 1920);
  EXPECT_EQ(dec.GetLossBurst(), 0);
  EXPECT_EQ(dec.GetConcealed(), 6);
  // The FEC copy inside packet 10 stands in for the lost packet 9.
  info.useFec = 1;
  ASSERT_EQ(DecoderFeed(dec, DecoderInput(packets[10]), &info, &pcm), 1920);
  EXPECT_EQ(info.concealed, 0);
  double energy = 0;
  for (size_t i = 0; i < pcm.size(); i += 2) {
    std::int16_t v;
    std::memcpy(&v, &pcm[i], 2);
    energy += static_cast<double>(v) * v;
  }
  EXPECT_GT(energy / 960, 1e5) << "the FEC copy carries the tone";
  dec.ResetLossStat();
  EXPECT_EQ(dec.GetConcealed(), 0);
  EXPECT_EQ(dec.GetLastError(), -1);
  std::uint8_t copy[8] = {};
  int copyLength = 8;
  EXPECT_EQ(dec.GetFecData(packets[0].data(), 4, copy, &copyLength), -1);
  EXPECT_EQ(copyLength, 4);
}

TEST(DecodersTest, PcmPassesThrough) {
  CPCMDec dec;
  std::vector<std::uint8_t> bytes(320);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> pcm(320);
  DecFrameInfo info;
  CDatBuf* in = DecoderInput(bytes);
  dec.SetInput(in);
  in->Release();
  EXPECT_EQ(dec.GetDecoded(pcm.data(), 320, &info), 320);
  EXPECT_EQ(pcm, bytes);
  EXPECT_EQ(dec.GetDecoded(pcm.data(), 320, &info), 0) << "the input was taken";
}

}  // namespace
