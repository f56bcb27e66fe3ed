/*
 * Feeds one talker's received packets to the core `CFECDec` and queues what the core hands back
 * through the sink methods. ProcessInput counts talk packets for the bit-rate estimate, cuts a
 * kind-5 packet in two and passes the parts to the core in turn. SendPacket is the one way into
 * the output queue and drops sequence numbers it let through recently. ProcessOutput takes one
 * queued packet per call and stamps it with the estimate and group sizes of that moment, not of
 * its arrival.
 */
#include "libVELM/FECDecParser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libFormat/format.h"
#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"
#include "libVELM/VelmMuxType.h"

namespace VELM_AACLIB_SDK {

namespace {

constexpr int kFecDecNoMoreOutput = static_cast<int>(0x80001001u);
constexpr size_t kFecDecPassedMax = 40;

}  // namespace

CFECDecParser::CFECDecParser() : CParserBase("FEC Dec") {}

CFECDecParser::~CFECDecParser() { m_outQueue.Clear(); }

int CFECDecParser::GetInputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = 1;
  return 0;
}

int CFECDecParser::GetOutputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = 2;
  return 0;
}

int CFECDecParser::GetInputAvailableType(int pin, int index, CParStrmType** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  *out = NewMuxType(STRM_TYPE_PN);
  return 0;
}

int CFECDecParser::GetOutputAvailableType(int pin, int index, CParStrmType** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (pin < 0 || pin > 1) return SP_ENG_E_INVALIDARG;
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  *out = NewMuxType(pin == 0 ? STRM_TYPE_PN : STRM_TYPE_RR);
  return 0;
}

int CFECDecParser::SetOutputType(int pin, const CParStrmType*) {
  return pin == 0 || pin == 1 ? 0 : SP_ENG_E_INVALIDARG;
}

int CFECDecParser::GetInputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  *info = StrmInfo{1, 10, 0};
  return 0;
}

// The graph gives the output's pool blocks of this size, and rebuilt talk packets and the repair
// part of a kind-5 packet are written into those blocks: output 0's blocks hold the longest
// talk packet a group carries (10 bytes would drop every rebuilt packet).
int CFECDecParser::GetOutputStreamInfo(int pin, StrmInfo* info) {
  if ((pin != 0 && pin != 1) || info == nullptr) return SP_ENG_E_INVALIDARG;
  *info = pin == 0 ? StrmInfo{1, kFecDecOutputBlockBytes, 0} : StrmInfo{1, 10, 0};
  return 0;
}

void CFECDecParser::FullReset() { m_core.FullReset(); }

int CFECDecParser::StartParser() {
  FullReset();
  m_outQueue.Clear();
  m_passed.clear();
  return 0;
}

int CFECDecParser::StopParser() { return StartParser(); }

