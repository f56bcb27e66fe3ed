#include "libSpeechEngine/AudCapBase.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/EngineStatPort.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

namespace {

constexpr std::int32_t kCapFrameDuration = 200000;  // 20 ms in 100-ns units
constexpr int kCapTypes[10][2] = {{8000, 1},  {8000, 2},  {16000, 1}, {16000, 2}, {32000, 1},
                                  {32000, 2}, {44100, 1}, {44100, 2}, {48000, 1}, {48000, 2}};
constexpr std::uint32_t kCaptureFlags = DATBUF_FLAG_CAPTURE | DATBUF_FLAG_TIMESTAMP |
                                        DATBUF_FLAG_MEDIATIME;  // 0x200C

std::atomic<std::int32_t> gCapMeterMax{0};
std::atomic<int> gTimeoutCounter{0};
std::atomic<int> gLongWaitCounter{0};
std::atomic<bool> gFirstCapMeter{true};

// 100-ns duration of `bytes` at the type's format.
std::int64_t BytesToDuration(const CPCMStrmType* type, std::int64_t bytes) {
  const std::int64_t frameBytes = std::max(1, type->BytesPerSampleFrame());
  const std::int64_t rate = std::max(1, type->Format().sampleRate);
  return bytes / frameBytes * 10000000 / rate;
}

}  // namespace

std::int32_t VelmCapMeterMax() { return gCapMeterMax.load(); }
void VelmResetCapMeterMax() { gCapMeterMax.store(0); }

CAudCapBase::CAudCapBase(const char* name) : CPushSrcParserBase(name), CSysThread(name) {
  m_hDataSem = SysSemCreate();
  CPCMStrmType::CreateWithFormat(&m_pOutputType, 8000, 1, 16, kCapFrameDuration);
}

CAudCapBase::~CAudCapBase() {
  VELM_LOG(2, "[Info]InDevMeter MaxValue = %d\n", gCapMeterMax.load());
  disconnectAll();
  SafeReleaseRefObj(&m_pOutputType);
  SysSemDestroyHandle(&m_hDataSem);
}

int CAudCapBase::GetOutputAvailableType(int pin, int index, CParStrmType** out) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (index > 9) return SP_ENG_NO_MORE_ITEMS;
  if (index < 0 || out == nullptr) return SP_ENG_E_INVALIDARG;
  CPCMStrmType* type = nullptr;
  if (CPCMStrmType::CreateWithFormat(&type, kCapTypes[index][0], kCapTypes[index][1], 16,
                                     kCapFrameDuration) != 0 ||
      type == nullptr) {
    return SP_ENG_E_OUTOFMEMORY;
  }
  *out = type;
  return 0;
}

int CAudCapBase::CheckOutputType(const CParStrmType* type) {
  if (type == nullptr) return 0;
  if (type->GetCategory() != 1 || type->GetType() != STRM_TYPE_PCM) return -1;
  const StrmFormat& f = type->Format();
  for (const auto& row : kCapTypes) {
    if (f.sampleRate == row[0] && f.channels == row[1] && f.bitsPerSample == 16) return 0;
  }
  return -1;
}

int CAudCapBase::SetOutputType(int pin, const CParStrmType* type) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (type == nullptr) {
    SafeReleaseRefObj(&m_pOutputType);
    return 0;
  }
  CPCMStrmType* copy = nullptr;
  if (CPCMStrmType::CreateInstance(&copy) != 0 || copy == nullptr) return SP_ENG_E_OUTOFMEMORY;
  copy->CopyFrom(type);
  const int check = CheckOutputType(copy);
  if (check != 0) {
    copy->Release();
    return check;
  }
  SafeReleaseRefObj(&m_pOutputType);
  m_pOutputType = copy;
  const StrmFormat& f = copy->Format();
  m_dc.channels = f.channels;
  m_nDcRate = f.sampleRate;
  m_nDcSamplesPer20ms = std::int32_t(f.sampleRate * 0.02);
  if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) {
    stat->onReportPCMStrmType(5, f.sampleRate, f.channels);
  }
  return 0;
}

class CAudCapBase::ControlLock {
 public:
  explicit ControlLock(CAudCapBase* node) : node_(node) {
    node_->m_nControlWaiting.fetch_add(1);
    node_->m_capLock.Lock();
    node_->m_nControlWaiting.fetch_sub(1);
  }
  ~ControlLock() { node_->m_capLock.Unlock(); }
  ControlLock(const ControlLock&) = delete;
  ControlLock& operator=(const ControlLock&) = delete;

 private:
  CAudCapBase* node_;
};

int CAudCapBase::GetOutputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  ControlLock g(this);
  if (m_pOutputType == nullptr) return -1;
  info->count = 1;
  info->size = m_pOutputType->FrameBytes();
  info->reserved = 0;
  return 0;
}

int CAudCapBase::Enable(bool on) {
  m_bEnabled = on;
  return on ? StartParser() : StopParser();
}

