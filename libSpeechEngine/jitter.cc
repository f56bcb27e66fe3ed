/*
 * Smooths the uneven arrival of network voice packets and turns them into an even supply of PCM
 * frames. `ProcessInput` copies packets into a queue ordered by timestamp and feeds the delay
 * estimate. A pull through `ProcessOutput` decodes as much of that queue as the adaptive PCM
 * buffer needs, then plays one frame out of the buffer. Both paths work under `m_lock`; the
 * decoder is also guarded by `m_decoderLock`, which is taken second. `StartParser` has to come
 * first, and the first packet with a known format then creates the decoder and builds the PCM
 * buffer. `ResetJitter` puts the stream back to the state before its first packet.
 */
#include "libSpeechEngine/jitter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libStreamFramework/AudioUnitGeneric.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmCtx.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

namespace {

// Caps the start-up delay, both when the PCM buffer is built and when the start gate is computed.
constexpr int kJitterMaxInitMs = 1600;
// Counted in timestamp units, which are samples here: 2 seconds at 16000 Hz, 4 seconds at 8000 Hz.
constexpr int kJitterLateUnits = 32000;
// Bounds the frames taken from the decoder for one input, so a decoder that keeps reporting frames
// left cannot hold up a pull.
constexpr int kJitterMaxDecodes = 5;

// The cut to 32 bits wraps after about 49.7 days. Unsigned differences of two such values stay
// right across the wrap, so use them for intervals and not for ordering.
std::uint32_t JitterWallMs() { return static_cast<std::uint32_t>(SysGetWallClockMs()); }

// Without an audio unit the scene counts as 0, which selects the shorter minimum delay and a
// non-zero start-up delay.
int JitterScene() {
  AudioUnitGeneric* unit = GetAudioUnitGeneric();
  return unit != nullptr ? unit->GetScene() : 0;
}

// May be null; callers test it, so the jitter buffer also runs without a statistics object.
CEngineStatPort* JitterStat() { return CEngineStatPort::GetInstance(); }

// min(count / elapsed, 1) in Q14, then in 1/10000.
std::int32_t JitterRate(std::int64_t count, std::int64_t elapsed) {
  // Both divisions round down: 480 samples out of 48000 give 163 in Q14 and then 99, not 100. A
  // count above the elapsed time is held at 10000.
  if (elapsed <= 0 || count <= 0) return 0;
  const std::int64_t q14 = std::min<std::int64_t>(count * 16384 / elapsed, 16384);
  return static_cast<std::int32_t>(q14 * 10000 / 16384);
}

}  // namespace

CJitter::CJitter()
    : CXFormParserBase("jitter"),
      m_pPacketBufs(new CDatBufAlloc),
      m_pPacketBlocks(new CDatBlkAlloc) {
  // The scene is read once, at construction; a later scene change does not move this value,
  // `SetMinimumDelay` does.
  m_nMinDelayMs = JitterScene() != 0 ? 120 : 80;
  m_pPacketBufs->AddRef();
  m_pPacketBlocks->AddRef();
  // Sets the pool's block size to the limit `CopyPacket` tests before it takes a block from the
  // pool.
  m_pPacketBlocks->SetBlockSize(kPacketBlockBytes, 0);
}

// Queued packets go back before the allocators they were taken from.
CJitter::~CJitter() {
  ClearPackets();
  SafeReleaseRefObj(&m_pFormatBuf);
  SafeReleaseRefObj(&m_pConcealBuf);
  SafeReleaseRefObj(&m_pPendingBuf);
  SafeReleaseDatBufAlloc(&m_pPacketBufs);
  SafeReleaseDatBlkAlloc(&m_pPacketBlocks);
}

// Returns a copy that carries one reference for the caller, or null when a buffer or block cannot
// be had. The queue keeps copies so that a waiting packet does not hold on to the receiver's own
// buffer. A negative length counts as 0.
CDatBuf* CJitter::CopyPacket(const CDatBuf* in) {
  const int length = std::max(in->m_nLength, 0);
  const std::uint8_t* data = in->GetData();
  CDatBuf* copy = nullptr;
  if (m_pPacketBufs->Alloc(&copy) != 0 || copy == nullptr) return nullptr;
  CDatBlk* block = nullptr;
  if (length <= kPacketBlockBytes) {
    m_pPacketBlocks->Alloc(&block);
  } else {
    block = new CDatBlk(length);  // outside the pool: freed by its last release
    block->AddRef();
  }
  // An empty packet may have a block without data; for a longer one that is a failed allocation,
  // and what was taken so far is given back.
  if (block == nullptr || (length > 0 && block->m_pData == nullptr)) {
    SafeReleaseRefObj(&block);
    copy->Release();
    return nullptr;
  }
  copy->SetPayload(block);
  // The local reference ends here; the payload stays alive through the one the copy holds.
  block->Release();
  in->CopyAttributesTo(copy);
  // The words `CopyAttributesTo` leaves out travel with the packet too, so the decoder sees the
  // packet as it came.
  copy->m_nAttr3 = in->m_nAttr3;
  copy->m_nAttr4 = in->m_nAttr4;
  copy->m_sSpare = in->m_sSpare;
  copy->m_nRecvBitRate = in->m_nRecvBitRate;
  copy->m_nFecRedundancy = in->m_nFecRedundancy;
  copy->m_nFecGroupSize = in->m_nFecGroupSize;
  if (length > 0 && data != nullptr) {
    std::memcpy(copy->GetData(), data, static_cast<std::size_t>(length));
  }
  // With no source bytes the length becomes 0, so that the uninitialised block is not read as
  // packet data.
  copy->m_nLength = data != nullptr ? length : 0;
  return copy;
}

// Packets are pushed in. Index 0 is the single mode on offer, and a higher index ends the
// enumeration.
int CJitter::GetInputStrmMode(int pin, int index, int* mode) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (mode == nullptr) return SP_ENG_E_POINTER;
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  *mode = STRM_MODE_PUSH;
  return SP_ENG_OK;
}

int CJitter::SetInputStrmMode(int, int mode) { return mode == STRM_MODE_PUSH ? 0 : -1; }

// PCM is pulled out, so the consumer's calls set the pace of decoding and of the statistics.
int CJitter::GetOutputStrmMode(int pin, int index, int* mode) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (mode == nullptr) return SP_ENG_E_POINTER;
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  *mode = STRM_MODE_PULL;
  return SP_ENG_OK;
}

int CJitter::SetOutputStrmMode(int, int mode) { return mode == STRM_MODE_PULL ? 0 : -1; }

int CJitter::GetInputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  info->count = 1;
  info->size = 512;
  info->reserved = 0;
  return SP_ENG_OK;
}

