/*
 * Mixes several pulled PCM inputs into one 20-ms frame of 16-bit audio and hands it to whoever
 * pulls the output. Control runs through ProcessOutput: it fetches a buffer from each connected
 * input, lets Reconfigure rebuild the rate-dependent state when a format, an input or the output
 * weight has changed, converts the inputs to the mix format, weights and sums them, and then
 * applies gain control, extra playout sources, mute, comfort noise and loop suppression in place
 * on one work frame. The setters mostly leave flags and values behind that the next pull acts on.
 * OutputFrame comes last and converts to the downstream format if that differs from the mix
 * format.
 */
#include "libSpeechEngine/mix.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/aecmaec/Aecmaec.h"
#include "libStreamFramework/AudioUnitGeneric.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

namespace {

// Rate and channel pairs an input may be set to. The position in the table is the index that
// GetInputAvailableType answers to, so its upper bound of 5 must follow the table's length.
constexpr int kMixInputFormats[6][2] = {{16000, 1}, {48000, 1}, {8000, 1},
                                        {16000, 2}, {48000, 2}, {8000, 2}};
// The order matters only for enumeration by index. ChooseOutputFormat works from the formats the
// downstream side offers and does not consult this table.
constexpr int kMixOutputFormats[18][2] = {
    {48000, 2}, {16000, 1}, {48000, 1}, {8000, 1},  {16000, 2},  {8000, 2},
    {44100, 2}, {44100, 1}, {96000, 2}, {96000, 1}, {192000, 2}, {192000, 1},
    {22050, 2}, {22050, 1}, {32000, 2}, {32000, 1}, {11025, 2},  {11025, 1}};
constexpr int kMixMaxFrameValues = 1920;  // 20 ms of 48000-Hz stereo
constexpr int kLoopHistoryBlocks = 50;
// Fingerprints are compared over 50 words of 32 bits, 1600 bits in all. Fewer than 614 differing
// bits means that more than about 61.6 % of them agree, while unrelated words would differ in
// roughly half, about 800.
constexpr int kLoopDistanceLimit = 614;  // int((1 - 0.616) × 32 × 50)
// Lowered by 20 per frame, so one suspicion keeps the echo canceller working for 799 frames.
constexpr int kLoopSuspectMs = 15980;
constexpr int kLoopHoldOffMs = 24000;

// Shared by all mixers: the size warning's rate limit.
std::atomic<int> g_mixSizeMismatch{0};
std::atomic<int> g_mixSizeGood{0};

LoopFingerprintFactory g_mixFingerprintFactory = nullptr;

// Clamps before the cast, because converting an out-of-range float to a 16-bit integer is
// undefined. Values in range are cut toward zero, so -2.7 becomes -2.
std::int16_t MixSat(float v) {
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  return static_cast<std::int16_t>(v);
}

}  // namespace

// Takes effect at the next Reconfigure, which creates the two fingerprint objects. Until they
// exist LoopProcess raises no suspicion. Passing null later leaves objects that were already made
// in place.
void CMix::SetFingerprintFactory(LoopFingerprintFactory factory) {
  g_mixFingerprintFactory = factory;
}
void CMix::ResetSizeWarningsForTesting() {
  g_mixSizeMismatch.store(0);
  g_mixSizeGood.store(0);
}

// Sizes the work buffers once for the largest 20-ms frame, 1920 values, so a change of mix format
// needs no new ones. The device's play rate and channels replace the defaults only where they are
// positive.
CMix::CMix() : CParserBase("mix") {
  for (Input& in : m_inputs) {
    in.converter = std::make_unique<CPCMFormatConvert>();
    in.converter->SetFormat(48000, 2, 48000, 2);
    in.conv.assign(kConvBytes / 2, 0);
  }
  if (AudioUnitGeneric* unit = GetAudioUnitGeneric()) {
    if (unit->GetPlaySampleRate() > 0) m_nOutRate = unit->GetPlaySampleRate();
    if (unit->GetPlayChannels() > 0) m_nOutChannels = unit->GetPlayChannels();
  }
  m_pOutConverter = std::make_unique<CPCMFormatConvert>();
  m_outConv.assign(kOutConvBytes / 2, 0);
  m_frame.assign(kMixMaxFrameValues, 0);
  m_scratch.assign(kMixMaxFrameValues, 0);
  m_mono.assign(kMixMaxFrameValues, 0);
  m_ref.assign(kMixMaxFrameValues, 0);
  m_processed.assign(kMixMaxFrameValues, 0);
  m_loopLine.assign(kLoopLine, 0);
  m_pDtx = std::make_unique<DtxCngState>();
  std::int32_t status = 0;
  m_pAecm = Aecmaec_Create(&status, 1);
}

// The input buffers and the output type are counted references and the echo canceller is a plain C
// handle, so these need releasing by hand; the smart pointers look after themselves.
CMix::~CMix() {
  ReleaseInputs();
  SafeReleaseRefObj(&m_pOutType);
  if (m_pAecm != nullptr) Aecmaec_Free(m_pAecm);
}

// Gives back buffers that the pull step stored but the mixing step has not consumed. The early
// exits of ProcessOutput need it so that upstream buffers are not held until the next pull.
void CMix::ReleaseInputs() {
  for (Input& in : m_inputs) SafeReleaseRefObj(&in.buffer);
}

int CMix::GetInputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = m_nInputCount;
  return 0;
}

