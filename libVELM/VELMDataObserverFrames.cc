// The data observer's frames: format conversion, the per-callback gain and the mixing limiter,
// the level meter, the sources' rings, the notify and pull passes the pump runs.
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

int CVELMDataObserver::ConvertFrameFormat(const std::uint8_t* in, const audio_param& srcFmt,
                                          std::uint8_t* out, const audio_param& dstFmt,
                                          CPCMFormatConvert* converter, int divisor) {
  if (in == nullptr || out == nullptr || converter == nullptr || divisor <= 0) return -1;
  const int inBytes = ObserverFrameBytes(srcFmt) / divisor;
  const int outBytes = ObserverFrameBytes(dstFmt) / divisor;
  if (srcFmt.sampleRate == dstFmt.sampleRate && srcFmt.channels == dstFmt.channels) {
    std::memcpy(out, in, static_cast<std::size_t>(inBytes));
    return 0;
  }
  converter->SetFormat(srcFmt.sampleRate, srcFmt.channels, dstFmt.sampleRate, dstFmt.channels);
  if (converter->Convert(in, inBytes, out, outBytes) != outBytes) {
    VELM_LOG(1, "[DataObserver] The Resample Len Is Not match\n");
    return -1;
  }
  return 0;
}

int CVELMDataObserver::ApplyDigtalVolume(CallbackEntry* e, const audio_param& fmt,
                                         const std::uint8_t* in, int samples, std::uint8_t* out,
                                         float volume) {
  if (e == nullptr || e->gain == nullptr || samples > 1920 || samples < 0) return -1;
  LimiterContext* c = e->gain.get();
  if (fmt.sampleRate != e->stageRate || fmt.channels != e->stageChannels ||
      volume != e->stageVolume) {
    e->stageRate = fmt.sampleRate;
    e->stageChannels = fmt.channels;
    e->stageVolume = volume;
    // A volume of 80 or more keeps the previous configuration.
    if (volume < 80.0f) {
      c->channels = fmt.channels;
      c->sampleRate = fmt.sampleRate;
      c->inputCount = 1;
      c->inputGains[0] = volume;
      c->curveSet = 3;
      LimiterReset(c);
    }
  }
  if (samples == 0) return 0;
  const std::int16_t* inputs[1] = {reinterpret_cast<const std::int16_t*>(in)};
  LimiterProcess(c, inputs, samples, reinterpret_cast<std::int16_t*>(out), nullptr);
  return 0;
}

int CVELMDataObserver::MixWithLimiter(LimiterHandle* h, const audio_param& fmt,
                                      const std::uint8_t* a, const std::uint8_t* b,
                                      std::uint8_t* out, int samples) {
  if (h == nullptr || h->context == nullptr || samples > 1920 || samples < 0) return -1;
  if (fmt.sampleRate != h->sampleRate || fmt.channels != h->channels) {
    h->sampleRate = fmt.sampleRate;
    h->channels = fmt.channels;
    LimiterInit(h->context, fmt.sampleRate, fmt.channels, h->inputGains[0], h->inputGains[1]);
  }
  if (samples == 0) return 0;
  std::int16_t first[1920];
  std::memcpy(first, a, static_cast<std::size_t>(samples) * 2);  // out may be a
  const std::int16_t* inputs[2] = {first, reinterpret_cast<const std::int16_t*>(b)};
  h->context->inputCount = 2;
  LimiterProcess(h->context, inputs, samples, reinterpret_cast<std::int16_t*>(out), nullptr);
  return 0;
}

