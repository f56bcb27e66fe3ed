/*
 * Splits each talk packet into its encoded frames without decoding the audio. ProcessInput parses
 * a packet, keeps references to its buffer and memory block, and fetches the first frame;
 * ProcessOutput hands out one frame per call and fetches the next. m_reader is the cursor they
 * share, so a new input discards whatever frames of the previous packet were not collected. The
 * mute list has its own lock, as the other state is used without one.
 */
#include "libVELM/PNDec.h"

#include <algorithm>

#include "libOSCpp/SysLog.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmCtx.h"
#include "libStreamFramework/StrmType.h"
#include "libVELM/VelmMuxType.h"

namespace VELM_AACLIB_SDK {

CPnDec::CPnDec() : CXFormParserBase("PN Dec") {}

CPnDec::~CPnDec() {
  ReleaseAll();
  SafeReleaseRefObj(&m_pOutType);
}

// Dropping both references also ends output: ProcessOutput asks for new input once either is gone.
void CPnDec::ReleaseHeld() {
  SafeReleaseRefObj(&m_pHeld);
  SafeReleaseRefObj(&m_pBlock);
}

void CPnDec::ReleaseAll() {
  ReleaseHeld();
  SafeReleaseRefObj(&m_pOutType);
  // With -1 here the next packet does not match and builds a fresh output type. The mute list is
  // not touched, so it survives a stop and start.
  m_nTypeCodec = m_nTypeChannels = m_nTypeMode = -1;
  m_bEosPending = false;
}

int CPnDec::EnumInputTypes(int index, CParStrmType** out) {
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  *out = NewMuxType(STRM_TYPE_PN);
  return 0;
}

int CPnDec::GetInputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) {
    m_nErrorFlags |= 1;
    return SP_ENG_E_INVALIDARG;
  }
  *info = StrmInfo{1, 10, 0};
  return 0;
}

int CPnDec::GetOutputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) {
    m_nErrorFlags |= 1;
    return SP_ENG_E_INVALIDARG;
  }
  *info = StrmInfo{1, 2, 0};
  return 0;
}

int CPnDec::StartParser() {
  ReleaseAll();
  m_nReportCountdown = 20;
  return 0;
}

int CPnDec::StopParser() {
  ReleaseAll();
  return 0;
}

void CPnDec::SetSpeakerEnabled(bool enable, std::uint32_t uidLow, std::uint32_t uidHigh) {
  // The halves form one 64-bit key: high 1 and low 2 give 0x100000002. An id is added only when
  // absent, so a single erase is enough to unmute it.
  const std::uint64_t uid = (static_cast<std::uint64_t>(uidHigh) << 32) | uidLow;
  CSysAutoLock guard(&m_muteLock);
  auto it = std::find(m_mute.begin(), m_mute.end(), uid);
  if (enable && it != m_mute.end()) m_mute.erase(it);
  if (!enable && it == m_mute.end()) m_mute.push_back(uid);
}

