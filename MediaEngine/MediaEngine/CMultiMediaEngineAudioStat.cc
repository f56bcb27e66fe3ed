// The media engine's audio statistics: the room engine's packet reports, the full computation of
// the audio statistics record from the audio engine's interfaces, the jitter, speech-break,
// engine-information and AGC read-outs, and the DSP figures of the statistics report.

#include <algorithm>
#include <cstring>
#include <memory>

#include "MediaEngine/MediaEngine/AudioSinks.h"
#include "MediaEngine/MediaEngine/CMultiMediaEngine.h"
#include "MediaEngine/VideoCtrl/QualityScore.h"
#include "MediaEngine/include/LogWriter.h"
#include "MediaEngine/include/MEServices.h"
#include "libOSCpp/SysGetTickCount.h"
#include "libSpeechEngine/include/SpeechEngine.h"
#include "libSpeechEngine/include/VELMEngieStatInterface.h"
#include "proto/mediaengine/quality_report_VER195.pb.h"

#ifndef MELOG
#define MELOG(level, ...) AVLOG(level, "CMultiMediaEngine", __VA_ARGS__)
#endif

namespace {

// Caps both the user list and the jitter list. The stack arrays in ComputeAudioStatLocked are
// sized by it, so counts coming back from the engine are clamped to it before they are used as
// loop bounds.
constexpr int kMsMaxUsers = 10;
// The word counts here are strides into the flat arrays the engine fills: entry i starts at i *
// words. They have to match the layout the engine interfaces write.
constexpr int kMsUserWords = 8;
constexpr int kMsJitterWords = 9;
constexpr int kMsBreakEntries = 32;
constexpr int kMsBreakWords = 8;
// How long the receive rate may stand without new audio packets before step 6 of
// ComputeAudioStatLocked sets it to 0.
constexpr std::int64_t kMsRecvIdleMs = 6000;

using MsAecInfo = VELM_AACLIB_SDK::AecInfoRecord;

// Bucket of a percentage or score: 0, 1-10, 11-20, 21-30, 31-40, 41-50; −1 above 50.
int MsBucket(std::uint32_t value) {
  if (value == 0) return 0;
  if (value > 50) return -1;
  return static_cast<int>((value - 1) / 10 + 1);
}

// `value` with `byte` shifted in at the low end.
std::uint64_t MsShiftIn(std::uint64_t value, std::uint32_t byte) {
  return (value << 8) | (byte & 0xFF);
}

}  // namespace

// Takes dspMu_ itself, so the caller must not hold that mutex already. The break counters cleared
// here are guarded by statMu_ elsewhere, which the caller is expected to hold; this gives the same
// order, statMu_ then dspMu_, as in ComputeAudioStatLocked.
void CMultiMediaEngine::ResetAudioStatsLocked() {
  std::fill(std::begin(breakClasses_), std::end(breakClasses_), 0U);
  std::fill(std::begin(breakScores_), std::end(breakScores_), 0U);
  std::fill(std::begin(breakSubScores_), std::end(breakSubScores_), 0U);
  breakValid_ = breakScoreSum_ = breakSubScoreSum_ = 0;
  m_audioBigBreak = m_audioSmallBreak = 0;
  for (int k = 0; k < 2; ++k) {
    for (auto& b : jitterBuckets_[k]) b = 0;
    jitterSum_[k] = 0;
    jitterCount_[k] = 0;
  }
  for (auto& t : packetTypes_) t = 0;
  packetBytes_ = 0;
  std::lock_guard<std::mutex> lock(dspMu_);
  std::fill(std::begin(aecInfo_), std::end(aecInfo_), 0);
  std::fill(std::begin(agcInfo_), std::end(agcInfo_), 0);
  // Elements 1 and 2 are the levels before and after AGC. Until the next DSP update
  // GetAudioAGCInfo hands them out as 0xFFFFFFFF and the quality report carries -1.
  agcInfo_[1] = agcInfo_[2] = -1;
  vadInfo_[0] = vadInfo_[1] = 0;
  cngInfo_[0] = cngInfo_[1] = 0;
  howlingInfo_ = 0;
  std::memset(deviceInfo_, 0, sizeof deviceInfo_);
}

// The two values are only parked here. They reach the statistics record as flowFirst and
// flowSecond at the next full computation.
void CMultiMediaEngine::SetAudioFlow(std::uint32_t first, std::uint16_t second) {
  flowFirst_ = first;
  flowSecond_ = second;
}