int CFECDecParser::ProcessInput(int pin, CDatBuf* buffer) {
  // Evaluated at the return, after the core has run. Packets left from earlier inputs count too,
  // so DONE means there is output to fetch, not that this packet passed.
  auto result = [this] { return m_outQueue.IsEmpty() ? SP_ENG_INPUT_DROPPED : SP_ENG_INPUT_DONE; };
  if (buffer == nullptr) return result();
  if (buffer->m_uFlags & DATBUF_FLAG_EOS) {
    FullReset();
    SendPacket(buffer);
    return result();
  }
  std::uint8_t* data = buffer->GetData();
  const int length = buffer->m_nLength;
  fmt_reader r;
  if (data != nullptr && length > 0) {
    if (fmt_parse_packet(data, length, &r) != 0) {
      VELM_LOG(VELM_LOG_INFO, "[CFECDecParser] Fmt error.\n");
    } else if (r.kind == FMT_KIND_AUDIO || r.kind == FMT_KIND_AUDIO_FEC ||
               (r.kind == FMT_KIND_CMD && r.cmd == FMT_CMD_MULTI)) {
      // Taken before the split, so a kind-5 packet counts with its repair part; a separate repair
      // packet does not count.
      EstimateBitRate(length);
    }
  }
  if (data == nullptr || length <= 0) return result();
  if (fmt_parse_packet(data, length, &r) != 0) {
    VELM_LOG(VELM_LOG_INFO, "[ERROR] CFECDec: Fmt error.\n");
    return result();
  }
  if (r.kind == FMT_KIND_AUDIO || (r.kind == FMT_KIND_CMD && r.cmd == FMT_CMD_MULTI)) {
    m_bLastMerged = false;
  }
  if (r.kind != FMT_KIND_AUDIO_FEC) {
    m_core.Process(buffer);
    return result();
  }
  // Kind 5: the talk packet, then the repair packet riding behind its payload list.
  const std::uint8_t* payload = nullptr;
  int payloadLength = 0;
  if (fmt_get_payload(&r, &payload, &payloadLength) != 0) {
    VELM_LOG(VELM_LOG_INFO, "[ERROR] CFECDec: Fmt error.\n");
    return result();
  }
  // `rest` is what follows the first payload: a marker of 2, 1 or 0 bytes by the length flags,
  // then the repair packet. With 300 bytes, a payload ending at 200 and FMT_F3_LEN16, rest is 100,
  // the repair packet starts at 202 with 98 bytes, and the talk part keeps 200.
  const int rest = r.remaining;
  const int marker = (r.flags & FMT_F3_LEN16) ? 2 : ((r.flags & FMT_F3_LEN8) ? 1 : 0);
  const std::uint8_t* carrier = payload + payloadLength + marker;
  const int carrierLength = rest - marker;
  // Shortens the received buffer in place; the repair bytes stay behind the new end and are copied
  // out after the core has had the talk part.
  buffer->m_nLength = length - rest;
  data[0] = 0;
  m_core.Process(buffer);
  if (rest > 3 && carrierLength > 0) {
    CDatBuf* out = nullptr;
    if (GetOutputBuffer(&out) == 0 && out != nullptr) {
      if (out->GetData() != nullptr && out->GetCapacity() >= carrierLength) {
        std::memcpy(out->GetData(), carrier, static_cast<size_t>(carrierLength));
        out->m_nLength = carrierLength;
        out->m_uFlags = DATBUF_FLAG_USERID | DATBUF_FLAG_NET;
        const bool hasUid = (buffer->m_uFlags & DATBUF_FLAG_USERID) != 0;
        out->m_uUserIdLow = hasUid ? buffer->m_uUserIdLow : 0;
        out->m_uUserIdHigh = hasUid ? buffer->m_uUserIdHigh : 0;
        m_core.Process(out);
      }
      out->Release();
    }
  }
  m_bLastMerged = true;
  return result();
}

int CFECDecParser::ProcessOutput(int pin, CDatBuf* buffer) {
  if (buffer == nullptr) return SP_ENG_E_POINTER;
  if (pin != 0) {
    if (!m_bOutputReady || buffer->GetData() == nullptr || buffer->GetCapacity() < 8) {
      return kFecDecNoMoreOutput;
    }
    m_bOutputReady = false;
    std::memcpy(buffer->GetData(), m_outputValue, sizeof m_outputValue);
    buffer->m_nLength = 8;
    return SP_ENG_NO_MORE_ITEMS;
  }
  CDatBuf* queued = nullptr;
  m_outQueue.Pop(&queued);
  if (queued == nullptr) return kFecDecNoMoreOutput;
  queued->CopyTo(buffer);
  queued->Release();
  buffer->m_nRecvBitRate = m_nEstimate;
  buffer->m_nFecRedundancy = m_core.LastGroupM();
  // After a merged packet the size covers talk and repair: N = 4 and M = 2 give 6, otherwise 4.
  buffer->m_nFecGroupSize = m_core.LastGroupN() + (m_bLastMerged ? m_core.LastGroupM() : 0);
  return m_outQueue.IsEmpty() ? SP_ENG_NO_MORE_ITEMS : SP_ENG_MORE_ITEMS;
}

int CFECDecParser::SendPacket(CDatBuf* buffer) {
  if (buffer == nullptr) return -1;
  if (buffer->m_uFlags & DATBUF_FLAG_EOS) {
    m_outQueue.Push(buffer);
    VELM_LOG(VELM_LOG_INFO, "CFECDecParser::SendPacket receive EOS");
    return 0;
  }
  fmt_reader r;
  if (buffer->GetData() == nullptr ||
      fmt_parse_packet(buffer->GetData(), buffer->m_nLength, &r) != 0) {
    VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec] Decode packet Header fmt error.\n");
    return -1;
  }
  // The oldest number goes before the search, so a full list compares against 39. A number pushed
  // out this way would pass again.
  if (m_passed.size() >= kFecDecPassedMax) m_passed.pop_front();
  if (std::find(m_passed.begin(), m_passed.end(), r.seq) != m_passed.end()) return -1;
  m_passed.push_back(r.seq);
  m_outQueue.Push(buffer);
  return 0;
}

