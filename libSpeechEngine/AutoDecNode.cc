#include "libSpeechEngine/AutoDecNode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libOSCpp/LogTrace.h"
#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/PCMFormatConvert.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

namespace {

constexpr int kNetStreamSlots = 6;

// The network-stream source's per-user converters; guarded by the source's lock.
struct NetStreamSlot {
  std::uint64_t uin = 0;
  std::uint32_t lastUseMs = 0;
  std::unique_ptr<CPCMFormatConvert> converter;  // made when the slot is first used
  int inRate = 0, inChannels = 0, outRate = 0, outChannels = 0;
};

NetStreamSlot* NetStreamSlotTable() {
  static NetStreamSlot slots[kNetStreamSlots];
  return slots;
}

std::vector<std::uint8_t>& NetStreamScratch() {
  static std::vector<std::uint8_t> scratch(CPCMFormatConvert::kWorkBytes);
  return scratch;
}

// The slot of `uin`, taking a free or the least recently used one for a new user.
NetStreamSlot& NetStreamSlotFor(std::uint64_t uin) {
  NetStreamSlot* slots = NetStreamSlotTable();
  const auto now = static_cast<std::uint32_t>(SysGetWallClockMs());
  for (int i = 0; i < kNetStreamSlots; ++i) {
    if (slots[i].uin == uin) {
      slots[i].lastUseMs = now;
      return slots[i];
    }
  }
  const auto hi = static_cast<std::uint32_t>(uin >> 32);
  const auto lo = static_cast<std::uint32_t>(uin);
  for (int i = 0; i < kNetStreamSlots; ++i) {
    if (slots[i].uin == 0) {
      slots[i].uin = uin;
      slots[i].lastUseMs = now;
      slots[i].inRate = 0;
      VELM_LOG(VELM_LOG_INFO,
               "[DataObserver] NetStremOutputResampleIndex = %d,uhiid = %d ,ulowid = %d,"
               "timestamp = %ul\n",
               i, static_cast<int>(hi), static_cast<int>(lo), now);
      return slots[i];
    }
  }
  int oldest = 0;
  for (int i = 1; i < kNetStreamSlots; ++i) {
    if (static_cast<std::int32_t>(slots[i].lastUseMs - slots[oldest].lastUseMs) < 0) oldest = i;
  }
  NetStreamSlot& s = slots[oldest];
  VELM_LOG(VELM_LOG_INFO,
           "[DataObserver][warning] NetStremOutputResampleIndex OverWrite %d index,the old "
           "uidHigh = %d,uidLow = %d,timestamp = %ul\n",
           oldest, static_cast<int>(s.uin >> 32),
           static_cast<int>(static_cast<std::uint32_t>(s.uin)), s.lastUseMs);
  s.converter.reset();
  s.inRate = 0;
  s.uin = uin;
  s.lastUseMs = now;
  VELM_LOG(VELM_LOG_INFO,
           "[DataObserver] NetStremOutputResampleIndex = %d,uhiid = %d ,ulowid = %d,"
           "NewStamp = %ul\n",
           oldest, static_cast<int>(hi), static_cast<int>(lo), now);
  return s;
}

}  // namespace

void CAutoDec::ResetNetStreamSlots() {
  NetStreamSlot* slots = NetStreamSlotTable();
  for (int i = 0; i < kNetStreamSlots; ++i) {
    slots[i].converter.reset();
    slots[i].uin = 0;
    slots[i].lastUseMs = 0;
    slots[i].inRate = 0;
  }
}

CAutoDec::CAutoDec() : CXFormParserBase("AutoDec") {}

CAutoDec::~CAutoDec() { SafeReleaseRefObj(&m_pInput); }

int CAutoDec::ProcessInput(int pin, CDatBuf* buffer) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (buffer == nullptr) return SP_ENG_E_POINTER;
  m_llMediaTime = buffer->m_llMediaTime;
  m_uInputFlags = buffer->m_uFlags;
  buffer->AddRef();
  SafeReleaseRefObj(&m_pInput);
  m_pInput = buffer;
  if ((buffer->m_uFlags & DATBUF_FLAG_TYPE) != 0 && buffer->m_pStrmType != nullptr) {
    const CParStrmType* t = buffer->m_pStrmType;
    bool differs = m_nRow < 0;
    if (!differs) {
      const DecFormatEntry& row = g_DecFormatTable[m_nRow];
      differs = row.sampleRate != t->Format().sampleRate || row.channels != t->Format().channels ||
                row.codec != t->GetType();
    }
    if (differs) {
      SetInputType(0, t);
      CSysAutoLock g(&m_lock);
      m_pDecoder.reset();
      if (m_nRow >= 0) {
        const DecFormatEntry& row = g_DecFormatTable[m_nRow];
        m_pDecoder.reset(row.create(row.sampleRate, row.channels, row.frameDuration, row.codec));
      }
      m_bFormatChanged = true;
    }
  }
  if ((buffer->m_uFlags & DATBUF_FLAG_EOS) == 0) m_bHasData = true;
  if (buffer->m_uFlags & DATBUF_FLAG_USERID) {
    m_uin = (static_cast<std::uint64_t>(buffer->m_uUserIdHigh) << 32) | buffer->m_uUserIdLow;
  }
  return SP_ENG_INPUT_DROPPED;
}

