/*
 * Spreads one stream of packets from many speakers over a fixed set of output channels, one user
 * id per channel. Input picks or assigns a channel, parks the packet there as its single pending
 * buffer and records the channel as the current output; output on that pin then hands the packet
 * on. A channel is active in state 1 and ended in state 2, and any other state counts as free.
 * Channels that stay silent too long are ended, and their next output is an empty end-of-stream
 * buffer. The table lock covers state and user id changes so that active users can be listed.
 */
#include "libVELM/dmx.h"

#include <algorithm>

#include "libFormat/format.h"
#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmCtx.h"
#include "libStreamFramework/StrmType.h"
#include "libVELM/VELMEngineStat.h"
#include "libVELM/VelmMuxType.h"

namespace VELM_AACLIB_SDK {

namespace {

constexpr std::int64_t kDmxEvictAfter = 10000000;    // 1 s in 100-ns units
constexpr std::int64_t kDmxSilenceLimit = 50000000;  // 5 s in 100-ns units
constexpr std::int32_t kDmxEosDelayMs = 4800;

}  // namespace

CDmx::CDmx() : CParserBase("dmx") { m_channels.resize(4); }

CDmx::~CDmx() {
  // Each pending buffer carries a reference taken in ProcessInput, which has to be given back
  // here.
  for (Channel& c : m_channels) SafeReleaseRefObj(&c.pending);
}

int CDmx::GetInputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = 1;
  return 0;
}

int CDmx::GetOutputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = static_cast<int>(m_channels.size());
  return 0;
}

int CDmx::GetInputAvailableType(int pin, int index, CParStrmType** out) {
  if (pin != 0 || out == nullptr) return SP_ENG_E_INVALIDARG;
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  *out = NewMuxType(STRM_TYPE_PN);
  return 0;
}

int CDmx::GetOutputAvailableType(int pin, int index, CParStrmType** out) {
  if (pin < 0 || pin >= static_cast<int>(m_channels.size()) || out == nullptr) {
    return SP_ENG_E_INVALIDARG;
  }
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  *out = NewMuxType(STRM_TYPE_PN);
  return 0;
}

int CDmx::SetInputType(int pin, const CParStrmType*) {
  return pin == 0 ? SP_ENG_OK : SP_ENG_E_INVALIDARG;
}

int CDmx::SetOutputType(int pin, const CParStrmType*) {
  return pin >= 0 && pin < static_cast<int>(m_channels.size()) ? SP_ENG_OK : SP_ENG_E_INVALIDARG;
}

int CDmx::GetInputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  *info = StrmInfo{1, 10, 0};
  return 0;
}

int CDmx::GetOutputStreamInfo(int pin, StrmInfo* info) {
  if (pin < 0 || pin >= static_cast<int>(m_channels.size()) || info == nullptr) {
    return SP_ENG_E_INVALIDARG;
  }
  *info = StrmInfo{1, 10, 0};
  return 0;
}

void CDmx::ResetChannels() {
  CSysAutoLock g(&m_tableLock);
  for (Channel& c : m_channels) {
    // The reference must be released before the entry is overwritten, or the buffer would leak.
    SafeReleaseRefObj(&c.pending);
    c = Channel();
  }
  m_nCurrentOutput = -1;
  m_nRoundRobin = 0;
}

int CDmx::StartParser() {
  ResetChannels();
  if (m_pEventTarget != nullptr && m_pContext != nullptr) {
    // Event 3002 is the one NotifyChannel raises when a user leaves a channel.
    AddEventListener(m_pContext, 3002, m_pEventTarget);
  }
  return 0;
}

int CDmx::StopParser() {
  ResetChannels();
  return 0;
}

void CDmx::SetChannelCount(int count) {
  if (count < 1 || count == static_cast<int>(m_channels.size())) return;
  // Resetting first releases the pending buffers, which the assign below would overwrite without
  // releasing. An unchanged count returns earlier and leaves running channels alone.
  ResetChannels();
  CSysAutoLock g(&m_tableLock);
  m_channels.assign(static_cast<size_t>(count), Channel());
}

int CDmx::ChannelCountLocked() {
  CSysAutoLock g(&m_tableLock);
  return static_cast<int>(m_channels.size());
}

