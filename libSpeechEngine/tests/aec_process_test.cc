// Frame processing of the echo canceller: argument checks, silence, the far-end latch with its
// muted warm-up, the plain conversion path, and echo removal on a simple delayed echo path.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "libSpeechEngine/aecmaec/Aecmaec.h"
#include "libSpeechEngine/dsp/SpeechResampler.h"

namespace VELM_AACLIB_SDK {
namespace {

// Feeds synthetic signals to the echo canceller through its C calls and checks return codes,
// output samples and a few instance fields. Each test owns a fresh instance, which has to pass
// Aecmaec_Init before processing is accepted. The signal tests run in 20-ms calls and keep one
// instance throughout, because its adaptation carries over from call to call. Where the canceller
// is switched on, the far-end block goes to Aecmaec_BufferFarend before the matching near-end
// block goes to Aecmaec_Process. The conversion test has both switches off and supplies no far
// end.
struct AecProcDeleter {
  void operator()(AecmaecInstance* p) const { Aecmaec_Free(p); }
};
using AecProcPtr = std::unique_ptr<AecmaecInstance, AecProcDeleter>;

// The creation status is dropped, so the instance comes back uninitialised and each test has to
// call Aecmaec_Init itself.
AecProcPtr AecProcCreate() {
  std::int32_t status = 0;
  return AecProcPtr(Aecmaec_Create(&status, 0));
}

TEST(AecProcess, ArgumentChecks) {
  AecProcPtr aec = AecProcCreate();
  std::vector<std::int16_t> in(960, 100), out(960, 7);
  // Neither -9 nor the 7 in the output is a result the call would produce here, so a rejected call
  // that wrote anything would show up at the end.
  std::int32_t outCount = -9, flag = -9;
  EXPECT_EQ(Aecmaec_Process(aec.get(), in.data(), 320, out.data(), &outCount, &flag, 1, 1), 1)
      << "uninitialised";
  ASSERT_EQ(Aecmaec_Init(aec.get(), 16000, 16000, 16000, 1), 0);
  EXPECT_EQ(Aecmaec_Process(aec.get(), in.data(), 0, out.data(), &outCount, &flag, 1, 1), 4);
  // 480 samples are three whole 10-ms pieces at 16 kHz, so the length alone causes the rejection;
  // the 200 below is 1.25 pieces of 160.
  EXPECT_EQ(Aecmaec_Process(aec.get(), in.data(), 480, out.data(), &outCount, &flag, 1, 1), 4)
      << "30 ms do not fit the working buffers";
  EXPECT_EQ(Aecmaec_Process(aec.get(), in.data(), 200, out.data(), &outCount, &flag, 1, 1), 4)
      << "not whole pieces";
  // The count of 320 is valid in these three calls and one pointer is null in each, which
  // separates code 2 from the length code 4.
  EXPECT_EQ(Aecmaec_Process(aec.get(), nullptr, 320, out.data(), &outCount, &flag, 1, 1), 2);
  EXPECT_EQ(Aecmaec_Process(aec.get(), in.data(), 320, nullptr, &outCount, &flag, 1, 1), 2);
  EXPECT_EQ(Aecmaec_Process(aec.get(), in.data(), 320, out.data(), nullptr, &flag, 1, 1), 2);
  EXPECT_EQ(outCount, -9);
  for (std::int16_t v : out) ASSERT_EQ(v, 7) << "nothing written";
}

TEST(AecProcess, SilenceGivesSilence) {
  AecProcPtr aec = AecProcCreate();
  ASSERT_EQ(Aecmaec_Init(aec.get(), 16000, 16000, 16000, 1), 0);
  std::vector<std::int16_t> zeros(320), out(960, 7);
  for (int call = 0; call < 50; ++call) {
    ASSERT_EQ(Aecmaec_BufferFarend(aec.get(), zeros.data(), 320), 0);
    std::int32_t outCount = 0, flag = -1;
    ASSERT_EQ(Aecmaec_Process(aec.get(), zeros.data(), 320, out.data(), &outCount, &flag, 1, 1), 0);
    ASSERT_EQ(outCount, 320);
    for (int i = 0; i < 320; ++i) ASSERT_EQ(out[i], 0) << "call " << call;
  }
  // One second of zeros must leave the latch open, since the latch depends on far-end strength and
  // not on the number of calls.
  EXPECT_EQ(aec->farLatched, 0);
}

TEST(AecProcess, LoudFarEndLatchesAndMutesTheWarmUp) {
  AecProcPtr aec = AecProcCreate();
  ASSERT_EQ(Aecmaec_Init(aec.get(), 16000, 16000, 16000, 1), 0);
  std::vector<std::int16_t> far(320), near(320), out(960);
  std::uint32_t seed = 99;
  int latchCall = -1, mutedPieces = 0;
  for (int call = 0; call < 150; ++call) {
    for (auto& v : far) {
      seed = seed * 1664525u + 1013904223u;
      // The remainder lies in 0..16000, so the samples span -8000..8000. The fixed seed and the
      // unsigned wrap-around make the sequence repeatable.
      v = static_cast<std::int16_t>(static_cast<int>((seed >> 16) % 16001) - 8000);
    }
    for (int i = 0; i < 320; ++i) near[i] = static_cast<std::int16_t>(far[i] / 8);
    ASSERT_EQ(Aecmaec_BufferFarend(aec.get(), far.data(), 320), 0);
    std::int32_t outCount = 0, flag = 0;
    ASSERT_EQ(Aecmaec_Process(aec.get(), near.data(), 320, out.data(), &outCount, &flag, 1, 1), 0);
    if (latchCall < 0 && aec->farLatched != 0) latchCall = call;
    // The count is read after the call, so the call in which it reaches 101 is not checked for
    // zeros: its output may already contain unmuted samples.
    if (latchCall >= 0 && aec->latchedPieces < 101) {
      for (int i = 0; i < 320; ++i) ASSERT_EQ(out[i], 0) << "call " << call;
      mutedPieces += 2;
    }
  }
  ASSERT_GE(latchCall, 0);
  // Calls count from 0 and hold two pieces each. The sixth piece falls in call 2, so a limit of 4
  // leaves two calls to spare.
  EXPECT_LE(latchCall, 4) << "more than five strong pieces latch the far end";
  EXPECT_EQ(aec->latchedPieces, 101);
  // Muting is counted in steps of two pieces per call, so the total can miss the count of 101 by a
  // little, depending on where in a call the latch closed.
  EXPECT_GE(mutedPieces, 98);
  EXPECT_LE(mutedPieces, 102);
}

TEST(AecProcess, BothSwitchesOffIsTheBandConversion) {
  AecProcPtr aec = AecProcCreate();
  ASSERT_EQ(Aecmaec_Init(aec.get(), 48000, 48000, 48000, 1), 0);
  ASSERT_EQ(aec->bandRate, 32000);
  // The reference resamplers live outside the loop because they carry filter history; recreating
  // them per call would break the exact comparison at the block edges.
  auto down = std::make_unique<SpeechResampler>();
  auto up = std::make_unique<SpeechResampler>();
  SpeechResamplerInit(down.get(), 48000, 32000);
  SpeechResamplerInit(up.get(), 32000, 48000);
  std::vector<std::int16_t> in(960), out(960), mid(640), expect(960);
  for (int call = 0; call < 20; ++call) {
    for (int i = 0; i < 960; ++i) {
      in[i] = static_cast<std::int16_t>(9000.0 * std::sin(0.05 * (call * 960 + i)));
    }
    // The flag starts at 5 so that the 0 expected below proves that the call wrote it.
    std::int32_t outCount = 0, flag = 5;
    ASSERT_EQ(Aecmaec_Process(aec.get(), in.data(), 960, out.data(), &outCount, &flag, 0, 0), 0);
    ASSERT_EQ(outCount, 960);
    EXPECT_EQ(flag, 0);
    // One 20-ms block goes from 960 samples to 640 in the 32-kHz band and back to 960, the same
    // route the canceller is expected to take.
    SpeechResamplerProcess(down.get(), mid.data(), in.data(), 960);
    SpeechResamplerProcess(up.get(), expect.data(), mid.data(), 640);
    ASSERT_EQ(out, expect) << "call " << call;
  }
}

TEST(AecProcess, RemovesADelayedEcho) {
  AecProcPtr aec = AecProcCreate();
  ASSERT_EQ(Aecmaec_Init(aec.get(), 16000, 16000, 16000, 1), 0);
  constexpr int kDelay = 640;  // 40 ms
  // The 640 leading zeros stand for the time before the echo arrives. They also keep the index
  // below in range: for the first sample the size is 641 and the index is 0.
  std::vector<std::int16_t> line(kDelay, 0), far(320), near(320), out(960);
  std::uint32_t seed = 4242;
  double in = 0, res = 0;
  for (int call = 0; call < 500; ++call) {
    for (int i = 0; i < 320; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // Noise bursts: 3 loud calls, 1 quiet, so the delay estimators see structure.
      const int amp = (call % 4 == 3) ? 300 : 8000;
      far[i] = static_cast<std::int16_t>(static_cast<int>((seed >> 16) % (2 * amp + 1)) - amp);
      line.push_back(far[i]);
      // Reads the far sample from 640 positions earlier at a quarter of its amplitude, about -12
      // dB. The far sample has to be pushed first, as the index counts back from the end.
      near[i] = static_cast<std::int16_t>(line[line.size() - 1 - kDelay] / 4);
    }
    ASSERT_EQ(Aecmaec_BufferFarend(aec.get(), far.data(), 320), 0);
    std::int32_t outCount = 0, flag = 0;
    ASSERT_EQ(Aecmaec_Process(aec.get(), near.data(), 320, out.data(), &outCount, &flag, 1, 1), 0);
    // The first 8 s are left for convergence, and the energies cover the last 100 calls, which is
    // 2 s.
    if (call >= 400) {
      for (int i = 0; i < 320; ++i) {
        in += double(near[i]) * near[i];
        res += double(out[i]) * out[i];
      }
    }
  }
  // The added 1 keeps the quotient finite if the output is entirely zero. The 20 dB asked for
  // below mean a residual under a hundredth of the echo energy.
  const double erle = 10 * std::log10(in / (res + 1));
  RecordProperty("erle_db", std::to_string(erle));
  EXPECT_GT(erle, 20.0);
}

// The block stage alone (noise suppression off) passes near-end speech with a silent far end.
TEST(AecProcess, NearOnlyBurstsKeepTheirLevel) {
  const int aecOn = 1, nsOn = 0;
  AecProcPtr aec = AecProcCreate();
  ASSERT_EQ(Aecmaec_Init(aec.get(), 16000, 16000, 16000, 1), 0);
  std::vector<std::int16_t> far(320), near(320), out(960);
  double in = 0, res = 0;
  for (int call = 0; call < 150; ++call) {
    for (int i = 0; i < 320; ++i) {
      // Syllable-like bursts (200 ms on, 200 ms off): a steady tone would be noise to the
      // suppressor.
      const bool on = (call / 10) % 2 == 0;
      // The phase follows the absolute sample index, so it does not depend on how the signal is
      // cut into calls.
      near[i] = on ? static_cast<std::int16_t>(6000.0 * std::sin(2 * 3.14159265 * 440.0 * (call * 320 + i) / 16000.0)) : 0;
    }
    ASSERT_EQ(Aecmaec_BufferFarend(aec.get(), far.data(), 320), 0);
    std::int32_t outCount = 0, flag = 0;
    ASSERT_EQ(Aecmaec_Process(aec.get(), near.data(), 320, out.data(), &outCount, &flag, aecOn, nsOn), 0);
    // Calls 100 to 149 hold three bursts and two pauses, so the input energy cannot be zero in the
    // ratio below.
    if (call >= 100) {
      for (int i = 0; i < 320; ++i) {
        in += double(near[i]) * near[i];
        res += double(out[i]) * out[i];
      }
    }
  }
  // The limit of 3 dB allows the output energy to be between about half and twice the input
  // energy.
  EXPECT_NEAR(10 * std::log10(res / in), 0.0, 3.0);
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
