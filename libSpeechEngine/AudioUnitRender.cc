/*
 * Feeds the speaker in pull mode: the node registers itself as the audio unit's delegate 0, and
 * each playout callback asks it for 16-bit PCM. OpenDevice initialises the unit and sizes the
 * leftover buffer from its format; StartDevice and StopDevice only switch playout on that unit.
 * OnAudioUnitCallback plays silence until the callbacks have settled, then lets PullData fill the
 * output from leftover bytes and from buffers pulled upstream. The leftover buffer and callback
 * counters are shared between control calls and the device thread, so opening, closing and the
 * callback go through m_nodeLock.
 */
#include "libSpeechEngine/AudioUnitRender.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

namespace {
constexpr const char* kSpeakerName = "Default Speaker";
// Looked up on each use and may be null, so callers test it before use.
AudioUnitGeneric* RndUnit() { return GetAudioUnitGeneric(); }
}  // namespace

CAudioUnitRender* CAudioUnitRender::Create() {
  CAudioUnitRender* node = new (std::nothrow) CAudioUnitRender;
  if (node == nullptr) {
    VELM_LOG(2, "[ERROR][AURnd][Create] Create Object Failed, %s.\n", "out of memory");
  }
  return node;
}

CAudioUnitRender::CAudioUnitRender() : CAudRndBase("AudioUnitRender") {}

CAudioUnitRender::~CAudioUnitRender() {
  BeforeStopParser();
  StopParser();
  // The unit was given a raw pointer to this node in BeforeStartParser; clearing the slot keeps it
  // from calling a destroyed object.
  if (AudioUnitGeneric* unit = RndUnit()) unit->SetCallbackDelegate(0, nullptr);
}

// Offers the unit's current playout rate and channels as 16-bit PCM, the same for every index;
// only pin 0 exists.
int CAudioUnitRender::GetInputAvailableType(int pin, int, CParStrmType** out) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  AudioUnitGeneric* unit = RndUnit();
  CPCMStrmType* type = nullptr;
  if (out == nullptr || unit == nullptr ||
      CPCMStrmType::CreateWithFormat(&type, unit->GetPlaySampleRate(), unit->GetPlayChannels(),
                                     16, 200000) != 0 ||
      type == nullptr) {
    return -1;
  }
  *out = type;
  return 0;
}

int CAudioUnitRender::BeforeStartParser() {
  if (AudioUnitGeneric* unit = RndUnit()) unit->SetCallbackDelegate(0, this);
  return 0;
}

// A null type passes. Otherwise rate and channels must equal the unit's, because nothing in this
// node converts between formats.
int CAudioUnitRender::CheckInputType(const CParStrmType* type) {
  if (type == nullptr) return 0;
  AudioUnitGeneric* unit = RndUnit();
  if (unit == nullptr) return -1;
  return type->Format().sampleRate == unit->GetPlaySampleRate() &&
                 type->Format().channels == unit->GetPlayChannels()
             ? 0
             : -1;
}

int CAudioUnitRender::GetDevCnt(std::int32_t* count) {
  if (count == nullptr) return SP_ENG_E_INVALIDARG;
  *count = 1;
  return 0;
}

int CAudioUnitRender::GetDevName(std::int32_t index, char* name, std::int32_t nameLen,
                                 char* uniqueId, std::int32_t idLen) {
  if (index > 0) {
    VELM_LOG(2, "[ERROR][AURnd][GetDevName] Index out of range !!\n");
    return -1;
  }
  CopyName(kSpeakerName, name, nameLen);
  CopyName(kSpeakerName, uniqueId, idLen);
  return 0;
}

int CAudioUnitRender::GetSelDev(std::int32_t* index) {
  if (index == nullptr) return SP_ENG_E_INVALIDARG;
  *index = 0;
  return 0;
}

int CAudioUnitRender::SetHwVolume(std::uint32_t level) {
  // Levels above 65535 become full gain, so the node never amplifies.
  m_fRenderGain = level > 65535 ? 1.0f : float(level) / 65535.0f;
  return 0;
}

int CAudioUnitRender::GetHwVolume(std::uint32_t* level) {
  if (level == nullptr) return SP_ENG_E_INVALIDARG;
  *level = std::min<std::uint32_t>(std::uint32_t(m_fRenderGain * 65535.0f + 0.5f), 65535);
  return 0;
}

std::int32_t CAudioUnitRender::GetBufSizeToPlay() {
  return std::int32_t(float(m_nLeftoverBytes) / float(m_nDevChannels * m_nDevRate) * 1000.0f);
}

