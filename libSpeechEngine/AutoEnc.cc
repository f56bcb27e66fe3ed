/*
 * Turns 16-bit PCM buffers into coded payloads through four interchangeable encoders: Opus, plain
 * PCM copy, a SILK slot that carries Opus packets behind a two-byte length, and AAC through
 * libavcodec. A caller hands over a buffer with SetInput and then calls GetEncoded, which returns
 * the bytes written, or 0 both when more input is needed and when coding failed. Encoders that
 * need more than one buffer gather samples in a member area between calls, and Reset discards that
 * area. The table at the end ties each format to a factory function and a size function.
 */
#include "libSpeechEngine/AutoEnc.h"

#include <opus/opus.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/ObserverPort.h"

namespace VELM_AACLIB_SDK {

namespace {

// The new buffer is referenced before the old one is released, so handing in the buffer that is
// already held cannot drop its last reference. A null buffer just clears the slot.
void EncTake(CDatBuf** held, CDatBuf* buffer) {
  if (buffer != nullptr) buffer->AddRef();
  SafeReleaseRefObj(held);
  *held = buffer;
}

// The codec library writes its own lines to stderr by default (the AAC encoder its average
// quantiser when it closes); they join the engine's log, its errors as errors, the rest as
// information, within the library's own level.
void CodecLibraryLine(void* context, int level, const char* format, va_list args) {
  // A custom callback receives messages of every level, so the threshold has to be applied here.
  // Larger numbers mean less severe messages.
  if (level > av_log_get_level()) return;
  // The library uses this flag to remember whether the next fragment starts a new line. It must
  // survive between calls, and one copy per thread keeps threads from disturbing each other's
  // state.
  thread_local int printPrefix = 1;
  char line[1024];
  av_log_format_line2(context, level, format, args, line, sizeof line, &printPrefix);
  // The length is measured in the buffer because the text is cut at 1023 characters. Trailing line
  // ends are then stripped, since the log format adds its own, and a fragment that was only a line
  // end is dropped.
  std::size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;
  if (length == 0) return;
  VELM_LOG(level <= AV_LOG_ERROR ? VELM_LOG_ERROR : VELM_LOG_INFO, "[AUTOENC] codec: %s\n", line);
}

// The callback is global to the process, so one installation serves every encoder however many are
// opened and from whichever thread.
void RouteCodecLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&CodecLibraryLine); });
}

}  // namespace

// ---- Opus ----

COPUSEnc::COPUSEnc(int sampleRate, int channels, int bitRate) {
  // The constructor cannot report failure, so a failed creation leaves m_pEncoder null and the
  // other methods test for that.
  int error = 0;
  m_pEncoder = opus_encoder_create(sampleRate, channels, OPUS_APPLICATION_VOIP, &error);
  if (error != OPUS_OK) m_pEncoder = nullptr;
  if (m_pEncoder != nullptr) {
    opus_encoder_ctl(m_pEncoder, OPUS_SET_BITRATE(bitRate));
    opus_encoder_ctl(m_pEncoder, OPUS_SET_COMPLEXITY(5));
    opus_encoder_ctl(m_pEncoder, OPUS_SET_INBAND_FEC(0));
    // With a fixed duration opus_encode rejects input shorter than 20 ms and codes only the first
    // 20 ms of longer input. SetPacketSizeInband therefore changes this duration together with the
    // number of gathered frames.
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

// With one frame per packet each call codes the held buffer directly; otherwise buffers are
// collected until m_nFramesPerPacket have arrived. With 3 frames at 16000 Hz mono, 640-byte
// buffers give 0, 0, and then one packet from 1920 bytes (960 samples). The input stays held after
// the call, so a new SetInput must come before each call or the same audio is used twice.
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
    // opus_encode expects samples per channel. Bytes divided by 2 is that count for mono, which
    // both Opus rows of the format table use.
    result = opus_encode(m_pEncoder, pcm, n / 2, out, capacity);
  } else {
    // Only the room left in m_area is filled. Bytes beyond it are dropped, yet the buffer still
    // counts as one frame below.
    const int n = std::min(inputBytes, kAreaBytes - m_nGathered);
    std::memcpy(m_area + m_nGathered, m_pInput->GetData(), static_cast<size_t>(std::max(n, 0)));
    m_nGathered += std::max(n, 0);
    if (++m_nFrames < m_nFramesPerPacket) return 0;
    opus_int16 pcm[kAreaBytes / 2];
    std::memcpy(pcm, m_area, static_cast<size_t>(m_nGathered));
    result = opus_encode(m_pEncoder, pcm, m_nGathered / 2, out, capacity);
    // The gathered audio is discarded whether or not coding succeeded, so a failed packet is lost
    // rather than retried and the next one starts on a frame boundary.
    m_nGathered = 0;
    m_nFrames = 0;
  }
  // Negative Opus error codes are turned into 0, so callers never see a negative length; the log
  // line keeps the actual code.
  if (result <= 0) {
    VELM_LOG(VELM_LOG_INFO, "[INFO] COPUSEnc::opus_encode [inputsize=%d],outlen:%d \n", inputBytes,
             result);
    return 0;
  }
  return result;
}