// Stores the plain average over the list for the alert test in ComputeAudioStatLocked. A null or
// empty list leaves both averages at 0, so peers then cannot raise the alert.
void CMultiMediaEngine::UpdatePeerNetInfo(const std::vector<const MEPeerNetInfo*>* peers) {
  peerLoss_ = 0;
  peerDelay_ = 0;
  if (!peers || peers->empty()) return;
  // 64-bit sums keep many large 32-bit figures from wrapping before the division.
  std::uint64_t loss = 0;
  std::uint64_t delay = 0;
  for (const MEPeerNetInfo* p : *peers) {
    if (!p) continue;  // unreadable: skipped, still counted below
    loss += p->loss;
    delay += p->delay;
  }
  // The divisor is the list size, null entries included: losses of 100 and 300 plus one null entry
  // give 400 / 3 = 133.
  peerLoss_ = static_cast<std::uint32_t>(loss / peers->size());
  peerDelay_ = static_cast<std::uint32_t>(delay / peers->size());
}

// Passes false for `full`, so it reports the alert decided by the last full computation and is
// cheap to poll, but it never refreshes the figures.
bool CMultiMediaEngine::IsAudioNetAlert() {
  ::AudioStat scratch;
  GetAudioStat(&scratch, false);
  return scratch.netAlert != 0;
}

// Feeds the counters that GetAudioJitterStat turns into shares. The byte total grows for invalid
// records too; everything else counts valid ones only.
void CMultiMediaEngine::UpdateAudioPacketStat(const MEAudioPacketStat& record) {
  if (record.valid) {
    const std::uint32_t figures[2] = {record.first, record.second};
    for (int k = 0; k < 2; ++k) {
      jitterSum_[k] += figures[k];
      ++jitterCount_[k];
      // A figure above 50 has no bucket but is already in the sum and the count. The bucket shares
      // can therefore add up to less than 200 while the average still reflects the large values.
      const int bucket = MsBucket(figures[k]);
      if (bucket >= 0) ++jitterBuckets_[k][bucket];
    }
    // The bound keeps the index inside the type counters. Types from 8 up are left out here,
    // though their figures were counted above.
    if (record.type < 8) ++packetTypes_[record.type];
  }
  packetBytes_ += record.bytes;
}

// Packs each figure into seven bytes: six bucket shares from bucket 0 down to bucket 5, then the
// average in the lowest byte. Four records with 0, 5, 5 and 60 give shares 50 and 100, four zeros
// and the average 65 / 4 = 17 if the sum is 65, that is with 60 replaced by 55; both lie above 50
// and fall in no bucket.
void CMultiMediaEngine::GetAudioJitterStat(std::uint64_t* out1, std::uint64_t* out2,
                                           std::uint64_t* outTotal, std::uint64_t* outTypes) {
  std::uint64_t* outs[2] = {out1, out2};
  for (int k = 0; k < 2; ++k) {
    const std::uint32_t count = jitterCount_[k].load();
    // Avoids a division by zero and leaves the output word as the caller passed it, so callers
    // that need a defined value must clear it first.
    if (count == 0) continue;
    std::uint64_t v = 0;
    for (int b = 0; b < 6; ++b) v = MsShiftIn(v, jitterBuckets_[k][b].load() * 200 / count);
    v = MsShiftIn(v, jitterSum_[k].load() / count);
    if (outs[k]) *outs[k] = v;
    if (k == 0 && outTypes) {
      // Unlike the two figure words, this one starts from what the caller's word already holds and
      // shifts the type shares in below it.
      std::uint64_t t = *outTypes;
      for (const auto& type : packetTypes_) t = MsShiftIn(t, type.load() * 200 / count);
      *outTypes = t;
    }
  }
  // Written even when no valid record has arrived, since the byte total does not depend on
  // validity.
  if (outTotal) *outTotal = packetBytes_.load() / 2;
}

// Works like GetAudioJitterStat but on the break scores, with breakValid_ as the divisor. All
// three words are shifted into, not overwritten, so they must be 0 on entry for a clean result. It
// locks statMu_ and must not be called with that mutex held.
void CMultiMediaEngine::GetAudioBreakStat(std::uint64_t* outScores, std::uint64_t* outSubScores,
                                          std::uint64_t* outClasses) {
  std::lock_guard<std::mutex> lock(statMu_);
  const std::uint32_t n = breakValid_;
  // With no valid score yet, nothing is written and the division by n below is avoided.
  if (n == 0) return;
  if (outScores) {
    for (std::uint32_t b : breakScores_) *outScores = MsShiftIn(*outScores, b * 200 / n);
    *outScores = MsShiftIn(*outScores, breakScoreSum_ / n);
  }
  if (outSubScores) {
    for (std::uint32_t b : breakSubScores_) *outSubScores = MsShiftIn(*outSubScores, b * 200 / n);
    *outSubScores = MsShiftIn(*outSubScores, breakSubScoreSum_ / n);
  }
  if (outClasses) {
    for (std::uint32_t c : breakClasses_) *outClasses = MsShiftIn(*outClasses, c * 200 / n);
  }
}