int CAudCapBase::SetOutputFormat(std::int32_t sampleRate, std::int32_t channels) {
  ControlLock g(this);
  if (m_pOutputType != nullptr && m_pOutputType->Format().sampleRate == sampleRate &&
      m_pOutputType->Format().channels == channels) {
    return 0;
  }
  CPCMStrmType* type = nullptr;
  int r = CPCMStrmType::CreateWithFormat(&type, sampleRate, channels, 16, kCapFrameDuration);
  if (r != 0 || type == nullptr) {
    VELM_LOG(2, "[Error][CAudCapBase][SetOutputFormat]: Create new Type Failed\n");
    return r != 0 ? r : SP_ENG_E_OUTOFMEMORY;
  }
  r = SetOutputType(0, type);
  type->Release();
  if (r != 0) {
    VELM_LOG(2, "[Error][CAudCapBase][SetOutputFormat]: Set Output Type Failed\n");
    return r;
  }
  if (m_bStarted) {
    VELM_LOG(2, "[CAudCapBase][SetOutputFormat]: Capture-thread is running, Reinitialize\n");
  }
  return 0;
}

void CAudCapBase::ResetCapTS2() {
  m_nCapTickCnt = 0;
  VELM_LOG(2, "%s, nCapTickCnt set to 0", "ResetCapTS2");
}

int CAudCapBase::AfterStartParser() {
  if (m_pOutputType == nullptr) return -1;
  {
    ControlLock g(this);
    if (!m_bEnabled || m_bStarted) return 0;
    m_bStopping = false;
    m_bTsStarted = false;
  }
  int result = 0;
  if (OpenCapture() != 0) {
    CloseCapture();
    VELM_LOG(2, "[WARNING]  InDev -- Input Device not available !!\n");
    result = static_cast<int>(0x80010001u);
  } else if (CreateThread() != 0) {
    m_bStopping = true;
    SignalCapture();
    Join();
    CloseCapture();
    VELM_LOG(2, "[WARNING]  InDev -- Input Device not available !!\n");
    result = static_cast<int>(0x80010002u);
  } else {
    m_bStarted = true;
  }
  if (AudioUnitGeneric* unit = GetAudioUnitGeneric(); unit != nullptr && !m_bSignalConnected) {
    unit->m_sigStateSwitched.connect(this, &CAudCapBase::ResetCapTS2);
    m_bSignalConnected = true;
  }
  return result;
}

int CAudCapBase::BeforeStopParser() {
  VELM_LOG(2, " Started %s,SysThreadHandle %p\n", m_bStarted ? "true" : "false",
           static_cast<void*>(this));
  if (!m_bStarted && !IsRunning()) {
    VELM_LOG(2, "Not Started\n");
    return 0;
  }
  if (AudioUnitGeneric* unit = GetAudioUnitGeneric(); unit != nullptr && m_bSignalConnected) {
    unit->m_sigStateSwitched.disconnect(this);
    m_bSignalConnected = false;
  }
  {
    ControlLock g(this);
    m_bStopping = true;
    SignalCapture();
  }
  Join();
  CloseCapture();
  m_bStarted = false;
  return 0;
}

void CAudCapBase::ProcessCaptured(CDatBuf* buffer) { ApplyGain(buffer, m_fSoftGain); }

