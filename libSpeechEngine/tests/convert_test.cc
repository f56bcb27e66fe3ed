// PCM format conversion: the path SetFormat chooses, output that waits for room, an unchanged
// format keeping the resampler's state, the channel rules, the polyphase ratios, and a 1-kHz
// tone through every rate pair of the mixer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "libSpeechEngine/PCMConv.h"
#include "libSpeechEngine/PCMFormatConvert.h"
#include "libSpeechEngine/tests/support/TestBuffers.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"

using namespace VELM_AACLIB_SDK;

namespace {

using ConvSamples = std::vector<std::int16_t>;

// Checks PCM conversion at three levels: the channel and polyphase functions alone, the
// CPCMFormatConvert class that joins them with buffering, and the CPCMConv node that works on
// stream buffers. ConvTone makes an interleaved sine with the same value in all channels, and
// ConvRun pushes it through a converter in 20 ms blocks. ConvRmsDb and ConvCrossings then measure
// the level and the frequency of the result, so a test needs no stored reference output.
// Converters keep filter history and unsent output between calls, so the order of calls on one
// object is part of what is tested.
ConvSamples ConvTone(int rate, int channels, double seconds, double hz = 1000.0,
                     double amplitude = 10000.0) {
  const int frames = static_cast<int>(rate * seconds);
  ConvSamples out(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>(
        std::lrint(amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * i / rate)));
    for (int c = 0; c < channels; ++c) out[static_cast<size_t>(i) * channels + c] = v;
  }
  return out;
}

// Runs `in` through the converter in 20-ms blocks with generous room.
ConvSamples ConvRun(CPCMFormatConvert& conv, const ConvSamples& in, int inRate, int inChannels) {
  // In interleaved values: 48000 stereo gives 1920. Input that does not fill a last block is
  // dropped.
  const int block = inRate / 50 * inChannels;
  ConvSamples out;
  // 30720 bytes, twice what 20 ms of 192000 Hz stereo takes, so output is not held back for lack
  // of room at the rates used here.
  std::vector<std::uint8_t> room(192000 * 2 * 2 / 25);
  for (size_t at = 0; at + static_cast<size_t>(block) <= in.size();
       at += static_cast<size_t>(block)) {
    const int n = conv.Convert(reinterpret_cast<const std::uint8_t*>(in.data() + at), block * 2,
                               room.data(), static_cast<int>(room.size()));
    EXPECT_GE(n, 0);
    const size_t old = out.size();
    out.resize(old + static_cast<size_t>(n) / 2);
    std::memcpy(out.data() + old, room.data(), static_cast<size_t>(n));
  }
  return out;
}

// `from` and `to` count sample frames, not values, and the range must not be empty, since the sum
// is divided by its length. The result is relative to a value of 1, so it serves to compare two
// signals.
double ConvRmsDb(const ConvSamples& x, size_t from, size_t to, int channels, int channel) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i < to; ++i) {
    const double v = x[i * channels + channel];
    sum += v * v;
    ++n;
  }
  return 10.0 * std::log10(sum / n);
}

// Counts sign changes in channel 0, with zero taken as positive. A tone crosses twice per period,
// so callers divide by twice the duration to get its frequency.
int ConvCrossings(const ConvSamples& x, size_t from, size_t to, int channels) {
  int n = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if ((x[(i - 1) * channels] < 0) != (x[i * channels] < 0)) ++n;
  }
  return n;
}

