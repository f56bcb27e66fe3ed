/*
 * Capture frames are cleaned up, measured and gated on their way to the encoder. ProcessInput
 * queues the frame, lets observers work on it, runs voice detection and gain control, and leaves
 * its verdict in m_bSendFlag. ProcessOutput then pops one queued frame and delivers, silences or
 * drops it by that flag, so the two are meant to alternate, one output per input. StartParser must
 * come first, because it sizes the analysis buffers and calls Configure, which derives the DSP
 * states from the input type and runs again on a format change. Counters and level records are
 * shared with GetPesvRecord through m_pesvMutex.
 */
#include "libSpeechEngine/prep.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/aecmaec/AecmNodeHelpers.h"
#include "libSpeechEngine/aecmaec/AgcFeedbackEvent.h"
#include "libStreamFramework/AudioUnitGeneric.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/StrmCtx.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

namespace {

std::atomic<std::uint32_t> g_prepError1{0};
// Bits are only ever ORed in, so each one stays set once raised, for all nodes of the process. 0x8
// is a frame of unexpected length, 0x10 missing analysis buffers, 0x20 a frame too long for them,
// and 0x80 a format that is not 16-bit.
std::atomic<std::uint32_t> g_prepError2{0};

// The device state in which a headset loop would be heard: no observer signals then.
bool PrepHeadsetState() {
  AudioUnitGeneric* unit = GetAudioUnitGeneric();
  CEngineStatPort* stat = CEngineStatPort::GetInstance();
  // If either service is absent the answer is false, so the observer signals are not held back.
  return unit != nullptr && unit->GetDevState() == 7 && stat != nullptr &&
         stat->IsHeadphonePluggedIn();
}

}  // namespace

std::uint32_t CPrep::GetErrorWord1() { return g_prepError1.load(); }
std::uint32_t CPrep::GetErrorWord2() { return g_prepError2.load(); }

CPrep::CPrep() : CXFormParserBase("prep") {
  // Both signals go to the observer installed when the frame arrives (user voice processing and
  // the voice changer change the frame in place before it is encoded).
  m_sigVoiceDispose.connect(&m_observerSlots,
                            [](int src, void* data, int bytes, const VelmAudioParam* format) {
                              CObserverPort* observer = CObserverPort::GetInstance();
                              if (observer == nullptr || format == nullptr) return;
                              observer->UserDefinedVoiceDispose(src, data, bytes,
                                                                format->sampleRate,
                                                                format->channels);
                            });
  m_sigVoiceChange.connect(&m_observerSlots,
                           [](void* data, int bytes, const VelmAudioParam* format) {
                             CObserverPort* observer = CObserverPort::GetInstance();
                             if (observer == nullptr || format == nullptr) return;
                             observer->VoiceChange(data, bytes, format->sampleRate,
                                                   format->channels);
                           });
}

CPrep::~CPrep() {
  m_sigVoiceDispose.disconnectAll();
  m_sigVoiceChange.disconnectAll();
  m_inputDump.Close();
  if (m_pCsv1 != nullptr) std::fclose(m_pCsv1);
  if (m_pCsv2 != nullptr) std::fclose(m_pCsv2);
  LogSummary(" ~Prep -- AGC %s\n", false);
  m_queue.Clear();
  BlockVadFree(&m_blockVad);
  SafeReleaseRefObj(&m_pType);
}

// Records of another size and unknown names are ignored, yet the result is still 0, so a caller
// cannot tell that a property had no effect.
int CPrep::SetProperty(const ParserProperty* p) {
  if (p == nullptr || p->size != 536) return 0;
  if (std::strcmp(p->name, "EnableInputDump") == 0) {
    m_bInputDump = p->value != 0;
    // With a type and a context at hand the dump opens at once; otherwise only the flag is kept,
    // and StartParser opens a dump of its own later.
    if (m_bInputDump && m_pType != nullptr && m_pContext != nullptr) {
      OpenInputDump((m_pContext->m_strDumpDir + "PrundleInputDump.wav").c_str());
    } else if (!m_bInputDump) {
      m_inputDump.Close();
    }
  } else if (std::strcmp(p->name, "EnableDataDump") == 0) {
    // The CSV files are opened in StartParser, so switching this on takes effect at the next
    // start, while switching it off stops new rows at once.
    m_bDataDump = p->value != 0;
  }
  return 0;
}

void CPrep::OpenInputDump(const char* path) {
  if (m_pType == nullptr) return;
  m_inputDump.Open(path, m_pType->Format().channels, m_pType->Format().sampleRate);
}

// The node keeps its own copy of the type. If the allocation fails m_pType stays null, and
// ProcessInput then leaves frames unprocessed.
int CPrep::CheckInputType(const CParStrmType* type) {
  SafeReleaseRefObj(&m_pType);
  CPCMStrmType::CreateInstance(&m_pType);
  if (m_pType == nullptr) return SP_ENG_E_OUTOFMEMORY;
  m_pType->CopyFrom(type);
  return 0;
}