int CAudCapBase::ThreadProc() {
  if (StartCapture() != 0) {
    VELM_LOG(2, "[ERROR] CAudCapBase -- SysThreadProc, Start Capture Failed.\n");
    return 0;
  }
  if (m_pContext != nullptr && m_pContext->m_pEventSink != nullptr) {
    m_pContext->m_pEventSink->Notify(1004, 0, 0);
  }
  m_bFirstBuffer = true;
  for (;;) {
    const std::int64_t t0 = SysGetWallClockMs();
    if (SysSemWaitFor(m_hDataSem, 500) != 0) {
      gLongWaitCounter = 0;
      const int c = gTimeoutCounter.load();
      if (c <= 0) {
        VELM_LOG(2, "[WARNING] Capture -- Wait time out, %lu.\n",
                 static_cast<unsigned long>(SysGetWallClockMs()));
      }
      gTimeoutCounter = c > 11 ? 0 : c + 1;
      continue;
    }
    const std::int64_t elapsed = SysGetWallClockMs() - t0;
    if (elapsed >= 161) VELM_LOG(2, "[WARNING] Capture -- Wait large spent %u ms\n", unsigned(elapsed));
    if (gLongWaitCounter.fetch_add(1) >= 300) {
      gLongWaitCounter = 0;
      gTimeoutCounter = 0;
    }
    // A control thread the last pass gave way to has the lock first.
    while (m_nControlWaiting.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CSysAutoLock g(&m_capLock);
    if (m_bStopping) {
      CDatBuf* eos = nullptr;
      if (m_pNotify != nullptr && m_pNotify->GetOutputBuffer(0, &eos) == 0 && eos != nullptr) {
        eos->SetPayload(nullptr);
        eos->m_nOffset = 0;
        eos->m_nLength = 0;
        eos->m_uFlags = DATBUF_FLAG_EOS;
        const std::int64_t tick = std::int64_t(SysGetTickCount());
        eos->m_llTick = tick > 20 ? tick - 20 : tick;
        m_pNotify->DeliverOutput(0, eos);
        eos->Release();
      }
      StopCapture();
      return 0;
    }
    DeliverCapturedLocked();
  }
}

void CAudCapBase::DeliverCaptured() {
  CSysAutoLock g(&m_capLock);
  DeliverCapturedLocked();
}

void CAudCapBase::DeliverCapturedLocked() {
  for (bool first = true;; first = false) {
    if (m_pNotify == nullptr) break;
    // A control thread waits for the lock: the frames left go with the next pass.
    if (!first && m_nControlWaiting.load() > 0) break;
    CDatBuf* buf = nullptr;
    if (m_pNotify->GetOutputBuffer(0, &buf) != 0 || buf == nullptr) {
      // No graph buffer: end the pass instead of spinning under the lock; the next wake-up
      // tries again.
      ++m_nMissedBuffers;
      break;
    }
    if (AudioUnitGeneric* unit = GetAudioUnitGeneric()) {
      if (m_pOutputType == nullptr ||
          unit->GetCapSampleRate() != m_pOutputType->Format().sampleRate ||
          unit->GetCapChannels() != m_pOutputType->Format().channels) {
        ReloadDeviceFormat();
      }
    }
    const std::int32_t frameBytes = m_pOutputType != nullptr ? m_pOutputType->FrameBytes() : 0;
    if (buf->m_pBlk == nullptr || frameBytes <= 0 ||
        buf->GetCapacity() < frameBytes) {
      buf->Release();
      break;
    }
    std::int32_t aux = 0, remain = 0;
    const std::int32_t n = FillBuffer(buf->GetData(), frameBytes, &aux, &remain);
    if (n == 0) {
      buf->Release();
      break;
    }
    buf->m_nLength = n;
    const std::int64_t captureTime = std::int64_t(SysGetTickCount()) * 10000 -
                                     BytesToDuration(m_pOutputType, std::int64_t(remain) + n);
    if (!m_bTsStarted) {
      if (!m_bTsSeeded || captureTime > m_llRunningTs) m_llRunningTs = std::max<std::int64_t>(0, captureTime);
      m_bTsStarted = true;
      m_bTsSeeded = true;
    }
    buf->m_llMediaTime = m_llRunningTs;
    buf->m_llTimestamp = captureTime;
    buf->m_llTick = std::int64_t(SysGetTickCount());
    m_llRunningTs += BytesToDuration(m_pOutputType, n);
    buf->m_uFlags = kCaptureFlags;
    ++m_nCapTickCnt;
    auto* samples = reinterpret_cast<std::int16_t*>(buf->GetData());
    DcRemove(&m_dc, samples, n / 2, samples);
    ProcessCaptured(buf);
    int peak = 0;
    for (std::int32_t i = 0; i < n / 2; ++i) peak = std::max(peak, std::abs(int(samples[i])));
    m_fSignalMeter = std::max(float(peak), m_fMeterDecay * m_fSignalMeter);
    ++m_nBufCounter;
    std::int16_t& window = m_meterWindows[m_nWindowIndex];
    window = std::max(window, std::int16_t(std::min(32767.0f, m_fSignalMeter)));
    std::int32_t candidate = window + m_nMeterMaxOffset;
    std::int32_t seen = gCapMeterMax.load();
    while (candidate > seen && !gCapMeterMax.compare_exchange_weak(seen, candidate)) {
    }
    if (m_nBufCounter >= 100) {
      m_nBufCounter = 0;
      if (gFirstCapMeter.exchange(false)) VELM_LOG(2, " FirstCapMeter %d\n", window);
      if (++m_nWindowIndex == 5) {
        m_nWindowIndex = 0;
        const bool allHeard =
            std::all_of(std::begin(m_meterWindows), std::end(m_meterWindows),
                        [](std::int16_t w) { return w != 0; });
        if (allHeard && VelmDeviceErrorCode() != 0) VelmClearDeviceErrorCode();
        if (CEngineStatPort* stat = CEngineStatPort::GetInstance()) {
          stat->onReportDevMeter(5, m_meterWindows);
        }
        std::fill(std::begin(m_meterWindows), std::end(m_meterWindows), 0);
        VELM_LOG(2, "Cap bufferd Size = %d\n", GetBufferedBytes());
      }
    }
    if (m_bFirstBuffer) {
      buf->m_uFlags |= DATBUF_FLAG_TYPE;
      buf->SetStrmType(m_pOutputType);
      m_bFirstBuffer = false;
    }
    m_pNotify->DeliverOutput(0, buf);
    buf->Release();
  }
}

}  // namespace VELM_AACLIB_SDK