// The stream's format is unknown until packets arrive, so this asks for the largest frame in the
// decoder table. A buffer of that size fits whichever row is chosen later; `ProcessOutput` gives
// silence when the buffer is smaller than a frame.
int CJitter::GetOutputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  std::int32_t largest = 0;
  for (const DecFormatEntry& e : g_DecFormatTable) {
    CPCMStrmType* type = nullptr;
    CPCMStrmType::CreateWithFormat(&type, e.sampleRate, e.channels, e.bitsPerSample,
                                   e.frameDuration);
    if (type == nullptr) return SP_ENG_E_OUTOFMEMORY;
    largest = std::max(largest, type->FrameBytes());
    type->Release();
  }
  info->count = 1;
  info->size = largest;
  info->reserved = 0;
  return SP_ENG_OK;
}

// Follows the output type once that is an audio type, and otherwise proposes 8000 Hz mono, 16
// bits, with a frame duration of 200000, which is 20 ms in the units `ChangeFormat` divides by
// 10000. The codec decoded in the end comes from the packets, not from this proposal.
int CJitter::EnumInputTypes(int index, CParStrmType** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  const CParStrmType* o = m_pOutputType;
  if (o != nullptr && o->GetCategory() == STRM_CAT_AUDIO) {
    return CParStrmType::CreateWithFormat(out, STRM_TYPE_SILK, o->Format().sampleRate,
                                          o->Format().channels, o->Format().bitsPerSample,
                                          o->GetFrameDuration(), o->GetBitRate());
  }
  return CParStrmType::CreateWithFormat(out, STRM_TYPE_SILK, 8000, 1, 16, 200000, 0);
}

// As long as the output has no audio type, whatever is offered passes, null included. After that
// rate, channels and sample width must agree; codec and frame duration are not compared.
int CJitter::CheckInputType(const CParStrmType* type) {
  const CParStrmType* o = m_pOutputType;
  if (o == nullptr || o->GetCategory() != STRM_CAT_AUDIO) return 0;
  if (type == nullptr) return -1;
  const StrmFormat& a = type->Format();
  const StrmFormat& b = o->Format();
  return a.sampleRate == b.sampleRate && a.channels == b.channels &&
                 a.bitsPerSample == b.bitsPerSample
             ? 0
             : -1;
}

// The mirror of `EnumInputTypes`: PCM in the input's format, or the same 8000 Hz default. The
// caller owns the reference it receives.
int CJitter::EnumOutputTypes(int index, CParStrmType** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  const CParStrmType* i = m_pInputType;
  CPCMStrmType* pcm = nullptr;
  if (i != nullptr && i->GetCategory() == STRM_CAT_AUDIO) {
    CPCMStrmType::CreateWithFormat(&pcm, i->Format().sampleRate, i->Format().channels,
                                   i->Format().bitsPerSample, i->GetFrameDuration());
  } else {
    CPCMStrmType::CreateWithFormat(&pcm, 8000, 1, 16, 200000);
  }
  if (pcm == nullptr) return SP_ENG_E_OUTOFMEMORY;
  *out = pcm;
  return SP_ENG_OK;
}

// The same rule as `CheckInputType`, seen from the other side; changing what one of them compares
// calls for the same change in the other.
int CJitter::CheckOutputType(const CParStrmType* type) {
  const CParStrmType* i = m_pInputType;
  if (i == nullptr || i->GetCategory() != STRM_CAT_AUDIO) return 0;
  if (type == nullptr) return -1;
  const StrmFormat& a = type->Format();
  const StrmFormat& b = i->Format();
  return a.sampleRate == b.sampleRate && a.channels == b.channels &&
                 a.bitsPerSample == b.bitsPerSample
             ? 0
             : -1;
}

// 0 restores 80 ms whatever the scene is, even where the constructor chose 120. The new value
// reaches the delay estimate on the next pull, through `PerPullStatistics`.
void CJitter::SetMinimumDelay(int ms) {
  CSysAutoLock g(&m_lock);
  m_nMinDelayMs = ms == 0 ? 80 : ms;
}

// One zero among the three restores all three defaults. `Report` applies the values, so a change
// waits for the next report.
void CJitter::SetMaximumDelay(int floorMs, int ceilingMs, int percent) {
  CSysAutoLock g(&m_lock);
  if (floorMs == 0 || ceilingMs == 0 || percent == 0) {
    m_nMaxFloorMs = 1600;
    m_nMaxCeilMs = 2000;
    m_nMaxPercent = 100;
  } else {
    m_nMaxFloorMs = floorMs;
    m_nMaxCeilMs = ceilingMs;
    m_nMaxPercent = percent;
  }
}

// Gives back the queue's reference on each packet. It leaves `m_nQueuedSamples` alone, so a caller
// that goes on using the queue has to zero that count as well.
void CJitter::ClearPackets() {
  for (Packet& p : m_packets) SafeReleaseRefObj(&p.buffer);
  m_packets.clear();
}

// The caller holds `m_lock`. The decoder and the PCM buffer object survive, and PCM already
// decoded is not dropped here, so pulls can still play it out. `m_uLastSeq` and `m_uLastTs` are
// kept too; `ChangeFormat` and `StopParser` clear those.
void CJitter::ResetJitter() {
  const std::uint32_t now = JitterWallMs();
  VELM_LOG(VELM_LOG_INFO, "ResetJitter sys:%u", now);
  // `ProcessInput` reads this to keep resets caused by timestamp jumps at least 2 seconds away
  // from the previous reset.
  m_llLastResetMs = SysGetWallClockMs();
  ClearPackets();
  m_bFirstPacketSeen = false;
  m_bPlaying = false;
  m_llPlayedTs = 0;
  m_nQueuedSamples = 0;
  m_uPlayedSeq = 0;
  m_nLostRun = 0;
  m_nLateCount = 0;
  m_bFirstPacketReceived = false;
  m_bDataEnough = false;
  m_nPeak = 0;
  m_uin = 0;
  if (m_pBuffer) {
    m_pBuffer->m_llStretchedSamples = 0;
    m_pBuffer->m_llConcealedSamples = 0;
    m_pBuffer->m_delay.Reset();
    m_pBuffer->m_level.Reset();
    if (CEngineStatPort* stat = JitterStat())
      stat->onReportJitterStat(JitterStatRecord{}, 0, false, 0);
    // Zero makes `Report` run on the next pull and treat it as a first report, which is not sent
    // to the listener.
    m_pBuffer->m_llLastReportMs = 0;
    m_pBuffer->m_nPacketsReceived = 0;
    m_pBuffer->m_bSilenceRequest = false;
    m_pBuffer->m_nSilenceMs = 0;
  }
  m_nMissCount = 0;
  // Sends the next packet that has a known stream type through `ChangeFormat`, even if the format
  // is the same as before; that is where the PCM buffer is emptied and rebuilt.
  m_nFormatIndex = -1;
  m_uLastOutputTs = 0;
  m_uResetTick = static_cast<std::uint32_t>(SysGetTickCount());
  m_bReportedSinceReset = false;
  m_bHeaderLogged = false;
}

