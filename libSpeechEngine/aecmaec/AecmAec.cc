/*
 * Runs echo cancellation and noise suppression on 16-bit capture blocks, using far-end reference
 * blocks as the echo source. ProcessInput holds one capture block and queues references;
 * ProcessOutput then pairs the held capture with one queued reference, applies any format change,
 * mixes stereo to mono, runs the canceller and writes the block in the output type. When the
 * canceller is absent, switched off or fails, the capture goes through the format converter
 * instead. StartParser creates the canceller instance and StopParser frees it, and the capture,
 * reference and output types must all be known before it is set to their rates. `m_aecLock` keeps
 * the statistics reader apart from processing and teardown, while `m_lock` guards only the pending
 * output format request.
 */
#include "libSpeechEngine/aecmaec/AecmAec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/dsp/BandFilter.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

namespace {

// Rate and channel pairs accepted on both input pins. The row order is also the enumeration order
// of GetInputAvailableType.
constexpr int kAecInputTypes[8][2] = {{8000, 1},  {8000, 2},  {16000, 1}, {16000, 2},
                                      {44100, 1}, {44100, 2}, {48000, 1}, {48000, 2}};
// The first row doubles as the default offer when no capture type is set. 44100 Hz is accepted as
// input but not as output, so such a capture needs a rate change.
constexpr int kAecOutputTypes[6][2] = {{48000, 2}, {8000, 1},  {8000, 2},
                                       {16000, 1}, {16000, 2}, {48000, 1}};
// 20 ms of 48 kHz stereo: the largest block of either list.
constexpr int kAecMaxFrameSamples = 1920;
// 48000 Hz for 20 ms is 960 frames, times 2 channels is 1920 samples, or 3840 bytes. The stack
// arrays of the processing step are sized by this, so input is clamped to it before being copied.
constexpr int kAecMaxFrameBytes = kAecMaxFrameSamples * 2;
constexpr int kAecFrameDuration = 200000;  // 20 ms in 100-ns units

// The row count is deduced from the array, so the 8-row and 6-row lists share one search and a
// list can grow without a change here.
template <std::size_t N>
bool AecTypeListed(const int (&list)[N][2], int rate, int channels) {
  for (const auto& t : list) {
    if (t[0] == rate && t[1] == channels) return true;
  }
  return false;
}

// The caller owns the returned reference and has to release it or hand it on.
CPCMStrmType* AecNewType(int rate, int channels) {
  CPCMStrmType* t = nullptr;
  CPCMStrmType::CreateWithFormat(&t, rate, channels, 16, kAecFrameDuration);
  return t;
}

// `slot` owns one reference: the old type's is dropped and the new type's takes its place. An
// empty slot is allowed.
void AecReplaceType(CPCMStrmType** slot, int rate, int channels) {
  if (*slot != nullptr) (*slot)->Release();
  *slot = AecNewType(rate, channels);
}

// `kind` is 0 for the capture type, 1 for the output type and 2 for the reference type. Without a
// statistics port nothing is reported.
void AecReport(int kind, const CPCMStrmType* t) {
  if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) {
    stat->onReportAECStrmType(kind, t->Format().sampleRate, t->Format().channels);
  }
}

// Normalised correlation of two channels: covariance over the root of the variances' product.
double AecChannelCorrelation(const std::int16_t* l, const std::int16_t* r, int n) {
  // The means are removed first, so a constant offset in a channel does not pass for correlation.
  // A right channel equal to the negated left gives -1, identical channels give 1.
  double ml = 0, mr = 0;
  for (int i = 0; i < n; ++i) {
    ml += l[i];
    mr += r[i];
  }
  ml /= n;
  mr /= n;
  double cov = 0, vl = 0, vr = 0;
  for (int i = 0; i < n; ++i) {
    const double a = l[i] - ml, b = r[i] - mr;
    cov += a * b;
    vl += a * a;
    vr += b * b;
  }
  // A silent or constant channel has zero variance; returning 0 avoids the division and makes the
  // caller count the block as in phase.
  return vl > 0 && vr > 0 ? cov / std::sqrt(vl * vr) : 0.0;
}

}  // namespace

