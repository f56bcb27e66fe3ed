/*
 * Holds one microphone frame between ProcessInput and ProcessOutput and does its work on the way
 * out. Silencing comes first and the additions follow, so observer audio is still sent while the
 * microphone is closed. The sums are built in the held buffer itself, which is then passed to the
 * output and, when source 2 is on, to the observer. The input type, set directly or taken from a
 * buffer flagged with a new format, decides the frame size, and without it nothing is added.
 */
#include "libSpeechEngine/AuxInMix.h"

#include <cstring>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/PcmBuffers.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

// The scratch area is made once, 7680 bytes or 3840 samples, enough for 40 ms of 48000 Hz stereo.
// The report matches the flag's initial closed state.
CAuxInMix::CAuxInMix() : CParserBase("AuxInMix"), m_scratch(kScratchBytes / 2, 0) {
  if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) stat->OnMicState(false);
}

CAuxInMix::~CAuxInMix() {
  m_sigSyncMixToSend.disconnectAll();
  SafeReleaseRefObj(&m_pInputType);
  SafeReleaseRefObj(&m_pHeld);
}

int CAuxInMix::GetInputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = 1;
  return 0;
}

int CAuxInMix::GetOutputCount(int* count) { return GetInputCount(count); }

int CAuxInMix::SetInputType(int pin, const CParStrmType* type) {
  if (pin != 0 || type == nullptr) return 0;
  // Bit depth is not compared here, which is why ProcessInput drops the old type before it calls
  // this for a new capture format.
  if (m_pInputType != nullptr && m_pInputType->Format().sampleRate == type->Format().sampleRate &&
      m_pInputType->Format().channels == type->Format().channels) {
    return 0;
  }
  SafeReleaseRefObj(&m_pInputType);
  CPCMStrmType::CreateInstance(&m_pInputType);
  if (m_pInputType == nullptr) return SP_ENG_E_OUTOFMEMORY;
  m_pInputType->CopyFrom(type);
  return 0;
}

// The output format is the input format, so there is nothing to offer until an input type is set.
// The caller gets a clone, not the node's own object.
int CAuxInMix::GetOutputAvailableType(int pin, int index, CParStrmType** out) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (index != 0 || m_pInputType == nullptr) return SP_ENG_NO_MORE_ITEMS;
  return m_pInputType->Clone(out);
}

int CAuxInMix::GetInputStreamInfo(int, StrmInfo* info) {
  if (m_pInputType == nullptr || info == nullptr) return -1;
  info->count = 1;
  info->size = m_pInputType->FrameBytes();
  info->reserved = 0;
  return 0;
}

int CAuxInMix::GetOutputStreamInfo(int pin, StrmInfo* info) {
  return GetInputStreamInfo(pin, info);
}

void CAuxInMix::SetMicOpen(bool open) {
  // ProcessOutput reads the flag once per frame, so a change applies to a whole frame, including
  // one already held.
  m_bMicOpen.store(open);
  VELM_LOG(VELM_LOG_INFO, "[VELM] CAuxInMix::SetMicOpen = %s\n", open ? "on" : "off");
  if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) stat->OnMicState(open);
}

int CAuxInMix::ProcessInput(int pin, CDatBuf* buffer) {
  if (pin != 0 || buffer == nullptr) return 0;
  // The new reference is taken before the old one is dropped: if the same buffer came in twice,
  // releasing first could destroy it. A frame not yet fetched is replaced.
  buffer->AddRef();
  SafeReleaseRefObj(&m_pHeld);
  m_pHeld = buffer;
  if ((buffer->m_uFlags & DATBUF_FLAG_TYPE) && buffer->m_pStrmType != nullptr) {
    const StrmFormat& f = buffer->m_pStrmType->Format();
    VELM_LOG(VELM_LOG_INFO, "[CAuxInMix]: Cap, ProcessInput, New Format: %d -- %d\n", f.sampleRate,
             f.channels);
    if (m_pInputType == nullptr || m_pInputType->Format().sampleRate != f.sampleRate ||
        m_pInputType->Format().bitsPerSample != f.bitsPerSample ||
        m_pInputType->Format().channels != f.channels) {
      VELM_LOG(VELM_LOG_INFO, "[CAuxInMix]: Cap, AVCheckInputType: %d -- %d\n", f.sampleRate,
               f.channels);
      // A new capture format always gets a new type, also when only the bits changed.
      SafeReleaseRefObj(&m_pInputType);
      SetInputType(0, buffer->m_pStrmType);
    }
  }
  return 0;
}

