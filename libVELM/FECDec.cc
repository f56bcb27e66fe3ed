/*
 * Takes in network packets, passes audio on to a sink and rebuilds lost audio packets from
 * Reed-Solomon repair packets. `Process` sorts by packet kind: audio is forwarded at once and then
 * stored, while a repair packet is stored and is what triggers a recovery attempt on its group.
 * Rebuilt packets go to the same sink, so they leave after later audio and out of sequence. With
 * statistics switched on, stored audio also feeds loss, burst and jitter figures kept over sliding
 * sequence windows. `FullReset` clears the store at once, but only flags the statistics, which
 * restart at the next packet they see.
 */
#include "libVELM/FECDec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libStreamFramework/DatBuf.h"

namespace VELM_AACLIB_SDK {

namespace {

// s in [a, b) in 16-bit sequence order: the range wraps when b lies 32769 or more below a.
bool FecDecInRange(int s, int a, int b) {
  // Example: a = 65500 and b = 39 (75 packets on) differ by 65461, so 65510 and 10 are both inside
  // and 39 is outside.
  if (a - b >= 32769) return s >= a || s < b;
  return s >= a && s < b;
}

}  // namespace

// The sink is called without a null check, so it must be valid whenever packets are processed.
CFECDec::CFECDec(CFECDecSink* sink) : m_pSink(sink) {}

void CFECDec::FullReset() {
  std::memset(m_rebuilt, 0, sizeof m_rebuilt);
  m_store.Init();
  // The new window needs a starting sequence number, so the statistics reset waits for the next
  // packet that reaches `Statistics`.
  m_bResetRequested = true;
}

void CFECDec::Process(CDatBuf* buffer) {
  if (buffer == nullptr) return;
  // Tested before the data check, so an end-of-stream buffer may be empty and still reach the
  // sink.
  if (buffer->m_uFlags & DATBUF_FLAG_EOS) {
    VELM_LOG(VELM_LOG_INFO, " CFECDec: DBF_EOS.\n");
    FullReset();
    m_pSink->SendPacket(buffer);
    return;
  }
  if (buffer->GetData() == nullptr || buffer->m_nLength <= 0) return;
  fmt_reader r;
  if (fmt_parse_packet(buffer->GetData(), buffer->m_nLength, &r) != 0) {
    VELM_LOG(VELM_LOG_INFO, "[ERROR] CFECDec: Fmt error.\n");
    return;
  }
  switch (r.kind) {
    case FMT_KIND_AUDIO:
    case FMT_KIND_AUDIO_FEC:
      AudioPktProcess(buffer);
      break;
    case FMT_KIND_CMD:
      if (r.cmd == FMT_CMD_EOS) {
        VELM_LOG(VELM_LOG_INFO, " CFECDec:  EOS pkt.\n");
        m_bResetRequested = true;
        // Set before forwarding, so the sink sees an end command packet with the same flag as an
        // end-of-stream buffer.
        buffer->m_uFlags |= DATBUF_FLAG_EOS;
        m_pSink->SendPacket(buffer);
        FullReset();
        m_bResetRequested = true;
      } else if (r.cmd == FMT_CMD_MULTI) {
        AudioPktProcess(buffer);
      }
      break;
    case FMT_KIND_FEC:
      FECPktProcess(buffer);
      break;
    case 3: {
      // The first field tells the receiver of event 3001 what the pointer is: 1 for a packet
      // buffer, 0 for the statistics record sent by `Statistics`.
      FecEventRecord record{1, buffer};
      m_pSink->ReportEvent(3001, &record);
      break;
    }
    default:
      break;
  }
}

void CFECDec::AudioPktProcess(CDatBuf* buffer) {
  const std::uint8_t* data = buffer->GetData();
  const int length = buffer->m_nLength;
  if (data == nullptr || length <= 0) {
    VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec]: AudioPktProcess get buf error.\n");
    return;
  }
  fmt_reader r;
  if (fmt_parse_packet(data, length, &r) != 0) {
    VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec]: AudioPktProcess empty packet.\n");
  }
  // Forwarding comes before storing, so audio never waits for the repair logic and a failed store
  // does not drop it. The buffer is read again below, so the sink must leave its contents intact.
  m_pSink->SendPacket(buffer);
  if (m_store.Store(false, data, length) != 0) return;
  if (fmt_parse_packet(data, length, &r) != 0) {
    VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec]: AudioPktProcess empty packet.\n");
  }
  if (const bool on = m_bStatsOn.load()) Statistics(buffer, r, on);
}