int CMix::GetOutputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = 1;
  return 0;
}

// An index past the table returns SP_ENG_NO_MORE_ITEMS, which is how a caller counting up from 0
// learns where to stop. The caller receives the new type's reference and has to release it.
int CMix::GetInputAvailableType(int pin, int index, CParStrmType** out) {
  if (pin < 0 || pin >= m_nInputCount) return SP_ENG_E_INVALIDARG;
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (index < 0 || index > 5) return SP_ENG_NO_MORE_ITEMS;
  CPCMStrmType* t = nullptr;
  CPCMStrmType::CreateWithFormat(&t, kMixInputFormats[index][0], kMixInputFormats[index][1], 16,
                                 200000);
  if (t == nullptr) {
    m_uErrorBits |= 0x1;
    return SP_ENG_E_OUTOFMEMORY;
  }
  *out = t;
  return 0;
}

// A null type keeps the input's format and only requests a reconfiguration. A listed format
// retargets the converter to the current mix format at once; an unlisted one is refused with -1
// and changes nothing.
int CMix::SetInputType(int pin, const CParStrmType* type) {
  if (pin < 0 || pin >= m_nInputCount) return SP_ENG_E_INVALIDARG;
  if (type == nullptr) {
    m_bReconfigure = true;
    return 0;
  }
  const int rate = type->Format().sampleRate, channels = type->Format().channels;
  for (const auto& f : kMixInputFormats) {
    if (f[0] == rate && f[1] == channels) {
      Input& in = m_inputs[pin];
      in.rate = rate;
      in.channels = channels;
      in.converter->SetFormat(rate, channels, m_nMixRate, m_nMixChannels);
      return 0;
    }
  }
  return -1;
}

int CMix::GetOutputAvailableType(int pin, int index, CParStrmType** out) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (index < 0 || index > 17) return SP_ENG_NO_MORE_ITEMS;
  CPCMStrmType* t = nullptr;
  CPCMStrmType::CreateWithFormat(&t, kMixOutputFormats[index][0], kMixOutputFormats[index][1], 16,
                                 200000);
  if (t == nullptr) return SP_ENG_E_OUTOFMEMORY;
  *out = t;
  return 0;
}

// The reconfiguration is requested before the type is looked at, so a null or unlisted type
// triggers it too. The format stored here lasts until that reconfiguration, which selects the
// output format again from the downstream list.
int CMix::SetOutputType(int pin, const CParStrmType* type) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  m_bReconfigure = true;
  if (type == nullptr) return 0;
  const int rate = type->Format().sampleRate, channels = type->Format().channels;
  for (const auto& f : kMixOutputFormats) {
    if (f[0] == rate && f[1] == channels) {
      m_nOutRate = rate;
      m_nOutChannels = channels;
      SafeReleaseRefObj(&m_pOutType);
      CPCMStrmType::CreateWithFormat(&m_pOutType, rate, channels, 16, 200000);
      return m_pOutType != nullptr ? 0 : SP_ENG_E_OUTOFMEMORY;
    }
  }
  return -1;
}

// Both sides work by pull only, so index 0 is the single mode on offer and the output query shares
// this code.
int CMix::GetInputStrmMode(int, int index, int* mode) {
  if (mode == nullptr) return SP_ENG_E_POINTER;
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  *mode = STRM_MODE_PULL;
  return 0;
}
int CMix::SetInputStrmMode(int, int mode) { return mode == STRM_MODE_PULL ? 0 : -1; }
int CMix::GetOutputStrmMode(int pin, int index, int* mode) {
  return GetInputStrmMode(pin, index, mode);
}
int CMix::SetOutputStrmMode(int, int mode) { return mode == STRM_MODE_PULL ? 0 : -1; }

// 3840 bytes hold 20 ms of 48000-Hz stereo: 960 samples × 2 channels × 2 bytes.
int CMix::GetInputStreamInfo(int pin, StrmInfo* info) {
  if (pin < 0 || pin >= m_nInputCount || info == nullptr) return SP_ENG_E_INVALIDARG;
  info->count = 1;
  info->size = 3840;
  info->reserved = 0;
  return 0;
}

int CMix::GetOutputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  info->count = 1;
  info->size = kOutConvBytes;
  info->reserved = 0;
  return 0;
}

// Asks for at most 20 types and stops at the first error or null. Each type is a counted
// reference, released once its rate and channels are copied. An empty list makes
// ChooseOutputFormat keep the mix format.
void CMix::CollectDownstream() {
  m_downstream.clear();
  if (m_pNotify == nullptr) return;
  for (int i = 0; i < 20; ++i) {
    CParStrmType* t = nullptr;
    if (m_pNotify->GetDownstreamAvailableType(0, i, &t) != 0 || t == nullptr) break;
    m_downstream.emplace_back(t->Format().sampleRate, t->Format().channels);
    t->Release();
  }
}

// The reconfiguration flag makes the first pull negotiate the output format even if the mix format
// has not changed since the last run.
int CMix::StartParser() {
  CollectDownstream();
  m_bRunning = true;
  m_bReconfigure = true;
  for (int i = 0; i < m_nInputCount; ++i) m_inputs[i].index = i;
  m_nDtxFrames = m_nDtxEmptyFrames = 0;
  return 0;
}

int CMix::StopParser() {
  m_bRunning = false;
  return 0;
}