// A newly created PCM buffer is not ready until `ChangeFormat` builds it, so pulls report no data
// until a packet of a known format has come in. The conceal buffer made here is the empty packet
// `Refill` hands to the decoder in place of a lost one.
int CJitter::StartParser() {
  CSysAutoLock g(&m_lock);
  m_bRunning = true;
  ResetJitter();
  if (!m_pBuffer) m_pBuffer = std::make_unique<JbmPcmAdaptiveBuffer>();
  SafeReleaseRefObj(&m_pConcealBuf);
  m_pConcealBuf = new CDatBuf;
  m_pConcealBuf->AddRef();
  return SP_ENG_OK;
}

// Drops the decoder, the buffers and the sequence history, so that a later start inherits nothing
// from this stream.
int CJitter::StopParser() {
  CSysAutoLock g(&m_lock);
  m_bRunning = false;
  ResetJitter();
  {
    // `m_lock` first, `m_decoderLock` second, as on the input and output paths; the reverse order
    // could deadlock with them.
    CSysAutoLock d(&m_decoderLock);
    m_pDecoder.reset();
  }
  m_pBuffer.reset();
  m_frame.clear();
  ClearPackets();
  m_uLastSeq = 0;
  m_uLastTs = 0;
  m_nFormatIndex = -1;
  m_nFrameBytes = 0;
  SafeReleaseRefObj(&m_pFormatBuf);
  SafeReleaseRefObj(&m_pConcealBuf);
  SafeReleaseRefObj(&m_pPendingBuf);
  return SP_ENG_OK;
}

// The caller holds `m_lock`. Replaces the decoder and rebuilds the PCM buffer for the row
// `m_nFormatIndex` points at, then drops what was queued. `buffer` is the packet that brought the
// format; it is not queued here, `ProcessInput` goes on to do that.
int CJitter::ChangeFormat(CDatBuf* buffer) {
  CSysAutoLock d(&m_decoderLock);
  m_pDecoder.reset();
  m_frame.clear();
  if (m_nFormatIndex >= 0) {
    const DecFormatEntry& row = g_DecFormatTable[m_nFormatIndex];
    m_pDecoder.reset(row.create(row.sampleRate, row.channels, row.frameDuration, row.codec));
    // `m_bFormatChanged` stays set on this way out, so the next packet that gets this far tries to
    // create the decoder again.
    if (!m_pDecoder) return SP_ENG_E_OUTOFMEMORY;
    // 16000 Hz mono with 16 bits and a duration of 200000 gives 16 * 20 * 16 / 8 * 1 = 640 bytes.
    m_nFrameBytes =
        row.sampleRate / 1000 * (row.frameDuration / 10000) * row.bitsPerSample / 8 * row.channels;
    if (!m_pBuffer) m_pBuffer = std::make_unique<JbmPcmAdaptiveBuffer>();
    m_pBuffer->Empty();
    int init = m_nInitMs;
    if (CEngineStatPort* stat = JitterStat()) {
      // A target delay reported earlier for the same user replaces the configured start value, so
      // a returning speaker starts near the delay that was needed before.
      const std::int32_t remembered = stat->GetTargetJitterMs(m_uin);
      if (remembered > 0) init = remembered;
    }
    init = std::min(init, kJitterMaxInitMs);
    // A scene other than 0 starts with no extra delay; scene 0 starts with 20 to 1600 ms.
    init = JitterScene() != 0 ? 0 : std::max(init, 20);
    m_nLastInitMs = init;
    VELM_LOG(VELM_LOG_INFO, "[0x%p] jbm nInitMS: %d", static_cast<void*>(this), init);
    // Rounds to frames of 20 ms and stops at 7: 80 ms gives 4, 20 ms gives 1, 0 gives 0, and 1600
    // ms is cut from 80 to 7.
    const int prefill = std::min((init + 10) / 20, 7);
    m_pBuffer->Build(row.channels, row.sampleRate, row.frameDuration / 10000, prefill,
                     static_cast<std::uint32_t>(SysGetTickCount()));
    m_nFrameMs = row.frameDuration / 10000;
    m_nSampleRate = row.sampleRate;
    m_frame.assign(static_cast<std::size_t>(m_nFrameBytes / 2), 0);
    // Only the attributes are read back (onto each output frame); holding the packet itself
    // would keep its receive block alive for as long as the format lasts.
    SafeReleaseRefObj(&m_pFormatBuf);
    m_pFormatBuf = new CDatBuf;
    m_pFormatBuf->AddRef();
    buffer->CopyAttributesTo(m_pFormatBuf);
    // Writes the table row's values into the packet's own stream type, before `ProcessInput`
    // copies the packet into the queue.
    if (CParStrmType* type = buffer->m_pStrmType) {
      StrmFormat f = type->Format();
      f.sampleRate = row.sampleRate;
      f.channels = row.channels;
      f.bitsPerSample = row.bitsPerSample;
      type->SetFormat(&f);
      type->SetType(row.codec);
    }
  }
  // Packets of the old format are no use to the new decoder. With the sequence history cleared,
  // the restart check does not compare timestamps across two formats.
  ClearPackets();
  m_nQueuedSamples = 0;
  m_uLastSeq = 0;
  m_uLastTs = 0;
  m_bFormatChanged = false;
  return SP_ENG_OK;
}