CAecmAec::CAecmAec(bool aecOn, bool nsOn) : CParserBase("CAecmAec") { SetSwitches(aecOn, nsOn); }

CAecmAec::~CAecmAec() {
  // The statistics port was given a raw pointer to this node, so it is withdrawn before any member
  // is torn down.
  if (m_bRegistered) {
    if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) stat->RegisterAecNode(nullptr);
  }
  for (std::FILE*& f : m_pDumpFiles) {
    if (f != nullptr) std::fclose(f);
    f = nullptr;
  }
  m_refQueue.Clear();
  ReleaseHeld();
  Aecmaec_Free(m_pAec);
  for (CPCMStrmType* t : {m_pInType, m_pRefType, m_pOutType}) {
    if (t != nullptr) t->Release();
  }
}

// Both pointers are cleared after the release, so a stop followed by the destructor does not
// release a block twice.
void CAecmAec::ReleaseHeld() {
  if (m_pHeldIn != nullptr) m_pHeldIn->Release();
  if (m_pHeldRef != nullptr) m_pHeldRef->Release();
  m_pHeldIn = m_pHeldRef = nullptr;
}

int CAecmAec::GetInputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = 2;
  return 0;
}

int CAecmAec::GetOutputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = 2;
  return 0;
}

int CAecmAec::GetInputAvailableType(int, int index, CParStrmType** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (index < 0 || index >= 8) return SP_ENG_NO_MORE_ITEMS;
  *out = AecNewType(kAecInputTypes[index][0], kAecInputTypes[index][1]);
  return 0;
}

int CAecmAec::GetOutputAvailableType(int, int index, CParStrmType** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  // Index 0 is the best fit and indices 1 to 6 map to table rows 0 to 5, so seven indices are
  // valid for six rows and the best fit shows up a second time under its own row.
  if (index < 0 || index > 6) return SP_ENG_NO_MORE_ITEMS;
  if (index > 0) {
    *out = AecNewType(kAecOutputTypes[index - 1][0], kAecOutputTypes[index - 1][1]);
    return 0;
  }
  // The output type that fits the capture best.
  const int* pick = kAecOutputTypes[0];
  if (m_pInType != nullptr) {
    const int rate = m_pInType->Format().sampleRate, ch = m_pInType->Format().channels;
    const int* same = nullptr;
    const int* above = nullptr;
    const int* highest = kAecOutputTypes[0];
    for (const auto& t : kAecOutputTypes) {
      if (t[0] == rate && t[1] == ch) same = t;
      // Keeps the lowest rate that is not below the capture's, then the fewest channels at that
      // rate. A 44100 Hz mono capture first takes 48000/2 and then replaces it with 48000/1; no
      // information is lost to a lower rate or a dropped channel.
      if (t[0] >= rate && t[1] >= ch &&
          (above == nullptr || t[0] < above[0] || (t[0] == above[0] && t[1] < above[1]))) {
        above = t;
      }
      if (t[0] > highest[0]) highest = t;
    }
    pick = same != nullptr ? same : above != nullptr ? above : highest;
  }
  *out = AecNewType(pick[0], pick[1]);
  return 0;
}