// Partly gathered frames are dropped so that audio from before the reset cannot end up in the
// first packet after it. OPUS_RESET_STATE clears the codec's history but keeps settings such as
// bit rate and complexity.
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
  // Requests are held within 5 to 10, so asking for 3 gives 5 and asking for 12 gives 10.
  return opus_encoder_ctl(m_pEncoder, OPUS_SET_COMPLEXITY(std::clamp(complexity, 5, 10)));
}

int COPUSEnc::SetPacketSizeInband(int frames) {
  // The Opus duration constants are consecutive from 20 ms (5004) to 100 ms (5008), so 3 frames
  // give 5006, which is 60 ms.
  const int code = frames >= 1 && frames <= 5 ? 5003 + frames : OPUS_FRAMESIZE_20_MS;
  int result = -1;
  if (m_pEncoder != nullptr) {
    result = opus_encoder_ctl(m_pEncoder, OPUS_SET_EXPERT_FRAME_DURATION(code));
  }
  m_nFramesPerPacket = frames;
  // Gathering starts over, because frames collected under the old count would not add up to the
  // new duration.
  m_nFrames = 0;
  m_nGathered = 0;
  VELM_LOG(VELM_LOG_INFO, "[INFO] COPUSEnc::SetPacketSizeInband [nPacketSize=%d]\n", code);
  return result;
}