// Checks and stores one repair packet, then asks the store whether its group can be solved.
// Waiting keeps the group for a later repair packet; an error, or a rebuilt packet that does not
// parse, resets the whole store.
void CFECDec::FECPktProcess(CDatBuf* buffer) {
  const std::uint8_t* data = buffer->GetData();
  const int length = buffer->m_nLength;
  if (data == nullptr || length <= 0) {
    VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec]: FECPktProcess get buf error.\n");
    return;
  }
  fmt_reader r;
  const std::uint8_t* payload = nullptr;
  int payloadLength = 0;
  if (fmt_parse_packet(data, length, &r) != 0 ||
      fmt_get_payload(&r, &payload, &payloadLength) != 0 || payloadLength < 11) {
    VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec]: Decode RS packet Fmt error.\n");
    return;
  }
  RsHeader h;
  if (!RSHeaderParse(payload, payloadLength, &h, __FILE__, __LINE__)) {
    VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec] Decode RS Header packet fmt error.\n");
    return;
  }
  if (h.type != 1) return;
  if (m_store.Store(true, data, length) != 0) return;
  m_nLastN = h.n;
  m_nLastM = h.m;
  int status = m_store.CheckBookkeeping();
  if (RsHeaderCheckFrom(&h, "libVELM/FECCDec", __LINE__) != 0) {
    VELM_LOG(VELM_LOG_INFO, "[ERROR][FECCDec]: The input header error.\n");
    status = RSDataGroupReceive::kError;
  }
  // A bad header skips `Collect` but still reaches `UpdateStatistics`, so failed groups are
  // reported there too.
  if (status != RSDataGroupReceive::kError) status = m_store.Collect(h);
  m_store.UpdateStatistics(h, status);
  if (status == RSDataGroupReceive::kWaiting) return;
  if (status == RSDataGroupReceive::kError) {
    VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec]: Recovery Redundant Packet error, [Rs SN = %d]. \n",
             h.sequence);
    m_store.ResetAll();
    return;
  }
  if (!Recover(h, buffer)) {
    VELM_LOG(VELM_LOG_INFO, "[ERROR][CFECDec]: Recovery Redundant Packet error, [Rs SN = %d]. \n",
             h.sequence);
    m_store.ResetAll();
  }
}