// The node does not convert the format, so the input type is the one output type, and there is
// none before an input type was set.
int CPrep::EnumOutputTypes(int index, CParStrmType** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (index != 0 || m_pType == nullptr) return SP_ENG_NO_MORE_ITEMS;
  return m_pType->Clone(out);
}

void CPrep::EnableAGC(bool on) {
  m_bAgcOn.store(on);
  // The reset drops the last gain word and the speech flag, so neither the pre-gain nor VAD kind 2
  // can go on using stale values when gain control is switched on again.
  if (!on) m_agc = AgcGainRecord{};
}

// The three volumes are only stored here. ApplyAgcSettingsIfChanged carries them to the gain
// control at the next StartParser or ProcessInput.
void CPrep::SetAGCParams(float volMin, float volMax, float volFast, int dy) {
  m_set[0] = volMin;
  m_set[1] = volMax;
  m_set[2] = volFast;
  m_nAgcDy.store(dy);
}

void CPrep::SetSendSwitch(bool on) {
  m_bSendSwitch.store(on);
  if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) stat->OnSendSwitch(on);
}

void CPrep::Notify1001(std::intptr_t a, std::intptr_t b) { RaiseListenerEvent(1001, a, b); }

void CPrep::ApplyAgcSettingsIfChanged(bool beforeStart) {
  // Exact comparison of floats is right here because m_applied is a plain copy of m_set, so any
  // difference means a new setting.
  if (m_applied[0] == m_set[0] && m_applied[1] == m_set[1] && m_applied[2] == m_set[2]) return;
  VELM_LOG(VELM_LOG_INFO, beforeStart ? "[CPrep]: The settings is set before start.\n"
                                      : "[CPrep]: wrong set!! The settings must be set before "
                                        "start!!\n");
  VELM_LOG(VELM_LOG_INFO, "[CPrep]: fst:%f->%f\n", m_applied[2], m_set[2]);
  VELM_LOG(VELM_LOG_INFO, "[CPrep]: min:%f->%f\n", m_applied[0], m_set[0]);
  VELM_LOG(VELM_LOG_INFO, "[CPrep]: max:%f->%f\n", m_applied[1], m_set[1]);
  std::copy(m_set, m_set + 3, m_applied);
  // A change while running is logged as wrong but still applied, which initialises the gain
  // control again. Before the first start there is no gain control yet, and Configure passes
  // m_applied to the new one.
  if (m_pAgc && m_pType != nullptr) {
    m_pAgc->Init(m_applied[1], m_pType->Format().sampleRate, m_pType->Format().channels,
                 m_applied[0], m_applied[1], m_applied[2]);
  }
}

void CPrep::Configure() {
  if (m_pType == nullptr) return;
  const int rate = m_pType->Format().sampleRate;
  const int ch = std::max(m_pType->Format().channels, 1);
  // The lags cover periods of 0.375 ms to 3.75 ms. At 48000 Hz that is 18 to 180 samples, at 16000
  // Hz 6 to 60. OwnVad caps the upper one to the size of m_autocorr.
  m_nLagLow = static_cast<int>(rate / 2666.6667f);
  m_nLagHigh = static_cast<int>(rate / 266.66666f);
  m_param = {rate, ch, 16};
  // The block VAD works at 8000, 16000 or 32000 Hz; other rates are brought to 32000 Hz.
  m_nVadRate = (rate == 8000 || rate == 16000 || rate == 32000) ? rate : 32000;
  if (m_nVadRate != rate) {
    m_pVadResampler = std::make_unique<CPCMFormatConvert>();
    // Both sides are mono because BlockVad extracts the first channel before it converts.
    m_pVadResampler->SetFormat(rate, 1, m_nVadRate, 1);
  } else {
    m_pVadResampler.reset();
  }
  BlockVadInit(&m_blockVad);
  m_pAgc = CreateGainControl();
  if (m_pAgc) {
    m_pAgc->Init(m_applied[1], rate, ch, m_applied[0], m_applied[1], m_applied[2]);
  }
  // GetPesvRecord may read the level records from another thread, so they must not be seen half
  // initialised. A format change starts both measurements afresh.
  std::lock_guard<std::mutex> pesv(m_pesvMutex);
  for (SpeechLevelRecord* r : {&m_levelIn, &m_levelOut}) {
    *r = SpeechLevelRecord{};
    r->sampleRate = rate;
    r->channels = ch;
    SpeechLevelInit(r);
  }
  m_preGain = LimiterContext{};
  LimiterInit(&m_preGain, rate, ch, 1.0f, 0.0f);
  m_preGain.inputCount = 1;
  m_hls = PrepDspState{};
  m_hls.durationMs = 20;
  m_hls.sampleRate = rate;
  m_hls.channels = 1;
  PrepDspInit(&m_hls, 0.0f);
  m_preFilter = ModeEffectState{};
  m_preFilter.mode = 1;
  m_preFilter.levelDb = -85.0f;
  m_preFilter.sampleRate = rate;
  m_preFilter.channels = ch;
  GainCurveSetMode(&m_preFilter);
  // The next frame delivered has to carry the type again, since it may have changed.
  m_bTypeAnnounced = false;
}