// The count is clamped to 0 to kMaxInputs, and the same count again does nothing. Otherwise held
// buffers are dropped and inputs beyond the count get index -1, which the pull step skips. Going
// from 5 to 3 leaves inputs 3 and 4 at -1. User ids and weights stay as they were.
void CMix::SetInputCount(int count) {
  count = std::clamp(count, 0, kMaxInputs);
  if (count == m_nInputCount) return;
  for (Input& in : m_inputs) {
    SafeReleaseRefObj(&in.buffer);
    in.index = -1;
    in.produced = 0;
  }
  for (int i = 0; i < count; ++i) m_inputs[i].index = i;
  m_nInputCount = count;
  m_bReconfigure = true;
}

// Passes the device's play format through SetOutputType, which makes its own type object, so the
// temporary one is released here.
void CMix::OnDeviceFormat() {
  AudioUnitGeneric* unit = GetAudioUnitGeneric();
  if (unit == nullptr) return;
  CPCMStrmType* t = nullptr;
  CPCMStrmType::CreateWithFormat(&t, unit->GetPlaySampleRate(), unit->GetPlayChannels(), 16,
                                 200000);
  if (t == nullptr) return;
  SetOutputType(0, t);
  t->Release();
}

// Matches on the user id learned from pulled buffers, so a call for a user no input has carried
// yet has no effect. Only the target is set, limited to 0 to 20; AdvanceWeight moves the weight
// there frame by frame.
void CMix::SetTrackWeight(std::uint32_t uinLow, std::uint32_t uinHigh, float target, float rampUpMs,
                          float rampDownMs) {
  for (Input& in : m_inputs) {
    if (in.uinLow == uinLow && in.uinHigh == uinHigh) {
      in.target = std::clamp(target, 0.0f, 20.0f);
      in.rampUpMs = rampUpMs;
      in.rampDownMs = rampDownMs;
    }
  }
}

// Sets target, previous target and weight together so that AdvanceWeight sees no change and starts
// no ramp for the new user.
void CMix::ResetWeight(Input& in) {
  in.target = in.previousTarget = in.weight = 1.0f;
  in.step = 0.0f;
  in.rampUpMs = in.rampDownMs = 1000.0f;
}

// Runs once for each frame the input contributes, so a ramp stands still while the input is
// silent. The step comes from the distance between the old and new target: from 1.0 to 2.0 with a
// ramp of 1000 ms it is 1.0 / (1000 / 20) = 0.02, which takes 50 frames. A ramp of 0 or less, or
// of 10000 and more, is not divided and completes in one frame.
void CMix::AdvanceWeight(Input& in) {
  if (in.target != in.previousTarget) {
    const bool rising = in.target > in.previousTarget;
    const float ramp = rising ? in.rampUpMs : in.rampDownMs;
    in.step = in.target - in.previousTarget;
    if (ramp > 0.0f && ramp < 10000.0f) in.step /= ramp / 20.0f;
    in.previousTarget = in.target;
  }
  // The min and max stop the weight exactly on the target, so rounding in the step cannot carry it
  // past.
  if (in.step > 0.0f) {
    in.weight = std::min(in.weight + in.step, in.target);
  } else if (in.step < 0.0f) {
    in.weight = std::max(in.weight + in.step, in.target);
  }
}

// Prefers no conversion: an empty list or an exact match keeps the mix format. Otherwise the
// searches below run in turn until one finds something. A 16000-Hz mono mix offered 48000/2 and
// 44100/2 gets 44100/2 from (b); a 48000-Hz stereo mix offered 48000/1 and 44100/2 gets 48000/1
// from (c).
void CMix::ChooseOutputFormat(int rate, int channels, int* outRate, int* outChannels) {
  *outRate = rate;
  *outChannels = channels;
  if (m_downstream.empty()) return;
  for (const auto& [r, c] : m_downstream) {
    if (r == rate && c == channels) return;
  }
  const std::pair<int, int>* best = nullptr;
  for (const auto& f : m_downstream) {  // (b) both at least: lowest rate, then fewest channels
    if (f.first >= rate && f.second >= channels &&
        (best == nullptr || f.first < best->first ||
         (f.first == best->first && f.second < best->second))) {
      best = &f;
    }
  }
  if (best == nullptr) {
    for (const auto& f : m_downstream) {  // (c) rate at least: most channels, then lowest rate
      if (f.first >= rate && (best == nullptr || f.second > best->second ||
                              (f.second == best->second && f.first < best->first))) {
        best = &f;
      }
    }
  }
  // For a 48000-Hz stereo mix offered 44100/1 and 16000/2, the top rate is 44100; no format there
  // has two channels, so the fallback takes 44100/1.
  if (best == nullptr) {  // (d) the highest rate: fewest channels not below, else the most
    int top = 0;
    for (const auto& f : m_downstream) top = std::max(top, f.first);
    for (const auto& f : m_downstream) {
      if (f.first == top && f.second >= channels && (best == nullptr || f.second < best->second)) {
        best = &f;
      }
    }
    if (best == nullptr) {
      for (const auto& f : m_downstream) {
        if (f.first == top && (best == nullptr || f.second > best->second)) best = &f;
      }
    }
  }
  if (best != nullptr) {
    *outRate = best->first;
    *outChannels = best->second;
  }
}