int CAutoDec::ProcessOutput(int pin, CDatBuf* buffer) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (buffer == nullptr) return SP_ENG_E_POINTER;
  if (!m_bHasData || m_pInput == nullptr) return SP_ENG_NEED_INPUT;
  m_bHasData = false;
  const int length = std::min(std::max(m_pInput->m_nLength, 0), buffer->GetCapacity());
  if (length > 0 && m_pInput->GetData() != nullptr && buffer->GetData() != nullptr) {
    std::memcpy(buffer->GetData(), m_pInput->GetData(), static_cast<std::size_t>(length));
  }
  buffer->m_nLength = buffer->GetData() != nullptr ? length : 0;
  buffer->m_llMediaTime = m_llMediaTime;
  buffer->m_uFlags |= DATBUF_FLAG_USERID;
  buffer->m_uUserIdLow = static_cast<std::uint32_t>(m_uin);
  buffer->m_uUserIdHigh = static_cast<std::uint32_t>(m_uin >> 32);

  const auto* samples = reinterpret_cast<const std::int16_t*>(buffer->GetData());
  const int count = buffer->m_nLength / 2;
  double sum = 0;
  int peak = 0;
  for (int i = 0; i < count; ++i) {
    sum += static_cast<double>(samples[i]) * samples[i];
    peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  }
  const float energy = count > 0 ? static_cast<float>(sum / 32767.0 / count) : 0.0f;
  if (m_pNotify != nullptr) {
    m_pNotify->SendUpstreamEvent(0, 1, static_cast<std::intptr_t>(energy), 0);
  }

  CEngineStatPort* stat = CEngineStatPort::GetInstance();
  if (m_bFormatChanged) {
    m_bFormatChanged = false;
    if (m_nRow >= 0) {
      const DecFormatEntry& row = g_DecFormatTable[m_nRow];
      CPCMStrmType* pcm = nullptr;
      CPCMStrmType::CreateWithFormat(&pcm, row.sampleRate, row.channels, 16, 200000);
      if (pcm != nullptr) {
        buffer->SetStrmType(pcm);
        pcm->Release();
        buffer->m_uFlags |= DATBUF_FLAG_TYPE;
      }
      if (stat != nullptr)
        stat->onReportDecFormat(m_uin, false, row.sampleRate, row.channels, row.codec);
      CLogTrace trace(__LINE__, this, "E_S");
      const int codec = row.codec;
      trace.AddInt(&codec, "m_DecCodeType");
      trace.Output();
    }
  }
  if (m_nRow >= 0 && count > 0) DeliverNetStream(samples, buffer->m_nLength);
  if (m_uin != 0 && stat != nullptr) stat->onReportDecValue(m_uin, peak);
  return SP_ENG_OK;
}

void CAutoDec::DeliverNetStream(const std::int16_t* frame, int bytes) {
  CObserverPort* observer = CObserverPort::GetInstance();
  if (observer == nullptr || !observer->IsNetStreamDeliverable()) return;
  const DecFormatEntry& row = g_DecFormatTable[m_nRow];
  observer->LockNetStream();
  const int callbacks = observer->NetStreamCallbackCount();
  if (observer->NetStreamWantsUser(m_uin) && callbacks > 0 &&
      bytes == row.sampleRate * row.channels / 25) {
    std::vector<std::uint8_t>& scratch = NetStreamScratch();
    // The gain stage works in place on the frame the observer sees, not on the mixer's copy.
    std::vector<std::int16_t> gained(frame, frame + bytes / 2);
    observer->NetStreamApplyGain(gained.data(), bytes / 2);
    int outRate = row.sampleRate, outChannels = row.channels;
    observer->NetStreamFormat(&outRate, &outChannels);
    NetStreamSlot& slot = NetStreamSlotFor(m_uin);
    if (!slot.converter) {
      slot.converter = std::make_unique<CPCMFormatConvert>();
      slot.inRate = 0;
    }
    if (slot.inRate != row.sampleRate || slot.inChannels != row.channels ||
        slot.outRate != outRate || slot.outChannels != outChannels) {
      slot.converter->SetFormat(row.sampleRate, row.channels, outRate, outChannels);
      slot.inRate = row.sampleRate;
      slot.inChannels = row.channels;
      slot.outRate = outRate;
      slot.outChannels = outChannels;
    }
    const int want = outRate * outChannels / 25;
    const int got =
        slot.converter->Convert(reinterpret_cast<const std::uint8_t*>(gained.data()), bytes,
                                scratch.data(), static_cast<int>(scratch.size()));
    if (got != want) {
      VELM_LOG(VELM_LOG_INFO, "[DataObserver] The Resample Len Is Not match\n");
    } else {
      for (int i = 0; i < callbacks; ++i) {
        if (observer->NetStreamNotify(i, scratch.data(), got, m_uin) != 0) {
          VELM_LOG(VELM_LOG_INFO,
                   "[DataObserver] Notify BufWithUin Something Wrong,fcb = %p,src = %s\n",
                   static_cast<void*>(observer), "eNetStream");
          break;
        }
      }
    }
  }
  observer->UnlockNetStream();
}

