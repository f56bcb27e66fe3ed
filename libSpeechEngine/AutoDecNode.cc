/*
 * Passes each input buffer's payload on to an output buffer, stamping it with media time and user
 * id and measuring its level on the way. ProcessInput keeps a reference to the newest buffer and
 * follows changes of stream type; ProcessOutput copies the data, reports the level and hands a
 * copy to the observer. The matched table row, m_nRow, ties type checks, decoder creation and
 * output format together. A decoder for that row is kept under m_lock, and its loss counters and
 * last error are read from it.
 */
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
    // A type that matches the current row in rate, channels and codec changes nothing, so the
    // existing decoder and its counters survive repeated type flags.
    bool differs = m_nRow < 0;
    if (!differs) {
      const DecFormatEntry& row = g_DecFormatTable[m_nRow];
      differs = row.sampleRate != t->Format().sampleRate || row.channels != t->Format().channels ||
                row.codec != t->GetType();
    }
    if (differs) {
      // m_nRow is read again after this call because CheckInputType rewrites it. The decoder is
      // swapped under the lock that GetLossStat and StopParser also take.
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
  // An end-of-stream buffer does not mark data as ready, so by itself it produces no output.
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
  // Mean square divided by 32767: a constant 1000 gives about 30.5, sent upstream as the integer
  // 30. An empty frame gives 0 instead of dividing by zero.
  const float energy = count > 0 ? static_cast<float>(sum / 32767.0 / count) : 0.0f;
  if (m_pNotify != nullptr) {
    m_pNotify->SendUpstreamEvent(0, 1, static_cast<std::intptr_t>(energy), 0);
  }

  CEngineStatPort* stat = CEngineStatPort::GetInstance();
  // The new PCM type is attached only to the first output after a change; later buffers do not get
  // it from here.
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

// m_nRow must be a valid row, since it indexes the table unchecked; ProcessOutput tests that
// before calling.
void CAutoDec::DeliverNetStream(const std::int16_t* frame, int bytes) {
  CObserverPort* observer = CObserverPort::GetInstance();
  if (observer == nullptr) return;
  const DecFormatEntry& row = g_DecFormatTable[m_nRow];
  // The observer gains, converts and delivers under its source's lock; its gain stage works in
  // place on this copy, never on the frame the mixer gets.
  std::vector<std::int16_t> copy(frame, frame + bytes / 2);
  observer->NotifyNetStream(static_cast<std::uint32_t>(m_uin >> 32),
                            static_cast<std::uint32_t>(m_uin), copy.data(), bytes, row.sampleRate,
                            row.channels);
}

// Starting without a matched row succeeds with no decoder; ProcessInput creates one when a typed
// buffer arrives. Data still pending from before the start is dropped.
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

// The last error is saved before the decoder is destroyed, as it cannot be asked for afterwards.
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
  // Enough for 20 ms of 48 kHz stereo at 16 bits, the largest PCM frame in the table: 960 x 2 x 2
  // bytes.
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

// More than a test: it stores the matching row in m_nRow, also when the answer is -1 because the
// output type disagrees. A null type clears the row and is accepted.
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

// Rows that differ only in codec yield equal PCM types, so a caller sees repeats, for example at
// indexes 3, 4 and 5.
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

// Accepts PCM whose rate, channels and bits occur in some row and equal those of an input type
// already set. Unlike CheckInputType it leaves m_nRow alone.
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

// out needs room for two values, the burst first and then the concealed count. Reading also clears
// them, under one lock, so each call covers the time since the previous one; without a decoder
// both are 0.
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