TEST(ConvertTest, PathsAndTheirOrder) {
  CPCMFormatConvert down;
  down.SetFormat(48000, 2, 16000, 1);
  // Going from two channels to one, the mix comes before the resampler, which then has one channel
  // to filter instead of two.
  EXPECT_TRUE(down.ChannelsBeforeForTesting());
  // Left 1000 and right 3000: averaged to 2000, then resampled; steady DC stays 2000.
  ConvSamples stereo(960 * 2 * 10);
  for (size_t i = 0; i < stereo.size(); i += 2) {
    stereo[i] = 1000;
    stereo[i + 1] = 3000;
  }
  const ConvSamples mono = ConvRun(down, stereo, 48000, 2);
  EXPECT_EQ(mono.size(), 3200u) << "320 samples per 20 ms";
  // The last sample is used because it lies well past the start, where the filter still mixes in
  // silence.
  EXPECT_NEAR(mono.back(), 2000, 1);

  CPCMFormatConvert up;
  up.SetFormat(16000, 1, 48000, 2);
  // Going from one channel to two, the order is reversed: resample the single channel first, then
  // double it.
  EXPECT_TRUE(up.ChannelsAfterForTesting());
  CPCMFormatConvert reference;
  reference.SetFormat(16000, 1, 48000, 2);
  const ConvSamples tone = ConvTone(16000, 1, 0.06);
  const ConvSamples whole = ConvRun(reference, tone, 16000, 1);
  ASSERT_EQ(whole.size(), 3u * 960 * 2);
  // The same frames with room for only 1000 bytes a call: what does not fit leads the next call.
  ConvSamples pieces;
  std::vector<std::uint8_t> room(1000);
  for (int k = 0; k < 3; ++k) {
    // Each 640-byte block becomes 3840 bytes, of which 1000 fit. After three blocks 3 * 3840 - 3 *
    // 1000 = 8520 bytes are waiting.
    int n = up.Convert(reinterpret_cast<const std::uint8_t*>(tone.data() + 320 * k), 640,
                       room.data(), 1000);
    EXPECT_EQ(n, 1000);
    for (;;) {
      const size_t old = pieces.size();
      pieces.resize(old + static_cast<size_t>(n) / 2);
      std::memcpy(pieces.data() + old, room.data(), static_cast<size_t>(n));
      // The first two rounds leave their rest inside the converter, so the next block has to queue
      // behind it in the right order.
      if (k < 2) break;
      // A call with no input hands out what is waiting. Here that is eight calls of 1000 bytes,
      // one of 520, and then 0, which ends the loop.
      n = up.Convert(reinterpret_cast<const std::uint8_t*>(tone.data()), 0, room.data(), 1000);
      if (n == 0) break;
    }
  }
  ASSERT_EQ(pieces.size(), whole.size());
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(up.WorkBytesForTesting(), 0);
}

TEST(ConvertTest, UnchangedFormatKeepsTheResamplerState) {
  const ConvSamples tone = ConvTone(48000, 1, 0.04);
  CPCMFormatConvert a, b;
  a.SetFormat(48000, 1, 16000, 1);
  b.SetFormat(48000, 1, 16000, 1);
  ConvSamples first(tone.begin(), tone.begin() + 960), second(tone.begin() + 960, tone.end());
  ConvRun(a, first, 48000, 1);
  ConvRun(b, first, 48000, 1);
  // Setting the same format again must change nothing, so `a` has to go on exactly like `b`, which
  // did not get this call.
  a.SetFormat(48000, 1, 16000, 1);
  EXPECT_EQ(ConvRun(a, second, 48000, 1), ConvRun(b, second, 48000, 1));
  // A real change resets it: the first output after a change starts from silence again.
  CPCMFormatConvert c;
  c.SetFormat(48000, 1, 16000, 1);
  ConvRun(c, first, 48000, 1);
  // Going to 8000 and back ends in the same format but drops the filter history, so `c` starts
  // from silence while `a` still has earlier input behind it.
  c.SetFormat(48000, 1, 8000, 1);
  c.SetFormat(48000, 1, 16000, 1);
  EXPECT_NE(ConvRun(c, second, 48000, 1), ConvRun(a, second, 48000, 1));
}