int CAuxInMix::ProcessOutput(int pin, CDatBuf* buffer) {
  if (pin != 0) return 0;
  if (m_pHeld == nullptr) return SP_ENG_NO_MORE_ITEMS;
  // The zeros are written into the held payload, ahead of the sums; done later, this would wipe
  // out the added audio as well.
  if (!m_bMicOpen.load() && m_pHeld->GetData() != nullptr && m_pHeld->m_nLength > 0) {
    std::memset(m_pHeld->GetData(), 0, static_cast<std::size_t>(m_pHeld->m_nLength));
  }
  CObserverPort* observer = CObserverPort::GetInstance();
  if (buffer != nullptr && buffer->GetData() != nullptr && m_pInputType != nullptr) {
    const int frameBytes = m_pInputType->FrameBytes();
    // The output's own memory serves as the work area for source 1 until CopyTo replaces its
    // contents at the end.
    std::memset(buffer->GetData(), 0, static_cast<std::size_t>(buffer->GetCapacity()));
    m_param.sampleRate = m_pInputType->Format().sampleRate;
    m_param.channels = m_pInputType->Format().channels;
    m_param.bitsPerSample = 16;
    // Both additions need a held frame of exactly one frame length, since PcmAddSaturate runs over
    // frameBytes of it.
    const bool heldFrame = m_pHeld->m_nLength == frameBytes && m_pHeld->GetData() != nullptr;
    auto* held = reinterpret_cast<std::int16_t*>(m_pHeld->GetData());
    if (observer != nullptr && frameBytes <= buffer->GetCapacity()) {
      auto* out = reinterpret_cast<std::int16_t*>(buffer->GetData());
      int r = observer->ReadSrcRingBuf(1, out, frameBytes, m_param.sampleRate, m_param.channels);
      // A non-zero result means that no frame was read. If the source is on, it is pulled once on
      // this thread and read again; after a second failure the frame goes out without it.
      if (r != 0 && observer->IsSrcOn(1)) {
        VELM_LOG(VELM_LOG_INFO, "can not get mix to send data,indev pull mixtosend data\n");
        const std::uint64_t start = SysGetTickCount();
        observer->PullMixSrc(1);
        const std::uint64_t took = SysGetTickCount() - start;
        // Logs pulls of 20 ms or more, the length of a whole frame on this path.
        if (took > 19) {
          VELM_LOG(VELM_LOG_INFO, "indev pull mixtosend data exceed %u ms\n",
                   static_cast<unsigned>(took));
        }
        r = observer->ReadSrcRingBuf(1, out, frameBytes, m_param.sampleRate, m_param.channels);
        if (r != 0) VELM_LOG(VELM_LOG_INFO, "after indev pull,can not get mix to send data\n");
      }
      // The sum is written back over the held samples; 30000 + 10000 ends as 32767.
      if (r == 0 && heldFrame) PcmAddSaturate(frameBytes, held, out, held);
    }
    if (observer != nullptr && observer->IsSrcOn(7) && heldFrame && frameBytes <= kScratchBytes) {
      // Cleared before every call, so a client that fills nothing, or only part of the frame, adds
      // silence and not the previous frame's samples.
      std::fill(m_scratch.begin(), m_scratch.end(), 0);
      m_sigSyncMixToSend.emit(7, m_scratch.data(), frameBytes, &m_param);
      PcmAddSaturate(frameBytes, held, m_scratch.data(), held);
    }
  }
  if (buffer != nullptr) {
    // Must follow the additions, as they exist only in the held buffer. Source 2 therefore
    // receives the frame with everything mixed in.
    m_pHeld->CopyTo(buffer);
    if (m_pInputType != nullptr && observer != nullptr && observer->IsSrcOn(2)) {
      observer->WriteSrcRingBuf(2, buffer->GetData(), buffer->m_nLength,
                                m_pInputType->Format().sampleRate, m_pInputType->Format().channels,
                                16);
    }
  }
  // The frame is used up even when no output buffer was given; another call before new input
  // returns SP_ENG_NO_MORE_ITEMS.
  SafeReleaseRefObj(&m_pHeld);
  return 0;
}

}  // namespace VELM_AACLIB_SDK