void CDmx::ActiveUsersLocked(std::vector<std::uint64_t>* users) {
  CSysAutoLock g(&m_tableLock);
  users->clear();
  for (const Channel& c : m_channels) {
    if (c.state == 1) users->push_back(c.uid);
  }
}

// Event 3000 carries the low 32 bits of the user id, while 3002 carries both halves, low half
// first. Purge and ProcessInput call this outside their m_tableLock blocks, so listeners do not
// run while those hold it.
void CDmx::NotifyChannel(int index, std::uint64_t uid, bool enter) {
  VELM_LOG(VELM_LOG_INFO, " Dmx -- Channel Changed [%ld] [%s]\n", static_cast<long>(uid),
           enter ? "Enter" : "Leave");
  if (m_pContext != nullptr && m_pContext->m_pEventSink != nullptr) {
    m_pContext->m_pEventSink->Notify(3000, static_cast<std::uint32_t>(uid), enter ? 1 : 0);
  }
  if (!enter) {
    RaiseListenerEvent(3002, static_cast<std::uint32_t>(uid),
                       static_cast<std::uint32_t>(uid >> 32));
  }
  CVELMEngineStat::GetInstance()->addDeleteDecChannel(index, enter, uid);
}

void CDmx::Purge(std::int64_t now) {
  for (size_t i = 0; i < m_channels.size(); ++i) {
    Channel& c = m_channels[i];
    if (c.state != 1) continue;
    // The end-of-stream delay shortens the 5-s limit. With a target jitter of 100 ms the delay is
    // 4800 - 100 = 4700 ms, so the channel ends once it has been silent for more than 300 ms.
    if (now - c.lastTime <= kDmxSilenceLimit - static_cast<std::int64_t>(c.eosDelayMs) * 10000) {
      continue;
    }
    VELM_LOG(VELM_LOG_INFO, "%s ,DelayEOSTime: %d", "PurgeChannels", c.eosDelayMs);
    NotifyChannel(static_cast<int>(i), c.uid, false);
    CSysAutoLock g(&m_tableLock);
    // The user id stays in the entry, so the same speaker can be given this channel again on
    // returning.
    c.state = 2;
    c.reset = true;
  }
}