int CAecmAec::SetInputType(int pin, const CParStrmType* type) {
  if (pin != 0 && pin != 1) return SP_ENG_E_INVALIDARG;
  if (type == nullptr) return SP_ENG_FAIL;
  const StrmFormat& f = type->Format();
  if (f.bitsPerSample != 16 || !AecTypeListed(kAecInputTypes, f.sampleRate, f.channels)) {
    VELM_LOG(2,
             "[CAecmAec]: SetInputType, CPCMStrmTypeList, not supported, pType SampleRate:%d, "
             "Channels: %d \n",
             f.sampleRate, f.channels);
    return SP_ENG_FAIL;
  }
  if (pin == 1) {
    // An unchanged reference type skips the replacement and the report but still reaches Reinit
    // below.
    if (m_pRefType == nullptr || m_pRefType->Format().sampleRate != f.sampleRate ||
        m_pRefType->Format().channels != f.channels ||
        m_pRefType->Format().bitsPerSample != f.bitsPerSample) {
      AecReplaceType(&m_pRefType, f.sampleRate, f.channels);
      AecReport(2, m_pRefType);
      VELM_LOG(2,
               "[CAecmAec]: SetInputType, m_pRefType->GetSampleRate(): %d, "
               "m_pRefType->GetChannels(): %d!\n",
               f.sampleRate, f.channels);
    }
  } else {
    // Returning here leaves the converter and the canceller as they are, so a repeated
    // announcement does not restart them. `m_bSkipCompareIn` forces the full path once and is
    // cleared below.
    if (!m_bSkipCompareIn && m_pInType != nullptr && m_pInType->Format().sampleRate == f.sampleRate &&
        m_pInType->Format().channels == f.channels) {
      VELM_LOG(2, "[CAecmAec]: SetInputType formate not change");
      return 0;
    }
    m_bSkipCompareIn = false;
    AecReplaceType(&m_pInType, f.sampleRate, f.channels);
    AecReport(0, m_pInType);
    VELM_LOG(2,
             "[CAecmAec]: SetInputType, m_pInType->GetSampleRate(): %d, m_pInType->GetChannels(): "
             "%d!\n",
             f.sampleRate, f.channels);
    // The converter needs both ends. Whichever of the capture and output types arrives second sets
    // it up, here or in SetOutputType.
    if (m_pOutType != nullptr) {
      m_oFmtConv.SetFormat(f.sampleRate, f.channels, m_pOutType->Format().sampleRate,
                           m_pOutType->Format().channels);
    }
  }
  Reinit();
  return 0;
}

int CAecmAec::SetOutputType(int pin, const CParStrmType* type) {
  if (pin > 2) return SP_ENG_E_INVALIDARG;
  if (type == nullptr) return SP_ENG_FAIL;
  const StrmFormat& f = type->Format();
  if (f.bitsPerSample != 16 || !AecTypeListed(kAecOutputTypes, f.sampleRate, f.channels)) {
    VELM_LOG(2,
             "[CAecmAec]: SetOutputType, CPCMStrmTypeList, not supported, pType SampleRate:%d, "
             "Channels: %d \n",
             f.sampleRate, f.channels);
    return SP_ENG_FAIL;
  }
  if (!m_bSkipCompareOut && m_pOutType != nullptr &&
      m_pOutType->Format().sampleRate == f.sampleRate && m_pOutType->Format().channels == f.channels) {
    VELM_LOG(2, "[CAecmAec]: SetOutputType formate not change");
    return 0;
  }
  m_bSkipCompareOut = false;
  AecReplaceType(&m_pOutType, f.sampleRate, f.channels);
  AecReport(1, m_pOutType);
  VELM_LOG(2,
           "[CAecmAec]: SetOutputType, m_pOutType->GetSampleRate(): %d, m_pOutType->GetChannels(): "
           "%d!\n",
           f.sampleRate, f.channels);
  if (m_pInType != nullptr) {
    m_oFmtConv.SetFormat(m_pInType->Format().sampleRate, m_pInType->Format().channels, f.sampleRate,
                         f.channels);
  }
  Reinit();
  // Makes ProcessOutput flag the next block it delivers as carrying a new type.
  m_bOutTypeChanged = true;
  return 0;
}