// The order matters: resets and drops come first, then the format, because the later steps need
// the sample rate and a built PCM buffer, then delay estimation, and last the queue. SP_ENG_OK
// does not mean the packet was queued; late, duplicate and unwanted packets return it too.
int CJitter::ProcessInput(int pin, CDatBuf* buffer) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (buffer == nullptr) return SP_ENG_E_POINTER;
  CSysAutoLock g(&m_lock);
  if (!m_bRunning) return SP_ENG_OK;
  // The end of the stream discards what is still queued instead of playing it out.
  if (buffer->m_uFlags & DATBUF_FLAG_EOS) {
    ResetJitter();
    return SP_ENG_OK;
  }
  CEngineStatPort* stat = JitterStat();
  // A reset requested through the statistics object also costs the packet that discovers it. This
  // test stands before the receive switch, so the request is honoured while reception is off.
  if (stat != nullptr && stat->GetNeedJitterReset()) {
    ResetJitter();
    VELM_LOG(VELM_LOG_INFO, "%s %s\n", "HasResetJitter", "On");
    stat->ClearNeedJitterReset();
    return SP_ENG_OK;
  }
  if ((buffer->m_uFlags & 0x40) != 0 || (stat != nullptr && !stat->IsRecvNetStream())) {
    return SP_ENG_OK;
  }
  m_uin = (static_cast<std::uint64_t>(buffer->m_uUserIdHigh) << 32) | buffer->m_uUserIdLow;
  // Ten packets far behind playout, with no accepted packet between them, suggest that the
  // sender's timestamps have started again lower down. The next packet then resets the stream and
  // is itself handled as its first. The reset clears `m_uin`, hence the second assignment.
  if (m_nLateCount > 9) {
    ResetJitter();
    m_uin = (static_cast<std::uint64_t>(buffer->m_uUserIdHigh) << 32) | buffer->m_uUserIdLow;
  }

  // Format check.
  const CParStrmType* type = buffer->m_pStrmType;
  if (type != nullptr) {
    const int codec = type->GetType();
    const StrmFormat& f = type->Format();
    bool differs = m_nFormatIndex < 0;
    if (!differs) {
      const DecFormatEntry& row = g_DecFormatTable[m_nFormatIndex];
      differs = row.codec != codec || row.sampleRate != f.sampleRate ||
                row.bitsPerSample != f.bitsPerSample || row.channels != f.channels;
      if (differs) {
        VELM_LOG(VELM_LOG_INFO, " Jitter New Format: codec: %d samplereate:(%d,%d,%d)", codec,
                 f.sampleRate, f.channels, f.bitsPerSample);
      }
    }
    // A format outside the decoder table leaves the current row and decoder as they are.
    if (differs) {
      const int row = FindDecFormat(codec, f.sampleRate, f.channels, f.bitsPerSample);
      if (row < 0) {
        VELM_LOG(VELM_LOG_INFO, " Cannot find this Decoder,this codec = %d\n", codec);
      } else {
        m_bFormatChanged = true;
        m_nFormatIndex = row;
      }
    }
  }
  if (m_bFormatChanged) {
    const int r = ChangeFormat(buffer);
    if (r != SP_ENG_OK) return r;
  }
  // Reached, for example, when the first packet has an unknown format; nothing can be measured
  // without a sample rate, so the packet is refused.
  if (!m_pDecoder || m_nFrameBytes == 0 || !m_pBuffer || !m_pBuffer->IsReady()) {
    VELM_LOG(VELM_LOG_INFO, "jitter error param\n");
    return SP_ENG_E_INVALIDARG;
  }
  JbmPcmAdaptiveBuffer& jb = *m_pBuffer;

  // Both values must be set to count as an FEC group; otherwise the packet is a group of one
  // without redundancy. `PerPullStatistics` derives the minimum delay from the group.
  if (buffer->m_nFecGroupSize != 0 && buffer->m_nFecRedundancy != 0) {
    m_nGroupPackets = static_cast<std::int16_t>(buffer->m_nFecGroupSize);
    m_nGroupRedundancy = static_cast<std::int16_t>(buffer->m_nFecRedundancy);
  } else {
    m_nGroupPackets = 1;
    m_nGroupRedundancy = 0;
  }
  m_nRecvBitRate = buffer->m_nRecvBitRate;

  const int rate = m_nSampleRate;
  const int frameSamples = rate * m_nFrameMs / 1000;
  const int codec = g_DecFormatTable[m_nFormatIndex].codec;
  int packetSamples;
  if (codec == 0x100B) {
    packetSamples = 2048;
  } else if (codec == 0x100C) {
    packetSamples = 1024;
  } else {
    // `m_nAttr1` counts the frames in the packet, with 0 or less taken as 1: 3 frames of 20 ms at
    // 16000 Hz are 960 samples. The two codecs above have a fixed packet size instead.
    packetSamples = std::max(buffer->m_nAttr1, 1) * (m_nFrameMs * rate / 1000);
  }
  m_nPacketSamples = packetSamples;
  if (jb.m_delay.PacketLength() != packetSamples) jb.m_delay.SetPacketLength(packetSamples);
  if (jb.m_delay.FrameLength() != frameSamples) jb.m_delay.SetFrameLength(frameSamples);

  const auto ts = static_cast<std::uint32_t>(buffer->m_llExtraTime);
  const std::uint16_t seq = buffer->m_uAttrShort;

  // Restart detection.
  if (m_uLastSeq != 0 && m_uLastTs != 0 &&
      static_cast<std::int16_t>(static_cast<std::uint16_t>(seq - m_uLastSeq)) > 0) {
    const std::int64_t tsGap = std::llabs(static_cast<std::int64_t>(ts) - m_uLastTs);
    const std::int64_t gapMs = tsGap * 1000 / rate;
    const int seqDiff = static_cast<std::uint16_t>(seq - m_uLastSeq);
    const std::int64_t seqMs = static_cast<std::int64_t>(packetSamples) * 1000 / rate * seqDiff;
    // A timestamp jump counts as a restart when it exceeds by more than 2 seconds what the
    // sequence numbers account for. At 16000 Hz with packets of 320 samples, one step in sequence
    // with a jump of 48000 is 3000 - 20 = 2980 ms, a restart. The same jump over 150 packets is
    // 3000 - 3000 = 0.
    if (gapMs - seqMs > 2000) {
      VELM_LOG(VELM_LOG_INFO,
               "ResetJitter, seq:(%d,%d), nRTPT:(%u,%u), nRTPTSGap: %d, GapTime:(%d,%d), "
               "gapTime: %d\n",
               m_uLastSeq, seq, m_uLastTs, ts, static_cast<int>(tsGap), static_cast<int>(gapMs),
               static_cast<int>(seqMs), static_cast<int>(gapMs - seqMs));
      // Stored before the reset, which leaves these two untouched. Within 2 seconds of the last
      // reset the packet is processed as usual.
      m_uLastSeq = seq;
      m_uLastTs = ts;
      if (SysGetWallClockMs() - m_llLastResetMs > 2000) {
        ResetJitter();
        return SP_ENG_OK;
      }
    } else {
      m_uLastSeq = seq;
      m_uLastTs = ts;
    }
  } else {
    // A first, repeated or reordered packet is recorded without the gap check.
    m_uLastSeq = seq;
    m_uLastTs = ts;
  }

  // Delay estimation.
  const std::int64_t ahead =
      static_cast<std::int64_t>(jb.m_delay.TargetLevel()) * frameSamples / 256 * 7 / 10;
  if (static_cast<std::int64_t>(m_llPlayedTs) < static_cast<std::int64_t>(ts) + ahead) {
    jb.m_delay.Update(seq, ts, rate);
  }
  ++jb.m_nPacketsReceived;

  // Admission.
  if (m_bFirstPacketSeen) {
    // Before playback starts packets are taken whatever their timestamp. Afterwards one at or
    // before the playout position has missed its turn; it is counted as late and dropped.
    if (static_cast<std::int64_t>(ts) > static_cast<std::int64_t>(m_llPlayedTs) || !m_bPlaying) {
      m_nLateCount = 0;
    } else {
      jb.m_llLateSamples += packetSamples;
      if (static_cast<std::int64_t>(m_llPlayedTs) - ts > kJitterLateUnits) ++m_nLateCount;
      return SP_ENG_OK;
    }
  }

  // Queueing.
  if (static_cast<int>(m_packets.size()) >= kMaxQueued) {
    m_nQueuedSamples -= m_packets.front().samples;
    SafeReleaseRefObj(&m_packets.front().buffer);
    m_packets.pop_front();
  }
  auto it = m_packets.begin();
  for (; it != m_packets.end(); ++it) {
    if (it->ts == ts) {
      jb.m_llLateSamples += packetSamples;  // a duplicate
      return SP_ENG_OK;
    }
    // The signed difference keeps the order across a wrap of the 32-bit timestamp: 0x10 after
    // 0xFFFFFFF0 gives +32. The loop stops at the first later packet, and the new one goes in
    // front of it.
    if (static_cast<std::int32_t>(it->ts - ts) > 0) break;
  }
  CDatBuf* copy = CopyPacket(buffer);
  if (copy == nullptr) return SP_ENG_E_OUTOFMEMORY;
  // The queue takes over the copy's reference. The arrival time is kept for measuring how long the
  // packet waited.
  m_packets.insert(it, Packet{ts, seq, JitterWallMs(), packetSamples, copy});
  m_nQueuedSamples += packetSamples;
  if (!m_bFirstPacketSeen) {
    m_bFirstPacketSeen = true;
    // Starts the clock that `CheckInitDataEnough` uses to limit the initial wait.
    m_uFirstPacketMs = JitterWallMs();
    VELM_LOG(VELM_LOG_INFO, "[CJitter]ReceiveFirstPacket clockTime: %u", m_uFirstPacketMs);
    m_bFirstPacketReceived = true;
  }
  return SP_ENG_OK;
}