int CDmx::ProcessInput(int pin, CDatBuf* buffer) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  // A call without a buffer just checks for silent channels, which lets them end even when no
  // packets arrive.
  if (buffer == nullptr) {
    const std::uint32_t wallMs = static_cast<std::uint32_t>(SysGetWallClockMs());
    Purge(static_cast<std::int64_t>(wallMs) * 10000);
    return SP_ENG_INPUT_DONE;
  }
  fmt_reader r;
  if (buffer->GetData() == nullptr || buffer->m_nLength <= 0 ||
      fmt_parse_packet(buffer->GetData(), buffer->m_nLength, &r) != 0) {
    return SP_ENG_INPUT_DROPPED;
  }
  const bool eos = r.kind == FMT_KIND_CMD && r.cmd == FMT_CMD_EOS;
  if (eos) VELM_LOG(VELM_LOG_INFO, "EOS packet, %u", r.timestamp);
  const std::uint64_t uid =
      (buffer->m_uFlags & DATBUF_FLAG_USERID)
          ? (static_cast<std::uint64_t>(buffer->m_uUserIdHigh) << 32) | buffer->m_uUserIdLow
          : r.uid;
  CVELMEngineStat* stat = CVELMEngineStat::GetInstance();
  if (eos) {
    stat->UpdateDecodeChannel(uid, false, static_cast<std::int32_t>(r.timestamp));
  } else {
    std::int32_t eosTime = 0;
    // A packet reopens the decode channel if it is newer than the recorded end of stream. Late
    // packets from before the end leave it closed.
    if (stat->GetDecodeChannelEos(uid, &eosTime) &&
        eosTime < static_cast<std::int32_t>(r.timestamp)) {
      stat->UpdateDecodeChannel(uid, true, 0);
    }
  }
  const int count = static_cast<int>(m_channels.size());
  int found = -1, oldest = -1, firstEnded = -1, firstFree = -1;
  for (int k = 0; k < count; ++k) {
    // The search starts at the channel used last, so a speaker who keeps sending is found at once.
    // With four channels and a start of 2 the order is 2, 3, 0, 1. A match stops the loop early,
    // but the other candidates are needed just when there is no match.
    const int i = (m_nRoundRobin + k) % count;
    const Channel& c = m_channels[static_cast<size_t>(i)];
    if (c.state == 1 && c.uid == uid) {
      found = i;
      break;
    }
    if (c.state == 1) {
      if (oldest < 0 || c.lastTime < m_channels[static_cast<size_t>(oldest)].lastTime) oldest = i;
    } else if (c.state == 2) {
      if (firstEnded < 0) firstEnded = i;
    } else if (firstFree < 0) {
      firstFree = i;
    }
  }
  int chosen = found;
  // End of stream does not close the channel here. It shortens the silence limit, and Purge closes
  // the channel later, which leaves time for the jitter buffer to play out.
  if (found >= 0 && eos) {
    const std::int32_t jitter = std::max(stat->GetTargetJitterMs(uid), 0);
    const std::int32_t delay = std::max(kDmxEosDelayMs - jitter, 0);
    m_channels[static_cast<size_t>(found)].eosDelayMs = delay;
    VELM_LOG(VELM_LOG_INFO, "%s, %d", "SetDelayResetEOSTime", delay);
    m_nCurrentOutput = -1;
    return SP_ENG_INPUT_DONE;
  }
  if (found < 0) {
    if (eos) {
      m_nCurrentOutput = -1;
      return SP_ENG_INPUT_DROPPED;
    }
    // Order of preference: the first ended channel if it was this user's, then a free one, then
    // the first ended one, and last the longest-silent active channel if its last packet is over 1
    // s older than this one.
    if (firstEnded >= 0 && m_channels[static_cast<size_t>(firstEnded)].uid == uid) {
      chosen = firstEnded;
    } else if (firstFree >= 0) {
      chosen = firstFree;
    } else if (firstEnded >= 0) {
      chosen = firstEnded;
    } else if (oldest >= 0 &&
               buffer->m_llTimestamp - m_channels[static_cast<size_t>(oldest)].lastTime >
                   kDmxEvictAfter) {
      Channel& old = m_channels[static_cast<size_t>(oldest)];
      NotifyChannel(oldest, old.uid, false);
      // Makes the output send an end of stream before the new speaker's first packet, which
      // separates the two voices.
      old.reset = true;
      chosen = oldest;
    } else {
      // No channel can be given up, so the packet is discarded, and -1 tells that no output is
      // waiting.
      m_nCurrentOutput = -1;
      return SP_ENG_INPUT_DONE;
    }
    Channel& c = m_channels[static_cast<size_t>(chosen)];
    {
      CSysAutoLock g(&m_tableLock);
      c.state = 1;
      c.uid = uid;
    }
    // Without this the new speaker would inherit the shortened silence limit of the previous one.
    c.eosDelayMs = 0;
    NotifyChannel(chosen, uid, true);
  }
  m_nRoundRobin = chosen;
  m_nCurrentOutput = chosen;
  Channel& c = m_channels[static_cast<size_t>(chosen)];
  // The new reference is taken before the old one is dropped, so the buffer survives even if it is
  // already the pending one. A packet not yet collected is replaced.
  buffer->AddRef();
  SafeReleaseRefObj(&c.pending);
  c.pending = buffer;
  c.lastTime = buffer->m_llTimestamp;
  // Runs after lastTime is updated, so the channel just fed has a silence of zero and is not
  // ended.
  Purge(buffer->m_llTimestamp);
  return SP_ENG_INPUT_DONE;
}

int CDmx::ProcessOutput(int pin, CDatBuf* buffer) {
  if (pin < 0 || pin >= static_cast<int>(m_channels.size())) return SP_ENG_E_INVALIDARG;
  if (buffer == nullptr) return SP_ENG_E_POINTER;
  Channel& c = m_channels[static_cast<size_t>(pin)];
  // The end of stream goes out before any pending packet. SP_ENG_MORE_ITEMS then asks for another
  // call, which delivers that packet.
  if (c.reset) {
    c.reset = false;
    buffer->m_uFlags = DATBUF_FLAG_EOS;
    buffer->m_nLength = 0;
    return c.pending != nullptr ? SP_ENG_MORE_ITEMS : SP_ENG_NO_MORE_ITEMS;
  }
  if (c.pending == nullptr) return SP_ENG_FAIL;
  c.pending->CopyTo(buffer);
  SafeReleaseRefObj(&c.pending);
  return SP_ENG_NO_MORE_ITEMS;
}

}  // namespace VELM_AACLIB_SDK
