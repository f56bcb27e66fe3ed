/*
 * Turns coded audio buffers into packets through two cooperating parts, a graph node and a writer
 * it owns. Each input goes to the writer, which calls back into the node for a packet buffer and a
 * sequence number, fills the buffer and hands it back to be queued until the next output call. The
 * base writer owns the open packet and counts its frames; the derived writers only lay out bytes.
 * New frame counts, formats and versions are taken at the next audio input, before that buffer is
 * encoded. The node must be started before it accepts input, because starting is what creates the
 * writer.
 */
#include "libVELM/PNEnc.h"

#include <algorithm>
#include <cstring>

#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"
#include "libVELM/VelmMuxType.h"

namespace VELM_AACLIB_SDK {

namespace {

// Rate index of the layout-2 and layout-3 writers: 16 kHz and 48 kHz have their own, every
// other rate is written as 8 kHz.
std::uint8_t PnEncMode(int sampleRate) {
  if (sampleRate == 16000) return 2;
  if (sampleRate == 48000) return 7;
  return 0;
}

// Stores the high byte first, so the value 4 becomes 00 00 00 04.
void PnEncPut32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

// ---- CPrundleEnc ----

CPrundleEnc::~CPrundleEnc() { SafeReleaseRefObj(&m_pPacket); }

// Needs an open packet: m_pPacket is used without a test, and both callers make sure it is set.
// The final length is known only after EndPacket, so it is stored just before delivery. The
// writer's own reference is dropped whether or not a sink is set.
int CPrundleEnc::CloseAndDeliver() {
  int length = 0;
  EndPacket(&length);
  m_pPacket->m_nLength = length;
  if (m_pSink != nullptr) m_pSink->Deliver(m_pPacket);
  SafeReleaseRefObj(&m_pPacket);
  m_nCount = 0;
  return 0;
}

// The first frame opens the packet, and its user id and times alone go into the header; those of
// later frames are ignored. With three frames per packet, call 1 opens the packet, call 2 adds to
// it and call 3 adds and delivers.
int CPrundleEnc::Encode(const std::uint8_t* data, int length, std::uint32_t uid,
                        std::int64_t mediaTime, std::int64_t extraTime) {
  if (m_nCount == 0) {
    SafeReleaseRefObj(&m_pPacket);
    if (m_pSink == nullptr || m_pSink->GetBuffer(&m_pPacket) != 0 || m_pPacket == nullptr) {
      m_pPacket = nullptr;
      return -1;
    }
    std::uint8_t* payload = m_pPacket->GetData();
    const int room = m_pPacket->GetCapacity();
    if (payload == nullptr || room <= 0) {
      SafeReleaseRefObj(&m_pPacket);
      return -1;
    }
    // A number is drawn only once a usable buffer is in hand, so a failed buffer request leaves no
    // gap in the sequence.
    const std::uint16_t sequence = m_pSink->NextSequence(payload, room, m_pPacket->m_pBlk);
    m_pPacket->m_uFlags = DATBUF_FLAG_MEDIATIME;
    m_pPacket->m_llMediaTime = sequence;
    m_pPacket->m_llExtraTime = extraTime;
    BeginPacket(payload, room, uid, mediaTime, sequence);
  }
  if (m_pPacket == nullptr) return -1;
  const int result = AddFrame(data, length);
  // The count also rises when AddFrame refused the frame, so a refused frame still moves the
  // packet towards its close. The result returned is the frame's, not the delivery's.
  if (++m_nCount >= m_nFramesPerPacket) CloseAndDeliver();
  return result;
}

// Sends a part-filled packet as it is: with 2 of 3 frames collected, a packet of 2 goes out. With
// no packet open this does nothing.
int CPrundleEnc::Flush() {
  if (m_nCount > 0 && m_pPacket != nullptr) CloseAndDeliver();
  m_nCount = 0;
  return 0;
}

// The flush comes first so that the last audio leaves before the end marker. The marker gets a
// buffer of its own and is written with sequence 0, without asking the sink for a number.
int CPrundleEnc::WriteEos(std::uint32_t uid) {
  Flush();
  CDatBuf* buffer = nullptr;
  if (m_pSink == nullptr || m_pSink->GetBuffer(&buffer) != 0 || buffer == nullptr) return -1;
  if (buffer->GetData() == nullptr) {
    buffer->Release();
    return -1;
  }
  int length = 0;
  const int result = WriteEosPacket(buffer->GetData(), buffer->GetCapacity(), uid, 0, &length);
  buffer->m_nLength = length;
  buffer->m_uFlags = DATBUF_FLAG_EOS;
  m_pSink->Deliver(buffer);
  buffer->Release();
  return result;
}

// The flush must come before the new count is stored. The version 1 writer tests the count in
// BeginPacket, AddFrame and EndPacket to pick its packet form, so a change inside an open packet
// would mix two forms. Values are clamped: 0 becomes 1 and 25 becomes 10.
int CPrundleEnc::SetFramesPerPacket(int n) {
  Flush();
  m_nFramesPerPacket = std::clamp(n, 1, kMaxFramesPerPacket);
  return 0;
}

// For a writer already in use: the open packet is finished under the old parameters before
// SetParams changes them. A newly created writer has nothing to flush and gets SetParams directly.
int CPrundleEnc::Configure(const PrundleEncConfig& config) {
  Flush();
  return SetParams(config);
}

int CPrundleEnc::SetParams(const PrundleEncConfig& config) {
  m_nFramesPerPacket = std::clamp(config.framesPerPacket, 1, kMaxFramesPerPacket);
  return 0;
}

// ---- versions 2 and 3 ----

int CPrundleEncFormatted::SetParams(const PrundleEncConfig& config) {
  CPrundleEnc::SetParams(config);
  // These are the layout's default audio flags; the cases below replace them for 0x1001 and for
  // the ids numbered by fmt_codec_number, while 0x1003 keeps them.
  m_info.flags = m_layout.flags;
  m_info.kind = FMT_KIND_AUDIO;
  m_info.channels = static_cast<std::uint8_t>(config.channels);
  m_info.mode = PnEncMode(config.sampleRate);
  switch (config.codecId) {
    case 0x1001:
      m_info.codec = 4;
      m_info.flags = m_layout.pcmFlags;
      break;
    case 0x1003:
      m_info.codec = 1;
      break;
    case 0x1007:
      // Layout 2 writes number 6 here and keeps its default flags 0xDC. Layout 3 falls through,
      // takes the number from fmt_codec_number and uses its coded flags 0x3F.
      if (m_layout.silkWideOwnNumber) {
        m_info.codec = 6;
        break;
      }
      [[fallthrough]];
    case 0x1006:
    case 0x100A:
    case 0x100B:
    case 0x100C:
    case 0x1021:
      m_info.codec = static_cast<std::uint8_t>(fmt_codec_number(config.codecId));
      m_info.flags = m_layout.codedFlags;
      break;
    default:
      break;
  }
  m_info.frames =
      m_layout.framesFromConfig ? static_cast<std::uint8_t>(config.framesPerCodedBuffer) : 1;
  // Copied last, so the end-of-stream header carries the same channels, rate index and codec as
  // the audio and differs only in its flags.
  m_eosInfo = m_info;
  m_eosInfo.flags = m_layout.eosFlags;
  return 0;
}

// Appends through m_writer, whose state BeginPacket sets up, so it must not be called before a
// packet is begun.
int CPrundleEncFormatted::AddFrame(const std::uint8_t* data, int length) {
  return m_layout.writePayload(&m_writer, data, length);
}

int CPrundleEncFormatted::EndPacket(int* packetLength) {
  return m_layout.writeEnd(&m_writer, packetLength);
}

// ---- version 3 ----

template <>
CPrundleEncV3::CPrundleEncLayout()
    : CPrundleEncFormatted({&fmt_write_header, &fmt_write_payload, &fmt_write_end, 0x57, 0x1F, 0x3F,
                            0x43, false, true}) {}

// A nonzero extra time wins over the media time and is cut to its low 32 bits, so 0x100000005 is
// written as 5. It is read from the open packet, which is why Encode stores it there before
// calling this. Without it, the media time is converted to samples for the current rate index.
template <>
int CPrundleEncV3::BeginPacket(std::uint8_t* buffer, int capacity, std::uint32_t uid,
                               std::int64_t mediaTime, std::uint16_t sequence) {
  m_info.uid = uid;
  const std::int64_t extra = m_pPacket != nullptr ? m_pPacket->m_llExtraTime : 0;
  m_info.timestamp =
      extra != 0 ? static_cast<std::uint32_t>(extra) : fmt_time_to_samples(m_info.mode, mediaTime);
  m_info.seq = sequence;
  fmt_write_header(&m_info, buffer, capacity, &m_writer);
  return m_writer.error;
}

// WriteEos passes no time, so the marker repeats the time stamp of the last audio packet begun.
template <>
int CPrundleEncV3::WriteEosPacket(std::uint8_t* buffer, int capacity, std::uint32_t uid,
                                  std::uint16_t sequence, int* packetLength) {
  m_eosInfo.uid = uid;
  m_eosInfo.seq = sequence;
  m_eosInfo.timestamp = m_info.timestamp;
  return fmt_write_cmd_packet(&m_eosInfo, buffer, capacity, packetLength);
}

// ---- version 2 ----

template <>
CPrundleEncV2::CPrundleEncLayout()
    : CPrundleEncFormatted({&fmt_v2_write_header, &fmt_v2_write_payload, &fmt_v2_write_end, 0xDC,
                            0xFC, 0x3F, 0xC0, true, false}) {}

// Unlike version 3, this ignores the sequence argument and the extra time; the number travels only
// as the packet buffer's media time.
template <>
int CPrundleEncV2::BeginPacket(std::uint8_t* buffer, int capacity, std::uint32_t uid,
                               std::int64_t mediaTime, std::uint16_t sequence) {
  m_info.uid = uid;
  m_info.timestamp = fmt_time_to_samples(m_info.mode, mediaTime);
  fmt_v2_write_header(&m_info, buffer, capacity, &m_writer);
  return m_writer.error;
}

// Built from a copy and a local writer, so neither m_eosInfo nor m_writer changes. The payload is
// the four bytes of a big-endian 1, and the sequence argument is not used.
template <>
int CPrundleEncV2::WriteEosPacket(std::uint8_t* buffer, int capacity, std::uint32_t uid,
                                  std::uint16_t sequence, int* packetLength) {
  fmt_info eos = m_eosInfo;
  eos.uid = uid;
  eos.kind = FMT_KIND_CMD;
  eos.flags &= static_cast<std::uint8_t>(~0x07);
  fmt_writer w;
  fmt_v2_write_header(&eos, buffer, capacity, &w);
  static constexpr std::uint8_t kEos[4] = {0, 0, 0, 1};
  fmt_v2_write_payload(&w, kEos, 4);
  return fmt_v2_write_end(&w, packetLength);
}

// ---- version 1 ----

int CPrundleEncV1::BeginPacket(std::uint8_t* buffer, int capacity, std::uint32_t uid,
                               std::int64_t mediaTime, std::uint16_t sequence) {
  m_pBuffer = buffer;
  m_nCapacity = capacity;
  m_uUid = uid;
  m_llTime = mediaTime;
  m_nLength = 0;
  m_nFrameLength = 0;
  // A single-frame packet is written whole by AddFrame, header included. Several frames travel
  // inside one command packet instead, so its header and command word have to be in place before
  // the first frame.
  if (m_nFramesPerPacket <= 1) return 0;
  int header = 0;
  if (fmt_v1_write_header(FMT_KIND_CMD, uid, mediaTime, buffer, capacity, &header) != 0) {
    m_pBuffer = nullptr;
    return -1;
  }
  if (capacity < header + 8) {
    m_pBuffer = nullptr;
    return -1;
  }
  // This length covers only the command word for now; EndPacket overwrites it once the size of the
  // frames is known.
  PnEncPut32(buffer + header, 4);
  PnEncPut32(buffer + header + 4, FMT_CMD_MULTI);
  m_nLength = header + 8;
  return 0;
}

// Returns 0 when the frame was stored, -1 when there is no usable buffer, the length is negative
// or a single frame does not fit, and 1 when a packet of several frames has no room left. In that
// last case the frames already stored stay intact.
int CPrundleEncV1::AddFrame(const std::uint8_t* data, int length) {
  if (m_pBuffer == nullptr || length < 0) return -1;
  if (m_nFramesPerPacket <= 1) {
    if (m_nCapacity < length + 10) return -1;
    int header = 0;
    fmt_v1_write_header(FMT_KIND_AUDIO, m_uUid, m_llTime, m_pBuffer, m_nCapacity, &header);
    if (length > 0) std::memcpy(m_pBuffer + header, data, static_cast<size_t>(length));
    m_nLength = length + 10;
    return 0;
  }
  // Each frame costs four bytes more than its data, for its own length field. With 100 bytes of
  // capacity and 18 used, a 20-byte frame needs 24 of the remaining 82 and brings m_nLength to 42.
  if (m_nCapacity - m_nLength < length + 4) return 1;
  PnEncPut32(m_pBuffer + m_nLength, static_cast<std::uint32_t>(length));
  if (length > 0) std::memcpy(m_pBuffer + m_nLength + 4, data, static_cast<size_t>(length));
  m_nLength += length + 4;
  m_nFrameLength += length + 4;
  return 0;
}

// Patches the length field that follows the 10-byte header. Two 20-byte frames give m_nFrameLength
// 48, so the field becomes 52 and the packet is 10 + 4 + 52 = 66 bytes long.
int CPrundleEncV1::EndPacket(int* packetLength) {
  if (m_pBuffer != nullptr && m_nFramesPerPacket > 1) {
    PnEncPut32(m_pBuffer + 10, static_cast<std::uint32_t>(4 + m_nFrameLength));
  }
  if (packetLength != nullptr) *packetLength = m_nLength;
  return 0;
}

// The size is fixed: 10 bytes of header, 4 of length and 4 of command make 18, and the capacity
// test covers all of them before anything is written. The time is written as 0 and the sequence is
// ignored.
int CPrundleEncV1::WriteEosPacket(std::uint8_t* buffer, int capacity, std::uint32_t uid,
                                  std::uint16_t sequence, int* packetLength) {
  if (buffer == nullptr || capacity < 18) return -1;
  int header = 0;
  fmt_v1_write_header(FMT_KIND_CMD, uid, 0, buffer, capacity, &header);
  PnEncPut32(buffer + 10, 4);
  PnEncPut32(buffer + 14, FMT_CMD_EOS);
  if (packetLength != nullptr) *packetLength = 18;
  return 0;
}

// ---- CPnEnc ----

CPnEnc::CPnEnc() : CXFormParserBase("PNEnc") {}

CPnEnc::~CPnEnc() { m_pWriter.reset(); }

int CPnEnc::SetInputInfo(int pin, const PinInfo* info) {
  if (pin != 0 || info == nullptr) {
    m_nErrorFlags |= 1;
    return SP_ENG_E_INVALIDARG;
  }
  m_inputInfo = *info;
  m_uUidLow = static_cast<std::uint32_t>(info->value[0]);
  m_uUidHigh = static_cast<std::uint32_t>(info->value[1]);
  return 0;
}

int CPnEnc::EnumInputTypes(int index, CParStrmType** out) {
  if (index < 0 || index > 14) return SP_ENG_NO_MORE_ITEMS;
  CParStrmType* t = nullptr;
  CParStrmType::CreateInstance(&t);
  t->SetCategory(STRM_CAT_AUDIO);
  t->SetType(fmt_codec_id(index));
  *out = t;
  return 0;
}

int CPnEnc::CheckInputType(const CParStrmType* type) {
  if (type == nullptr || type->GetCategory() != STRM_CAT_AUDIO) return -1;
  return fmt_codec_number(type->GetType()) >= 0 ? 0 : -1;
}

int CPnEnc::EnumOutputTypes(int index, CParStrmType** out) {
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  *out = NewMuxType(STRM_TYPE_PN);
  return 0;
}

int CPnEnc::GetInputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) {
    m_nErrorFlags |= 1;
    return SP_ENG_E_INVALIDARG;
  }
  *info = StrmInfo{1, 1275, 0};
  return 0;
}

