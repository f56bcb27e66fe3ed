// The data observer's outside parties: the voice changer, the application's external capture
// and render exchange, the user-defined voice callback and the per-user network stream.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "libOSCpp/LogTrace.h"
#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AutoDec.h"
#include "libStreamFramework/AudioUnitGeneric.h"
#include "libVELM/VELMAudioPlayers.h"
#include "libVELM/VELMDataObserver.h"
#include "libVELM/VELMDataObserverShared.h"
#include "libVELM/VELMEngineStat.h"
#include "libVELM/VelmSettings.h"
#include "libVELM/VoiceChanger.h"

namespace VELM_AACLIB_SDK {

using namespace observer_detail;

void CVELMDataObserver::VoiceChangeFunc(void* data, int byteLength, const audio_param* format) {
  if (RefuseData() || format == nullptr) return;
  m_voiceChanger->VoiceChangeFunc(data, byteLength, format->sampleRate, format->channels,
                                  format->bits);
}

int CVELMDataObserver::SetVoiceChange(bool on, std::int32_t pitchWord, std::int32_t effectWord) {
  return m_voiceChanger->SetVoiceChange(on, pitchWord, effectWord);
}

// The types are the changer's own pitch types 1..10 (1-6, 9 and 10 move the voice towards a
// register of their own, 7 raises it and speeds it up, 8 slows it down), without effects.
int CVELMDataObserver::SetVoiceChangeType(int type) {
  if (type < 0 || type > 10) {
    VELM_LOG(1, "[DataObserver] SetVoiceChangeType %d out of range\n", type);
    return -1;
  }
  VELM_LOG(2, "[DataObserver] SetVoiceChangeType %d\n", type);
  if (type == 0) return SetVoiceChange(false, -1, -1);
  return SetVoiceChange(true, type, -1);
}

bool CVELMDataObserver::IsVoiceChangeOn() { return m_voiceChanger->IsOn(); }

int CVELMDataObserver::ExternalFillCapBuffer(const void* buf, int len, int sampleRate, int channels,
                                             int bits) {
  return ExternalExchange(10, buf, len, sampleRate, channels, bits);
}

int CVELMDataObserver::ExternalPullRndBuffer(const void* buf, int len, int sampleRate, int channels,
                                             int bits) {
  return ExternalExchange(11, buf, len, sampleRate, channels, bits);
}

int CVELMDataObserver::ExternalExchange(int src, const void* buf, int len, int sampleRate,
                                        int channels, int bits) {
  const bool capture = src == 10;
  const char* op = capture ? "ExternalFillCapBuffer" : "ExternalPullRndBuffer";
  if (buf == nullptr || len <= 0 || bits != 16) {
    VELM_LOG(0, "[ERROR] %s, buf: %p, len: %d, bits: %d", op, buf, len, bits);
    return -1;
  }
  const audio_param given{sampleRate, channels, 16};
  if (!ObserverFormatOk(given)) {
    VELM_LOG(0, "[ERROR] %s, format (%d,%d) not supported", op, sampleRate, channels);
    return -1;
  }
  if (capture && !m_bSystemPlayReady.load()) {
    VELM_LOG(1, "[CVELMDataObserver]SystemPlay Not Ready\n");
    return -1;
  }
  SrcRecord& r = m_src[src];
  {
    CSysAutoLock guard(&r.lock);
    if (!r.enabled) {
      if (capture) VELM_LOG(1, "[CVELMDataObserver][sSrcExternalCap].bDataEnable is false\n");
      return -1;
    }
  }
  AudioUnitGeneric* unit = GetAudioUnitGeneric();
  if (capture) {
    const int scene = unit != nullptr ? unit->GetScene() : -1;
    if (scene != eVelmMediaPlayback) {
      VELM_LOG(1, "[CVELMDataObserver]Scene %d !=  EVELMScencePlayback\n", scene);
      return -1;
    }
  }
  CSysAutoLock guard(&r.lock);
  const bool first = r.filledBytes == 0;
  const bool changed = r.format.sampleRate != sampleRate || r.format.channels != channels;
  if (first || changed) {
    if (first) {
      VELM_LOG(2, " %s first audio frame: (%d,%d)", kSrcNames[src], sampleRate, channels);
    } else {
      VELM_LOG(1, " %s new audio format: (%d,%d), buffered audio dropped", kSrcNames[src],
               sampleRate, channels);
    }
    r.format = given;
    if (CRingBuf::ReInit(&r.ring, sampleRate * channels / 25 * 20) != 0) {
      VELM_LOG(0, "[ERROR] %s, init externCapRingbuf failed", kSrcNames[src]);
      r.enabled = false;
      return -1;
    }
    ObserverEmptyRing(&r.ring);
  }
  r.filledBytes += len;
  CRingBuf::Write(r.ring.ring, buf, std::min(len, r.ring.ring->size));
  if (unit == nullptr) return 0;
  const audio_param want{capture ? unit->GetCapSampleRate() : unit->GetPlaySampleRate(),
                         capture ? unit->GetCapChannels() : unit->GetPlayChannels(), 16};
  if (!ObserverFormatOk(want)) return 0;
  const int wantBytes = ObserverFrameBytes(want);
  while (CRingBuf::Held(r.ring.ring) >= ObserverFrameBytes(r.format)) {
    std::memset(m_externalFrame, 0, sizeof(m_externalFrame));
    if (ReadSrcRingBuf(src, m_externalFrame, wantBytes, &want) != 0) break;
    AudioUnitCallbackDelegate* handler = unit->GetCallbackDelegate(capture ? 1 : 0);
    const int deviceRate = capture ? unit->GetCapSampleRate() : unit->GetPlaySampleRate();
    const int deviceChannels = capture ? unit->GetCapChannels() : unit->GetPlayChannels();
    if (handler == nullptr || deviceRate != want.sampleRate || deviceChannels != want.channels) {
      VELM_LOG(0,
               capture
                   ? "[Error]Fill Sample or channel is Not match,ExternalsampleRate = %d, CapSr "
                     "= %d,Externalch = %d, CapCh = %d,filllen = %d\n"
                   : "[Error]Pull Sample or channel is Not match,ExternalsampleRate = %d, RndSr "
                     "= %d,Externalch = %d, RndCh = %d,pulllen = %d\n",
               want.sampleRate, deviceRate, want.channels, deviceChannels, wantBytes);
      continue;
    }
    AudioUnitBufferList list;
    list.buffer.channels = static_cast<std::uint32_t>(want.channels);
    list.buffer.bytes = static_cast<std::uint32_t>(wantBytes);
    // Capture hands the frame in; render fills the frame buffer, which only paces the runs.
    list.buffer.data = m_externalFrame;
    std::uint32_t flags = 0;
    handler->OnAudioUnitCallback(&flags, 0, capture ? 1 : 0,
                                 static_cast<std::uint32_t>(want.sampleRate / 50), &list, false);
  }
  return 0;
}

void CVELMDataObserver::UserDefinedVoiceDispose(int src, void* data, int byteLength,
                                                const audio_param* format) {
  if (RefuseData() || src < 0 || src >= kDataSrcCount) return;
  SrcRecord& r = m_src[src];
  CSysAutoLock guard(&r.lock);
  if (r.callbacks.empty() || !r.enabled || data == nullptr || format == nullptr) return;
  const int rate = format->sampleRate * format->channels;
  int divisor;
  if (byteLength == rate / 25) {
    divisor = 1;
  } else if (byteLength == rate / 50) {
    divisor = 2;
  } else {
    VELM_LOG(2, "[DataObserver] Only Support 10ms or 20ms process,nbytelen = %d,nrlen = %d\n",
             byteLength, rate / 50);
    return;
  }
  const audio_param given = *format;
  const int registeredBytes = ObserverFrameBytes(r.format) / divisor;
  if (byteLength > static_cast<int>(sizeof(m_voiceSaved)) ||
      registeredBytes > static_cast<int>(r.scratch.size())) {
    return;
  }
  CPCMFormatConvert* in = divisor == 2 ? &m_voiceIn10 : &r.readConverter;
  CPCMFormatConvert* back = divisor == 2 ? &m_voiceBack10 : &r.writeConverter;
  if (ConvertFrameFormat(static_cast<const std::uint8_t*>(data), given, r.scratch.data(), r.format,
                         in, divisor) != 0) {
    VELM_LOG(2, "[DataObserver] Notify %s Resample Out Wrong,src = %s\n", "UserDefinedVoiceDispose",
             kSrcNames[src]);
    return;
  }
  std::memcpy(m_voiceSaved, data, static_cast<std::size_t>(byteLength));
  const std::vector<std::shared_ptr<CallbackEntry>> entries = r.callbacks;
  int previous = 0;
  DataCallback last = nullptr;
  for (const auto& e : entries) {
    if (previous != 0) {
      VELM_LOG(2, "[DataObserver] Notify %s ApplyDigtalVolume Wrong,src = %s\n",
               "UserDefinedVoiceDispose", kSrcNames[src]);
    }
    int len = registeredBytes;
    audio_param registered = r.format;
    CallbackContext ctx{e->userData, 0, 0};
    const int rc = e->fcb(src, r.scratch.data(), &len, &registered, &ctx);
    const int vol = ApplyDigtalVolume(e.get(), r.format, r.scratch.data(), registeredBytes / 2,
                                      r.scratch.data(), e->volume);
    previous = rc | vol;
    last = e->fcb;
    if (previous != 0) {
      VELM_LOG(2, "[DataObserver] Notify %s Something Wrong,fcb = %p,src = %s\n",
               "UserDefinedVoiceDispose", reinterpret_cast<void*>(e->fcb), kSrcNames[src]);
    }
  }
  if (ConvertFrameFormat(r.scratch.data(), r.format, static_cast<std::uint8_t*>(data), given, back,
                         divisor) != 0) {
    VELM_LOG(2, "[DataObserver] Notify %s Resample back Wrong,fcb = %p,src = %s\n",
             "UserDefinedVoiceDispose", reinterpret_cast<void*>(last), kSrcNames[src]);
    // A half-converted frame would be sent as noise: the caller's frame goes on unchanged.
    std::memcpy(data, m_voiceSaved, static_cast<std::size_t>(byteLength));
  }
}

int CVELMDataObserver::NotifyNetStream(std::uint32_t uinHigh, std::uint32_t uinLow,
                                       std::int16_t* frame, int len, const audio_param* ap) {
  if (RefuseData() || frame == nullptr || ap == nullptr || !ObserverFormatOk(*ap)) return -1;
  if (len != ObserverFrameBytes(*ap) || len > 3840) return -1;
  SrcRecord& r = m_src[5];
  CSysAutoLock guard(&r.lock);
  if (!r.enabled || r.callbacks.empty()) return -1;
  // A non-empty user list limits the source to the users it lists.
  const std::vector<CUinList::Uin>& wanted = r.uins.List();
  if (!wanted.empty() &&
      std::none_of(wanted.begin(), wanted.end(), [uinHigh, uinLow](const CUinList::Uin& u) {
        return u.highid == uinHigh && u.lowid == uinLow;
      })) {
    return -1;
  }
  const std::vector<std::shared_ptr<CallbackEntry>> entries = r.callbacks;
  if (ApplyDigtalVolume(entries[0].get(), *ap, reinterpret_cast<std::uint8_t*>(frame), len / 2,
                        reinterpret_cast<std::uint8_t*>(frame), entries[0]->volume) != 0) {
    return -1;
  }
  // The user's converter slot: the one holding the user, else a free one, else the one used
  // longest ago.
  NetStreamSlot* slot = nullptr;
  for (NetStreamSlot& s : m_netSlots) {
    if (s.highid == uinHigh && s.lowid == uinLow && (uinHigh != 0 || uinLow != 0)) slot = &s;
  }
  if (slot == nullptr) {
    for (NetStreamSlot& s : m_netSlots) {
      if (s.highid == 0 && s.lowid == 0) {
        slot = &s;
        break;
      }
    }
  }
  if (slot == nullptr) {
    slot = &m_netSlots[0];
    for (NetStreamSlot& s : m_netSlots) {
      if (s.lastUsedMs < slot->lastUsedMs) slot = &s;
    }
    VELM_LOG(1, "[DataObserver] no free converter for user %u_%u, taking the oldest\n", uinHigh,
             uinLow);
    slot->converter.PrimeWithSilence();
  }
  slot->highid = uinHigh;
  slot->lowid = uinLow;
  slot->lastUsedMs = SysGetTickCount();
  if (ConvertFrameFormat(reinterpret_cast<const std::uint8_t*>(frame), *ap, r.scratch.data(),
                         r.format, &slot->converter, 1) != 0) {
    return -1;
  }
  const int outBytes = ObserverFrameBytes(r.format);
  for (const auto& e : entries) {
    int n = outBytes;
    audio_param format = r.format;
    CallbackContext ctx{e->userData, uinHigh, uinLow};
    if (e->fcb(5, r.scratch.data(), &n, &format, &ctx) != 0) {
      VELM_LOG(1, "[DataObserver] Notify BufWithUin Something Wrong,fcb = %p,src = %s\n",
               reinterpret_cast<void*>(e->fcb), kSrcNames[5]);
      return -1;
    }
  }
  UpdateSrcMeter(5, r.scratch.data(), outBytes);
  return 0;
}

}  // namespace VELM_AACLIB_SDK