int CPrep::StartParser() {
  m_queue.Clear();
  {
    // Readers on other threads must not see some counters reset and others still from the last
    // run.
    std::lock_guard<std::mutex> pesv(m_pesvMutex);
    m_nVadFrames = 0;
    m_nAgcFrames = 0;
    m_nSendFrames = 0;
    m_nVoiceFrames = 0;
    m_nZeroFrames = 0;
  }
  m_llVadSent = 0;
  m_bAgcEveryFrame = true;
  m_nWatchFrames = 0;
  m_bSendFlag = true;
  m_nHangover = kHangover;
  m_nVoiceState = 0;
  m_nEventCountdown = 20;
  m_nSilentTail = 0;
  // Noise, speech and floor start equal, which gives a ratio of 1. OwnVad therefore begins in its
  // low-ratio branch, where periodicity alone decides, until speech has lifted the average to
  // twice the floor.
  m_fAvgNoise = m_fAvgSpeech = m_fNoiseFloor = 0.0001f;
  m_fSnr = 1.0f;
  m_fV = m_fA = 0.0f;
  std::fill(std::begin(m_history), std::end(m_history), 0.0f);
  m_nRun = m_nHold = 0;
  m_bSpeechRun = false;
  char path[1024];
  if (m_bInputDump) {
    GetDebugDumpPath("VAD_Dump.wav", path, sizeof path);
    if (path[0] != '\0') OpenInputDump(path);
  }
  if (m_bDataDump) {
    GetDebugDumpPath("VAD_DUMP1.csv", path, sizeof path);
    m_pCsv1 = path[0] != '\0' ? std::fopen(path, "w") : nullptr;
    if (m_pCsv1 != nullptr)
      std::fputs("Vol, Peak AC, Bin Start, Bin Stop, Bin Start(*), Bin Stop(*)\n", m_pCsv1);
    GetDebugDumpPath("VAD_DUMP2.csv", path, sizeof path);
    m_pCsv2 = path[0] != '\0' ? std::fopen(path, "w") : nullptr;
    if (m_pCsv2 != nullptr)
      std::fputs("Vol, AvgNoise, NoiseFloor, AvgSpeech, SNR, FrameType, P\n", m_pCsv2);
  }
  if (m_pFeedback != nullptr && m_pContext != nullptr) {
    // The listener is added before the first notification so that it receives the current gain
    // word right away.
    AddEventListener(m_pContext, 1001, m_pFeedback);
    Notify1001(-20, m_agc.gainWord);
  }
  // This comes before Configure, which initialises the gain control from m_applied; in the other
  // order it would be set up with old values and then set up again.
  ApplyAgcSettingsIfChanged(true);
  Configure();
  // The frame buffers hold 1920 values, which is 20 ms at 48000 Hz in stereo (960 x 2).
  // ProcessInput checks frames against the size of m_copy, so the other buffers must not be made
  // smaller than that limit needs.
  m_analysis.assign(3840, 0.0f);
  m_autocorr.assign(180, 0.0f);
  m_copy.assign(1920, 0);
  m_mono.assign(1920, 0);
  m_vadIn.assign(1440, 0);
  return 0;
}

CPrep::PesvRecord CPrep::GetPesvRecord() const {
  PesvRecord r;
  // One lock spans the whole snapshot, so that counts, levels and scores belong to the same
  // moment.
  std::lock_guard<std::mutex> pesv(m_pesvMutex);
  r.frames = m_nSendFrames;
  r.agcFrames = m_nAgcFrames;
  r.vadFrames = m_nVadFrames;
  r.voiceFrames = m_nVoiceFrames;
  r.agcOn = m_bAgcOn.load();
  r.earlySilence = m_nZeroFrames;
  r.agcGainMode = m_nPesvGainMode;
  float peakLevel = 0, peakScore = 0;
  r.inCount = static_cast<std::int32_t>(m_levelIn.frames);
  if (r.inCount > 0) PesvCalcLevelScore(&m_levelIn, &r.inLevel, &r.inScore, &peakLevel, &peakScore);
  r.outCount = static_cast<std::int32_t>(m_levelOut.frames);
  if (r.outCount > 0) {
    PesvCalcLevelScore(&m_levelOut, &r.outLevel, &r.outScore, &peakLevel, &peakScore);
  }
  return r;
}