int CPnDec::ProcessInput(int pin, CDatBuf* buffer) {
  // The reference is taken before the old one is dropped, because both may be the same buffer and
  // releasing first could destroy it.
  if (buffer != nullptr) buffer->AddRef();
  ReleaseHeld();
  m_pHeld = buffer;
  if (buffer == nullptr) return SP_ENG_INPUT_DROPPED;
  if (buffer->m_uFlags & DATBUF_FLAG_EOS) {
    // Nothing is kept from the end-of-stream buffer; the flag alone makes the next ProcessOutput
    // call emit the mark.
    m_bEosPending = true;
    ReleaseHeld();
    m_nReportCountdown = 20;
    return SP_ENG_INPUT_DONE;
  }
  const std::uint8_t* data = buffer->GetData();
  if (data == nullptr || buffer->m_nLength <= 0) {
    ReleaseHeld();
    return SP_ENG_INPUT_DROPPED;
  }
  if (fmt_parse_packet(data, buffer->m_nLength, &m_reader) != 0) {
    ReleaseHeld();
    VELM_LOG(VELM_LOG_INFO, " PNDec: Packet Decode Error\n");
    return SP_ENG_INPUT_DROPPED;
  }
  const bool audio = m_reader.kind == FMT_KIND_AUDIO || m_reader.kind == FMT_KIND_AUDIO_FEC ||
                     (m_reader.kind == FMT_KIND_CMD && m_reader.cmd == FMT_CMD_MULTI);
  if (!audio) {
    VELM_LOG(VELM_LOG_INFO, " PNDec: Packet type error\n");
    ReleaseHeld();
    return SP_ENG_INPUT_DROPPED;
  }
  // An id on the buffer takes precedence over the one inside the packet, which serves as the
  // fallback.
  m_uUid = (buffer->m_uFlags & DATBUF_FLAG_USERID)
               ? (static_cast<std::uint64_t>(buffer->m_uUserIdHigh) << 32) | buffer->m_uUserIdLow
               : m_reader.uid;
  if (m_reader.item_count >= 1 && m_reader.item_count <= kFmtMaxItems) {
    m_nSpeakers = m_reader.item_count;
    std::copy(m_reader.items, m_reader.items + m_nSpeakers, m_speakers);
  }
  m_llTimestamp = buffer->m_llTimestamp;
  m_llTick = buffer->m_llTick;
  m_llMediaTime = fmt_samples_to_time(&m_reader, m_reader.timestamp);
  // Packets of the same format share one type object; a change of codec, channels or mode replaces
  // it.
  if (m_pOutType == nullptr || m_reader.codec != m_nTypeCodec ||
      m_reader.channels != m_nTypeChannels || m_reader.mode != m_nTypeMode) {
    m_nTypeCodec = m_reader.codec;
    m_nTypeChannels = m_reader.channels;
    m_nTypeMode = m_reader.mode;
    SafeReleaseRefObj(&m_pOutType);
    int codec = m_reader.codec;
    // m_nTypeCodec keeps the raw number while the type uses 14. A run of packets with codec 20 and
    // otherwise equal format therefore builds the type, and logs this, just once.
    if (codec > 14) {
      VELM_LOG(VELM_LOG_INFO, " PNDec: Packet CodecID error\n");
      codec = 14;
    }
    CParStrmType::CreateWithFormat(&m_pOutType, fmt_codec_id(codec), fmt_mode_rate(m_reader.mode),
                                   m_reader.channels, 16, 200000, 0);
    if (m_pOutType == nullptr) {
      ReleaseHeld();
      VELM_LOG(VELM_LOG_INFO, " PNDec: Out of Memory\n");
      m_nErrorFlags |= 2;
      return SP_ENG_E_OUTOFMEMORY;
    }
  }
  if (buffer->m_pBlk == nullptr) {
    VELM_LOG(VELM_LOG_INFO, " PNDec: Internal Error [%s] [#%d]\n", __FILE__, 194);
    ReleaseHeld();
    return SP_ENG_INPUT_DROPPED;
  }
  m_pBlock = buffer->m_pBlk;
  m_pBlock->AddRef();
  const std::uint8_t* payload = nullptr;
  int length = 0;
  // Fetching the first frame already here lets a packet without a usable one be dropped before any
  // output is promised.
  if (fmt_get_payload(&m_reader, &payload, &length) != 0) {
    ReleaseHeld();
    return SP_ENG_INPUT_DROPPED;
  }
  // Stored as a distance from the start of the block, because the output buffer refers to the
  // block and not to this pointer.
  m_nPayloadOffset = static_cast<int>(payload - m_pBlock->m_pData);
  m_nPayloadLength = length;
  // The countdown runs in frames, not packets. With 3 frames per packet it goes 17, 14, 11, 8, 5,
  // 2, -1, so the seventh packet sends the notifications.
  m_nReportCountdown -= m_reader.frames;
  if (m_nReportCountdown <= 0) {
    CParserEventNotify* sink = m_pContext != nullptr ? m_pContext->m_pEventSink : nullptr;
    if (sink != nullptr) {
      // Without a speaker list the packet's own sender is reported; otherwise each listed speaker
      // is, with the 64-bit id split into low and high halves.
      if (m_nSpeakers == 0) {
        sink->Notify(3000, static_cast<std::uint32_t>(m_uUid), 2);
        sink->Notify(3001, static_cast<std::uint32_t>(m_uUid),
                     static_cast<std::uint32_t>(m_uUid >> 32));
      } else {
        for (int i = 0; i < m_nSpeakers; ++i) {
          sink->Notify(3001, static_cast<std::uint32_t>(m_speakers[i]),
                       static_cast<std::uint32_t>(m_speakers[i] >> 32));
        }
      }
    }
    m_nReportCountdown = 20;
  }
  m_nRecvBitRate = buffer->m_nRecvBitRate;
  m_nFecRedundancy = buffer->m_nFecRedundancy;
  m_nFecGroupSize = buffer->m_nFecGroupSize;
  bool muted = false;
  {
    // The check comes after the notifications, so a muted user is still reported as speaking while
    // the audio is dropped. The lock covers just the lookup.
    CSysAutoLock guard(&m_muteLock);
    muted = std::find(m_mute.begin(), m_mute.end(), m_uUid) != m_mute.end();
  }
  if (muted) {
    ReleaseHeld();
    return SP_ENG_INPUT_DROPPED;
  }
  return SP_ENG_INPUT_DONE;
}