// Writes four words, so `out` must have room for them: the engine's init result, the RS-FEC value
// and the two break totals. GetAudioStatus unpacks them in this order.
bool CMultiMediaEngine::GetAudioEngineInfo(std::int32_t* out) {
  if (!out) return false;
  out[0] = initEngineResult_.load();
  std::int32_t rsFec = 0;
  VELM_AACLIB_SDK::CVELMRsFEC* rs = nullptr;
  if (GetEngineInterface("velm_rsfec", reinterpret_cast<void**>(&rs)) && rs) {
    int count = 0;
    rs->GetRsFecStatCount(&count);
    // The list call runs only when there are entries, with a buffer of nine words for each. Only
    // the separate `value` is kept; without the interface or entries the word stays 0.
    if (count > 0) {
      std::vector<std::int32_t> entries(static_cast<std::size_t>(count) * 9);
      std::uint32_t value = 0;
      rs->GetRsFecStatList(entries.data(), &count, &value);
      rsFec = static_cast<std::int32_t>(value);
    }
  }
  out[1] = rsFec;
  {
    std::lock_guard<std::mutex> lock(statMu_);
    // The totals are doubles built from per-computation averages, and the cast drops the fraction:
    // 2.5 is reported as 2.
    out[2] = static_cast<std::int32_t>(m_audioBigBreak);
    out[3] = static_cast<std::int32_t>(m_audioSmallBreak);
  }
  VELM_AACLIB_SDK::CVELMSpeechBreakDetect* detect = nullptr;
  if (GetEngineInterface("velm_SpeechBreakDetect", reinterpret_cast<void**>(&detect)) && detect) {
    std::uint8_t summary[12] = {};
    detect->GetSpeechBreakInfo(summary);
  }
  return true;
}

// Returns the values stored by the last UpdateAudioDSPStatistic without asking the engine. They
// are copied under dspMu_ and logged after it is released, so the log call does not hold up other
// users of the mutex.
bool CMultiMediaEngine::GetAudioAGCInfo(std::uint32_t* enabled, std::uint32_t* before,
                                        std::uint32_t* after) {
  if (!enabled || !before || !after) return false;
  std::int32_t word;
  std::int32_t levelBefore;
  std::int32_t levelAfter;
  {
    std::lock_guard<std::mutex> lock(dspMu_);
    word = agcInfo_[0];
    levelBefore = agcInfo_[1];
    levelAfter = agcInfo_[2];
  }
  *enabled = static_cast<std::uint32_t>(word);
  *before = static_cast<std::uint32_t>(levelBefore);
  *after = static_cast<std::uint32_t>(levelAfter);
  // Made unsigned so that the shift by 24 cannot drag the sign bit along. A word of 0x01020304 is
  // logged as 1,2,3,4; the top byte is the one the quality report uses as the AGC state.
  const auto w = static_cast<std::uint32_t>(word);
  MELOG(2,
        "Get Audio AGC Info engbled_agc:[0x%x=>%d,%d,%d,%d], level_before_agc: %d, "
        "level_after_agc:%d\r\n",
        w, static_cast<int>(w >> 24), static_cast<int>((w >> 16) & 0xFF),
        static_cast<int>((w >> 8) & 0xFF), static_cast<int>(w & 0xFF), levelBefore, levelAfter);
  return true;
}

// Refreshes the cached DSP figures read by GetAudioAGCInfo and GetQualityReportAudioStats. The
// engine is queried with dspMu_ released, and the mutex is held only for the copies. If an
// interface is missing, the figures it would have supplied keep their previous values.
void CMultiMediaEngine::UpdateAudioDSPStatistic() {
  VELM_AACLIB_SDK::CVELMAecCtrl* aec = nullptr;
  if (!GetEngineInterface("velm_AecInfo", reinterpret_cast<void**>(&aec)) || !aec) {
    MELOG(1, "MultiMediaEngine::UpdateAudioDSPStatistic pAecCtrl == NULL");
    return;
  }
  MsAecInfo info;
  aec->GetAecInfo(&info);
  VELM_AACLIB_SDK::CVELMDSPCtrl* dsp = nullptr;
  {
    std::lock_guard<std::mutex> lock(dspMu_);
    // The copy length is that of the record, so aecInfo_ must be at least as large as MsAecInfo.
    // It is stored before the DSP interface is looked up, so a failure there still leaves fresh
    // AEC figures.
    std::memcpy(aecInfo_, &info, sizeof info);
  }
  if (!GetEngineInterface("velm_DSPctrl", reinterpret_cast<void**>(&dsp)) || !dsp) {
    MELOG(1, "MultiMediaEngine::UpdateAudioDSPStatistic pDSPCtrl == NULL");
    return;
  }
  std::int32_t agc[8] = {};
  std::int32_t vad[2] = {};
  std::int32_t cng[2] = {};
  std::int32_t howling = 0;
  {
    // Starts the local buffers from the stored figures, so whatever a GetDspInfo call leaves
    // unwritten keeps its last reading instead of turning into 0 when the buffers are copied back.
    std::lock_guard<std::mutex> lock(dspMu_);
    std::memcpy(agc, agcInfo_, sizeof agc);
    std::memcpy(vad, vadInfo_, sizeof vad);
    std::memcpy(cng, cngInfo_, sizeof cng);
    howling = howlingInfo_;
  }
  dsp->GetDspInfo("AGCinfo", agc, sizeof agc);
  dsp->GetDspInfo("VADinfo", vad, sizeof vad);
  dsp->GetDspInfo("antiDTX_CNGinfo", cng, sizeof cng);
  dsp->GetDspInfo("howlinginfo", &howling, sizeof howling);
  std::lock_guard<std::mutex> lock(dspMu_);
  std::memcpy(agcInfo_, agc, sizeof agc);
  std::memcpy(vadInfo_, vad, sizeof vad);
  std::memcpy(cngInfo_, cng, sizeof cng);
  howlingInfo_ = howling;
}