// The head text is used as the format itself and must hold exactly one %s, for the ON or OFF word.
void CPrep::LogSummary(const char* head, bool withStop) {
  VELM_LOG(VELM_LOG_INFO, head, m_bAgcOn.load() ? "[ON ]" : "[OFF]");
  const char* p = withStop ? "prepstop --" : "";
  float inLevel = -150, inScore = 0, outLevel = -150, outScore = 0, pl, ps;
  // Scores are printed only if gain control ran on every sent frame since the start and both
  // estimators took more than 500 frames, about 10 s. Otherwise the text below gives the reasons.
  if (m_bAgcEveryFrame && m_nAgcFrames > 0 && m_levelIn.frames > 500 && m_levelOut.frames > 500) {
    PesvCalcLevelScore(&m_levelIn, &inLevel, &inScore, &pl, &ps);
    PesvCalcLevelScore(&m_levelOut, &outLevel, &outScore, &pl, &ps);
    VELM_LOG(VELM_LOG_INFO, "[AGC]%sdsp[%d] pesv[%d]\n", p, m_nAgcFrames,
             static_cast<int>(m_levelOut.frames));
    VELM_LOG(VELM_LOG_INFO, "[AGC]%sPESV_AGC:RMS_DB   PEAK_DB    RMS_SV   PEAK_SV\n", p);
    VELM_LOG(VELM_LOG_INFO, "[AGC]%sPESV_in :%7.3f   %7.3f    %5.3f    %5.3f\n", p, inLevel, -150.0,
             inScore, 0.0);
    VELM_LOG(VELM_LOG_INFO, "[AGC]%sPESV_out:%7.3f   %7.3f    %5.3f    %5.3f\n", p, outLevel,
             -150.0, outScore, 0.0);
    VELM_LOG(VELM_LOG_INFO, "[AGC]%sPESV_agcsettings:AGCOn[%d],vvol[%7.3f,%7.3f,%5.3f],dy[%d]\n", p,
             m_bAgcOn.load() ? 1 : 0, m_applied[0], m_applied[1], m_applied[2], m_nAgcDy.load());
    return;
  }
  std::string text = std::string(p) + "[CPrep][AGC]failed:speech time is too short to get pesv!";
  if (m_nZeroFrames > 0) text += "And from starttime 0 to min(endtime,3s) input is all zero!";
  if (!m_bAgcEveryFrame || m_nAgcFrames == 0) {
    text += "And m_bAGCOn is not always On...(Maybe it has never been On.)";
  }
  VELM_LOG(VELM_LOG_INFO, "%s\n", text.c_str());
}

int CPrep::StopParser() {
  LogSummary("[AGC] prepstop -- AGC %s\n", true);
  // Listeners get a closing inactive event even if the voice never became active, because the
  // initial state is 0 and not 2.
  if (m_nVoiceState != 2) VoiceStateChange(2);
  m_queue.Clear();
  m_analysis.clear();
  m_autocorr.clear();
  return 0;
}

void CPrep::VoiceStateChange(int state) {
  m_nVoiceState = state;
  VELM_LOG(VELM_LOG_INFO, " Prep -- VAD Voice [%s] Detected\n", state == 1 ? "Active" : "Inactive");
  if (m_pContext != nullptr && m_pContext->m_pEventSink != nullptr) {
    m_pContext->m_pEventSink->Notify(1000, state == 1 ? 1 : 0, 0);
  }
  const std::int64_t now = SysGetWallClockMs();
  if (state == 1) {
    m_llActiveStartMs = now;
  } else if (m_llActiveStartMs != 0) {
    // A start time of 0 means that no active period is open. Without the test, going inactive from
    // the initial state would add the whole wall-clock value to the total.
    m_llActiveTotalMs += now - m_llActiveStartMs;
    m_llActiveStartMs = 0;
  }
}

void CPrep::NoiseFloorFromHistory() {
  const float top = *std::max_element(std::begin(m_history), std::end(m_history));
  // The floor moves halfway towards the loudest of the last 15 levels but never below the average
  // noise. A floor of 0.002 and a top of 0.004 give 0.003. The ratio must follow at once, as
  // OwnVad chooses its branch by it.
  m_fNoiseFloor = std::max(0.5f * m_fNoiseFloor + 0.5f * top, m_fAvgNoise);
  m_fSnr = m_fAvgSpeech / m_fNoiseFloor;
}

void CPrep::UpdateNoise(float v) {
  // A level counts as noise only when it leaves the history, 15 updates after it came in. If
  // speech starts sooner, OwnVad wipes the history and the level is never averaged, which keeps
  // the onset of speech out of the noise estimate.
  const float leaving = m_history[0];
  std::memmove(m_history, m_history + 1, sizeof(float) * 14);
  m_history[14] = v;
  // Slots wiped to zero by speech are no measurements and must not pull the average down.
  if (leaving > 1e-10f) {
    m_fAvgNoise = 0.95f * m_fAvgNoise + 0.05f * leaving;
    if (m_fAvgNoise > m_fNoiseFloor) {
      m_fNoiseFloor = m_fAvgNoise;
      m_fSnr = m_fAvgSpeech / m_fNoiseFloor;
    }
  }
}