// Does nothing until the instance and all three types exist, so the setters may run in any order
// and before the start; the call that completes the set does the work. A result of 1 is recorded
// as a rate error and is not returned to the caller.
void CAecmAec::Reinit() {
  if (m_pAec == nullptr || m_pInType == nullptr || m_pOutType == nullptr || m_pRefType == nullptr) {
    return;
  }
  int r;
  {
    std::lock_guard<std::mutex> figures(m_aecLock);
    r = Aecmaec_Init(m_pAec, m_pRefType->Format().sampleRate, m_pInType->Format().sampleRate,
                     m_pOutType->Format().sampleRate, 1);
  }
  if (r == 1) m_uErrBits |= kAecErrRate;
}

int CAecmAec::ProcessInput(int pin, CDatBuf* buffer) {
  if (pin == 1) {
    if (buffer == nullptr) return SP_ENG_E_POINTER;
    m_refQueue.Push(buffer);
    // Drops the oldest references first, which bounds how far the reference can lag when captures
    // stop arriving. Each popped block carries a reference that is released here.
    while (m_refQueue.GetCount() > kAecRefQueueMax) {
      CDatBuf* old = nullptr;
      m_refQueue.Pop(&old);
      if (old != nullptr) old->Release();
    }
    // Returned for every non-null reference block, including one that was queued, so callers
    // cannot read it as a failure.
    return SP_ENG_INPUT_DROPPED;
  }
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  // The new block is retained before the old one is released, so handing in the block already held
  // does not destroy it. A null buffer just empties the slot, and an unprocessed capture is
  // replaced.
  if (buffer != nullptr) buffer->AddRef();
  if (m_pHeldIn != nullptr) m_pHeldIn->Release();
  m_pHeldIn = buffer;
  return 0;
}

int CAecmAec::GetInputStreamInfo(int pin, StrmInfo* info) {
  if (info == nullptr) return SP_ENG_E_POINTER;
  *info = StrmInfo{pin == 1 ? 5 : 1, kAecMaxFrameBytes, 0};
  return 0;
}

int CAecmAec::GetOutputStreamInfo(int pin, StrmInfo* info) {
  if (pin > 2) return SP_ENG_E_INVALIDARG;
  if (info == nullptr) return SP_ENG_E_POINTER;
  *info = StrmInfo{1, kAecMaxFrameBytes, 0};
  return 0;
}

int CAecmAec::StartParser() {
  m_bDump = false;
  m_bOutTypeChanged = true;
  // Until a reference type is negotiated the capture's is assumed; without one Reinit would return
  // early and the canceller would stay at 16 kHz.
  if (m_pRefType == nullptr && m_pInType != nullptr) {
    m_pRefType = AecNewType(m_pInType->Format().sampleRate, m_pInType->Format().channels);
  }
  if (m_pAec == nullptr) {
    std::int32_t status = 0;
    // Creation runs outside the lock and only the pointer is published under it, so a statistics
    // reader waits no longer than the assignment.
    AecmaecInstance* made = Aecmaec_Create(&status, 0);
    {
      std::lock_guard<std::mutex> figures(m_aecLock);
      m_pAec = made;
    }
    if (m_pAec == nullptr) {
      // Status 7 has its own error bit; other creation failures share one. The start then ends
      // before the limiter and the registration are touched.
      m_uErrBits |= status == 7 ? kAecErrCreateSpectral : kAecErrCreate;
      VELM_LOG(0, "[CAecmAec]::Aecmaec_Process error. %X\n", static_cast<unsigned>(status));
      return SP_ENG_FAIL;
    }
  }
  int r;
  {
    std::lock_guard<std::mutex> figures(m_aecLock);
    r = Aecmaec_Init(m_pAec, 16000, 16000, 16000, 1);
  }
  if (r == 1) m_uErrBits |= kAecErrRate;
  if (r == 2) m_uErrBits |= kAecErrMissing;
  // Types negotiated before the start would otherwise leave the canceller at 16 kHz until the
  // next change.
  Reinit();
  // The limiter does the stereo to mono mix of MixDownCapture: two inputs at equal gain, one
  // output channel. The fields are filled in before LimiterResetDefaults runs on the context.
  m_limiter = LimiterContext{};
  m_limiter.channels = 1;
  m_limiter.sampleRate = m_pInType != nullptr ? m_pInType->Format().sampleRate : 48000;
  m_limiter.inputCount = 2;
  m_limiter.inputGains[0] = 1.0f;
  m_limiter.inputGains[1] = 1.0f;
  m_limiter.meter.level = -150.0f;
  LimiterResetDefaults(&m_limiter);
  if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) {
    stat->RegisterAecNode(this);
    m_bRegistered = true;
  }
  m_bAecmAecOn = 1;
  m_bAecmAecNSOn = 1;
  std::lock_guard<std::mutex> figures(m_aecLock);
  std::fill(std::begin(m_stats), std::end(m_stats), 0);
  return 0;
}

