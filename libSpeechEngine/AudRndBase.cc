#include "libSpeechEngine/AudRndBase.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/StrmType.h"
#include "platform/Clock.h"

namespace VELM_AACLIB_SDK {

namespace {

constexpr int kRndTypes[10][2] = {{8000, 1},  {8000, 2},  {16000, 1}, {16000, 2}, {32000, 1},
                                  {32000, 2}, {44100, 1}, {44100, 2}, {48000, 1}, {48000, 2}};
constexpr const char* kRndStateNames[4] = {"STOPPED ", "STARTING", "STARTED ", "STOPPING"};
std::atomic<int> gRndTimeouts{0};
std::atomic<int> gRndCalls{0};
std::atomic<bool> gFirstRndMeter{true};
constexpr std::int64_t kRndWatchMs = 200;  // a device callback at least this often

}  // namespace

CAudRndBase::CAudRndBase(const char* name) : CRndBase(name), CSysThread(name) {
  m_bTrackFraction = true;
  m_uVolMin = 0;
  m_uVolMax = 65500;
  m_uVolCeiling = 655000;
  if (!m_bKeepHwRange) {
    m_uHwMin = 0;
    m_uHwMax = 65500;
  }
  m_hWakeSem = SysSemCreate();
  CPCMStrmType::CreateWithFormat(&m_pInputType, 8000, 1, 16, 200000);
  m_stat[0] = 8000;
  m_stat[1] = 1;
  m_stat[2] = 16;
  m_nTargetLevel = m_pInputType->DurationToLen(600000);
  m_sigRenderReady.connect(this, &CAudRndBase::ForwardRenderReady);
}

CAudRndBase::~CAudRndBase() {
  disconnectAll();
  m_queue.Clear();
  SafeReleaseRefObj(&m_pInputType);
  SafeReleaseRefObj(&m_pRequested);
  SafeReleaseRefObj(&m_pSilence);
  SysSemDestroyHandle(&m_hWakeSem);
}

void CAudRndBase::ForwardRenderReady() {
  if (CObserverPort* observer = CObserverPort::GetInstance()) observer->OnRenderReady();
}

std::int64_t CAudRndBase::Duration(std::int64_t bytes) const {
  const std::int64_t frame = std::max(1, m_pInputType->BytesPerSampleFrame());
  const std::int64_t rate = std::max(1, m_pInputType->Format().sampleRate);
  return bytes / frame * 10000000 / rate;
}

void CAudRndBase::SetState(std::int32_t state) {
  const std::int32_t old = m_nState.exchange(state);
  VELM_LOG(2, " AudRnd -- State Change [%s -> %s]\n", kRndStateNames[old & 3],
           kRndStateNames[state & 3]);
}

int CAudRndBase::GetInputAvailableType(int pin, int index, CParStrmType** out) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (index > 9) return SP_ENG_NO_MORE_ITEMS;
  if (index < 0 || out == nullptr) return -1;
  CPCMStrmType* type = nullptr;
  if (CPCMStrmType::CreateWithFormat(&type, kRndTypes[index][0], kRndTypes[index][1], 16, 200000) !=
          0 ||
      type == nullptr) {
    return -1;
  }
  *out = type;
  return 0;
}

int CAudRndBase::CheckInputType(const CParStrmType* type) {
  if (type == nullptr) return 0;
  if (type->GetCategory() != 1 || type->GetType() != STRM_TYPE_PCM) return -1;
  const StrmFormat& f = type->Format();
  for (const auto& row : kRndTypes) {
    if (f.sampleRate == row[0] && f.channels == row[1] && f.bitsPerSample == 16) return 0;
  }
  return -1;
}

int CAudRndBase::SetInputType(int pin, const CParStrmType* type) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  const int check = CheckInputType(type);
  if (check != 0) return check;
  if (type == nullptr) {
    m_pInputType->Reset();
    return 0;
  }
  m_pInputType->CopyFrom(type);
  const StrmFormat& f = m_pInputType->Format();
  CSysAutoLock g(&m_statLock);
  m_stat[0] = f.sampleRate;
  m_stat[1] = f.channels;
  m_stat[2] = f.bitsPerSample;
  if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) {
    stat->onReportPCMStrmType(6, f.sampleRate, f.channels);
  }
  return 0;
}

int CAudRndBase::GetInputStrmMode(int pin, int index, int* mode) {
  if (pin != 0 || mode == nullptr) return SP_ENG_E_INVALIDARG;
  *mode = 0;
  if (index == 0) {
    *mode = STRM_MODE_PULL;
  } else if (index == 1) {
    *mode = STRM_MODE_PUSH;
  } else {
    return SP_ENG_NO_MORE_ITEMS;
  }
  return 0;
}