int CPrep::OwnVad(const std::int16_t* frame, int values) {
  const int ch = std::max(m_param.channels, 1);
  const int n = std::min(values, static_cast<int>(m_analysis.size()));
  float energy = 0.0f;
  for (int i = 0; i < n; ++i) {
    m_analysis[static_cast<std::size_t>(i)] = frame[i] / 32768.0f;
    energy += m_analysis[static_cast<std::size_t>(i)] * m_analysis[static_cast<std::size_t>(i)];
  }
  const int lo = m_nLagLow, hi = std::min(m_nLagHigh, static_cast<int>(m_autocorr.size()) - 1);
  for (int lag = lo; lag <= hi; ++lag) {
    float s = 0.0f;
    // Samples are interleaved, so the step is lag * ch to compare values of the same channel. In
    // stereo, lag 18 pairs value i with value i + 36.
    for (int i = 0; i + lag * ch < n; ++i) {
      s += m_analysis[static_cast<std::size_t>(i)] *
           m_analysis[static_cast<std::size_t>(i + lag * ch)];
    }
    m_autocorr[static_cast<std::size_t>(lag)] = std::fabs(s);
  }
  // The largest rise from a local minimum to a following maximum.
  float rise = 0.0f, minimum = lo <= hi ? m_autocorr[static_cast<std::size_t>(lo)] : 0.0f;
  int riseFrom = lo, riseTo = lo, minAt = lo;
  for (int lag = lo + 1; lag <= hi; ++lag) {
    const float v = m_autocorr[static_cast<std::size_t>(lag)];
    if (v < minimum) {
      minimum = v;
      minAt = lag;
    } else if (v - minimum > rise) {
      rise = v - minimum;
      riseFrom = minAt;
      riseTo = lag;
    }
  }
  // Dividing by the energy makes the score independent of loudness, and the lower bound avoids
  // dividing by zero on silent frames.
  const float p = energy > 1e-10f ? rise / energy : 0.0f;
  // Level and periodicity are each averaged half and half with their past. From 0, a score of 0.8
  // gives 0.4, above the 0.3 limit; a following score of 0 gives 0.2, below it.
  m_fV = std::max(0.5f * m_fV + 0.5f * energy / std::max(n, 1), 1e-10f);
  m_fA = std::max(0.5f * m_fA + 0.5f * p, 1e-10f);
  int type;
  // Type 3 is clear speech, 2 possible speech, 1 doubtful and 0 background. With speech 0.01,
  // floor 0.0025 and noise 0.001 the ratio is 4; without periodicity a level of 0.007 is then type
  // 3 (0.7 of speech), 0.004 type 2, 0.002 type 1 and 0.0005 type 0.
  if (m_fSnr < 2.0f) {
    type = m_fA > 0.3f ? 3 : 1;
  } else if (m_fV > 1.1f * m_fAvgNoise && m_fA > 0.3f) {
    type = 3;
  } else if (m_fV > m_fNoiseFloor) {
    type = m_fV / m_fAvgSpeech > 0.6f ? 3 : 2;
  } else {
    type = m_fV > m_fAvgNoise ? 1 : 0;
  }
  bool speech = false;
  if (type == 3) {
    // A run of doubtful frames just ended, so their levels raise the floor. This has to happen
    // before the history is wiped below.
    if (m_nRun > 0 && !m_bSpeechRun) NoiseFloorFromHistory();
    m_nRun = 0;
    m_bSpeechRun = false;
    std::fill(std::begin(m_history), std::end(m_history), 0.0f);
    m_fAvgSpeech = std::max(0.98f * m_fAvgSpeech + 0.02f * m_fV, m_fAvgNoise);
    m_fSnr = m_fAvgSpeech / m_fNoiseFloor;
    // Clear speech buys 15 frames during which type 2 counts as speech without limit and no level
    // enters the noise history.
    m_nHold = 15;
    speech = true;
  } else if (type == 2) {
    if (m_nHold > 0) {
      --m_nHold;
      speech = true;
    } else {
      // Once the hold is used up, possible speech is believed for 15 frames. The 16th in a row is
      // taken as steady noise: it is not speech, and the floor rises to meet the recent levels.
      if (m_bSpeechRun && m_nRun > 14) {
        NoiseFloorFromHistory();
        m_bSpeechRun = false;
        m_nRun = 0;
      } else if (m_bSpeechRun) {
        ++m_nRun;
        speech = true;
      } else {
        m_bSpeechRun = true;
        m_nRun = 1;
        speech = true;
      }
      UpdateNoise(m_fV);
    }
  } else {
    if (type == 0 && m_bSpeechRun) {
      NoiseFloorFromHistory();
      m_bSpeechRun = false;
      m_nRun = 0;
    }
    // The hold also runs down on weak frames, but these are not reported as speech; bridging such
    // gaps is left to the hangover in ProcessInput.
    if (m_nHold > 0) {
      --m_nHold;
    } else {
      if (type == 1) {
        // Fifteen doubtful frames end a run of possible speech too. The cap keeps the count at 15
        // however long the noise lasts.
        m_nRun = std::min(m_nRun + 1, 15);
        if (m_nRun == 15 && m_bSpeechRun) {
          NoiseFloorFromHistory();
          m_bSpeechRun = false;
        }
      }
      UpdateNoise(m_fV);
    }
  }
  if (m_bDataDump && m_pCsv1 != nullptr && m_pCsv2 != nullptr) {
    std::fprintf(m_pCsv1, "%g, %g, %d, %d, %d, %d, %g", m_fV, m_fA, riseFrom, riseTo,
                 p > 0.3f ? riseFrom : 0, p > 0.3f ? riseTo : 0, energy);
    for (int lag = 0; lag <= hi; ++lag) {
      std::fprintf(m_pCsv1, ", %g", lag < lo ? 0.0f : m_autocorr[static_cast<std::size_t>(lag)]);
    }
    std::fputc('\n', m_pCsv1);
    std::fprintf(m_pCsv2, "%g, %g, %g, %g, %g, %d, %g\n", m_fV, m_fAvgNoise, m_fNoiseFloor,
                 m_fAvgSpeech, m_fSnr, type, speech ? 0.5 : 0.0);
  }
  return speech ? 1 : 0;
}

