/*
 * Collects talk packets into groups and sends Reed-Solomon repair packets after them. The node's
 * ProcessInput lets the core derive its settings, checks the packet and calls the core's Process.
 * That copies the packet, returns it through OutputPacket and, on the group's last one, encodes
 * and hands over the repairs. SendRepairPacket and ResendRepairPacket wrap them for the output
 * queue or, in merge mode, park first-time repairs in a list from which OutputPacket takes one per
 * talk packet. Buffers are reference counted, and whoever takes a reference must release it.
 */
#include "libVELM/FECEnc.h"

#include <algorithm>
#include <cstring>

#include "libFormat/format.h"
#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"
#include "libVELM/VelmMuxType.h"

namespace VELM_AACLIB_SDK {

namespace {

constexpr int kFecEncNoMoreOutput = static_cast<int>(0x80001001u);

}  // namespace

// ---- CFECEnc ----

void CFECEnc::SetParam(int n, int m) {
  // FEC on follows at the next input's Derive, on the graph's thread.
  const int cn = std::clamp(n, -32768, kRsMaxSpeech);
  // The lower bound keeps a negative value negative in 16 bits, so it still means FEC off: -40000
  // becomes -32768, where a plain cut would give 25536.
  const int cm = std::clamp(m, -32768, kRsMaxParity);
  m_configured.store(static_cast<std::uint32_t>(static_cast<std::uint16_t>(cn)) << 16 |
                     static_cast<std::uint16_t>(cm));
}

void CFECEnc::Derive() {
  const std::uint32_t word = m_configured.load();  // read once: one call's pair
  const int n = static_cast<std::int16_t>(word >> 16);
  const int m = static_cast<std::int16_t>(word & 0xFFFF);
  // The stored pair N = 1, M = 3 leaves FEC off, as 3 > 2. The limit also means that no repair is
  // sent more than twice.
  m_bFecOn = n > 0 && m > 0 && m <= 2 * n;
  m_uCurN = static_cast<std::uint8_t>(std::clamp(n, 0, kRsMaxSpeech));
  m_uCurM = static_cast<std::uint8_t>(std::clamp(m, 0, kRsMaxParity));
}

// Keeps m_configured, so the next Derive restores the settings. The error flags stay set as well.
void CFECEnc::Reset() {
  m_nCount = 0;
  m_uCurN = 10;
  m_uCurM = 1;
  m_bFecOn = false;
  std::memset(m_repairSlots, 0, sizeof m_repairSlots);
  std::memset(m_seqSlots, 0, sizeof m_seqSlots);
  std::memset(m_sources, 0, sizeof m_sources);
  m_nLongest = 0;
}

void CFECEnc::Process(CDatBuf* buffer) {
  // Sizes are fixed when a group opens; a change of settings in the middle waits for the next
  // group, so one group is never encoded with two sizes.
  if (m_nCount == 0) {
    m_uGroupN = std::min<std::uint8_t>(m_uCurN, kRsMaxSpeech);
    m_uGroupM = std::min<std::uint8_t>(m_uCurM, kRsMaxParity);
  }
  const int length = buffer->m_nLength;
  std::uint8_t* slot = m_sources[m_nCount % kRsMaxSpeech];
  // Zeros behind a shorter packet are its padding: packets of 100, 120 and 90 bytes are all
  // encoded as 120.
  std::memset(slot, 0, kSlotBytes);
  std::memcpy(slot, buffer->GetData(), static_cast<size_t>(std::min(length, kSlotBytes)));
  m_nLongest = std::max(m_nLongest, length);
  ++m_nCount;
  m_seqSlots[(m_nCount - 1) % kRsMaxSpeech] = static_cast<std::uint16_t>(buffer->m_llMediaTime);
  if (m_nCount >= m_uGroupN) {
    m_bGroupComplete = true;
    m_nCount = 0;
  } else {
    m_bGroupComplete = false;
  }
  // Must come after the copy above: in merge mode OutputPacket changes this same buffer, appending
  // a repair and rewriting the first byte, and neither may enter the encoded source. Sending
  // before encoding also puts the repairs behind the talk packet.
  m_pSink->OutputPacket(buffer);
  if (m_bGroupComplete) EncodeAndSend(buffer->m_nAttr2);
}

void CFECEnc::EncodeAndSend(std::int32_t attribute) {
  const int n = m_uGroupN;
  const int mPrime = std::min<int>(m_uGroupM, m_uGroupN);
  if (n > kRsMaxSpeech || mPrime > kRsMaxParity || n < 1 || mPrime < 1 || m_nLongest > kSlotBytes) {
    std::memset(m_sources, 0, sizeof m_sources);
    m_nLongest = 0;
    m_uErrorFlags |= 0x4;
    VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECEnc] enRSEncodeProcess error: %d.\n", 0x800F);
    VELM_LOG(VELM_LOG_INFO, "[CFECEnc] FECEncProcess error.\n");
    return;
  }
  const int length = m_nLongest;
  const std::uint8_t* sources[kRsMaxSpeech];
  std::uint8_t* repairs[kRsMaxSpeech];
  for (int i = 0; i < kRsMaxSpeech; ++i) {
    sources[i] = m_sources[i];
    repairs[i] = m_repairSymbols[i];
  }
  RsEncodeGroup(n, mPrime, length, sources, repairs);
  std::memset(m_sources, 0, sizeof m_sources);
  // Without this the next group would be padded to this group's longest packet.
  m_nLongest = 0;
  for (int j = 0; j < m_uGroupM; ++j) {
    // The first N passes make distinct repairs, later ones repeat them from the start. N = 3 and M
    // = 5 give d = 0, 1, 2, 0, 1 and group ids 3, 4, 5, 3, 4. Each repair carries the sequence
    // number of the group's talk packet d.
    const int d = j < n ? j : (j - n) % kRsMaxSpeech;
    RsHeader h;
    h.length = static_cast<std::uint16_t>(length);
    h.groupId = static_cast<std::uint8_t>(n + d);
    h.n = static_cast<std::uint8_t>(n);
    h.m = static_cast<std::uint8_t>(mPrime);
    h.sequence = m_seqSlots[d];
    h.type = 1;
    if (RsHeaderCheckFrom(&h, __FILE__, __LINE__) != 0) {
      VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECEnc] CheckRSParameters error.\n");
      VELM_LOG(VELM_LOG_INFO, "[CFECEnc] FECEncProcess error.\n");
      return;
    }
    // A repeat reuses the bytes written here in an earlier pass. The longest talk packet, 2036
    // bytes, plus 12 fills the slot's 2048 exactly.
    std::uint8_t* slot = m_repairSlots[d % kRsMaxParity];
    if (j < n) {
      RsWriteRepairPacket(h, m_repairSymbols[d], slot);
      m_pSink->SendRepairPacket(slot, length + 12, attribute);
    } else {
      m_pSink->ResendRepairPacket(slot, length + 12, attribute);
    }
  }
}