// Runs once per pulled buffer, before any surplus is stored, so leftover bytes already carry the
// gain and a new volume is heard from the next pull.
void CAudioUnitRender::ProcessRendered(CDatBuf* buffer) { ApplyGain(buffer, m_fRenderGain); }

int CAudioUnitRender::OpenDevice() {
  CSysAutoLock g(&m_nodeLock);
  AudioUnitGeneric* unit = RndUnit();
  if (unit == nullptr || unit->InitAudioUnit() != 0) {
    VelmSetDeviceErrorBits(0x10000000);
    return -1;
  }
  // Read after InitAudioUnit has succeeded, since the buffer size depends on these values.
  m_nDevRate = unit->GetPlaySampleRate();
  m_nDevChannels = unit->GetPlayChannels();
  // One second of 16-bit samples: 48000 Hz with 2 channels gives 192000 bytes.
  m_nLeftoverSize = m_nDevRate * m_nDevChannels * 2;
  m_leftover.assign(std::size_t(m_nLeftoverSize), 0);
  m_nLeftoverBytes = m_nLeftoverOffset = 0;
  m_bReady = false;
  m_nCallbacks = 0;
  return 0;
}

void CAudioUnitRender::CloseDevice() {
  CSysAutoLock g(&m_nodeLock);
  if (AudioUnitGeneric* unit = RndUnit()) unit->UninitAudioUnit();
  // Swapping with a temporary frees the storage, and the empty vector is what makes a later
  // callback return early.
  std::vector<std::uint8_t>().swap(m_leftover);
  m_nLeftoverBytes = m_nLeftoverOffset = 0;
}

int CAudioUnitRender::StartDevice() {
  AudioUnitGeneric* unit = RndUnit();
  const int status = unit != nullptr ? unit->StartPlayout() : -1;
  if (status != 0) {
    VELM_LOG(2, "[AURnd][StartDevice] Start %d.\n", status);
    VelmSetDeviceErrorBits(0x40000000);
  }
  return status;
}

int CAudioUnitRender::StopDevice() {
  AudioUnitGeneric* unit = RndUnit();
  const int status = unit != nullptr ? unit->StopPlayout() : -1;
  if (status != 0) {
    VELM_LOG(2, "[AURnd][StopDevice] Stop %d.\n", status);
    VelmSetDeviceErrorBits(0x80000000);
  }
  return status;
}

// Reports everything as written but discards it; sound reaches the device through PullData.
int CAudioUnitRender::WriteData(const std::uint8_t*, std::int32_t bytes, std::int32_t* written) {
  if (written != nullptr) *written = bytes;
  return 0;
}

int CAudioUnitRender::OnAudioUnitCallback(std::uint32_t*, std::int64_t, std::uint32_t,
                                          std::uint32_t, AudioUnitBufferList* list, bool) {
  NoteDeviceCallback();
  // The device thread must not wait behind an open or close, so a busy lock gives up this period.
  if (m_nodeLock.TryLock() != 0) return 0;
  if (m_bStop || m_leftover.empty() || list == nullptr || list->buffer.data == nullptr) {
    m_nodeLock.Unlock();
    return 0;
  }
  auto* out = static_cast<std::uint8_t*>(list->buffer.data);
  const std::int32_t bytes = std::int32_t(list->buffer.bytes);
  const std::int64_t now = SysGetWallClockMs();
  // Makes the first gap 0, so the first callback cannot pass the 100 ms test.
  if (m_nCallbacks == 0) m_llLastCallbackMs = now;
  if (m_bReady) {
    PullData(out, bytes);
  } else {
    // The first five callbacks raise the count from 0 to 5, so the sixth gets here. With steady 20
    // ms gaps this is the path taken; a third callback arriving 150 ms after the second is ready
    // at once through the other branch.
    if (m_nCallbacks > 4) {
      m_bReady = true;
      VELM_LOG(2, " AUCallbackHandler 2,Report COMP_EVT_RND_READY,time: %d\n",
               int(now - m_llLastCallbackMs));
      if (m_pContext != nullptr && m_pContext->m_pEventSink != nullptr) {
        m_pContext->m_pEventSink->Notify(1005, 0, 0);
      }
    } else {
      const std::int64_t gap = now - m_llLastCallbackMs;
      VELM_LOG(2, " AUCallbackHandler,Recv Playout callback, cnt:%d, last playcallback gap: %u\n",
               m_nCallbacks, unsigned(gap));
      if (gap >= 100) {
        m_bReady = true;
        VELM_LOG(2, " AUCallbackHandler 1,Report COMP_EVT_RND_READY,time: %d\n", int(gap));
        if (m_pContext != nullptr && m_pContext->m_pEventSink != nullptr) {
          m_pContext->m_pEventSink->Notify(1005, 0, 0);
        }
      }
      ++m_nCallbacks;
      m_llLastCallbackMs = now;
    }
    // Tested again so that the callback that turns ready already plays data.
    if (m_bReady) {
      PullData(out, bytes);
    } else {
      std::memset(out, 0, std::size_t(bytes));
    }
  }
  m_nodeLock.Unlock();
  return 0;
}

