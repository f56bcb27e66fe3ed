// The topology's settings: codec, packet span and FEC, the jitter buffer and the echo canceller,
// speech processing, the DSP parameters by name and the parameter block.
#include <cmath>
#include <cstring>
#include <mutex>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AudCapBase.h"
#include "libSpeechEngine/AudRndBase.h"
#include "libSpeechEngine/AudioUnitCapture.h"
#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libSpeechEngine/AudioUnitRender.h"
#include "libSpeechEngine/aecmaec/AgcFeedbackEvent.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/StrmType.h"
#include "libStreamFramework/Tee.h"
#include "libVELM/FECDecParser.h"
#include "libVELM/FECEnc.h"
#include "libVELM/PNDec.h"
#include "libVELM/PNEnc.h"
#include "libVELM/PNTopo.h"
#include "libVELM/VELMEngineStat.h"
#include "libVELM/dmx.h"

namespace VELM_AACLIB_SDK {

namespace {

// SetCodec accepts these six ids as they are; 0x1003 and 0x1007 become kCodecHeAacV2 there, and
// other values kCodecSilk.
constexpr int kCodecPcm = 0x1001;
constexpr int kCodecSilk = 0x1006;
constexpr int kCodecHeAac = 0x100A;
constexpr int kCodecHeAacV2 = 0x100B;
constexpr int kCodecAacLc = 0x100C;
constexpr int kCodecOpus = 0x1021;

const char* TopoOnOff(bool on) { return on ? "[ON ]" : "[OFF]"; }

// An encoder setting: refused (logged with its name) when out of range, else handed to the
// encoder for its next reconfiguration; 0x80000001 without the encoder.
template <typename Change>
int UpdateEncoder(CAutoEncCtl* encoder, bool valid, const char* name, int value, Change change) {
  // Checked before the range, so a missing encoder is reported even for a bad value.
  if (encoder == nullptr) return SP_ENG_E_POINTER;
  if (!valid) {
    VELM_LOG(2, "[Warning][CPnTopo]: %s is Wrong, %d.\n", name, value);
    return -1;
  }
  // The new value and the reconfigure flag are set in one update. The lambda refers to locals of
  // this call and of the caller, so it must have run by the time UpdateSettings returns.
  encoder->UpdateSettings([&](AutoEncSettings& s) {
    change(s);
    s.reconfigure = true;
  });
  return 0;
}

// A pre-processing switch: logged when it changes, set on the node, mirrored in the engine's
// statistics; 0x80000001 without the node.
int SwitchPrep(CPrepCtl* prep, bool on, const char* name, bool (CPrepCtl::*is)(),
               void (CPrepCtl::*set)(bool), void (CVELMEngineStat::*mirror)(bool)) {
  if (prep == nullptr) return SP_ENG_E_POINTER;
  // The old state has to be compared before the switch is set. Node and statistics are written
  // even without a change, which keeps the two in step.
  if ((prep->*is)() != on) VELM_LOG(2, " Prep -- %s %s\n", name, TopoOnOff(on));
  (prep->*set)(on);
  (CVELMEngineStat::GetInstance()->*mirror)(on);
  return 0;
}

// A pre-processing switch as the engine reports it: off in the high-quality state, whatever the
// node holds.
bool PrepSwitchOn(CPrepCtl* prep, bool (CPrepCtl::*is)()) {
  if (prep == nullptr) return false;
  if (AudioUnitGenericImpl::GetInstance()->IsHighQualityState()) return false;
  return (prep->*is)();
}

}  // namespace

// ---- codec, packet, FEC ----

void CPnTopo::ApplyFramesPerPacket(int span) {
  // Divides the span between encoder and packetiser so that at most one of them groups frames. A
  // span of 60 gives SILK 3 encoder frames and 1 packetiser frame, but PCM 1 and 3.
  if (m_pAutoEnc == nullptr) return;
  // Read from the encoder's settings rather than m_nCodec, so the split follows what the encoder
  // has been given.
  const int codec = m_pAutoEnc->GetSettings().codec;
  int encoderFrames = 1;
  int packetiserFrames = 1;
  switch (codec) {
    case kCodecSilk:
    case 0x1007:
    case kCodecOpus:
      encoderFrames = span / 20;
      break;
    case kCodecHeAac:
    case kCodecHeAacV2:
      // The AAC cases use 2 or 4 frames instead of dividing: a span of 60 gives 2 here and 80
      // gives 4, while AAC-LC below changes over at 40.
      encoderFrames = span < 80 ? 2 : 4;
      break;
    case kCodecAacLc:
      encoderFrames = span < 40 ? 2 : 4;
      break;
    default:
      encoderFrames = 1;
      packetiserFrames = span / 20;
      break;
  }
  m_pAutoEnc->SetFramesPerPacket(encoderFrames, false);
  if (m_pPnEnc != nullptr) m_pPnEnc->SetConfiguredFramesPerPacket(packetiserFrames);
}

// Unsupported ids are replaced, not refused, so a caller gets 0 for them too. The null check
// follows the first replacement, so that warning is logged even without an encoder.
int CPnTopo::SetCodec(int codec, bool ignoreCodec) {
  if (codec == 0x1003 || codec == 0x1007) {
    VELM_LOG(2,
             "[Warning][CPnTopo]: The CELT codecs (0x1003, 0x1007) have been removed from the "
             "engine, requested 0x%X, use HE-AAC v2 instead.\n",
             codec);
    codec = kCodecHeAacV2;
  }
  if (m_pAutoEnc == nullptr) return SP_ENG_E_POINTER;
  switch (codec) {
    case kCodecHeAac:
    case kCodecHeAacV2:
    case kCodecPcm:
    case kCodecSilk:
    case kCodecAacLc:
    case kCodecOpus:
      break;
    default:
      VELM_LOG(2, "[Warning][CPnTopo]: Codec type is Wrong: %d, use SILK by defualt.\n", codec);
      codec = kCodecSilk;
      break;
  }
  // Holds the codec after replacement: a request for 0x1003 is later reported by GetCodec as
  // 0x100B.
  m_nCodec = codec;
  m_pAutoEnc->UpdateSettings([&](AutoEncSettings& s) {
    s.codec = codec;
    s.ignoreCodec = ignoreCodec;
    s.reconfigure = true;
  });
  return 0;
}

int CPnTopo::SetBitRate(int bitRate, bool useDefault) {
  // Records the request as soon as there is an encoder, ahead of the range check in UpdateEncoder,
  // so GetBitRate answers with what was asked for.
  if (m_pAutoEnc != nullptr) m_nBitRate = bitRate;
  return UpdateEncoder(m_pAutoEnc, bitRate >= 1, "BitRate", bitRate, [&](AutoEncSettings& s) {
    s.bitRate = bitRate;
    s.useDefaultBitRate = useDefault;
  });
}

int CPnTopo::SetInternalSampleRate(int rate, bool) {
  return UpdateEncoder(m_pAutoEnc, rate >= 1, "InternalSampleRate", rate,
                       [&](AutoEncSettings& s) { s.internalSampleRate = rate; });
}

int CPnTopo::SetComplexity(int complexity, bool) {
  // The unsigned cast checks both ends at once: 0 to 2 pass, and -1 becomes 4294967295 and is
  // refused.
  return UpdateEncoder(m_pAutoEnc, static_cast<unsigned>(complexity) <= 2u, "nComplexity",
                       complexity, [&](AutoEncSettings& s) { s.complexity = complexity; });
}

// Sets the encoder's count directly, past the span logic. The next call that runs
// ApplyFramesPerPacket, such as SetPacketSpan or SetRsFecParam, replaces it.
int CPnTopo::SetFramesPerPacket(int frames, bool defaultMode) {
  if (m_pAutoEnc == nullptr) return SP_ENG_E_POINTER;
  m_pAutoEnc->SetFramesPerPacket(frames, defaultMode);
  return 0;
}

// Brings the span to 20, 40, 60 or 80, the multiples ApplyFramesPerPacket divides by 20.
// Out-of-range input is corrected with a warning instead of being refused.
int CPnTopo::SetPacketSpan(int span) {
  if (m_pPnEnc == nullptr) return SP_ENG_E_POINTER;
  if (span > 80) {
    VELM_LOG(2, "[Warning][CPnTopo]: Packet span is too large, %d.\n", span);
    span = 80;
  } else if (span <= 0) {
    VELM_LOG(2, "[Warning][CPnTopo]: Packet span is Wrong, %d.\n", span);
    span = 20;
  }
  // Rounds to the nearest multiple: 49 gives 2.95, cut to 2 and so 40, while 50 gives 3.0 and so
  // 60. Spans 1 to 9 come out as 0, which the next line lifts to 1.
  int k = static_cast<int>(span / 20.0 + 0.5);
  if (k == 0) k = 1;
  // Stored before the encoder is checked, so the span is remembered for a later
  // ApplyFramesPerPacket even when this call returns an error.
  m_nPacketSpan = 20 * k;
  if (m_pAutoEnc == nullptr) return SP_ENG_E_POINTER;
  ApplyFramesPerPacket(m_nPacketSpan);
  return 0;
}

// Loss protection in the encoder and RS FEC exclude each other: a loss above 0 switches RS FEC off
// here, and SetRsFecParam with a non-zero n sets the loss to 0.
int CPnTopo::SetPacketLossPercentage(int loss, bool noLoss) {
  if (m_pAutoEnc == nullptr) return SP_ENG_E_POINTER;
  // The unclamped request is what GetPacketLossPercentage returns; the encoder gets it limited to
  // 0 to 100, so 150 is stored but applied as 100.
  m_nPacketLoss = loss;
  ApplyFramesPerPacket(m_nPacketSpan);
  int p = loss < 0 ? 0 : (loss > 100 ? 100 : loss);
  // The two setters call each other, but with 0 as the argument, and 0 does not trigger the call
  // back. That ends the recursion after one step.
  if (p != 0) SetRsFecParam(0, 0, false);
  m_pAutoEnc->UpdateSettings([&](AutoEncSettings& s) {
    s.lossPercent = p;
    s.noLoss = noLoss;
    s.reconfigure = true;
  });
  return 0;
}

int CPnTopo::GetCodec(int* codec) {
  if (codec == nullptr) return SP_ENG_E_POINTER;
  *codec = m_nCodec;
  return 0;
}
int CPnTopo::GetBitRate(int* bitRate) {
  if (bitRate == nullptr) return SP_ENG_E_POINTER;
  *bitRate = m_nBitRate;
  return 0;
}
int CPnTopo::GetPacketLossPercentage(int* loss) {
  if (loss == nullptr) return SP_ENG_E_POINTER;
  *loss = m_nPacketLoss;
  return 0;
}

int CPnTopo::SetRsFecParam(int n, int m, bool) {
  if (m_pAutoEnc == nullptr) return SP_ENG_E_POINTER;
  // The getters report this requested pair, even when the checks below replace it by 0 and 0 for
  // the encoders.
  m_nRsFecN = n;
  m_nRsFecM = m;
  ApplyFramesPerPacket(m_nPacketSpan);
  if (n != 0) SetPacketLossPercentage(0, false);
  // n must be 0 to 10 and m at most twice n: 4 and 8 pass, 4 and 9 fail because 8 < 9. A failed
  // check turns RS FEC off, and the function still returns 0.
  if (static_cast<unsigned>(n) > 10u || 2 * n < m) {
    VELM_LOG(2, "[ERROR][Received From Server]RS FEC N %d M %d\n", n, m);
    n = m = 0;
  } else if (static_cast<unsigned>(m) > 20u) {
    VELM_LOG(2, "[Received From Server]RS FEC N %d M %d\n", n, m);
    n = m = 0;
  }
  m_pAutoEnc->UpdateSettings([&](AutoEncSettings& s) {
    s.rsN = n;
    s.rsM = m;
  });
  // The FEC encoder must get the same checked pair as the audio encoder's settings above.
  if (m_pFecEnc != nullptr) m_pFecEnc->SetRsFecParam(n, m);
  return 0;
}

int CPnTopo::GetRsFecParam(int* n, int* m) {
  if (n == nullptr || m == nullptr) return SP_ENG_E_POINTER;
  *n = m_nRsFecN;
  *m = m_nRsFecM;
  return 0;
}

int CPnTopo::EnableFecMerge(bool enable) {
  if (m_pFecEnc == nullptr) return SP_ENG_E_POINTER;
  VELM_LOG(2, "[Received From Server]blEnableMerge %d\n", enable ? 1 : 0);
  m_pFecEnc->EnableFecMerge(enable);
  return 0;
}

// ---- jitter and echo canceller ----

int CPnTopo::SetJitterMinDelay(int ms) {
  for (int i = 0; i < m_nChannels; ++i) {
    // 0 asks for the default of 80. Channels without a jitter buffer are skipped, and the call
    // still returns 0.
    if (m_pChannels[i].jitter != nullptr) m_pChannels[i].jitter->SetMinDelay(ms == 0 ? 80 : ms);
  }
  return 0;
}

// The three values count as a set: if one is 0, the other two are ignored as well. For example
// 500, 0, 90 applies 1600, 2000, 100.
int CPnTopo::SetJitterParams(int floor, int ceiling, int percent) {
  const bool all = floor != 0 && ceiling != 0 && percent != 0;
  for (int i = 0; i < m_nChannels; ++i) {
    if (m_pChannels[i].jitter == nullptr) continue;
    if (all) {
      m_pChannels[i].jitter->SetDelayLimits(floor, ceiling, percent);
    } else {
      m_pChannels[i].jitter->SetDelayLimits(1600, 2000, 100);
    }
  }
  return 0;
}

int CPnTopo::GetAecInfo(void* record) {
  if (m_pAec == nullptr) return SP_ENG_E_POINTER;
  m_pAec->GetAecState(record);
  return 0;
}

// ---- speech processing ----

int CPnTopo::EnableVAD(bool on) {
  return SwitchPrep(m_pPrep, on, "VAD", &CPrepCtl::IsVAD, &CPrepCtl::SetVAD,
                    &CVELMEngineStat::SetVadState);
}

int CPnTopo::SetVADKind(int kind) {
  if (m_pPrep == nullptr) return SP_ENG_E_POINTER;
  m_pPrep->SetVADKind(kind);
  return 0;
}

// Can be false right after EnableVAD(true), because the high-quality state masks the switch
// without changing it.
bool CPnTopo::IsVADEnabled() { return PrepSwitchOn(m_pPrep, &CPrepCtl::IsVAD); }

int CPnTopo::EnableAGC(bool on) {
  return SwitchPrep(m_pPrep, on, "AGC", &CPrepCtl::IsAGC, &CPrepCtl::SetAGC,
                    &CVELMEngineStat::SetAgcState);
}

// Without the node: 0x80000001.
int CPnTopo::SetAGCFactor(int value) {
  if (m_pPrep == nullptr) return SP_ENG_E_POINTER;
  m_pPrep->SetAGCFactor(value);
  // Success returns the value itself, so callers must not test the result against 0. SetPreAGCDy
  // does the same.
  return value;
}

int CPnTopo::SetPreAGCDy(int value) {
  if (m_pPrep == nullptr) return SP_ENG_E_POINTER;
  m_pPrep->SetPreAGCDy(value);
  return value;
}

bool CPnTopo::IsAGCEnabled() { return PrepSwitchOn(m_pPrep, &CPrepCtl::IsAGC); }

// Does not go through SwitchPrep because this switch has no mirror in the engine statistics.
// IsHLSEnabled likewise reads the node directly, without the high-quality mask used for VAD and
// AGC.
int CPnTopo::EnableHLS(bool on) {
  if (m_pPrep == nullptr) return SP_ENG_E_POINTER;
  if (m_pPrep->IsHLS() != on) VELM_LOG(2, " Prep -- HLS %s\n", TopoOnOff(on));
  m_pPrep->SetHLS(on);
  return 0;
}

bool CPnTopo::IsHLSEnabled() { return m_pPrep != nullptr && m_pPrep->IsHLS(); }

// This switch lives on the echo canceller, not on the pre-processing node. Unlike the switches
// above, a missing node gives 0 and not an error.
int CPnTopo::EnableNS(bool on) {
  if (m_pAec == nullptr) return 0;
  if (m_pAec->IsNS() != on) VELM_LOG(2, "CAecmAec -- %s ANS.\n", on ? "Enable" : "Disable");
  m_pAec->SetNS(on);
  CVELMEngineStat::GetInstance()->SetNsState(on);
  VELM_LOG(2, "[Info][Warning]  HighQuality scene  support NS,%s\n", on ? "On" : "Off");
  return 0;
}

bool CPnTopo::IsNSEnabled() { return m_pAec != nullptr && m_pAec->IsNS(); }

// The argument is ignored and 0 returned, so the result does not show that nothing changed.
// EnableAgcW below does report its refusal, with -1.
int CPnTopo::SetAecKind(int) {
  VELM_LOG(2, " PNTopo -- Please use AECM-AEC, we do not support this one.\n");
  return 0;
}

int CPnTopo::EnableAgcW(bool) {
  VELM_LOG(2, "Not Support AgcW\n");
  return -1;
}

// Returns the gain as a factor, 80 percent giving 0.8. Without a mixer the error code is converted
// to float, which cannot hold 0x80000001 exactly.
float CPnTopo::SetPlayVolume(int percent) {
  if (m_pMix == nullptr) return static_cast<float>(SP_ENG_E_POINTER);
  m_pMix->SetOutputWeight(percent);
  return static_cast<float>(percent) / 100.0f;
}

int CPnTopo::GetExtraStat(void* record) {
  if (record != nullptr) std::memset(record, 0, 13 * 8);
  return 0;
}

// The 20-byte record is the id's low half, its high half, the weight and two durations that are
// logged as milliseconds. Name and size must match exactly.
int CPnTopo::SetTrackWeight(const char* name, const void* record, int size) {
  if (m_pMix == nullptr || name == nullptr || std::strcmp(name, "TrackWeightOption") != 0 ||
      size != 20 || record == nullptr) {
    return -1;
  }
  std::uint32_t lo = 0, hi = 0;
  float weight = 0, d1 = 0, d2 = 0;
  const auto* b = static_cast<const std::uint8_t*>(record);
  // Copied field by field because the caller's record need not be aligned for 32-bit access.
  std::memcpy(&lo, b, 4);
  std::memcpy(&hi, b + 4, 4);
  std::memcpy(&weight, b + 8, 4);
  std::memcpy(&d1, b + 12, 4);
  std::memcpy(&d2, b + 16, 4);
  if (weight < 0.0f || weight > 20.0f) {
    VELM_LOG(2, "[INFO] Set TrackWeight Failed, Out Order! (%u,%u,%f)\n", lo, hi, weight);
    return -1;
  }
  const std::uint64_t uid = (static_cast<std::uint64_t>(hi) << 32) | lo;
  bool matched = false;
  const int inputs = m_pMix->GetMixInputCount();
  for (int i = 0; i < inputs; ++i) {
    // The search goes on after a match, so every mixer input carrying this id gets the weight. If
    // there is none the call fails, and the weight is not kept for a user who appears later.
    if (m_pMix->GetInputUserId(i) != uid) continue;
    VELM_LOG(2, "[INFO] Set TrackWeight (%u,%u,%f[%fms,%fms]) u64:%llu\n", lo, hi, weight, d1, d2,
             static_cast<unsigned long long>(uid));
    m_pMix->SetInputWeight(i, weight, d1, d2);
    matched = true;
  }
  if (!matched) {
    VELM_LOG(2, "[INFO] Set TrackWeight Failed, Can't find uin! (%u,%u,%f)\n", lo, hi, weight);
    return -1;
  }
  return 0;
}

// Names are looked up just for nodes that exist, so a known name without its node gives -1.
// Otherwise 0 means the name was recognised, not that a value was applied: a negative level leaves
// the pre-AGC settings alone.
int CPnTopo::SetDspParam(const char* version, const char* name, int level, float value) {
  if (version == nullptr || name == nullptr) return -1;
  const bool v1 = std::strcmp(version, "DSP1.0") == 0;
  bool recognised = false;
  if (m_pPrep != nullptr && v1) {
    static const char* kVvol[3] = {"preAGCvvolmin", "preAGCvvolfst", "preAGCvvolmax"};
    for (int w = 0; w < 3; ++w) {
      if (std::strcmp(name, kVvol[w]) == 0) {
        recognised = true;
        if (level >= 0) m_pPrep->SetVvol(w, value);
      }
    }
    if (std::strcmp(name, "preAGCdy") == 0) {
      recognised = true;
      if (level >= 0) m_pPrep->SetPreAGCDy(static_cast<int>(value));
    } else if (std::strcmp(name, "preVADkind") == 0) {
      recognised = true;
      const int kind = static_cast<int>(value);
      // The value was cut to an integer, so 2.9 selects kind 2. Kinds outside 0 to 2 are ignored,
      // yet the call returns 0.
      if (kind >= 0 && kind <= 2) m_pPrep->SetVADKind(kind);
    }
  }
  if (m_pMix != nullptr && v1) {
    if (std::strcmp(name, "postAGCmoddB") == 0) {
      recognised = true;
      m_pMix->SetPostAgc(level, value);
    } else if (std::strcmp(name, "weights") == 0) {
      recognised = true;
      // Converts decibels to the percent scale SetPlayVolume also uses: 0 dB gives 100, and 6 dB
      // gives 199.5, cut to 199.
      m_pMix->SetOutputWeight(static_cast<int>(std::pow(10.0, value / 20.0) * 100.0));
    } else if (std::strcmp(name, "dtxcng") == 0) {
      recognised = true;
      m_pMix->SetAntiDtxLevel(value);
    } else if (std::strcmp(name, "grcng") == 0) {
      recognised = true;
      m_pMix->SetCngGain(value);
    } else if (std::strcmp(name, "howlingOn") == 0) {
      recognised = true;
      m_pMix->SetHowling(static_cast<int>(value));
      CVELMEngineStat::GetInstance()->SetHowlingState(static_cast<int>(value) != 0);
    }
  }
  return recognised ? 0 : -1;
}

namespace {
// Four texts for two yes-or-no questions, whether AGC covered all frames and whether the early
// input was all zero. GetDspInfo and GetPESVInfo both choose from them.
constexpr const char* kPesvShort =
    "[CPrep][GetPESVinfo]failed:speech time is too short to get pesv!\n";
constexpr const char* kPesvShortZero =
    "[CPrep][GetPESVinfo]failed:speech time is too short to get pesv!And from starttime 0 to "
    "min(endtime,3s) input is all zero!\n";
constexpr const char* kPesvNotAgc =
    "[CPrep][GetPESVinfo]failed:speech time is too short to get pesv!And m_bAGCOn is not always "
    "On...(Maybe it has never been On.)\n";
constexpr const char* kPesvNotAgcZero =
    "[CPrep][GetPESVinfo]failed:speech time is too short to get pesv!And m_bAGCOn is not always "
    "On...(Maybe it has never been On.)And from starttime 0 to min(endtime,3s) input is all "
    "zero!\n";
}  // namespace

// The name selects the record layout, and size must equal that layout's length exactly; a mismatch
// or a missing node falls through to the 1 at the end.
int CPnTopo::GetDspInfo(const char* name, void* record, int size) {
  if (name == nullptr || record == nullptr) return 1;
  auto* f = static_cast<std::int32_t*>(record);
  if (std::strcmp(name, "AGCinfo") == 0 && size == 32 && m_pPrep != nullptr) {
    PrepDspStats s;
    m_pPrep->GetDspStats(&s);
    // True when AGC is on now and the AGC frame count equals the total, so frames processed while
    // it was off make it false.
    const bool allAgc = s.agcFrames == s.frames && s.agcOn;
    const bool inOk = s.inCount > 500;
    // Exactly 500 is still too few; a level is used from 501 on.
    const bool outOk = s.outCount > 500;
    const bool zero = s.earlySilence != 0 && s.earlySilence != -1;
    int status = 0;
    // f[1] and f[2] are written just in the branches that have the matching level. Elsewhere they
    // keep what the caller put there, so the status in f[7] has to be read first.
    if (allAgc && inOk && outOk) {
      // Hundredths, cut toward zero: -23.456 becomes -2345.
      f[1] = static_cast<std::int32_t>(s.inLevel * 100);
      f[2] = static_cast<std::int32_t>(s.outLevel * 100);
      status = 1;
      VELM_LOG(2, "[CPrep][GetPESVinfo]get pesv success!\n");
    } else if (allAgc) {
      // With full AGC coverage both levels are needed; if one is too short the other is not
      // reported either.
      status = zero ? 3 : 2;
      VELM_LOG(2, "%s", zero ? kPesvShortZero : kPesvShort);
    } else if (inOk && outOk) {
      f[1] = static_cast<std::int32_t>(s.inLevel * 100);
      f[2] = static_cast<std::int32_t>(s.outLevel * 100);
      status = 6;
      VELM_LOG(2, "[CPrep][GetPESVinfo]get pesv success!Not all frames are agced!\n");
    } else if (inOk) {
      f[1] = static_cast<std::int32_t>(s.inLevel * 100);
      status = 4;
      VELM_LOG(2,
               "[CPrep][GetPESVinfo]get agcin-pesv success!Not all frames are agced!agcoutpcm "
               "too short to get pesv!\n");
    } else if (outOk) {
      f[2] = static_cast<std::int32_t>(s.outLevel * 100);
      VELM_LOG(2,
               "[CPrep][GetPESVinfo]get agcout-pesv success!Not all frames are agced!agcinpcm "
               "too short to get pesv!\n");
      // With just the output level available, the status also tells the gain mode: -20 gives 9, -5
      // gives 5 and others 10.
      status = s.agcGainMode == -20 ? 9 : (s.agcGainMode == -5 ? 5 : 10);
    } else {
      status = zero ? 8 : 7;
      VELM_LOG(2, "%s", zero ? kPesvNotAgcZero : kPesvNotAgc);
    }
    f[3] = static_cast<std::int32_t>(m_pPrep->GetVvol(0));
    f[4] = static_cast<std::int32_t>(m_pPrep->GetVvol(1));
    f[5] = static_cast<std::int32_t>(m_pPrep->GetVvol(2));
    f[6] = m_pPrep->GetPreAGCDy();
    f[7] = status;
    // Packs the status and the low bytes of f[4], f[3] and f[5], in that order, so it must come
    // after they are set. Status 1 with f[3] to f[5] at 10, 20 and 30 gives 0x01140A1E; a negative
    // -20 is packed as 0xEC.
    f[0] = static_cast<std::int32_t>((static_cast<std::uint32_t>(status) << 24) |
                                     ((static_cast<std::uint32_t>(f[4]) & 0xFF) << 16) |
                                     ((static_cast<std::uint32_t>(f[3]) & 0xFF) << 8) |
                                     (static_cast<std::uint32_t>(f[5]) & 0xFF));
    return 0;
  }
  if (std::strcmp(name, "VADinfo") == 0 && size == 8 && m_pPrep != nullptr) {
    PrepDspStats s;
    m_pPrep->GetDspStats(&s);
    if (m_pPrep->IsVAD()) {
      f[1] = m_pPrep->GetVADKind() + 1;
      // The share of voice frames in ten-thousandths: 30 of 120 gives 2500. The cast to double
      // matters, as integer division would give 0 for a partial share.
      f[0] = s.frames > 0
                 ? static_cast<std::int32_t>(static_cast<double>(s.voiceFrames) / s.frames * 10000)
                 : 0;
    } else {
      f[0] = 0;
      f[1] = s.frames > 0 ? 8 : 9;
    }
    return 0;
  }
  if (std::strcmp(name, "antiDTX_CNGinfo") == 0 && size == 8 && m_pMix != nullptr) {
    int cng = 0, frames = 0;
    m_pMix->GetCngCounts(&cng, &frames);
    // f[1] tells the cases apart: 1 for active, 2 for off with frames mixed, 3 for off with no
    // frames yet.
    if (m_pMix->GetAntiDtxLevel() != 0.0f) {
      f[1] = 1;
      f[0] = frames > 0 ? static_cast<std::int32_t>(static_cast<double>(cng) / frames * 10000) : 0;
    } else {
      f[0] = 0;
      f[1] = frames > 0 ? 2 : 3;
    }
    return 0;
  }
  if (std::strcmp(name, "howlinginfo") == 0 && size == 4 && m_pMix != nullptr) {
    f[0] = m_pMix->GetHowling() != 0 ? m_pMix->GetHowlingState() + 1 : 4;
  }
  return 1;
}

// Returns 2 with input and output figures, 1 with input alone, 0 with neither. The record needs
// room for 14 floats, and the two strings are filled in even when the result is 0.
int CPnTopo::GetPESVInfo(char* header, char* version, float* record) {
  if (m_pPrep == nullptr) return -1;
  if (header == nullptr || version == nullptr || record == nullptr) return -1;
  // The lengths 7 and 8 include the terminating zero, so the buffers need at least that much room.
  std::memcpy(header, "DSP1.0", 7);
  std::memcpy(version, "PESV1.0", 8);
  PrepDspStats s;
  m_pPrep->GetDspStats(&s);
  const bool allAgc = s.agcFrames == s.frames && s.agcOn;
  const bool inOk = s.inCount > 500;
  const bool outOk = s.outCount > 500;
  const bool zero = s.earlySilence != 0 && s.earlySilence != -1;
  // Shared by both success cases. It leaves record[4] to record[11] alone, so after a result of 1
  // those still hold the caller's values.
  auto fillIn = [&] {
    record[0] = s.inLevel;
    record[1] = s.inScore;
    record[2] = -150.0f;
    record[3] = 0.0f;
    record[12] = 1.0f;
    record[13] = 1.0f;
  };
  if (allAgc && inOk && outOk) {
    fillIn();
    record[4] = s.outLevel;
    record[5] = s.outScore;
    record[6] = -150.0f;
    record[7] = 0.0f;
    record[8] = m_pPrep->GetVvol(0);
    record[9] = m_pPrep->GetVvol(1);
    record[10] = m_pPrep->GetVvol(2);
    record[11] = static_cast<float>(m_pPrep->GetPreAGCDy());
    VELM_LOG(2, "[CPrep][GetPESVinfo]get pesv success!\n");
    return 2;
  }
  // Without full AGC coverage the output figures are withheld even if enough output was measured.
  if (!allAgc && inOk) {
    fillIn();
    VELM_LOG(2,
             "[CPrep][GetPESVinfo]get pesv success!But not all frames are agced,so we don't "
             "output pesv_agced!\n");
    return 1;
  }
  if (allAgc) {
    VELM_LOG(2, "%s", zero ? kPesvShortZero : kPesvShort);
  } else {
    VELM_LOG(2, "%s", zero ? kPesvNotAgcZero : kPesvNotAgc);
  }
  // 5.678 in these two fields marks all-zero early input. Without that mark a result of 0 leaves
  // the record untouched.
  if (zero) {
    record[1] = 5.678f;
    record[3] = 5.678f;
  }
  return 0;
}

// A destination shorter than the block gets nothing (the block would not fit).
int CPnTopo::GetParamBlock(std::uint8_t* dst, int length) {
  if (dst == nullptr || length < kParamBlockBytes) return -1;
  // Clears the whole destination, so bytes beyond the block read as zero. GetParamBlockLen gives
  // the smallest length accepted here.
  std::memset(dst, 0, static_cast<std::size_t>(length));
  std::memcpy(dst, m_paramBlock, kParamBlockBytes);
  return 0;
}

int CPnTopo::GetParamBlockLen(int* length) {
  if (length == nullptr) return -1;
  *length = kParamBlockBytes;
  return 0;
}

// Same contract as GetParamBlock for a single byte: dst[0] gets the value and the rest of the
// given length is zeroed.
int CPnTopo::GetParamByte(std::uint8_t* dst, int length) {
  if (dst == nullptr || length < 1) return -1;
  std::memset(dst, 0, static_cast<std::size_t>(length));
  dst[0] = m_paramByte;
  return 0;
}

int CPnTopo::GetParamByteLen(int* length) {
  if (length == nullptr) return -1;
  *length = 1;
  return 0;
}

}  // namespace VELM_AACLIB_SDK