// Holds playback back at the start until enough audio is queued or enough time has passed, so that
// a stream which stalls early still starts. With a delay of 80 ms the gate is 240 / 4 - 40 = 20
// ms, with 120 ms it is 50 ms.
bool CJitter::CheckInitDataEnough() {
  const int d = std::min(std::max(m_nLastInitMs, m_nMinDelayMs), kJitterMaxInitMs);
  int gate = 3 * d / 4;
  if (3 * d >= 164) gate -= 40;
  const std::uint32_t since = JitterWallMs() - m_uFirstPacketMs;
  const int queuedMs =
      m_nSampleRate > 0
          ? static_cast<int>(static_cast<std::int64_t>(m_nQueuedSamples) * 1000 / m_nSampleRate)
          : 0;
  // With no packet received since a reset there is nothing to wait for, and PCM left in the buffer
  // can play out.
  if (m_bFirstPacketReceived && queuedMs < gate &&
      since < static_cast<std::uint32_t>(std::max(gate, 0))) {
    if (gate > 0) {
      if (CEngineStatPort* stat = JitterStat()) stat->SetPlayoutDelayMs(gate);
    }
    return false;
  }
  m_bDataEnough = true;
  const int frameSamples = m_nSampleRate * m_nFrameMs / 1000;
  if (frameSamples > 0) {
    // Starts the level filter at the real fill instead of letting it climb from its reset value:
    // 60 ms queued in frames of 20 ms gives 768, which is 3 frames with 8 fractional bits.
    m_pBuffer->m_level.Seed(static_cast<int>(static_cast<std::int64_t>(queuedMs) * 256 *
                                             m_nSampleRate / (frameSamples * 1000LL)));
  }
  VELM_LOG(VELM_LOG_INFO, "[CJitter] %s:data enough, gap: %u, JB: %d, nInitMS: %d",
           "CheckInitDataEnough", since, queuedMs, gate);
  return true;
}

// The caller holds `m_decoderLock`, has handed the decoder its input and has prepared `m_report`.
// Frames of one packet get consecutive timestamps: with 320 samples a frame, a packet at 1000
// yields 1000, 1320 and 1640. Returns whether at least one frame reached the PCM buffer.
bool CJitter::DecodeInto(std::uint32_t timestamp) {
  JbmPcmAdaptiveBuffer& jb = *m_pBuffer;
  bool delivered = false;
  const int frameSamples = m_nSampleRate * m_nFrameMs / 1000;
  for (int i = 0; i < kJitterMaxDecodes; ++i) {
    const int n = m_pDecoder->GetDecoded(reinterpret_cast<std::uint8_t*>(m_frame.data()),
                                         m_nFrameBytes, &m_report);
    if (n > 0) {
      delivered = true;
      if (CEngineStatPort* stat = JitterStat()) stat->SetDecoderDelay(m_pDecoder->GetDelay());
      // The decoder's result is in bytes, while the PCM buffer takes 16-bit values, hence the
      // halving.
      jb.WriteFrame(m_frame.data(), n / 2,
                    m_report.concealed != 0 ? JbmPcmAdaptiveBuffer::kKindConcealed
                                            : JbmPcmAdaptiveBuffer::kKindDecoded,
                    timestamp + static_cast<std::uint32_t>(i * frameSamples),
                    static_cast<std::uint32_t>(SysGetTickCount()));
    }
    if (m_report.framesLeft == 0) return delivered;
  }
  VELM_LOG(VELM_LOG_INFO, "Decoding processing runs more than 5 times.");
  return delivered;
}