// False when a rebuilt packet did not parse (the caller resets the store).
bool CFECDec::Recover(const RsHeader& h, CDatBuf* repair) {
  RsSymbol symbols[31];
  int count = 0;
  if (m_store.Assemble(h, symbols, &count) != 0) {
    VELM_LOG(VELM_LOG_INFO,
             "[ERROR][CFECDec]: Assemble Recovery Matrix error, recovery process abort. \n");
    m_store.RemoveGroup();
    return true;
  }
  const int n = std::min<int>(h.n, kRsMaxSpeech);
  const int m = std::min<int>(h.m, kRsMaxParity);
  const int length = h.length;
  // Fewer than n symbols cannot be solved, and more than n + m contradicts the header; both are
  // logged as a broken group.
  if (count < n || count > n + m) {
    m_store.LogBrokenGroup(h, count, SysGetTickCount());
    m_store.EdgeCheck();
    return true;
  }
  // Every source and parity symbol arrived, so there is nothing to rebuild.
  if (count == n + m) {
    m_store.EdgeCheck();
    return true;
  }
  std::uint8_t* rebuilt[kRsMaxSpeech];
  for (int i = 0; i < kRsMaxSpeech; ++i) rebuilt[i] = m_rebuilt[i];
  if (m_decoder.Decode(n, m, length, symbols, count, rebuilt) != 0) {
    m_store.EdgeCheck();
    return true;
  }
  // Only source packets are rebuilt for output, not parity. The count lets the loop stop as soon
  // as the last gap has been handled.
  const int missing = n - m_store.GroupTalkKeysStored();
  bool ok = true;
  int emitted = 0;
  for (int i = 0; i < n && emitted < missing; ++i) {
    if (m_store.SourcePresent(i)) continue;
    ++emitted;
    CDatBuf* out = nullptr;
    if (m_pSink->GetOutputBuffer(&out) != 0 || out == nullptr) return true;  // group stays
    if (out->GetData() == nullptr || out->GetCapacity() < length) {
      // Each path after a successful `GetOutputBuffer` must release the buffer once; here that
      // happens before the early return.
      out->Release();
      return true;
    }
    out->m_nLength = length;
    out->m_uFlags = DATBUF_FLAG_USERID | DATBUF_FLAG_NET;
    // A rebuilt packet has no network arrival of its own, so it takes the user id of the repair
    // packet that completed the group.
    out->m_uUserIdLow = repair->m_uUserIdLow;
    out->m_uUserIdHigh = repair->m_uUserIdHigh;
    std::memcpy(out->GetData(), m_rebuilt[i], static_cast<size_t>(length));
    fmt_reader r;
    if (fmt_parse_packet(out->GetData(), length, &r) != 0) {
      VELM_LOG(VELM_LOG_INFO,
               "[ERROR] CFECDec: Recovery Redundant Packet Formate error [SN = %d]\n", r.seq);
      ok = false;
    } else {
      // In 16-bit sequence order, so a group across the wrap is judged right.
      const int offset = static_cast<std::int16_t>(static_cast<std::uint16_t>(r.seq - h.sequence));
      // Example with n = 4: group sequence 2 and packet 65535 give an offset of -3, which is
      // accepted. A packet outside the range is logged and not sent, but does not make the
      // function return false.
      if (offset < -n || offset >= n) {
        VELM_LOG(VELM_LOG_INFO,
                 "[ERROR] CFECDec: Recovery Redundant Packet Formate error [SN = %d]\n", r.seq);
        VELM_LOG(
            VELM_LOG_INFO, "[ERROR] CFECDec: Recovery Redundant Packet Should be: [SN = %d, %d)]\n",
            static_cast<std::uint16_t>(h.sequence - n), static_cast<std::uint16_t>(h.sequence + n));
      } else {
        m_pSink->SendPacket(out);
      }
    }
    out->Release();
  }
  m_store.EdgeCheck();
  // On a parse failure the group is left in place, because the caller then resets the whole store.
  if (ok) m_store.RemoveGroup();
  return ok;
}

// Restarts the windows at sequence `s`: the current one is [s, s + 75) and the next [s + 75, s +
// 150). Durations count 10000 units per ms, so 200000 is 20 ms and 1500 ms holds 75 packets.
// `m_uLossAcc` is not touched, so its running sum carries on across resets.
void CFECDec::StatsReset(std::uint16_t s) {
  m_nTotal = m_nWindowCount = m_nNextCount = 0;
  m_uW0 = s;
  m_nDuration = 200000;
  m_uW1 = static_cast<std::uint16_t>(s + 75);
  m_uW2 = static_cast<std::uint16_t>(s + 150);
  m_nWindowMs = 1500;
  m_nJitter = 0;
  m_nMaxJitter = 0;
  m_bFirstPacket = true;
  m_nPrevSeq = 0;
  m_nLossRate = 0;
  std::memset(reinterpret_cast<std::uint8_t*>(m_record) + 12, 0, 16);
  std::memset(m_bitmap, 0, sizeof m_bitmap);
  std::memset(m_nextBitmap, 0, sizeof m_nextBitmap);
  m_nBurst = 100;
  m_nHighLoss = 0;
  m_nMark = m_uW1;
}