// ---- CFECEncParser ----

CFECEncParser::CFECEncParser() : CXFormParserBase("FEC Enc") {}

CFECEncParser::~CFECEncParser() {
  ClearMergeList();
  m_outQueue.Clear();
}

void CFECEncParser::ClearMergeList() {
  std::list<std::pair<std::uint16_t, CDatBuf*>> taken;
  {
    CSysAutoLock guard(&m_mergeLock);
    // The list is emptied under the lock, but the buffers are released after it is given up.
    taken.swap(m_mergeList);
  }
  for (auto& entry : taken) entry.second->Release();
}

int CFECEncParser::MergeListSizeForTesting() {
  CSysAutoLock guard(&m_mergeLock);
  return static_cast<int>(m_mergeList.size());
}

int CFECEncParser::EnumInputTypes(int index, CParStrmType** out) {
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  *out = NewMuxType(STRM_TYPE_PN);
  return 0;
}

int CFECEncParser::EnumOutputTypes(int index, CParStrmType** out) {
  return EnumInputTypes(index, out);
}

int CFECEncParser::GetInputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  *info = StrmInfo{1, 10, 0};
  return 0;
}

// Repair packets are wrapped into blocks of the output's pool: they hold the longest wrapped
// repair or merged packet (2042 bytes), whatever the network sink asks for.
int CFECEncParser::GetOutputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  *info = StrmInfo{1, kOutputBlockBytes, 0};
  return 0;
}

