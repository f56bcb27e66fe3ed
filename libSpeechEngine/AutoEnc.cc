#include "libSpeechEngine/AutoEnc.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstring>

#include "libOSCpp/SysLog.h"
#include "libStreamFramework/DatBuf.h"

namespace VELM_AACLIB_SDK {

namespace {

void EncTake(CDatBuf** held, CDatBuf* buffer) {
  if (buffer != nullptr) buffer->AddRef();
  SafeReleaseRefObj(held);
  *held = buffer;
}

}  // namespace

// ---- Opus ----

COPUSEnc::COPUSEnc(int sampleRate, int channels, int bitRate) {
  int error = 0;
  m_pEncoder = opus_encoder_create(sampleRate, channels, OPUS_APPLICATION_VOIP, &error);
  if (error != OPUS_OK) m_pEncoder = nullptr;
  if (m_pEncoder != nullptr) {
    opus_encoder_ctl(m_pEncoder, OPUS_SET_BITRATE(bitRate));
    opus_encoder_ctl(m_pEncoder, OPUS_SET_COMPLEXITY(5));
    opus_encoder_ctl(m_pEncoder, OPUS_SET_INBAND_FEC(0));
    opus_encoder_ctl(m_pEncoder, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_20_MS));
    opus_encoder_ctl(m_pEncoder, OPUS_SET_DTX(0));
  }
}

COPUSEnc::~COPUSEnc() {
  SafeReleaseRefObj(&m_pInput);
  if (m_pEncoder != nullptr) opus_encoder_destroy(m_pEncoder);
}

int COPUSEnc::SetInput(CDatBuf* buffer) {
  EncTake(&m_pInput, buffer);
  return 0;
}

int COPUSEnc::GetEncoded(std::uint8_t* out, int capacity, std::int64_t*) {
  if (m_pEncoder == nullptr || m_pInput == nullptr || m_pInput->GetData() == nullptr ||
      m_pInput->m_nLength <= 0 || out == nullptr) {
    return 0;
  }
  const int inputBytes = m_pInput->m_nLength;
  int result = 0;
  if (m_nFramesPerPacket <= 1) {
    // Samples are copied out first: the payload need not be aligned for 16-bit reads.
    const int n = std::min(inputBytes, kAreaBytes);
    std::memcpy(m_area, m_pInput->GetData(), static_cast<size_t>(n));
    opus_int16 pcm[kAreaBytes / 2];
    std::memcpy(pcm, m_area, static_cast<size_t>(n));
    result = opus_encode(m_pEncoder, pcm, n / 2, out, capacity);
  } else {
    const int n = std::min(inputBytes, kAreaBytes - m_nGathered);
    std::memcpy(m_area + m_nGathered, m_pInput->GetData(), static_cast<size_t>(std::max(n, 0)));
    m_nGathered += std::max(n, 0);
    if (++m_nFrames < m_nFramesPerPacket) return 0;
    opus_int16 pcm[kAreaBytes / 2];
    std::memcpy(pcm, m_area, static_cast<size_t>(m_nGathered));
    result = opus_encode(m_pEncoder, pcm, m_nGathered / 2, out, capacity);
    m_nGathered = 0;
    m_nFrames = 0;
  }
  if (result <= 0) {
    VELM_LOG(VELM_LOG_INFO, "[INFO] COPUSEnc::opus_encode [inputsize=%d],outlen:%d \n", inputBytes,
             result);
    return 0;
  }
  return result;
}

int COPUSEnc::Reset() {
  SafeReleaseRefObj(&m_pInput);
  m_nGathered = 0;
  m_nFrames = 0;
  return m_pEncoder != nullptr ? opus_encoder_ctl(m_pEncoder, OPUS_RESET_STATE) : -1;
}

int COPUSEnc::SetBitRate(int bitRate) {
  return m_pEncoder != nullptr ? opus_encoder_ctl(m_pEncoder, OPUS_SET_BITRATE(bitRate)) : -1;
}

int COPUSEnc::SetComplexity(int complexity) {
  VELM_LOG(VELM_LOG_INFO, "[INFO] COPUSEnc::SetComplexity [nComplexity=%d]\n", complexity);
  if (m_pEncoder == nullptr) return -1;
  return opus_encoder_ctl(m_pEncoder, OPUS_SET_COMPLEXITY(std::clamp(complexity, 5, 10)));
}

int COPUSEnc::SetPacketSizeInband(int frames) {
  const int code = frames >= 1 && frames <= 5 ? 5003 + frames : OPUS_FRAMESIZE_20_MS;
  int result = -1;
  if (m_pEncoder != nullptr) {
    result = opus_encoder_ctl(m_pEncoder, OPUS_SET_EXPERT_FRAME_DURATION(code));
  }
  m_nFramesPerPacket = frames;
  m_nFrames = 0;
  m_nGathered = 0;
  VELM_LOG(VELM_LOG_INFO, "[INFO] COPUSEnc::SetPacketSizeInband [nPacketSize=%d]\n", code);
  return result;
}

int COPUSEnc::SetPacketLossPercentage(int percent) {
  VELM_LOG(
      VELM_LOG_INFO,
      "[INFO] COPUSEnc::SetPacketRedundance using inbandfec:%d [nPacketRedundance=%d] ret:%d\n",
      percent != 0 ? 1 : 0, std::min(percent, 15), 0);
  return 0;
}

int COPUSEnc::ComplexityForTesting() const {
  opus_int32 value = -1;
  if (m_pEncoder != nullptr) opus_encoder_ctl(m_pEncoder, OPUS_GET_COMPLEXITY(&value));
  return value;
}

int COPUSEnc::FrameDurationForTesting() const {
  opus_int32 value = -1;
  if (m_pEncoder != nullptr) opus_encoder_ctl(m_pEncoder, OPUS_GET_EXPERT_FRAME_DURATION(&value));
  return value;
}

// ---- PCM ----

CPCMEnc::~CPCMEnc() { SafeReleaseRefObj(&m_pInput); }

int CPCMEnc::SetInput(CDatBuf* buffer) {
  EncTake(&m_pInput, buffer);
  return 0;
}

int CPCMEnc::GetEncoded(std::uint8_t* out, int capacity, std::int64_t*) {
  if (m_pInput == nullptr || m_pInput->GetData() == nullptr || out == nullptr) return 0;
  const int n = std::max(0, std::min(capacity, m_pInput->m_nLength));
  std::memcpy(out, m_pInput->GetData(), static_cast<size_t>(n));
  SafeReleaseRefObj(&m_pInput);
  return n;
}

int CPCMEnc::Reset() {
  SafeReleaseRefObj(&m_pInput);
  return 0;
}

}  // namespace VELM_AACLIB_SDK
