/*
 * Turns 20-ms PCM frames into coded packets with whichever encoder fits the input format and the
 * requested codec. Setters store values and raise a flag; the next ProcessInput that carries audio
 * clears it, picks the table row, replaces the encoder if the row differs and pushes the settings
 * into it. ProcessInput then hands the frame to the encoder, and ProcessOutput collects the coded
 * bytes and stamps times, type and settings on them. StartParser must have built an encoder, and
 * each ProcessOutput uses up the input given before it. The recursive lock lets the value getters
 * be called both from outside and during a configuration.
 */
#include "libSpeechEngine/AutoEncNode.h"

#include <algorithm>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

namespace {

// Set in m_uFlags when m_nAttr2 to m_nAttr5 hold frames per packet, internal sample rate,
// complexity and loss percentage.
constexpr std::uint32_t kSettingsAttached = 0x400;

// Only these codecs receive the requested internal sample rate and complexity; other rows get 1
// for both.
bool EncRowIsSpeech(int row) {
  const int codec = g_EncFormatTable[row].codec;
  return codec == 0x1006 || codec == 0x1021;
}

}  // namespace

CAutoEnc::CAutoEnc() : CXFormParserBase("AutoEnc") {}

CAutoEnc::~CAutoEnc() = default;

void CAutoEnc::SetCodec(int codec, bool ignore) {
  CSysAutoLock g(&m_lock);
  m_nCodec = codec;
  m_bIgnoreCodec = ignore;
  m_bReconfigure = true;
}

// The number is kept even with useDefault set, but the row's own default then wins in
// EncoderBitRate and OutputTypeFor.
void CAutoEnc::SetBitRate(int bitRate, bool useDefault) {
  CSysAutoLock g(&m_lock);
  m_nBitRate = bitRate;
  m_bUseDefaultBitRate = useDefault;
  m_bReconfigure = true;
}

void CAutoEnc::SetInternalSampleRate(int rate) {
  CSysAutoLock g(&m_lock);
  m_nInternalSampleRate = rate;
  m_bReconfigure = true;
}

void CAutoEnc::SetComplexity(int complexity) {
  CSysAutoLock g(&m_lock);
  m_nComplexity = complexity;
  m_bReconfigure = true;
}

void CAutoEnc::SetFramesPerPacket(int n, bool defaultMode) {
  CSysAutoLock g(&m_lock);
  // 0 and 6 both become 5, which is also the number of frames the SILK slot's area can gather.
  m_nFramesPerPacket = n >= 1 && n <= 5 ? n : 5;
  m_bDefaultMode = defaultMode;
  m_bReconfigure = true;
}

void CAutoEnc::SetPacketLossPercentage(int percent, bool noLoss) {
  CSysAutoLock g(&m_lock);
  // A request of 130 is stored as 100. With noLoss the number stays stored, but the encoder and
  // the packet settings get 0.
  m_nLossPercentage = std::clamp(percent, 0, 100);
  m_bNoLoss = noLoss;
  m_bReconfigure = true;
}

// Without the reconfiguration mark the pair waits for the next configuration, whether caused by
// another setter, a new input type or a start.
void CAutoEnc::SetRsFecParam(int n, int m) {
  CSysAutoLock g(&m_lock);
  m_nRsN = n;
  m_nRsM = m;
}

// Among the rows of the input's rate and channel count the first, or, unless the codec is
// ignored, the first of the requested codec when there is one.
int CAutoEnc::CodecIndex() {
  // A requested codec that has no row for this rate and channel count falls back to the first
  // matching row; -1 means that no row has the format at all.
  CSysAutoLock g(&m_lock);
  const StrmFormat& f = m_pInputType->Format();
  int first = -1;
  for (int i = 0; i < kEncFormatCount; ++i) {
    const EncFormatEntry& r = g_EncFormatTable[i];
    if (r.sampleRate != f.sampleRate || r.channels != f.channels) continue;
    if (first < 0) first = i;
    if (!m_bIgnoreCodec && r.codec == m_nCodec) return i;
    if (m_bIgnoreCodec) break;
  }
  return first;
}

// The current row wins over a fresh search, so a codec requested but not yet applied does not
// alter the reported values. The cast is needed because CodecIndex is not const.
int CAutoEnc::RowForRates() const {
  return m_nRow >= 0 ? m_nRow : const_cast<CAutoEnc*>(this)->CodecIndex();
}

int CAutoEnc::EncoderBitRate() {
  CSysAutoLock g(&m_lock);
  const int row = RowForRates();
  if (m_bUseDefaultBitRate) return row >= 0 ? g_EncFormatTable[row].defaultBitRate : 0;
  return m_nBitRate;
}

