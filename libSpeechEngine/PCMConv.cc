/*
 * Mixes channels and converts the rate of 16-bit PCM, then cuts the result into output frames.
 * ProcessInput mixes stereo down first if the output has fewer channels and appends the bytes to
 * m_resampIn; RunLoop resamples or copies them into m_queue, doubling mono last if the output has
 * more. ProcessOutput takes one frame at a time from the front of m_queue. Configure picks the
 * stages and has to run before data moves, so StartParser calls it, and ProcessInput calls it
 * again when either format changes.
 */
#include "libSpeechEngine/PCMConv.h"

#include <algorithm>
#include <cstring>

#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

namespace {

constexpr int kPcmConvFormats[6][2] = {{48000, 2}, {48000, 1}, {16000, 2},
                                       {16000, 1}, {8000, 2},  {8000, 1}};

bool PcmConvFormatOk(const CParStrmType* type) {
  if (type == nullptr) return true;
  const StrmFormat& f = type->Format();
  if (type->GetCategory() != STRM_CAT_AUDIO || type->GetType() != STRM_TYPE_PCM ||
      f.bitsPerSample != 16) {
    return false;
  }
  for (const auto& fmt : kPcmConvFormats) {
    if (fmt[0] == f.sampleRate && fmt[1] == f.channels) return true;
  }
  return false;
}

// Valid indexes are 0 to 5, the rows of kPcmConvFormats. The new type is handed over without a
// Release, so the caller has to release it.
int PcmConvEnum(int index, CParStrmType** out) {
  if (index < 0 || index > 5) return SP_ENG_NO_MORE_ITEMS;
  CPCMStrmType* t = nullptr;
  CPCMStrmType::CreateWithFormat(&t, kPcmConvFormats[index][0], kPcmConvFormats[index][1], 16,
                                 200000);
  *out = t;
  return 0;
}

}  // namespace

CPCMConv::CPCMConv() : CXFormParserBase("PCMConv") {}

CPCMConv::~CPCMConv() = default;

int CPCMConv::EnumInputTypes(int index, CParStrmType** out) { return PcmConvEnum(index, out); }
int CPCMConv::EnumOutputTypes(int index, CParStrmType** out) { return PcmConvEnum(index, out); }
int CPCMConv::CheckInputType(const CParStrmType* type) { return PcmConvFormatOk(type) ? 0 : -1; }
int CPCMConv::CheckOutputType(const CParStrmType* type) { return PcmConvFormatOk(type) ? 0 : -1; }

int CPCMConv::GetInputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  *info = StrmInfo{1, kFrameBytes, 0};
  return 0;
}

int CPCMConv::GetOutputStreamInfo(int pin, StrmInfo* info) { return GetInputStreamInfo(pin, info); }

// Only stores the request, so a running RunLoop never has its stages changed. A second call before
// the next data buffer replaces the first.
void CPCMConv::RequestOutputFormat(int rate, int channels) {
  CSysAutoLock guard(&m_lock);
  m_nRequestedRate = rate;
  m_nRequestedChannels = channels;
  m_bRequested = true;
}

void CPCMConv::Configure(int inRate, int inChannels, int outRate, int outChannels) {
  const int oldResample = m_nResampleChannels;
  const bool rateChanged = inRate != m_nInRate || outRate != m_nOutRate;
  m_nInRate = inRate;
  m_nInChannels = inChannels;
  m_nOutRate = outRate;
  m_nOutChannels = outChannels;
  // Mixing down before the resampler and doubling after it keeps the resampler on the smaller
  // channel count: 48000/2 to 16000/1 and 16000/1 to 48000/2 both resample one channel. The two
  // flags exclude each other, which lets both stages use m_scratch.
  m_bChannelsBefore = outChannels < inChannels;
  m_bChannelsAfter = outChannels > inChannels;
  m_nResampleChannels = std::min(inChannels, outChannels);
  if (m_bChannelsBefore || m_bChannelsAfter) {
    PcmFormatDescInit(&m_desc, inChannels, outChannels);
  } else {
    m_desc.magic = kPcmDeadMagic;
  }
  if (inRate == outRate) {
    m_bResampler = false;
    m_state.magic = kPcmDeadMagic;
  } else if (!m_bResampler || rateChanged || oldResample != m_nResampleChannels) {
    // Rebuilt only when the rates or the resampled channel count change, so setting the same
    // format again keeps the phase.
    m_bResampler = PcmConvStateInit(&m_state, m_nResampleChannels, inRate, outRate) == 0;
  }
}