int CPrep::BlockVad(const std::int16_t* frame, int values) {
  const int ch = std::max(m_param.channels, 1);
  const int n = values / ch;
  for (int i = 0; i < n; ++i) m_mono[static_cast<std::size_t>(i)] = frame[i * ch];
  if (!m_pVadResampler) return BlockVadProcess(&m_blockVad, m_nVadRate, m_mono.data(), n);
  const int got = m_pVadResampler->Convert(reinterpret_cast<const std::uint8_t*>(m_mono.data()),
                                           n * 2, m_vadIn.data(), static_cast<int>(m_vadIn.size()));
  // 10-ms blocks of what came out.
  int speech = 0;
  // A 20-ms frame at 48000 Hz has 960 samples, which become 640 at 32000 Hz, so two blocks of 320.
  // One block with speech is enough, but the loop goes on so that the detector sees all the
  // blocks.
  const int block = m_nVadRate / 100;
  const auto* s = reinterpret_cast<const std::int16_t*>(m_vadIn.data());
  for (int pos = 0; pos + block <= got / 2; pos += block) {
    if (BlockVadProcess(&m_blockVad, m_nVadRate, s + pos, block) != 0) speech = 1;
  }
  return speech;
}

int CPrep::ProcessInput(int pin, CDatBuf* buffer) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (buffer == nullptr) return 0;
  // Queuing comes before every check, so frames that return early below are still delivered or
  // dropped by ProcessOutput.
  m_queue.Push(buffer);
  // If the output side falls behind, the oldest frames are dropped. At most 4 stay, about 80 ms of
  // delay.
  while (m_queue.GetCount() > 4) {
    CDatBuf* old = nullptr;
    m_queue.Pop(&old);
    SafeReleaseRefObj(&old);
  }
  if ((buffer->m_uFlags & DATBUF_FLAG_TYPE) && buffer->m_pStrmType != nullptr) {
    VELM_LOG(VELM_LOG_INFO, "[CPrep]: New Format: %d -- %d\n",
             buffer->m_pStrmType->Format().sampleRate, buffer->m_pStrmType->Format().channels);
    SetInputType(0, buffer->m_pStrmType);
    ApplyAgcSettingsIfChanged(false);
    // Lags, resampler and DSP states depend on rate and channels, so they are rebuilt before this
    // frame is processed.
    Configure();
    if (m_bInputDump) {
      char path[1024];
      GetDebugDumpPath("VAD_Dump.wav", path, sizeof path);
      if (path[0] != '\0') OpenInputDump(path);
    }
  }
  ApplyAgcSettingsIfChanged(false);
  if (buffer->m_uFlags & DATBUF_FLAG_EOS) {
    // The gate is opened again so that the end-of-stream buffer is not held back as silence and
    // the next stream starts with a full hangover.
    m_bSendFlag = true;
    m_nHangover = kHangover;
    return 0;
  }
  if (m_pType == nullptr || buffer->GetData() == nullptr) return 0;
  if (m_pType->Format().bitsPerSample != 16) g_prepError2.fetch_or(0x80);
  const int frameBytes = m_pType->FrameBytes();
  if (buffer->m_nLength != frameBytes) {
    g_prepError2.fetch_or(0x8);
    return 0;
  }
  auto* frame = reinterpret_cast<std::int16_t*>(buffer->GetData());
  const int values = frameBytes / 2;
  if (values > static_cast<int>(m_copy.size())) {
    // A format beyond the analysis buffers (20 ms of 48000-Hz stereo) passes unprocessed.
    g_prepError2.fetch_or(m_copy.empty() ? 0x10 : 0x20);
    return 0;
  }
  if (m_inputDump.IsOpen()) m_inputDump.Write(frame, values);
  m_param = {m_pType->Format().sampleRate, m_pType->Format().channels, 16};

  CObserverPort* observer = CObserverPort::GetInstance();
  if (observer != nullptr) {
    const bool headset = PrepHeadsetState();
    // Source 0 is written before the two signals and so gets the raw microphone, while everything
    // below sees the frame as they changed it.
    if (observer->IsSrcOn(0)) {
      observer->WriteSrcRingBuf(0, frame, frameBytes, m_param.sampleRate, m_param.channels, 16);
    }
    if (observer->IsSrcOn(6) && !headset) m_sigVoiceDispose.emit(6, frame, frameBytes, &m_param);
    if (observer->IsVoiceChangeOn() && !headset) m_sigVoiceChange.emit(frame, frameBytes, &m_param);
    if (observer->IsSrcOn(9) && !headset) {
      // m_copy is only scratch space here: a half-level copy, 10000 becoming 5000, leaves the
      // frame itself untouched. The pre-filter overwrites it before a detector reads it.
      for (int i = 0; i < values; ++i)
        m_copy[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(frame[i] * 0.5);
      observer->WriteSrcRingBuf(12, m_copy.data(), frameBytes, m_param.sampleRate, m_param.channels,
                                16);
    }
  }
  // Observers are served even while sending is off; counters, detection and gain control are not.
  if (!m_bSendSwitch.load()) return 0;

  const bool vadOn = m_bVadOn.load();
  const bool agcOn = m_bAgcOn.load() && m_pAgc != nullptr;
  if (m_analysis.empty()) g_prepError2.fetch_or(0x10);
  // The filtered copy is taken before any gain is applied, so kinds 0 and 1 judge the microphone
  // level and not the gain control's result.
  if (vadOn && !m_copy.empty()) ModeEffectProcess(&m_preFilter, frame, values, m_copy.data());
  // Listeners are told once, on the first sent frame after gain control went off.
  if (m_bAgcWasOn && !agcOn) Notify1001(-5 * m_nAgcFactor.load(), -2);
  m_bAgcWasOn = agcOn;
  if (!agcOn) m_bAgcEveryFrame = false;
  {
    std::lock_guard<std::mutex> pesv(m_pesvMutex);
    ++m_nSendFrames;
    SpeechLevelUpdate(&m_levelIn, frame, values);
    if (m_nWatchFrames < 150) {
      ++m_nWatchFrames;
      // After the first non-zero sample the count stays at -1. Ten zero frames followed by sound
      // end as -1, while 150 zero frames end as 150.
      if (m_nZeroFrames >= 0) {
        bool zero = true;
        for (int i = 0; i < values && zero; ++i) zero = frame[i] == 0;
        m_nZeroFrames = zero ? m_nZeroFrames + 1 : -1;
      }
    }
  }
  if (!vadOn && !agcOn) {
    m_bSendFlag = true;
    m_nHangover = kHangover;
    return 0;
  }
  if (agcOn) {
    const std::int16_t* in[1] = {frame};
    m_preGain.inputCount = 1;
    // The gain word is a fraction of 65535, so 32768 is about half level. It is the one left by
    // the previous frame, since Process runs further down.
    m_preGain.inputGains[0] = static_cast<float>(m_agc.gainWord) / 65535.0f;
    LimiterProcess(&m_preGain, in, values, frame, nullptr);
  }
  int speech = 0;
  if (vadOn) {
    {
      std::lock_guard<std::mutex> pesv(m_pesvMutex);
      ++m_nVadFrames;
    }
    const int kind = m_nVadKind.load();
    if (kind == 0) {
      speech = OwnVad(m_copy.data(), values);
      m_nLastDecision = speech;
    } else if (kind == 1) {
      speech = BlockVad(m_copy.data(), values);
      m_nLastDecision = speech;
    }
  }
  if (agcOn) {
    {
      std::lock_guard<std::mutex> pesv(m_pesvMutex);
      ++m_nAgcFrames;
      m_nPesvGainMode = -5 * m_nAgcFactor.load();
    }
    // The gain is repeated every 1000 frames, about 20 s, even if it did not change.
    if (m_nAgcFrames % 1000 == 0) Notify1001(-20, m_agc.gainWord);
    const std::uint32_t gainBefore = m_agc.gainWord;
    const std::int32_t modeBefore = m_agc.mode;
    m_agc.mode = -5 * m_nAgcFactor.load();
    if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) {
      float outLevel = -150.0f, score, pl, ps;
      if (m_levelOut.frames > 500) PesvCalcLevelScore(&m_levelOut, &outLevel, &score, &pl, &ps);
      // The word is raised to at least 1 because the logarithm of 0 is minus infinity; 32768 is
      // reported as about -6 dB.
      stat->onReportPrepAgc(20.0f * std::log10(std::max(m_agc.gainWord, 1u) / 65535.0f),
                            m_agc.outLevel, m_applied[1], outLevel);
    }
    m_pAgc->Process(frame, values, &m_agc);
    {
      std::lock_guard<std::mutex> pesv(m_pesvMutex);
      SpeechLevelUpdate(&m_levelOut, frame, values);
    }
    if (m_agc.gainWord != gainBefore || m_agc.mode != modeBefore) {
      Notify1001(m_agc.mode, m_agc.gainWord);
    }
  }
  // Kind 2 reads the gain control's speech flag, which only a running gain control updates
  // (turning it off clears the flag). Without it there is no detector: the frame counts as
  // speech, so the gate stays open instead of closing for good 150 frames later.
  if (vadOn && m_nVadKind.load() == 2) speech = !agcOn || m_agc.speech != 0 ? 1 : 0;
  if (vadOn && speech != 0) {
    std::lock_guard<std::mutex> pesv(m_pesvMutex);
    ++m_nVoiceFrames;
  }
  if (!vadOn) {
    m_bSendFlag = true;
    m_nHangover = kHangover;
  } else if (speech != 0) {
    m_bSendFlag = true;
    m_nHangover = kHangover;
  } else if (m_nHangover > 0) {
    --m_nHangover;  // the gate stays open for 150 frames without speech
  } else {
    m_bSendFlag = false;
  }
  m_llVadSent += m_bSendFlag ? 1 : 0;
  return 0;
}