// The caller holds both locks and has checked that there is a decoder. Moves packets from the
// queue through the decoder into the PCM ring. It does nothing with 4 or more frames in the ring,
// since a packet left in the queue can still be joined by an earlier one that arrives late.
void CJitter::Refill() {
  JbmPcmAdaptiveBuffer& jb = *m_pBuffer;
  if (jb.RingCount() >= 4) return;
  const int frameSamples = m_nSampleRate * m_nFrameMs / 1000;
  bool decodedThisPull = false;
  while (!m_packets.empty()) {
    // The PCM buffer can ask for silence. It is written in steps of 20 ms and the remainder is
    // dropped: 50 ms gives two frames. The loop also ends when the ring is full.
    if (jb.m_bSilenceRequest && jb.m_nSilenceMs >= 20) {
      std::fill(m_frame.begin(), m_frame.end(), 0);
      for (int ms = 0;
           ms + 20 <= jb.m_nSilenceMs && jb.RingCount() < JbmPcmAdaptiveBuffer::kRingFrames;
           ms += 20) {
        jb.WriteFrame(m_frame.data(), static_cast<int>(m_frame.size()),
                      JbmPcmAdaptiveBuffer::kKindConcealed, 0,
                      static_cast<std::uint32_t>(SysGetTickCount()));
      }
      jb.m_bSilenceRequest = false;
      jb.m_nSilenceMs = 0;
    }
    Packet& p = m_packets.front();
    enum { kPlay, kRecover, kConceal } action = kPlay;
    if (m_bPlaying) {
      // Take frames of 320 samples, packet 10 played at 3200 and packet 12 waiting at 3840. The
      // expected timestamp is 3520, so there is a gap of 320. The sequence test matters: packet 11
      // at 3840 would be a pause by the sender, not a loss.
      const std::int64_t expected = static_cast<std::int64_t>(m_llPlayedTs) + p.samples;
      const bool missing = expected < static_cast<std::int64_t>(p.ts) &&
                           p.seq != static_cast<std::uint16_t>(m_uPlayedSeq + 1);
      if (missing) {
        // As long as decoded audio remains, the gap is left open; covering it at once would turn a
        // packet that is merely delayed into a late one.
        if (jb.PcmSamples() >= frameSamples || jb.RingCount() >= 1) break;  // may still come
        const std::int64_t gap = static_cast<std::int64_t>(p.ts) - expected;
        // Up to ten frames in a row are concealed. Beyond that the waiting packet is played
        // directly and the playout position jumps to it.
        if (m_nLostRun < 10) {
          action = kConceal;
          // FEC is tried when the gap is no longer than one packet, since the waiting packet's
          // payload is what the missing audio is recovered from. If no buffer can be had or the
          // decoder finds no data, concealment takes over.
          if (gap <= p.samples && p.buffer->GetData() != nullptr) {
            if (m_pPendingBuf == nullptr && m_pNotify != nullptr) {
              m_pNotify->GetOutputBuffer(0, &m_pPendingBuf);
            }
            if (m_pPendingBuf != nullptr && m_pPendingBuf->GetData() != nullptr) {
              int length = m_pPendingBuf->GetCapacity();
              if (m_pDecoder->GetFecData(p.buffer->GetData(), p.buffer->m_nLength,
                                         m_pPendingBuf->GetData(), &length) == 0) {
                m_pPendingBuf->m_nLength = length;
                m_pPendingBuf->m_uFlags = 0;
                m_pPendingBuf->m_nAttr1 = static_cast<std::int32_t>(
                    std::max<std::int64_t>(gap / std::max(frameSamples, 1), 1));
                m_pPendingBuf->m_uAttrShort = static_cast<std::uint16_t>(p.seq - 1);
                action = kRecover;
              }
            }
          }
          if (action == kConceal) {
            VELM_LOG(VELM_LOG_INFO,
                     "xxxx Lost FirtTS:%u, WantedTS:%u, TSDelta:%d, firstSeq:%u, lastSeq:%u  "
                     "SEQDelta:%d",
                     p.ts, static_cast<std::uint32_t>(expected), static_cast<int>(gap),
                     static_cast<unsigned>(p.seq), static_cast<unsigned>(m_uPlayedSeq),
                     static_cast<int>(static_cast<std::uint16_t>(p.seq - m_uPlayedSeq)));
            ++m_nLostRun;
          }
          // One frame further in each pass that fills a gap. In the example 3200 becomes 3520, the
          // expected timestamp becomes 3840, and packet 12 plays next.
          m_llPlayedTs += static_cast<std::uint64_t>(frameSamples);
          jb.m_llLostSamples += frameSamples;
        } else {
          // The whole remaining gap is booked as lost in one go, because the position is about to
          // jump over it.
          m_nLostRun += static_cast<std::int32_t>(gap / std::max(frameSamples, 1));
          jb.m_llLostSamples += gap;
        }
      }
    }
    // Taken before decoding, so the loop makes one more pass after the first that delivered audio
    // and then stops. A pull therefore gets audio from at most two inputs, and the rest stays
    // queued.
    const bool startedWithDecoded = decodedThisPull;
    std::uint32_t frameTs = 0;
    // Cleared for each input so that an FEC mark from the previous pass does not carry over.
    m_report = DecFrameInfo{};
    if (action == kPlay) {
      // `pop_front` ends the life of `p`, so its values are read and its buffer reference is moved
      // to `b` beforehand.
      CDatBuf* b = p.buffer;
      m_bPlaying = true;
      m_uPlayedSeq = p.seq;
      m_llPlayedTs = p.ts;
      m_nQueuedSamples -= p.samples;
      // A run of ten or more lost frames counts as one miss for the quality figures.
      if (m_nLostRun > 9) ++m_nMissCount;
      m_nLostRun = 0;
      jb.AddQueueDelay(static_cast<std::int32_t>(JitterWallMs() - p.arrivalMs));
      frameTs = p.ts;
      m_packets.pop_front();
      m_pDecoder->SetInput(b);
      b->Release();
    } else if (action == kRecover) {
      m_report.useFec = 1;
      frameTs = static_cast<std::uint32_t>(m_llPlayedTs);
      m_pDecoder->SetInput(m_pPendingBuf);
    } else {
      // An empty packet marked as lost makes the decoder produce a concealment frame. It takes the
      // timestamp of the position just advanced.
      m_pConcealBuf->m_uFlags = DATBUF_FLAG_LOST;
      m_pConcealBuf->m_nLength = 0;
      m_pConcealBuf->m_nAttr1 = 1;
      m_pConcealBuf->m_uAttrShort = 0;
      frameTs = static_cast<std::uint32_t>(m_llPlayedTs);
      m_pDecoder->SetInput(m_pConcealBuf);
    }
    if (DecodeInto(frameTs)) decodedThisPull = true;
    if (startedWithDecoded) break;
  }
}

// Runs once for each pull that passes the start gate, after `Refill`, so one call stands for one
// frame of elapsed time. It updates the level filter and the minimum delay that steer the PCM
// buffer.
void CJitter::PerPullStatistics() {
  JbmPcmAdaptiveBuffer& jb = *m_pBuffer;
  const int rate = m_nSampleRate;
  const int frameSamples = rate * m_nFrameMs / 1000;
  jb.m_llElapsedSamples += frameSamples;
  // Starts a new measuring window after 60 seconds of pulled audio; `Report` restarts the elapsed
  // count sooner when it runs within that time.
  if (jb.m_llElapsedSamples > 60LL * rate) {
    jb.m_llElapsedSamples = 0;
    jb.m_llLateSamples = 0;
    jb.m_llLostSamples = 0;
  }
  jb.m_delay.UpdateCounters(frameSamples);
  jb.m_level.SetTargetBufferLevel(jb.m_delay.BaseTargetLevel());
  // Undecoded packets count as well: the level describes the whole delay, not just what is already
  // PCM.
  const int buffered = jb.BufferedSamples() + m_nQueuedSamples;
  jb.m_level.Update(frameSamples > 0 ? buffered / frameSamples : 0, jb.m_nTimeStretched,
                    frameSamples);

  // Minimum delay: FEC groups hold packets back.
  const int packetSamples = jb.m_delay.PacketLength();
  // Recovery may have to wait for a whole FEC group, so the group's length is the starting point.
  // Five packets of 960 samples at 16000 Hz are 4800 samples, or 300 ms.
  std::int64_t g = static_cast<std::int64_t>(m_nGroupPackets) * packetSamples;
  const int packetMs = rate > 0 ? packetSamples * 1000 / rate : 0;
  if (packetMs > 50) {
    bool allFilled = true;
    int p = 0;
    for (const auto& pair : jb.m_history) {
      if (pair[0] < 0 || pair[0] > 1) allFilled = false;
      p = std::max(p, pair[1]);
    }
    // With long packets and little redundancy in the recent reports, the full group is more delay
    // than needed. In the example 300 * 60 / 100 + 30 = 210, rounded down to whole packets of 60
    // ms gives 180. If the largest recent requirement is below that, the minimum drops from 4800
    // to 2880 samples.
    if (allFilled && packetMs > 0) {
      const std::int64_t gMs = g * 1000 / rate;
      std::int64_t t = gMs * 60 / 100 + packetMs / 2;
      t = t / packetMs * packetMs;
      if (p > 0 && p < t) g = t * rate / 1000;
    }
  }
  // The configured minimum still holds: 80 ms at 16000 Hz is 1280 samples, so the 2880 of the
  // example wins.
  jb.m_delay.SetMinimumDelay(static_cast<int>(
      std::max<std::int64_t>(g, static_cast<std::int64_t>(m_nMinDelayMs) * rate / 1000)));
  if (rate > 0) {
    if (CEngineStatPort* stat = JitterStat()) {
      stat->SetPlayoutDelayMs(
          static_cast<std::int32_t>(static_cast<std::int64_t>(jb.m_level.FilteredLevel()) *
                                    frameSamples * 1000 / rate / 256));
    }
  }
}

