// The decoders: concealment of lost and malformed input, the in-band FEC copies, the loss
// counters (the SILK slot's over packets of one, two and five frames), AAC configuration and
// buffering, and PCM passed through.

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "libSpeechEngine/AutoDec.h"
#include "libSpeechEngine/AutoEnc.h"
#include "libStreamFramework/DatBuf.h"

using namespace VELM_AACLIB_SDK;

namespace {

// The caller gets the buffer with one reference and must release it. A lost input carries the flag
// and no payload, and its `bytes` are ignored.
CDatBuf* DecoderInput(const std::vector<std::uint8_t>& bytes, bool lost = false) {
  auto* b = new CDatBuf;
  b->AddRef();
  if (!lost) {
    auto* blk = new CDatBlk(static_cast<int>(bytes.size()) + 16);
    blk->AddRef();
    b->SetPayload(blk);
    // Only the local reference goes here. GetData is called on the next line, so the buffer has to
    // hold the block by itself from SetPayload on.
    blk->Release();
    std::memcpy(b->GetData(), bytes.data(), bytes.size());
    // The block is 16 bytes larger than the input, so this length, not the block's size, says
    // where the data ends.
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
  // libopus writes the redundant copies only when it expects some loss, so the FEC switch without
  // this percentage would yield packets with nothing to recover.
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(20));
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<opus_int16> pcm(960);
  for (int k = 0; k < count; ++k) {
    for (int i = 0; i < 960; ++i) {
      // The phase counts samples from the first packet on, so the tone has no jump where one
      // packet ends and the next begins.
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

// One input, one frame of the size of `pcm`.
int DecoderFeed(CDecBase& dec, CDatBuf* in, DecFrameInfo* info, std::vector<std::uint8_t>* pcm) {
  // The helper's reference is dropped before decoding, so the decoder must keep its own in
  // SetInput.
  dec.SetInput(in);
  in->Release();
  return dec.GetDecoded(pcm->data(), static_cast<int>(pcm->size()), info);
}

TEST(DecodersTest, OpusConcealsAndCountsLosses) {
  const auto packets = DecoderPackets(12);
  COPUSDec dec(48000, 1);
  // 20 ms at 48 kHz mono: 960 samples of 2 bytes.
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
  // Three lost inputs bring the count to 6, so it is not simply one per input, while the whole run
  // is a single burst. The good packet below clears the burst but leaves the count alone.
  EXPECT_EQ(dec.GetConcealed(), 6);
  EXPECT_EQ(dec.GetLossBurst(), 1);
  ASSERT_EQ(DecoderFeed(dec, DecoderInput(packets[8]), &info, &pcm), 1920);
  EXPECT_EQ(dec.GetLossBurst(), 0);
  EXPECT_EQ(dec.GetConcealed(), 6);
  // The FEC copy inside packet 10 stands in for the lost packet 9.
  info.useFec = 1;
  // `info` works both ways: useFec is read by the decoder, concealed is written by it. A recovered
  // frame is real audio, hence the mark 0.
  ASSERT_EQ(DecoderFeed(dec, DecoderInput(packets[10]), &info, &pcm), 1920);
  EXPECT_EQ(info.concealed, 0);
  double energy = 0;
  for (size_t i = 0; i < pcm.size(); i += 2) {
    std::int16_t v;
    std::memcpy(&v, &pcm[i], 2);
    energy += static_cast<double>(v) * v;
  }
  // A full sine of amplitude 8000 has a mean square of 8000 * 8000 / 2 = 3.2e7. The bound of 1e5,
  // an RMS of about 316, only tells the tone from silence or a faded concealment.
  EXPECT_GT(energy / 960, 1e5) << "the FEC copy carries the tone";
  dec.ResetLossStat();
  EXPECT_EQ(dec.GetConcealed(), 0);
  EXPECT_EQ(dec.GetLastError(), -1);
  std::uint8_t copy[8] = {};
  int copyLength = 8;
  // The Opus decoder hands out no separate copy, as the packet itself is fed with useFec instead.
  // It still overwrites the length, here 8, with the input size 4.
  EXPECT_EQ(dec.GetFecData(packets[0].data(), 4, copy, &copyLength), -1);
  EXPECT_EQ(copyLength, 4);
}

TEST(DecodersTest, PcmPassesThrough) {
  CPCMDec dec;
  std::vector<std::uint8_t> bytes(320);
  // The bytes wrap modulo 256 (i = 37 gives 259, stored as 3), and 7 shares no factor with 256, so
  // a shifted or swapped copy would not compare equal.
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

// SILK-slot payloads of a 300-Hz tone at 16 kHz in packets of `frames` frames; FEC as given.
std::vector<std::vector<std::uint8_t>> SilkSlotPackets(int count, int frames, int lossPercent) {
  CSILKEnc enc(16000, 1, 42200);
  enc.SetBitRate(32000);
  enc.SetPacketSizeInband(frames);
  enc.SetPacketLossPercentage(lossPercent);
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<std::int16_t> pcm(320);
  std::vector<std::uint8_t> coded(1500);
  // The loop counts finished packets, not inputs. Each input is 20 ms (320 samples), so two
  // packets of five frames need at least ten rounds, and `k` keeps the tone's phase running
  // through rounds that give no packet.
  for (int k = 0; out.size() < static_cast<size_t>(count); ++k) {
    for (int i = 0; i < 320; ++i) {
      pcm[static_cast<size_t>(i)] =
          static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 300 * (320 * k + i) / 16000.0));
    }
    CDatBuf* b = DecoderInput(std::vector<std::uint8_t>(
        reinterpret_cast<std::uint8_t*>(pcm.data()), reinterpret_cast<std::uint8_t*>(pcm.data()) + 640));
    enc.SetInput(b);
    b->Release();
    const int n = enc.GetEncoded(coded.data(), 1500, nullptr);
    if (n > 0) out.emplace_back(coded.begin(), coded.begin() + n);
  }
  return out;
}

// Feeds one SILK-slot input (lost when `payload` is null) and takes every frame of it; the
// concealed marks in order.
std::vector<int> SilkSlotTake(CSILKDec& dec, const std::vector<std::uint8_t>* payload, int frames) {
  CDatBuf* in = DecoderInput(payload != nullptr ? *payload : std::vector<std::uint8_t>{},
                             payload == nullptr);
  // The frame count travels beside the payload, because a lost input has no bytes from which it
  // could be read.
  in->m_nAttr1 = frames;
  dec.SetInput(in);
  in->Release();
  std::vector<int> marks;
  std::vector<std::uint8_t> pcm(640);
  DecFrameInfo info;
  do {
    // A refused or short answer ends the loop without a mark, so the caller sees it as a vector
    // with too few entries. The limit of 10 below stops a decoder whose framesLeft stays above
    // zero.
    if (dec.GetDecoded(pcm.data(), 640, &info) != 640) break;
    marks.push_back(info.concealed);
  } while (info.framesLeft > 0 && marks.size() < 10);
  return marks;
}

TEST(DecodersTest, SilkSlotConcealsMalformedPayloadsAndOffersFecCopies) {
  const auto packets = SilkSlotPackets(6, 1, 20);
  CSILKDec dec(16000);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(SilkSlotTake(dec, &packets[k], 1), std::vector<int>{0});
  EXPECT_EQ(dec.GetSampleRate(), 16000) << "wideband packets";
  // A payload starts with a two-byte length. Here it announces one byte and none follows.
  std::vector<std::uint8_t> shortPayload = {1, 0};
  std::vector<std::uint8_t> truncated(10, 0);
  const std::uint16_t ten = 10;
  std::memcpy(truncated.data(), &ten, 2);
  EXPECT_EQ(SilkSlotTake(dec, &shortPayload, 1), std::vector<int>{1});
  EXPECT_EQ(SilkSlotTake(dec, &truncated, 1), std::vector<int>{1}) << "length 10, 8 bytes follow";
  EXPECT_EQ(dec.GetConcealed(), 2);
  EXPECT_EQ(dec.GetLossBurst(), 0) << "single-frame losses never make a burst";

  // Another request size than one frame writes nothing.
  CDatBuf* in = DecoderInput(packets[3]);
  dec.SetInput(in);
  in->Release();
  // The fill value makes a stray write visible. A whole frame would be 640 bytes, so the request
  // for 100 must be refused, not cut short.
  std::vector<std::uint8_t> small(100, 0xAB);
  DecFrameInfo info;
  EXPECT_EQ(dec.GetDecoded(small.data(), 100, &info), 0);
  EXPECT_EQ(small, std::vector<std::uint8_t>(100, 0xAB));
  EXPECT_NE(dec.GetLastError(), 0);

  // The FEC copy of packet 5 decodes as the frame before it.
  std::vector<std::uint8_t> fec(400);
  // On the way in this is the room in `fec`, on the way out the length of the copy.
  int fecLength = 400;
  ASSERT_EQ(dec.GetFecData(packets[5].data(), static_cast<int>(packets[5].size()), fec.data(),
                           &fecLength),
            0);
  // The returned length leaves out the two-byte prefix, so a copy of 30 bytes occupies 32. With
  // the prefix kept, it can be fed like an ordinary payload.
  fec.resize(static_cast<size_t>(fecLength) + 2);
  EXPECT_EQ(SilkSlotTake(dec, &fec, 1), std::vector<int>{0});
  // The refused request above had set an error; a good decode clears it.
  EXPECT_EQ(dec.GetLastError(), 0);

  // With an expected loss of 0 the encoder adds no in-band copy, so there is nothing to extract.
  const auto plain = SilkSlotPackets(2, 1, 0);
  int length = 77;
  std::vector<std::uint8_t> out(400);
  EXPECT_EQ(dec.GetFecData(plain[1].data(), static_cast<int>(plain[1].size()), out.data(), &length),
            -1);
  EXPECT_EQ(length, 77) << "untouched without in-band data";
  EXPECT_EQ(dec.GetFecData(plain[1].data(), 2, out.data(), &length), -1);
}

TEST(DecodersTest, SilkSlotCountsLossesByPositionInThePacket) {
  {
    // Two-frame packets: both frames of a lost packet count; the second lost packet in a row
    // makes a burst.
    const auto packets = SilkSlotPackets(2, 2, 0);
    CSILKDec dec(16000);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(SilkSlotTake(dec, &packets[0], 2), (std::vector<int>{0, 0}));
    EXPECT_EQ(SilkSlotTake(dec, nullptr, 2), (std::vector<int>{1, 1}));
    EXPECT_EQ(dec.GetConcealed(), 2);
    EXPECT_EQ(dec.GetLossBurst(), 0);
    EXPECT_EQ(SilkSlotTake(dec, nullptr, 2), (std::vector<int>{1, 1}));
    EXPECT_EQ(dec.GetConcealed(), 4);
    EXPECT_EQ(dec.GetLossBurst(), 1);
    EXPECT_EQ(SilkSlotTake(dec, &packets[1], 2), (std::vector<int>{0, 0}));
    dec.ResetLossStat();
    EXPECT_EQ(dec.GetConcealed(), 0);
  }
  {
    // Five-frame packets deliver five frames per input, lost or not; their losses are not
    // counted by the position rules.
    const auto packets = SilkSlotPackets(2, 5, 0);
    CSILKDec dec(16000);
    EXPECT_EQ(SilkSlotTake(dec, &packets[0], 5), std::vector<int>(5, 0));
    EXPECT_EQ(SilkSlotTake(dec, nullptr, 5), std::vector<int>(5, 1));
    // The per-frame marks were all 1, yet the counter stays at 0: `info.concealed` and
    // GetConcealed are separate reports and must not be derived from each other.
    EXPECT_EQ(dec.GetConcealed(), 0);
    EXPECT_EQ(SilkSlotTake(dec, &packets[1], 5), std::vector<int>(5, 0));
  }
}

// AAC payloads of a stereo tone (descriptor, config, access unit), the empty first ones dropped.
std::vector<std::vector<std::uint8_t>> AacPackets(int count) {
  CFDKAACEnc enc(48000, 2, 0x100C, 64000);
  std::vector<std::vector<std::uint8_t>> out;
  // 20 ms of 48-kHz stereo: 960 pairs of samples, 3840 bytes.
  std::vector<std::int16_t> pcm(1920);
  std::vector<std::uint8_t> coded(2000);
  for (int k = 0; out.size() < static_cast<size_t>(count); ++k) {
    for (int i = 0; i < 960; ++i) {
      const auto v =
          static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * (960 * k + i) / 48000.0));
      pcm[static_cast<size_t>(2 * i)] = pcm[static_cast<size_t>(2 * i + 1)] = v;
    }
    CDatBuf* b = DecoderInput(std::vector<std::uint8_t>(
        reinterpret_cast<std::uint8_t*>(pcm.data()), reinterpret_cast<std::uint8_t*>(pcm.data()) + 3840));
    enc.SetInput(b);
    b->Release();
    std::int64_t sampleTime = 0;
    const int n = enc.GetEncoded(coded.data(), 2000, &sampleTime);
    // The high half of the first byte is the config length. With 0x47 that is 4, so a packet needs
    // more than 1 + 4 bytes to hold any access unit.
    if (n > 1 + (coded[0] >> 4)) out.emplace_back(coded.begin(), coded.begin() + n);
  }
  return out;
}

TEST(DecodersTest, AacDescriptorByte) {
  // Bit 0 of the descriptor selects mono or stereo, bits 1 to 3 index the frame length, and the
  // high four bits give the config length. 0x47 is 0100 0111: 4 config bytes, index 3 for 1024
  // samples, stereo.
  struct Case {
    std::uint8_t descriptor;
    int channels, frameLength, configLength;
  } cases[] = {{0x47, 2, 1024, 4}, {0x24, 1, 960, 2}, {0x20, 1, 480, 2}, {0xFB, 2, 2048, 15},
               {0x2D, 2, 777, 2}};  // index 6 keeps the previous length
  for (const Case& c : cases) {
    const AacDescriptorInfo d = AacParseDescriptor(c.descriptor, 777);
    // The conversion to int prints the descriptor as a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(d.channels, c.channels) << int{c.descriptor};
    EXPECT_EQ(d.frameLength, c.frameLength) << int{c.descriptor};
    EXPECT_EQ(d.configLength, c.configLength) << int{c.descriptor};
  }
}

TEST(DecodersTest, AacConfiguresOnceBuffersWholeFramesAndCountsLosses) {
  const auto packets = AacPackets(6);
  CFDKAACDec dec(48000, 2);
  std::vector<std::uint8_t> pcm(3840);
  DecFrameInfo info;
  std::vector<std::uint8_t> noConfig = packets[0];
  // Clearing the high half declares a config length of 0. A decoder that has not been configured
  // yet must then answer nothing and stay unconfigured.
  noConfig[0] &= 0x0F;
  EXPECT_EQ(DecoderFeed(dec, DecoderInput(noConfig), &info, &pcm), 0);
  EXPECT_EQ(dec.ConfigurationsForTesting(), 0);

  CDatBuf* in = DecoderInput(packets[0]);
  dec.SetInput(in);
  in->Release();
  ASSERT_EQ(dec.GetDecoded(pcm.data(), 3840, &info), 3840);
  // One access unit gives 1024 samples * 2 channels * 2 bytes = 4096. The 256 bytes left over wait
  // for the next packet and are less than a frame, so framesLeft is 0.
  EXPECT_EQ(dec.BufferedBytesForTesting(), 256) << "4096 decoded, 3840 delivered";
  EXPECT_EQ(info.framesLeft, 0);
  for (int k = 1; k < 4; ++k) {
    ASSERT_EQ(DecoderFeed(dec, DecoderInput(packets[static_cast<size_t>(k)]), &info, &pcm), 3840);
  }
  EXPECT_EQ(dec.ConfigurationsForTesting(), 1) << "the same config does not reconfigure";

  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(DecoderFeed(dec, DecoderInput({}, true), &info, &pcm), 3840);
    EXPECT_EQ(info.concealed, 1);
  }
  EXPECT_EQ(dec.GetConcealed(), 6);
  EXPECT_EQ(dec.GetLossBurst(), 1);
  EXPECT_EQ(DecoderFeed(dec, DecoderInput(packets[4]), &info, &pcm), 3840);
  EXPECT_EQ(dec.GetLossBurst(), 0);
  EXPECT_EQ(dec.GetConcealed(), 6);
  // The length pointer is null, so the AAC decoder has to refuse before it writes a length.
  EXPECT_EQ(dec.GetFecData(packets[4].data(), 4, pcm.data(), nullptr), -1);
}