int CAutoEnc::EncoderInternalSampleRate() {
  CSysAutoLock g(&m_lock);
  const int row = RowForRates();
  if (row < 0) return 0;
  return EncRowIsSpeech(row) && !m_bDefaultMode ? m_nInternalSampleRate : 1;
}

int CAutoEnc::EncoderComplexity() {
  CSysAutoLock g(&m_lock);
  const int row = RowForRates();
  return row >= 0 && EncRowIsSpeech(row) && !m_bDefaultMode ? m_nComplexity : 1;
}

int CAutoEnc::EncoderFramesPerPacket() {
  CSysAutoLock g(&m_lock);
  const int row = RowForRates();
  if (row < 0) return 0;
  // Codec 0x1001 stays at one frame per packet whatever was requested. ProcessOutput uses this
  // result for its time arithmetic too.
  if (g_EncFormatTable[row].codec == 0x1001 || m_bDefaultMode) return 1;
  return m_nFramesPerPacket;
}

void CAutoEnc::ChangeRowLocked(int row) {
  // An unchanged row keeps the running encoder, so a mere settings change does not rebuild it.
  if (row == m_nRow) return;
  // The old encoder lives until the function returns. Were it freed first, the new one could get
  // the same address and the comparison below would miss the change.
  std::unique_ptr<CEncBase> old = std::move(m_pEncoder);
  m_nRow = row;
  if (row >= 0) {
    const EncFormatEntry& r = g_EncFormatTable[row];
    m_pEncoder.reset(r.create(r.sampleRate, r.channels, r.frameDuration, r.codec, r.defaultBitRate));
    if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) {
      stat->onReportCodecType(r.codec);
      stat->onReportPCMStrmType(7, r.sampleRate, r.channels);
    }
  }
  if (m_pEncoder != old) {
    if (row >= 0) {
      VELM_LOG(VELM_LOG_INFO, "[CAutoEnc]: Codec Change, new codec is %d\n",
               g_EncFormatTable[row].codec);
    }
    m_bCodecChanged = true;
  }
}

// Settings in the order the encoders expect them.
void CAutoEnc::ConfigureLocked() {
  if (!m_pEncoder) return;
  const int bitRate = EncoderBitRate();
  m_pEncoder->SetBitRate(bitRate);
  m_pEncoder->SetInternalSampleRate(EncoderInternalSampleRate());
  m_pEncoder->SetComplexity(EncoderComplexity());
  m_pEncoder->SetPacketSizeInband(EncoderFramesPerPacket());
  m_pEncoder->SetPacketLossPercentage(m_bNoLoss ? 0 : m_nLossPercentage);
  m_pEncoder->SetFecBitRate(m_nRsN, m_nRsM, bitRate);
  m_bSettingsPending = true;
}

int CAutoEnc::ProcessInput(int pin, CDatBuf* buffer) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (buffer == nullptr) return SP_ENG_E_POINTER;
  // End of stream never reaches the encoder; it is only noted here, and the next ProcessOutput
  // passes it on.
  if ((buffer->m_uFlags & DATBUF_FLAG_EOS) != 0) {
    m_bEosPending = true;
    m_llInputTick = buffer->m_llTick;
    return SP_ENG_OK;
  }
  {
    CSysAutoLock g(&m_lock);
    const bool newType = (buffer->m_uFlags & DATBUF_FLAG_TYPE) != 0;
    if (m_bReconfigure || newType) {
      m_bReconfigure = false;
      if (newType && buffer->m_pStrmType != nullptr) {
        VELM_LOG(VELM_LOG_INFO, "[CAutoEnc]: New Format: %d -- %d\n",
                 buffer->m_pStrmType->Format().sampleRate, buffer->m_pStrmType->Format().channels);
        // The type must be copied before CodecIndex runs, because the search reads its rate and
        // channel count from m_pInputType. A reconfiguration without a new type searches with the
        // format already stored.
        m_pInputType->CopyFrom(buffer->m_pStrmType);
      }
      ChangeRowLocked(CodecIndex());
      ConfigureLocked();
    }
  }
  if (!m_pEncoder) {
    m_bHasInput = false;
    m_uErrorFlags |= 0x80000001u;
    return SP_ENG_E_POINTER;
  }
  m_llMediaTime = buffer->m_llMediaTime;
  m_llInputTick = buffer->m_llTick;
  m_pEncoder->SetInput(buffer);
  m_bHasInput = true;
  return SP_ENG_OK;
}