void CVELMDataObserver::UpdateSrcMeter(int src, const std::uint8_t* pcm, int bytes) {
  SrcRecord& r = m_src[src];
  const auto* x = reinterpret_cast<const std::int16_t*>(pcm);
  // The peak is kept in a local: through the record's own 16-bit slot, which may alias the
  // samples, the loop would store every step and could not run in vector lanes.
  int peak = r.meter[r.meterWindow];
  for (int i = 0; i < bytes / 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(x[i])));
  r.meter[r.meterWindow] = static_cast<std::int16_t>(std::min(peak, 32767));
  if (++r.meterFrames >= 100) {
    r.meterFrames = 0;
    if (++r.meterWindow >= 5) {
      VELM_LOG(2, "%s Meter : %d, %d, %d, %d, %d\n", kSrcNames[src], r.meter[0], r.meter[1],
               r.meter[2], r.meter[3], r.meter[4]);
      std::fill(std::begin(r.meter), std::end(r.meter), 0);
      r.meterWindow = 0;
    }
  }
}

void CVELMDataObserver::ResetNetStreamConverters() {
  for (NetStreamSlot& slot : m_netSlots) {
    if (slot.highid == 0 && slot.lowid == 0) continue;
    slot.highid = slot.lowid = 0;
    slot.lastUsedMs = 0;
    slot.converter.PrimeWithSilence();
  }
}

int CVELMDataObserver::WriteSrcRingBuf(int src, const void* buf, int len, const audio_param* ap) {
  if (RefuseData() || buf == nullptr || ap == nullptr || !CheckSrc(src)) return -1;
  if (len != ObserverFrameBytes(*ap) || len > 3840 || !ObserverFormatOk(*ap)) return -1;
  SrcRecord& r = m_src[src];
  CSysAutoLock guard(&r.lock);
  if (!r.enabled || r.ring.ring == nullptr) return -1;
  const int frame = ObserverFrameBytes(r.format);
  if (ObserverFree(r.ring.ring) == 0)
    VELM_LOG(1, "[DataObserver] src = %s ringbuf is full\n", kSrcNames[src]);
  if (ConvertFrameFormat(static_cast<const std::uint8_t*>(buf), *ap, r.scratch.data(), r.format,
                         &r.writeConverter, 1) != 0) {
    return -1;
  }
  // A whole frame or nothing: a partial frame would shift every later frame in the ring.
  if (ObserverFree(r.ring.ring) < frame) return -1;
  return CRingBuf::Write(r.ring.ring, r.scratch.data(), frame) == frame ? 0 : -1;
}

int CVELMDataObserver::WriteSrcRingBuf(int src, const void* data, int bytes, int rate, int channels,
                                       int bits) {
  const audio_param ap{rate, channels, bits};
  return WriteSrcRingBuf(src, data, bytes, &ap);
}

int CVELMDataObserver::ReadSrcRingBuf(int src, void* dst, int len, const audio_param* want) {
  if (RefuseData() || dst == nullptr || want == nullptr || !CheckSrc(src)) return -1;
  if (len != ObserverFrameBytes(*want) || len > 3840 || !ObserverFormatOk(*want)) return -1;
  SrcRecord& r = m_src[src];
  CSysAutoLock guard(&r.lock);
  if (!r.enabled || r.ring.ring == nullptr) return -1;
  const int held = CRingBuf::Held(r.ring.ring);
  if (held == 0) VELM_LOG(1, "[DataObserver] src = %s ringbuf is empty\n", kSrcNames[src]);
  const int frame = ObserverFrameBytes(r.format);
  if (held < frame) return -1;
  CRingBuf::Read(r.ring.ring, r.scratch.data(), frame);
  const int rc = ConvertFrameFormat(r.scratch.data(), r.format, static_cast<std::uint8_t*>(dst),
                                    *want, &r.readConverter, 1);
  if (rc == 0 && r.mute) std::memset(dst, 0, static_cast<std::size_t>(len));
  return rc;
}

int CVELMDataObserver::WriteRawRecord(const void* record, int len) {
  if (RefuseData() || record == nullptr || len <= 0) return -1;
  SrcRecord& r = m_src[8];
  CSysAutoLock guard(&r.lock);
  if (!r.enabled || r.ring.ring == nullptr) return -1;
  if (len > static_cast<int>(m_rawScratch.size()) || ObserverFree(r.ring.ring) < len + 4) {
    VELM_LOG(1, "[Warning][DataObserver] src = %s ringbuf is not enough\n", kSrcNames[8]);
    return -1;
  }
  const std::int32_t length = len;
  CRingBuf::Write(r.ring.ring, &length, 4);
  CRingBuf::Write(r.ring.ring, record, len);
  return 0;
}

