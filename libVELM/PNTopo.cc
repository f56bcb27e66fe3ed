#include "libVELM/PNTopo.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AudCapBase.h"
#include "libSpeechEngine/AudRndBase.h"
#include "libSpeechEngine/AudioUnitCapture.h"
#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libSpeechEngine/AudioUnitRender.h"
#include "libSpeechEngine/aecmaec/AgcFeedbackEvent.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/ObserverPort.h"
#include "libStreamFramework/StrmType.h"
#include "libStreamFramework/Tee.h"
#include "libVELM/FECDecParser.h"
#include "libVELM/FECEnc.h"
#include "libVELM/PNDec.h"
#include "libVELM/PNEnc.h"
#include "libVELM/VELMEngineStat.h"
#include "libVELM/dmx.h"

namespace VELM_AACLIB_SDK {

namespace {

// ---- node factories and creator lists ----

std::mutex& FactoryMutex() {
  static std::mutex mu;
  return mu;
}
TopoNodeFactories& Factories() {
  static TopoNodeFactories factories;
  return factories;
}

struct CreatorLists {
  std::vector<CaptureNodeCreator> capture;
  std::vector<RenderNodeCreator> render;
  bool captureRegistered = false;
  bool renderRegistered = false;
};
CreatorLists& Creators() {
  static CreatorLists lists;
  return lists;
}

CAudCapBase* DefaultCaptureCreator() { return CAudioUnitCapture::Create(); }
CAudRndBase* DefaultRenderCreator() { return CAudioUnitRender::Create(); }

template <typename T>
T* MakeNode(const std::function<T*()>& factory) {
  return factory ? factory() : nullptr;
}

CParserBase* NodeOf(CTopoNodeCtl* control) {
  return control != nullptr ? control->Node() : nullptr;
}

int FecEventHandler(void* context, int event, void* data1, void* data2) {
  return CPnTopo::OnRecvStatEvent(context, event, data1, data2);
}

// By-name methods: (object, parameter, size) -> the topology operation.
int MethodPauseEngine(void* owner, void*, int) {
  if (owner == nullptr) {
    VELM_LOG(2, "[ERROR] %s(%p)", "PauseEngine", owner);
    return -1;
  }
  return static_cast<CPnTopo*>(owner)->PauseEngine();
}
int MethodSetScene(void* owner, void* param, int size) {
  if (owner == nullptr || param == nullptr || size != 4) {
    VELM_LOG(2, "[ERROR] %s(%p,%p,%d)", "SetScene", owner, param, size);
    return -1;
  }
  std::int32_t scene = 0;
  std::memcpy(&scene, param, 4);
  return static_cast<CPnTopo*>(owner)->SetScene(scene);
}
int MethodGetScene(void* owner, void*, int) {
  if (owner == nullptr) {
    VELM_LOG(2, "[ERROR] %s(%p)", "GetScene", owner);
    return -1;
  }
  return static_cast<CPnTopo*>(owner)->GetScene();
}
int MethodAcquire(void* owner, void*, int) {
  if (owner == nullptr) {
    VELM_LOG(2, "[ERROR] %s(%p)", "AcquireAudioDevice", owner);
    return -1;
  }
  return static_cast<CPnTopo*>(owner)->AcquireAudioDevice();
}
int MethodRelease(void* owner, void*, int) {
  if (owner == nullptr) {
    VELM_LOG(2, "[ERROR] %s(%p)", "ReleaseAudioDevice", owner);
    return -1;
  }
  return static_cast<CPnTopo*>(owner)->ReleaseAudioDevice();
}
int MethodClearRecv(void* owner, void*, int) {
  if (owner == nullptr) {
    VELM_LOG(2, "[ERROR] %s(%p)", "ClearAudioRecvState", owner);
    return -1;
  }
  return static_cast<CPnTopo*>(owner)->ClearAudioRecvState();
}
int MethodBufSize(void* owner, void*, int) {
  if (owner == nullptr) {
    VELM_LOG(2, "[ERROR] %s(%p)", "GetBufSizeToPlay", owner);
    return -1;
  }
  return static_cast<CPnTopo*>(owner)->GetBufSizeToPlay();
}

constexpr int kCodecPcm = 0x1001;
constexpr int kCodecSilk = 0x1006;
constexpr int kCodecHeAac = 0x100A;
constexpr int kCodecHeAacV2 = 0x100B;
constexpr int kCodecAacLc = 0x100C;
constexpr int kCodecOpus = 0x1021;

void TopoPutBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

const char* TopoOnOff(bool on) { return on ? "[ON ]" : "[OFF]"; }

}  // namespace

void SetTopoNodeFactories(const TopoNodeFactories& factories) {
  std::lock_guard<std::mutex> g(FactoryMutex());
  Factories() = factories;
}

TopoNodeFactories GetTopoNodeFactories() {
  std::lock_guard<std::mutex> g(FactoryMutex());
  return Factories();
}

void SetCaptureCreatorsForTesting(const std::vector<CaptureNodeCreator>& creators) {
  std::lock_guard<std::mutex> g(FactoryMutex());
  Creators().capture = creators;
  Creators().captureRegistered = true;
}

void SetRenderCreatorsForTesting(const std::vector<RenderNodeCreator>& creators) {
  std::lock_guard<std::mutex> g(FactoryMutex());
  Creators().render = creators;
  Creators().renderRegistered = true;
}

void ResetNodeCreatorsForTesting() {
  std::lock_guard<std::mutex> g(FactoryMutex());
  Creators() = CreatorLists{};
}

// ---------------------------------------------------------------------------------------------

// Hands the receive nodes' events (3002 from the demultiplexer, 3004 from the jitter buffers)
// to the topology's statistics handler; attached by BuildGraph, detached by Stop.
class CTopoStatNotify final : public CParserEventNotify {
 public:
  int Notify(int event, std::intptr_t data1, std::intptr_t data2) override {
    CPnTopo* topology = m_pTopo.load(std::memory_order_acquire);
    if (topology == nullptr) return -1;
    return CPnTopo::OnRecvStatEvent(topology, event, &data1, &data2);
  }
  void Attach(CPnTopo* topology) { m_pTopo.store(topology, std::memory_order_release); }

