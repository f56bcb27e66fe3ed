#include "libSpeechEngine/AutoDec.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstring>

#include "libStreamFramework/DatBuf.h"

namespace VELM_AACLIB_SDK {

namespace {

void DecTake(CDatBuf** held, CDatBuf* buffer) {
  if (buffer != nullptr) buffer->AddRef();
  SafeReleaseRefObj(held);
  *held = buffer;
}

bool DecLost(const CDatBuf* b) {
  return b->m_pBlk == nullptr || (b->m_uFlags & DATBUF_FLAG_LOST) != 0 || b->m_nLength <= 0;
}

}  // namespace

// ---- Opus ----

COPUSDec::COPUSDec(int sampleRate, int channels) : m_nRate(sampleRate), m_nChannels(channels) {
  int error = 0;
  m_pDecoder = opus_decoder_create(sampleRate, channels, &error);
  if (error != OPUS_OK) m_pDecoder = nullptr;
}

COPUSDec::~COPUSDec() {
  SafeReleaseRefObj(&m_pInput);
  if (m_pDecoder != nullptr) opus_decoder_destroy(m_pDecoder);
}

int COPUSDec::SetInput(CDatBuf* buffer) {
  DecTake(&m_pInput, buffer);
  return 0;
}

void COPUSDec::CountDelivery(bool concealed) {
  if (concealed) {
    m_nConcealed += 2;
    m_bInLoss = true;
    if (++m_nRun == 2) ++m_nBurst;
  } else {
    m_bInLoss = false;
    m_nRun = 0;
    m_nBurst = 0;
  }
}

int COPUSDec::GetDecoded(std::uint8_t* out, int wanted, DecFrameInfo* info) {
  if (m_pInput == nullptr || out == nullptr || wanted <= 0 || wanted > kAreaBytes) return 0;
  DecFrameInfo local;
  if (info == nullptr) info = &local;
  info->concealed = 0;
  info->framesLeft = 0;
  bool concealed = false;
  if (m_nBuffered < wanted && m_pDecoder != nullptr) {
    int samples = -1;
    const int maxSamples = std::min(kMaxFrame, kAreaBytes / 2 / m_nChannels);
    if (DecLost(m_pInput)) {
      samples = opus_decode(m_pDecoder, nullptr, 0, m_area, m_nRate / 50, 1);
      concealed = true;
    } else if (info->useFec != 0) {
      opus_int32 last = m_nRate / 50;
      opus_decoder_ctl(m_pDecoder, OPUS_GET_LAST_PACKET_DURATION(&last));
      samples = opus_decode(m_pDecoder, m_pInput->GetData(), m_pInput->m_nLength, m_area,
                            std::min(static_cast<int>(last), maxSamples), 1);
    } else {
      samples =
          opus_decode(m_pDecoder, m_pInput->GetData(), m_pInput->m_nLength, m_area, maxSamples, 0);
    }
    if (samples >= 0) m_nBuffered = samples * m_nChannels * 2;
  }
  info->concealed = concealed ? 1 : 0;
  if (m_nBuffered < wanted) return 0;
  std::memcpy(out, m_area, static_cast<size_t>(wanted));
  std::memmove(reinterpret_cast<std::uint8_t*>(m_area),
               reinterpret_cast<std::uint8_t*>(m_area) + wanted,
               static_cast<size_t>(m_nBuffered - wanted));
  m_nBuffered -= wanted;
  info->framesLeft = m_nBuffered / wanted;
  if (info->framesLeft < 1) SafeReleaseRefObj(&m_pInput);
  CountDelivery(concealed);
  return wanted;
}

int COPUSDec::ResetLossStat() {
  m_nConcealed = 0;
  m_bInLoss = false;
  m_nRun = 0;
  m_nBurst = 0;
  return 0;
}

int COPUSDec::Reset() {
  SafeReleaseRefObj(&m_pInput);
  ResetLossStat();
  m_nBuffered = 0;
  return m_pDecoder != nullptr ? opus_decoder_ctl(m_pDecoder, OPUS_RESET_STATE) : -1;
}

int COPUSDec::GetFecData(const std::uint8_t* payload, int length, std::uint8_t* out,
                         int* outLength) {
  if (payload != nullptr && out != nullptr && length > 0 && outLength != nullptr &&
      *outLength >= length) {
    std::memcpy(out, payload, static_cast<size_t>(length));
    *outLength = length;
  }
  return -1;
}

// ---- PCM ----

CPCMDec::~CPCMDec() { SafeReleaseRefObj(&m_pInput); }

int CPCMDec::SetInput(CDatBuf* buffer) {
  DecTake(&m_pInput, buffer);
  return 0;
}

int CPCMDec::GetDecoded(std::uint8_t* out, int wanted, DecFrameInfo* info) {
  if (m_pInput == nullptr || m_pInput->GetData() == nullptr || out == nullptr) return 0;
  const int n = std::max(0, std::min(wanted, m_pInput->m_nLength));
  std::memcpy(out, m_pInput->GetData(), static_cast<size_t>(n));
  SafeReleaseRefObj(&m_pInput);
  if (info != nullptr) {
    info->concealed = 0;
    info->framesLeft = 0;
  }
  return n;
}

// ---- format table ----

namespace {
CDecBase* DecCreatePcm(int, int, int, int) { return new CPCMDec; }
CDecBase* DecCreateOpus(int rate, int channels, int, int) { return new COPUSDec(rate, channels); }
CDecBase* DecCreateNone(int, int, int, int) { return nullptr; }
}  // namespace

const DecFormatEntry g_DecFormatTable[kDecFormatCount] = {
    {8000, 1, 16, 200000, 0x1001, &DecCreatePcm},   {16000, 1, 16, 200000, 0x1006, &DecCreateNone},
    {8000, 1, 16, 200000, 0x1006, &DecCreateNone},  {48000, 2, 16, 200000, 0x100A, &DecCreateNone},
    {48000, 2, 16, 200000, 0x100B, &DecCreateNone}, {48000, 2, 16, 200000, 0x100C, &DecCreateNone},
    {48000, 1, 16, 200000, 0x100C, &DecCreateNone}, {48000, 1, 16, 200000, 0x1021, &DecCreateOpus},
    {16000, 1, 16, 200000, 0x1021, &DecCreateOpus},
};

int FindDecFormat(int codec, int sampleRate, int channels, int bitsPerSample) {
  for (int i = 0; i < kDecFormatCount; ++i) {
    const DecFormatEntry& e = g_DecFormatTable[i];
    if (e.codec == codec && e.sampleRate == sampleRate && e.channels == channels &&
        e.bitsPerSample == bitsPerSample) {
      return i;
    }
  }
  return -1;
}

}  // namespace VELM_AACLIB_SDK