TEST(ConvertTest, ChannelRecordAndMonoRoom) {
  PcmFormatDesc desc;
  PcmFormatDescInit(&desc, 2, 1);
  const std::int16_t frames[4] = {-3, 0, 3, 0};
  std::int16_t out[2] = {};
  ASSERT_EQ(PcmFormatDescConvert(&desc, reinterpret_cast<const std::uint8_t*>(frames),
                                 reinterpret_cast<std::uint8_t*>(out), 8),
            4);
  // The average of -3 and 0 is -1.5. Division gives -1, where an arithmetic shift would give -2.
  EXPECT_EQ(out[0], -1) << "truncation toward zero";
  EXPECT_EQ(out[1], 1);
  PcmFormatDesc six;
  PcmFormatDescInit(&six, 1, 6);
  // One channel to six is refused with -1 and not mapped in some default way.
  EXPECT_EQ(PcmFormatDescConvert(&six, reinterpret_cast<const std::uint8_t*>(frames),
                                 reinterpret_cast<std::uint8_t*>(out), 4),
            -1);
  // The mono path writes no more than the room it gets and keeps the rest.
  CPCMFormatConvert conv;
  conv.SetFormat(16000, 1, 48000, 1);
  const ConvSamples tone = ConvTone(16000, 1, 0.02);
  std::vector<std::uint8_t> room(2000, 0xEE);
  // 320 samples become 960, or 1920 bytes, against room for 100. The byte behind that room keeps
  // its mark, which shows that the limit is obeyed.
  int total =
      conv.Convert(reinterpret_cast<const std::uint8_t*>(tone.data()), 640, room.data(), 100);
  EXPECT_EQ(total, 100);
  EXPECT_EQ(room[100], 0xEE);
  // 1820 bytes remain, which takes 19 calls and one more that returns 0. The bound of 100 keeps a
  // converter that does not run dry from hanging the test.
  for (int guard = 0; guard < 100; ++guard) {
    const int n =
        conv.Convert(reinterpret_cast<const std::uint8_t*>(tone.data()), 0, room.data(), 100);
    if (n == 0) break;
    total += n;
  }
  EXPECT_EQ(total, 960 * 2);
}

TEST(ConvertTest, PolyphaseRatios) {
  PcmConvState s;
  EXPECT_EQ(PcmConvStateInit(&s, 1, 44100, 48000), -1) << "147 : 160 is not in the table";
  // Three channels are refused even at a rate pair that is supported, as the next line shows for
  // one channel.
  EXPECT_EQ(PcmConvStateInit(&s, 3, 8000, 16000), -1);
  ASSERT_EQ(PcmConvStateInit(&s, 1, 8000, 16000), 0);
  // 255 samples of history at two bytes each.
  EXPECT_EQ(PcmConvStateHistoryBytes(&s), 510);
  const ConvSamples tone = ConvTone(8000, 1, 0.25);
  ConvSamples out(tone.size() * 2 + 8);
  int unused = 0;
  const int n = PcmConvStateProcess(
      &s, reinterpret_cast<const std::uint8_t*>(tone.data()), static_cast<int>(tone.size() * 2),
      &unused, reinterpret_cast<std::uint8_t*>(out.data()), static_cast<int>(out.size() * 2));
  // An output needs a full filter window, so the last 255 of the 2000 input samples give none yet:
  // 1745 samples at ratio 1 : 2 make 3490, or 6980 bytes. The 510 bytes left over are reported
  // through `unused`.
  EXPECT_EQ(n, 2 * 2 * (static_cast<int>(tone.size()) - 255));
  EXPECT_EQ(unused, 255 * 2);
  out.resize(static_cast<size_t>(n) / 2);
  EXPECT_NEAR(ConvRmsDb(out, 0, out.size(), 1, 0), ConvRmsDb(tone, 0, tone.size(), 1, 0), 0.5);
  // Each of the six ratios passes DC unchanged (every phase sums to 1).
  for (auto [in, outRate] : {std::pair{8000, 16000},
                             {16000, 48000},
                             {8000, 48000},
                             {16000, 8000},
                             {48000, 16000},
                             {48000, 8000}}) {
    PcmConvState r;
    ASSERT_EQ(PcmConvStateInit(&r, 2, in, outRate), 0) << in << "->" << outRate;
    // 600 stereo frames, more than the 255 of history, so that the filter has real input to work
    // on from its first output.
    ConvSamples dc(2 * 600, 1234);
    ConvSamples o(4000);
    PcmConvStateProcess(&r, reinterpret_cast<const std::uint8_t*>(dc.data()),
                        static_cast<int>(dc.size() * 2), nullptr,
                        reinterpret_cast<std::uint8_t*>(o.data()), static_cast<int>(o.size() * 2));
    // The very first output can be checked, because at this level no silence is put in front of
    // the input.
    EXPECT_NEAR(o[0], 1234, 1) << in << "->" << outRate;
  }
}