int CFECEncParser::StartParser() {
  m_core.Reset();
  m_outQueue.Clear();
  return 0;
}

int CFECEncParser::StopParser() { return StartParser(); }

int CFECEncParser::SetRsFecParam(int n, int m) {
  m_core.SetParam(n, m);
  VELM_LOG(VELM_LOG_INFO, " CFECEnc: RS FEC Configuration: [N = %d]  [M = %d]\n", n, m);
  return 0;
}

int CFECEncParser::EnableFecMerge(bool enable) {
  m_bMerge.store(enable);
  return 0;
}

int CFECEncParser::ProcessInput(int pin, CDatBuf* buffer) {
  // Needed on every input, because Reset switches FEC off and only Derive switches it on again.
  m_core.Derive();
  auto result = [this] { return m_outQueue.IsEmpty() ? SP_ENG_INPUT_DROPPED : SP_ENG_INPUT_DONE; };
  if (buffer == nullptr) return result();
  if (buffer->m_uFlags & DATBUF_FLAG_EOS) {
    m_core.Reset();
    OutputPacket(buffer);
    return result();
  }
  if (!m_core.FecOn()) {
    // Drops a partial group, so its packets cannot mix with those sent once FEC is back on. In
    // merge mode, repairs still parked keep riding on the talk packets that follow.
    if (!m_core.GroupComplete()) m_core.Reset();
    OutputPacket(buffer);
    return result();
  }
  if (buffer->GetData() == nullptr || buffer->m_nLength <= 0) {
    VELM_LOG(VELM_LOG_INFO, "[CFECEnc] Receive GetBuf error.\n");
    VELM_LOG(VELM_LOG_INFO, "[CFECEnc] FECEncProcess error.\n");
    return result();
  }
  fmt_reader r;
  const int parsed = fmt_parse_packet(buffer->GetData(), buffer->m_nLength, &r);
  if (parsed != 0 || buffer->m_nLength > CFECEnc::kMaxPacket) {
    m_uErrorFlags |= 0x2;
    VELM_LOG(VELM_LOG_INFO, "[CFECEnc] Receive decode audio error: %d.\n", parsed);
    VELM_LOG(VELM_LOG_INFO, "[CFECEnc] FECEncProcess error.\n");
    return result();
  }
  m_core.Process(buffer);
  return result();
}

int CFECEncParser::ProcessOutput(int pin, CDatBuf* buffer) {
  CDatBuf* queued = nullptr;
  m_outQueue.Pop(&queued);
  if (queued == nullptr) return kFecEncNoMoreOutput;
  queued->CopyTo(buffer);
  queued->Release();
  return m_outQueue.IsEmpty() ? SP_ENG_NO_MORE_ITEMS : SP_ENG_MORE_ITEMS;
}