int CAudRndBase::SetInputStrmMode(int pin, int mode) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  m_nStrmMode = mode;
  return 0;
}

int CAudRndBase::ProcessInput(int pin, CDatBuf* buffer) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (m_bEosSeen || buffer == nullptr) return 0;
  if (m_bMuteInput && buffer->GetData() != nullptr && buffer->m_nLength > 0) {
    std::memset(buffer->GetData(), 0, std::size_t(buffer->m_nLength));
  }
  if (buffer->m_uFlags & DATBUF_FLAG_EOS) {
    m_queue.Push(buffer);
    m_bEosSeen = true;
    return 0;
  }
  m_llRecvEnd = buffer->m_llMediaTime + Duration(buffer->m_nLength);
  m_queue.Push(buffer);
  SysSemSignal(m_hWakeSem);
  return 0;
}

int CAudRndBase::GetInputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  const std::int32_t frame = std::max(1, m_pInputType->FrameBytes());
  const std::int32_t second = m_pInputType->DurationToLen(10000000);
  info->count = std::max(1, (frame + second - GetDevLatencyBytes() - 1) / frame);
  info->size = frame;
  info->reserved = 2;
  return 0;
}

int CAudRndBase::SetInputFormat(std::int32_t sampleRate, std::int32_t channels) {
  if (m_pInputType->Format().sampleRate == sampleRate &&
      m_pInputType->Format().channels == channels) {
    return 0;
  }
  CSysAutoLock g(&m_statLock);
  VELM_LOG(2, " AudRndBase -- SetInputFormat, SampleRate: %d, Channels: %d.\n", sampleRate,
           channels);
  SafeReleaseRefObj(&m_pRequested);
  const int r = CPCMStrmType::CreateWithFormat(&m_pRequested, sampleRate, channels, 16, 200000);
  if (r != 0) VELM_LOG(2, "[Error] AudRndBase -- SetInputFormat Create new Type Failed.\n");
  return r;
}

int CAudRndBase::GetPlayPosition(std::int64_t* pos) {
  CSysAutoLock g(&m_posLock);
  std::int64_t p = m_llPlayPosBase + m_llSilenceSince - Duration(GetBufferedBytes());
  if (p < m_llLastPos) p = m_llLastPos;
  m_llLastPos = p;
  if (pos != nullptr) *pos = p;
  return 0;
}

int CAudRndBase::GetRenderStat(std::int32_t* out) {
  CSysAutoLock g(&m_statLock);
  std::int32_t delay = std::int32_t(Duration(GetBufferedBytes()));
  if (m_nStrmMode == STRM_MODE_PUSH) delay += std::int32_t(m_llRecvEnd - m_llPlayPosBase);
  m_stat[7] = delay / 100000;
  if (out != nullptr) std::memcpy(out, m_stat, sizeof m_stat);
  return 0;
}

void CAudRndBase::ProcessRendered(CDatBuf* buffer) { ApplyGain(buffer, m_fSoftGain); }

void CAudRndBase::UpdateRenderMeter(const CDatBuf* buffer) {
  int peak = 0;
  if (buffer != nullptr && buffer->GetData() != nullptr) {
    const auto* s = reinterpret_cast<const std::int16_t*>(buffer->GetData());
    for (std::int32_t i = 0; i < buffer->m_nLength / 2; ++i)
      peak = std::max(peak, std::abs(int(s[i])));
  }
  m_fSignalMeter = std::max(float(peak), m_fMeterDecay * m_fSignalMeter);
  std::int16_t& window = m_meterWindows[m_nMeterIndex];
  window = std::max(window, std::int16_t(std::min(32767.0f, m_fSignalMeter)));
  if (++m_nMeterCount < 100) return;
  m_nMeterCount = 0;
  if (gFirstRndMeter.exchange(false)) VELM_LOG(2, " FirstRndMeter %d\n", window);
  if (++m_nMeterIndex == 5) {
    m_nMeterIndex = 0;
    if (CEngineStatPort* stat = CEngineStatPort::GetInstance())
      stat->onReportDevMeter(6, m_meterWindows);
    std::fill(std::begin(m_meterWindows), std::end(m_meterWindows), 0);
  }
}

