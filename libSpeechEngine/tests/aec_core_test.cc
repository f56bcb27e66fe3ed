// The echo canceller instance: creation under failing allocations, rate selection at
// initialisation, far-end queueing with its error words, statistics and the activity detector.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "libSpeechEngine/aecmaec/Aecmaec.h"

namespace VELM_AACLIB_SDK {
namespace {

// Calls the canceller's free functions and then reads the instance's own fields, so a call that
// returns the right code but leaves the wrong state still fails. Apart from the allocation test,
// which expects null and handles raw pointers, the tests own their instances through AecCreate,
// and the deleter frees them at scope end. Creation alone is not enough to run: Aecmaec_Init must
// accept a set of rates before far-end samples can be queued.
struct AecDeleter {
  void operator()(AecmaecInstance* p) const { Aecmaec_Free(p); }
};
using AecPtr = std::unique_ptr<AecmaecInstance, AecDeleter>;

AecPtr AecCreate(int longHistory = 0) {
  // Creation reports failures as 0 or 7, so 0 cannot serve as the "untouched" mark; -5 can.
  std::int32_t status = -5;
  AecPtr p(Aecmaec_Create(&status, longHistory));
  EXPECT_EQ(status, -5) << "status is not written on success";
  return p;
}

TEST(AecCore, CreateFailsCleanlyAtEveryAllocation) {
  // Counts upwards until creation succeeds. At that point n is one more than the number of
  // allocations creation makes, so n - 1 names the last of them and n - 2 the one before.
  int n = 1;
  for (;; ++n) {
    AecmaecFailAllocationForTesting(n);
    std::int32_t status = -5;
    AecmaecInstance* inst = Aecmaec_Create(&status, 1);
    if (inst != nullptr) {
      Aecmaec_Free(inst);
      break;
    }
    ASSERT_TRUE(status == 0 || status == 7) << "allocation " << n;
    // Ends the loop if creation keeps failing whatever n is.
    ASSERT_LT(n, 200);
  }
  EXPECT_GT(n, 10) << "every block was allocated through the seam";
  // The spectral processor's state is the last allocation: status 7 only there.
  AecmaecFailAllocationForTesting(n - 1);
  // These calls ask for the short history although n was counted with the long one, so the checks
  // rely on both making the same number of allocations.
  std::int32_t status = -5;
  EXPECT_EQ(Aecmaec_Create(&status, 0), nullptr);
  EXPECT_EQ(status, 7);
  AecmaecFailAllocationForTesting(n - 2);
  // The status still holds 7 from the call above, so reading 0 afterwards proves that this failure
  // wrote it.
  EXPECT_EQ(Aecmaec_Create(&status, 0), nullptr);
  EXPECT_EQ(status, 0);
  // The setting belongs to no instance; left armed, it could fail a creation in a later test.
  AecmaecFailAllocationForTesting(0);
}

TEST(AecCore, InitChoosesInternalAndBandRates) {
  struct Case {
    std::int32_t far, capture, output, wideBand;
    int result, internal, band;
  };
  // An output of 8000 pulls both rates down to 8000 even with 48000 elsewhere and wide band
  // requested. In the two refused rows the zeros are what creation left behind.
  const Case cases[] = {
      {48000, 48000, 48000, 1, 0, 16000, 32000},
      {48000, 48000, 48000, 0, 0, 16000, 16000},
      {48000, 48000, 8000, 1, 0, 8000, 8000},
      {16000, 44100, 96000, 1, 0, 16000, 32000},
      {16000, 16000, 16000, 1, 0, 16000, 16000},
      {22050, 16000, 16000, 1, 1, 0, 0},
      {16000, 16000, 22050, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.far << "/" << c.capture << "/" << c.output << " wb " << c.wideBand);
    AecPtr aec = AecCreate();
    ASSERT_TRUE(aec);
    EXPECT_EQ(Aecmaec_Init(aec.get(), c.far, c.capture, c.output, c.wideBand), c.result);
    EXPECT_EQ(aec->internalRate, c.internal);
    EXPECT_EQ(aec->bandRate, c.band);
    if (c.result == 0) {
      EXPECT_EQ(aec->canceller->initCheck, 42);
      EXPECT_EQ(aec->canceller->core->farHistoryWrite, 200);
      EXPECT_EQ(aec->spectral->suppressionMode, 1);
    } else {
      EXPECT_EQ(aec->farRate, 0) << "a refused rate leaves the instance unchanged";
      EXPECT_EQ(aec->canceller->initCheck, 0);
    }
  }
  // A null instance answers 2, so callers can tell it from a refused rate, which answers 1.
  EXPECT_EQ(Aecmaec_Init(nullptr, 16000, 16000, 16000, 0), 2);
}

TEST(AecCore, SameRatesKeepTheQueueNewRatesReset) {
  AecPtr aec = AecCreate(1);
  ASSERT_EQ(Aecmaec_Init(aec.get(), 16000, 16000, 16000, 1), 0);
  EXPECT_EQ(aec->canceller->core->farHistoryWrite, 500) << "long history";
  std::vector<std::int16_t> far(320, 1000);
  ASSERT_EQ(Aecmaec_BufferFarend(aec.get(), far.data(), 320), 0);
  // Only the wide-band flag differs from the first call; the three rates match, so the 320 queued
  // samples stay.
  EXPECT_EQ(Aecmaec_Init(aec.get(), 16000, 16000, 16000, 0), 0);
  EXPECT_EQ(AecmRingBufStored(aec->canceller->farQueue), 320);
  EXPECT_EQ(Aecmaec_Init(aec.get(), 48000, 16000, 16000, 0), 0);
  EXPECT_EQ(AecmRingBufStored(aec->canceller->farQueue), 0);
}

TEST(AecCore, FarEndQueueing) {
  AecPtr aec = AecCreate();
  std::vector<std::int16_t> far(4000, 500);
  AecmInstance* aecm = aec->canceller;
  // The inner call returns -1 for each kind of failure and leaves the reason in lastError, while
  // the outer one returns a code of its own.
  EXPECT_EQ(AecmBufferFarend(aecm, far.data(), 160), -1);
  EXPECT_EQ(aecm->lastError, 12002);
  EXPECT_EQ(Aecmaec_BufferFarend(aec.get(), far.data(), 160), 5) << "uninitialised";
  ASSERT_EQ(Aecmaec_Init(aec.get(), 16000, 16000, 16000, 1), 0);
  EXPECT_EQ(AecmBufferFarend(aecm, far.data(), 100), -1);
  EXPECT_EQ(aecm->lastError, 12004);
  EXPECT_EQ(AecmBufferFarend(aecm, nullptr, 160), -1);
  EXPECT_EQ(aecm->lastError, 12003);
  // Without an instance there is nowhere to store a reason, so only the return value is checked.
  EXPECT_EQ(AecmBufferFarend(nullptr, far.data(), 160), -1);

  struct Case {
    std::int16_t count;
    int result;
    std::int64_t queued;
  };
  // A count of 100 gives -1, the inner call's answer to it above; the other bad counts give 4. The
  // cases share one queue, hence the comparison with the level before each call.
  const Case cases[] = {{240, 4, 0}, {320, 0, 320}, {100, -1, 0}, {0, 4, 0}, {-160, 4, 0}, {1120, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const std::int64_t before = AecmRingBufStored(aecm->farQueue);
    EXPECT_EQ(Aecmaec_BufferFarend(aec.get(), far.data(), c.count), c.result);
    EXPECT_EQ(AecmRingBufStored(aecm->farQueue) - before, c.queued);
  }
  EXPECT_EQ(Aecmaec_BufferFarend(aec.get(), nullptr, 160), 2);
  EXPECT_EQ(Aecmaec_BufferFarend(nullptr, far.data(), 160), 2);
  // Filling beyond 4000 samples drops the excess and reports it.
  int result = 0;
  // The queue already holds 320 samples from the cases above. 23 blocks of 160 bring it to exactly
  // 4000, so the remaining seven calls find it full, and the last result must be -1.
  for (int i = 0; i < 30; ++i) result = Aecmaec_BufferFarend(aec.get(), far.data(), 160);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(AecmRingBufStored(aecm->farQueue), 4000);
}

TEST(AecCore, FarEndIsConvertedToTheInternalRate) {
  AecPtr aec = AecCreate();
  ASSERT_EQ(Aecmaec_Init(aec.get(), 48000, 16000, 16000, 1), 0);
  std::vector<std::int16_t> far(3360, 700);
  // 960 samples at 48 kHz are 20 ms, which is 320 samples at the internal 16 kHz.
  EXPECT_EQ(Aecmaec_BufferFarend(aec.get(), far.data(), 960), 0);
  EXPECT_EQ(AecmRingBufStored(aec->canceller->farQueue), 320);
  // 70 ms converts to 1120 samples, more than the 960-sample work buffer: refused whole.
  EXPECT_EQ(Aecmaec_BufferFarend(aec.get(), far.data(), 3360), 4);
  EXPECT_EQ(AecmRingBufStored(aec->canceller->farQueue), 320);
}

TEST(AecCore, Statistics) {
  AecPtr aec = AecCreate();
  std::int32_t rec[10];
  Aecmaec_GetStats(aec.get(), rec);
  EXPECT_EQ(std::vector<std::int32_t>(rec, rec + 10),
            (std::vector<std::int32_t>{100, 100, 99, 100, 100, 1, 0, 0, 0, 0}));
  struct Case {
    int nearCount;
    double nearSum;
    int echoCount;
    double echoSum;
    std::int32_t speech, echo, diff;
  };
  // A level is its sum divided by its count once the count reaches 2000: -60000 / 2000 = -30.
  // Below that it stays 100. The difference is -30 - (-50) = 20, and the last row's 200 is capped
  // at 101. Values 97, 98 and 99 mean only speech, only echo or neither was measured.
  const Case cases[] = {
      {1999, -60000.0, 0, 0.0, 100, 100, 99},
      {2000, -60000.0, 0, 0.0, -30, 100, 97},
      {0, 0.0, 2000, -100000.0, 100, -50, 98},
      {2000, -60000.0, 2000, -100000.0, -30, -50, 20},
      {2000, 200000.0, 2000, -200000.0, 100, -100, 101},
  };
  for (const Case& c : cases) {
    AecPtr a = AecCreate();
    a->nearOnlyCount = c.nearCount;
    a->nearOnlySum = c.nearSum;
    a->echoCount = c.echoCount;
    a->echoSum = c.echoSum;
    Aecmaec_GetStats(a.get(), rec);
    EXPECT_EQ(rec[0], c.speech);
    EXPECT_EQ(rec[1], c.echo);
    EXPECT_EQ(rec[2], c.diff);
  }
  // There is no result to compare: the test is that both calls return.
  Aecmaec_GetStats(nullptr, rec);
  Aecmaec_GetStats(aec.get(), nullptr);
}

TEST(AecCore, LevelDetectorHysteresis) {
  AecmLevelDetector d;
  AecmLevelDetectReset(&d, 16000);
  for (int i = 0; i < 4000; ++i) Aecmaec_LevelDetect(&d, 20000);
  ASSERT_EQ(d.decision, 1);
  EXPECT_EQ(d.p, 20000.0f);
  // On silence the decision holds while the fast envelope stays at or above d + 1.414 f.
  int flips = 0;
  // Stops at the first change to 0, or after 20000 samples (1.25 s at 16 kHz) if none comes, which
  // the count after the loop would reveal.
  for (int i = 0; i < 20000 && flips == 0; ++i) {
    const float eBefore = d.e;
    const int decision = Aecmaec_LevelDetect(&d, 0);
    if (decision == 0) {
      ++flips;
      EXPECT_LT(d.e, d.d + d.k2 * d.f);
      EXPECT_GE(eBefore, 0.0f);
    } else {
      EXPECT_GE(d.e, d.d + d.k2 * d.f) << "sample " << i;
    }
  }
  EXPECT_EQ(flips, 1);
  // A reset keeps the decision.
  d.decision = 1;
  // The decision was 0 after the loop, so it is set to 1 first; otherwise a reset that cleared it
  // would go unnoticed.
  AecmLevelDetectReset(&d, 8000);
  EXPECT_EQ(d.decision, 1);
  EXPECT_FLOAT_EQ(d.a, 0.998002f);
}

}  // namespace
}  // namespace VELM_AACLIB_SDK