TEST(ConvertTest, ToneThroughEveryMixerRatePair) {
  struct Pair {
    int in, out;
  };
  std::vector<Pair> pairs = {{8000, 48000}, {16000, 48000}};
  // Of these pairs, four are among the six ratios tested above: 8000 and 16000 to 48000, and 48000
  // to 16000 and 8000. The others show that the converter also handles rates outside that table.
  for (int out : {16000, 8000, 44100, 96000, 192000, 22050, 32000, 11025})
    pairs.push_back({48000, out});
  for (const Pair& p : pairs) {
    SCOPED_TRACE(std::to_string(p.in) + " -> " + std::to_string(p.out));
    for (int channels : {1, 2}) {
      CPCMFormatConvert conv;
      conv.SetFormat(p.in, channels, p.out, channels);
      const ConvSamples in = ConvTone(p.in, channels, 0.6);
      const ConvSamples out = ConvRun(conv, in, p.in, channels);
      const size_t frames = out.size() / channels;
      // The count must be exact over 30 blocks. At 11025 a block is 220.5 samples, so the half has
      // to be carried from block to block to reach 6615.
      ASSERT_EQ(frames, static_cast<size_t>(p.out * 6 / 10));
      // Leaves out the first sixth, 0.1 s of the 0.6 s.
      const size_t from = frames / 6;  // past the filter's start
      const double inDb =
          ConvRmsDb(in, in.size() / channels / 6, in.size() / channels, channels, 0);
      for (int c = 0; c < channels; ++c) {
        EXPECT_NEAR(ConvRmsDb(out, from, frames, channels, c), inDb, 0.5);
      }
      const double seconds = static_cast<double>(frames - from) / p.out;
      // Half a second of a 1000 Hz tone has about 1000 crossings, and 1000 / (2 * 0.5) gives the
      // frequency back.
      EXPECT_NEAR(ConvCrossings(out, from, frames, channels) / (2.0 * seconds), 1000.0, 5.0);
    }
  }
}