// Runs inside the pull, after the inputs have been fetched and before they are converted, because
// it reads the formats of the buffers just received and sets the frame size that the later steps
// rely on.
void CMix::Reconfigure() {
  const bool forced = m_bReconfigure;
  int rate = m_nMixRate, channels = m_nMixChannels;
  for (int i = 0; i < m_nInputCount; ++i) {
    const Input& in = m_inputs[i];
    // Silent inputs hold no buffer and have no say. The search starts from the current mix format,
    // so the mix rate and channel count can rise here but not fall.
    if (in.buffer == nullptr) continue;
    VELM_LOG(VELM_LOG_INFO, " Mix: Input [%d] report format [sr=%d, ch=%d]\n", i, in.rate,
             in.channels);
    rate = std::max(rate, in.rate);
    channels = std::max(channels, in.channels);
  }
  if (rate > 0) m_nMixRate = rate;
  if (channels > 0) m_nMixChannels = channels;
  m_bReconfigure = false;
  // Bytes of 20 ms at 16 bits: rate / 50 samples × channels × 2. Mono at 16000 Hz gives 640,
  // stereo at 48000 Hz gives 3840.
  m_nFrameBytes = m_nMixChannels * m_nMixRate / 25;
  m_nAppliedWeight = m_nWeight.load();

  // Limiter, gain control, level meter and loop detector hold history in samples of the old
  // format, so they start afresh. A changed output weight alone also leads here and resets them.
  m_limiter = LimiterContext{};
  LimiterInit(&m_limiter, m_nMixRate, m_nMixChannels, 1.0f, 1.0f);
  if (m_pAgc) m_pAgc->Init(m_fAgcTarget, m_nMixRate, m_nMixChannels, 0, 0, 0);
  m_level = SpeechLevelBlockState{};
  m_level.meter.sampleRate = m_nMixRate;
  m_level.meter.channels = m_nMixChannels;
  m_level.meter.fallTimeMs = 300.0f;
  LevelMeterInit(&m_level.meter);
  // No real rate equals 0, so this forces the comfort-noise stages to set themselves up again when
  // they next run.
  m_nDtxRate = 0;
  m_nCngRate = 0;
  m_pMixToPlay.reset();
  m_pLoopback.reset();
  // Loop detection for the rate.
  m_nLoopDelay = std::min(static_cast<int>(0.12 * m_nMixRate), kLoopLine);
  m_nLoopWrite = 0;
  std::fill(m_loopLine.begin(), m_loopLine.end(), 0);
  m_refWords.clear();
  m_frameWords.clear();
  m_frameLevels.clear();
  m_loopEffect = ModeEffectState{};
  m_loopEffect.mode = 1;
  m_loopEffect.levelDb = -85.0f;
  m_loopEffect.sampleRate = m_nMixRate;
  m_loopEffect.channels = 1;
  GainCurveSetMode(&m_loopEffect);
  if (g_mixFingerprintFactory != nullptr) {
    m_pRefPrint = g_mixFingerprintFactory(m_nMixRate);
    m_pFramePrint = g_mixFingerprintFactory(m_nMixRate);
  }
  if (m_pAecm != nullptr) Aecmaec_Init(m_pAecm, m_nMixRate, m_nMixRate, m_nMixRate, 0);

  // A weight change alone skips the negotiation when output and mix formats already agree. Where
  // they differ, even that repeats it.
  if (m_nOutRate != m_nMixRate || m_nOutChannels != m_nMixChannels || forced) {
    CollectDownstream();
    int outRate = 0, outChannels = 0;
    ChooseOutputFormat(m_nMixRate, m_nMixChannels, &outRate, &outChannels);
    SafeReleaseRefObj(&m_pOutType);
    CPCMStrmType::CreateWithFormat(&m_pOutType, outRate, outChannels, 16, 200000);
    if (m_pOutType == nullptr) m_uErrorBits |= 0x1;
    if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) {
      stat->onReportPCMStrmType(4, m_nMixRate, m_nMixChannels);
    }
    m_bOutConvert = outRate != m_nMixRate || outChannels != m_nMixChannels;
    if (m_bOutConvert) {
      m_pOutConverter->SetFormat(m_nMixRate, m_nMixChannels, outRate, outChannels);
    }
    VELM_LOG(VELM_LOG_INFO, " Mix: Set Mix Format [sr=%d, ch=%d]\n", m_nMixRate, m_nMixChannels);
    if (outRate != m_nOutRate || outChannels != m_nOutChannels) {
      m_nOutRate = outRate;
      m_nOutChannels = outChannels;
      VELM_LOG(VELM_LOG_INFO, " Mix: Set Output Format [sr=%d, ch=%d]\n", outRate, outChannels);
    }
    // Makes OutputFrame attach the type to the next frame it delivers, which is how the puller
    // learns of the format.
    m_bTypeChange = true;
  }
  // Comes after the mix format is settled, since each converter targets it. Idle inputs are
  // included so that they fit when they return.
  for (Input& in : m_inputs) {
    in.converter->SetFormat(in.rate, in.channels, m_nMixRate, m_nMixChannels);
  }
}

// Adds the block in m_scratch to m_frame through a limiter. Each source brings its own limiter
// state, created on first use and dropped by Reconfigure, so that it is rebuilt for a new rate.
void CMix::MixSource(int src, std::unique_ptr<LimiterContext>& state) {
  const int values = m_nFrameBytes / 2;
  if (!state) {
    state = std::make_unique<LimiterContext>();
    LimiterInit(state.get(), m_nMixRate, m_nMixChannels, 1.0f, 1.0f);
  }
  const std::int16_t* inputs[2] = {m_frame.data(), m_scratch.data()};
  LimiterProcess(state.get(), inputs, values, m_frame.data(), nullptr);
  (void)src;
}