int CPCMConv::StartParser() {
  m_scratch.assign(kFrameBytes, 0);
  m_resampIn.assign(2 * kFrameBytes, 0);
  m_queue.assign(3 * kFrameBytes, 0);
  m_nResampFill = 0;
  m_nQueueFill = 0;
  const StrmFormat& in = m_pInputType->Format();
  const StrmFormat& out = m_pOutputType->Format();
  // Makes Configure build a fresh resampler state even if the rates match the last run.
  m_bResampler = false;
  Configure(in.sampleRate > 0 ? in.sampleRate : 48000, in.channels > 0 ? in.channels : 2,
            out.sampleRate > 0 ? out.sampleRate : 48000, out.channels > 0 ? out.channels : 2);
  m_bPrime = true;
  m_bEosPending = false;
  return 0;
}

int CPCMConv::StopParser() {
  m_scratch.clear();
  m_resampIn.clear();
  m_queue.clear();
  m_nResampFill = m_nQueueFill = 0;
  m_desc.magic = kPcmDeadMagic;
  m_state.magic = kPcmDeadMagic;
  m_bResampler = false;
  return 0;
}

void CPCMConv::AppendSilence(int bytes) {
  // Clips to the space left in m_resampIn. The -1 that PcmConvStateHistoryBytes returns for a dead
  // state does nothing here.
  const int take = std::min(bytes, static_cast<int>(m_resampIn.size()) - m_nResampFill);
  if (take <= 0) return;
  std::memset(m_resampIn.data() + m_nResampFill, 0, static_cast<size_t>(take));
  m_nResampFill += take;
}

void CPCMConv::RunLoop() {
  const int queueSize = static_cast<int>(m_queue.size());
  while (m_nQueueFill < queueSize && m_nResampFill > 0) {
    // The stage writes into the scratch buffer when channels follow, else into the queue.
    std::uint8_t* target = m_bChannelsAfter ? m_scratch.data() : m_queue.data() + m_nQueueFill;
    int room = queueSize - m_nQueueFill;
    // The doubled result has to fit the queue, so the stage may fill only half the room left: 9600
    // free queue bytes allow 4800 bytes of mono.
    if (m_bChannelsAfter) room = std::min<int>(m_desc.inputSize(room), kFrameBytes);
    int produced = 0;
    int unused = 0;
    if (m_bResampler) {
      produced =
          PcmConvStateProcess(&m_state, m_resampIn.data(), m_nResampFill, &unused, target, room);
    } else {
      produced =
          std::min(m_nResampFill, room) / (2 * m_nResampleChannels) * (2 * m_nResampleChannels);
      std::memcpy(target, m_resampIn.data(), static_cast<size_t>(produced));
      unused = m_nResampFill - produced;
    }
    if (produced <= 0) break;
    // The unused tail moves to the front because the resampler state stores no samples; these
    // bytes begin its next filter window.
    std::memmove(m_resampIn.data(), m_resampIn.data() + (m_nResampFill - unused),
                 static_cast<size_t>(unused));
    m_nResampFill = unused;
    if (m_bChannelsAfter) {
      produced =
          PcmFormatDescConvert(&m_desc, m_scratch.data(), m_queue.data() + m_nQueueFill, produced);
      if (produced <= 0) break;
    }
    m_nQueueFill += produced;
  }
}