int CPrep::ProcessOutput(int pin, CDatBuf* buffer) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (buffer == nullptr) return SP_ENG_E_POINTER;
  if (m_queue.IsEmpty()) return SP_ENG_NEED_INPUT;
  CDatBuf* queued = nullptr;
  m_queue.Pop(&queued);
  if (queued == nullptr) return SP_ENG_NEED_INPUT;
  auto copyOut = [&] {
    // The type goes with the first frame copied out after Configure, so the receiver knows the
    // format before it handles samples.
    queued->CopyTo(buffer);
    if (!m_bTypeAnnounced && m_pType != nullptr) {
      buffer->m_uFlags |= DATBUF_FLAG_TYPE;
      buffer->SetStrmType(m_pType);
      m_bTypeAnnounced = true;
    }
  };
  int result;
  if (m_bSendFlag && m_bSendSwitch.load()) {
    if (m_nVoiceState == 1) {
      // The value is tested as it was before the decrement. From 19 the first repeat comes on the
      // 21st frame after activation; from 20, later ones come every 22 frames.
      const int was = m_nEventCountdown--;
      if (was < 0) {
        if (m_pContext != nullptr && m_pContext->m_pEventSink != nullptr) {
          m_pContext->m_pEventSink->Notify(1000, 2, 0);
        }
        m_nEventCountdown = 20;
      }
    } else {
      VoiceStateChange(1);
      m_nEventCountdown = 19;
    }
    m_nSilentTail = 0;
    copyOut();
    result = SP_ENG_NO_MORE_ITEMS;
  } else {
    CObserverPort* observer = CObserverPort::GetInstance();
    const bool delayed = observer != nullptr && observer->IsDelayedMicStop();
    if (!delayed || m_nSilentTail > kTailFrames) {
      if (m_nVoiceState == 2) {
        // This path leaves before the common release at the end, so it must release the frame
        // itself.
        queued->Release();
        return SP_ENG_NEED_INPUT;
      }
      VoiceStateChange(2);
      if (buffer->m_uFlags & DATBUF_FLAG_TYPE) {
        queued->CopyTo(buffer);
      } else {
        // Going inactive hands out a single end-of-stream buffer, and later silent frames are
        // dropped above.
        buffer->m_uFlags = DATBUF_FLAG_EOS;
      }
      result = 0;
    } else {
      copyOut();
      // The twelfth silent frame clears the observer's flag, so the next one takes the inactive
      // branch.
      if (++m_nSilentTail == kTailFrames) {
        observer->ClearDelayedMicStop();
        m_nSilentTail = 0;
        VELM_LOG(VELM_LOG_INFO, "DelayDisableBitStream End\n");
      }
      // The samples are zeroed after the copy, so the buffer keeps its length and type while the
      // microphone is no longer heard.
      if (buffer->GetData() != nullptr && buffer->m_nLength > 0) {
        std::memset(buffer->GetData(), 0, static_cast<std::size_t>(buffer->m_nLength));
      }
      result = 0;
    }
  }
  queued->Release();
  return result;
}

}  // namespace VELM_AACLIB_SDK