int CAudRndBase::StartThread() {
  m_bEosSeen = false;
  m_llLastPos = 0;
  SafeReleaseRefObj(&m_pSilence);
  const std::int32_t frame = std::max(2, m_pInputType->FrameBytes());
  m_pSilence = new CDatBlk(frame);
  m_pSilence->AddRef();
  std::memset(m_pSilence->m_pData, 0, std::size_t(frame));
  m_bStop = false;
  m_nTargetLevel = m_pInputType->DurationToLen(600000);
  const int r = OpenDevice();
  if (r != 0) return r;
  {
    CSysAutoLock g(&m_statLock);
    std::fill(m_stat + 3, m_stat + 8, 0);
  }
  m_bFirstWake = true;
  // Buffers queued before the start (an end of stream included) are looked at at once.
  if (!m_queue.IsEmpty()) SysSemSignal(m_hWakeSem);
  if (CreateThread() != 0) {
    CloseDevice();
    return static_cast<int>(0x80010004u);
  }
  m_bStarted = true;
  return 0;
}

int CAudRndBase::StartParser() {
  if (m_nStrmMode != STRM_MODE_PUSH) return 0;
  return StartThread();
}

int CAudRndBase::AfterStartParser() {
  if (m_nStrmMode != STRM_MODE_PULL) return 0;
  return StartThread();
}

int CAudRndBase::StopParser() {
  VELM_LOG(2, " Started %s,SysThreadHandle %p StrmMode %s %s\n", m_bStarted ? "true" : "false",
           static_cast<void*>(this), m_nStrmMode == STRM_MODE_PULL ? "Pull" : "Push", "StopParser");
  if (m_nStrmMode == STRM_MODE_PULL || !m_bStarted) return 0;
  StopThread(false);
  return 0;
}

void CAudRndBase::StopThread(bool logExit) {
  m_bStop = true;
  SysSemSignal(m_hWakeSem);
  Join();
  if (logExit) VELM_LOG(2, "After wait the state is %s\n", IsExited() ? "Exited" : "Not Exited");
  CloseDevice();
  SafeReleaseRefObj(&m_pSilence);
  m_bStarted = false;
  m_bEosSeen = false;
}

int CAudRndBase::BeforeStopParser() {
  VELM_LOG(2, " Started %s,SysThreadHandle %p StrmMode %s %s\n", m_bStarted ? "true" : "false",
           static_cast<void*>(this), m_nStrmMode == STRM_MODE_PULL ? "Pull" : "Push",
           "BeforeStopParser");
  if (m_nStrmMode != STRM_MODE_PULL) {
    VELM_LOG(2, "m_nARBStrmMode != PAR_STRM_MODE_PULL\n");
    return 0;
  }
  if (!m_bStarted && !IsRunning()) {
    VELM_LOG(2, "Not Started\n");
    return 0;
  }
  StopThread(true);
  return 0;
}

int CAudRndBase::ThreadProc() {
  SetState(RND_STARTING);
  const int r = m_nStrmMode == STRM_MODE_PULL ? RunPull() : RunPush();
  if (m_nState != RND_STOPPED) SetState(RND_STOPPED);
  return r;
}

int CAudRndBase::RunPull() {
  m_nDeviceCalls = 0;  // callbacks of an earlier run (push mode counts without taking them)
  const int r = StartDevice();
  if (r != 0) {
    VELM_LOG(2, "[WARNING] CAudRndBase: Start Device Failed !!\n");
    return r;
  }
  SetState(RND_STARTED);
  m_llPlayPosBase = m_llSilenceSince.load();
  m_llSilenceSince = 0;
  // The device's heartbeat: a time-out is 200 ms without a callback. The callbacks of a period
  // are taken together when the thread next wakes, in the order they came.
  platform::Clock& clock = platform::Clock::process();
  std::int64_t since = clock.nowMs();  // the start, the last callback taken or the last time-out
  m_bBatchCallbacks = !m_bFirstWake;
  while (!m_bStop) {
    ++m_nWatchPasses;
    since = std::max(since, m_llLastDeviceCallMs.load());
    const std::int64_t left = since + kRndWatchMs - clock.nowMs();
    const bool signalled =
        left > 0 && SysSemWaitFor(m_hWakeSem, static_cast<std::uint32_t>(left)) == 0;
    if (m_bStop) break;
    const std::uint32_t calls = m_nDeviceCalls.exchange(0);
    if (calls > 0) {
      if (m_bFirstWake) {
        m_bFirstWake = false;
        m_bBatchCallbacks = true;
        m_sigRenderReady.emit();
      }
      for (std::uint32_t i = 0; i < calls; ++i) {
        if (gRndCalls.fetch_add(1) >= 300) {
          gRndCalls = 0;
          gRndTimeouts = 0;
        }
      }
      continue;
    }
    // A signal without a callback taken: one that raced with the switch to counting.
    if (signalled) continue;
    const std::int64_t now = clock.nowMs();
    if (now - std::max(since, m_llLastDeviceCallMs.load()) < kRndWatchMs) continue;
    since = now;
    gRndCalls = 0;
    const int c = gRndTimeouts.load();
    if (c <= 0) {
      VELM_LOG(2, "[WARNING] Render -- Wait time out, %lu.\n",
               static_cast<unsigned long>(SysGetWallClockMs()));
    }
    gRndTimeouts = c > 11 ? 0 : c + 1;
  }
  m_bBatchCallbacks = false;
  StopDevice();
  return 0;
}