// Does its work on the first pull after a reset and then once more than `kReportMs` has passed.
// The figures cover the time since the counters were last cleared, so they are all taken before
// the clearing further down.
void CJitter::Report() {
  JbmPcmAdaptiveBuffer& jb = *m_pBuffer;
  const std::int64_t now = SysGetWallClockMs();
  if (jb.m_llLastReportMs != 0 && now - jb.m_llLastReportMs <= kReportMs) return;
  const int rate = m_nSampleRate;
  const int frameSamples = rate * m_nFrameMs / 1000;
  // The percentage of the least required delay, kept between floor and ceiling. With the defaults
  // 300 ms gives 1600, 1800 ms stays 1800, and 2500 ms gives 2000.
  const std::int64_t maximum = std::min<std::int64_t>(
      static_cast<std::int64_t>(m_nMaxCeilMs) * rate / 1000,
      std::max<std::int64_t>(
          static_cast<std::int64_t>(jb.m_delay.LeastRequiredDelay()) * m_nMaxPercent / 100,
          static_cast<std::int64_t>(m_nMaxFloorMs) * rate / 1000));
  jb.m_delay.SetMaximumDelay(static_cast<int>(maximum));

  JitterStatRecord r;
  r.uin = m_uin;
  r.leastRequiredMs = rate > 0 ? jb.m_delay.LeastRequiredDelay() * 1000 / rate : 0;
  r.targetMs = rate > 0
                   ? static_cast<std::int32_t>(static_cast<std::int64_t>(jb.m_delay.TargetLevel()) *
                                               jb.m_delay.PacketLength() * 1000 / rate / 256)
                   : 0;
  r.bufferedMs =
      rate > 0
          ? static_cast<std::int32_t>(
                (static_cast<std::int64_t>(jb.BufferedSamples()) + m_nQueuedSamples) * 1000 / rate)
          : 0;
  const std::int64_t elapsed = jb.m_llElapsedSamples;
  r.compressRate = JitterRate(jb.m_llCompressedSamples, elapsed);
  r.stretchRate = JitterRate(jb.m_llStretchedSamples, elapsed);
  // Concealed frames and underflows are both audio the listener did not get from the network, so
  // they share one rate.
  r.concealRate = JitterRate(jb.m_llConcealedSamples + jb.m_llUnderflowSamples, elapsed);
  r.lossRate = JitterRate(jb.m_llLostSamples, elapsed);
  const bool lossy = jb.m_llConcealedSamples + jb.m_llUnderflowSamples + jb.m_llLostSamples > 0;
  const std::int32_t compressedMs =
      rate > 0 ? static_cast<std::int32_t>(jb.m_llCompressedSamples * 1000 / rate) : 0;
  const std::int32_t stretchedMs =
      rate > 0 ? static_cast<std::int32_t>(jb.m_llStretchedSamples * 1000 / rate) : 0;
  const std::int32_t concealedMs =
      rate > 0 ? static_cast<std::int32_t>((jb.m_llConcealedSamples + jb.m_llUnderflowSamples) *
                                           1000 / rate)
               : 0;
  const std::int32_t lostMs =
      rate > 0 ? static_cast<std::int32_t>(jb.m_llLostSamples * 1000 / rate) : 0;
  // The next window starts here; the log lines below use the values saved above. Late samples are
  // not part of this clearing.
  jb.m_llStretchedSamples = jb.m_llCompressedSamples = jb.m_llConcealedSamples = 0;
  jb.m_llUnderflowSamples = jb.m_llLostSamples = jb.m_llElapsedSamples = 0;

  const bool earlier = jb.m_llLastReportMs != 0;
  CEngineStatPort* stat = JitterStat();
  // The first report after a reset covers too short a stretch to pass on, and without a user id
  // there is nobody to assign it to.
  if (earlier && m_pStatNotify != nullptr && m_uin != 0) {
    // The listener gets the address of a local record, valid just for the duration of the call.
    m_pStatNotify->Notify(kJitterStatEvent, reinterpret_cast<std::intptr_t>(&r), 0);
    if (stat != nullptr) {
      if (stat->GetTargetJitterMs(m_uin) < 0) {
        VELM_LOG(VELM_LOG_INFO, "%s ,add new pair, uin: %llu, tgtJitterMs: %d",
                 "onReportTargetJitterMs", static_cast<unsigned long long>(m_uin), r.targetMs);
      }
      // `ChangeFormat` reads this value back as the start-up delay when the same user's stream is
      // built again.
      stat->onReportTargetJitterMs(m_uin, r.targetMs);
    }
  }
  // Shifts the history by one and puts the newest pair last; `PerPullStatistics` looks at these
  // pairs when it shortens the FEC delay.
  for (int i = 1; i < JbmPcmAdaptiveBuffer::kHistoryPairs; ++i) {
    jb.m_history[i - 1][0] = jb.m_history[i][0];
    jb.m_history[i - 1][1] = jb.m_history[i][1];
  }
  jb.m_history[JbmPcmAdaptiveBuffer::kHistoryPairs - 1][0] = m_nGroupRedundancy;
  jb.m_history[JbmPcmAdaptiveBuffer::kHistoryPairs - 1][1] = r.leastRequiredMs;
  if (!m_bHeaderLogged) {
    m_bHeaderLogged = true;
    VELM_LOG(VELM_LOG_INFO,
             "JBM[K] BufferStatistic: PeekFoud Least, Target, Filter, Buffer, Acce, Preem, PLC, "
             "Loss, Rate, FEC, nLastCountPktNum\n");
  }
  const int filteredMs =
      rate > 0 ? static_cast<int>(static_cast<std::int64_t>(jb.m_level.FilteredLevel()) *
                                  frameSamples * 1000 / rate / 256)
               : 0;
  VELM_LOG(VELM_LOG_INFO,
           "[0x%p]JBM[%d]UID[%llu] BufferStatistic: %d, %d, %d, %d, %d, %d, %d, %d, %d, "
           "[%d|%d|%d|%d], [%d|%d]\n",
           static_cast<void*>(&jb), lossy ? 1 : 0, static_cast<unsigned long long>(m_uin),
           jb.m_delay.PeakFound() ? 1 : 0, r.leastRequiredMs, r.targetMs, filteredMs, r.bufferedMs,
           compressedMs, stretchedMs, concealedMs, lostMs, r.compressRate, r.stretchRate,
           r.concealRate, r.lossRate, m_nGroupPackets, jb.m_nPacketsReceived);
  if (stat != nullptr)
    stat->onReportJitterStat(r, filteredMs, jb.m_delay.PeakFound(), m_nGroupPackets);
  jb.m_nPacketsReceived = 0;
  jb.m_llLastReportMs = now;
  m_bReportedSinceReset = true;
}