int CAutoEnc::ProcessOutput(int pin, CDatBuf* buffer) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (buffer == nullptr) return SP_ENG_E_POINTER;
  const std::int64_t tick =
      m_llInputTick != 0 ? m_llInputTick : static_cast<std::int64_t>(SysGetTickCount());
  // End of stream goes out before any waiting input. Its tick is reduced by the last packet's
  // delay, to stay in line with the packets before it, and is held at 0 or above.
  if (m_bEosPending) {
    buffer->m_nLength = 0;
    buffer->m_uFlags = DATBUF_FLAG_EOS;
    buffer->m_llTick = std::max<std::int64_t>(tick - m_nLastDelay, 0);
    m_bEosPending = false;
    return SP_ENG_NO_MORE_ITEMS;
  }
  if (!m_bHasInput || !m_pEncoder) return SP_ENG_NEED_INPUT;
  std::int64_t sampleTime = 0;
  const int bytes = buffer->GetData() != nullptr
                        ? m_pEncoder->GetEncoded(buffer->GetData(), buffer->GetCapacity(),
                                                 &sampleTime)
                        : 0;
  // Zero bytes is also the normal answer of an encoder still gathering frames: at three frames per
  // packet, two of three inputs end here. The input counts as used either way.
  if (bytes <= 0) {
    m_bHasInput = false;
    return SP_ENG_FAIL;
  }
  CSysAutoLock g(&m_lock);
  const int frames = EncoderFramesPerPacket();
  // The stored time belongs to the newest input frame, so it is moved back towards the packet's
  // first one. The count is the one noted at the previous packet: 3 gives 2 x 200000 = 400000
  // units, or 40 ms. A zero time is left alone.
  if (m_llMediaTime != 0) {
    m_llMediaTime -= static_cast<std::int64_t>(m_nPrevFramesPerPacket - 1) * 200000;
  }
  m_nPrevFramesPerPacket = frames;
  // One 20-ms frame is added to the encoder's own delay: with a delay of 0, an input tick of 1000
  // goes out as 980.
  const int delay = m_pEncoder->GetDelay() + 20;
  buffer->m_nLength = bytes;
  buffer->m_llExtraTime = sampleTime;
  buffer->m_llMediaTime = m_llMediaTime;
  buffer->m_llTick = std::max<std::int64_t>(tick - delay, 0);
  m_nLastDelay = delay;
  buffer->m_uFlags = DATBUF_FLAG_CAPTURE | DATBUF_FLAG_MEDIATIME;
  CParStrmType* type = nullptr;
  // Settings ride on the second packet after a configuration: the first only turns pending into
  // due further down. Swapping the two blocks would attach them to the first packet.
  if (m_bSettingsDue) {
    m_bSettingsDue = false;
    if (OutputTypeFor(m_nRow, &type) == SP_ENG_OK) {
      buffer->SetStrmType(type);
      type->Release();
    }
    buffer->m_uFlags |= kSettingsAttached;
    buffer->m_nAttr2 = frames;
    buffer->m_nAttr3 = EncoderInternalSampleRate();
    buffer->m_nAttr4 = EncoderComplexity();
    buffer->m_nAttr5 = m_bNoLoss ? 0 : m_nLossPercentage;
  }
  if (m_bSettingsPending) {
    m_bSettingsPending = false;
    m_bSettingsDue = true;
  }
  m_bHasInput = false;
  // Unlike the settings, a changed codec is announced on the very first packet from the new
  // encoder.
  if (m_bCodecChanged) {
    m_bCodecChanged = false;
    if (OutputTypeFor(m_nRow, &type) == SP_ENG_OK) {
      buffer->SetStrmType(type);
      type->Release();
    }
    buffer->m_uFlags |= DATBUF_FLAG_TYPE;
  }
  // This code accompanies a filled packet here; a call without input gets SP_ENG_NEED_INPUT
  // instead.
  return SP_ENG_NO_MORE_ITEMS;
}

int CAutoEnc::StartParser() {
  {
    CSysAutoLock g(&m_lock);
    m_bReconfigure = false;
    // Clearing the row defeats the early return in ChangeRowLocked, so each start builds a fresh
    // encoder even for an unchanged format.
    m_nRow = -1;
    m_pEncoder.reset();
    ChangeRowLocked(CodecIndex());
    m_bCodecChanged = true;
    ConfigureLocked();
  }
  if (!m_pEncoder) {
    m_uErrorFlags = 0xFFFFFFFFu;
    return SP_ENG_FAIL;
  }
  m_bHasInput = false;
  m_bEosPending = false;
  return SP_ENG_OK;
}