void CMultiMediaEngine::UpdateAudioDeviceStatistic() {
  VELM_AACLIB_SDK::CVELMEngieStatInterface* stat = nullptr;
  if (!GetEngineInterface("velm_engine_stat_interface_id", reinterpret_cast<void**>(&stat)) ||
      !stat) {
    MELOG(1, "CMultiMediaEngine::UpdateAudioDeviceStatistic pEngieStatInterface is NULL");
    return;
  }
  VELM_AACLIB_SDK::VelmDeviceInfo info;
  stat->GetDeviceInfo(&info);
  std::lock_guard<std::mutex> lock(dspMu_);
  // Here the length is that of the destination, so VelmDeviceInfo must be no smaller than
  // deviceInfo_.
  std::memcpy(deviceInfo_, &info, sizeof deviceInfo_);
}

// Fills the report from a snapshot taken under dspMu_, so the fields do not mix two stores of the
// same group. The figures are as old as the last DSP update; nothing is queried here.
bool CMultiMediaEngine::GetQualityReportAudioStats(
    morvane::av::brisa::quality::report_VER195::main_quality_report* report) {
  if (!report) return false;
  MsAecInfo aec;
  std::int32_t agc[8];
  std::int32_t vad[2];
  std::int32_t cng[2];
  std::int32_t howling;
  {
    std::lock_guard<std::mutex> lock(dspMu_);
    std::memcpy(&aec, aecInfo_, sizeof aec);
    std::memcpy(agc, agcInfo_, sizeof agc);
    std::memcpy(vad, vadInfo_, sizeof vad);
    std::memcpy(cng, cngInfo_, sizeof cng);
    howling = howlingInfo_;
  }
  // The cast comes before the shift so that a word with the top bit set gives a state of 0 to 255
  // and not a negative number.
  const std::uint32_t agcState = static_cast<std::uint32_t>(agc[0]) >> 24;
  auto* d = report->mutable_audio_dsp_info();
  d->set_value1(static_cast<std::uint32_t>(aec.ECState));
  d->set_value2(static_cast<std::uint32_t>(aec.SW));
  d->set_value3(aec.Diff);
  d->set_value4(static_cast<std::uint32_t>(aec.leakMS));
  d->set_value5(static_cast<std::uint64_t>(aec.DelayDS));
  MELOG(1, "AudioDSP AEC Report: ECState:%d, SW:%d, Diff:%d, leakMS:%d, DelayDS:%llu", aec.ECState,
        aec.SW, aec.Diff, aec.leakMS, static_cast<unsigned long long>(aec.DelayDS));
  d->set_value6(static_cast<std::uint32_t>(aec.NSstate));
  d->set_value7(aec.SpeechE);
  d->set_value8(aec.EchoE);
  d->set_value9(aec.SEDiff);
  d->set_value10(static_cast<std::uint32_t>(aec.ECDS));
  d->set_value11(aec.SNR);
  d->set_value12(aec.NoiseE);
  MELOG(1,
        "AudioDSP ANS Report: NSstate:%d, SpeechE:%d, EchoE:%d, SEDiff:%d, ECDS:%u, SNR:%d, "
        "NoiseE:%d",
        aec.NSstate, aec.SpeechE, aec.EchoE, aec.SEDiff, static_cast<unsigned>(aec.ECDS), aec.SNR,
        aec.NoiseE);
  d->set_value13(agcState);
  d->set_value14(agc[1]);
  d->set_value15(agc[2]);
  d->set_value16(0);
  MELOG(1, "AudioDSP AGC Report: AgcStae:%d, AgcBefordB:%d, AgcAfterdB:%d, ClipRate:%d",
        static_cast<int>(agcState), agc[1], agc[2], 0);
  // The state sits in element 1 and the rate in element 0, so the report order is the reverse of
  // the array order. The CNG pair below follows the same pattern.
  d->set_value17(static_cast<std::uint32_t>(vad[1]));
  d->set_value18(static_cast<std::uint32_t>(vad[0]));
  MELOG(1, "AudioDSP VAD Report: VadState:%d, VadSpeechRate:%d", vad[1], vad[0]);
  d->set_value19(static_cast<std::uint32_t>(cng[1]));
  d->set_value20(static_cast<std::uint32_t>(cng[0]));
  MELOG(1, "AudioDSP CNG Report: CNGState:%d, CNGTimeRate:%d", cng[1], cng[0]);
  d->set_value21(static_cast<std::uint32_t>(howling));
  MELOG(1, "AudioDSP Howling Report: HowlingState:%d", howling);
  // In protobuf, calling the mutable accessor is enough to mark the submessage as present, even
  // with no field set.
  report->mutable_audio_device_info();
  return true;
}