int CPnEnc::GetOutputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) {
    m_nErrorFlags |= 1;
    return SP_ENG_E_INVALIDARG;
  }
  // The bound is for a full packet: 10 frames of 1275 bytes, the figure given for the input, make
  // 12750.
  fmt_info largest;
  largest.flags = 0x1F;
  *info = StrmInfo{1, fmt_max_packet_size(&largest, 10, 12750), 0};
  return 0;
}

// Picks the writer from m_nVersion and the stored input type, so that type must be up to date
// before the call. Version 1 is used only for 8000 Hz mono and otherwise gives way to layout 2; a
// version other than 1 or 2 gets layout 3.
void CPnEnc::CreateWriter() {
  const StrmFormat& f = m_pInputType->Format();
  PrundleEncConfig config;
  config.framesPerPacket = m_nFramesPerPacket;
  config.sampleRate = f.sampleRate;
  config.channels = f.channels;
  config.codecId = m_pInputType->GetType();
  config.framesPerCodedBuffer = m_nFramesPerCodedBuffer;
  config.version = m_nVersion;
  if (m_nVersion == 1 && f.sampleRate == 8000 && f.channels == 1) {
    m_pWriter = std::make_unique<CPrundleEncV1>();
  } else if (m_nVersion == 1 || m_nVersion == 2) {
    config.version = 2;
    m_pWriter = std::make_unique<CPrundleEncV2>();
  } else {
    m_pWriter = std::make_unique<CPrundleEncV3>();
  }
  m_pWriter->SetSink(this);
  m_pWriter->SetParams(config);
}

