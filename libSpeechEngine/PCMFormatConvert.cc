/*
 * Converts 16-bit PCM between one and two channels and between sample rates, along two separate
 * routes. CPCMFormatConvert picks one of its Convert functions in SetFormat, and that function
 * chains the channel record and m_pResampler as needed; output that did not fit may wait inside
 * for the next call, so blocks have to arrive in order. On the second route the caller sets up a
 * PcmConvState with PcmConvStateInit, keeps the input that is not used up and passes it in again.
 * Records and states carry a magic number, and the functions that convert with them refuse one
 * that does not match.
 */
#include "libSpeechEngine/PCMFormatConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace VELM_AACLIB_SDK {

namespace {

std::int16_t PcmLoad(const std::uint8_t* p) {
  std::int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void PcmStore(std::uint8_t* p, std::int16_t v) { std::memcpy(p, &v, 2); }

// `in` and `out` must not overlap: the first frame written would already cover the second input
// sample.
int PcmMonoToStereo(const std::uint8_t* in, std::uint8_t* out, int inputBytes) {
  const int samples = inputBytes / 2;
  for (int i = 0; i < samples; ++i) {
    std::memcpy(out + 4 * i, in + 2 * i, 2);
    std::memcpy(out + 4 * i + 2, in + 2 * i, 2);
  }
  return samples * 4;
}

int PcmStereoToMono(const std::uint8_t* in, std::uint8_t* out, int inputBytes) {
  const int frames = inputBytes / 4;
  for (int i = 0; i < frames; ++i) {
    const int sum = PcmLoad(in + 4 * i) + PcmLoad(in + 4 * i + 2);
    PcmStore(out + 2 * i, static_cast<std::int16_t>(sum / 2));  // truncates toward zero
  }
  return frames * 2;
}

}  // namespace

// ---- channel record ----

void PcmFormatDescInit(PcmFormatDesc* desc, int inChannels, int outChannels) {
  if (desc == nullptr) return;
  *desc = PcmFormatDesc();
  desc->magic = kPcmMagic;
  desc->inChannels = inChannels;
  desc->outChannels = outChannels;
  if (inChannels == 1 && outChannels == 2) {
    // Both size functions round down to whole frames: 10 output bytes of stereo need 10 / 4 * 2 =
    // 4 bytes of mono input.
    desc->inputSize = [](int out) { return out / 4 * 2; };
    desc->outputSize = [](int in) { return in / 2 * 4; };
    desc->convert = &PcmMonoToStereo;
  } else if (inChannels == 2 && outChannels == 1) {
    desc->inputSize = [](int out) { return out / 2 * 4; };
    desc->outputSize = [](int in) { return in / 4 * 2; };
    desc->convert = &PcmStereoToMono;
  }
}

int PcmFormatDescConvert(const PcmFormatDesc* desc, const std::uint8_t* in, std::uint8_t* out,
                         int inputBytes) {
  if (desc == nullptr || desc->magic != kPcmMagic || desc->convert == nullptr) return -1;
  return desc->convert(in, out, inputBytes);
}

// ---- speech-resampler wrapper ----

CPCMFormatConvertSILKResampler::CPCMFormatConvertSILKResampler()
    : m_leftIn(kBufferBytes / 2),
      m_rightIn(kBufferBytes / 2),
      m_leftOut(kBufferBytes / 2),
      m_rightOut(kBufferBytes / 2) {}

int CPCMFormatConvertSILKResampler::Init(int channels, int inRate, int outRate) {
  m_nInRate = inRate;
  m_nOutRate = outRate;
  m_nChannels = channels;
  int result = 0;
  if (inRate == outRate) {
    m_path = Path::kCopy;
  } else if (channels == 1) {
    m_path = Path::kMono;
  } else if (channels == 2) {
    m_path = Path::kStereo;
  } else {
    m_path = Path::kCopy;
    result = -1;
  }
  Reset();
  return result;
}

// Starts both channel states, for mono too, and throws away held-back output. If the rates are
// refused, the path turns to kCopy and stays there until the next Init, so a second Reset returns
// 0.
int CPCMFormatConvertSILKResampler::Reset() {
  m_nPendingOut = 0;
  if (m_path == Path::kCopy) return 0;
  int rc = SpeechResamplerInit(&m_state[0], m_nInRate, m_nOutRate);
  rc |= SpeechResamplerInit(&m_state[1], m_nInRate, m_nOutRate);
  if (rc != 0) m_path = Path::kCopy;  // rates the resampler refuses pass unchanged
  return rc;
}

int CPCMFormatConvertSILKResampler::Process(const std::uint8_t* in, int inputBytes,
                                            std::uint8_t* out, int capacity) {
  if (in == nullptr || out == nullptr || inputBytes < 0 || capacity < 0) return 0;
  switch (m_path) {
    case Path::kMono:
      return ProcessMono(in, inputBytes, out, capacity);
    case Path::kStereo:
      return ProcessStereo(in, inputBytes, out, capacity);
    case Path::kCopy:
    default: {
      const int n = std::min(inputBytes, capacity);
      std::memcpy(out, in, static_cast<size_t>(n));
      return n;
    }
  }
}

// The output goes straight to the caller up to its capacity; what does not fit waits in the
// output buffer and leads the next call.
int CPCMFormatConvertSILKResampler::ProcessMono(const std::uint8_t* in, int inputBytes,
                                                std::uint8_t* out, int capacity) {
  const int bufferSamples = kBufferBytes / 2;
  int written = 0;
  // Hands over waiting samples as far as `out` has room, then moves the rest to the front. The
  // destination starts before the source, so std::copy copes with the overlap.
  auto drain = [&] {
    const int take = std::min(m_nPendingOut, (capacity - written) / 2);
    if (take <= 0) return;
    std::memcpy(out + written, m_leftOut.data(), static_cast<size_t>(take) * 2);
    std::copy(m_leftOut.begin() + take, m_leftOut.begin() + m_nPendingOut, m_leftOut.begin());
    m_nPendingOut -= take;
    written += take * 2;
  };
  drain();
  const int samples = inputBytes / 2;
  int at = 0;
  while (at < samples) {
    // One sample is kept spare for rounding in the ratio. With room for 100 samples, 16000 to
    // 48000 takes at most 33 input samples, which become about 99.
    const int room = bufferSamples - m_nPendingOut - 1;
    const int maxIn = static_cast<int>(static_cast<std::int64_t>(room) * m_nInRate / m_nOutRate);
    const int chunk = std::min({samples - at, maxIn, bufferSamples});
    if (chunk <= 0) break;  // the caller takes nothing and the buffer is full
    std::memcpy(m_leftIn.data(), in + 2 * at, static_cast<size_t>(chunk) * 2);
    m_nPendingOut += SpeechResamplerProcess(&m_state[0], m_leftOut.data() + m_nPendingOut,
                                            m_leftIn.data(), chunk);
    at += chunk;
    drain();
  }
  return written;
}

int CPCMFormatConvertSILKResampler::ProcessStereo(const std::uint8_t* in, int inputBytes,
                                                  std::uint8_t* out, int capacity) {
  const int bufferSamples = kBufferBytes / 2;
  const int fitOut =
      static_cast<int>(static_cast<std::int64_t>(bufferSamples - 1) * m_nInRate / m_nOutRate);
  const int frames = std::min({inputBytes / 4, bufferSamples, fitOut});
  for (int i = 0; i < frames; ++i) {
    m_leftIn[static_cast<size_t>(i)] = PcmLoad(in + 4 * i);
    m_rightIn[static_cast<size_t>(i)] = PcmLoad(in + 4 * i + 2);
  }
  const int left = SpeechResamplerProcess(&m_state[0], m_leftOut.data(), m_leftIn.data(), frames);
  const int right =
      SpeechResamplerProcess(&m_state[1], m_rightOut.data(), m_rightIn.data(), frames);
  // Takes the shorter channel so that a pair is never half filled. Unlike in ProcessMono, nothing
  // is held over, so `capacity` has to cover the whole output.
  const int n = std::min({capacity / 4, left, right});
  for (int i = 0; i < n; ++i) {
    PcmStore(out + 4 * i, m_leftOut[static_cast<size_t>(i)]);
    PcmStore(out + 4 * i + 2, m_rightOut[static_cast<size_t>(i)]);
  }
  return n * 4;
}

// ---- CPCMFormatConvert ----

CPCMFormatConvert::CPCMFormatConvert()
    : m_pConvert(&ConvertCopy),
      m_work(kWorkBytes),
      m_pResampler(std::make_unique<CPCMFormatConvertResampler_Hidden>()) {}

CPCMFormatConvert::~CPCMFormatConvert() = default;

void CPCMFormatConvert::SetFormat(int a, int b, int c, int d) {
  // Setting the same format again returns here and keeps the resampler's history and any bytes
  // waiting in m_work.
  if (a == m_nInRate && b == m_nInChannels && c == m_nOutRate && d == m_nOutChannels) return;
  if (m_bResample && m_pResampler) {
    m_pResampler->Reset();
    m_bResample = false;
  }
  // Fewer channels are mixed first when the rate changes too, so that the resampler handles less
  // data; every other channel change comes last. 48000/2 to 16000/1 takes ConvertA, 16000/1 to
  // 48000/2 ConvertB and 48000/2 to 16000/2 ConvertC. 16000/2 to 16000/1 takes ConvertD, since
  // equal rates leave `before` false.
  const bool before = d < b && a != c;
  const bool after = b != d && !before;
  if (m_bChannelsBefore || m_bChannelsAfter) m_desc.magic = kPcmDeadMagic;
  m_bChannelsBefore = before;
  m_bChannelsAfter = after;
  m_nInRate = a;
  m_nInChannels = b;
  m_nOutRate = c;
  m_nOutChannels = d;
  m_nWorkFill = 0;
  m_nResampleChannels = before ? d : b;
  m_bResample = a != c;
  if (m_bResample && m_pResampler) m_pResampler->Init(m_nResampleChannels, a, c);
  if (before || after) PcmFormatDescInit(&m_desc, b, d);
  if (m_bResample && before) {
    m_pConvert = &ConvertA;
  } else if (m_bResample && after) {
    m_pConvert = &ConvertB;
  } else if (m_bResample) {
    m_pConvert = &ConvertC;
  } else if (after) {
    m_pConvert = &ConvertD;
  } else {
    m_pConvert = &ConvertCopy;
  }
}

int CPCMFormatConvert::ConvertCopy(CPCMFormatConvert*, const std::uint8_t* in, int n,
                                   std::uint8_t* out, int cap) {
  if (in == nullptr || out == nullptr || n <= 0 || cap <= 0) return 0;
  const int bytes = std::min(n, cap);
  std::memcpy(out, in, static_cast<size_t>(bytes));
  return bytes;
}

int CPCMFormatConvert::ConvertA(CPCMFormatConvert* s, const std::uint8_t* in, int n,
                                std::uint8_t* out, int cap) {
  if (s->m_desc.inputSize == nullptr || in == nullptr || out == nullptr) return -1;
  const int take = std::min(n, s->m_desc.inputSize(kWorkBytes));
  const int mixed = PcmFormatDescConvert(&s->m_desc, in, s->m_work.data(), take);
  if (mixed < 0) return -1;
  return s->m_pResampler->Process(s->m_work.data(), mixed, out, cap);
}

int CPCMFormatConvert::ConvertB(CPCMFormatConvert* s, const std::uint8_t* in, int n,
                                std::uint8_t* out, int cap) {
  if (s->m_desc.inputSize == nullptr || in == nullptr || out == nullptr) return -1;
  // New resampled audio goes behind what the last call could not deliver. From mono to stereo, a
  // `cap` of 1920 takes 960 bytes; the rest stays in m_work and is moved to the front.
  s->m_nWorkFill += s->m_pResampler->Process(in, n, s->m_work.data() + s->m_nWorkFill,
                                             kWorkBytes - s->m_nWorkFill);
  const int take = std::min(s->m_nWorkFill, s->m_desc.inputSize(cap));
  const int written = PcmFormatDescConvert(&s->m_desc, s->m_work.data(), out, take);
  if (written < 0) return -1;
  std::memmove(s->m_work.data(), s->m_work.data() + take,
               static_cast<size_t>(s->m_nWorkFill - take));
  s->m_nWorkFill -= take;
  return written;
}

int CPCMFormatConvert::ConvertC(CPCMFormatConvert* s, const std::uint8_t* in, int n,
                                std::uint8_t* out, int cap) {
  return s->m_pResampler->Process(in, n, out, cap);
}

int CPCMFormatConvert::ConvertD(CPCMFormatConvert* s, const std::uint8_t* in, int n,
                                std::uint8_t* out, int cap) {
  if (s->m_desc.inputSize == nullptr || in == nullptr || out == nullptr) return -1;
  return PcmFormatDescConvert(&s->m_desc, in, out, std::min(n, s->m_desc.inputSize(cap)));
}

void CPCMFormatConvert::PrimeWithSilence() {
  if (!m_bResample) return;
  // Rate * channels / 25 bytes are 20 ms of 16-bit audio, 640 bytes for 16000/1. The run only
  // fills the resampler's history, so its output is thrown away.
  std::vector<std::uint8_t> silence(static_cast<size_t>(m_nInRate * m_nInChannels / 25), 0);
  std::vector<std::uint8_t> discard(static_cast<size_t>(m_nOutRate * m_nOutChannels / 25) * 2);
  Convert(silence.data(), static_cast<int>(silence.size()), discard.data(),
          static_cast<int>(discard.size()));
}

// Frees the resampler and the work buffer, so the conversion has to go back to ConvertCopy, which
// needs neither.
void CPCMFormatConvert::Uninit() {
  if (m_bChannelsBefore || m_bChannelsAfter) m_desc.magic = kPcmDeadMagic;
  m_pResampler.reset();
  m_work.clear();
  m_work.shrink_to_fit();
  m_nWorkFill = 0;
  m_bResample = m_bChannelsBefore = m_bChannelsAfter = false;
  m_nInRate = m_nInChannels = m_nOutRate = m_nOutChannels = 0;
  m_pConvert = &ConvertCopy;
}

// ---- polyphase ratios ----

namespace {

constexpr int kPcmConvTaps = 256;

struct PcmConvRatio {
  int m;
  int l;
  std::vector<float> table;
};

// Blackman-windowed sinc; phase p of L is centred at tap 127 + p / L.
std::vector<float> PcmConvDesign(int m, int l) {
  const double pi = 3.14159265358979323846;
  // Keeps the cutoff below half of the lower rate: for 48000 to 16000, m is 3 and 0.15 cycles per
  // sample are 7200 Hz, under the 8000 Hz limit. Higher tones would otherwise fold back into the
  // output.
  const double fc = 0.45 / std::max(1, m);  // cycles per input sample
  std::vector<float> table(static_cast<size_t>(l) * kPcmConvTaps);
  for (int p = 0; p < l; ++p) {
    std::vector<double> h(kPcmConvTaps);
    double sum = 0;
    for (int j = 0; j < kPcmConvTaps; ++j) {
      const double t = 127.0 + static_cast<double>(p) / l - j;
      const double x = 2.0 * fc * t;
      const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(pi * x) / (pi * x);
      const double w =
          0.42 + 0.5 * std::cos(pi * t / 128.0) + 0.08 * std::cos(2.0 * pi * t / 128.0);
      h[static_cast<size_t>(j)] = std::fabs(t) >= 128.0 ? 0.0 : sinc * w;
      sum += h[static_cast<size_t>(j)];
    }
    // Dividing by the sum gives each phase a gain of 1 for a constant signal. With uneven phases,
    // a steady level would come out with a ripple.
    for (int j = 0; j < kPcmConvTaps; ++j) {
      table[static_cast<size_t>(p) * kPcmConvTaps + j] =
          static_cast<float>(h[static_cast<size_t>(j)] / sum);
    }
  }
  return table;
}

const PcmConvRatio* PcmConvFindRatio(int m, int l) {
  // Never destroyed: a converter's state points into its ratio's table, and sound threads still
  // convert while the process exits.
  static const std::vector<PcmConvRatio>* const ratios = [] {
    // All six tables are built on the first call, under the one-time guard of a function-local
    // static. Later calls only read, and the table pointers stay valid because the vector no
    // longer changes.
    auto* made = new std::vector<PcmConvRatio>;
    // The pairs are input to output rate in lowest terms and cover every change among 48000, 16000
    // and 8000; {3, 1} is 48000 to 16000.
    for (auto [rm, rl] : {std::pair{1, 2}, {1, 3}, {1, 6}, {2, 1}, {3, 1}, {6, 1}}) {
      made->push_back({rm, rl, PcmConvDesign(rm, rl)});
    }
    return made;
  }();
  for (const PcmConvRatio& r : *ratios) {
    if (r.m == m && r.l == l) return &r;
  }
  return nullptr;
}

}  // namespace

int PcmConvStateInit(PcmConvState* state, int channels, int inRate, int outRate) {
  if (state == nullptr) return -1;
  *state = PcmConvState();
  if ((channels != 1 && channels != 2) || inRate <= 0 || outRate <= 0) return -1;
  const int g = std::gcd(inRate, outRate);
  const PcmConvRatio* ratio = PcmConvFindRatio(inRate / g, outRate / g);
  if (ratio == nullptr) return -1;
  state->channels = channels;
  state->inRate = inRate;
  state->outRate = outRate;
  state->m = ratio->m;
  state->l = ratio->l;
  state->coefficients = ratio->table.data();
  state->taps = kPcmConvTaps;
  // One output frame advances m / l input frames, split here into whole frames and a rest. 48000
  // to 16000 gives 3 and rest 0; 16000 to 48000 gives 0 and rest 1.
  state->mModL = ratio->m % ratio->l;
  state->mDivL = ratio->m / ratio->l;
  state->phase = 0;
  state->magic = kPcmMagic;
  return 0;
}

int PcmConvStateProcess(PcmConvState* s, const std::uint8_t* in, int inputBytes, int* unusedBytes,
                        std::uint8_t* out, int capacity) {
  if (s == nullptr || s->magic != kPcmMagic) return -1;
  if (unusedBytes != nullptr) *unusedBytes = std::max(inputBytes, 0);
  if (in == nullptr || out == nullptr || inputBytes <= 0) return 0;
  const int c = s->channels;
  const int frames = inputBytes / (2 * c);
  const int room = capacity / (2 * c);
  int pos = 0;
  int produced = 0;
  // Each output needs a full window of 256 frames from pos on. Samples that a later window still
  // needs are not stored here, so the caller must pass the unused bytes again, in front of new
  // data.
  while (frames - pos >= s->taps && produced < room) {
    const float* h = s->coefficients + static_cast<size_t>(s->phase) * s->taps;
    for (int ch = 0; ch < c; ++ch) {
      float acc = 0.0f;
      const std::uint8_t* x = in + (static_cast<size_t>(pos) * c + ch) * 2;
      for (int j = 0; j < s->taps; ++j) acc += PcmLoad(x + static_cast<size_t>(j) * c * 2) * h[j];
      // Negative filter weights can push loud input past full scale, and converting a float
      // outside the 16-bit range is undefined.
      const float clamped = std::clamp(acc, -32768.0f, 32767.0f);
      PcmStore(out + (static_cast<size_t>(produced) * c + ch) * 2,
               static_cast<std::int16_t>(clamped));
    }
    ++produced;
    // Carries the fraction in phase. At 16000 to 48000, phase goes 0, 1, 2 with pos fixed, then
    // back to 0 with pos one further, so three outputs share one input position. At 48000 to
    // 16000, phase stays 0 and pos moves by 3.
    if (s->phase + s->mModL < s->l) {
      pos += s->mDivL;
      s->phase += s->mModL;
    } else {
      pos += s->mDivL + 1;
      s->phase += s->mModL - s->l;
    }
  }
  if (unusedBytes != nullptr) *unusedBytes = inputBytes - pos * 2 * c;
  return produced * 2 * c;
}

int PcmConvStateHistoryBytes(const PcmConvState* s) {
  if (s == nullptr || s->magic != kPcmMagic) return -1;
  // One frame less than a window. phase stays below l, so the division adds 0 and the result is
  // 510 bytes for mono and 1020 for stereo.
  return s->channels * (s->taps + s->phase / s->l - 1) * 2;
}

}  // namespace VELM_AACLIB_SDK
