// Stream types: PCM derivations, text form, comparison, cloning and the null cases.

#include <gtest/gtest.h>

#include <string>

#include "libStreamFramework/Parser.h"
#include "libStreamFramework/StrmType.h"

using namespace VELM_AACLIB_SDK;

namespace {

// The std::string copies the characters while the stack buffer still exists, so two results can be
// compared in one expression.
std::string Text(const CParStrmType* t) {
  char text[kStrmTypeTextBytes];
  return t->ToString(text, sizeof text);
}

}  // namespace

// Durations count 100 ns units, so 200000 is 20 ms. At 48000 Hz stereo that is 960 sample frames
// of 4 bytes, 3840 in all, and the rate per unit, 48000 / 10000000, reduces to 3 / 625.
TEST(TypesTest, PcmDerivations) {
  struct Row {
    int rate, channels, bits, duration;
    int frameBytes, bitRate, num, den, sampleFrame;
  } rows[] = {
      {8000, 1, 16, 200000, 320, 128000, 1, 1250, 2},
      {44100, 2, 16, 200000, 3528, 705600, 441, 100000, 4},
      {48000, 2, 16, 200000, 3840, 768000, 3, 625, 4},
      {0, 1, 16, 200000, 320, 128000, 1, 1250, 2},  // rate 0 derives as 8000
      {16000, 0, 0, 100000, 320, 256000, 1, 625, 2},
  };
  // The last row shows that zero channels derive as 1 and zero bits as 16: 160 sample frames of 2
  // bytes make 320 in 10 ms.
  for (const Row& r : rows) {
    CPCMStrmType* t = nullptr;
    ASSERT_EQ(CPCMStrmType::CreateWithFormat(&t, r.rate, r.channels, r.bits, r.duration), 0);
    EXPECT_EQ(t->FrameBytes(), r.frameBytes) << r.rate;
    EXPECT_EQ(t->GetBitRate(), r.bitRate) << r.rate;
    EXPECT_EQ(t->RateNumerator(), r.num) << r.rate;
    EXPECT_EQ(t->TimeDenominator(), r.den) << r.rate;
    EXPECT_EQ(t->BytesPerSampleFrame(), r.sampleFrame) << r.rate;
    EXPECT_EQ(t->Format().sampleRate, r.rate) << "the stored format keeps what it was given";
    t->Release();
  }
}

// The derivation replaces a zero rate by 8000, but the text prints the stored format, so the zero
// stays visible there.
TEST(TypesTest, RateZeroShowsZeroInTheText) {
  CPCMStrmType* t = nullptr;
  CPCMStrmType::CreateWithFormat(&t, 0, 1, 16, 200000);
  EXPECT_EQ(Text(t), "[CAT_AUDIO : TYPE_PCM : [sr=0, ch=1, b=16] ]");
  t->Release();
}