int CAutoEnc::StopParser() {
  CSysAutoLock g(&m_lock);
  if (m_pEncoder) {
    // The last error has to be read before the encoder is destroyed. Values gather over several
    // runs, and an error of -1 sets all 32 bits.
    m_uEncoderStatus |= static_cast<std::uint32_t>(m_pEncoder->GetLastError());
    m_pEncoder.reset();
  }
  m_nRow = -1;
  return SP_ENG_OK;
}

// Pin 0 only; one buffer of `size` bytes.
int CAutoEnc::FillStreamInfo(int pin, StrmInfo* info, int size) {
  if (pin != 0) {
    m_uErrorFlags |= 0x80000002u;
    return SP_ENG_E_INVALIDARG;
  }
  if (info == nullptr) return SP_ENG_E_POINTER;
  info->count = 1;
  info->size = size;
  info->reserved = 0;
  return SP_ENG_OK;
}

// The largest 20-ms PCM frame over the table.
int CAutoEnc::GetInputStreamInfo(int pin, StrmInfo* info) {
  int largest = 0;
  for (const EncFormatEntry& r : g_EncFormatTable) {
    // Bytes per second divided by 50 frames: 48000 Hz, stereo, 16 bits gives 192000 / 50 = 3840.
    largest = std::max(largest, r.sampleRate * r.channels * r.bitsPerSample / 8 / 50);
  }
  return FillStreamInfo(pin, info, largest);
}

// The largest coded frame over the table.
int CAutoEnc::GetOutputStreamInfo(int pin, StrmInfo* info) {
  int largest = 0;
  for (const EncFormatEntry& r : g_EncFormatTable) {
    largest = std::max(largest,
                       r.maxCodedBytes(r.sampleRate, r.channels, r.frameDuration, r.codec,
                                       r.defaultBitRate));
  }
  return FillStreamInfo(pin, info, largest);
}

// Rows that differ only in codec yield equal PCM types, so a caller may see the same format more
// than once.
int CAutoEnc::EnumInputTypes(int index, CParStrmType** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (index < 0 || index >= kEncFormatCount) return SP_ENG_NO_MORE_ITEMS;
  const EncFormatEntry& r = g_EncFormatTable[index];
  CPCMStrmType* pcm = nullptr;
  CPCMStrmType::CreateWithFormat(&pcm, r.sampleRate, r.channels, r.bitsPerSample, r.frameDuration);
  if (pcm == nullptr) return SP_ENG_E_OUTOFMEMORY;
  *out = pcm;
  return SP_ENG_OK;
}

// A null type passes. A mismatch in any of the four values, frame duration included, also sets
// every error flag.
int CAutoEnc::CheckInputType(const CParStrmType* type) {
  if (type == nullptr) return 0;
  if (type->GetCategory() == STRM_CAT_AUDIO && type->GetType() == STRM_TYPE_PCM) {
    const StrmFormat& f = type->Format();
    for (const EncFormatEntry& r : g_EncFormatTable) {
      if (r.frameDuration == type->GetFrameDuration() && r.bitsPerSample == f.bitsPerSample &&
          r.channels == f.channels && r.sampleRate == f.sampleRate) {
        return 0;
      }
    }
  }
  m_uErrorFlags = 0xFFFFFFFFu;
  return -1;
}

int CAutoEnc::OutputTypeFor(int row, CParStrmType** out) {
  if (row < 0) row = CodecIndex();
  // With no matching row the first table row is described, so the caller still gets a type.
  if (row < 0) row = 0;
  const EncFormatEntry& r = g_EncFormatTable[row];
  int bitRate = 0;
  {
    CSysAutoLock g(&m_lock);
    bitRate = m_bUseDefaultBitRate ? r.defaultBitRate : m_nBitRate;
  }
  return CParStrmType::CreateWithFormat(out, r.codec, r.sampleRate, r.channels, r.bitsPerSample,
                                        r.frameDuration, bitRate);
}

int CAutoEnc::EnumOutputTypes(int index, CParStrmType** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  return OutputTypeFor(m_nRow, out);
}

// Bit rate and frame duration are not compared, so a type that differs only in those is accepted.
int CAutoEnc::CheckOutputType(const CParStrmType* type) {
  if (type == nullptr) return 0;
  int row = m_nRow >= 0 ? m_nRow : CodecIndex();
  if (row < 0) return -1;
  const EncFormatEntry& r = g_EncFormatTable[row];
  const StrmFormat& f = type->Format();
  return type->GetCategory() == STRM_CAT_AUDIO && type->GetType() == r.codec &&
                 f.channels == r.channels && f.bitsPerSample == r.bitsPerSample &&
                 f.sampleRate == r.sampleRate
             ? 0
             : -1;
}

}  // namespace VELM_AACLIB_SDK