int CAecmAec::StopParser() {
  AecmaecInstance* gone;
  {
    std::lock_guard<std::mutex> figures(m_aecLock);
    // Takes the final figures before the instance goes away, so GetAecState can still report them
    // after a stop.
    if (m_pAec != nullptr) Aecmaec_GetStats(m_pAec, m_stats);
    gone = m_pAec;
    // Detached under the lock and freed after it: once the pointer is null, a statistics reader
    // can no longer reach the instance being freed.
    m_pAec = nullptr;
  }
  Aecmaec_Free(gone);
  ReleaseHeld();
  return 0;
}

void CAecmAec::GetAecState(AecInfoRecord* r) {
  if (r == nullptr) return;
  std::int32_t stats[10];
  {
    std::lock_guard<std::mutex> figures(m_aecLock);
    if (m_pAec != nullptr) Aecmaec_GetStats(m_pAec, m_stats);
    // A local copy lets the record be filled without holding the lock. With no instance, the copy
    // holds the figures last stored, or zeros after a start.
    std::copy(std::begin(m_stats), std::end(m_stats), stats);
  }
  *r = AecInfoRecord{};
  r->ECState = m_bAecmAecOn.load() ? 1 : 2;
  r->NSstate = m_bAecmAecNSOn.load() ? 1 : 2;
  r->SpeechE = stats[0];
  r->EchoE = stats[1];
  r->SEDiff = stats[2];
  r->ECDS = stats[5];
  r->SNR = stats[3];
  r->NoiseE = stats[4];
}

// Only records the request; ProcessOutput applies it on its own thread at the next usable capture
// block. A second request before then overwrites the first, and a rate of 0 is consumed there
// without effect.
void CAecmAec::RequestOutputFormat(int sampleRate, int channels) {
  CSysAutoLock guard(&m_lock);
  m_nChangeRate = sampleRate;
  m_nChangeChannels = channels;
  m_bAecmaecChangeOutFormat = true;
}

int CAecmAec::ConvertCapture(const std::uint8_t* in, int bytes, CDatBuf* out) {
  const int n = m_oFmtConv.Convert(in, bytes, out->GetData(), out->GetCapacity());
  // A negative converter result becomes an empty block, while the raw value is returned for the
  // log.
  out->m_nLength = std::max(0, n);
  return n;
}

void CAecmAec::FeedReference() {
  // No reference for this step is not an error: the canceller simply gets no far-end samples. The
  // caller has already checked that `m_pAec` exists.
  if (m_pHeldRef == nullptr || m_pRefType == nullptr) return;
  const std::uint8_t* data = m_pHeldRef->GetData();
  if (data == nullptr || m_pHeldRef->m_nLength <= 0) {
    m_uErrBits |= kAecErrNoRefData;
    return;
  }
  const int channels = m_pRefType->Format().channels;
  // Clamped in samples before dividing by channels, so the copy below fits `mono`: 3840 bytes of
  // stereo are 1920 samples, or 960 frames.
  const int frames = std::min(m_pHeldRef->m_nLength / 2, kAecMaxFrameSamples) / channels;
  std::int16_t mono[kAecMaxFrameSamples];
  std::memcpy(mono, data, sizeof(std::int16_t) * frames * channels);
  if (channels == 2) {
    // Mixed down into the node's own copy: the block's payload is shared with the render path.
    for (int i = 0; i < frames; ++i) mono[i] = static_cast<std::int16_t>((mono[2 * i] + mono[2 * i + 1]) / 2);
  }
  const int r = Aecmaec_BufferFarend(m_pAec, mono, static_cast<std::int16_t>(frames));
  if (r == 5) m_uErrBits |= kAecErrInternalRate;
  if (r == 4) m_uErrBits |= kAecErrCount;
  if (r == 2) m_uErrBits |= kAecErrMissing;
}