// Looks for the mix coming back as its own echo by comparing the current frame with what was
// played a moment ago, and runs the echo canceller while a loop is suspected or confirmed. State 0
// is idle, 1 suspected and 2 confirmed; there is no way out of 2 here, and detection stops once it
// is reached.
void CMix::LoopProcess() {
  const int ch = m_nMixChannels;
  const int n = m_nFrameBytes / 2 / ch;
  for (int i = 0; i < n; ++i)
    m_mono[static_cast<std::size_t>(i)] = m_frame[static_cast<std::size_t>(i * ch)];
  // The reference: the mix (after suppression) m_nLoopDelay samples ago.
  for (int i = 0; i < n; ++i) {
    m_ref[static_cast<std::size_t>(i)] =
        m_nLoopDelay > 0 ? m_loopLine[static_cast<std::size_t>((m_nLoopWrite + i) % m_nLoopDelay)]
                         : 0;
  }
  bool suspicion = false;
  if (m_nLoopState != 2 && m_pRefPrint && m_pFramePrint) {
    ModeEffectProcess(&m_loopEffect, m_mono.data(), n, m_processed.data());
    std::uint32_t words[64];
    float levels[64];
    const int nr = m_pRefPrint->Process(m_ref.data(), n, words, levels, 64);
    m_refWords.insert(m_refWords.end(), words, words + nr);
    const int nf = m_pFramePrint->Process(m_processed.data(), n, words, levels, 64);
    m_frameWords.insert(m_frameWords.end(), words, words + nf);
    m_frameLevels.insert(m_frameLevels.end(), levels, levels + nf);
    float o = -90.0f;
    for (int i = 0; i < nf; ++i) o = std::max(o, levels[i]);
    const int hop = std::max(m_pFramePrint->HopSamples(), 1);
    // The reference is already delayed by the ring, so lags up to 110 ms extend the search to
    // about 230 ms where the ring holds the full 120 ms.
    const int maxLag = static_cast<int>(0.110 * m_nMixRate) / hop;
    // The oldest word read lies 50 blocks plus the largest lag back, so this length keeps the
    // index below from running under the start of the reference history.
    const std::size_t keep = static_cast<std::size_t>(kLoopHistoryBlocks + maxLag + 1);
    auto trim = [keep](auto& v) {
      if (v.size() > keep) v.erase(v.begin(), v.begin() + static_cast<long>(v.size() - keep));
    };
    trim(m_refWords);
    trim(m_frameWords);
    trim(m_frameLevels);
    if (m_frameWords.size() >= keep && m_refWords.size() >= keep) {
      int active = 0;
      for (std::size_t i = m_frameLevels.size() - kLoopHistoryBlocks; i < m_frameLevels.size();
           ++i) {
        if (m_frameLevels[i] > -50.0f) ++active;
      }
      const float t = static_cast<float>(active) / kLoopHistoryBlocks;
      int d = 1 << 30;
      const std::size_t f0 = m_frameWords.size() - kLoopHistoryBlocks;
      const std::size_t r0 = m_refWords.size() - kLoopHistoryBlocks;
      // Slides the reference back one word at a time and keeps the smallest bit distance, as the
      // true delay of the loop is unknown.
      for (int lag = 0; lag <= maxLag; ++lag) {
        int dist = 0;
        for (int i = 0; i < kLoopHistoryBlocks; ++i) {
          dist += std::popcount(
              m_frameWords[f0 + static_cast<std::size_t>(i)] ^
              m_refWords[r0 - static_cast<std::size_t>(lag) + static_cast<std::size_t>(i)]);
        }
        d = std::min(d, dist);
      }
      // The current frame must be loud, the best lag must match and at least 21 of the last 50
      // blocks must be active, so silence matching silence raises no suspicion.
      suspicion = o > -45.0f && d < kLoopDistanceLimit && t > 0.4f;
    }
  }
  const int before = m_nLoopState;
  if (m_nLoopState == 0 && suspicion) {
    // A new suspicion during the hold-off that follows a suspect period means that the loop came
    // back once suppression ended, so it is confirmed. Without a running hold-off it only opens a
    // suspect period.
    if (m_nHoldOffMs > 20) {
      m_nLoopState = 2;
    } else {
      m_nLoopState = 1;
      m_nLoopTimerMs = kLoopSuspectMs;
    }
  } else if (m_nLoopState == 1) {
    // Suspicions are ignored while this runs. At the end suppression stops, and the hold-off of
    // 24000 ms falls by 20 for each later frame without suspicion, giving a real loop time to show
    // itself again.
    m_nLoopTimerMs -= 20;
    if (m_nLoopTimerMs <= 0) {
      m_nLoopState = 0;
      m_nHoldOffMs = kLoopHoldOffMs;
    }
  } else if (m_nHoldOffMs > 0) {
    m_nHoldOffMs -= 20;
  }
  if (m_nLoopState != 0 && m_pAecm != nullptr) {
    // The canceller takes 10-ms pieces, the played reference before the matching input. A piece
    // that fails or comes back short leaves the original samples in place.
    for (int pos = 0; pos + m_nMixRate / 100 <= n; pos += m_nMixRate / 100) {
      const int piece = m_nMixRate / 100;
      Aecmaec_BufferFarend(m_pAecm, m_ref.data() + pos, static_cast<std::int16_t>(piece));
      std::int32_t outCount = 0, cancelled = 0;
      if (Aecmaec_Process(m_pAecm, m_mono.data() + pos, static_cast<std::int16_t>(piece),
                          m_processed.data() + pos, &outCount, &cancelled, 1, 0) == 0 &&
          outCount == piece) {
        std::memcpy(m_mono.data() + pos, m_processed.data() + pos,
                    static_cast<std::size_t>(piece) * 2);
      }
    }
    // Only the first channel was processed, so its result goes to every channel and a stereo mix
    // turns mono while suppression is active.
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < ch; ++c)
        m_frame[static_cast<std::size_t>(i * ch + c)] = m_mono[static_cast<std::size_t>(i)];
    }
  }
  // Stores the signal after suppression, so the next comparison uses what is really played rather
  // than the echo just removed.
  for (int i = 0; i < n && m_nLoopDelay > 0; ++i) {
    m_loopLine[static_cast<std::size_t>(m_nLoopWrite)] = m_mono[static_cast<std::size_t>(i)];
    m_nLoopWrite = (m_nLoopWrite + 1) % m_nLoopDelay;
  }
  if (m_nLoopState != before) {
    CEngineStatPort* stat = CEngineStatPort::GetInstance();
    if (m_nLoopState == 2 && !m_bLoopConfirmedLogged) {
      m_bLoopConfirmedLogged = true;
      if (stat != nullptr) stat->onReportLoopState(2);
      VELM_LOG(VELM_LOG_INFO, "looping!!!!!!!!!!!!\n");
    } else {
      if (stat != nullptr) stat->onReportLoopState(m_nLoopState);
      if (m_nLoopState == 1) VELM_LOG(VELM_LOG_INFO, "looping????\n");
    }
  }
}

