/*
 * Decodes buffers of Opus, SILK-slot, AAC or PCM data behind one interface, and finds the creator
 * for a stream format in a table. SetInput takes a counted reference to one buffer; GetDecoded
 * decodes it on demand into an internal area, copies out PCM and releases the input once no
 * further frame is left. The Opus, SILK and AAC decoders replace a lost input with concealment
 * audio and count losses as frames are delivered. The AAC decoders also share a process-wide
 * concealment kind.
 */
#include "libSpeechEngine/AutoDec.h"

#include <opus/opus.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstring>

#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/dsp/AacConcealment.h"
#include "libStreamFramework/DatBuf.h"

namespace VELM_AACLIB_SDK {

namespace {

// The new reference is taken before the old one is released, so setting the buffer that is already
// held cannot free it in between. A null buffer just empties the slot.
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

// Runs once per delivered frame. Three concealed deliveries in a row give concealed 6, run 3 and
// burst 1: the equality test fires only as run reaches 2, so a longer run does not raise burst
// again. A decoded delivery keeps the concealed total.
void DecLossCounters::Count(bool concealedDelivery) {
  if (concealedDelivery) {
    concealed += 2;
    inLoss = true;
    if (++run == 2) ++burst;
  } else {
    inLoss = false;
    run = 0;
    burst = 0;
  }
}

// Decodes only when fewer than wanted bytes are buffered, then serves from the front of m_area. A
// 60-ms mono packet at 48 kHz gives 5760 bytes; with wanted at 1920 the three calls report
// framesLeft 2, 1 and 0, and the last releases the input. A failed decode leaves m_nBuffered
// unchanged, so the call returns 0 and keeps the input.
int COPUSDec::GetDecoded(std::uint8_t* out, int wanted, DecFrameInfo* info) {
  if (m_pInput == nullptr || out == nullptr || wanted <= 0 || wanted > kAreaBytes) return 0;
  DecFrameInfo local;
  if (info == nullptr) info = &local;
  info->concealed = 0;
  info->framesLeft = 0;
  bool concealed = false;
  if (m_nBuffered < wanted && m_pDecoder != nullptr) {
    int samples = -1;
    // opus_decode takes its limit in samples per channel. The area holds 11522 values, which is
    // 5761 per channel in stereo, so kMaxFrame is the smaller bound for one or two channels.
    const int maxSamples = std::min(kMaxFrame, kAreaBytes / 2 / m_nChannels);
    if (DecLost(m_pInput)) {
      samples = opus_decode(m_pDecoder, nullptr, 0, m_area, m_nRate / 50, 1);
      concealed = true;
    } else if (info->useFec != 0) {
      // With FEC the frame size tells libopus how much missing audio to rebuild, so the last
      // packet's duration serves as the estimate for the lost one.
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
  m_loss.Count(concealed);
  return wanted;
}

int COPUSDec::ResetLossStat() {
  m_loss.Clear();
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

// Here wanted is only a ceiling: a 320-byte input asked for 640 returns 320, and a negative wanted
// is raised to 0. The input is released after this one call.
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

// ---- SILK slot ----

namespace {

constexpr std::uint16_t kSilkFecMarker = 0x8000;

// SILK runs at 8, 12 or 16 kHz. Hybrid packets report a wider bandwidth but still code their low
// band at 16 kHz, hence the default.
int SilkBandwidthRate(int bandwidth) {
  switch (bandwidth) {
    case OPUS_BANDWIDTH_NARROWBAND: return 8000;
    case OPUS_BANDWIDTH_MEDIUMBAND: return 12000;
    default: return 16000;
  }
}

// Whether an Opus packet carries in-band FEC (LBRR) data: the LBRR flag follows the VAD flags
// at the top of the first SILK frame's first byte. CELT-only packets carry none.
bool SilkSlotHasLbrr(const std::uint8_t* packet, int length) {
  if (length < 1 || (packet[0] & 0x80) != 0) return false;
  const std::uint8_t* frames[48];
  opus_int16 sizes[48];
  if (opus_packet_parse(packet, length, nullptr, frames, sizes, nullptr) <= 0 || sizes[0] == 0) {
    return false;
  }
  // At 48 kHz one millisecond is 48 samples. A 10-ms frame still holds one SILK frame, which the
  // lower bound restores after 10 / 20 gives 0.
  const int ms = opus_packet_get_samples_per_frame(packet, 48000) / 48;
  const int silkFrames = std::max(1, ms / 20);
  // One VAD flag per SILK frame starts at bit 7 and the LBRR flag follows: bit 6 for a 20-ms
  // frame, bit 4 for a 60-ms frame with its three VAD flags.
  bool lbrr = ((frames[0][0] >> (7 - silkFrames)) & 1) != 0;
  if (opus_packet_get_nb_channels(packet) == 2) {
    // The side channel repeats the layout after the mid channel's flags, so its LBRR flag is bit 4
    // for 20 ms and bit 0 for 60 ms.
    lbrr = lbrr || ((frames[0][0] >> (6 - 2 * silkFrames)) & 1) != 0;
  }
  return lbrr;
}

}  // namespace

CSILKDec::CSILKDec(int sampleRate) : m_nRate(sampleRate) {
  int error = 0;
  m_pDecoder = opus_decoder_create(sampleRate, 1, &error);
  if (error != OPUS_OK) m_pDecoder = nullptr;
}

CSILKDec::~CSILKDec() {
  SafeReleaseRefObj(&m_pInput);
  if (m_pDecoder != nullptr) opus_decoder_destroy(m_pDecoder);
}

// PCM still in the area from the previous input is dropped. m_nFramesLeft is preset from the last
// decoded packet, so a lost input is concealed for as many frames: after 60-ms packets a loss
// gives three.
int CSILKDec::SetInput(CDatBuf* buffer) {
  DecTake(&m_pInput, buffer);
  m_bInputDecoded = false;
  m_nAreaFrames = 0;
  m_nAreaAt = 0;
  m_nFramesLeft = m_nPacketFrames;
  return 0;
}

// The first call on a good input decodes the whole packet into m_area, and later calls hand out
// its frames one by one. A lost input skips that step and is concealed frame by frame. The input
// is released with the delivery that leaves no frames.
int CSILKDec::GetDecoded(std::uint8_t* out, int wanted, DecFrameInfo* info) {
  if (m_pInput == nullptr || out == nullptr) return 0;
  DecFrameInfo local;
  if (info == nullptr) info = &local;
  info->concealed = 0;
  info->framesLeft = 0;
  const int frame = m_nRate / 50;
  if (wanted != frame * 2 || m_pDecoder == nullptr) {
    m_nLastError = OPUS_BAD_ARG;
    return 0;
  }
  const std::uint8_t* data = m_pInput->GetData();
  std::uint16_t field = 0;
  if (!DecLost(m_pInput) && m_pInput->m_nLength >= 3) std::memcpy(&field, data, 2);
  const int n = field & 0x7FFF;
  // n has to lie between 1 and the bytes after the length field, which keeps opus_decode inside
  // the buffer: 50 bytes allow n up to 48.
  const bool lost = DecLost(m_pInput) || m_pInput->m_nLength < 3 || n < 1 ||
                    n > m_pInput->m_nLength - 2;
  bool concealed = false;
  if (!lost && !m_bInputDecoded) {
    m_bInputDecoded = true;
    int samples;
    if ((field & kSilkFecMarker) != 0) {
      opus_int32 last = frame;
      opus_decoder_ctl(m_pDecoder, OPUS_GET_LAST_PACKET_DURATION(&last));
      samples = opus_decode(m_pDecoder, data + 2, n, m_area,
                            std::clamp(static_cast<int>(last), frame, frame * kMaxFrames), 1);
    } else {
      samples = opus_decode(m_pDecoder, data + 2, n, m_area, frame * kMaxFrames, 0);
    }
    // A result shorter than 20 ms lands here too: a 10-ms packet at 16 kHz gives 160 samples
    // against 320 and is replaced by concealment.
    if (samples < frame) {
      // A packet the codec refuses is concealed like a lost one.
      m_nLastError = samples < 0 ? samples : OPUS_INVALID_PACKET;
      samples = opus_decode(m_pDecoder, nullptr, 0, m_area, frame, 0);
      concealed = true;
      m_nAreaFrames = samples >= frame ? 1 : 0;
      m_nPacketFrames = 1;
    } else {
      m_nLastError = 0;
      m_nAreaFrames = samples / frame;
      m_nPacketFrames = m_nAreaFrames;
      const int rate = SilkBandwidthRate(opus_packet_get_bandwidth(data + 2));
      if (rate != m_sInternalRate) {
        VELM_LOG(VELM_LOG_INFO, "!!!last Silk CodecSilkInternalFs=%d, newInternalFs = %d,",
                 static_cast<int>(m_sInternalRate), rate);
        m_sInternalRate = static_cast<std::int16_t>(rate);
      }
      m_nK = m_pInput->m_nAttr1;
    }
    m_nAreaAt = 0;
  }
  int left = 0;
  if (m_nAreaAt < m_nAreaFrames) {
    std::memcpy(out, m_area + m_nAreaAt * frame, static_cast<size_t>(frame) * 2);
    ++m_nAreaAt;
    left = m_nAreaFrames - m_nAreaAt;
  } else {
    const int samples = opus_decode(m_pDecoder, nullptr, 0, m_area, frame, 0);
    if (samples != frame) {
      m_nLastError = samples < 0 ? samples : OPUS_INTERNAL_ERROR;
      return 0;
    }
    std::memcpy(out, m_area, static_cast<size_t>(frame) * 2);
    concealed = true;
    if (m_nFramesLeft > 0) --m_nFramesLeft;
    left = m_nFramesLeft;
  }
  info->concealed = concealed ? 1 : 0;
  info->framesLeft = left;
  CountFrame(left, concealed);
  if (left <= 0) SafeReleaseRefObj(&m_pInput);
  return frame * 2;
}

// Loss accounting over the frames of multi-frame packets: K is the frames per packet of the last
// decoded input, P the position in it, A/B mark the packet's first frame and the packet end, C a
// loss run inside the packet.
void CSILKDec::CountFrame(int framesLeft, bool concealed) {
  // With K = 2 and two lost packets, the first frame (one left) sets P = 1 and A, and run becomes
  // 1. The second (none left) sets P = 0 and B; step 3 raises run to 2, then step 4 clears C and
  // returns. The next packet's first frame brings run to 3 and burst to 1, with three concealed
  // frames counted.
  if (framesLeft == 0) {
    m_nP = 0;
  } else if (framesLeft == 1) {
    if (m_nK >= 2) {
      m_nP = m_nP < m_nK ? m_nP + 1 : 1;
    } else if (m_nK == 1) {
      ++m_nP;
    }
  }
  bool runStep3 = false;
  bool runStep4 = false;
  if (m_nK == 1 && m_nP != 0) {
    m_bA = m_bB = false;
    runStep3 = true;
  } else if (m_nK == 1) {
    m_bA = m_bB = true;
    m_bC = false;
  } else if (m_nK >= 2 && m_nP == 1) {
    m_bA = true;
    m_bB = false;
  } else if (m_nK >= 2) {
    m_bA = false;
    m_bB = m_nP == 0;
    runStep3 = true;
  } else if (!m_bA) {
    runStep3 = true;
  } else {
    runStep4 = true;
  }
  if (runStep3) {
    if (m_bC) {
      if (concealed) {
        ++m_nConcealed;
        if (++m_nRun == 3) ++m_nBurst;
      } else {
        m_bC = false;
      }
    }
    runStep4 = true;
  }
  if (runStep4) {
    if (m_bB) m_bC = false;
    if (!m_bA) return;
  }
  if (!concealed) {
    m_nRun = 0;
    m_bC = false;
  } else if (m_nK >= 2 && m_nK <= 4) {
    ++m_nConcealed;
    m_bC = true;
    // A loss on this frame extends the run of the packet before, because m_nRun survives the
    // packet end although C is cleared there.
    if (m_nRun > 0) {
      if (++m_nRun == 3) ++m_nBurst;
    } else {
      m_nRun = 1;
    }
  } else if (m_nK == 1) {
    ++m_nConcealed;
    m_nRun = 1;
    m_bC = true;
  }
}

// The run and the position state are kept, so a loss run spanning a statistics read goes on
// counting. GetSampleRate returns 0 from here until the next successful decode, which also logs
// the rate again.
int CSILKDec::ResetLossStat() {
  m_nConcealed = 0;
  m_nBurst = 0;
  m_sInternalRate = 0;
  return 0;
}

int CSILKDec::Reset() {
  SafeReleaseRefObj(&m_pInput);
  if (m_pDecoder != nullptr) opus_decoder_ctl(m_pDecoder, OPUS_RESET_STATE);
  m_nAreaFrames = m_nAreaAt = 0;
  m_nPacketFrames = 1;
  m_nFramesLeft = 0;
  m_nP = 0;
  m_nK = 1;
  m_bA = m_bB = m_bC = false;
  m_nConcealed = m_nRun = m_nBurst = 0;
  m_sInternalRate = 0;
  return 0;
}

// Makes the FEC copy of a payload: the same packet with the top bit of its length set, which
// GetDecoded decodes with FEC on. On entry *outLength is the capacity of out; n = 40 needs at
// least 42 and writes the field 0x8028. An already marked payload, or one without LBRR data, is
// refused.
int CSILKDec::GetFecData(const std::uint8_t* payload, int length, std::uint8_t* out,
                         int* outLength) {
  if (payload == nullptr || out == nullptr || outLength == nullptr || length <= 2 ||
      *outLength <= 2) {
    return -1;
  }
  std::uint16_t field;
  std::memcpy(&field, payload, 2);
  const int n = field & 0x7FFF;
  if (n > length - 2 || n < 1 || (field & kSilkFecMarker) != 0) return -1;
  if (!SilkSlotHasLbrr(payload + 2, n) || n + 2 > *outLength) return -1;
  const auto marked = static_cast<std::uint16_t>(n | kSilkFecMarker);
  std::memcpy(out, &marked, 2);
  std::memcpy(out + 2, payload + 2, static_cast<size_t>(n));
  *outLength = n;
  return 0;
}

// ---- AAC ----

std::atomic<std::int32_t> m_memplckind{0};

namespace {

std::atomic<bool> g_plcRunLogged{false};

}  // namespace

// For 0x25 the low bit gives two channels, index 2 gives 960 samples and the high nibble a 2-byte
// config. A nibble cannot exceed 15, the size of m_config.
AacDescriptorInfo AacParseDescriptor(std::uint8_t descriptor, int previousLength) {
  static constexpr int kLengths[] = {480, 512, 960, 1024, 1920, 2048};
  const int index = (descriptor >> 1) & 7;
  return {(descriptor & 1) + 1, index < 6 ? kLengths[index] : previousLength, descriptor >> 4};
}

// The channel count is the stream's own (its configuration says it), not the caller's.
CFDKAACDec::CFDKAACDec(int sampleRate, int channels) : m_nRate(sampleRate) {
  // No codec context is made here, because the configuration only arrives with a payload. If
  // something is missing m_bOpened stays false, and GetDecoded returns 0 before it touches the
  // empty buffers.
  m_pPacket = av_packet_alloc();
  m_pFrame = av_frame_alloc();
  m_bOpened = avcodec_find_decoder(AV_CODEC_ID_AAC) != nullptr && m_pPacket != nullptr &&
              m_pFrame != nullptr;
  if (!m_bOpened) {
    VELM_LOG(VELM_LOG_INFO, "[AUTODEC] FDKAACDec::CFDKAACEnc Error opening decoder\n");
    return;
  }
  m_pcm.assign(kPcmBytes, 0);
  m_frame.assign(4096 * 2, 0);
  m_pPlc = std::make_unique<AacConcealment>();
  m_nPlcChannels = channels;
  m_pPlc->Init(channels, sampleRate, AacConcealment::kSelector, m_nPlcLength);
}

CFDKAACDec::~CFDKAACDec() {
  SafeReleaseRefObj(&m_pInput);
  avcodec_free_context(&m_pCtx);
  av_frame_free(&m_pFrame);
  av_packet_free(&m_pPacket);
}

int CFDKAACDec::SetInput(CDatBuf* buffer) {
  DecTake(&m_pInput, buffer);
  return 0;
}

// The old context is freed and m_bConfigured cleared first, so after a failure the next payload
// cannot match and tries again. ascLength must fit the 15 bytes of m_config, which the
// descriptor's nibble ensures.
bool CFDKAACDec::Configure(std::uint8_t descriptor, const std::uint8_t* asc, int ascLength) {
  avcodec_free_context(&m_pCtx);
  m_bConfigured = false;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  m_pCtx = avcodec_alloc_context3(codec);
  if (m_pCtx == nullptr) return false;
  m_pCtx->extradata =
      static_cast<std::uint8_t*>(av_mallocz(static_cast<size_t>(ascLength) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (m_pCtx->extradata == nullptr) return false;
  std::memcpy(m_pCtx->extradata, asc, static_cast<size_t>(ascLength));
  m_pCtx->extradata_size = ascLength;
  m_pCtx->request_sample_fmt = AV_SAMPLE_FMT_S16;
  if (avcodec_open2(m_pCtx, codec, nullptr) < 0) {
    VELM_LOG(VELM_LOG_INFO, "[AUTODEC] FDKAACDec::ConfigRaw Error\n");
    avcodec_free_context(&m_pCtx);
    return false;
  }
  m_uDescriptor = descriptor;
  std::memset(m_config, 0, sizeof(m_config));
  std::memcpy(m_config, asc, static_cast<size_t>(ascLength));
  m_nConfigLength = ascLength;
  m_bConfigured = true;
  m_nDelay = 0;
  ++m_nConfigurations;
  return true;
}

// The decoded frame overrides the descriptor on channel count and length, and both are stored for
// Conceal to repeat. On -1 neither m_frame nor these fields have changed.
int CFDKAACDec::DecodeUnit(const std::uint8_t* unit, int bytes) {
  if (m_pCtx == nullptr || bytes <= 0) return -1;
  if (av_new_packet(m_pPacket, bytes) < 0) return -1;
  std::memcpy(m_pPacket->data, unit, static_cast<size_t>(bytes));
  int rc = avcodec_send_packet(m_pCtx, m_pPacket);
  av_packet_unref(m_pPacket);
  if (rc < 0) {
    VELM_LOG(VELM_LOG_INFO, "[AUTODEC] FDKAACDec: Fill failed\n");
    return -1;
  }
  rc = avcodec_receive_frame(m_pCtx, m_pFrame);
  if (rc < 0) {
    VELM_LOG(VELM_LOG_INFO, rc == AVERROR(EAGAIN) ? "[AUTODEC] FDKAACDec: not enough\n"
                                                   : "[AUTODEC] FDKAACDec: Decode Errorh\n");
    return -1;
  }
  const int channels = m_pFrame->ch_layout.nb_channels;
  const int samples = m_pFrame->nb_samples;
  // AAC frames hold at most 2048 samples per channel; m_frame holds two channels of that.
  if (channels < 1 || channels > 2 || samples <= 0 || samples > 2048) {
    av_frame_unref(m_pFrame);
    return -1;
  }
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(m_pFrame->format)) != 0;
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < samples; ++i) {
      float v = 0;
      const auto fmt = static_cast<AVSampleFormat>(m_pFrame->format);
      if (fmt == AV_SAMPLE_FMT_FLTP || fmt == AV_SAMPLE_FMT_FLT) {
        v = planar ? reinterpret_cast<const float*>(m_pFrame->extended_data[c])[i]
                   : reinterpret_cast<const float*>(m_pFrame->data[0])[i * channels + c];
      } else if (fmt == AV_SAMPLE_FMT_S16P || fmt == AV_SAMPLE_FMT_S16) {
        v = (planar ? reinterpret_cast<const std::int16_t*>(m_pFrame->extended_data[c])[i]
                    : reinterpret_cast<const std::int16_t*>(m_pFrame->data[0])[i * channels + c]) /
            32768.0f;
      }
      m_frame[static_cast<size_t>(i) * channels + c] =
          static_cast<std::int16_t>(std::clamp(v * 32768.0f, -32768.0f, 32767.0f));
    }
  }
  m_nStreamChannels = channels;
  m_nFrameSamples = samples;
  m_fConcealGain = 1.0f;
  av_frame_unref(m_pFrame);
  return samples;
}

// The last frame again at falling gain (silent after a few repeats); the sample count.
int CFDKAACDec::Conceal() {
  if (m_nFrameSamples <= 0) {
    m_nFrameSamples = m_nFrameLength;
    std::fill(m_frame.begin(), m_frame.end(), 0);
  }
  // Both the gain and the stored samples shrink on each call, so the fade speeds up: 16000 goes to
  // 8000, 2000, 250, 15 and 0 if nothing else rewrites m_frame.
  m_fConcealGain *= 0.5f;
  const size_t n = static_cast<size_t>(m_nFrameSamples) * m_nStreamChannels;
  for (size_t i = 0; i < n && i < m_frame.size(); ++i) {
    m_frame[i] = static_cast<std::int16_t>(m_frame[i] * m_fConcealGain);
  }
  return m_nFrameSamples;
}

// Access units and delivered frames may differ in size, so PCM collects in m_pcm. With 1024-sample
// stereo units and wanted at 3840, each unit adds 4096 bytes and leaves 256 more behind; the
// fifteenth leaves 3840 and reports framesLeft 1, and the next call delivers that without
// decoding.
int CFDKAACDec::GetDecoded(std::uint8_t* out, int wanted, DecFrameInfo* info) {
  if (m_pInput == nullptr || out == nullptr || wanted <= 0 || !m_bOpened) return 0;
  DecFrameInfo local;
  if (info == nullptr) info = &local;
  info->concealed = 0;
  info->framesLeft = 0;
  const bool lost = DecLost(m_pInput);
  if (m_nFill < wanted) {
    const int kind = m_memplckind.load(std::memory_order_relaxed);
    bool good = true;
    int samples = -1;
    if (!lost) {
      const std::uint8_t* data = m_pInput->GetData();
      const int length = m_pInput->m_nLength;
      const std::uint8_t descriptor = data[0];
      const AacDescriptorInfo d = AacParseDescriptor(descriptor, m_nFrameLength);
      const int configLength = d.configLength;
      if (configLength == 0 || length < 1 + configLength) return 0;
      m_nFrameLength = d.frameLength;
      m_nStreamChannels = d.channels;
      // The context is rebuilt only when the config differs; reopening it for each payload would
      // throw away the overlap state that joins one AAC frame to the next.
      const bool same = m_bConfigured && descriptor == m_uDescriptor &&
                        std::memcmp(m_config, data + 1, static_cast<size_t>(configLength)) == 0 &&
                        configLength == m_nConfigLength;
      if (!same && !Configure(descriptor, data + 1, configLength)) return 0;
      const int unitBytes = length - 1 - configLength;
      // A payload without an access unit (the encoder's first frames) adds nothing.
      if (unitBytes <= 0) return 0;
      samples = DecodeUnit(data + 1 + configLength, unitBytes);
      if (samples < 0) samples = Conceal();
    } else if (kind == 2) {
      // Kind 2 repeats the faded last frame for the first lost input only. Later losses in the run
      // pass zeros with good set to false, leaving the audio to AacConcealment.
      if (!m_bPrevConcealed) {
        samples = Conceal();
        ++m_nCodecConceals;
      } else {
        samples = m_nFrameSamples > 0 ? m_nFrameSamples : m_nFrameLength;
        std::fill(m_frame.begin(), m_frame.end(), 0);
        good = false;
      }
    } else {
      samples = Conceal();
      ++m_nCodecConceals;
    }
    // A descriptor may name more channels than the last decoded frame had: stay inside m_frame.
    samples = std::min(samples, static_cast<int>(m_frame.size()) / m_nStreamChannels);
    if (kind >= 1 && m_pPlc && samples > 0) {
      // The concealment runs on calls of at most 30 ms per channel.
      const int parts = samples > m_nRate * 3 / 100 ? 2 : 1;
      // At 48 kHz the limit is 1440 samples, so a 1920-sample frame goes in as two blocks of 960
      // and a 1024-sample frame as one.
      const int length = samples / parts;
      if (length != m_nPlcLength || m_nStreamChannels != m_nPlcChannels) {
        m_nPlcLength = length;
        m_nPlcChannels = m_nStreamChannels;
        m_pPlc->Init(m_nStreamChannels, m_nRate, AacConcealment::kSelector, length);
      }
      if (!g_plcRunLogged.exchange(true)) VELM_LOG(VELM_LOG_INFO, " PLC%d run!\n", kind);
      for (int p = 0; p < parts; ++p) {
        m_pPlc->Process(m_frame.data() + static_cast<size_t>(p) * length * m_nStreamChannels, good);
      }
    }
    // What was produced is appended, within the buffer's free space.
    const int bytes = std::min(samples * m_nStreamChannels * 2, kPcmBytes - m_nFill);
    if (bytes > 0) {
      std::memcpy(m_pcm.data() + m_nFill, m_frame.data(), static_cast<size_t>(bytes));
      m_nFill += bytes;
    }
    m_bPrevConcealed = lost;
    info->concealed = lost ? 1 : 0;
    // The input is still held here, so the next payload has to be set before another call, which
    // would otherwise decode the same unit again.
    if (m_nFill < wanted) return 0;
  }
  info->concealed = lost ? 1 : 0;
  std::memcpy(out, m_pcm.data(), static_cast<size_t>(wanted));
  std::memmove(m_pcm.data(), m_pcm.data() + wanted, static_cast<size_t>(m_nFill - wanted));
  m_nFill -= wanted;
  info->framesLeft = m_nFill / wanted;
  if (info->framesLeft < 1) SafeReleaseRefObj(&m_pInput);
  m_loss.Count(lost);
  return wanted;
}

int CFDKAACDec::GetDelay() { return m_bConfigured && m_nRate > 0 ? m_nDelay * 1000 / m_nRate : 0; }

int CFDKAACDec::ResetLossStat() {
  m_loss.Clear();
  return 0;
}

// Without a context the next payload configures the decoder again, even with the same config. A
// zero m_nFrameSamples keeps Conceal from repeating audio from before the reset.
int CFDKAACDec::Reset() {
  SafeReleaseRefObj(&m_pInput);
  m_nFill = 0;
  std::memset(m_config, 0, sizeof(m_config));
  m_nConfigLength = 0;
  m_uDescriptor = 0;
  m_bConfigured = false;
  avcodec_free_context(&m_pCtx);
  m_nFrameSamples = 0;
  m_bPrevConcealed = false;
  ResetLossStat();
  return 0;
}

// ---- format table ----

namespace {
CDecBase* DecCreatePcm(int, int, int, int) { return new CPCMDec; }
CDecBase* DecCreateOpus(int rate, int channels, int, int) { return new COPUSDec(rate, channels); }
CDecBase* DecCreateSilk(int rate, int, int, int) { return new CSILKDec(rate); }
CDecBase* DecCreateAac(int rate, int channels, int, int) { return new CFDKAACDec(rate, channels); }
}  // namespace

const DecFormatEntry g_DecFormatTable[kDecFormatCount] = {
    {8000, 1, 16, 200000, 0x1001, &DecCreatePcm},  {16000, 1, 16, 200000, 0x1006, &DecCreateSilk},
    {8000, 1, 16, 200000, 0x1006, &DecCreateSilk}, {48000, 2, 16, 200000, 0x100A, &DecCreateAac},
    {48000, 2, 16, 200000, 0x100B, &DecCreateAac}, {48000, 2, 16, 200000, 0x100C, &DecCreateAac},
    {48000, 1, 16, 200000, 0x100C, &DecCreateAac}, {48000, 1, 16, 200000, 0x1021, &DecCreateOpus},
    {16000, 1, 16, 200000, 0x1021, &DecCreateOpus},
};

// Codec alone does not identify a row: 0x100C at 48000 and 16 bits gives index 5 for two channels
// and 6 for one.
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