void CAudRndBase::NoteDeviceCallback() {
  m_llLastDeviceCallMs.store(platform::Clock::process().nowMs());
  m_nDeviceCalls.fetch_add(1);
  if (!m_bBatchCallbacks.load()) SysSemSignal(m_hWakeSem);
}

void CAudRndBase::WriteBuffer(CDatBuf* buffer) {
  ProcessRendered(buffer);
  UpdateRenderMeter(buffer);
  std::int32_t written = 0;
  WriteData(buffer->GetData(), buffer->m_nLength, &written);
  m_llPlayPosBase = buffer->m_llMediaTime + Duration(written);
  m_llSilenceSince = 0;
}

void CAudRndBase::WriteSilence() {
  std::int32_t written = 0;
  WriteData(m_pSilence->m_pData, m_pSilence->m_nSize, &written);
  m_llSilenceSince += Duration(m_pSilence->m_nSize);
}

int CAudRndBase::RunPush() {
  bool eos = false;
  // Pre-fill.
  for (;;) {
    SysSemWait(m_hWakeSem);
    if (m_bStop) return 0;
    while (GetBufferedBytes() <= m_nTargetLevel) {
      CDatBuf* buf = nullptr;
      m_queue.Pop(&buf);
      if (buf == nullptr) break;
      if (buf->m_uFlags & DATBUF_FLAG_EOS) {
        buf->Release();
        m_queue.Clear();
        eos = true;
        break;
      }
      WriteBuffer(buf);
      buf->Release();
    }
    if (eos) {
      while (GetBufferedBytes() <= m_nTargetLevel) {
        VELM_LOG(2, " CAudRndBase: EOS Silence Padding\n");
        WriteSilence();
      }
    }
    if (eos || GetBufferedBytes() > m_nTargetLevel) {
      const int r = StartDevice();
      if (r != 0) {
        VELM_LOG(2, "[WARNING] CAudRndBase: Start Device Failed !!\n");
        return r;
      }
      SetState(RND_STARTED);
      if (!eos && !m_queue.IsEmpty()) SysSemSignal(m_hWakeSem);
      break;
    }
  }
  // Running.
  while (!eos) {
    SysSemWait(m_hWakeSem);
    if (m_bStop) {
      StopDevice();
      return 0;
    }
    while (CanWrite()) {
      CDatBuf* buf = nullptr;
      m_queue.Pop(&buf);
      if (buf != nullptr) {
        if (buf->m_uFlags & DATBUF_FLAG_EOS) {
          buf->Release();
          m_queue.Clear();
          eos = true;
          break;
        }
        WriteBuffer(buf);
        buf->Release();
        continue;
      }
      const std::int32_t buffered = GetBufferedBytes();
      if (buffered >= m_nTargetLevel) break;
      RaiseListenerEvent(1, m_nTargetLevel - buffered, 0);
      VELM_LOG(2, " CAudRndBase: Push Mode Break\n");
      WriteSilence();
      UpdateRenderMeter(nullptr);
      CSysAutoLock g(&m_statLock);
      m_stat[6] += std::int32_t(Duration(m_pSilence->m_nSize));
    }
  }
  // Draining.
  SetState(RND_STOPPING);
  while (GetBufferedBytes() <= m_nTargetLevel) {
    VELM_LOG(2, " CAudRndBase: EOS Silence Padding\n");
    WriteSilence();
  }
  while (!m_bStop && GetBufferedBytes() > m_pInputType->DurationToLen(m_llSilenceSince)) {
    SysSemWaitFor(m_hWakeSem, 200);
  }
  StopDevice();
  return 0;
}

}  // namespace VELM_AACLIB_SDK