// Delivers the work frame, converted if needed. The type is attached only to the first frame after
// a change, and the flag is cleared with it.
int CMix::OutputFrame(CDatBuf* buffer) {
  const int values = m_nFrameBytes / 2;
  if (m_bOutConvert) {
    if (buffer->GetData() != nullptr) {
      const int got =
          m_pOutConverter->Convert(reinterpret_cast<const std::uint8_t*>(m_frame.data()),
                                   m_nFrameBytes, buffer->GetData(), buffer->GetCapacity());
      if (m_bTypeChange && m_pOutType != nullptr) {
        buffer->m_uFlags |= DATBUF_FLAG_TYPE;
        buffer->SetStrmType(m_pOutType);
      }
      m_bTypeChange = false;
      buffer->m_nLength = std::max(got, 0);
      return 0;
    }
    // Without a destination nothing is delivered, so a pending type change is turned back into a
    // reconfiguration request and the next pull raises it again.
    m_bReconfigure = m_bTypeChange;
    return SP_ENG_NO_MORE_ITEMS;
  }
  std::memcpy(buffer->GetData(), m_frame.data(), static_cast<std::size_t>(values) * 2);
  buffer->m_nLength = m_nFrameBytes;
  if (m_bTypeChange && m_pOutType != nullptr) {
    buffer->m_uFlags = DATBUF_FLAG_TYPE;
    buffer->SetStrmType(m_pOutType);
  }
  m_bTypeChange = false;
  return 0;
}