// Delivers one frame per call. SP_ENG_E_NO_DATA means the stream is stopped, has not begun or is
// still filling; once playing, an underflow still returns SP_ENG_OK with a frame-sized length, as
// far as the buffer's capacity allows.
int CJitter::ProcessOutput(int pin, CDatBuf* buffer) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (buffer == nullptr) return SP_ENG_E_POINTER;
  CSysAutoLock g(&m_lock);
  if (!m_bRunning || !m_pBuffer || !m_pBuffer->IsReady()) {
    ++m_nMissCount;
    return SP_ENG_E_NO_DATA;
  }
  JbmPcmAdaptiveBuffer& jb = *m_pBuffer;
  // Nothing received and nothing left to play: the consumer is told that the stream has ended, and
  // the pull counts as a miss.
  if (!m_bFirstPacketReceived && jb.BufferedSamples() == 0) {
    buffer->m_uFlags = DATBUF_FLAG_EOS;
    buffer->m_nLength = 0;
    ++m_nMissCount;
    return SP_ENG_E_NO_DATA;
  }
  // Waiting at the start is intended, so it is not counted as a miss.
  if (!m_bDataEnough && !CheckInitDataEnough()) return SP_ENG_E_NO_DATA;
  {
    CSysAutoLock d(&m_decoderLock);
    if (m_pDecoder) Refill();
  }
  // After `Refill`, so that the level includes the frames just decoded, and before `Playout`, so
  // that this pull already uses the new delay limits.
  PerPullStatistics();
  Report();

  // Comes before length, flags and user id are set, so that the attributes of the format packet do
  // not overwrite them.
  if (m_pFormatBuf != nullptr) m_pFormatBuf->CopyAttributesTo(buffer);
  bool underflow = true;
  std::int16_t* out = reinterpret_cast<std::int16_t*>(buffer->GetData());
  const int values = jb.FrameValues();
  if (out != nullptr && buffer->GetCapacity() >= m_nFrameBytes && m_nFrameBytes > 0) {
    std::uint32_t reported = 0;
    underflow = jb.Playout(out, JitterScene(), &reported);
    // A reported 0 means there is no new timestamp, and the last one stays in force.
    if (reported != 0) m_uLastOutputTs = reported;
    if (CEngineStatPort* stat = JitterStat()) {
      stat->SetLastPlayTimeStamp(m_uin, m_uLastOutputTs,
                                 static_cast<std::uint32_t>(SysGetTickCount()));
    }
    // Keeps the loudest sample since the last quality read. The widening to int matters because
    // the magnitude of -32768 does not fit in 16 bits.
    for (int i = 0; i < values; ++i)
      m_nPeak = std::max(m_nPeak, std::abs(static_cast<int>(out[i])));
  } else if (out != nullptr) {
    // A buffer too small for a frame gets silence as far as it reaches, and the pull counts as an
    // underflow.
    std::memset(out, 0, static_cast<std::size_t>(std::min(buffer->GetCapacity(), m_nFrameBytes)));
  }
  buffer->m_nLength = std::min(m_nFrameBytes, buffer->GetCapacity());
  m_nUnderflowRun = underflow ? m_nUnderflowRun + 1 : 0;
  buffer->m_uFlags |= DATBUF_FLAG_USERID;
  buffer->m_uUserIdLow = static_cast<std::uint32_t>(m_uin);
  buffer->m_uUserIdHigh = static_cast<std::uint32_t>(m_uin >> 32);
  return SP_ENG_OK;
}

// Hands out the figures gathered since the previous call and clears them, so two readers would
// take values from each other. The user id stays, and without a PCM buffer its figures are 0.
CJitter::QualityRead CJitter::ReadAndClearQuality() {
  CSysAutoLock g(&m_lock);
  QualityRead q{};
  q.missCount = m_nMissCount;
  q.peak = m_nPeak;
  q.recvBitRate = m_nRecvBitRate;
  q.uin = m_uin;
  m_nMissCount = m_nPeak = m_nRecvBitRate = 0;
  if (m_pBuffer) {
    JbmPcmAdaptiveBuffer& jb = *m_pBuffer;
    q.compressTotal = jb.m_fCompressTotal;
    q.compressRun = jb.m_fCompressRun;
    q.stretchTotal = jb.m_fStretchTotal;
    q.stretchRun = jb.m_fStretchRun;
    q.underflowCounter = jb.m_nUnderflowCounter;
    q.concealRuns = jb.m_nConcealRunsReached5;
    jb.m_fCompressTotal = jb.m_fCompressRun = jb.m_fStretchTotal = jb.m_fStretchRun = 0;
    jb.m_nUnderflowCounter = 0;
    jb.m_nConcealRunsReached5 = 0;
  }
  return q;
}

// In frames with 8 fractional bits, so 256 is one frame; 0 before the PCM buffer exists.
int CJitter::TargetLevelForTesting() {
  CSysAutoLock g(&m_lock);
  return m_pBuffer ? m_pBuffer->m_delay.TargetLevel() : 0;
}
int CJitter::QueuedForTesting() {
  CSysAutoLock g(&m_lock);
  return static_cast<int>(m_packets.size());
}

// -1 marks an empty queue and cannot be mistaken for a sequence number, which runs from 0 to
// 65535.
int CJitter::OldestQueuedSeqForTesting() {
  CSysAutoLock g(&m_lock);
  return m_packets.empty() ? -1 : m_packets.front().seq;
}
int CJitter::MissCountForTesting() {
  CSysAutoLock g(&m_lock);
  return m_nMissCount;
}
int CJitter::FilteredLevelForTesting() {
  CSysAutoLock g(&m_lock);
  return m_pBuffer ? m_pBuffer->m_level.FilteredLevel() : 0;
}
// Takes the same unit as the seeding in `CheckInitDataEnough`, where 256 stands for one frame; it
// has no effect while there is no PCM buffer.
void CJitter::SeedLevelForTesting(int level) {
  CSysAutoLock g(&m_lock);
  if (m_pBuffer) m_pBuffer->m_level.Seed(level);
}
int CJitter::WarmUpForTesting() {
  CSysAutoLock g(&m_lock);
  return m_pBuffer ? m_pBuffer->m_nWarmUp : 0;
}
// Counts pulls in a row that ended in an underflow; one pull with audio sets it back to 0.
int CJitter::UnderflowRunForTesting() {
  CSysAutoLock g(&m_lock);
  return m_nUnderflowRun;
}
int CJitter::LastRateForTesting() {
  CSysAutoLock g(&m_lock);
  return m_pBuffer ? m_pBuffer->LastRateForTesting() : 0;
}

}  // namespace VELM_AACLIB_SDK