// With `full` the record is recomputed first; otherwise the last computed one is copied. statMu_
// is held across both steps, so a caller never gets a half-updated record, but may wait while
// another thread computes.
bool CMultiMediaEngine::GetAudioStat(::AudioStat* out, bool full) {
  if (!out || !m_pAudioEngine.load()) return false;
  std::lock_guard<std::mutex> lock(statMu_);
  if (full) ComputeAudioStatLocked();
  CopyAudioStat(out, audioStat_);
  return true;
}

// Must run with statMu_ held. It takes qosMu_, rateMu_, sinkMu_ and dspMu_ underneath it, one at a
// time, so code that holds one of those must not wait for statMu_, or the two can deadlock.
void CMultiMediaEngine::ComputeAudioStatLocked() {
  VELM_AACLIB_SDK::CSpeechEngine* pn = m_pAudioEngine.load();
  if (!pn) return;
  ::AudioStat& r = audioStat_;

  // 1. Per-user figures.
  std::int32_t users[kMsMaxUsers * kMsUserWords] = {};
  int userCount = 0;
  pn->GetRecvUserCount(&userCount);
  // The count is cut before the list call because `users` has room for only kMsMaxUsers entries,
  // and clamped again afterwards because the call gets a pointer to it and may change it.
  if (userCount > kMsMaxUsers) {
    MELOG(3, "nSize = %d\n", userCount);
    userCount = kMsMaxUsers;
  }
  if (userCount > 0) pn->GetRecvUserList(users, &userCount);
  userCount = std::clamp(userCount, 0, kMsMaxUsers);

  // 2. Jitter figures.
  std::int32_t jitter[kMsMaxUsers * kMsJitterWords] = {};
  int jitterCount = 0;
  VELM_AACLIB_SDK::CVELMJitterCtrl* jitterCtrl = nullptr;
  if (GetEngineInterface("velm_JitterInfo", reinterpret_cast<void**>(&jitterCtrl)) && jitterCtrl) {
    jitterCtrl->GetJitterStatCount(&jitterCount);
    jitterCount = std::clamp(jitterCount, 0, kMsMaxUsers);
    if (jitterCount > 0) jitterCtrl->GetJitterStatList(jitter, &jitterCount);
    jitterCount = std::clamp(jitterCount, 0, kMsMaxUsers);
  }

  // 3. Engine information.
  VELM_AACLIB_SDK::VelmAudioEngineInfo info;
  VELM_AACLIB_SDK::CVELMEngieStatInterface* stat = nullptr;
  if (GetEngineInterface("velm_engine_stat_interface_id", reinterpret_cast<void**>(&stat)) &&
      stat) {
    stat->getAudioEngineInfo(&info);
  }

  // 4. Speech breaks, off the main thread only.
  std::uint32_t breaks[kMsBreakEntries * kMsBreakWords] = {};
  std::uint32_t scores[kMsBreakEntries] = {};
  int breakCount = 0;
  VELM_AACLIB_SDK::CVELMSpeechBreakDetect* detect = nullptr;
  // The thread test comes first, so on the main thread the detector is not even looked up.
  // breakCount then stays 0, the break totals do not move and the member entries get no break
  // figures.
  if (!morvane::av::MEIsOnMainThread() &&
      GetEngineInterface("velm_SpeechBreakDetect", reinterpret_cast<void**>(&detect)) && detect) {
    // Passed in as the capacity of `breaks`, in entries, and read back as the number delivered.
    breakCount = kMsBreakEntries;
    detect->GetSpeechBreakList(breaks, &breakCount);
    breakCount = std::clamp(breakCount, 0, kMsBreakEntries);
    std::uint32_t flags[kMsBreakEntries] = {};
    int weights[kMsBreakEntries] = {};
    std::uint32_t sumLarge = 0;
    std::uint32_t sumSmall = 0;
    int counted = 0;
    for (int i = 0; i < breakCount; ++i) {
      const std::uint32_t* e = breaks + i * kMsBreakWords;
      // The first word packs two break counts: the small one in bits 8 to 15 and the large one in
      // bits 16 to 23.
      const std::uint32_t small = (e[0] >> 8) & 0xFF;
      const std::uint32_t large = (e[0] >> 16) & 0xFF;
      int minimum = 0;
      // Both counts are tripled and capped at 60 for the score: 15 becomes 45, while 25 would be
      // 75 and is passed as 60.
      scores[i] = AudioQualityScore(info.codecType, info.encSampleRate, e[5],
                                    std::min<std::uint32_t>(large * 3, 60),
                                    std::min<std::uint32_t>(small * 3, 60), &flags[i], &minimum);
      weights[i] = 1;
      // Every entry gets a score, but only those with a positive first id word and a nonzero e[4]
      // enter the break totals. The signed cast also rejects ids with the top bit set.
      if (static_cast<std::int32_t>(e[1]) > 0 && e[4] != 0) {
        sumLarge += large / 2;
        sumSmall += small / 2;
        ++counted;
        MELOG(1, "=XS= nTotalNum arSB_large[i] = %lu, arSB_small[i] = %lu, nBreakCount = %d",
              static_cast<unsigned long>(large), static_cast<unsigned long>(small), counted);
      }
    }
    if (counted > 0) {
      // Adds this round's average per counted entry to a running total that lasts until the reset.
      // Large counts of 8 and 5 are halved to 4 and 2, so 6 / 2 = 3.0 is added.
      m_audioBigBreak += static_cast<double>(sumLarge) / counted;
      m_audioSmallBreak += static_cast<double>(sumSmall) / counted;
      MELOG(1, "=XS= nTotalNum m_audioBigBreak = %f, m_audioSmallBreak = %f", m_audioBigBreak,
            m_audioSmallBreak);
    }
    bool valid = false;
    const std::uint32_t overall = WeightedAudioScore(breakCount, weights, scores, &valid);
    // The mask keeps the class in 0 to 7, as it indexes breakClasses_ below.
    const std::uint32_t klass = MajorityFlags(flags, breakCount) & 7;
    if (valid) {
      // The combined result carries the score in bits 8 to 15 and the sub-score in the low byte:
      // 0x0C05 means 12 and 5.
      const std::uint32_t score = (overall >> 8) & 0xFF;
      const std::uint32_t sub = overall & 0xFF;
      // Counts only valid rounds and is the divisor for all break shares and averages, so it has
      // to advance together with the sums and buckets here.
      ++breakValid_;
      breakScoreSum_ += score;
      breakSubScoreSum_ += sub;
      const int sb = MsBucket(score);
      if (sb >= 0) ++breakScores_[sb];
      const int ub = MsBucket(sub);
      if (ub >= 0) ++breakSubScores_[ub];
      ++breakClasses_[klass];
    }
  }

  // 5. Per-user entries.
  r.members.clear();
  for (int u = 0; u < userCount; ++u) {
    const std::int32_t* user = users + u * kMsUserWords;
    AudioMemberStat m;
    for (int k = 0; k < kMsUserWords; ++k) m.values[k] = static_cast<std::uint32_t>(user[k]);
    for (int j = 0; j < jitterCount; ++j) {
      const std::int32_t* jit = jitter + j * kMsJitterWords;
      // Two words identify a user, and both must match. Words 2 to 8 of the jitter entry then land
      // in values 8 to 14, right after the eight user words. The loop does not stop at a match, so
      // the last matching entry wins.
      if (jit[0] == user[0] && jit[1] == user[1]) {
        for (int k = 2; k < kMsJitterWords; ++k)
          m.values[6 + k] = static_cast<std::uint32_t>(jit[k]);
      }
    }
    for (int b = 0; b < breakCount; ++b) {
      const std::uint32_t* e = breaks + b * kMsBreakWords;
      // Break entries carry the same two ids in words 1 and 2. Their figures follow the jitter
      // words, in values 15 to 17.
      if (e[1] == static_cast<std::uint32_t>(user[0]) &&
          e[2] == static_cast<std::uint32_t>(user[1])) {
        m.values[15] = e[3] & 0xFF;
        m.values[16] = (e[3] >> 8) & 0xFF;
        m.values[17] = scores[b];
      }
    }
    r.members.push_back(m);
  }

  // 6. Receive figures.
  receivedAudio_.Tick();
  r.flow = receivedAudio_.GetRate(8) / 1000;
  {
    std::lock_guard<std::mutex> qos(qosMu_);
    std::uint32_t expected = 0;
    std::uint32_t received = 0;
    std::uint32_t jit = 0;
    float fraction = 0;
    Statistics(&recvStats_, &expected, &received, &jit, &fraction);
    r.total_package = expected;
    r.real_recv_pkg = received;
    // The comparison guards the unsigned subtraction: with 100 expected and 103 received, as
    // duplicates can cause, the loss is 0 and not 4294967293.
    r.lossCount = expected > received ? expected - received : 0;
    r.jitter = jit;
  }
  r.flowSecond = flowSecond_.load();
  {
    std::lock_guard<std::mutex> rate(rateMu_);
    const auto now = static_cast<std::int64_t>(VELM_AACLIB_SDK::SysGetTickCount());
    // The rate is cleared only if no packet arrived since the previous full computation and the
    // last audio tick is more than 6 seconds old. A short gap therefore keeps the last rate.
    if (recvAudioPackets_ == lastRecvAudioPackets_ && now - lastAudioTick_ > kMsRecvIdleMs) {
      recvAudioKbps_ = 0;
    }
    lastRecvAudioPackets_ = recvAudioPackets_;
    r.recvKbps = recvAudioKbps_;
  }
  r.flowFirst = flowFirst_.load();

  // 7. Send figures.
  std::shared_ptr<CNetWorkSinkImp> netSink;
  {
    // Copies the shared pointer under the mutex, which keeps the sink alive while it is queried
    // below without the lock, even if netSink_ is replaced meanwhile.
    std::lock_guard<std::mutex> sinkLock(sinkMu_);
    netSink = netSink_;
  }
  if (netSink) {
    r.sendCodecKbps = netSink->CodecRate();
    r.sendPacketKbps = netSink->PacketRate();
    MELOG(1,
          "Upload audio_enc_br:%2d kbps, audio_enc_pktbr:%2d kbps, audio_dec_pktbr:%2d kbps, "
          "m_dwflow:%2d kbps. \n",
          r.sendCodecKbps, r.sendPacketKbps, r.recvKbps, r.flow);
  }

  // 8. Engine information.
  std::memcpy(r.engineValues, &info, sizeof r.engineValues);
  // The range test keeps the loop inside the entry arrays. Each row of r.entries holds one
  // property and each column one decoder.
  if (info.decCount >= 1 && info.decCount <= static_cast<std::int32_t>(AudioStat::kMaxEntries)) {
    r.entryCount = static_cast<std::uint32_t>(info.decCount);
    for (int i = 0; i < info.decCount; ++i) {
      r.entries[0][i] = static_cast<std::uint32_t>(info.decCodecType[i]);
      r.entries[1][i] = static_cast<std::uint32_t>(info.decSampleRate[i]);
      r.entries[2][i] = static_cast<std::uint32_t>(info.decChannels[i]);
      r.entries[3][i] = static_cast<std::uint32_t>(info.decValue[i]);
      r.entries[4][i] = info.decUinLow[i];
    }
  }

  // 9. Thresholds and the network alert (second group: delay bound [5], loss bound [7]).
  std::copy(std::begin(thresholds_), std::end(thresholds_), r.thresholds);
  float downLoss = 0;
  {
    std::lock_guard<std::mutex> qos(qosMu_);
    downLoss = ProcessLossWindowEstimator().loss;
  }
  const std::uint32_t peerLoss = peerLoss_.load();
  const std::uint32_t peerDelay = peerDelay_.load();
  // Any one test is enough, and each is strict. With thresholds_[7] = 5 and thresholds_[5] = 300,
  // the alert needs a peer loss above 1000, a peer delay above 600 or a down loss above 5.
  const bool alert = peerLoss > 200U * static_cast<std::uint32_t>(thresholds_[7]) ||
                     peerDelay > 2U * static_cast<std::uint32_t>(thresholds_[5]) ||
                     downLoss > static_cast<float>(thresholds_[7]);
  r.netAlert = alert ? 1 : 0;
  if (alert) {
    MELOG(1, "!!!Alert!!! [Down Loss]: %d , [Up Loss]: %d , [Up Delay]: %d",
          static_cast<int>(downLoss), static_cast<int>(peerLoss), static_cast<int>(peerDelay));
  }

  // 10. DSP and device figures.
  UpdateAudioDSPStatistic();
  // The DSP and device figures go into their own members under dspMu_, not into the record, so a
  // missing interface there leaves everything computed above in place.
  UpdateAudioDeviceStatistic();
}