int CMix::ProcessOutput(int pin, CDatBuf* buffer) {
  if (buffer == nullptr) {
    m_uErrorBits |= 0x2;
    return -1;
  }
  (void)pin;
  // 1. Pull the inputs.
  for (int i = 0; i < m_nInputCount; ++i) {
    Input& in = m_inputs[i];
    if (in.index < 0 || m_pNotify == nullptr) continue;
    SafeReleaseRefObj(&in.buffer);
    CDatBuf* b = nullptr;
    if (m_pNotify->GetInputBuffer(in.index, &b) != 0 || b == nullptr) {
      in.silent = true;
      continue;
    }
    // The puller's times go along with the request, so upstream can tell which moment the frame is
    // for.
    b->m_llMediaTime = buffer->m_llMediaTime;
    b->m_llTimestamp = buffer->m_llTimestamp;
    if (m_pNotify->PullInput(in.index, b, 0) != 0) {
      in.silent = true;
      // The buffer is not yet stored in the input, so ReleaseInputs would miss it and it has to be
      // released here. The end-of-stream branch below does so for the same reason.
      b->Release();
      continue;
    }
    // Another user has taken over this input, so the former user's weight must not carry over to
    // the new voice.
    if (b->m_uFlags & DATBUF_FLAG_USERID) {
      if (b->m_uUserIdLow != in.uinLow || b->m_uUserIdHigh != in.uinHigh) {
        const std::uint64_t old = (static_cast<std::uint64_t>(in.uinHigh) << 32) | in.uinLow;
        const std::uint64_t now =
            (static_cast<std::uint64_t>(b->m_uUserIdHigh) << 32) | b->m_uUserIdLow;
        ResetWeight(in);
        VELM_LOG(VELM_LOG_INFO, "[INFO] UID Changed Reset TrackWeight[u64:%llu]-->[u64:%llu]\n",
                 static_cast<unsigned long long>(old), static_cast<unsigned long long>(now));
        in.uinLow = b->m_uUserIdLow;
        in.uinHigh = b->m_uUserIdHigh;
      }
    }
    if ((b->m_uFlags & DATBUF_FLAG_TYPE) && b->m_pStrmType != nullptr) {
      in.rate = b->m_pStrmType->Format().sampleRate;
      in.channels = b->m_pStrmType->Format().channels;
      // Still aims at the old mix format; the reconfiguration requested next corrects that before
      // anything is converted.
      in.converter->SetFormat(in.rate, in.channels, m_nMixRate, m_nMixChannels);
      m_bReconfigure = true;
    }
    if (b->m_uFlags & DATBUF_FLAG_EOS) {
      in.silent = true;
      b->Release();
      m_bReconfigure = true;
      continue;
    }
    // An input returning from silence may bring a higher rate than the mix has, so the formats are
    // examined again.
    if (in.silent) {
      in.silent = false;
      m_bReconfigure = true;
    }
    in.buffer = b;
  }
  // 2. Reconfigure.
  if (m_bReconfigure || m_nWeight.load() != m_nAppliedWeight) Reconfigure();
  // 3. Destination.
  const int values = m_nFrameBytes / 2;
  // Without conversion OutputFrame copies a whole frame unchecked, so pointer and capacity are
  // tested here. With conversion the capacity is passed to the converter instead.
  if (!m_bOutConvert) {
    if (buffer->GetData() == nullptr) {
      m_uErrorBits |= 0x4;
      ReleaseInputs();
      return 255;
    }
    if (buffer->GetCapacity() < m_nFrameBytes) {
      m_uErrorBits |= 0x8;
      ReleaseInputs();
      return 255;
    }
  }
  // 4. Inputs into the mixing list.
  std::fill(m_frame.begin(), m_frame.begin() + values, 0);
  const std::int16_t* frames[kMaxInputs];
  float weights[kMaxInputs];
  int contributing = 0;
  for (int i = 0; i < m_nInputCount; ++i) {
    Input& in = m_inputs[i];
    in.produced = 0;
    if (in.buffer == nullptr) continue;
    in.produced =
        in.converter->Convert(in.buffer->GetData(), in.buffer->m_nLength,
                              reinterpret_cast<std::uint8_t*>(in.conv.data()), kConvBytes);
    SafeReleaseRefObj(&in.buffer);
    // Mixing reads a full frame from every listed source, so a converted block of another size is
    // left out for this pull.
    if (in.produced == m_nFrameBytes) {
      AdvanceWeight(in);
      frames[contributing] = in.conv.data();
      weights[contributing] = in.weight;
      ++contributing;
      if (g_mixSizeGood.fetch_add(1) + 1 >= 500) {
        g_mixSizeGood.store(0);
        g_mixSizeMismatch.store(0);
      }
    } else {
      m_uErrorBits |= 0x10;
      g_mixSizeGood.store(0);
      const int c = g_mixSizeMismatch.load();
      // Logs at counts 0, 10 and 20, then stays quiet until the count wraps after 200. A run of
      // 500 good blocks also returns it to 0, so a later fault is reported at once.
      if (c <= 20 && c % 10 == 0) {
        VELM_LOG(VELM_LOG_INFO,
                 "[WARNING] MixProcess -- the real size( %d ) is not equal to the expected "
                 "size( %d ), %lu.\n",
                 in.produced, m_nFrameBytes, static_cast<unsigned long>(SysGetWallClockMs()));
      }
      g_mixSizeMismatch.store(c + 1 > 200 ? 0 : c + 1);
    }
  }
  // 5. Post-mix gain control; a value of 0 drops the state, a later non-zero value makes it anew.
  const std::int32_t agcLevel = m_nPostAgcLevel.load();
  const float agcValue = m_fPostAgcValue.load();
  if (agcLevel < 1 || agcValue == 0.0f) {
    m_fDisplayGain = 0.0f;
    m_pAgc.reset();
  } else {
    m_fDisplayGain = agcValue;
    if (!m_pAgc) {
      m_pAgc = CreateGainControl();
      m_agcRecord = AgcGainRecord{};
      if (m_pAgc) m_pAgc->Init(agcValue, m_nMixRate, m_nMixChannels, 0, 0, 0);
      m_fAgcTarget = agcValue;
    } else if (m_fAgcTarget != agcValue) {
      m_pAgc->Init(agcValue, m_nMixRate, m_nMixChannels, 0, 0, 0);
      m_fAgcTarget = agcValue;
    }
  }
  // 6. Mixing.
  if (contributing > 0) {
    // The gain word was computed from the previous frame, since the gain control runs only after
    // mixing. 65535 stands for a gain of 1.
    const float agcGain = m_pAgc ? static_cast<float>(m_agcRecord.gainWord) / 65535.0f : 1.0f;
    for (int i = 0; i < contributing; ++i) weights[i] *= agcGain;
    // One source at a gain of up to 1 cannot overflow, so it bypasses the limiter, and at exactly
    // 1 it is copied bit for bit. A larger gain or a second source needs the limiter.
    if (contributing == 1 && weights[0] <= 1.0f) {
      if (weights[0] == 1.0f) {
        std::memcpy(m_frame.data(), frames[0], static_cast<std::size_t>(values) * 2);
      } else {
        for (int k = 0; k < values; ++k)
          m_frame[static_cast<std::size_t>(k)] = MixSat(frames[0][k] * weights[0]);
      }
    } else {
      m_limiter.inputCount = contributing;
      for (int i = 0; i < contributing; ++i) m_limiter.inputGains[i] = weights[i];
      LimiterProcess(&m_limiter, frames, values, m_frame.data(), nullptr);
    }
  }
  // 7. Level and gain control.
  SpeechLevelBlockStats(&m_level, m_frame.data(), values);
  // Analyses the finished mix and leaves in the record the gain that the next pull applies to the
  // input weights.
  if (m_pAgc) m_pAgc->Process(m_frame.data(), values, &m_agcRecord);
  // 8. Playout sources of the data observer.
  if (CObserverPort* observer = CObserverPort::GetInstance()) {
    // If the ring has too little, the source is asked once to produce more and the read is
    // repeated; a second failure leaves the frame without it. The request blocks this pull, hence
    // the log when it uses up the 20-ms frame time.
    if (observer->IsSrcOn(3)) {
      int r =
          observer->ReadSrcRingBuf(3, m_scratch.data(), m_nFrameBytes, m_nMixRate, m_nMixChannels);
      if (r != 0 && observer->IsSrcOn(3)) {
        VELM_LOG(VELM_LOG_INFO, "can not get mix to send data,outdev pull mixtoplay data\n");
        const std::uint64_t start = SysGetTickCount();
        observer->PullMixSrc(3);
        const std::uint64_t took = SysGetTickCount() - start;
        if (took > 19) {
          VELM_LOG(VELM_LOG_INFO, "outdev pull mixtoplay data exceed %u ms\n",
                   static_cast<unsigned>(took));
        }
        r = observer->ReadSrcRingBuf(3, m_scratch.data(), m_nFrameBytes, m_nMixRate, m_nMixChannels);
        if (r != 0) VELM_LOG(VELM_LOG_INFO, "after outdev pull,can not get mix to play data\n");
      }
      if (r == 0) MixSource(3, m_pMixToPlay);
    }
    // Source 9 is the switch, while the samples come from ring 12.
    if (observer->IsSrcOn(9)) {
      AudioUnitGeneric* unit = GetAudioUnitGeneric();
      CEngineStatPort* stat = CEngineStatPort::GetInstance();
      const bool headphones7 = unit != nullptr && unit->GetDevState() == 7 && stat != nullptr &&
                               stat->IsHeadphonePluggedIn();
      if (!headphones7 && observer->ReadSrcRingBuf(12, m_scratch.data(), m_nFrameBytes, m_nMixRate,
                                                 m_nMixChannels) == 0) {
        MixSource(12, m_pLoopback);
      }
    }
  }
  // 9. Output weight (percent).
  if (m_nAppliedWeight != 100) {
    const float w = static_cast<float>(std::max(m_nAppliedWeight, 0)) / 100.0f;
    for (int k = 0; k < values; ++k)
      m_frame[static_cast<std::size_t>(k)] = MixSat(m_frame[static_cast<std::size_t>(k)] * w);
  }
  // 10. Speaker mute.
  if (m_bSpeakerMute.load()) std::fill(m_frame.begin(), m_frame.begin() + values, 0);
  // 11. DTX comfort noise.
  const float dtx = m_fDtxCng.load();
  if (dtx != 0.0f) {
    ++m_nDtxFrames;
    if (dtx != m_fDtxValue || m_nDtxRate != m_nMixRate || m_nDtxChannels != m_nMixChannels) {
      DtxCngSetup(m_pDtx.get(), m_nMixRate, m_nMixChannels, 300.0f, dtx);
      m_fDtxValue = dtx;
      m_nDtxRate = m_nMixRate;
      m_nDtxChannels = m_nMixChannels;
    }
    if (contributing == 0) ++m_nDtxEmptyFrames;
    // The last argument tells the generator that no input contributed to this frame.
    DtxCngProcess(m_pDtx.get(), m_frame.data(), values, m_frame.data(), contributing == 0 ? 1 : 0);
  }
  // 12. Comfort-noise effect.
  const float grcng = m_fGrCng.load();
  if (grcng != 0.0f) {
    // The gain-control offset is taken only at setup, so later gain changes do not move the noise
    // level until a value or format changes. A gain word of 32768 lowers it by about 6 dB; the
    // floor of 1 avoids the logarithm of 0.
    if (grcng != m_fCngValue || m_nCngRate != m_nMixRate || m_nCngChannels != m_nMixChannels) {
      m_cng = ModeEffectState{};
      m_cng.mode = 10;
      m_cng.levelDb = grcng;
      if (m_pAgc)
        m_cng.levelDb += 20.0f * std::log10(std::max(m_agcRecord.gainWord, 1u) / 65535.0f);
      m_cng.sampleRate = m_nMixRate;
      m_cng.channels = m_nMixChannels;
      GainCurveSetMode(&m_cng);
      m_fCngValue = grcng;
      m_nCngRate = m_nMixRate;
      m_nCngChannels = m_nMixChannels;
    }
    ModeEffectProcess(&m_cng, m_frame.data(), values, m_frame.data());
  }
  // 13. Acoustic loops.
  if (m_nHowlingOn.load() != 0) LoopProcess();
  // 14. Output.
  return OutputFrame(buffer);
}

}  // namespace VELM_AACLIB_SDK