bool CVELMDataObserver::HasCaptureSrcData() {
  for (int src : {1, 7}) {
    CSysAutoLock guard(&m_src[src].lock);
    if (m_src[src].enabled && !m_src[src].callbacks.empty()) return true;
  }
  return false;
}

bool CVELMDataObserver::IsLoopbackSrcOn() {
  CSysAutoLock guard(&m_src[9].lock);
  return m_src[9].enabled;
}

int CVELMDataObserver::ConvertChannels(const void* src, int srcBytes, const audio_param* sf,
                                       void* dst, int dstCapacity, const audio_param* df) {
  if (src == nullptr || dst == nullptr || sf == nullptr || df == nullptr || srcBytes < 0) return -1;
  if ((sf->channels != 1 && sf->channels != 2) || (df->channels != 1 && df->channels != 2))
    return -1;
  const auto* in = static_cast<const std::int16_t*>(src);
  auto* out = static_cast<std::int16_t*>(dst);
  if (sf->channels == df->channels) {
    if (dstCapacity < srcBytes) return -1;
    std::memmove(dst, src, static_cast<std::size_t>(srcBytes));
    return srcBytes;
  }
  if (sf->channels == 1) {
    if (dstCapacity < 2 * srcBytes) return -1;
    for (int i = srcBytes / 2 - 1; i >= 0; --i) out[2 * i] = out[2 * i + 1] = in[i];
    return 2 * srcBytes;
  }
  if (dstCapacity < srcBytes / 2) return -1;
  const int frames = srcBytes / 4;
  bool allZero = true, leftSilent = true;
  for (int i = 0; i < frames; ++i) {
    const int v = (in[2 * i] + in[2 * i + 1]) / 2;
    allZero = allZero && v == 0;
    leftSilent = leftSilent && in[2 * i] == 0;
  }
  if (allZero) {
    // Opposite channels cancel: the left channel stands for both. Logged only for sound, at most
    // once per 500 such frames.
    if (!leftSilent && m_nOppositionFrames++ % 500 == 0) {
      VELM_LOG(1,
               "[[DataObserver] The left channel data and right channel is opposition,we choose "
               "left channel\n");
    }
    for (int i = 0; i < frames; ++i) out[i] = in[2 * i];
  } else {
    for (int i = 0; i < frames; ++i)
      out[i] = static_cast<std::int16_t>((in[2 * i] + in[2 * i + 1]) / 2);
  }
  return frames * 2;
}

void CVELMDataObserver::WriteSamples(const std::int16_t* samples, int count,
                                     const audio_param* ap) {
  if (RefuseData() || samples == nullptr || ap == nullptr || count <= 0) return;
  SrcRecord& r = m_src[9];
  CSysAutoLock guard(&r.lock);
  if (ap->sampleRate != r.format.sampleRate) {
    VELM_LOG(1,
             "[DataObserver],WriteSamples must match samplerate, the buf sr is = %d,your request "
             "sr is = %d\n",
             ap->sampleRate, r.format.sampleRate);
    return;
  }
  if (!r.enabled || r.ring.ring == nullptr) return;
  const int bytes = ConvertChannels(samples, count * 2, ap, r.scratch.data(),
                                    static_cast<int>(r.scratch.size()), &r.format);
  if (bytes <= 0 || ObserverFree(r.ring.ring) < bytes) return;
  CRingBuf::Write(r.ring.ring, r.scratch.data(), bytes);
}

int CVELMDataObserver::WriteLoopbackSamples(const std::int16_t* data, int samples, int rate,
                                            int channels) {
  const audio_param ap{rate, channels, 16};
  WriteSamples(data, samples, &ap);
  return 0;
}