int CFECEncParser::OutputPacket(CDatBuf* buffer) {
  if (buffer == nullptr) return 0;
  if (!m_bMerge.load()) {
    m_outQueue.Push(buffer);
    return 0;
  }
  fmt_reader r;
  if (buffer->GetData() == nullptr || buffer->m_nLength <= 0 ||
      fmt_parse_packet(buffer->GetData(), buffer->m_nLength, &r) != 0) {
    m_uErrorFlags |= 0x2;
    return 0;
  }
  if (r.kind != FMT_KIND_AUDIO) {
    m_outQueue.Push(buffer);
    return 0;
  }
  // The list's reference moves to `taken`, which has to be released here, whether the repair is
  // merged or sent alone.
  CDatBuf* taken = nullptr;
  {
    CSysAutoLock guard(&m_mergeLock);
    if (!m_mergeList.empty()) {
      taken = m_mergeList.front().second;
      m_mergeList.pop_front();
    }
  }
  CDatBuf* alone = nullptr;
  if (taken != nullptr) {
    fmt_reader tr;
    if (taken->GetData() == nullptr ||
        fmt_parse_packet(taken->GetData(), taken->m_nLength, &tr) != 0) {
      taken->Release();
      return 0;
    }
    const int merged = buffer->m_nLength + taken->m_nLength;
    // A talk packet of 1200 bytes can take a repair of 800 if its block has room; with one of 850
    // the sum is 2050, so the repair goes alone.
    if (merged <= buffer->GetCapacity() && merged <= kMergedLimit) {
      std::memcpy(buffer->GetData() + buffer->m_nLength, taken->GetData(),
                  static_cast<size_t>(taken->m_nLength));
      buffer->m_nLength = merged;
      taken->Release();
    } else {
      alone = taken;  // too big to ride along: it follows the talk packet on its own
    }
  }
  // Set with or without a repair behind the packet; `CFECDecParser` looks for one only when more
  // than 3 bytes remain after the payload.
  buffer->GetData()[0] = 0x50;
  m_outQueue.Push(buffer);
  if (alone != nullptr) {
    m_outQueue.Push(alone);
    alone->Release();
  }
  return 0;
}

CDatBuf* CFECEncParser::WrapRepair(const std::uint8_t* bytes, int length, std::int32_t attribute) {
  if (m_pNotify == nullptr) return nullptr;
  CDatBuf* b = nullptr;
  if (m_pNotify->GetOutputBuffer(0, &b) != 0 || b == nullptr) return nullptr;
  if (b->GetData() == nullptr) {
    b->Release();
    return nullptr;
  }
  fmt_info info;
  info.flags = 0x0E;
  info.kind = FMT_KIND_FEC;
  // The number is spent before writing, so a repair that cannot be written leaves a gap in the
  // sequence. On success the caller owns the returned reference.
  info.seq = ++m_uWrapperSeq;
  info.timestamp = static_cast<std::uint32_t>(SysGetTickCount());
  fmt_writer w;
  fmt_write_header(&info, b->GetData(), b->GetCapacity(), &w);
  fmt_write_payload(&w, bytes, length);
  int written = 0;
  if (fmt_write_end(&w, &written) != 0) {
    b->Release();
    return nullptr;
  }
  b->m_nLength = written;
  b->m_uFlags = DATBUF_FLAG_MEDIATIME;
  b->m_llMediaTime = m_uWrapperSeq;
  b->m_nAttr2 = attribute;
  return b;
}

int CFECEncParser::SendRepairPacket(const std::uint8_t* bytes, int length, std::int32_t attribute) {
  CDatBuf* b = WrapRepair(bytes, length, attribute);
  if (b == nullptr) return -1;
  if (m_bMerge) {
    CSysAutoLock guard(&m_mergeLock);
    // After 65535 the number wraps to 0 and would sort ahead of older repairs still waiting, so
    // those are dropped and the list stays in ascending order.
    if (m_uWrapperSeq == 0) {
      for (auto& entry : m_mergeList) entry.second->Release();
      m_mergeList.clear();
    }
    auto at = std::find_if(m_mergeList.begin(), m_mergeList.end(),
                           [this](const auto& e) { return e.first > m_uWrapperSeq; });
    // A second reference for the list; the one from WrapRepair is given back below on both
    // branches.
    b->AddRef();
    m_mergeList.insert(at, {m_uWrapperSeq, b});
  } else {
    OutputPacket(b);
  }
  b->Release();
  return 0;
}

int CFECEncParser::ResendRepairPacket(const std::uint8_t* bytes, int length,
                                      std::int32_t attribute) {
  // A repeat gets a wrapper sequence number of its own and is never parked, so in merge mode it
  // can leave before the first copy, which waits for a later talk packet.
  CDatBuf* b = WrapRepair(bytes, length, attribute);
  if (b == nullptr) return -1;
  OutputPacket(b);
  b->Release();
  return 0;
}

}  // namespace VELM_AACLIB_SDK