TEST(ConvertTest, PcmConvNodeFramesAndEndOfStream) {
  CPCMConv node;
  CPCMStrmType* in = nullptr;
  CPCMStrmType* out = nullptr;
  // The last argument is the frame duration in units of 100 ns: 200000 is 20 ms.
  CPCMStrmType::CreateWithFormat(&in, 48000, 2, 16, 200000);
  CPCMStrmType::CreateWithFormat(&out, 16000, 1, 16, 200000);
  ASSERT_EQ(node.SetInputType(0, in), 0);
  ASSERT_EQ(node.SetOutputType(0, out), 0);
  CPCMStrmType* odd = nullptr;
  CPCMStrmType::CreateWithFormat(&odd, 44100, 2, 16, 200000);
  // A refused type must leave the accepted one in place; the 640-byte frames below are still 16000
  // Hz mono.
  EXPECT_EQ(node.SetOutputType(0, odd), -1);
  odd->Release();
  in->Release();
  out->Release();
  node.SetOutputStrmMode(0, 1);
  ASSERT_EQ(node.StartParser(), 0);
  const ConvSamples tone = ConvTone(48000, 2, 0.2);
  ConvSamples got;
  int frames = 0;
  for (int k = 0; k < 10; ++k) {
    // 3840 bytes are 960 stereo frames, 20 ms at 48000.
    CDatBuf* b = VELM_AACLIB_SDK::testing::NewPayloadBuffer(3840);
    std::memcpy(b->GetData(), tone.data() + 1920 * k, 3840);
    b->m_nLength = 3840;
    b->m_llMediaTime = 200000LL * k;
    ASSERT_EQ(node.ProcessInput(0, b), 0);
    b->Release();
    // Output is drawn until the node asks for input. Each try needs a fresh buffer, which is
    // released on both ways out of the loop.
    for (;;) {
      CDatBuf* o = VELM_AACLIB_SDK::testing::NewPayloadBuffer(19200);
      const int rc = node.ProcessOutput(0, o);
      if (rc == SP_ENG_NEED_INPUT) {
        o->Release();
        break;
      }
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(o->m_nLength, 640);
      // Output times advance by one frame length from 0, so ten inputs at 0, 200000 and so on give
      // ten outputs with the same times.
      EXPECT_EQ(o->m_llMediaTime, 200000LL * frames) << "20 ms per frame";
      const size_t old = got.size();
      got.resize(old + 320);
      std::memcpy(got.data() + old, o->GetData(), 640);
      ++frames;
      o->Release();
    }
  }
  EXPECT_EQ(frames, 10) << "the 255 primed frames of silence keep the output in step";
  // The first 800 output samples, 50 ms, are skipped because they contain the silence the
  // resampler was primed with.
  EXPECT_NEAR(ConvRmsDb(got, 800, got.size(), 1, 0), ConvRmsDb(tone, 0, tone.size() / 2, 2, 0),
              0.5);
  CDatBuf* eos = VELM_AACLIB_SDK::testing::NewPayloadBuffer(16);
  // This buffer carries the flag and no audio; it makes the node give out what it still holds.
  eos->m_uFlags = DATBUF_FLAG_EOS;
  ASSERT_EQ(node.ProcessInput(0, eos), 0);
  eos->Release();
  std::vector<std::uint32_t> tail;
  for (int guard = 0; guard < 5; ++guard) {
    CDatBuf* o = VELM_AACLIB_SDK::testing::NewPayloadBuffer(19200);
    const int rc = node.ProcessOutput(0, o);
    if (rc != 0) {
      o->Release();
      break;
    }
    // Records just the end flag of each buffer, so that the check below can tell whether the last
    // one has it.
    tail.push_back(o->m_uFlags & DATBUF_FLAG_EOS);
    o->Release();
  }
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.back(), DATBUF_FLAG_EOS) << "the flushed tail ends with an end-of-stream buffer";
  // A requested output format is taken at the next input and announced once.
  node.RequestOutputFormat(8000, 1);
  CDatBuf* b = VELM_AACLIB_SDK::testing::NewPayloadBuffer(3840);
  std::memcpy(b->GetData(), tone.data(), 3840);
  b->m_nLength = 3840;
  // The same buffer is sent three times, which gives the restarted resampler 60 ms of input before
  // the first frame is fetched.
  for (int k = 0; k < 3; ++k) node.ProcessInput(0, b);
  b->Release();
  CDatBuf* o = VELM_AACLIB_SDK::testing::NewPayloadBuffer(19200);
  ASSERT_EQ(node.ProcessOutput(0, o), 0);
  // 20 ms at 8000 mono is 160 samples, or 320 bytes.
  EXPECT_EQ(o->m_nLength, 320);
  // The new type travels with the first buffer in that format, so a receiver can switch before it
  // reads the samples.
  EXPECT_TRUE(o->m_uFlags & DATBUF_FLAG_TYPE);
  ASSERT_NE(o->m_pStrmType, nullptr);
  EXPECT_EQ(o->m_pStrmType->Format().sampleRate, 8000);
  o->Release();
  node.StopParser();
}

}  // namespace
