// The encoder node: row choice from the input format and the requested codec, the values the
// encoder gets, packet times over multi-frame packets, the type and settings markers after a
// configuration, end of stream, and an input format without an encoder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "libSpeechEngine/AutoEncNode.h"
#include "libSpeechEngine/tests/support/TestBuffers.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"

using namespace VELM_AACLIB_SDK;

namespace {

// Returns void because ASSERT_EQ needs that. A failure leaves only this helper, and the calling
// test carries on.
void AutoEncSetInput(CAutoEnc& node, int rate, int channels) {
  CPCMStrmType* t = nullptr;
  CPCMStrmType::CreateWithFormat(&t, rate, channels, 16, 200000);
  ASSERT_EQ(node.SetInputType(0, t), 0);
  t->Release();
}

// One 20-ms frame of a 300-Hz tone (numbered so successive frames differ).
CDatBuf* AutoEncFrame(int rate, int channels, int index, std::int64_t mediaTime,
                      CParStrmType* type = nullptr) {
  // Counts samples over all channels: 16 kHz gives 320 for mono and 640 for stereo.
  const int samples = rate / 50 * channels;
  CDatBuf* b = VELM_AACLIB_SDK::testing::NewPayloadBuffer(samples * 2);
  std::vector<std::int16_t> pcm(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    // Dividing by the channel count gives both samples of a stereo pair the same position, so the
    // two channels carry the same tone. The index moves the start on by one frame: at 16 kHz,
    // frame 1 begins at n = 320.
    const int n = index * rate / 50 + i / channels;
    pcm[static_cast<size_t>(i)] =
        static_cast<std::int16_t>(6000 * std::sin(2 * 3.14159265 * 300 * n / rate));
  }
  std::memcpy(b->GetData(), pcm.data(), pcm.size() * 2);
  b->m_nLength = samples * 2;
  b->m_llMediaTime = mediaTime;
  // The tick advances by 20 for each frame while the media time advances by 200000, the same 20 ms
  // in milliseconds and in 100-ns units.
  b->m_llTick = 5000 + index * 20;
  if (type != nullptr) {
    b->SetStrmType(type);
    b->m_uFlags |= DATBUF_FLAG_TYPE;
  }
  return b;
}

// A copy of what one ProcessOutput call left in its buffer, so that tests can compare packets
// after the buffers are released. The type is 0 when the packet carried none.
struct AutoEncPacket {
  int result;
  int length;
  std::uint32_t flags;
  std::int64_t mediaTime;
  int attr2, attr3, attr4, attr5;
  int type;
};

// Feeds one frame, consuming the caller's reference, and asks for output once. It fills the record
// even when no packet came out, so the result has to be checked before the other fields mean
// anything.
AutoEncPacket AutoEncStep(CAutoEnc& node, CDatBuf* in) {
  EXPECT_EQ(node.ProcessInput(0, in), 0);
  in->Release();
  // 1000 bytes leaves room above the 420 that the node reports as its output size.
  CDatBuf* out = VELM_AACLIB_SDK::testing::NewPayloadBuffer(1000);
  AutoEncPacket p{};
  p.result = node.ProcessOutput(0, out);
  p.length = out->m_nLength;
  p.flags = out->m_uFlags;
  p.mediaTime = out->m_llMediaTime;
  p.attr2 = out->m_nAttr2;
  p.attr3 = out->m_nAttr3;
  p.attr4 = out->m_nAttr4;
  p.attr5 = out->m_nAttr5;
  // Read before the release below, after which the type pointer may no longer be valid.
  p.type = out->m_pStrmType != nullptr ? out->m_pStrmType->GetType() : 0;
  out->Release();
  return p;
}

TEST(AutoEncTest, RowChoiceAndTheValuesTheEncoderGets) {
  CAutoEnc node;
  AutoEncSetInput(node, 16000, 1);
  ASSERT_EQ(node.StartParser(), 0);
  EXPECT_EQ(node.CurrentRowForTesting(), 0) << "SILK slot by default";
  EXPECT_EQ(node.EncoderBitRate(), 42200);
  EXPECT_EQ(node.EncoderFramesPerPacket(), 1);
  EXPECT_EQ(node.EncoderComplexity(), 1);
  EXPECT_EQ(node.EncoderInternalSampleRate(), 1);
  node.StopParser();

  // The row depends on rate, channels and codec together: 0x1021 is row 8 at 16 kHz but row 1 at 8
  // kHz.
  struct Case {
    int rate, channels, codec, row;
  } cases[] = {{16000, 1, 0x1021, 8}, {8000, 1, 0x1021, 1}, {48000, 1, 0x100A, 5},
               {48000, 2, 0x100B, 3}, {8000, 1, 0x1001, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // A new node for each case keeps an earlier row or codec from influencing the next choice.
    CAutoEnc n;
    n.SetCodec(c.codec, false);
    AutoEncSetInput(n, c.rate, c.channels);
    ASSERT_EQ(n.StartParser(), 0);
    EXPECT_EQ(n.CurrentRowForTesting(), c.row);
    n.StopParser();
  }

  CAutoEnc fpp;
  AutoEncSetInput(fpp, 16000, 1);
  fpp.SetComplexity(4);
  // Zero is not taken as a count; it reads back as 5.
  fpp.SetFramesPerPacket(0, false);
  EXPECT_EQ(fpp.EncoderFramesPerPacket(), 5);
  EXPECT_EQ(fpp.EncoderComplexity(), 4);
  // With the second argument true the 3 is ignored, and the complexity of 4 set above falls back
  // to 1 as well.
  fpp.SetFramesPerPacket(3, true);
  EXPECT_EQ(fpp.EncoderFramesPerPacket(), 1) << "default mode";
  EXPECT_EQ(fpp.EncoderComplexity(), 1);
  fpp.SetBitRate(30000, false);
  EXPECT_EQ(fpp.EncoderBitRate(), 30000);

  StrmInfo info{};
  ASSERT_EQ(fpp.GetInputStreamInfo(0, &info), 0);
  // Room for 20 ms of 48 kHz stereo, 960 * 2 * 2 bytes, although this node's input is 16 kHz mono
  // and needs only 640.
  EXPECT_EQ(info.size, 3840);
  ASSERT_EQ(fpp.GetOutputStreamInfo(0, &info), 0);
  EXPECT_EQ(info.size, 420);
  EXPECT_EQ(fpp.GetOutputStreamInfo(1, &info), SP_ENG_E_INVALIDARG);
  EXPECT_EQ(fpp.GetErrorFlags() & 0x80000002u, 0x80000002u);
}

TEST(AutoEncTest, PacketTimesAndMarkersOverThreeFramePackets) {
  CAutoEnc node;
  node.SetCodec(0x1021, false);
  node.SetFramesPerPacket(3, false);
  AutoEncSetInput(node, 16000, 1);
  ASSERT_EQ(node.StartParser(), 0);
  ASSERT_EQ(node.CurrentRowForTesting(), 8);
  const std::int64_t t0 = 10000000;
  std::vector<AutoEncPacket> packets;
  for (int k = 0; k < 9; ++k) {
    packets.push_back(AutoEncStep(node, AutoEncFrame(16000, 1, k, t0 + k * 200000)));
  }
  for (int k = 0; k < 9; ++k) {
    SCOPED_TRACE(k);
    // SP_ENG_NO_MORE_ITEMS is the result that comes with a packet; SP_ENG_FAIL only means that the
    // frame was kept for a packet not yet full. Packets therefore appear at k = 2, 5 and 8.
    EXPECT_EQ(packets[k].result, k % 3 == 2 ? SP_ENG_NO_MORE_ITEMS : SP_ENG_FAIL);
  }
  const AutoEncPacket& first = packets[2];
  const AutoEncPacket& second = packets[5];
  const AutoEncPacket& third = packets[8];
  // The offsets from t0 are 400000, 600000 and 1200000, so the first two packets lie one frame
  // apart and the next two lie three frames apart.
  EXPECT_EQ(first.mediaTime, t0 + 2 * 200000) << "the first packet keeps its last frame's time";
  EXPECT_EQ(second.mediaTime, t0 + 3 * 200000) << "then each packet its first frame's time";
  EXPECT_EQ(third.mediaTime, t0 + 6 * 200000);
  EXPECT_EQ(first.flags, DATBUF_FLAG_CAPTURE | DATBUF_FLAG_MEDIATIME | DATBUF_FLAG_TYPE);
  EXPECT_EQ(first.type, 0x1021);
  EXPECT_EQ(second.flags, DATBUF_FLAG_CAPTURE | DATBUF_FLAG_MEDIATIME | 0x400u)
      << "settings on the packet after the first";
  // The settings packet carries the number of frames per packet in this attribute.
  EXPECT_EQ(second.attr2, 3);
  EXPECT_EQ(third.flags, DATBUF_FLAG_CAPTURE | DATBUF_FLAG_MEDIATIME);

  // A codec change on a new input format: the type goes out again.
  CPCMStrmType* t = nullptr;
  CPCMStrmType::CreateWithFormat(&t, 48000, 1, 16, 200000);
  // Set before the new format arrives, so that a single 48 kHz frame is enough to fill a packet.
  node.SetFramesPerPacket(1, false);
  // The type travels with the frame, and the node reconfigures itself inside ProcessInput without
  // a stop and start. The codec stays 0x1021, but the new rate moves it from row 8 to row 7.
  const AutoEncPacket changed = AutoEncStep(node, AutoEncFrame(48000, 1, 0, t0, t));
  t->Release();
  EXPECT_EQ(node.CurrentRowForTesting(), 7);
  EXPECT_EQ(changed.result, SP_ENG_NO_MORE_ITEMS);
  EXPECT_NE(changed.flags & DATBUF_FLAG_TYPE, 0u);
  EXPECT_EQ(changed.type, 0x1021);
  const AutoEncPacket after = AutoEncStep(node, AutoEncFrame(48000, 1, 1, t0 + 200000));
  // The mask covers both markers, so this asks for the settings bit and also for the absence of
  // the type bit.
  EXPECT_EQ(after.flags & (0x400u | DATBUF_FLAG_TYPE), 0x400u);
  EXPECT_EQ(after.attr2, 1);
  EXPECT_EQ(after.attr5, 0) << "no loss";
}

TEST(AutoEncTest, EndOfStreamAndUnsupportedFormat) {
  CAutoEnc node;
  AutoEncSetInput(node, 16000, 1);
  ASSERT_EQ(node.StartParser(), 0);
  CDatBuf* eos = VELM_AACLIB_SDK::testing::NewPayloadBuffer(16);
  eos->m_uFlags = DATBUF_FLAG_EOS;
  eos->m_llTick = 9000;
  EXPECT_EQ(node.ProcessInput(0, eos), 0);
  eos->Release();
  CDatBuf* out = VELM_AACLIB_SDK::testing::NewPayloadBuffer(1000);
  // A flag left in the buffer on purpose: the check for exactly the end-of-stream flag shows that
  // the node overwrites the flags and does not add to them.
  out->m_uFlags = DATBUF_FLAG_CAPTURE;
  EXPECT_EQ(node.ProcessOutput(0, out), SP_ENG_NO_MORE_ITEMS);
  EXPECT_EQ(out->m_nLength, 0);
  EXPECT_EQ(out->m_uFlags, static_cast<std::uint32_t>(DATBUF_FLAG_EOS));
  EXPECT_EQ(out->m_llTick, 9000);
  // The end of stream is handed on a single time; after that the node is back to waiting for
  // input.
  EXPECT_EQ(node.ProcessOutput(0, out), SP_ENG_NEED_INPUT) << "exactly one";
  out->Release();

  // 16 kHz stereo has no row: no encoder, every input refused.
  CPCMStrmType* t = nullptr;
  CPCMStrmType::CreateWithFormat(&t, 16000, 2, 16, 200000);
  EXPECT_EQ(node.CheckInputType(t), -1);
  CDatBuf* in = AutoEncFrame(16000, 2, 0, 1, t);
  t->Release();
  EXPECT_EQ(node.ProcessInput(0, in), SP_ENG_E_POINTER);
  in->Release();
  // The row chosen for 16 kHz mono is given up when the new format fails; the node does not fall
  // back to it.
  EXPECT_EQ(node.CurrentRowForTesting(), -1);
  EXPECT_EQ(node.GetErrorFlags() & 0x80000001u, 0x80000001u);
  // Stopping must succeed even though no encoder is left to stop.
  EXPECT_EQ(node.StopParser(), 0);
}

}  // namespace