int CPnEnc::ProcessInput(int pin, CDatBuf* buffer) {
  if (!m_pWriter || pin != 0) {
    m_nErrorFlags |= 1;
    return SP_ENG_FAIL;
  }
  if (buffer == nullptr) return SP_ENG_OK;
  m_llLastTick = buffer->m_llTick;
  // Returning here leaves pending changes of frame count or version for the next audio buffer.
  // Both counts go back to 1 because ProcessOutput stamps them on what it pops.
  if (buffer->m_uFlags & DATBUF_FLAG_EOS) {
    m_nFramesInPacket = 1;
    m_nFramesPerCodedBuffer = 1;
    return m_pWriter->WriteEos(m_uUidLow);
  }
  if (m_nConfiguredFramesPerPacket != m_nFramesPerPacket) {
    m_nFramesPerPacket = m_nConfiguredFramesPerPacket;
    m_pWriter->SetFramesPerPacket(m_nFramesPerPacket);
  }
  if ((buffer->m_uFlags & (DATBUF_FLAG_TYPE | 0x400)) != 0 && buffer->m_pStrmType != nullptr) {
    const StrmFormat& f = buffer->m_pStrmType->Format();
    m_nFramesPerCodedBuffer = buffer->m_nAttr2;
    PrundleEncConfig config;
    config.framesPerPacket = m_nFramesPerPacket;
    config.sampleRate = f.sampleRate;
    config.channels = f.channels;
    config.codecId = buffer->m_pStrmType->GetType();
    config.version = m_nVersion;
    config.framesPerCodedBuffer = m_nFramesPerCodedBuffer;
    buffer->m_uFlags &= ~0x400u;
    // Configure flushes, so frames of the old format are sent under the old header. The type is
    // copied before the version check below, because CreateWriter reads it from m_pInputType.
    m_pWriter->Configure(config);
    m_pInputType->CopyFrom(buffer->m_pStrmType);
    // Version 1 cannot carry this format, so version 2 is requested and the switch just below
    // takes effect for this same buffer.
    if (m_nVersion == 1 && !(f.sampleRate == 8000 && f.channels == 1)) m_nRequestedVersion = 2;
  }
  if (m_nRequestedVersion != m_nVersion) {
    m_nVersion = m_nRequestedVersion;
    m_pWriter.reset();
    CreateWriter();
  }
  // With 2 frames in each coded buffer and 3 buffers per packet this is 6.
  m_nFramesInPacket = m_nFramesPerCodedBuffer * m_nFramesPerPacket;
  return m_pWriter->Encode(buffer->GetData(), buffer->m_nLength, m_uUidLow, buffer->m_llMediaTime,
                           buffer->m_llExtraTime);
}