int COPUSEnc::SetPacketLossPercentage(int percent) {
  // Only a log line is written here. The encoder keeps in-band FEC off, as the constructor set it,
  // whatever percentage is passed.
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

// Copies at most capacity bytes and drops the rest of the buffer. The input is released
// afterwards, so each buffer is delivered once and a second call without new input returns 0.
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

// ---- SILK slot ----

namespace {

// Audio sampled at a given rate holds frequencies up to half of it, so the coded bandwidth is
// capped to match: 8000 Hz maps to narrowband and 16000 Hz to wideband.
int SilkSlotBandwidth(int rate) {
  if (rate <= 8000) return OPUS_BANDWIDTH_NARROWBAND;
  if (rate <= 12000) return OPUS_BANDWIDTH_MEDIUMBAND;
  return OPUS_BANDWIDTH_WIDEBAND;
}

}  // namespace

// The rate must be stored before Reset, which reads it to derive the packet size and to open the
// codec. The channels and bitRate arguments only reach the log: the codec is opened as mono and
// starts at the 25000 set in Reset until SetBitRate is called.
CSILKEnc::CSILKEnc(int sampleRate, int channels, int bitRate) {
  m_encControl.apiSampleRate = sampleRate;
  Reset();
  m_encControl.apiSampleRate = sampleRate;
  m_nullpacketsnum = 0;
  VELM_LOG(VELM_LOG_INFO, "SILKEnc -- Create %d, %d, %d.\n", sampleRate, channels, bitRate);
  VELM_LOG(VELM_LOG_INFO,
           "SILKEnc -- the SILK slot carries Opus packets: only Lantrel peers decode them\n");
}

CSILKEnc::~CSILKEnc() {
  SafeReleaseRefObj(&m_pInput);
  if (m_pEncoder != nullptr) opus_encoder_destroy(m_pEncoder);
}

// Replaces any existing encoder and empties the sample area. Signal type, bandwidth and complexity
// are set only here, while everything that can change later comes from m_encControl through
// ApplyControl, so the control block must be filled in before this call.
void CSILKEnc::OpenCodec() {
  if (m_pEncoder != nullptr) opus_encoder_destroy(m_pEncoder);
  int error = 0;
  m_pEncoder = opus_encoder_create(m_encControl.apiSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
  if (error != OPUS_OK) m_pEncoder = nullptr;
  m_nGathered = 0;
  if (m_pEncoder == nullptr) return;
  opus_encoder_ctl(m_pEncoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_encoder_ctl(m_pEncoder, OPUS_SET_MAX_BANDWIDTH(SilkSlotBandwidth(m_encControl.apiSampleRate)));
  opus_encoder_ctl(m_pEncoder, OPUS_SET_COMPLEXITY(5));
  ApplyControl();
}

// Frames of 20 ms per packet from the packet size; the inner codec codes them as one frame.
void CSILKEnc::ApplyControl() {
  if (m_pEncoder == nullptr) return;
  // At 16000 Hz a frame is 320 samples, so a packet size of 960 gives 3 frames and duration code
  // 5006 (60 ms). The lower bound of 1 prevents a division by zero for rates below 50.
  const int frame = std::max(1, m_encControl.apiSampleRate / 50);
  const int frames = std::clamp(m_encControl.packetSize / frame, 1, kMaxFrames);
  opus_encoder_ctl(m_pEncoder, OPUS_SET_EXPERT_FRAME_DURATION(5003 + frames));
  opus_encoder_ctl(m_pEncoder, OPUS_SET_BITRATE(m_encControl.bitRate > 0 ? m_encControl.bitRate
                                                                         : OPUS_AUTO));
  opus_encoder_ctl(m_pEncoder, OPUS_SET_INBAND_FEC(m_encControl.useInBandFEC));
  // Without in-band FEC copies every packet decodes on its own. With prediction across packets
  // a decoder that starts mid-stream (a student who joins while the teacher talks) or resumes
  // after a lost packet predicts from history it never had, and on steady voiced sound its
  // output overshoots the sent level by up to 15 dB for up to seconds. The codec makes FEC
  // copies (FEC on and a loss percentage above 0) only with prediction on, so those keep it.
  const bool fecCopies = m_encControl.useInBandFEC != 0 && m_encControl.packetLossPercentage > 0;
  opus_encoder_ctl(m_pEncoder, OPUS_SET_PREDICTION_DISABLED(fecCopies ? 0 : 1));
  // Opus refuses a loss percentage outside 0 to 100 and would keep its previous value, hence the
  // clamp.
  opus_encoder_ctl(m_pEncoder, OPUS_SET_PACKET_LOSS_PERC(
                                   std::clamp(m_encControl.packetLossPercentage, 0, 100)));
  opus_encoder_ctl(m_pEncoder, OPUS_SET_DTX(m_encControl.useDTX));
}

// Everything but the sample rate returns to its starting value. The packet size becomes one 20-ms
// frame (320 samples at 16000 Hz), and both it and the bit rate must be set before OpenCodec,
// which passes them to the new encoder.
int CSILKEnc::Reset() {
  SafeReleaseRefObj(&m_pInput);
  const int rate = m_encControl.apiSampleRate;
  m_encControl = SilkEncControl{};
  m_encControl.apiSampleRate = rate;
  m_encControl.packetSize = rate / 50;
  m_encControl.bitRate = 25000;
  OpenCodec();
  m_nPendingPacketSize = 0;
  m_bPendingPacketSize = false;
  m_bNothingEncoded = true;
  m_nullpacketsnum = 0;
  VELM_LOG(VELM_LOG_INFO, "SILKEnc -- Reset");
  return 0;
}

int CSILKEnc::SetInput(CDatBuf* buffer) {
  EncTake(&m_pInput, buffer);
  return 0;
}

// Also switches in-band FEC on, so of this method and SetPacketLossPercentage the later call
// decides the FEC flag. With a loss percentage of 0 prediction between packets still stays off. A
// negative rate is stored as 0, which ApplyControl passes on as OPUS_AUTO.
int CSILKEnc::SetBitRate(int bitRate) {
  m_encControl.maxInternalSampleRate = 24000;
  m_encControl.useInBandFEC = 1;
  m_encControl.useDTX = 0;
  m_encControl.bitRate = std::max(bitRate, 0);
  ApplyControl();
  if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) {
    stat->onReportEncBitRate(m_encControl.bitRate);
  }
  VELM_LOG(VELM_LOG_INFO, " SILKEnc::SetBitRate [BitRate=%d]\n", m_encControl.bitRate);
  return 0;
}

// The argument is ignored and the stored value is not read by ApplyControl, so this call does not
// affect the Opus encoder.
int CSILKEnc::SetInternalSampleRate(int) {
  m_encControl.maxInternalSampleRate = 24000;
  return 0;
}

// The stored value is likewise not passed on; the encoder keeps the complexity of 5 given in
// OpenCodec.
int CSILKEnc::SetComplexity(int) {
  m_encControl.complexity = 1;
  return 0;
}

int CSILKEnc::SetPacketSizeInband(int frames) {
  // The size is in samples: 3 frames at 16000 Hz give 3 * 16000 * 20 / 1000 = 960.
  const int size = frames * m_encControl.apiSampleRate * 20 / 1000;
  // Before the first input is coded the new size applies at once. Later it waits until GetEncoded
  // has finished a packet, so the samples already gathered still go out at the size they were
  // collected for.
  if (m_bNothingEncoded) {
    m_encControl.packetSize = size;
    ApplyControl();
  } else {
    m_nPendingPacketSize = size;
    m_bPendingPacketSize = true;
  }
  VELM_LOG(VELM_LOG_INFO, " SILKEnc::SetPacketSizeInband [PacketSizeInband=%d]\n", frames);
  return 0;
}

// Besides the FEC flag this changes prediction through ApplyControl: a percentage above 0 allows
// it, and 0 turns it off again.
int CSILKEnc::SetPacketLossPercentage(int percent) {
  m_encControl.packetLossPercentage = percent;
  m_encControl.useInBandFEC = percent > 0 ? 1 : 0;
  ApplyControl();
  VELM_LOG(VELM_LOG_INFO,
           " SILKEnc::SetPacketLossPercentage [nPacketLossPercentage=%d],useInBandFEC %s\n",
           percent, percent > 0 ? "On" : "Off");
  return 0;
}

// Adds the input to m_area and writes at most one packet per call, as a 16-bit length in host byte
// order followed by the Opus data. With a packet of 960 samples and buffers of 320, two calls
// return 0 and the third returns the payload size plus 2.
int CSILKEnc::GetEncoded(std::uint8_t* out, int capacity, std::int64_t*) {
  if (m_pInput == nullptr || out == nullptr) return 0;
  m_bNothingEncoded = false;
  // The packet size never exceeds the area: five 20-ms frames at the row's rate.
  const int packet = std::clamp(m_encControl.packetSize, 1, static_cast<int>(std::size(m_area)));
  if (m_pInput->GetData() != nullptr && m_pInput->m_nLength > 0) {
    // Samples that do not fit in the rest of the area are dropped, which keeps the copy inside
    // m_area.
    const int n = std::min(m_pInput->m_nLength / 2,
                           static_cast<int>(std::size(m_area)) - m_nGathered);
    std::memcpy(m_area + m_nGathered, m_pInput->GetData(), static_cast<size_t>(n) * 2);
    m_nGathered += n;
  }
  SafeReleaseRefObj(&m_pInput);
  int bytes = 0;
  // Two bytes are reserved for the length word. If capacity leaves no room beyond them, the
  // samples stay gathered for a later call.
  if (m_nGathered >= packet && m_pEncoder != nullptr && capacity > 2) {
    const int result = opus_encode(m_pEncoder, m_area, packet, out + 2,
                                   std::min(kMaxPayload, capacity - 2));
    // The coded samples leave the area before the result is checked, so a packet that fails is
    // skipped and not tried again. The ranges can overlap, hence memmove.
    std::memmove(m_area, m_area + packet, static_cast<size_t>(m_nGathered - packet) * 2);
    m_nGathered -= packet;
    if (result < 0) {
      m_nLastError = result;
      return 0;
    }
    bytes = result;
  }
  if (bytes > 0) {
    const auto length = static_cast<std::uint16_t>(bytes);
    std::memcpy(out, &length, 2);
    m_nullpacketsnum = 0;
    // A packet has just gone out, so this is the point where a size change cannot shorten or
    // stretch one in progress.
    if (m_bPendingPacketSize) {
      VELM_LOG(VELM_LOG_INFO, "[CSILKEnc::GetEncoded] update m_encControl.packetSize from %d to  %d",
               m_encControl.packetSize, m_nPendingPacketSize);
      m_encControl.packetSize = m_nPendingPacketSize;
      m_bPendingPacketSize = false;
      ApplyControl();
    }
    return bytes + 2;
  }
  // Eight calls in a row without a packet are tolerated and the ninth restarts the codec. Normal
  // gathering stays below this: five 20-ms buffers per packet mean only four empty calls. Calls
  // without an input buffer return earlier and are not counted.
  if (m_nullpacketsnum >= 8) {
    VELM_LOG(VELM_LOG_INFO, "[AUTOENC] SILKEnc encode Reset [m_nullpacketsnum=%d]\n", 0);
    // Reset puts the control block back to its defaults, so the current settings are saved first
    // and then applied again to the newly opened encoder.
    const SilkEncControl kept = m_encControl;
    Reset();
    m_encControl = kept;
    ApplyControl();
    return 0;
  }
  ++m_nullpacketsnum;
  return 0;
}

// ---- AAC ----

namespace {

// Shared by all AAC encoders, so the warning appears once per process and not at every Open.
std::atomic<bool> g_aacHeWarned{false};

// The index becomes part of the descriptor byte in front of each AAC frame, so these values belong
// to the wire format; 1024 samples give 3.
int AacFrameLengthIndex(int length) {
  switch (length) {
    case 480: return 0;
    case 512: return 1;
    case 960: return 2;
    case 1024: return 3;
    case 1920: return 4;
    case 2048: return 5;
    default: return -1;
  }
}

}  // namespace

CFDKAACEnc::CFDKAACEnc(int sampleRate, int channels, int codec, int bitRate)
    : m_nChannels(channels), m_nRate(sampleRate), m_nBitRate(bitRate), m_nCodec(codec) {
  // The accumulator is allocated only when the encoder opened. After a failure m_pCtx is null and
  // GetEncoded returns before touching it; Reset can allocate it later.
  if (Open()) m_accum.assign(kAccumBytes, 0);
}

CFDKAACEnc::~CFDKAACEnc() {
  SafeReleaseRefObj(&m_pInput);
  Close();
}

// The library's free functions accept null objects and set the pointers to null, so this may run
// after a partial Open or more than once.
void CFDKAACEnc::Close() {
  av_packet_free(&m_pPacket);
  av_frame_free(&m_pFrame);
  avcodec_free_context(&m_pCtx);
}

// Builds the context, frame and packet, and on any failure leaves them null so that m_pCtx alone
// tells whether the encoder is usable.
bool CFDKAACEnc::Open() {
  RouteCodecLibraryLog();
  if (m_nChannels < 1 || m_nChannels > 6) {
    VELM_LOG(VELM_LOG_INFO, "[AUTOENC] FDKAACEnc::CFDKAACEnc Unsupported WAV channels %d\n",
             m_nChannels);
    return false;
  }
  if (m_nCodec != 0x100C && !g_aacHeWarned.exchange(true)) {
    VELM_LOG(VELM_LOG_WARNING,
             "[AUTOENC] FDKAACEnc: codec %d is sent as AAC-LC with 1024-sample frames\n",
             m_nCodec);
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  m_pCtx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (m_pCtx == nullptr) {
    VELM_LOG(VELM_LOG_INFO, "[AUTOENC] FDKAACEnc::CFDKAACEnc Unable to set the m_nChannels\n");
    return false;
  }
  m_pCtx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  m_pCtx->sample_rate = m_nRate;
  av_channel_layout_default(&m_pCtx->ch_layout, m_nChannels);
  m_pCtx->bit_rate = m_nBitRate > 0 ? m_nBitRate : 24000;
  m_pCtx->profile = FF_PROFILE_AAC_LOW;
  // Makes the encoder put its AudioSpecificConfig in extradata instead of in the stream.
  // GetEncoded sends that copy with every frame, so a receiver can start at any of them.
  m_pCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int error = avcodec_open2(m_pCtx, codec, nullptr);
  if (error < 0) {
    VELM_LOG(VELM_LOG_INFO, "[AUTOENC] FDKAACEnc::CFDKAACEnc Unable to initialize the encoder 0x%x\n",
             static_cast<unsigned>(error));
    Close();
    return false;
  }
  // The config length must fit the four high bits of the descriptor, hence below 16. The frame
  // size must equal kFrameLength because GetEncoded cuts its input into exactly that many samples.
  if (m_pCtx->extradata == nullptr || m_pCtx->extradata_size <= 0 ||
      m_pCtx->extradata_size >= 16 || m_pCtx->frame_size != kFrameLength) {
    VELM_LOG(VELM_LOG_INFO, "[AUTOENC] FDKAACEnc::CFDKAACEnc Unable to get the encoder info\n");
    Close();
    return false;
  }
  m_nAscLength = m_pCtx->extradata_size;
  std::memcpy(m_asc, m_pCtx->extradata, static_cast<size_t>(m_nAscLength));
  m_nDelaySamples = m_pCtx->initial_padding;
  m_pFrame = av_frame_alloc();
  m_pPacket = av_packet_alloc();
  if (m_pFrame == nullptr || m_pPacket == nullptr) {
    Close();
    return false;
  }
  m_pFrame->nb_samples = kFrameLength;
  m_pFrame->format = AV_SAMPLE_FMT_FLTP;
  m_pFrame->sample_rate = m_nRate;
  av_channel_layout_copy(&m_pFrame->ch_layout, &m_pCtx->ch_layout);
  // The allocation is sized from the sample count, format and channel layout, so those must be set
  // first.
  if (av_frame_get_buffer(m_pFrame, 0) < 0) {
    Close();
    return false;
  }
  m_nFrameBytes = kFrameLength * m_nChannels * 2;
  const int index = AacFrameLengthIndex(kFrameLength);
  // The descriptor has a single bit for channels, mono or stereo, so 3 to 6 channels are refused
  // here although they passed the first check.
  if (m_nChannels > 2) {
    VELM_LOG(VELM_LOG_INFO, "AAC Encode Channel %d nost support!...", m_nChannels);
    Close();
    return false;
  }
  // For 1024-sample stereo frames with a 5-byte config this gives 2 * 3 + 1 + 16 * 5 = 87: config
  // length in the high four bits, frame length index in the middle three, stereo flag in the
  // lowest.
  m_uDescriptor = static_cast<std::uint8_t>(2 * index + (m_nChannels == 2 ? 1 : 0) + 16 * m_nAscLength);
  VELM_LOG(VELM_LOG_INFO,
           "CFDKAACEnc::int Codec:%d SampleRate:%d, Chn:%d, Bitrate:%d, AOT:%d, frameLen:%d",
           m_nCodec, m_nRate, m_nChannels, m_nBitRate, 2, kFrameLength);
  return true;
}

int CFDKAACEnc::SetInput(CDatBuf* buffer) {
  EncTake(&m_pInput, buffer);
  return 0;
}

// Buffers are gathered until a whole AAC frame is available, and one frame at most is coded per
// call. At 48000 Hz stereo a 20-ms buffer is 3840 bytes and a 1024-sample frame 4096, so the first
// call returns 0, the second codes a frame and leaves 3584 bytes, and each later one leaves 256
// fewer until a call again has too little.
int CFDKAACEnc::GetEncoded(std::uint8_t* out, int capacity, std::int64_t* sampleTime) {
  if (m_pInput == nullptr || m_pInput->GetData() == nullptr || m_pInput->m_nLength <= 0 ||
      out == nullptr || sampleTime == nullptr || m_pCtx == nullptr) {
    return 0;
  }
  // Read now because the buffer is released before the time is used.
  const std::int64_t mediaTime = m_pInput->m_llMediaTime;
  const int n = std::min(m_pInput->m_nLength, kAccumBytes - m_nFill);
  std::memcpy(m_accum.data() + m_nFill, m_pInput->GetData(), static_cast<size_t>(n));
  m_nFill += n;
  SafeReleaseRefObj(&m_pInput);
  if (m_nFill < m_nFrameBytes) return 0;

  // One frame from the front, de-interleaved to the encoder's planar floats.
  if (av_frame_make_writable(m_pFrame) < 0) return 0;
  // Interleaved 16-bit samples are spread over one float plane per channel and scaled to -1.0 up
  // to just below 1.0; 16384 becomes 0.5.
  for (int c = 0; c < m_nChannels; ++c) {
    auto* plane = reinterpret_cast<float*>(m_pFrame->extended_data[c]);
    for (int i = 0; i < kFrameLength; ++i) {
      std::int16_t v;
      std::memcpy(&v, m_accum.data() + (static_cast<size_t>(i) * m_nChannels + c) * 2, 2);
      plane[i] = static_cast<float>(v) / 32768.0f;
    }
  }
  // The frame is removed before it is sent, so an encoding error loses that frame but does not
  // block the ones behind it.
  std::memmove(m_accum.data(), m_accum.data() + m_nFrameBytes,
               static_cast<size_t>(m_nFill - m_nFrameBytes));
  m_nFill -= m_nFrameBytes;

  if (avcodec_send_frame(m_pCtx, m_pFrame) < 0) {
    VELM_LOG(VELM_LOG_INFO, "[AUTOENC] FDKAACEnc::GetEncoded  Encoding failed\n");
    return 0;
  }
  int unitBytes = 0;
  const std::uint8_t* unit = nullptr;
  // EAGAIN is normal while the encoder is still holding frames back. The output then consists of
  // the descriptor and config alone, and the returned length is still above 0.
  const int got = avcodec_receive_packet(m_pCtx, m_pPacket);
  if (got == 0) {
    unit = m_pPacket->data;
    unitBytes = m_pPacket->size;
  } else if (got != AVERROR(EAGAIN)) {
    VELM_LOG(VELM_LOG_INFO, "[AUTOENC] FDKAACEnc::GetEncoded  Encoding failed\n");
    return 0;
  }
  const int total = 1 + m_nAscLength + unitBytes;
  int result = 0;
  if (total <= capacity) {
    out[0] = m_uDescriptor;
    std::memcpy(out + 1, m_asc, static_cast<size_t>(m_nAscLength));
    if (unitBytes > 0) std::memcpy(out + 1 + m_nAscLength, unit, static_cast<size_t>(unitBytes));
    // The time set next is in samples and marks the end of the coded frame: the end of the newest
    // 20-ms buffer minus what is left over. For the second 48000 Hz stereo buffer, media time
    // 200000 gives 960 + 960 - 3584 / 4 = 1024.
    result = total;
    *sampleTime = mediaTime * m_nRate / 10000000 + m_nRate / 50 - m_nFill / (2 * m_nChannels);
    if (m_nCodec == 0x100A) WriteRawStreamRecord(out, total, mediaTime);
  } else {
    // The caller's area is too small for the frame: nothing is written rather than overrun it.
    m_nLastError = -1;
  }
  // The unit pointer refers to the packet's memory, so the packet is released only after the copy.
  if (got == 0) av_packet_unref(m_pPacket);
  return result;
}

void CFDKAACEnc::WriteRawStreamRecord(const std::uint8_t* frame, int bytes, std::int64_t mediaTime) {
  CObserverPort* observer = CObserverPort::GetInstance();
  // Frames above 2048 bytes are skipped because the record on the stack has room for no more.
  if (observer == nullptr || !observer->IsSrcOn(8) || bytes > 2048) return;
  // Wall-clock ms, a header of ten int32, then the coded frame; the observer puts the record's
  // length word (bytes + 44) in front and stores the whole record only when it fits.
  std::uint8_t record[4 + 40 + 2048];
  // Expressed in the same 100-ns units as the media time and exact for 48000 Hz, the rate of the
  // AAC rows: 1024 samples give 213333, or 21.3 ms.
  const std::int32_t duration = kFrameLength * 400000 / 1920;
  const std::int32_t words[11] = {static_cast<std::int32_t>(SysGetWallClockMs()),
                                  40,
                                  m_nCodec,
                                  m_nRate,
                                  m_nChannels,
                                  m_nBitRate,
                                  kFrameLength,
                                  duration,
                                  static_cast<std::int32_t>(mediaTime - duration),
                                  0,
                                  bytes};
  std::memcpy(record, words, sizeof(words));
  std::memcpy(record + sizeof(words), frame, static_cast<size_t>(bytes));
  observer->WriteRawRecord(record, bytes + 44);
}

// Converts the encoder's padding to milliseconds and adds 20; 1024 samples at 48000 Hz give 21 +
// 20 = 41.
int CFDKAACEnc::GetDelay() { return m_nRate > 0 ? m_nDelaySamples * 1000 / m_nRate + 20 : 20; }

// Reopens the encoder with the stored settings, including a bit rate set since creation. The
// result is 0 even if Open fails, in which case GetEncoded returns 0 from then on.
int CFDKAACEnc::Reset() {
  SafeReleaseRefObj(&m_pInput);
  m_nFill = 0;
  Close();
  if (Open() && m_accum.empty()) m_accum.assign(kAccumBytes, 0);
  return 0;
}

// The rate is stored even when no encoder is open, so a later Reset uses it. A value of 0 or below
// leaves the running encoder unchanged, and the next Open falls back to 24000.
int CFDKAACEnc::SetBitRate(int bitRate) {
  m_nBitRate = bitRate;
  if (m_pCtx == nullptr) {
    VELM_LOG(VELM_LOG_INFO, "[AUTOENC] FDKAACEnc::CFDKAACEnc Unable to set the bitrate\n");
    return 1;
  }
  // The encoder reads its bit rate at every frame.
  if (bitRate > 0) m_pCtx->bit_rate = bitRate;
  if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) stat->onReportEncBitRate(bitRate);
  return 0;
}

// ---- format table ----

namespace {
// The factories share one signature so the table can hold them, and each ignores the arguments its
// encoder does not need. The caller owns the returned object.
CEncBase* EncCreateSilk(int rate, int channels, int, int, int bitRate) {
  return new CSILKEnc(rate, channels, bitRate);
}
CEncBase* EncCreateAac(int rate, int channels, int, int codec, int bitRate) {
  return new CFDKAACEnc(rate, channels, codec, bitRate);
}
CEncBase* EncCreatePcm(int rate, int channels, int, int, int) {
  return new CPCMEnc(rate, channels);
}
CEncBase* EncCreateOpus(int rate, int channels, int, int, int bitRate) {
  return new COPUSEnc(rate, channels, bitRate);
}
int EncMaxSpeech(int, int, int, int, int) { return 350; }
int EncMaxAac(int, int, int, int, int) { return 420; }
// Size in bytes of 20 ms of mono 16-bit PCM: 8000 / 25 = 320, which is 160 samples of 2 bytes.
int EncMaxPcm(int rate, int, int, int, int) { return rate / 25; }
}  // namespace

// kEncFormatCount must match the number of rows, since missing rows would be zero-filled and hold
// null function pointers. The three AAC codec values share one encoder and one coding; 0x100A
// additionally feeds the raw-stream record.
const EncFormatEntry g_EncFormatTable[kEncFormatCount] = {
    {16000, 1, 16, 200000, 0x1006, 42200, &EncCreateSilk, &EncMaxSpeech},
    {8000, 1, 16, 200000, 0x1006, 15000, &EncCreateSilk, &EncMaxSpeech},
    {48000, 2, 16, 200000, 0x100A, 24000, &EncCreateAac, &EncMaxAac},
    {48000, 2, 16, 200000, 0x100B, 24000, &EncCreateAac, &EncMaxAac},
    {48000, 2, 16, 200000, 0x100C, 24000, &EncCreateAac, &EncMaxAac},
    {48000, 1, 16, 200000, 0x100C, 24000, &EncCreateAac, &EncMaxAac},
    {8000, 1, 16, 200000, 0x1001, 128000, &EncCreatePcm, &EncMaxPcm},
    {48000, 1, 16, 200000, 0x1021, 40000, &EncCreateOpus, &EncMaxSpeech},
    {16000, 1, 16, 200000, 0x1021, 40000, &EncCreateOpus, &EncMaxSpeech},
};

}  // namespace VELM_AACLIB_SDK