int CPCMConv::ProcessInput(int pin, CDatBuf* buffer) {
  if (buffer == nullptr) return SP_ENG_E_POINTER;
  if (m_queue.empty()) return SP_ENG_FAIL;  // not started
  if (buffer->m_uFlags & DATBUF_FLAG_EOS) {
    m_bEosPending = true;
    if (m_bResampler) {
      // Each output needs a window of 256 frames, so 255 frames of silence let the window reach
      // the last real frame.
      AppendSilence(PcmConvStateHistoryBytes(&m_state));
      RunLoop();
    }
    m_nResampFill = 0;
    m_bPrime = true;
    m_state.phase = 0;
    return SP_ENG_OK;
  }
  if ((buffer->m_uFlags & DATBUF_FLAG_TYPE) && buffer->m_pStrmType != nullptr) {
    const StrmFormat& f = buffer->m_pStrmType->Format();
    if (f.sampleRate > 0 && (f.channels == 1 || f.channels == 2)) {
      Configure(f.sampleRate, f.channels, m_nOutRate, m_nOutChannels);
      CPCMStrmType* t = nullptr;
      CPCMStrmType::CreateWithFormat(&t, f.sampleRate, f.channels, 16, 200000);
      m_pInputType->CopyFrom(t);
      t->Release();
    }
  }
  {
    CSysAutoLock guard(&m_lock);
    if (m_bRequested) {
      m_bRequested = false;
      Configure(m_nInRate, m_nInChannels, m_nRequestedRate, m_nRequestedChannels);
      CPCMStrmType* t = nullptr;
      CPCMStrmType::CreateWithFormat(&t, m_nRequestedRate, m_nRequestedChannels, 16, 200000);
      m_pOutputType->CopyFrom(t);
      t->Release();
      m_bAnnounce = true;
    }
  }
  // Has to follow both Configure calls, since the byte count depends on the channels being
  // resampled: 510 for mono, 1020 for stereo.
  if (m_bPrime && m_bResampler) AppendSilence(PcmConvStateHistoryBytes(&m_state));
  m_bPrime = false;
  const std::uint8_t* data = buffer->GetData();
  int length = data != nullptr ? buffer->m_nLength : 0;
  if (m_bChannelsBefore && length > 0) {
    // Limits the input so that the mono result fits m_scratch: at most 38400 stereo bytes become
    // 19200.
    length = std::min(length, m_desc.inputSize(kFrameBytes));
    length = PcmFormatDescConvert(&m_desc, data, m_scratch.data(), length);
    data = m_scratch.data();
  }
  // The input's time is taken only when the queue is empty; otherwise m_llHeadTime belongs to
  // older queued audio and advances in ProcessOutput.
  if (m_nQueueFill == 0) m_llHeadTime = buffer->m_llMediaTime;
  const int take = std::min(length, static_cast<int>(m_resampIn.size()) - m_nResampFill);
  if (take > 0) {
    std::memcpy(m_resampIn.data() + m_nResampFill, data, static_cast<size_t>(take));
    m_nResampFill += take;
  }
  RunLoop();
  return SP_ENG_OK;
}

int CPCMConv::ProcessOutput(int pin, CDatBuf* buffer) {
  if (buffer == nullptr || buffer->GetData() == nullptr) return SP_ENG_E_POINTER;
  const int n = std::min(buffer->GetCapacity(), FrameBytesOut());
  if (n <= 0) return SP_ENG_FAIL;
  // The end of stream stays pending while full frames are queued. With 640-byte frames, a rest of
  // up to 319 bytes is dropped for an end-of-stream buffer, and 320 or more are padded with zeros.
  if (m_nQueueFill < n) {
    if (!m_bEosPending) return SP_ENG_NEED_INPUT;
    m_bEosPending = false;
    if (m_nQueueFill < n / 2) {
      m_nQueueFill = 0;
      buffer->m_uFlags = DATBUF_FLAG_EOS;
      buffer->m_nLength = 0;
      return SP_ENG_OK;
    }
    std::memset(m_queue.data() + m_nQueueFill, 0, static_cast<size_t>(n - m_nQueueFill));
    m_nQueueFill = n;
  }
  std::memcpy(buffer->GetData(), m_queue.data(), static_cast<size_t>(n));
  std::memmove(m_queue.data(), m_queue.data() + n, static_cast<size_t>(m_nQueueFill - n));
  m_nQueueFill -= n;
  buffer->m_nLength = n;
  buffer->m_uFlags = 0;
  if (m_nOutputMode == STRM_MODE_PUSH) {
    buffer->m_uFlags = DATBUF_FLAG_MEDIATIME;
    buffer->m_llMediaTime = m_llHeadTime;
  }
  // Advances by the frame's length in units of 100 ns: 640 bytes of 16000/1 give 200000, which is
  // 20 ms.
  m_llHeadTime += static_cast<std::int64_t>(n) * 10000000 / (2LL * m_nOutChannels * m_nOutRate);
  if (m_bAnnounce) {
    m_bAnnounce = false;
    buffer->SetStrmType(m_pOutputType);
    buffer->m_uFlags |= DATBUF_FLAG_TYPE;
  }
  return SP_ENG_OK;
}

}  // namespace VELM_AACLIB_SDK