// Returns the frame fetched earlier, then looks ahead for the next to choose the result. A packet
// of three frames gives SP_ENG_MORE_ITEMS twice and SP_ENG_NO_MORE_ITEMS with the third.
int CPnDec::ProcessOutput(int pin, CDatBuf* buffer) {
  if (buffer == nullptr) return SP_ENG_E_POINTER;
  if (m_bEosPending) {
    m_bEosPending = false;
    buffer->m_uFlags = DATBUF_FLAG_EOS;
    buffer->m_nLength = 0;
    // A packet accepted after the end-of-stream may already be held, and then the caller has to
    // come back for its frames.
    return m_pHeld != nullptr ? SP_ENG_MORE_ITEMS : SP_ENG_NO_MORE_ITEMS;
  }
  if (m_pHeld == nullptr || m_pBlock == nullptr) return SP_ENG_NEED_INPUT;
  buffer->SetPayload(m_pBlock);
  buffer->m_nOffset = m_nPayloadOffset;
  buffer->m_nLength = m_nPayloadLength;
  buffer->SetStrmType(m_pOutType);
  buffer->m_llMediaTime = m_llMediaTime;
  buffer->m_llTimestamp = m_llTimestamp;
  buffer->m_llTick = m_llTick;
  // This is the packet's own timestamp and is the same for all its frames, whereas m_llMediaTime
  // moves on from frame to frame.
  buffer->m_llExtraTime = m_reader.timestamp;
  buffer->m_uFlags = 0x238C;
  buffer->m_uUserIdLow = static_cast<std::uint32_t>(m_uUid);
  buffer->m_uUserIdHigh = static_cast<std::uint32_t>(m_uUid >> 32);
  buffer->m_uSequence = m_pHeld->m_uSequence;
  buffer->m_nRecvBitRate = m_nRecvBitRate;
  buffer->m_nFecRedundancy = m_nFecRedundancy;
  buffer->m_nFecGroupSize = m_nFecGroupSize;
  buffer->m_nAttr1 = m_reader.frames;
  buffer->m_uAttrShort = m_reader.seq;
  m_sLastSequence = static_cast<std::int16_t>(m_reader.seq);
  const std::uint8_t* payload = nullptr;
  int length = 0;
  if (fmt_get_payload(&m_reader, &payload, &length) == 0) {
    m_nPayloadOffset = static_cast<int>(payload - m_pBlock->m_pData);
    m_nPayloadLength = length;
    // One frame is 20 ms, or 200000 units of 100 ns: a packet starting at 600000 gives its second
    // frame 800000 and its third 1000000.
    m_llMediaTime += 200000;
    return SP_ENG_MORE_ITEMS;
  }
  ReleaseHeld();
  return SP_ENG_NO_MORE_ITEMS;
}

}  // namespace VELM_AACLIB_SDK