// The room engine's audio statistics operations.
bool CMultiMediaEngine::GetAudioStat(morvane::av::MEAudioStat* out, bool flag) {
  if (!out) return false;
  ::AudioStat stat;
  if (!GetAudioStat(&stat, flag)) return false;
  // The order is part of the contract with the reader of out->values, which gets these figures by
  // position only.
  const std::uint32_t values[8] = {stat.total_package, stat.real_recv_pkg, stat.lossCount,
                                   stat.recvKbps,      stat.flow,          stat.jitter,
                                   stat.sendCodecKbps, stat.audio_quality};
  std::copy(std::begin(values), std::end(values), out->values);
  out->lossModel = stat.further1;
  out->qualityEva = stat.audio_qualityeva;
  out->sendPacketKbps = stat.sendPacketKbps;
  // The member copy below writes every value into an array of kMemberWords, so a size mismatch has
  // to stop the build.
  static_assert(AudioMemberStat::kValues == morvane::av::MEAudioStat::kMemberWords);
  out->members.clear();
  for (const AudioMemberStat& m : stat.members) {
    std::array<std::uint32_t, morvane::av::MEAudioStat::kMemberWords> entry;
    std::copy(std::begin(m.values), std::end(m.values), entry.begin());
    out->members.push_back(entry);
  }
  return true;
}

