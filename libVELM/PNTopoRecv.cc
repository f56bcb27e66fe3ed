// The talk topology's per-user receive state: muting users, clearing receive state, the receive
// statistics the receive nodes report, their readers, the receive-quality thread and the module
// report.

#include <cstring>
#include <mutex>

#include "libFormat/format.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libStreamFramework/DatBuf.h"
#include "libVELM/FECDec.h"
#include "libVELM/FECDecParser.h"
#include "libVELM/FECEnc.h"
#include "libVELM/PNDec.h"
#include "libVELM/PNEnc.h"
#include "libVELM/PNTopo.h"
#include "libVELM/dmx.h"

namespace VELM_AACLIB_SDK {

namespace {

// Built on first call and shared by every CPnTopo in the process. OnUserLeft locks it before the
// topology's own m_storeLock; code that needs both has to keep that order or two threads can block
// each other.
std::mutex& UserLeftMutex() {
  static std::mutex mu;
  return mu;
}

// Copies the value in the host's byte order, so the result is little-endian only on a
// little-endian host. memcpy lets p sit at any offset of the summary entry without an alignment
// fault.
void TopoPutLe32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// A plain search without a lock: callers hold m_storeLock for the search and for as long as they
// use the pointer, because adding to or erasing from m_users can invalidate it. An unknown id
// gives null.
RecvUserRecord* CPnTopo::FindUser(std::uint32_t uidLo, std::uint32_t uidHi) {
  for (RecvUserRecord& r : m_users) {
    if (r.uidLo == uidLo && r.uidHi == uidHi) return &r;
  }
  return nullptr;
}

// Drops the stored statistics but leaves m_departed as it is, so ids noted by OnUserLeft outlive a
// clear.
void CPnTopo::ClearRecvStore() {
  CSysAutoLock g(&m_storeLock);
  m_users.clear();
}

// Passes the change to each channel that has a decoder and skips the rest, so 0 does not tell the
// caller that the user was found on a channel.
int CPnTopo::EnableSpeakerByUid(bool enable, std::uint32_t uidLo, std::uint32_t uidHi) {
  if (m_pChannels == nullptr) return SP_ENG_E_POINTER;
  for (int i = 0; i < m_nChannels; ++i) {
    if (m_pChannels[i].pnDec != nullptr)
      m_pChannels[i].pnDec->SetSpeakerEnabled(enable, uidLo, uidHi);
  }
  return 0;
}

// Ends reception for each active user who is not in the given list. An empty list therefore clears
// everybody, and so does a null id array with a count the check below lets through.
int CPnTopo::WhiteListClearAudioRecvState(const std::uint32_t* uidLo, const std::uint32_t* uidHi,
                                          int count) {
  const int channels = m_pDmx != nullptr ? m_pDmx->ChannelCountLocked() : 0;
  // Both sides are compared as unsigned, so a negative count turns into a huge number and is
  // refused: -1 becomes 4294967295. Without a demultiplexer channels is 0 and just a count of 0
  // gets past.
  if (static_cast<unsigned>(channels) < static_cast<unsigned>(count)) {
    VELM_LOG(2, "%s, nListNum: %d > nStrmCnt: %d", "WhiteListClearAudioRecvState", count, channels);
    return 0;
  }
  if (!m_bStarted || m_pDmx == nullptr || channels <= 0 || m_pNetSrc == nullptr) return 0;
  std::vector<std::uint64_t> users;
  m_pDmx->ActiveUsersLocked(&users);
  for (const std::uint64_t uid : users) {
    VELM_LOG(2, "%s, UID:%llu, DCS_STRM", "WhiteListClearAudioRecvState",
             static_cast<unsigned long long>(uid));
    bool listed = false;
    for (int j = 0; j < count && uidLo != nullptr && uidHi != nullptr; ++j) {
      // The list holds ids as two halves while the demultiplexer reports them whole: high 1 and
      // low 2 join to 0x100000002. The high half is widened before the shift, as shifting a 32-bit
      // value by 32 is undefined.
      const std::uint64_t id = (static_cast<std::uint64_t>(uidHi[j]) << 32) | uidLo[j];
      if (id == uid) listed = true;
    }
    if (count == 0 || !listed) {
      m_pNetSrc->ReceiveEOS(static_cast<std::uint32_t>(uid), static_cast<std::uint32_t>(uid >> 32));
      VELM_LOG(2, "Info]%s, Clear recv state of uin %ld\n", "WhiteListClearAudioRecvState",
               static_cast<long>(uid));
    }
  }
  return 0;
}

// The unconditional form of WhiteListClearAudioRecvState: the active ids are collected first, then
// each is split into its low and high half for ReceiveEOS. A topology that is not started counts
// as success with nothing to clear.
int CPnTopo::ClearAudioRecvState() {
  VELM_LOG(2, "_ClearAudioRecvState\n");
  if (!m_bStarted || m_pDmx == nullptr || m_pNetSrc == nullptr) return 0;
  std::vector<std::uint64_t> users;
  m_pDmx->ActiveUsersLocked(&users);
  for (const std::uint64_t uid : users) {
    m_pNetSrc->ReceiveEOS(static_cast<std::uint32_t>(uid), static_cast<std::uint32_t>(uid >> 32));
    VELM_LOG(2, "Info]Clear recv state of uin %ld\n", static_cast<long>(uid));
  }
  return 0;
}

// Sets the gate that the list readers and the FEC and delay events test, then tells the FEC
// decoders and the sink, which keep switches of their own.
int CPnTopo::EnableRecvStat(int value) {
  m_bRecvStat = value;
  for (int i = 0; i < m_nChannels; ++i) {
    if (m_pChannels[i].fecDec != nullptr) m_pChannels[i].fecDec->SetStatsOn(value != 0);
  }
  if (m_pNetSink != nullptr) m_pNetSink->SetStatEnabled(value != 0);
  // The flag is already 0 here, so FEC and delay events that start later no longer reach the
  // store. Jitter events do not test it and can still add users.
  if (value == 0) ClearRecvStore();
  return 0;
}

// Counts every stored user, including one known just from a delay or jitter event, and does so
// whatever m_bRecvStat says. A null count is accepted here, whereas GetRecvUserCount turns it into
// -1.
int CPnTopo::GetRsFecStatCount(int* count) {
  CSysAutoLock g(&m_storeLock);
  if (count != nullptr) *count = static_cast<int>(m_users.size());
  return 0;
}

int CPnTopo::GetRecvUserCount(int* count) {
  if (count == nullptr) return -1;
  return GetRsFecStatCount(count);
}

namespace {
// Lays out one nine-word record, so out needs room for 36 bytes. The FEC words are picked out of
// order, and the last two, fec[14] and fec[15], are the pair GetRsFecStatList adds up for its
// percentage.
void WriteFecStat(const RecvUserRecord& r, std::int32_t* out) {
  out[0] = static_cast<std::int32_t>(r.uidLo);
  out[1] = static_cast<std::int32_t>(r.uidHi);
  out[2] = r.fec[9];
  out[3] = r.fec[10];
  out[4] = r.fec[11];
  out[5] = r.fec[8];
  out[6] = r.fec[3];
  out[7] = r.fec[14];
  out[8] = r.fec[15];
}
}  // namespace

// On entry *count is the capacity in nine-word records, on return the number written. A negative
// capacity passes the first check but stops the loop at once, giving 0 records. With statistics
// off, *percent keeps the caller's value.
int CPnTopo::GetRsFecStatList(void* records, int* count, std::uint32_t* percent) {
  if (records == nullptr || count == nullptr || percent == nullptr || *count == 0) return -1;
  if (m_bRecvStat == 0) {
    *count = 0;
    return 0;
  }
  CSysAutoLock g(&m_storeLock);
  auto* out = static_cast<std::int32_t*>(records);
  int n = 0;
  // 64-bit sums, since adding several 32-bit counters and then multiplying by 100 could overflow
  // 32 bits. They cover the users that fitted into the output, not the whole store.
  std::uint64_t broken = 0, groups = 0;
  for (const RecvUserRecord& r : m_users) {
    if (n >= *count) break;
    WriteFecStat(r, out + n * 9);
    broken += static_cast<std::uint32_t>(r.fec[14]);
    groups += static_cast<std::uint32_t>(r.fec[15]);
    ++n;
  }
  *count = n;
  // Integer division rounds down: 3 broken of 40 groups is 300 / 40, reported as 7. With no groups
  // the division is skipped and *percent is left untouched.
  if (groups != 0) *percent = static_cast<std::uint32_t>(broken * 100 / groups);
  return 0;
}

// Here *count goes in as the number of stored records to look through, counted from the front, and
// comes back as 1 for a match or 0. The output is one nine-word record in either case.
int CPnTopo::GetRsFecStatByUid(std::uint32_t uidLo, std::uint32_t uidHi, void* record, int* count) {
  if (record == nullptr || count == nullptr || *count == 0) return -1;
  if (m_bRecvStat == 0) {
    *count = 0;
    return 0;
  }
  CSysAutoLock g(&m_storeLock);
  // Has to be read before *count is zeroed, because it bounds the search.
  const int limit = *count;
  *count = 0;
  for (int i = 0; i < static_cast<int>(m_users.size()) && i < limit; ++i) {
    if (m_users[i].uidLo == uidLo && m_users[i].uidHi == uidHi) {
      WriteFecStat(m_users[i], static_cast<std::int32_t*>(record));
      *count = 1;
      break;
    }
  }
  return 0;
}

// Same capacity contract as GetRsFecStatList but with eight words per user. The values in o[6] and
// o[7] are the smoothed ones OnFecStat keeps, not the last reported ones.
int CPnTopo::GetRecvUserList(void* records, int* count) {
  if (records == nullptr || count == nullptr || *count == 0) return -1;
  if (m_bRecvStat == 0) {
    *count = 0;
    return 0;
  }
  CSysAutoLock g(&m_storeLock);
  auto* out = static_cast<std::int32_t*>(records);
  int n = 0;
  for (const RecvUserRecord& r : m_users) {
    if (n >= *count) break;
    std::int32_t* o = out + n * 8;
    o[0] = static_cast<std::int32_t>(r.uidLo);
    o[1] = static_cast<std::int32_t>(r.uidHi);
    o[2] = r.fec[3];
    // Comes from OnPacketDelay, not from the FEC record, so it can be fresh for a user whose FEC
    // words were never reported.
    o[3] = r.delay;
    o[4] = r.fec[5];
    o[5] = r.fec[6];
    o[6] = r.fec[7];
    o[7] = r.fec[8];
    ++n;
  }
  *count = n;
  return 0;
}

int CPnTopo::GetJitterStatCount(int* count) {
  if (count == nullptr) return -1;
  CSysAutoLock g(&m_storeLock);
  *count = static_cast<int>(m_users.size());
  return 0;
}

// Works with statistics switched off too, and a capacity of 0 is a valid request that yields 0
// records.
int CPnTopo::GetJitterStatList(void* records, int* count) {
  if (records == nullptr || count == nullptr) return -1;
  CSysAutoLock g(&m_storeLock);
  auto* out = static_cast<std::int32_t*>(records);
  int n = 0;
  for (const RecvUserRecord& r : m_users) {
    if (n >= *count) break;
    std::int32_t* o = out + n * 9;
    o[0] = static_cast<std::int32_t>(r.uidLo);
    o[1] = static_cast<std::int32_t>(r.uidHi);
    // The two id words and the seven values OnJitterStat stores fill the nine-word stride. The
    // order is the one set up there, so a change in one place must be made in both.
    std::memcpy(o + 2, r.jitter, sizeof(r.jitter));
    ++n;
  }
  *count = n;
  return 0;
}

// *count is output only and does not limit the copy: the caller must have room for kSummaryEntries
// entries. The summary is not consumed, so calls between two WriteSummary runs return the same
// data.
int CPnTopo::GetQualityReport(std::uint8_t* out, int* count) {
  if (out == nullptr || count == nullptr) return SP_ENG_E_POINTER;
  CSysAutoLock g(&m_summaryLock);
  *count = m_nSummaryCount;
  std::memcpy(out, m_summary, static_cast<std::size_t>(m_nSummaryCount) * kSummaryEntryBytes);
  return 0;
}

// Collects the error words of the nodes, a missing node counting as 0, and packs them into three
// words. The caller gets a pointer to m_report itself, whose contents change with the next call.
int CPnTopo::GetModuleReport(const std::uint32_t** out) {
  std::uint32_t q1 = 0, q2 = 0;
  if (m_pPrep != nullptr) m_pPrep->GetErrorWords(&q1, &q2);
  const std::uint32_t a = m_pAec != nullptr ? m_pAec->GetStatus() : 0;
  const std::uint32_t b = m_pFecEnc != nullptr ? m_pFecEnc->GetErrorFlags() : 0;
  const std::uint32_t c =
      m_pPnEnc != nullptr ? static_cast<std::uint32_t>(m_pPnEnc->GetErrorFlags()) : 0;
  const std::uint32_t d = m_pAutoEnc != nullptr ? m_pAutoEnc->GetEncoderStatus() : 0;
  const std::uint32_t e = m_pAutoEnc != nullptr ? m_pAutoEnc->GetErrorFlags() : 0;
  const std::uint32_t f = m_pNetSrc != nullptr ? m_pNetSrc->GetErrorFlags() : 0;
  const std::uint32_t gFlags = m_pNetSink != nullptr ? m_pNetSink->GetErrorFlags() : 0;
  std::uint32_t h = 0, j = 0, k = 0, n = 0;
  {
    // QualityPass works on the channels under the same lock. If the demultiplexer's current output
    // is no valid channel index, channel 0 is reported instead.
    CSysAutoLock g(&m_qualityLock);
    int ch = m_pDmx != nullptr ? m_pDmx->CurrentOutput() : 0;
    if (ch < 0 || ch >= m_nChannels) ch = 0;
    if (m_pChannels[ch].pnDec != nullptr)
      h = static_cast<std::uint32_t>(m_pChannels[ch].pnDec->GetErrorFlags());
    if (m_pChannels[ch].autoDec != nullptr) {
      j = m_pChannels[ch].autoDec->GetErrorFlags();
      k = m_pChannels[ch].autoDec->GetDecoderStatus();
    }
    if (m_pMix != nullptr) n = m_pMix->GetErrorBits();
  }
  m_report[0] |= VelmDeviceErrorCode();
  // ORed in, so a bit once seen stays set over later calls. The shifts leave q1 8 bits, q2 and b 6
  // each, c 1, h 2, e 4, j 3 and f 2; a wider value would run into its neighbour. A b of 3 sets
  // bits 14 and 15.
  m_report[1] |= q1 | q2 << 8 | b << 14 | c << 20 | h << 21 | e << 23 | j << 27 | f << 30;
  // The low 15 bits accumulate like word 1, while the fields from bit 16 up are replaced on each
  // call and show the present state. The mask keeps the old upper fields from being ORed back in.
  m_report[2] = ((k << 9 | d | m_report[2]) & 0x7FFF) | a << 16 | gFlags << 25 | n << 27;
  if (out != nullptr) *out = m_report;
  return 0;
}

int CPnTopo::GetEngineStat(void* record) {
  if (record == nullptr) return SP_ENG_E_POINTER;
  // The record must hold kEngineStatRecordBytes. Apart from the two words set below it goes back
  // as zeros.
  std::memset(record, 0, kEngineStatRecordBytes);
  auto* words = static_cast<std::int32_t*>(record);
  if (m_pNetSink != nullptr) words[0] = m_pNetSink->GetSendQueuePeak();
  // Capped at 6, so eight channels are reported as 6.
  words[1] = m_nChannels < 6 ? m_nChannels : 6;
  return 0;
}

// ---- statistics events ----

int CPnTopo::OnRecvStatEvent(void* topology, int event, void* data1, void* data2) {
  auto* self = static_cast<CPnTopo*>(topology);
  if (self == nullptr || data1 == nullptr) return 0;
  // data1 is the address of a slot, not the payload: the slot holds a pointer for 3001, 3003 and
  // 3004 and the low half of the user id for 3002. Hence the extra dereference in each case.
  switch (event) {
    case 3001: {
      auto* rec = *static_cast<FecEventRecord**>(data1);
      if (rec == nullptr) return 0;
      if (rec->kind == 0) {
        if (self->m_bRecvStat == 0) return 0;
        if (self->m_pNetSink == nullptr) return SP_ENG_E_POINTER;
        return self->OnFecStat(static_cast<const std::int32_t*>(rec->pointer));
      }
      if (rec->kind == 1 && rec->pointer != nullptr) {
        // A received kind-3 buffer: held and given back, nothing else.
        auto* buffer = static_cast<CDatBuf*>(rec->pointer);
        buffer->AddRef();
        buffer->Release();
      }
      return 0;
    }
    case 3003:
      return self->OnPacketDelay(reinterpret_cast<void*>(*static_cast<std::intptr_t*>(data1)));
    case 3002: {
      const auto lo = static_cast<std::uint32_t>(*static_cast<std::intptr_t*>(data1));
      // The high half travels in a second slot; without one the id is taken as a plain 32-bit id
      // with high half 0.
      const auto hi =
          data2 != nullptr ? static_cast<std::uint32_t>(*static_cast<std::intptr_t*>(data2)) : 0u;
      return self->OnUserLeft(lo, hi);
    }
    case 3004: {
      auto* rec = reinterpret_cast<const JitterStatRecord*>(*static_cast<std::intptr_t*>(data1));
      return self->OnJitterStat(rec);
    }
    default:
      return 0;
  }
}

// Words 1 and 2 of the record are the user id. A new user's record is stored as it comes; for a
// known user words 7 and 8 are smoothed against the stored values and the others replaced.
int CPnTopo::OnFecStat(const std::int32_t* record) {
  if (record == nullptr) return 0;
  const auto lo = static_cast<std::uint32_t>(record[1]);
  const auto hi = static_cast<std::uint32_t>(record[2]);
  CSysAutoLock g(&m_storeLock);
  RecvUserRecord* r = FindUser(lo, hi);
  if (r == nullptr) {
    RecvUserRecord fresh;
    fresh.uidLo = lo;
    fresh.uidHi = hi;
    std::memcpy(fresh.fec, record, sizeof(fresh.fec));
    m_users.push_back(fresh);
    return 0;
  }
  // These three are saved first because the copy below overwrites them.
  const std::int32_t oldLoss = r->fec[7];
  // The old burst value enters with a floor of 100, so a stored 40 counts as 100 in the average
  // and also when it is kept.
  const std::int32_t oldBurst = r->fec[8] > 100 ? r->fec[8] : 100;
  const std::int32_t delayWord = r->fec[4];
  // The record's first 16 words, except the end-to-end delay word.
  std::memcpy(r->fec, record, 16 * sizeof(std::int32_t));
  r->fec[4] = delayWord;
  const std::int32_t loss = record[7];
  const std::int32_t burst = record[8];
  // Each new report weighs as much as all the history: loss 1000 after 3000 gives 2000, and burst
  // 300 after a stored 40 gives (100 + 300) / 2 = 200. A loss of 7500 or more is left out of both
  // averages.
  if (loss < 7500) {
    r->fec[7] = (loss + oldLoss) / 2;
    r->fec[8] = (oldBurst + burst) / 2;
  } else {
    r->fec[7] = oldLoss;
    r->fec[8] = oldBurst;
  }
  return 0;
}

namespace {
// Each shifted byte is widened to unsigned first; as a plain int, a top byte of 0x80 or more would
// be shifted into the sign bit.
std::uint32_t RecvBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
}  // namespace

// The end-to-end delay of a received packet whose extension area carries the sender's send
// time: 10 01 00 01, then items of a 16-bit tag (0x3006 send time and 0x3004 sender id: 10
// bytes each; tag 2: 3 bytes; any other: 10 bytes). The items are sized by these rules, not by
// the packet format's element rules, so an area those reject (-6) is still read.
int CPnTopo::OnPacketDelay(void* data) {
  auto* buffer = static_cast<CDatBuf*>(data);
  if (buffer == nullptr) return 0;
  // Packets without flag 0x800 are not examined. The error for a missing sink is confined to this
  // early exit and to packets carrying flag 0x1000.
  if (m_bRecvStat == 0 || (buffer->m_uFlags & 0x800u) == 0) {
    if ((buffer->m_uFlags & 0x1000u) != 0 && m_pNetSink == nullptr) return SP_ENG_E_POINTER;
    return 0;
  }
  fmt_reader r;
  const int rc = fmt_parse_packet(buffer->GetData(), buffer->m_nLength, &r);
  if ((rc != 0 && rc != -6) || r.ext_area == nullptr || r.ext_size < 4) return 0;
  const std::uint8_t* a = r.ext_area;
  const int size = r.ext_size;
  if (a[0] != 0x10 || a[1] != 0x01 || a[2] != 0x00 || a[3] != 0x01) return 0;
  std::uint32_t sendTime = 0, uidLo = 0, uidHi = 0;
  // The first bound makes the tag readable, the second the whole item, so a cut-off last item ends
  // the walk. Each step advances at least 3 bytes, and if a tag is repeated the last value wins.
  for (int at = 4; at + 2 <= size;) {
    const int tag = a[at] << 8 | a[at + 1];
    const int len = tag == 2 ? 3 : 10;
    if (at + len > size) break;
    // The time is the last four bytes of the ten-byte item, at offsets 6 to 9. The id item uses
    // all eight value bytes, high half first.
    if (tag == 0x3006) sendTime = RecvBe32(a + at + 6);
    if (tag == 0x3004) {
      uidHi = RecvBe32(a + at + 2);
      uidLo = RecvBe32(a + at + 6);
    }
    at += len;
  }
  const std::int64_t delay = buffer->m_llRecvTime - static_cast<std::int64_t>(sendTime);
  // A send time ahead of the receive time gives no usable delay: received at 1000, sent at 1200 is
  // -200 and leaves the store unchanged.
  if (delay < 0) return 0;
  CSysAutoLock g(&m_storeLock);
  RecvUserRecord* user = FindUser(uidLo, uidHi);
  if (user == nullptr) {
    RecvUserRecord fresh;
    fresh.uidLo = uidLo;
    fresh.uidHi = uidHi;
    m_users.push_back(fresh);
    // Taken again after the insertion, since FindUser had returned null. The delay is then
    // replaced, not averaged as in OnFecStat.
    user = &m_users.back();
  }
  user->delay = static_cast<std::int32_t>(delay);
  return 0;
}

// With fewer than ten stored users the leaver's id is just noted and the statistics stay readable.
// From ten up, an event instead removes the id noted longest ago together with its record, so the
// store shrinks by at most one user per event.
int CPnTopo::OnUserLeft(std::uint32_t uidLo, std::uint32_t uidHi) {
  std::lock_guard<std::mutex> outer(UserLeftMutex());
  CSysAutoLock g(&m_storeLock);
  const int count = static_cast<int>(m_users.size());
  if (count > 9) {
    if (m_departed.empty()) return 0;
    const RecvUserRecord oldest = m_departed.front();
    for (auto it = m_users.begin(); it != m_users.end(); ++it) {
      if (it->uidLo == oldest.uidLo && it->uidHi == oldest.uidHi) {
        m_users.erase(it);
        // The erase invalidates the iterator, so the loop must end here; ids are unique in the
        // store, so nothing more could match.
        break;
      }
    }
    m_departed.erase(m_departed.begin());
  } else {
    for (const RecvUserRecord& d : m_departed) {
      if (d.uidLo == uidLo && d.uidHi == uidHi) return 0;  // noted already
    }
    // Keeps the notes bounded by forgetting the oldest. That user's record remains in m_users.
    if (m_departed.size() >= kMaxDeparted) m_departed.erase(m_departed.begin());
    RecvUserRecord note;
    note.uidLo = uidLo;
    note.uidHi = uidHi;
    m_departed.push_back(note);
  }
  return 0;
}

// Splits the 64-bit id, adds the user if needed and replaces all jitter values with the latest
// ones, without averaging.
int CPnTopo::OnJitterStat(const JitterStatRecord* record) {
  if (record == nullptr) return 0;
  CSysAutoLock g(&m_storeLock);
  const auto uidLo = static_cast<std::uint32_t>(record->uin);
  const auto uidHi = static_cast<std::uint32_t>(record->uin >> 32);
  RecvUserRecord* r = FindUser(uidLo, uidHi);
  if (r == nullptr) {
    RecvUserRecord fresh;
    fresh.uidLo = uidLo;
    fresh.uidHi = uidHi;
    m_users.push_back(fresh);
    r = &m_users.back();
  }
  const std::int32_t values[7] = {record->leastRequiredMs, record->targetMs,    record->bufferedMs,
                                  record->compressRate,    record->stretchRate, record->concealRate,
                                  record->lossRate};
  std::memcpy(r->jitter, values, sizeof(r->jitter));
  return 0;
}

int CPnTopo::RecvUserCountForTesting() {
  CSysAutoLock g(&m_storeLock);
  return static_cast<int>(m_users.size());
}

int CPnTopo::DepartedCountForTesting() {
  CSysAutoLock g(&m_storeLock);
  return static_cast<int>(m_departed.size());
}

bool CPnTopo::HasRecvUserForTesting(std::uint32_t uidLo, std::uint32_t uidHi) {
  CSysAutoLock g(&m_storeLock);
  return FindUser(uidLo, uidHi) != nullptr;
}

// Returns a copy, which stays valid after the lock is released; an unknown user gives a default
// record.
RecvUserRecord CPnTopo::RecvUserForTesting(std::uint32_t uidLo, std::uint32_t uidHi) {
  CSysAutoLock g(&m_storeLock);
  RecvUserRecord* r = FindUser(uidLo, uidHi);
  return r != nullptr ? *r : RecvUserRecord{};
}

int CPnTopo::QualityListCountForTesting() {
  CSysAutoLock g(&m_summaryLock);
  return static_cast<int>(m_quality.size());
}

// ---- receive-quality thread ----

int CPnTopo::RecvQualityThreadProc(void* arg) {
  auto* self = static_cast<CPnTopo*>(arg);
  while (true) {
    SysSemWaitFor(self->m_hStatSem, 200);
    // Tested after the wait, so whoever stops the thread has to set the flag before signalling the
    // semaphore, or one more pass runs. A timeout is treated like a signal: both lead to a pass.
    if (self->m_bStatThreadStop.load()) break;
    self->QualityPass();
    self->UpdateCaptureRun(true);
  }
  return 0;
}

// Takes m_qualityLock and then m_summaryLock, the same order as QualityPass with JudgeChannel and
// WriteSummary. Reversing it in one place could deadlock against the thread.
void CPnTopo::ResetQualityState() {
  CSysAutoLock g(&m_qualityLock);
  for (int c = 0; c < kChannels; ++c) {
    m_problem[c] = 0;
    m_passes[c] = 0;
  }
  m_nBad = 0;
  m_nWarning = 0;
  CSysAutoLock s(&m_summaryLock);
  m_nSummaryCount = 0;
}

// Runs under the m_qualityLock of QualityPass. Reading the jitter figures also resets them, so a
// verdict covers the time since the previous pass, and it is then booked on the user the channel
// was playing.
void CPnTopo::JudgeChannel(int c) {
  ++m_passes[c];
  Channel& ch = m_pChannels[c];
  JitterQuality q;
  if (ch.jitter != nullptr) ch.jitter->ReadAndResetQuality(&q);
  // Large counts are cut to 10, which still exceeds the limit of 9 below when nothing else was
  // concealed.
  if (q.missCount >= 21) q.missCount = 10;
  if (q.uid != 0) {
    if (ch.jitter != nullptr && ch.autoDec != nullptr) {
      const auto i = static_cast<std::int16_t>(q.concealed + q.missCount);
      const int e = q.underflow;
      const float g = q.compression;
      const float f = q.stretch;
      const int k = q.lossBurst;
      const int l = q.concealRuns;
      // One value over its limit is enough for a bad verdict. Clearing m_problem restarts the run
      // of borderline passes counted further down.
      if (i > 9 || e > 9 || g >= 20 || f >= 20) {
        m_nBad = 1;
        m_problem[c] = 0;
      } else if (i > 0 || e > 4 || g >= 15 || f >= 15) {
        if (k > 2 || l > 2) {
          m_nBad = 1;
          // The branch after this one is taken when k and l are both negative; it gives no verdict
          // and leaves the run in m_problem as it was.
          m_problem[c] = 0;
        } else if ((k & l) < 0) {
          // nothing
        } else if (i > 7 || e >= 8) {
          // Borderline means i or e is 8 or 9. The first such pass is a warning, the next in a row
          // is bad: with i at 8 twice, m_problem goes 0 to 1 with a warning, then 1 to 2 with a
          // bad verdict.
          if (m_problem[c] > 0) {
            m_nBad = 1;
          } else {
            m_nWarning = 1;
          }
          ++m_problem[c];
        } else {
          m_nWarning = 1;
          m_problem[c] = 0;
        }
      } else {
        m_problem[c] = 0;
      }
    } else {
      // For channel 0 this also postpones the summary, which waits for m_passes[0] to reach 20.
      m_passes[c] = 0;
    }
    CSysAutoLock s(&m_summaryLock);
    const auto lo = static_cast<std::uint32_t>(q.uid);
    const auto hi = static_cast<std::uint32_t>(q.uid >> 32);
    QualityEntry* entry = nullptr;
    for (QualityEntry& qe : m_quality) {
      if (qe.uidLo == lo && qe.uidHi == hi) entry = &qe;
    }
    if (entry == nullptr) {
      m_quality.push_back(QualityEntry{});
      entry = &m_quality.back();
      entry->uidLo = lo;
      entry->uidHi = hi;
    }
    // The branches above set at most one of the two flags, so a pass adds to bad, to warning or to
    // neither.
    if (m_nBad && !m_nWarning) ++entry->bad;
    if (m_nWarning && !m_nBad) ++entry->warning;
    // Peaks are summed and averaged later in WriteSummary, while the two rates below keep the
    // latest value.
    entry->peakSum += static_cast<std::uint32_t>(q.peak);
    ++entry->passes;
    entry->recvBitRate = static_cast<std::uint32_t>(q.recvBitRate);
    entry->sampleRate = static_cast<std::uint32_t>(q.sampleRate);
  }
  // The flags are shared by all channels and must be down before the next one is judged.
  m_nBad = 0;
  m_nWarning = 0;
}

void CPnTopo::WriteSummary() {
  CSysAutoLock s(&m_summaryLock);
  const int n = static_cast<int>(m_quality.size()) < kSummaryEntries
                    ? static_cast<int>(m_quality.size())
                    : kSummaryEntries;
  for (int i = 0; i < n; ++i) {
    const QualityEntry& q = m_quality[i];
    std::uint8_t* e = m_summary + i * kSummaryEntryBytes;
    // Saved because the memset wipes the entry, and written back when no new ratio can be formed.
    const std::uint8_t keep10 = e[10];
    std::memset(e, 0, kSummaryEntryBytes);
    // Zero passes would divide by zero. Above 20, which a user heard on several channels can
    // reach, the ratios, peak and rates are left out, but the id is still written.
    if (q.passes == 0 || q.passes > 20) {
      e[10] = keep10;
    } else {
      // Scales to twentieths whatever the number of passes: 3 bad of 10 gives 6. As bad cannot
      // exceed passes, the result stays within 0 to 20 and fits the byte.
      e[9] = static_cast<std::uint8_t>(q.bad * 20u / q.passes);
      e[10] = static_cast<std::uint8_t>(q.warning * 20u / q.passes);
      TopoPutLe32(e + 12, q.peakSum / q.passes);
      TopoPutLe32(e + 28, q.recvBitRate);
      TopoPutLe32(e + 32, q.sampleRate);
    }
    TopoPutLe32(e + 20, q.uidLo);
    TopoPutLe32(e + 24, q.uidHi);
  }
  m_nSummaryCount = n;
  // Starts the next 20-pass window. Users beyond kSummaryEntries are dropped with the list, not
  // carried over.
  m_passes[0] = 0;
  m_quality.clear();
}

void CPnTopo::QualityPass() {
  CSysAutoLock g(&m_qualityLock);
  const int channels = m_nChannels < kChannels ? m_nChannels : kChannels;
  for (int c = 0; c < channels; ++c) {
    JudgeChannel(c);
    // Channel 0 sets the pace. The summary is written before the remaining channels are judged, so
    // their results from this pass already belong to the next window.
    if (c == 0 && m_passes[0] >= 20) WriteSummary();
  }
}

}  // namespace VELM_AACLIB_SDK