 private:
  std::atomic<CPnTopo*> m_pTopo{nullptr};
};

CPnTopo::CPnTopo() {
  m_hStatSem = SysSemCreate();
  m_pChannels = new Channel[kChannels];
  m_nCreateResult = CreateNodes();
  BuildParamBlock();
}

CPnTopo::~CPnTopo() {
  // A started topology is stopped first, so the quality thread and the observer's worker are
  // gone before any node is deleted.
  if (m_bStarted) Stop();
  if (m_bInited) Uninit();
  for (int i = 0; i < m_nChannels; ++i) {
    Channel& ch = m_pChannels[i];
    delete ch.fecDec;
    delete ch.pnDec;
    delete ch.jitter;
    delete ch.autoDec;
    ch = Channel{};
  }
  {
    CSysAutoLock g(&m_ctx.m_methodLock);
    m_ctx.m_methods.clear();
  }
  delete m_pNetSrc;
  m_pNetSrc = nullptr;
  delete m_pNetSink;
  m_pNetSink = nullptr;
  delete m_pMix;
  m_pMix = nullptr;
  delete m_pCapture;
  m_pCapture = nullptr;
  delete m_pRender;
  m_pRender = nullptr;
  delete m_pPrep;
  m_pPrep = nullptr;
  delete m_pAuxInMix;
  m_pAuxInMix = nullptr;
  delete m_pAutoEnc;
  m_pAutoEnc = nullptr;
  delete m_pDmx;
  m_pDmx = nullptr;
  delete m_pTee;
  m_pTee = nullptr;
  delete m_pPnEnc;
  m_pPnEnc = nullptr;
  delete m_pFecEnc;
  m_pFecEnc = nullptr;
  delete m_pAgcFeedback;
  m_pAgcFeedback = nullptr;
  delete m_pAec;
  m_pAec = nullptr;
  delete[] m_pChannels;
  m_pChannels = nullptr;
  delete m_pStatNotify;
  m_pStatNotify = nullptr;
  SysSemDestroyHandle(&m_hStatSem);
}

CAudCapBase* CPnTopo::CreateCaptureNode() {
  std::vector<CaptureNodeCreator> list;
  {
    std::lock_guard<std::mutex> g(FactoryMutex());
    CreatorLists& c = Creators();
    if (!c.captureRegistered) {
      c.capture.push_back(&DefaultCaptureCreator);
      c.captureRegistered = true;
    }
    list = c.capture;
  }
  for (CaptureNodeCreator creator : list) {
    if (CAudCapBase* node = creator()) return node;
  }
  return nullptr;
}

CAudRndBase* CPnTopo::CreateRenderNode() {
  std::vector<RenderNodeCreator> list;
  {
    std::lock_guard<std::mutex> g(FactoryMutex());
    CreatorLists& c = Creators();
    if (!c.renderRegistered) {
      c.render.push_back(&DefaultRenderCreator);
      c.renderRegistered = true;
    }
    list = c.render;
  }
  for (RenderNodeCreator creator : list) {
    if (CAudRndBase* node = creator()) return node;
  }
  return nullptr;
}

int CPnTopo::CreateNodes() {
  TopoNodeFactories f = GetTopoNodeFactories();
  delete m_pNetSrc;
  m_pNetSrc = MakeNode(f.netSrc);
  delete m_pNetSink;
  m_pNetSink = MakeNode(f.netSink);
  delete m_pMix;
  m_pMix = MakeNode(f.mix);
  if (m_pMix != nullptr) m_pMix->SetInputCount(m_nChannels);
  const bool sceneNonZero = AudioUnitGenericImpl::GetInstance()->GetScene() != 0;
  for (int i = 0; i < m_nChannels; ++i) {
    Channel& ch = m_pChannels[i];
    delete ch.fecDec;
    ch.fecDec = new CFECDecParser;
    delete ch.pnDec;
    ch.pnDec = new CPnDec;
    delete ch.jitter;
    ch.jitter = MakeNode(f.jitter);
    if (ch.jitter != nullptr) {
      ch.jitter->SetMinDelay(sceneNonZero ? 120 : 80);
      ch.jitter->SetDelayLimits(1600, 2000, 100);
    }
    delete ch.autoDec;
    ch.autoDec = MakeNode(f.autoDec);
  }
  delete m_pCapture;
  m_pCapture = CreateCaptureNode();
  if (m_pCapture == nullptr) return kVelmErrCreateCapture;
  delete m_pRender;
  m_pRender = CreateRenderNode();
  if (m_pRender == nullptr) return kVelmErrCreateRender;
  // The observer's frame signals reach the pre-processing node and the aux-input mixer through
  // their own observer port calls.
  delete m_pPrep;
  m_pPrep = MakeNode(f.prep);
  delete m_pAuxInMix;
  m_pAuxInMix = MakeNode(f.auxInMix);
  delete m_pAutoEnc;
  m_pAutoEnc = MakeNode(f.autoEnc);
  delete m_pDmx;
  m_pDmx = new CDmx;
  delete m_pTee;
  m_pTee = new CTee(2);
  delete m_pPnEnc;
  m_pPnEnc = new CPnEnc;
  delete m_pFecEnc;
  m_pFecEnc = new CFECEncParser;
  m_pDmx->SetChannelCount(m_nChannels);
  delete m_pAec;
  m_pAec = MakeNode(f.aec);
  add_methods(&m_ctx, this, "PauseEngine", &MethodPauseEngine);
  add_methods(&m_ctx, this, "SetScene", &MethodSetScene);
  add_methods(&m_ctx, this, "GetScene", &MethodGetScene);
  add_methods(&m_ctx, this, "AcquireAudioDevice", &MethodAcquire);
  add_methods(&m_ctx, this, "ReleaseAudioDevice", &MethodRelease);
  add_methods(&m_ctx, this, "ClearAudioRecvState", &MethodClearRecv);
  add_methods(&m_ctx, this, "GetBufSizeToPlay", &MethodBufSize);
  return 0;
}

int CPnTopo::BuildGraph() {
  if (m_nCreateResult != 0) return m_nCreateResult;
  CPCMStrmType* type = nullptr;
  CPCMStrmType::CreateWithFormat(&type, 48000, 2, 16, 200000);

  if (m_pStatNotify == nullptr) m_pStatNotify = new CTopoStatNotify;
  m_pStatNotify->Attach(this);
  CParserEventNotify* statNotify = m_pStatNotify;

  CTopoNode* netSrc = AddNode(NodeOf(m_pNetSrc));
  CTopoNode* dmx = AddNode(m_pDmx);
  CTopoNode* mix = AddNode(NodeOf(m_pMix));
  CTopoNode* tee = AddNode(m_pTee);
  CTopoNode* render = AddNode(m_pRender);
  CTopoNode* capture = AddNode(m_pCapture);
  CTopoNode* prep = AddNode(NodeOf(m_pPrep));
  CTopoNode* aux = AddNode(NodeOf(m_pAuxInMix));
  CTopoNode* enc = AddNode(NodeOf(m_pAutoEnc));
  CTopoNode* pnEnc = AddNode(m_pPnEnc);
  CTopoNode* netSink = AddNode(NodeOf(m_pNetSink));
  CTopoNode* fecEnc = AddNode(m_pFecEnc);
  CTopoNode* aec = AddNode(NodeOf(m_pAec));

  int failed = 0;
  auto check = [&failed](int rc) {
    if (rc != 0) failed = 1;
  };
  check(Link(netSrc, dmx, nullptr, 0));
  check(LinkPins(tee, 0, render, 0, type, 0));
  check(Link(mix, tee, nullptr, 0));
  m_pDmx->SetEventTarget(statNotify);

  for (int i = 0; i < m_nChannels; ++i) {
    Channel& ch = m_pChannels[i];
    CTopoNode* fecDec = AddNode(ch.fecDec);
    CTopoNode* pnDec = AddNode(ch.pnDec);
    CTopoNode* jitter = AddNode(NodeOf(ch.jitter));
    CTopoNode* dec = AddNode(NodeOf(ch.autoDec));
    LinkPins(dec, 0, mix, i, nullptr, 0);
    LinkPins(jitter, 0, dec, 0, nullptr, 0);
    LinkPins(dmx, i, fecDec, 0, nullptr, 0);
    LinkPins(fecDec, 0, pnDec, 0, nullptr, 0);
    LinkPins(pnDec, 0, jitter, 0, nullptr, 0);
    if (ch.fecDec != nullptr) ch.fecDec->SetEventHandler(this, &FecEventHandler);
  }
  // The jitter buffers raise 3004 through the context's listeners.
  AddEventListener(&m_ctx, 3004, statNotify);

  check(LinkPins(capture, 0, aec, 0, type, 0));
  check(LinkPins(tee, 1, aec, 1, nullptr, 0));
  check(Link(aec, prep, nullptr, 0));
  // The feedback event of an earlier build is freed only now, after the graph's Init emptied
  // the context's listeners and the new event replaced it in the pre-processing node.
  CAgcFeedbackEvent* previous = m_pAgcFeedback;
  m_pAgcFeedback = new CAgcFeedbackEvent(this);
  if (m_pPrep != nullptr) m_pPrep->SetAgcFeedback(m_pAgcFeedback);
  delete previous;
  check(Link(prep, aux, nullptr, 0));
  check(Link(aux, enc, nullptr, 0));
  check(Link(enc, pnEnc, nullptr, 0));
  check(Link(pnEnc, fecEnc, nullptr, 0));
  check(Link(fecEnc, netSink, nullptr, 0));

  if (type != nullptr) type->Release();
  return failed ? SP_ENG_E_BUILD_TOPO : 0;
}

void CPnTopo::BuildParamBlock() {
  static const std::int32_t kRows[8][4] = {
      {41, 8000, 40000, 30000},  {43, 6000, 40000, 15000},  {46, 8000, 40000, 25000},
      {64, 24000, 32000, 24000}, {65, 24000, 64000, 24000}, {66, 24000, 64000, 24000},
      {80, 16000, 25000, 15000}, {81, 48000, 40000, 15000},
  };
  std::uint8_t* p = m_paramBlock;
  const std::uint32_t magic = 0x21436587u;
  std::memcpy(p, &magic, 4);  // host order
  const std::uint16_t count = 512;
  std::memcpy(p + 4, &count, 2);
  for (int i = 0; i < 8; ++i) {
    std::uint8_t* e = p + 6 + i * 12;
    TopoPutBe16(e, static_cast<std::uint16_t>(kRows[i][0]));
    TopoPutBe16(e + 2, static_cast<std::uint16_t>(kRows[i][1] / 10));
    TopoPutBe16(e + 4, static_cast<std::uint16_t>(kRows[i][2] / 10));
    TopoPutBe16(e + 6, static_cast<std::uint16_t>(kRows[i][3] / 10));
    TopoPutBe16(e + 8, 0x0070);
    TopoPutBe16(e + 10, 0x0080);
  }
  p[102] = 0x12;
  p[103] = 0x34;
  p[104] = 0x56;
  p[105] = 0x78;
}

// ---- lifecycle ----

int CPnTopo::Init() {
  if (m_bInited) {
    VELM_LOG(2, " PNTopo -- Already Initialized.\n");
    return 0;
  }
  CTopo::Init();
  int rc = BuildGraph();
  if (rc != 0) return rc;
  m_bInited = true;
  return 0;
}

int CPnTopo::Uninit() {
  // The graph's nodes go now: a running graph is stopped first, so no node thread still
  // delivers through them.
  if (m_bStarted) Stop();
  CTopo::Uninit();
  m_bInited = false;
  return 0;
}

int CPnTopo::Start() {
  if (m_bStarted) {
    VELM_LOG(2, " PNTopo -- Already Started.\n");
    return 0;
  }
  ApplyFramesPerPacket(m_nPacketSpan);
  {
    CSysAutoLock g(&m_captureRunLock);
    m_bCaptureParked = false;
    m_nCaptureIdlePasses = 0;
  }
  int rc = CTopo::Start();
  ClearRecvStore();
  if (rc == 0) {
    m_bStarted = true;
    m_nStartTime = SysGetWallClockMs();
    m_bStatThreadStop.store(false);
    rc = m_statThread.CreateThread(&CPnTopo::RecvQualityThreadProc, this);
  }
  if (CObserverPort* observer = CObserverPort::GetInstance()) observer->StartWorker();
  return rc;
}

int CPnTopo::Stop() {
  const bool running = CTopo::IsStarted();
  if (CObserverPort* observer = CObserverPort::GetInstance()) {
    if (observer->IsEnginePaused()) {
      observer->SetEnginePaused(false);
      CVELMEngineStat::GetInstance()->SetEnginePause(false);
      observer->WakeWorker();
    }
    observer->StopWorker();
  }
  int rc;
  if (running) {
    m_bStatThreadStop.store(true);
    SysSemSignal(m_hStatSem);
    m_statThread.Join();
    rc = CTopo::Stop();
    if (m_pStatNotify != nullptr) m_pStatNotify->Attach(nullptr);
    ClearRecvStore();
  } else {
    rc = CTopo::Stop();
    // A thread started by a Start whose graph later stopped by itself is still joined.
    if (m_statThread.IsRunning()) {
      m_bStatThreadStop.store(true);
      SysSemSignal(m_hStatSem);
      m_statThread.Join();
    }
  }
  m_bStarted = false;
  {
    // The graph's stop closed a running capture side; a parked one was closed already.
    CSysAutoLock g(&m_captureRunLock);
    m_bCaptureParked = false;
    m_nCaptureIdlePasses = 0;
  }
  ResetQualityState();
  return rc;
}

// ---- network side ----

int CPnTopo::SetNetworkSink(CNetworkSink* sink) {
  if (m_pNetSink == nullptr) return SP_ENG_E_POINTER;
  m_pNetSink->SetCallback(sink);
  return 0;
}

int CPnTopo::ReceiveNetPacket(const std::uint8_t* buf, int length) {
  if (m_pNetSrc == nullptr) return SP_ENG_E_POINTER;
  return m_pNetSrc->Receive(buf, length);
}

int CPnTopo::ReceiveNetPacket(const std::uint8_t* buf, int length, std::uint32_t uidLo,
                              std::uint32_t uidHi, std::int32_t* playDelay,
                              std::uint32_t capTimeStamp) {
  if (m_pNetSrc == nullptr) return SP_ENG_E_POINTER;
  CObserverPort* observer = CObserverPort::GetInstance();
  if (observer != nullptr && observer->IsEnginePaused()) return 0;
  int rc = m_pNetSrc->Receive(buf, length, uidLo, uidHi, capTimeStamp);
  if (playDelay != nullptr) *playDelay = m_pNetSrc->GetPlayDelay();
  return rc;
}

int CPnTopo::SetPlayDelay(int value) {
  if (m_pNetSrc == nullptr) return SP_ENG_E_POINTER;
  m_pNetSrc->SetPlayDelay(value);
  return 0;
}

int CPnTopo::ReceiveEOS(std::uint32_t uid) {
  if (m_pNetSrc == nullptr) return SP_ENG_E_POINTER;
  return m_pNetSrc->ReceiveEOS(uid);
}

int CPnTopo::ReceiveEOS(std::uint32_t uidLo, std::uint32_t uidHi) {
  if (m_pNetSrc == nullptr) return SP_ENG_E_POINTER;
  return m_pNetSrc->ReceiveEOS(uidLo, uidHi);
}

int CPnTopo::SetUserID(std::uint32_t uidLo, std::uint32_t uidHi) {
  if (m_pNetSink == nullptr) return SP_ENG_E_POINTER;
  PinInfo info;
  info.value[0] = static_cast<std::int32_t>(uidLo);
  info.value[1] = static_cast<std::int32_t>(uidHi);
  info.value[2] = 0;
  m_pFecEnc->SetOutputInfo(0, &info);
  m_pPnEnc->SetInputInfo(0, &info);
  return m_pNetSink->Node()->SetInputInfo(0, &info);
}

int CPnTopo::NetworkSinkPassThrough() { return m_pNetSink == nullptr ? SP_ENG_E_POINTER : 0; }

// ---- microphone and speaker ----

int CPnTopo::EnableMic(bool enable) {
  if (m_pPrep == nullptr || m_pCapture == nullptr) return SP_ENG_E_POINTER;
  VELM_LOG(2, "EnableMic: %s\n", enable ? "on" : "off");
  if (m_pAuxInMix != nullptr) m_pAuxInMix->SetMicOpen(enable);
  m_bMicOn = enable;
  CObserverPort* observer = CObserverPort::GetInstance();
  if (enable || (observer != nullptr && observer->HasCaptureSrcData())) {
    m_pPrep->SetSendSwitch(true);
  } else {
    m_pPrep->SetSendSwitch(false);
    if (m_bStarted && SysGetWallClockMs() - m_nStartTime >= 2001 && observer != nullptr) {
      observer->SetDelayedMicStop();
    }
  }
  UpdateCaptureRun(false);
  return 0;
}

void CPnTopo::UpdateCaptureRun(bool fromQualityPass) {
  if (m_pCapture == nullptr) return;
  CObserverPort* observer = CObserverPort::GetInstance();
  const bool used =
      m_bMicOn.load() ||
      (observer != nullptr && (observer->HasCaptureSrcData() || observer->IsDelayedMicStop()));
  CSysAutoLock g(&m_captureRunLock);
  if (!m_bStarted) return;
  if (used) {
    m_nCaptureIdlePasses = 0;
    if (!m_bCaptureParked) return;
    m_bCaptureParked = false;
    const int rc = m_pCapture->AfterStartParser();
    VELM_LOG(2, "Capture resumed: %d\n", rc);
    return;
  }
  if (!fromQualityPass || m_bCaptureParked || !m_pCapture->IsStarted()) return;
  if (++m_nCaptureIdlePasses < 2) return;
  // Ends the capture thread (its end-of-stream frame goes down the send chain) and closes the
  // capture side of the device; the render side keeps the device open.
  m_pCapture->BeforeStopParser();
  m_bCaptureParked = true;
  VELM_LOG(2, "Capture parked: the microphone is closed\n");
}

bool CPnTopo::IsCaptureParked() {
  CSysAutoLock g(&m_captureRunLock);
  return m_bCaptureParked;
}

bool CPnTopo::IsMicEnabled() { return m_pPrep != nullptr && m_bMicOn; }

int CPnTopo::EnableSpeaker(bool enable) {
  if (m_pChannels == nullptr) return SP_ENG_E_POINTER;
  VELM_LOG(2, "EnableSpeaker: %s\n", enable ? "on" : "off");
  m_bSpeakerOn = enable;
  if (m_pMix == nullptr) return SP_ENG_E_POINTER;
  m_pMix->SetMute(!enable);
  CVELMEngineStat::GetInstance()->OnSpeakerState(enable);
  if (CObserverPort* observer = CObserverPort::GetInstance()) observer->MuteDataSrc(9, !enable);
  return 0;
}

// ---- devices ----

int CPnTopo::GetOutDevCnt(int* count) {
  return m_pRender == nullptr ? SP_ENG_E_POINTER : m_pRender->GetDevCnt(count);
}
int CPnTopo::GetOutDevName(int index, char* name, int nameLen, char* id, int idLen) {
  return m_pRender == nullptr ? SP_ENG_E_POINTER
                              : m_pRender->GetDevName(index, name, nameLen, id, idLen);
}
int CPnTopo::SelOutDev(int index) {
  return m_pRender == nullptr ? SP_ENG_E_POINTER : m_pRender->SelDev(index);
}
int CPnTopo::GetSelOutDev(int* index) {
  return m_pRender == nullptr ? SP_ENG_E_POINTER : m_pRender->GetSelDev(index);
}
int CPnTopo::GetOutDevVol(std::uint32_t* volume) {
  return m_pRender == nullptr ? SP_ENG_E_POINTER : m_pRender->GetDevVol(volume);
}
int CPnTopo::SetOutDevVol(std::uint32_t volume) {
  return m_pRender == nullptr ? SP_ENG_E_POINTER : m_pRender->SetDevVol(volume);
}
int CPnTopo::GetOutDevLvl(int* level) {
  return m_pRender == nullptr ? SP_ENG_E_POINTER : m_pRender->GetDevLvl(level);
}
int CPnTopo::GetRndMuteState(bool*) { return m_pRender == nullptr ? SP_ENG_E_POINTER : 0; }
int CPnTopo::SetRndMute(bool) { return m_pRender == nullptr ? SP_ENG_E_POINTER : 0; }
int CPnTopo::GetCurrentRndDeviceInfo(char*, int, char*, int) {
  return m_pRender == nullptr ? SP_ENG_E_POINTER : 0;
}
bool CPnTopo::IsRenderStarted() { return m_pRender != nullptr && m_pRender->IsDevStarted(); }

int CPnTopo::GetCapDevCnt(int* count) {
  return m_pCapture == nullptr ? SP_ENG_E_POINTER : m_pCapture->GetDevCnt(count);
}
int CPnTopo::GetCapDevName(int index, char* name, int nameLen, char* id, int idLen) {
  return m_pCapture == nullptr ? SP_ENG_E_POINTER
                               : m_pCapture->GetDevName(index, name, nameLen, id, idLen);
}
int CPnTopo::SelCapDev(int index) {
  return m_pCapture == nullptr ? SP_ENG_E_POINTER : m_pCapture->SelDev(index);
}
int CPnTopo::GetSelCapDev(int* index) {
  return m_pCapture == nullptr ? SP_ENG_E_POINTER : m_pCapture->GetSelDev(index);
}
int CPnTopo::GetCapDevVol(std::uint32_t* volume) {
  return m_pCapture == nullptr ? SP_ENG_E_POINTER : m_pCapture->GetDevVol(volume);
}
int CPnTopo::SetCapDevVol(std::uint32_t volume) {
  return m_pCapture == nullptr ? SP_ENG_E_POINTER : m_pCapture->SetDevVol(volume);
}
int CPnTopo::GetCapMicBoost(bool* on) {
  return m_pCapture == nullptr ? SP_ENG_E_POINTER : m_pCapture->GetMicBoost(on);
}
int CPnTopo::SetCapMicBoost(bool on) {
  return m_pCapture == nullptr ? SP_ENG_E_POINTER : m_pCapture->SetMicBoost(on);
}
int CPnTopo::GetCapDevLvl(int* level) {
  if (m_pCapture == nullptr) return SP_ENG_E_POINTER;
  if (level != nullptr) *level = 0;
  return m_pCapture->GetDevLvl(level);
}
int CPnTopo::GetCapMuteState(bool*) { return m_pCapture == nullptr ? SP_ENG_E_POINTER : 0; }
int CPnTopo::SetCapMute(bool) { return m_pCapture == nullptr ? SP_ENG_E_POINTER : 0; }
int CPnTopo::GetCurrentCapDeviceInfo(char*, int, char*, int) {
  return m_pCapture == nullptr ? SP_ENG_E_POINTER : 0;
}
// Without a capture node (a failed creation): 0x80000001.
int CPnTopo::SetCapProcFlag(int flag) {
  return m_pCapture == nullptr ? SP_ENG_E_POINTER : m_pCapture->SetProcFlag(flag);
}
int CPnTopo::SetCapProcGain(std::uint32_t gain) {
  return m_pCapture == nullptr ? SP_ENG_E_POINTER : m_pCapture->SetProcGain(gain);
}
bool CPnTopo::IsCaptureStarted() { return m_pCapture != nullptr && m_pCapture->IsStarted(); }
int CPnTopo::GetBufSizeToPlay() {
  if (m_pRender == nullptr || !m_bStarted) return 0;
  return m_pRender->GetBufSizeToPlay();
}

// ---- audio format and scenes ----

int CPnTopo::SetPreferredAudioFormat(int sampleRate, int channels) {
  VELM_LOG(2, " Preferred Audio Format -- Sample rate: %d, Channels: %d\n", sampleRate, channels);
  if (sampleRate == m_nSampleRate && channels == m_nChannelCount && !m_bFormatUnset) return 0;
  m_bFormatUnset = false;
  if (m_pCapture == nullptr) return SP_ENG_E_POINTER;
  // The capture node keeps the device's format; the send path's format is the echo canceller's
  // output, so a format the capture node refuses is still taken when the device format is
  // unchanged.
  int rc = m_pCapture->SetOutputFormat(sampleRate, channels);
  if (rc != 0) {
    VELM_LOG(2, "[Error][CPnTopo]: Set Output Format of Capture-node Failed\n");
    if (m_pAec == nullptr) return -1;
  }
  m_nSampleRate = sampleRate;
  m_nChannelCount = channels;
  VELM_LOG(2, " Audio Format to be set -- Sample rate: %d, Channels: %d\n", sampleRate, channels);
  if (m_pCapture != nullptr && m_pRender != nullptr) {
    CPCMStrmType* type = nullptr;
    if (CPCMStrmType::CreateWithFormat(&type, sampleRate, channels, 16, 200000) != 0 ||
        type == nullptr) {
      VELM_LOG(2, "[Error][CPnTopo]: Create new Type Failed\n");
      return -1;
    }
    if (m_pAec != nullptr) m_pAec->SetOutputFormat(sampleRate, channels);
    type->Release();
  }
  return 0;
}

int CPnTopo::GetAudioFormat(int* sampleRate, int* channels) {
  if (sampleRate == nullptr || channels == nullptr) return SP_ENG_E_POINTER;
  *sampleRate = m_nSampleRate;
  *channels = m_nChannelCount;
  return 0;
}

int CPnTopo::PauseEngine() {
  AudioUnitGenericImpl::GetInstance()->ReleaseAudioDevice();
  if (CObserverPort* observer = CObserverPort::GetInstance()) observer->SetEnginePaused(true);
  CVELMEngineStat::GetInstance()->SetEnginePause(true);
  CVELMEngineStat::GetInstance()->EngineStateSwitch(E_PAUSE);
  return 0;
}

int CPnTopo::SetScene(int scene) { return AudioUnitGenericImpl::GetInstance()->SetScene(scene); }
int CPnTopo::GetScene() { return AudioUnitGenericImpl::GetInstance()->GetScene(); }
int CPnTopo::AcquireAudioDevice() {
  return AudioUnitGenericImpl::GetInstance()->AcquireAudioDevice();
}
int CPnTopo::ReleaseAudioDevice() {
  return AudioUnitGenericImpl::GetInstance()->ReleaseAudioDevice();
}

int CPnTopo::CloseSystem3A() {
  if (m_pAec == nullptr) return SP_ENG_E_POINTER;
  VELM_LOG(2,
           "[Warning] VPIO AudioUnit Close System 3A may be exist bug,so can't set in "
           "eVelmMediaPlayAndRecord scene or voicechat\n");
  return 0;
}

// ---- codec, packet, FEC ----

void CPnTopo::ApplyFramesPerPacket(int span) {
  if (m_pAutoEnc == nullptr) return;
  const int codec = m_pAutoEnc->GetSettings().codec;
  int encoderFrames = 1;
  int packetiserFrames = 1;
  switch (codec) {
    case kCodecSilk:
    case 0x1007:
    case kCodecOpus:
      encoderFrames = span / 20;
      break;
    case kCodecHeAac:
    case kCodecHeAacV2:
      encoderFrames = span < 80 ? 2 : 4;
      break;
    case kCodecAacLc:
      encoderFrames = span < 40 ? 2 : 4;
      break;
    default:
      encoderFrames = 1;
      packetiserFrames = span / 20;
      break;
  }
  m_pAutoEnc->SetFramesPerPacket(encoderFrames, false);
  if (m_pPnEnc != nullptr) m_pPnEnc->SetConfiguredFramesPerPacket(packetiserFrames);
}

int CPnTopo::SetCodec(int codec, bool ignoreCodec) {
  if (codec == 0x1003 || codec == 0x1007) {
    VELM_LOG(2,
             "[Warning][CPnTopo]: The CELT codecs (0x1003, 0x1007) have been removed from the "
             "engine, requested 0x%X, use HE-AAC v2 instead.\n",
             codec);
    codec = kCodecHeAacV2;
  }
  if (m_pAutoEnc == nullptr) return SP_ENG_E_POINTER;
  switch (codec) {
    case kCodecHeAac:
    case kCodecHeAacV2:
    case kCodecPcm:
    case kCodecSilk:
    case kCodecAacLc:
    case kCodecOpus:
      break;
    default:
      VELM_LOG(2, "[Warning][CPnTopo]: Codec type is Wrong: %d, use SILK by defualt.\n", codec);
      codec = kCodecSilk;
      break;
  }
  m_nCodec = codec;
  m_pAutoEnc->UpdateSettings([&](AutoEncSettings& s) {
    s.codec = codec;
    s.ignoreCodec = ignoreCodec;
    s.reconfigure = true;
  });
  return 0;
}

int CPnTopo::SetBitRate(int bitRate, bool useDefault) {
  if (m_pAutoEnc == nullptr) return SP_ENG_E_POINTER;
  m_nBitRate = bitRate;
  if (bitRate < 1) {
    VELM_LOG(2, "[Warning][CPnTopo]: BitRate is Wrong, %d.\n", bitRate);
    return -1;
  }
  m_pAutoEnc->UpdateSettings([&](AutoEncSettings& s) {
    s.bitRate = bitRate;
    s.useDefaultBitRate = useDefault;
    s.reconfigure = true;
  });
  return 0;
}

int CPnTopo::SetInternalSampleRate(int rate, bool) {
  if (m_pAutoEnc == nullptr) return SP_ENG_E_POINTER;
  if (rate < 1) {
    VELM_LOG(2, "[Warning][CPnTopo]: InternalSampleRate is Wrong, %d.\n", rate);
    return -1;
  }
  m_pAutoEnc->UpdateSettings([&](AutoEncSettings& s) {
    s.internalSampleRate = rate;
    s.reconfigure = true;
  });
  return 0;
}

int CPnTopo::SetComplexity(int complexity, bool) {
  if (m_pAutoEnc == nullptr) return SP_ENG_E_POINTER;
  if (static_cast<unsigned>(complexity) > 2u) {
    VELM_LOG(2, "[Warning][CPnTopo]: nComplexity is Wrong, %d.\n", complexity);
    return -1;
  }
  m_pAutoEnc->UpdateSettings([&](AutoEncSettings& s) {
    s.complexity = complexity;
    s.reconfigure = true;
  });
  return 0;
}

int CPnTopo::SetFramesPerPacket(int frames, bool defaultMode) {
  if (m_pAutoEnc == nullptr) return SP_ENG_E_POINTER;
  m_pAutoEnc->SetFramesPerPacket(frames, defaultMode);
  return 0;
}

int CPnTopo::SetPacketSpan(int span) {
  if (m_pPnEnc == nullptr) return SP_ENG_E_POINTER;
  if (span > 80) {
    VELM_LOG(2, "[Warning][CPnTopo]: Packet span is too large, %d.\n", span);
    span = 80;
  } else if (span <= 0) {
    VELM_LOG(2, "[Warning][CPnTopo]: Packet span is Wrong, %d.\n", span);
    span = 20;
  }
  int k = static_cast<int>(span / 20.0 + 0.5);
  if (k == 0) k = 1;
  m_nPacketSpan = 20 * k;
  if (m_pAutoEnc == nullptr) return SP_ENG_E_POINTER;
  ApplyFramesPerPacket(m_nPacketSpan);
  return 0;
}

int CPnTopo::SetPacketLossPercentage(int loss, bool noLoss) {
  if (m_pAutoEnc == nullptr) return SP_ENG_E_POINTER;
  m_nPacketLoss = loss;
  ApplyFramesPerPacket(m_nPacketSpan);
  int p = loss < 0 ? 0 : (loss > 100 ? 100 : loss);
  if (p != 0) SetRsFecParam(0, 0, false);
  m_pAutoEnc->UpdateSettings([&](AutoEncSettings& s) {
    s.lossPercent = p;
    s.noLoss = noLoss;
    s.reconfigure = true;
  });
  return 0;
}

int CPnTopo::GetCodec(int* codec) {
  if (codec == nullptr) return SP_ENG_E_POINTER;
  *codec = m_nCodec;
  return 0;
}
int CPnTopo::GetBitRate(int* bitRate) {
  if (bitRate == nullptr) return SP_ENG_E_POINTER;
  *bitRate = m_nBitRate;
  return 0;
}
int CPnTopo::GetPacketLossPercentage(int* loss) {
  if (loss == nullptr) return SP_ENG_E_POINTER;
  *loss = m_nPacketLoss;
  return 0;
}

int CPnTopo::SetRsFecParam(int n, int m, bool) {
  if (m_pAutoEnc == nullptr) return SP_ENG_E_POINTER;
  m_nRsFecN = n;
  m_nRsFecM = m;
  ApplyFramesPerPacket(m_nPacketSpan);
  if (n != 0) SetPacketLossPercentage(0, false);
  if (static_cast<unsigned>(n) > 10u || 2 * n < m) {
    VELM_LOG(2, "[ERROR][Received From Server]RS FEC N %d M %d\n", n, m);
    n = m = 0;
  } else if (static_cast<unsigned>(m) > 20u) {
    VELM_LOG(2, "[Received From Server]RS FEC N %d M %d\n", n, m);
    n = m = 0;
  }
  m_pAutoEnc->UpdateSettings([&](AutoEncSettings& s) {
    s.rsN = n;
    s.rsM = m;
  });
  if (m_pFecEnc != nullptr) m_pFecEnc->SetRsFecParam(n, m);
  return 0;
}

int CPnTopo::GetRsFecParam(int* n, int* m) {
  if (n == nullptr || m == nullptr) return SP_ENG_E_POINTER;
  *n = m_nRsFecN;
  *m = m_nRsFecM;
  return 0;
}

int CPnTopo::EnableFecMerge(bool enable) {
  if (m_pFecEnc == nullptr) return SP_ENG_E_POINTER;
  VELM_LOG(2, "[Received From Server]blEnableMerge %d\n", enable ? 1 : 0);
  m_pFecEnc->EnableFecMerge(enable);
  return 0;
}

// ---- jitter and echo canceller ----

int CPnTopo::SetJitterMinDelay(int ms) {
  for (int i = 0; i < m_nChannels; ++i) {
    if (m_pChannels[i].jitter != nullptr) m_pChannels[i].jitter->SetMinDelay(ms == 0 ? 80 : ms);
  }
  return 0;
}

int CPnTopo::SetJitterParams(int floor, int ceiling, int percent) {
  const bool all = floor != 0 && ceiling != 0 && percent != 0;
  for (int i = 0; i < m_nChannels; ++i) {
    if (m_pChannels[i].jitter == nullptr) continue;
    if (all) {
      m_pChannels[i].jitter->SetDelayLimits(floor, ceiling, percent);
    } else {
      m_pChannels[i].jitter->SetDelayLimits(1600, 2000, 100);
    }
  }
  return 0;
}

int CPnTopo::GetAecInfo(void* record) {
  if (m_pAec == nullptr) return SP_ENG_E_POINTER;
  m_pAec->GetAecState(record);
  return 0;
}

// ---- speech processing ----

int CPnTopo::EnableVAD(bool on) {
  if (m_pPrep == nullptr) return SP_ENG_E_POINTER;
  if (m_pPrep->IsVAD() != on) VELM_LOG(2, " Prep -- VAD %s\n", TopoOnOff(on));
  m_pPrep->SetVAD(on);
  CVELMEngineStat::GetInstance()->SetVadState(on);
  return 0;
}

int CPnTopo::SetVADKind(int kind) {
  if (m_pPrep == nullptr) return SP_ENG_E_POINTER;
  m_pPrep->SetVADKind(kind);
  return 0;
}

bool CPnTopo::IsVADEnabled() {
  if (m_pPrep == nullptr) return false;
  if (AudioUnitGenericImpl::GetInstance()->IsHighQualityState()) return false;
  return m_pPrep->IsVAD();
}

int CPnTopo::EnableAGC(bool on) {
  if (m_pPrep == nullptr) return SP_ENG_E_POINTER;
  if (m_pPrep->IsAGC() != on) VELM_LOG(2, " Prep -- AGC %s\n", TopoOnOff(on));
  m_pPrep->SetAGC(on);
  CVELMEngineStat::GetInstance()->SetAgcState(on);
  return 0;
}

// Without the node: 0x80000001.
int CPnTopo::SetAGCFactor(int value) {
  if (m_pPrep == nullptr) return SP_ENG_E_POINTER;
  m_pPrep->SetAGCFactor(value);
  return value;
}

int CPnTopo::SetPreAGCDy(int value) {
  if (m_pPrep == nullptr) return SP_ENG_E_POINTER;
  m_pPrep->SetPreAGCDy(value);
  return value;
}

bool CPnTopo::IsAGCEnabled() {
  if (m_pPrep == nullptr) return false;
  if (AudioUnitGenericImpl::GetInstance()->IsHighQualityState()) return false;
  return m_pPrep->IsAGC();
}

int CPnTopo::EnableHLS(bool on) {
  if (m_pPrep == nullptr) return SP_ENG_E_POINTER;
  if (m_pPrep->IsHLS() != on) VELM_LOG(2, " Prep -- HLS %s\n", TopoOnOff(on));
  m_pPrep->SetHLS(on);
  return 0;
}

bool CPnTopo::IsHLSEnabled() { return m_pPrep != nullptr && m_pPrep->IsHLS(); }

int CPnTopo::EnableNS(bool on) {
  if (m_pAec == nullptr) return 0;
  if (m_pAec->IsNS() != on) VELM_LOG(2, "CAecmAec -- %s ANS.\n", on ? "Enable" : "Disable");
  m_pAec->SetNS(on);
  CVELMEngineStat::GetInstance()->SetNsState(on);
  VELM_LOG(2, "[Info][Warning]  HighQuality scene  support NS,%s\n", on ? "On" : "Off");
  return 0;
}

bool CPnTopo::IsNSEnabled() { return m_pAec != nullptr && m_pAec->IsNS(); }

int CPnTopo::SetAecKind(int) {
  VELM_LOG(2, " PNTopo -- Please use AECM-AEC, we do not support this one.\n");
  return 0;
}

int CPnTopo::EnableAgcW(bool) {
  VELM_LOG(2, "Not Support AgcW\n");
  return -1;
}

float CPnTopo::SetPlayVolume(int percent) {
  if (m_pMix == nullptr) return static_cast<float>(SP_ENG_E_POINTER);
  m_pMix->SetOutputWeight(percent);
  return static_cast<float>(percent) / 100.0f;
}

int CPnTopo::GetExtraStat(void* record) {
  if (record != nullptr) std::memset(record, 0, 13 * 8);
  return 0;
}

int CPnTopo::SetTrackWeight(const char* name, const void* record, int size) {
  if (m_pMix == nullptr || name == nullptr || std::strcmp(name, "TrackWeightOption") != 0 ||
      size != 20 || record == nullptr) {
    return -1;
  }
  std::uint32_t lo = 0, hi = 0;
  float weight = 0, d1 = 0, d2 = 0;
  const auto* b = static_cast<const std::uint8_t*>(record);
  std::memcpy(&lo, b, 4);
  std::memcpy(&hi, b + 4, 4);
  std::memcpy(&weight, b + 8, 4);
  std::memcpy(&d1, b + 12, 4);
  std::memcpy(&d2, b + 16, 4);
  if (weight < 0.0f || weight > 20.0f) {
    VELM_LOG(2, "[INFO] Set TrackWeight Failed, Out Order! (%u,%u,%f)\n", lo, hi, weight);
    return -1;
  }
  const std::uint64_t uid = (static_cast<std::uint64_t>(hi) << 32) | lo;
  bool matched = false;
  const int inputs = m_pMix->GetMixInputCount();
  for (int i = 0; i < inputs; ++i) {
    if (m_pMix->GetInputUserId(i) != uid) continue;
    VELM_LOG(2, "[INFO] Set TrackWeight (%u,%u,%f[%fms,%fms]) u64:%llu\n", lo, hi, weight, d1, d2,
             static_cast<unsigned long long>(uid));
    m_pMix->SetInputWeight(i, weight, d1, d2);
    matched = true;
  }
  if (!matched) {
    VELM_LOG(2, "[INFO] Set TrackWeight Failed, Can't find uin! (%u,%u,%f)\n", lo, hi, weight);
    return -1;
  }
  return 0;
}

int CPnTopo::SetDspParam(const char* version, const char* name, int level, float value) {
  if (version == nullptr || name == nullptr) return -1;
  const bool v1 = std::strcmp(version, "DSP1.0") == 0;
  bool recognised = false;
  if (m_pPrep != nullptr && v1) {
    static const char* kVvol[3] = {"preAGCvvolmin", "preAGCvvolfst", "preAGCvvolmax"};
    for (int w = 0; w < 3; ++w) {
      if (std::strcmp(name, kVvol[w]) == 0) {
        recognised = true;
        if (level >= 0) m_pPrep->SetVvol(w, value);
      }
    }
    if (std::strcmp(name, "preAGCdy") == 0) {
      recognised = true;
      if (level >= 0) m_pPrep->SetPreAGCDy(static_cast<int>(value));
    } else if (std::strcmp(name, "preVADkind") == 0) {
      recognised = true;
      const int kind = static_cast<int>(value);
      if (kind >= 0 && kind <= 2) m_pPrep->SetVADKind(kind);
    }
  }
  if (m_pMix != nullptr && v1) {
    if (std::strcmp(name, "postAGCmoddB") == 0) {
      recognised = true;
      m_pMix->SetPostAgc(level, value);
    } else if (std::strcmp(name, "weights") == 0) {
      recognised = true;
      m_pMix->SetOutputWeight(static_cast<int>(std::pow(10.0, value / 20.0) * 100.0));
    } else if (std::strcmp(name, "dtxcng") == 0) {
      recognised = true;
      m_pMix->SetAntiDtxLevel(value);
    } else if (std::strcmp(name, "grcng") == 0) {
      recognised = true;
      m_pMix->SetCngGain(value);
    } else if (std::strcmp(name, "howlingOn") == 0) {
      recognised = true;
      m_pMix->SetHowling(static_cast<int>(value));
      CVELMEngineStat::GetInstance()->SetHowlingState(static_cast<int>(value) != 0);
    }
  }
  return recognised ? 0 : -1;
}

namespace {
constexpr const char* kPesvShort =
    "[CPrep][GetPESVinfo]failed:speech time is too short to get pesv!\n";
constexpr const char* kPesvShortZero =
    "[CPrep][GetPESVinfo]failed:speech time is too short to get pesv!And from starttime 0 to "
    "min(endtime,3s) input is all zero!\n";
constexpr const char* kPesvNotAgc =
    "[CPrep][GetPESVinfo]failed:speech time is too short to get pesv!And m_bAGCOn is not always "
    "On...(Maybe it has never been On.)\n";
constexpr const char* kPesvNotAgcZero =
    "[CPrep][GetPESVinfo]failed:speech time is too short to get pesv!And m_bAGCOn is not always "
    "On...(Maybe it has never been On.)And from starttime 0 to min(endtime,3s) input is all "
    "zero!\n";
}  // namespace

int CPnTopo::GetDspInfo(const char* name, void* record, int size) {
  if (name == nullptr || record == nullptr) return 1;
  auto* f = static_cast<std::int32_t*>(record);
  if (std::strcmp(name, "AGCinfo") == 0 && size == 32 && m_pPrep != nullptr) {
    PrepDspStats s;
    m_pPrep->GetDspStats(&s);
    const bool allAgc = s.agcFrames == s.frames && s.agcOn;
    const bool inOk = s.inCount > 500;
    const bool outOk = s.outCount > 500;
    const bool zero = s.earlySilence != 0 && s.earlySilence != -1;
    int status = 0;
    if (allAgc && inOk && outOk) {
      f[1] = static_cast<std::int32_t>(s.inLevel * 100);
      f[2] = static_cast<std::int32_t>(s.outLevel * 100);
      status = 1;
      VELM_LOG(2, "[CPrep][GetPESVinfo]get pesv success!\n");
    } else if (allAgc) {
      status = zero ? 3 : 2;
      VELM_LOG(2, "%s", zero ? kPesvShortZero : kPesvShort);
    } else if (inOk && outOk) {
      f[1] = static_cast<std::int32_t>(s.inLevel * 100);
      f[2] = static_cast<std::int32_t>(s.outLevel * 100);
      status = 6;
      VELM_LOG(2, "[CPrep][GetPESVinfo]get pesv success!Not all frames are agced!\n");
    } else if (inOk) {
      f[1] = static_cast<std::int32_t>(s.inLevel * 100);
      status = 4;
      VELM_LOG(2,
               "[CPrep][GetPESVinfo]get agcin-pesv success!Not all frames are agced!agcoutpcm "
               "too short to get pesv!\n");
    } else if (outOk) {
      f[2] = static_cast<std::int32_t>(s.outLevel * 100);
      VELM_LOG(2,
               "[CPrep][GetPESVinfo]get agcout-pesv success!Not all frames are agced!agcinpcm "
               "too short to get pesv!\n");
      status = s.agcGainMode == -20 ? 9 : (s.agcGainMode == -5 ? 5 : 10);
    } else {
      status = zero ? 8 : 7;
      VELM_LOG(2, "%s", zero ? kPesvNotAgcZero : kPesvNotAgc);
    }
    f[3] = static_cast<std::int32_t>(m_pPrep->GetVvol(0));
    f[4] = static_cast<std::int32_t>(m_pPrep->GetVvol(1));
    f[5] = static_cast<std::int32_t>(m_pPrep->GetVvol(2));
    f[6] = m_pPrep->GetPreAGCDy();
    f[7] = status;
    f[0] = static_cast<std::int32_t>((static_cast<std::uint32_t>(status) << 24) |
                                     ((static_cast<std::uint32_t>(f[4]) & 0xFF) << 16) |
                                     ((static_cast<std::uint32_t>(f[3]) & 0xFF) << 8) |
                                     (static_cast<std::uint32_t>(f[5]) & 0xFF));
    return 0;
  }
  if (std::strcmp(name, "VADinfo") == 0 && size == 8 && m_pPrep != nullptr) {
    PrepDspStats s;
    m_pPrep->GetDspStats(&s);
    if (m_pPrep->IsVAD()) {
      f[1] = m_pPrep->GetVADKind() + 1;
      f[0] = s.frames > 0
                 ? static_cast<std::int32_t>(static_cast<double>(s.voiceFrames) / s.frames * 10000)
                 : 0;
    } else {
      f[0] = 0;
      f[1] = s.frames > 0 ? 8 : 9;
    }
    return 0;
  }
  if (std::strcmp(name, "antiDTX_CNGinfo") == 0 && size == 8 && m_pMix != nullptr) {
    int cng = 0, frames = 0;
    m_pMix->GetCngCounts(&cng, &frames);
    if (m_pMix->GetAntiDtxLevel() != 0.0f) {
      f[1] = 1;
      f[0] = frames > 0 ? static_cast<std::int32_t>(static_cast<double>(cng) / frames * 10000) : 0;
    } else {
      f[0] = 0;
      f[1] = frames > 0 ? 2 : 3;
    }
    return 0;
  }
  if (std::strcmp(name, "howlinginfo") == 0 && size == 4 && m_pMix != nullptr) {
    f[0] = m_pMix->GetHowling() != 0 ? m_pMix->GetHowlingState() + 1 : 4;
  }
  return 1;
}

int CPnTopo::GetPESVInfo(char* header, char* version, float* record) {
  if (m_pPrep == nullptr) return -1;
  if (header == nullptr || version == nullptr || record == nullptr) return -1;
  std::memcpy(header, "DSP1.0", 7);
  std::memcpy(version, "PESV1.0", 8);
  PrepDspStats s;
  m_pPrep->GetDspStats(&s);
  const bool allAgc = s.agcFrames == s.frames && s.agcOn;
  const bool inOk = s.inCount > 500;
  const bool outOk = s.outCount > 500;
  const bool zero = s.earlySilence != 0 && s.earlySilence != -1;
  auto fillIn = [&] {
    record[0] = s.inLevel;
    record[1] = s.inScore;
    record[2] = -150.0f;
    record[3] = 0.0f;
    record[12] = 1.0f;
    record[13] = 1.0f;
  };
  if (allAgc && inOk && outOk) {
    fillIn();
    record[4] = s.outLevel;
    record[5] = s.outScore;
    record[6] = -150.0f;
    record[7] = 0.0f;
    record[8] = m_pPrep->GetVvol(0);
    record[9] = m_pPrep->GetVvol(1);
    record[10] = m_pPrep->GetVvol(2);
    record[11] = static_cast<float>(m_pPrep->GetPreAGCDy());
    VELM_LOG(2, "[CPrep][GetPESVinfo]get pesv success!\n");
    return 2;
  }
  if (!allAgc && inOk) {
    fillIn();
    VELM_LOG(2,
             "[CPrep][GetPESVinfo]get pesv success!But not all frames are agced,so we don't "
             "output pesv_agced!\n");
    return 1;
  }
  if (allAgc) {
    VELM_LOG(2, "%s", zero ? kPesvShortZero : kPesvShort);
  } else {
    VELM_LOG(2, "%s", zero ? kPesvNotAgcZero : kPesvNotAgc);
  }
  if (zero) {
    record[1] = 5.678f;
    record[3] = 5.678f;
  }
  return 0;
}

// A destination shorter than the block gets nothing (the block would not fit).
int CPnTopo::GetParamBlock(std::uint8_t* dst, int length) {
  if (dst == nullptr || length < kParamBlockBytes) return -1;
  std::memset(dst, 0, static_cast<std::size_t>(length));
  std::memcpy(dst, m_paramBlock, kParamBlockBytes);
  return 0;
}

int CPnTopo::GetParamBlockLen(int* length) {
  if (length == nullptr) return -1;
  *length = kParamBlockBytes;
  return 0;
}

int CPnTopo::GetParamByte(std::uint8_t* dst, int length) {
  if (dst == nullptr || length < 1) return -1;
  std::memset(dst, 0, static_cast<std::size_t>(length));
  dst[0] = m_paramByte;
  return 0;
}

int CPnTopo::GetParamByteLen(int* length) {
  if (length == nullptr) return -1;
  *length = 1;
  return 0;
}

}  // namespace VELM_AACLIB_SDK