int CFECDecParser::GetOutputBuffer(CDatBuf** out) {
  if (m_pNotify == nullptr) return -1;
  return m_pNotify->GetOutputBuffer(0, out);
}

int CFECDecParser::SetOutputValue(const std::uint8_t* value) {
  if (value == nullptr) return -1;
  std::memcpy(m_outputValue, value, sizeof m_outputValue);
  m_bOutputReady = true;
  return 0;
}

int CFECDecParser::ReportEvent(int code, void* record) {
  if (code != 3001 || m_pEventHandler == nullptr || m_pEventContext == nullptr) return -1;
  // The handler gets the address of this local, not the record itself; both locals are valid only
  // until the handler returns.
  void* slot = record;
  std::int32_t zero = 0;
  return m_pEventHandler(m_pEventContext, 3001, &slot, &zero);
}

int CFECDecParser::SendWindowEvent(void* window) {
  if (m_pNotify == nullptr) return -1;
  return m_pNotify->SendDownstreamEvent(0, 2, reinterpret_cast<std::intptr_t>(window), 0);
}

void CFECDecParser::EstimateBitRate(int packetLength) {
  const std::int64_t t = SysGetWallClockMs();
  if (!m_bStarted) {
    m_bStarted = true;
    m_llFirstMs = t;
    m_llPeriodStartMs = t;
    m_llNewestMs = t;
  }
  if (t > m_llNewestMs) {
    // Each millisecond since the newest one clears the bucket it is about to reuse, which keeps
    // m_llSum equal to the sum of the buckets. From 1000 to 1003 this clears buckets 500, 0 and 1.
    // After 501 steps the whole ring is empty, hence the cap. If the clock steps back, nothing is
    // cleared and the bytes join an older bucket.
    const std::int64_t steps = std::min<std::int64_t>(t - m_llNewestMs, 501);
    for (std::int64_t k = 1; k <= steps; ++k) {
      const auto idx = static_cast<size_t>(((m_llNewestMs + k) % 501 + 501) % 501);
      m_llSum -= m_buckets[idx];
      m_buckets[idx] = 0;
    }
    m_llNewestMs = t;
  }
  const int counted = std::max(packetLength - 15, 0);
  m_buckets[static_cast<size_t>((t % 501 + 501) % 501)] += counted;
  m_llSum += counted;
  // The window is about half a second, so x 2 gives bytes per second and x 8 bits: 5000 bytes make
  // 80000 bit/s.
  const auto rate = static_cast<std::int32_t>(std::llround(static_cast<double>(m_llSum) * 16.0));
  ++m_nSamples;
  // The count is raised first, so sample 1 lands in slot 1 and sample 200 in slot 0. From then on
  // the whole array is filled and can be averaged.
  m_history[m_nSamples % 200] = Sample{rate, m_core.PreviousLossRate()};
  std::int64_t value = rate;
  if (m_nSamples >= 200) {
    std::int64_t total = 0;
    for (const Sample& s : m_history) {
      // Raises the rate by the loss: 80000 at a loss of 500 (5 %) counts as 84000. The product is
      // 64-bit because a rate of 300000 would already overflow 32 bits.
      total += (static_cast<std::int64_t>(s.loss) + 10000) * s.rate / 10000;
    }
    value = total / 200;
  }
  const auto v = static_cast<std::int32_t>(value);
  if (t - m_llFirstMs < 2000) m_nEstimate = std::max(m_nEstimate, v);
  m_periodMax[m_nPeriod] = std::max(m_periodMax[m_nPeriod], v);
  // Checked only when a talk packet arrives, so a period lasts at least 2 s and longer over a
  // pause. The estimate holds from the end of the first period until the second closes; maxima of
  // 80000 and 60000 then give 70000.
  if (t - m_llPeriodStartMs >= 2000) {
    if (++m_nPeriod == 2) {
      m_nEstimate = (m_periodMax[0] + m_periodMax[1]) / 2;
      m_periodMax[0] = m_periodMax[1] = 0;
      m_nPeriod = 0;
    }
    m_llPeriodStartMs = t;
  }
}

}  // namespace VELM_AACLIB_SDK