// Runs with m_nodeLock held by the callback. Each buffer obtained here must be released on every
// path out of the loop body.
int CAudioUnitRender::PullData(std::uint8_t* out, std::int32_t bytes) {
  if (m_nState != RND_STARTED) return -1;
  if (m_bFirstPull) {
    m_bFirstPull = false;
    m_sigRenderReady.emit();
    VELM_LOG(2, " System Play is Ready\n");
  }
  // Enough is left from an earlier pull, so the graph is not touched.
  if (m_nLeftoverBytes >= bytes) {
    std::memcpy(out, m_leftover.data() + m_nLeftoverOffset, std::size_t(bytes));
    m_nLeftoverOffset += bytes;
    m_nLeftoverBytes -= bytes;
    return 0;
  }
  std::int32_t filled = m_nLeftoverBytes;
  std::memcpy(out, m_leftover.data() + m_nLeftoverOffset, std::size_t(filled));
  m_nLeftoverBytes = m_nLeftoverOffset = 0;
  while (filled < bytes) {
    CDatBuf* buf = nullptr;
    if (m_pNotify == nullptr || m_pNotify->GetInputBuffer(0, &buf) != 0 || buf == nullptr) {
      return -1;
    }
    // Assigning the flags, not adding to them, drops old bits, so a type flag seen after the pull
    // was set by that pull.
    buf->m_llMediaTime = m_llPlayPosBase;
    buf->m_uFlags = DATBUF_FLAG_MEDIATIME;
    const std::uint64_t t0 = SysGetTickCount();
    const int r = m_pNotify->PullInput(0, buf, 0);
    ++m_nPulls;
    const std::uint64_t spent = SysGetTickCount() - t0;
    if (spent > 40) VELM_LOG(2, "*******PullData has spent %ums\n", unsigned(spent));
    if (r != 0 || buf->m_nLength <= 0 || buf->GetData() == nullptr) {
      // An empty buffer is still accepted when the pull succeeded and it carries a stream type; it
      // announces a format.
      if (!(r == 0 && (buf->m_uFlags & DATBUF_FLAG_TYPE) && buf->m_pStrmType != nullptr)) {
        buf->Release();
        return -1;
      }
    }
    if ((buf->m_uFlags & DATBUF_FLAG_TYPE) && buf->m_pStrmType != nullptr) {
      const StrmFormat& f = buf->m_pStrmType->Format();
      SetInputFormat(f.sampleRate, f.channels);
      // Compared before Release, because f refers to the type held by the buffer.
      const bool same = f.sampleRate == m_pInputType->Format().sampleRate &&
                        f.channels == m_pInputType->Format().channels;
      buf->Release();
      if (!same) return -1;
      // An unchanged format adds no bytes, so pull again for the same gap.
      continue;
    }
    ProcessRendered(buf);
    UpdateRenderMeter(buf);
    const std::int32_t room = bytes - filled;
    if (buf->m_nLength <= room) {
      std::memcpy(out + filled, buf->GetData(), std::size_t(buf->m_nLength));
      filled += buf->m_nLength;
      buf->Release();
      continue;
    }
    std::memcpy(out + filled, buf->GetData(), std::size_t(room));
    // With 1920 bytes requested and 3840 pulled, 1920 are played and 1920 kept, which serves the
    // next equal request without a pull. A surplus beyond the buffer's capacity is cut off.
    const std::int32_t rest = std::min(buf->m_nLength - room, m_nLeftoverSize);
    std::memcpy(m_leftover.data(), buf->GetData() + room, std::size_t(rest));
    m_nLeftoverBytes = rest;
    m_nLeftoverOffset = 0;
    buf->Release();
    return 0;
  }
  return 0;
}

}  // namespace VELM_AACLIB_SDK