void CFECDec::Statistics(CDatBuf* buffer, const fmt_reader& r, bool on) {
  const int s = r.seq;
  const std::int64_t t = fmt_samples_to_time(&r, r.timestamp);
  const std::int64_t arrival = buffer->m_llTimestamp;
  if (on != m_bStatsOnBefore) {
    StatsReset(static_cast<std::uint16_t>(s));
    m_bStatsOnBefore = on;
  }
  // Only two packets in direct sequence give a usable frame duration, since a gap would inflate
  // it. A previous sequence of 0 counts as unset.
  if (m_nPrevSeq != 0 && m_nPrevSeq == s - 1) {
    m_nDuration = static_cast<std::int32_t>(std::max<std::int64_t>(t - m_llPrevTime, 200000));
  }
  // Example: 20 ms packets give 1500 / 20 = 75, and 60 ms packets give 25.
  auto packetsPerWindow = [this] { return 1500 / (std::max(m_nDuration, 200000) / 10000); };
  // A new duration changes the window size, so counting restarts at the old window's end. The flag
  // makes the next close reuse the earlier loss rate, as the count no longer matches a full
  // window.
  if (m_nDuration != m_nLastDuration) {
    const int k = packetsPerWindow();
    m_bDurationChanged = true;
    m_nLastDuration = m_nDuration;
    m_nWindowCount = 0;
    m_nWindowMs = 1500;
    m_uW0 = m_uW1;
    m_uW1 = static_cast<std::uint16_t>(m_uW0 + k);
    m_uW2 = static_cast<std::uint16_t>(m_uW0 + 2 * k);
  }
  m_nPrevSeq = s;
  m_llPrevTime = t;
  if (m_bResetAtFirst) {
    StatsReset(static_cast<std::uint16_t>(s));
    m_bResetAtFirst = false;
  }
  if (m_bResetRequested) {
    StatsReset(static_cast<std::uint16_t>(s));
    m_bResetRequested = false;
  }
  int k = packetsPerWindow();
  if (s >= m_nMark) {
    m_window = FecWindowEvent{m_nMark, m_nMark + k, m_nDuration};
    m_pSink->SendWindowEvent(&m_window);
    m_nMark += k;
  }
  // The current window closes only when the next is half over or already full, which leaves late
  // packets time to be counted. Example across the wrap: w0 = 65500, w1 = 39, w2 = 114 give a
  // midpoint of 76; 80 closes the window, while a late 65510 does not because it is not below w2.
  const int w0 = m_uW0, w1 = m_uW1, w2 = m_uW2;
  const int span = static_cast<std::uint16_t>(w1 - w0);
  bool close = m_nNextCount >= span;
  if (!close) {
    if (w2 - w1 >= -32768) {
      close = s >= (w1 + w2) / 2 && (w1 - w0 >= -32768 || s < w2);
    } else {
      const int mid = ((w1 + w2 + 65536) / 2) % 65536;
      close = s >= mid && s - mid <= 32767;
    }
  }
  if (close) {
    if (span >= 2) {
      if (buffer->m_uFlags & DATBUF_FLAG_USERID) {
        m_record[1] = static_cast<std::int32_t>(buffer->m_uUserIdLow);
        m_record[2] = static_cast<std::int32_t>(buffer->m_uUserIdHigh);
      } else {
        m_record[1] = static_cast<std::int32_t>(r.uid & 0xFFFF);
        m_record[2] = 0;
      }
      if (m_nTotal == 0) {
        m_nLossRate = 0;
      } else {
        // Loss is in hundredths of a percent: 72 of 75 packets gives 3 * 10000 / 75 = 400, or 4%.
        // If the count exceeds the span, the former rate stays instead of turning negative.
        if (span >= m_nWindowCount) {
          if (m_bDurationChanged) {
            m_nLossRate = m_nPrevLossRate;
            VELM_LOG(VELM_LOG_INFO, "[CFECDec] Use old loss Rate %d.\n", m_nLossRate);
            const int rsLoss = m_store.Stats().talkLossRate;
            if (m_nLossRate == 0 && rsLoss >= 1) {
              m_nLossRate = rsLoss * 100;
              VELM_LOG(VELM_LOG_INFO, "[CFECDec] Use RS calculated loss Rate %d.\n", m_nLossRate);
            }
          } else {
            m_nLossRate = (span - m_nWindowCount) * 10000 / span;
            m_nPrevLossRate = m_nLossRate;
          }
        }
        m_bDurationChanged = false;
      }
      // An 8-bit running sum that wraps: 200 plus 400 / 4 becomes 44.
      m_uLossAcc = static_cast<std::uint8_t>(m_uLossAcc + m_nLossRate / 4);
      m_record[6] = m_uLossAcc;
      int runs = 0;
      for (int i = 1; i < span; ++i) {
        // Counts a loss run where a missing packet is followed by a received one, so a gap
        // reaching the window's end is not counted. This must precede the copy of the next
        // window's bitmap below.
        if (m_bitmap[(i - 1) % 75] == 0 && m_bitmap[i % 75] == 1) ++runs;
      }
      const int lost = span >= m_nWindowCount ? span - m_nWindowCount : 0;
      for (int i = 0; i < span; ++i) m_bitmap[i % 75] = m_nextBitmap[i % 75];
      // Mean run length in hundredths, at least 100: 6 lost packets in 2 runs give 300.
      m_nBurst = (runs != 0 && lost != 0 && runs < lost) ? std::max(lost * 100 / runs, 100) : 100;
      m_record[5] = span * (m_nDuration / 10000);
      m_record[3] = m_nMaxJitter;
      m_nMaxJitter = m_nJitter;
      // Packets already counted for the next window become the new window's starting count.
      m_nTotal = m_nWindowCount = m_nNextCount;
      m_nNextCount = 0;
      m_nJitter = 0;
      std::memset(m_nextBitmap, 0, sizeof m_nextBitmap);
      const RsGroupStats& g = m_store.Stats();
      m_record[7] = m_nLossRate;
      m_record[8] = m_nBurst;
      m_record[9] = g.readyRate;
      m_record[10] = g.useRate;
      m_record[11] = g.talkLossRate;
      m_record[14] = g.brokenTotal;
      m_record[15] = g.groupsTotal;
    }
    if (m_nLossRate < 7000) {
      m_nHighLoss = 0;
    } else if (m_nHighLoss++ >= 2) {
      StatsReset(static_cast<std::uint16_t>(s));
    }
    FecEventRecord record{0, m_record};
    m_pSink->ReportEvent(3001, &record);
    m_nWindowMs = 1500;
    k = packetsPerWindow();
    // The next window becomes the current one, so bits recorded relative to the old `m_uW1` keep
    // their positions.
    m_uW0 = m_uW1;
    m_uW1 = static_cast<std::uint16_t>(m_uW0 + k);
    m_uW2 = static_cast<std::uint16_t>(m_uW0 + 2 * k);
    m_window = FecWindowEvent{m_uW0, m_uW1, m_nDuration};
    m_pSink->SendWindowEvent(&m_window);
  }
  // Counting follows the close, so this packet is placed in the windows as they stand after the
  // slide.
  ++m_nTotal;
  if (FecDecInRange(s, m_uW0, m_uW1)) {
    m_bitmap[static_cast<std::uint16_t>(s - m_uW0) % 75] = 1;
    ++m_nWindowCount;
  }
  if (FecDecInRange(s, m_uW1, m_uW2)) {
    m_nextBitmap[static_cast<std::uint16_t>(s - m_uW1) % 75] = 1;
    ++m_nNextCount;
  }
  if (m_bFirstPacket) {
    m_nJitter = 0;
    m_bFirstPacket = false;
  } else {
    // Unwraps the sequence step: from 65534 to 2 is -65532, corrected to 4. Reordered packets give
    // a negative step.
    int ds = s - m_uLastSeq;
    if (ds >= 32769) ds -= 65536;
    if (ds <= -32769) ds += 65536;
    const std::int64_t u =
        (arrival - m_llLastArrival) - static_cast<std::int64_t>(ds) * m_nDuration;
    const std::int64_t magnitude = u < 0 ? -u : u;
    // Jitter is the gap between actual and expected arrival spacing, in ms: 35 ms between
    // neighbours 20 ms apart gives 15. A deviation of 2001 ms or more is recorded as 0, so a long
    // pause does not dominate the maximum.
    m_nJitter = magnitude < 20010000 ? static_cast<std::int32_t>(magnitude / 10000) : 0;
  }
  m_llLastArrival = arrival;
  m_uLastSeq = static_cast<std::uint16_t>(s);
  m_nMaxJitter = std::max(m_nMaxJitter, m_nJitter);
}

}  // namespace VELM_AACLIB_SDK