int CVELMDataObserver::ReadLoopbackSamples(std::int16_t* out, int bytes) {
  if (RefuseData() || out == nullptr || bytes <= 0) return -1;
  SrcRecord& r = m_src[9];
  CSysAutoLock guard(&r.lock);
  if (!r.enabled || r.ring.ring == nullptr || CRingBuf::Held(r.ring.ring) < bytes) return -1;
  CRingBuf::Read(r.ring.ring, out, bytes);
  if (r.mute) std::memset(out, 0, static_cast<std::size_t>(bytes));
  return 0;
}

void CVELMDataObserver::NotifyPcmSrc(int src) {
  SrcRecord& r = m_src[src];
  const int frame = ObserverFrameBytes(r.format);
  if (frame <= 0 || frame > 3840 || CRingBuf::Held(r.ring.ring) < frame) return;
  CRingBuf::Read(r.ring.ring, m_notifyFrame, frame);
  // A snapshot: a callback may register or unregister on this source meanwhile.
  const std::vector<std::shared_ptr<CallbackEntry>> entries = r.callbacks;
  for (const auto& e : entries) {
    std::memcpy(m_notifyCopy, m_notifyFrame, static_cast<std::size_t>(frame));
    const int vol =
        ApplyDigtalVolume(e.get(), r.format, m_notifyCopy, frame / 2, m_notifyCopy, e->volume);
    int len = frame;
    audio_param format = r.format;
    CallbackContext ctx{e->userData, 0, 0};
    const int rc = e->fcb(src, m_notifyCopy, &len, &format, &ctx);
    if (rc != 0 || vol != 0) {
      VELM_LOG(1, "[DataObserver] Notify Buf Something Wrong,fcb = %p,src = %s\n",
               reinterpret_cast<void*>(e->fcb), kSrcNames[src]);
    } else {
      UpdateSrcMeter(src, m_notifyCopy, frame);
    }
  }
}

void CVELMDataObserver::NotifyRawSrc(int src) {
  SrcRecord& r = m_src[src];
  std::int32_t length = 0;
  if (CRingBuf::Held(r.ring.ring) < 4) return;
  CRingBuf::Read(r.ring.ring, &length, 4);
  if (length == 0) return;
  if (length < 0 || length > static_cast<int>(m_rawScratch.size()) ||
      length > CRingBuf::Held(r.ring.ring)) {
    // A record that cannot be whole: nothing after it can be trusted either.
    VELM_LOG(0, "[DataObserver] src = %s bad record length %d, ring emptied\n", kSrcNames[src],
             length);
    ObserverEmptyRing(&r.ring);
    return;
  }
  CRingBuf::Read(r.ring.ring, m_rawScratch.data(), length);
  const std::vector<std::shared_ptr<CallbackEntry>> entries = r.callbacks;
  for (const auto& e : entries) {
    int n = length;
    audio_param format = r.format;
    CallbackContext ctx{e->userData, 0, 0};
    if (e->fcb(src, m_rawScratch.data(), &n, &format, &ctx) != 0) {
      VELM_LOG(1, "[DataObserver] Notify Buf Something Wrong,fcb = %p,src = %s\n",
               reinterpret_cast<void*>(e->fcb), kSrcNames[src]);
    }
  }
}

int CVELMDataObserver::NotifySrc(int src) {
  if (!CheckSrc(src)) return -1;
  SrcRecord& r = m_src[src];
  CSysAutoLock guard(&r.lock);
  if (!r.enabled || r.ring.ring == nullptr) return -1;
  for (int run = 0; run < 2 && r.enabled; ++run) {
    if (r.raw) {
      NotifyRawSrc(src);
    } else {
      NotifyPcmSrc(src);
    }
  }
  return 0;
}