int CAecmAec::MixDownCapture(const std::int16_t* in, int frames, std::int16_t* mono) {
  // Each array holds 960 samples, which is enough because the caller passes at most 1920
  // interleaved ones.
  std::int16_t left[kAecMaxFrameSamples / 2], right[kAecMaxFrameSamples / 2];
  PcmSplitChannels(0, 1, frames * 2, in, nullptr, left, right);
  // The polarity check runs only while the counter is at most 100. The comparison happens once, at
  // 100, after that block has been counted; later blocks skip the correlation and keep the gain
  // chosen then.
  if (m_nStereoFrames <= 100) {
    if (AecChannelCorrelation(left, right, frames) < -0.8) {
      ++m_nAntiPhaseFrames;
    } else {
      ++m_nInPhaseFrames;
    }
    if (m_nStereoFrames == 100 && m_nAntiPhaseFrames >= m_nInPhaseFrames) {
      // Channels of opposite polarity would cancel in a plain sum. With left 1000 and right -1000
      // the sum is 0, whereas a right gain of -1 makes both contribute 1000.
      m_limiter.inputGains[1] = -1.0f;
    }
    ++m_nStereoFrames;
  }
  const std::int16_t* inputs[2] = {left, right};
  LimiterProcess(&m_limiter, inputs, frames, mono, nullptr);
  return frames;
}