bool CMultiMediaEngine::GetAudioStatus(morvane::av::MEAudioStatus* out) {
  // GetAudioEngineInfo does not check for an audio engine itself, so the check is made here.
  if (!out || !m_pAudioEngine.load()) return false;
  std::int32_t info[4] = {};
  if (!GetAudioEngineInfo(info)) return false;
  out->initResult = static_cast<std::uint32_t>(info[0]);
  out->fecResult = static_cast<std::uint32_t>(info[1]);
  out->bigBreaks = static_cast<std::uint32_t>(info[2]);
  out->smallBreaks = static_cast<std::uint32_t>(info[3]);
  return true;
}

// The return value only tells that `out` was written; the alert itself is in *out.
bool CMultiMediaEngine::GetAudioQualityFlag(std::int32_t* out) {
  if (!out) return false;
  *out = IsAudioNetAlert() ? 1 : 0;
  return true;
}

bool CMultiMediaEngine::GetAudioEncodeInfo(morvane::av::MEAudioEncodeInfo* out) {
  if (!out) return false;
  std::shared_ptr<CNetWorkSinkImp> netSink;
  {
    std::lock_guard<std::mutex> sinkLock(sinkMu_);
    netSink = netSink_;
  }
  // Without a network sink there are no send figures, and `out` is left untouched.
  if (!netSink) return false;
  out->values[0] = netSink->CodecRate();
  out->values[1] = netSink->PacketRate();
  out->values[2] = netSink->PacketsSent();
  return true;
}