int CAutoDec::StartParser() {
  CEngineStatPort* stat = CEngineStatPort::GetInstance();
  if (m_nRow >= 0) {
    const DecFormatEntry& row = g_DecFormatTable[m_nRow];
    {
      CSysAutoLock g(&m_lock);
      m_pDecoder.reset(row.create(row.sampleRate, row.channels, row.frameDuration, row.codec));
    }
    if (!m_pDecoder) {
      m_uErrorFlags |= 0x80000000u;
      return SP_ENG_E_OUTOFMEMORY;
    }
    if (stat != nullptr) stat->onReportDecFormat(0, true, row.sampleRate, row.channels, row.codec);
  }
  m_bHasData = false;
  return SP_ENG_OK;
}

int CAutoDec::StopParser() {
  CSysAutoLock g(&m_lock);
  if (m_pDecoder) {
    m_nDecoderStatus = m_pDecoder->GetLastError();
    m_pDecoder.reset();
  }
  return SP_ENG_OK;
}

int CAutoDec::OnInputEvent(int, int event, std::intptr_t, std::intptr_t) {
  return event == 2 ? 0 : -1;
}

int CAutoDec::GetInputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0) {
    m_uErrorFlags |= 0x80000002u;
    return SP_ENG_E_INVALIDARG;
  }
  if (info == nullptr) return SP_ENG_E_POINTER;
  info->count = 1;
  info->size = 3840;
  info->reserved = 0;
  return SP_ENG_OK;
}

int CAutoDec::GetOutputStreamInfo(int pin, StrmInfo* info) { return GetInputStreamInfo(pin, info); }

int CAutoDec::EnumInputTypes(int index, CParStrmType** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (index < 0 || index >= kDecFormatCount) return SP_ENG_NO_MORE_ITEMS;
  const DecFormatEntry& r = g_DecFormatTable[index];
  return CParStrmType::CreateWithFormat(out, r.codec, r.sampleRate, r.channels, r.bitsPerSample,
                                        r.frameDuration, 0);
}

int CAutoDec::CheckInputType(const CParStrmType* type) {
  m_nRow = -1;
  if (type == nullptr) return 0;
  if (type->GetCategory() != STRM_CAT_AUDIO) {
    m_uErrorFlags = 0xFFFFFFFFu;
    return -1;
  }
  const StrmFormat& f = type->Format();
  m_nRow = FindDecFormat(type->GetType(), f.sampleRate, f.channels, f.bitsPerSample);
  const CParStrmType* o = m_pOutputType;
  if (o != nullptr && o->GetCategory() == STRM_CAT_AUDIO &&
      (o->Format().sampleRate != f.sampleRate || o->Format().channels != f.channels ||
       o->Format().bitsPerSample != f.bitsPerSample)) {
    return -1;
  }
  return m_nRow >= 0 ? 0 : -1;
}

int CAutoDec::EnumOutputTypes(int index, CParStrmType** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (index < 0 || index >= kDecFormatCount) return SP_ENG_NO_MORE_ITEMS;
  const DecFormatEntry& r = g_DecFormatTable[index];
  CPCMStrmType* pcm = nullptr;
  CPCMStrmType::CreateWithFormat(&pcm, r.sampleRate, r.channels, r.bitsPerSample, r.frameDuration);
  if (pcm == nullptr) return SP_ENG_E_OUTOFMEMORY;
  *out = pcm;
  return SP_ENG_OK;
}

int CAutoDec::CheckOutputType(const CParStrmType* type) {
  if (type == nullptr) return 0;
  if (type->GetCategory() != STRM_CAT_AUDIO || type->GetType() != STRM_TYPE_PCM) {
    m_uErrorFlags = 0xFFFFFFFFu;
    return -1;
  }
  const StrmFormat& f = type->Format();
  bool anyRow = false;
  for (const DecFormatEntry& r : g_DecFormatTable) {
    if (r.sampleRate == f.sampleRate && r.channels == f.channels &&
        r.bitsPerSample == f.bitsPerSample) {
      anyRow = true;
    }
  }
  if (!anyRow) return -1;
  const CParStrmType* i = m_pInputType;
  if (i != nullptr && i->GetCategory() == STRM_CAT_AUDIO &&
      (i->Format().sampleRate != f.sampleRate || i->Format().channels != f.channels ||
       i->Format().bitsPerSample != f.bitsPerSample)) {
    return -1;
  }
  return 0;
}

int CAutoDec::GetLossStat(std::int32_t* out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  CSysAutoLock g(&m_lock);
  if (m_pDecoder) {
    out[0] = m_pDecoder->GetLossBurst();
    out[1] = m_pDecoder->GetConcealed();
    m_pDecoder->ResetLossStat();
  } else {
    out[0] = out[1] = 0;
  }
  return SP_ENG_OK;
}

}  // namespace VELM_AACLIB_SDK