TEST(DecodersTest, GarbagePayloadsNeverOverrunOrFail) {
  // Random bytes, then random bytes behind a plausible descriptor and a real config: every call
  // answers a whole frame or nothing, and the sanitizers watch the buffers.
  const auto good = AacPackets(2);
  std::uint32_t seed = 7;
  auto next = [&seed] {
    // The fixed seed makes a failure repeatable. The top byte is used because the low bits of such
    // a generator repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
  };
  for (int kind = 0; kind < 2; ++kind) {
    // One decoder of each sort takes all 60 inputs of a round, so state left by one bad payload is
    // still there for the next.
    CFDKAACDec aac(48000, 2);
    CSILKDec silk(16000);
    std::vector<std::uint8_t> pcm(3840), speech(640);
    DecFrameInfo info;
    for (int k = 0; k < 60; ++k) {
      std::vector<std::uint8_t> bytes(1 + next() % 300);
      for (auto& b : bytes) b = next();
      if (kind == 1 && bytes.size() > good[0].size()) {
        const int config = good[0][0] >> 4;
        std::copy(good[0].begin(), good[0].begin() + 1 + config, bytes.begin());
        // The config length must stay true to the bytes just copied, so only the low half is
        // random: channel count and frame length may now contradict the real config.
        bytes[0] = static_cast<std::uint8_t>((bytes[0] & 0xF0) | (next() & 0x0F));
      }
      const int a = DecoderFeed(aac, DecoderInput(bytes), &info, &pcm);
      EXPECT_TRUE(a == 0 || a == 3840) << a;
      const int s = DecoderFeed(silk, DecoderInput(bytes), &info, &speech);
      EXPECT_TRUE(s == 0 || s == 640) << s;
    }
    // Either 0 or a whole frame passes, so recovery is not demanded, but a negative error code
    // would fail.
    EXPECT_EQ(DecoderFeed(aac, DecoderInput(good[1]), &info, &pcm) % 3840, 0);
  }
}

}  // namespace