// The type shares are computed but dropped. `a` and `b` keep the caller's values until a valid
// packet record has arrived, as nothing clears them here.
void CMultiMediaEngine::GetAudioStatTriple(std::uint64_t* a, std::uint64_t* b, std::uint64_t* c) {
  std::uint64_t types = 0;
  GetAudioJitterStat(a, b, c, &types);
}

// `video` selects the source: true gives the packet figures and type shares, false the break
// scores and classes. On a false return the words have already been cleared.
bool CMultiMediaEngine::GetQualityLevelWords(bool video, std::uint64_t* first,
                                             std::uint64_t* second, std::uint64_t* third) {
  // Both producers shift their bytes in above what the words held.
  for (std::uint64_t* p : {first, second, third}) {
    if (p) *p = 0;
  }
  if (video) {
    if (jitterCount_[0].load() == 0) return false;
    GetAudioJitterStat(first, second, nullptr, third);
    return true;
  }
  {
    // The inner scope releases statMu_ before GetAudioBreakStat locks it again; std::mutex is not
    // recursive, so holding it across the call would deadlock.
    std::lock_guard<std::mutex> lock(statMu_);
    if (breakValid_ == 0) return false;
  }
  GetAudioBreakStat(first, second, third);
  return true;
}

bool CMultiMediaEngine::GetVideoQualityBlock(std::uint64_t* a, std::uint64_t* b, std::uint64_t* c,
                                             std::uint64_t* d) {
  for (std::uint64_t* p : {a, b, c, d}) {
    if (p) *p = 0;
  }
  // Bytes alone are enough to succeed, because invalid records add to them. In that case `c` is
  // filled while the other words stay 0.
  if (jitterCount_[0].load() == 0 && packetBytes_.load() == 0) return false;
  GetAudioJitterStat(a, b, c, d);
  return true;
}

void CMultiMediaEngine::FillQualityReport(
    int which, morvane::av::brisa::quality::report_VER195::main_quality_report* report,
    const std::uint32_t*) {
  // Only block 0 is filled; for other values the report stays as it was. A null report is caught
  // by the called method.
  if (which == 0) GetQualityReportAudioStats(report);
}