void CVELMDataObserver::PullOneFrame(int src) {
  SrcRecord& r = m_src[src];
  const int frameBytes = ObserverFrameBytes(r.format);
  if (frameBytes <= 0 || frameBytes > 3840) return;
  std::memset(m_pullAccum, 0, sizeof(m_pullAccum));
  bool delivered = false;
  const std::vector<std::shared_ptr<CallbackEntry>> entries = r.callbacks;
  for (const auto& e : entries) {
    audio_param ap = r.format;
    CallbackContext ctx{e->userData, 0, 0};
    std::memset(m_pullFrame, 0x7F, sizeof(m_pullFrame));
    int len = frameBytes;
    const int rc = e->fcb(src, m_pullFrame, &len, &ap, &ctx);
    const int checked = std::clamp(len, 0, frameBytes);
    bool untouched = checked > 0;
    for (int i = 0; i < checked && untouched; ++i) untouched = m_pullFrame[i] == 0x7F;
    if (untouched) {
      if (++r.unfilledCount % 500 == 0) {
        VELM_LOG(1,
                 "[Warning]Pull One Frame Invaild Data,may be client not fill data,src = %s,nLen = "
                 "%d,sr = %d,ch = %d nSilenceCount = %d\n",
                 kSrcNames[src], len, ap.sampleRate, ap.channels, r.unfilledCount);
        r.unfilledCount = 0;
      }
      continue;
    }
    if (rc != 0 || len == 0) continue;
    // The callback may rewrite the format: only a supported one whose frame fits is taken.
    if (!ObserverFormatOk(ap) || len != ObserverFrameBytes(ap) || len > 3840) {
      VELM_LOG(1,
               "[DataObserver] The buf Len Is Not match,fcb = %p,src = %s,bufLen = %d,ap:(%d,%d)\n",
               reinterpret_cast<void*>(e->fcb), kSrcNames[src], len, ap.sampleRate, ap.channels);
      return;
    }
    if (ConvertFrameFormat(m_pullFrame, ap, m_pullConv, r.format, e->converter.get(), 1) != 0)
      continue;
    if (ApplyDigtalVolume(e.get(), r.format, m_pullConv, frameBytes / 2, m_pullConv, e->volume) !=
        0)
      continue;
    if (MixWithLimiter(&r.mixLimiter, r.format, m_pullAccum, m_pullConv, m_pullAccum,
                       frameBytes / 2) != 0) {
      continue;
    }
    UpdateSrcMeter(src, m_pullAccum, frameBytes);
    r.pulledBytes += frameBytes;
    delivered = true;
  }
  if (!delivered) return;
  if (ObserverFree(r.ring.ring) < frameBytes) {
    VELM_LOG(1, "[DataObserver] XXXX src = %s ringbuf is full\n", kSrcNames[src]);
    return;  // whole frames only
  }
  CRingBuf::Write(r.ring.ring, m_pullAccum, frameBytes);
}

int CVELMDataObserver::PullSrc(int src) {
  if (!CheckSrc(src)) return -1;
  SrcRecord& r = m_src[src];
  CSysAutoLock mix(&m_mixLock);
  CSysAutoLock guard(&r.lock);
  if (!r.enabled || r.ring.ring == nullptr) return -1;
  if (ObserverFree(r.ring.ring) > 0) PullOneFrame(src);
  return 0;
}

void CVELMDataObserver::PullMixSrc(int src) {
  if (RefuseData() || (src != 1 && src != 3)) return;
  {
    SrcRecord& r = m_src[src];
    CSysAutoLock guard(&r.lock);
    if (!r.enabled || r.pulledBytes == 0) return;
  }
  // Both pull sources advance together; their locks are taken in index order after the mix lock.
  CSysAutoLock mix(&m_mixLock);
  CSysAutoLock first(&m_src[1].lock);
  CSysAutoLock second(&m_src[3].lock);
  const int other = src == 1 ? 3 : 1;
  for (int s : {src, other}) {
    SrcRecord& r = m_src[s];
    if (r.enabled && r.ring.ring != nullptr && ObserverFree(r.ring.ring) > 0) PullOneFrame(s);
  }
}

}  // namespace VELM_AACLIB_SDK