int CAecmAec::ProcessOutput(int pin, CDatBuf* out) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (out == nullptr) return SP_ENG_E_POINTER;
  const bool periodic = ++m_nFrameCount % kAecLogPeriod == 0;
  // Read once: the control thread may switch them during the step.
  const int aecOn = m_bAecmAecOn.load();
  const int nsOn = m_bAecmAecNSOn.load();
  if (periodic) {
    VELM_LOG(2,
             "[CAecmAec]: m_bAecmAecOn:%d,  m_bAecmAecNSOn:%d, cap nChannels:%d, nSampleRate:%d, "
             "ref nChannels:%d, nSampleRate:%d, output nChannels:%d, nSampleRate:%d, \n",
             aecOn, nsOn, m_pInType ? m_pInType->Format().channels : 0,
             m_pInType ? m_pInType->Format().sampleRate : 0,
             m_pRefType ? m_pRefType->Format().channels : 0,
             m_pRefType ? m_pRefType->Format().sampleRate : 0,
             m_pOutType ? m_pOutType->Format().channels : 0,
             m_pOutType ? m_pOutType->Format().sampleRate : 0);
  }
  CDatBuf* in = m_pHeldIn;
  if (in == nullptr) return SP_ENG_NEED_INPUT;
  // End of stream yields an empty block with the attributes copied and returns 0, unlike a normal
  // block, which returns SP_ENG_NO_MORE_ITEMS. No reference is popped.
  if (in->m_uFlags & DATBUF_FLAG_EOS) {
    in->CopyAttributesTo(out);
    out->m_nLength = 0;
    m_pHeldIn = nullptr;
    in->Release();
    return 0;
  }
  if ((in->m_uFlags & DATBUF_FLAG_TYPE) && in->m_pStrmType != nullptr) SetInputType(0, in->m_pStrmType);
  // The slot is cleared before the release, so the node never keeps a pointer to a block it has
  // given up.
  const auto release = [&] {
    m_pHeldIn = nullptr;
    in->Release();
  };
  // 32000 Hz is refused like the rates SetInputType refuses: the canceller would run at a stale
  // rate.
  // A block announcing a format is judged by that format, even when SetInputType refused it.
  const CParStrmType* capType = m_pInType;
  if ((in->m_uFlags & DATBUF_FLAG_TYPE) && in->m_pStrmType != nullptr) capType = in->m_pStrmType;
  const int inRate = capType != nullptr ? capType->Format().sampleRate : 0;
  const int inChannels = capType != nullptr ? capType->Format().channels : 0;
  // An unusable block is consumed and the caller is asked for another. This happens before the
  // reference queue is read, so a rejected capture uses up no reference.
  if (in->GetData() == nullptr || in->m_nLength <= 0 || (inChannels != 1 && inChannels != 2) ||
      (inRate != 8000 && inRate != 16000 && inRate != 44100 && inRate != 48000) ||
      m_pOutType == nullptr) {
    release();
    return SP_ENG_NEED_INPUT;
  }
  in->CopyAttributesTo(out);
  // The input's type flag describes the capture format, not the output. It is set again at the end
  // only if the output type changed.
  out->m_uFlags &= ~DATBUF_FLAG_TYPE;
  if (m_pHeldRef != nullptr) m_pHeldRef->Release();
  m_pHeldRef = nullptr;
  // One reference is taken per accepted capture, even if processing is bypassed below, so the
  // queue keeps moving and does not build up delay while the stages are off.
  m_refQueue.Pop(&m_pHeldRef);
  if (m_pHeldRef != nullptr && (m_pHeldRef->m_uFlags & DATBUF_FLAG_TYPE) &&
      m_pHeldRef->m_pStrmType != nullptr) {
    SetInputType(1, m_pHeldRef->m_pStrmType);
  }
  int changeRate = 0, changeChannels = 0;
  {
    CSysAutoLock guard(&m_lock);
    if (m_bAecmaecChangeOutFormat) {
      // The request is copied and cleared under one lock, so a request arriving later is kept for
      // the next block.
      m_bAecmaecChangeOutFormat = false;
      changeRate = m_nChangeRate;
      changeChannels = m_nChangeChannels;
    }
  }
  if (changeRate != 0) {
    // Applied after the lock: the type change reports and logs.
    CPCMStrmType* t = AecNewType(changeRate, changeChannels);
    // An unsupported pair is refused and leaves `m_pOutType` as it was; the check above guarantees
    // it is not null for the log and the SetFormat that follow.
    SetOutputType(0, t);
    t->Release();
    VELM_LOG(2,
             "[CAecmAec]::m_bAecmaecChangeOutFormat = true. m_pOutType->GetSampleRate(): %d, "
             "m_pOutType->GetChannels():%d \n",
             m_pOutType->Format().sampleRate, m_pOutType->Format().channels);
    m_oFmtConv.SetFormat(inRate, inChannels, m_pOutType->Format().sampleRate,
                         m_pOutType->Format().channels);
  }

  const int inBytes = std::min(in->m_nLength, kAecMaxFrameBytes);
  const bool refOk = m_pRefType != nullptr &&
                     (m_pRefType->Format().channels == 1 || m_pRefType->Format().channels == 2);
  bool process = true;
  // Without a mono or stereo reference type, only the noise suppression switch decides whether the
  // canceller runs. With one, either switch is enough.
  if (!refOk) {
    process = nsOn != 0;
    if (periodic) {
      VELM_LOG(2, process ? "[CAecmAec]::ref error, can only do ns. \n"
                          : "[CAecmAec]::ref error, bypass data. \n");
    }
  } else if (aecOn == 0 && nsOn == 0) {
    process = false;
    if (periodic) VELM_LOG(2, "[CAecmAec]::Aecmaec_Process 3A all off. \n");
  } else if (periodic) {
    VELM_LOG(2, "[CAecmAec]::Aecmaec_Process Process3A. \n");
  }

  if (!process || m_pAec == nullptr) {
    ConvertCapture(in->GetData(), inBytes, out);
    out->m_nAttr8 = 0;
  } else {
    // The flag is consumed once. Clearing affects the blocks still queued; the reference already
    // popped for this step is still fed.
    if (m_bClearRefQueue.exchange(false)) m_refQueue.Clear();
    // The far-end samples must be buffered before Aecmaec_Process handles the matching near-end
    // block.
    if (aecOn != 0) FeedReference();
    std::int16_t capture[kAecMaxFrameSamples];
    // Works on a copy, which the fallback below also converts, so the shared payload is not
    // modified.
    std::memcpy(capture, in->GetData(), static_cast<std::size_t>(inBytes));
    // 3840 bytes of stereo give 960 frames; 640 bytes of mono give 320.
    int frames = inBytes / 2 / inChannels;
    std::int16_t mono[kAecMaxFrameSamples];
    const std::int16_t* near = capture;
    if (inChannels == 2) {
      MixDownCapture(capture, frames, mono);
      near = mono;
    }
    std::int16_t result[kAecMaxFrameSamples];
    std::int32_t outCount = 0, echoFlag = 0;
    int r;
    {
      // The statistics reader takes this lock too: a report never sees a step half done.
      std::lock_guard<std::mutex> figures(m_aecLock);
      r = Aecmaec_Process(m_pAec, near, static_cast<std::int16_t>(frames), result, &outCount,
                          &echoFlag, aecOn, nsOn);
    }
    const int outChannels = m_pOutType->Format().channels;
    // The size is checked before writing: 960 mono results for a stereo output need 960 * 2 * 2 =
    // 3840 bytes. A block too small for the result takes the fallback even though the canceller
    // succeeded.
    if (r == 0 && outCount * outChannels * 2 <= out->GetCapacity()) {
      std::int16_t* dst = reinterpret_cast<std::int16_t*>(out->GetData());
      if (outChannels == 2) {
        // The canceller's result is mono, so both output channels get the same sample.
        for (int i = outCount - 1; i >= 0; --i) dst[2 * i] = dst[2 * i + 1] = result[i];
      } else {
        std::memcpy(dst, result, sizeof(std::int16_t) * outCount);
      }
      out->m_nLength = outCount * outChannels * 2;
      out->m_nAttr8 = echoFlag;
      if (periodic) {
        VELM_LOG(2, "[CAecmAec]::Aecmaec_Process ok. m_bAecmAecOn:%d, m_bAecmAecNSOn:%d\n",
                 aecOn, nsOn);
      }
    } else {
      if (r == 2) m_uErrBits |= kAecErrBuffer;
      if (r == 4) m_uErrBits |= kAecErrCount;
      if (r == -1) m_bProcessFailed = true;
      if (periodic) VELM_LOG(2, "[CAecmAec]::Aecmaec_Process error. \n");
      // The unprocessed capture is converted instead, so a failed step still delivers audio; the
      // echo flag is then 0.
      const int n = ConvertCapture(reinterpret_cast<const std::uint8_t*>(capture), inBytes, out);
      out->m_nAttr8 = 0;
      if (periodic) {
        VELM_LOG(2, "[CAecmAec]::m_oFmtConv.Process.nInLen:%d, nOutLen:%d, rlen:%d \n", inBytes,
                 out->GetCapacity(), n);
      }
    }
  }
  // Each block carries the output type, but the flag that announces a change is raised only on the
  // first block after one.
  out->SetStrmType(m_pOutType);
  if (m_bOutTypeChanged) {
    out->m_uFlags |= DATBUF_FLAG_TYPE;
    m_bOutTypeChanged = false;
  }
  // Only the capture is given back here. The reference stays held until the next accepted capture,
  // a stop or destruction.
  release();
  return SP_ENG_NO_MORE_ITEMS;
}

}  // namespace VELM_AACLIB_SDK