// The frame counts and the tick are stamped when the packet is popped, not when it was queued, so
// they reflect the latest ProcessInput.
int CPnEnc::ProcessOutput(int pin, CDatBuf* buffer) {
  CDatBuf* packet = nullptr;
  m_outQueue.Pop(&packet);
  if (packet == nullptr) return SP_ENG_NEED_INPUT;
  packet->m_nAttr6 = m_nFramesInPacket;
  packet->m_nAttr2 = m_nFramesPerCodedBuffer;
  packet->CopyTo(buffer);
  if (buffer != nullptr) {
    buffer->m_llTick = m_llLastTick;
    buffer->m_uFlags |= DATBUF_FLAG_CAPTURE;
  }
  packet->Release();
  return SP_ENG_NO_MORE_ITEMS;
}

int CPnEnc::StartParser() {
  m_outQueue.Clear();
  CreateWriter();
  return 0;
}

// An open packet is released with the writer, not flushed, and queued packets are discarded.
int CPnEnc::StopParser() {
  m_pWriter.reset();
  m_outQueue.Clear();
  return 0;
}

int CPnEnc::GetBuffer(CDatBuf** out) {
  if (m_pNotify == nullptr) return -1;
  return m_pNotify->GetOutputBuffer(0, out);
}

// The writer releases its reference right after this returns, so the queue has to hold one of its
// own.
int CPnEnc::Deliver(CDatBuf* buffer) { return m_outQueue.Push(buffer); }

// Increments before returning, so the first packet gets 1, and 65535 is followed by 0. StartParser
// does not reset the counter, so numbering continues across a stop and restart.
std::uint16_t CPnEnc::NextSequence(std::uint8_t*, int, CDatBlk*) {
  m_nSequence = (m_nSequence + 1) & 0xFFFF;
  return static_cast<std::uint16_t>(m_nSequence);
}

}  // namespace VELM_AACLIB_SDK