// A duration times 441 fits in 32 bits up to 2147483647 / 441 = 4869577 units, about 0.49 s.
// Longer durations need 64-bit arithmetic and must still give exact lengths.
TEST(TypesTest, LongDurationsUseTheWidePathExactly) {
  CPCMStrmType* t = nullptr;
  CPCMStrmType::CreateWithFormat(&t, 44100, 2, 16, 200000);
  EXPECT_EQ(t->DurationBound(), 0x7FFFFFFF / 441);
  EXPECT_EQ(t->FrameCountBound(), 0x7FFFFFFF / 100000);
  // 10 s and 1 h: 441000 and 158760000 sample frames.
  EXPECT_EQ(t->DurationToLen(100'000'000), 441000 * 4);
  // At the bound itself the division leaves 21474 whole sample frames, or 85896 bytes; the
  // fraction is dropped before the multiplication by 4.
  EXPECT_EQ(t->DurationToLen(t->DurationBound()), (t->DurationBound() * 441LL / 100000) * 4);
  EXPECT_EQ(t->DurationToLen(36'000'000'000LL), 158760000 * 4);
  // A negative duration gives a negative length of the same size: 882 sample frames of 4 bytes.
  EXPECT_EQ(t->DurationToLen(-200000), -3528);
  t->Release();
}

// SetCategory alone recomputes nothing, so the PCM values survive the switch to video;
// SetFrameDuration then triggers the recompute that clears them.
TEST(TypesTest, CategoryChangeKeepsDerivedValuesUntilTheNextRecompute) {
  CPCMStrmType* t = nullptr;
  CPCMStrmType::CreateWithFormat(&t, 48000, 2, 16, 200000);
  t->SetCategory(STRM_CAT_VIDEO);
  EXPECT_EQ(t->FrameBytes(), 3840);
  // The call reports success, yet GetBitRate still returns the derived PCM rate.
  EXPECT_EQ(t->SetBitRate(5), 0);
  EXPECT_EQ(t->GetBitRate(), 768000);
  t->SetFrameDuration(100000);
  EXPECT_EQ(t->FrameBytes(), 0);
  // The ratio falls back to 1 / 1, not to 0, so its denominator stays usable in a division.
  EXPECT_EQ(t->RateNumerator(), 1);
  EXPECT_EQ(t->TimeDenominator(), 1);
  EXPECT_EQ(t->FrameCountBound(), 0);
  EXPECT_EQ(t->DurationBound(), 0);
  EXPECT_EQ(t->BytesPerSampleFrame(), 0);
  EXPECT_EQ(t->GetBitRate(), 0);
  EXPECT_EQ(t->SetFormat(nullptr), static_cast<int>(0x80000001u));
  t->Release();
}

TEST(TypesTest, CompareTextsAndClone) {
  CParStrmType* stereo = nullptr;
  CParStrmType* mono = nullptr;
  CParStrmType::CreateWithFormat(&stereo, STRM_TYPE_PCM, 48000, 2, 16, 200000, 0);
  CParStrmType::CreateWithFormat(&mono, STRM_TYPE_PCM, 48000, 1, 16, 200000, 0);
  EXPECT_EQ(stereo->Compare(mono), 1);
  EXPECT_NE(stereo->Compare(mono), 0);
  mono->SetCategory(STRM_CAT_VIDEO);
  stereo->SetCategory(STRM_CAT_VIDEO);
  StrmFormat f{};
  f.sampleRate = 1;
  mono->SetFormat(&f);
  EXPECT_EQ(stereo->Compare(mono), 0) << "video formats are not compared";
  // A difference in type still counts when the formats are left out.
  stereo->SetType(STRM_TYPE_SILK);
  EXPECT_EQ(stereo->Compare(mono), 1);
  stereo->SetCategory(9);
  stereo->SetType(0x100A);
  EXPECT_EQ(Text(stereo), "[CAT_UNKNOWN : TYPE_UNKNOWN : [] ]");

  CPCMStrmType* pcm = nullptr;
  CPCMStrmType::CreateWithFormat(&pcm, 48000, 2, 16, 200000);
  std::uint8_t* extra = nullptr;
  pcm->AllocExtraData(3, &extra);
  // Written through the pointer handed out after the allocation, so the clone has to pick up the
  // buffer's current contents.
  extra[0] = 7;
  CParStrmType* clone = nullptr;
  ASSERT_EQ(pcm->Clone(&clone), 0);
  EXPECT_EQ(Text(clone), "[CAT_AUDIO : TYPE_PCM : [sr=48000, ch=2, b=16] ]");
  EXPECT_EQ(Text(clone), Text(pcm));
  EXPECT_EQ(clone->Compare(pcm), 0);
  // The text and the comparison match, but the clone is not a CPCMStrmType, so the PCM derivations
  // can't be asked of it.
  EXPECT_EQ(dynamic_cast<CPCMStrmType*>(clone), nullptr);
  std::int32_t length = 0;
  const std::uint8_t* bytes = nullptr;
  clone->GetExtraData(&length, &bytes);
  EXPECT_EQ(length, 3);
  EXPECT_NE(bytes, extra) << "extra data is deep-copied";
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(clone->GetExtraData(nullptr, &bytes), static_cast<int>(0x80000001u));

  // A null target is refused and the source stays as it was.
  EXPECT_EQ(pcm->CopyTo(nullptr), static_cast<int>(0x80000001u));
  EXPECT_EQ(pcm->FrameBytes(), 3840);
  EXPECT_EQ(pcm->GetCategory(), STRM_CAT_AUDIO);
  EXPECT_EQ(CPCMStrmType::CreateInstance(nullptr), static_cast<int>(0x80000001u));
  // Reset leads to NONE, which is distinct from the UNKNOWN printed for codes without a name.
  clone->Reset();
  EXPECT_EQ(Text(clone), "[CAT_NONE : TYPE_NONE : [] ]");
  clone->Release();
  pcm->Release();
  stereo->Release();
  mono->Release();
}
