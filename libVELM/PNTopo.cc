/*
 * Builds and runs the complete voice graph. Sound to send passes from capture through echo
 * handling, pre-processing, aux mixing, encoding, packetising and FEC to the network sink;
 * received packets are split by talker, decoded in parallel chains, mixed and rendered, and a tee
 * returns the mix to the echo node. The constructor creates the nodes, Init links them, Start runs
 * them with a quality thread, and Stop and Uninit undo this in reverse. The network, microphone
 * and speaker calls act on single nodes. Node factories and creator lists are shared by the
 * process under one mutex.
 */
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
#include "libVELM/RRStatNotify.h"
#include "libVELM/VELMEngineStat.h"
#include "libVELM/dmx.h"

namespace VELM_AACLIB_SDK {

namespace {

// ---- node factories and creator lists ----

// The factories and the creator lists are never destroyed: the engine's threads build their
// graphs while the process exits.
std::mutex& FactoryMutex() {
  static std::mutex mu;
  return mu;
}
TopoNodeFactories& Factories() {
  static TopoNodeFactories* const factories = new TopoNodeFactories;
  return *factories;
}

// The flags tell a list that was never filled from one set empty on purpose: the built-in creator
// is added only while its flag is false.
struct CreatorLists {
  std::vector<CaptureNodeCreator> capture;
  std::vector<RenderNodeCreator> render;
  bool captureRegistered = false;
  bool renderRegistered = false;
};
CreatorLists& Creators() {
  static CreatorLists* const lists = new CreatorLists;
  return *lists;
}

CAudCapBase* DefaultCaptureCreator() { return CAudioUnitCapture::Create(); }
CAudRndBase* DefaultRenderCreator() { return CAudioUnitRender::Create(); }

// An empty factory gives a null node instead of an error, which is why later code tests most of
// these pointers before use.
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

// By-name methods: (object, parameter, size) -> the topology operation. A call without its
// object is logged with the method's name and refused.
CPnTopo* MethodOwner(void* owner, const char* name) {
  if (owner == nullptr) VELM_LOG(2, "[ERROR] %s(%p)", name, owner);
  return static_cast<CPnTopo*>(owner);
}
int MethodPauseEngine(void* owner, void*, int) {
  CPnTopo* t = MethodOwner(owner, "PauseEngine");
  return t == nullptr ? -1 : t->PauseEngine();
}
// The scene arrives as raw bytes, so the size must be exactly that of a 32-bit integer. Copying
// the bytes avoids relying on the alignment of the caller's pointer.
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
  CPnTopo* t = MethodOwner(owner, "GetScene");
  return t == nullptr ? -1 : t->GetScene();
}
int MethodAcquire(void* owner, void*, int) {
  CPnTopo* t = MethodOwner(owner, "AcquireAudioDevice");
  return t == nullptr ? -1 : t->AcquireAudioDevice();
}
int MethodRelease(void* owner, void*, int) {
  CPnTopo* t = MethodOwner(owner, "ReleaseAudioDevice");
  return t == nullptr ? -1 : t->ReleaseAudioDevice();
}
int MethodClearRecv(void* owner, void*, int) {
  CPnTopo* t = MethodOwner(owner, "ClearAudioRecvState");
  return t == nullptr ? -1 : t->ClearAudioRecvState();
}
int MethodBufSize(void* owner, void*, int) {
  CPnTopo* t = MethodOwner(owner, "GetBufSizeToPlay");
  return t == nullptr ? -1 : t->GetBufSizeToPlay();
}

void TopoPutBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

}  // namespace

// Takes effect the next time CreateNodes runs; nodes that already exist are not replaced.
void SetTopoNodeFactories(const TopoNodeFactories& factories) {
  std::lock_guard<std::mutex> g(FactoryMutex());
  Factories() = factories;
}

// Returns a copy, so the caller can run the factories without holding the mutex.
TopoNodeFactories GetTopoNodeFactories() {
  std::lock_guard<std::mutex> g(FactoryMutex());
  return Factories();
}

// Setting the flag keeps the built-in creator out. An empty list therefore yields no capture node,
// and CreateNodes returns kVelmErrCreateCapture.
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

// Also clears the flags, so the next node creation registers the built-in creators again.
void ResetNodeCreatorsForTesting() {
  std::lock_guard<std::mutex> g(FactoryMutex());
  Creators() = CreatorLists{};
}

// ---------------------------------------------------------------------------------------------

CPnTopo::CPnTopo() {
  m_hStatSem = SysSemCreate();
  // The channel array must exist before CreateNodes, which fills it. The result is kept because a
  // constructor cannot return it; BuildGraph reports it later.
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
    // The registered methods carry this object's address, so they are removed before the object's
    // nodes go.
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
  // Deleted after the pre-processing node, which was given a pointer to it. For the same reason
  // the statistics notifier below goes after the demultiplexer and the jitter buffers.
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

// The list is copied under the lock but the creators run outside it, so a creator may be slow or
// use the factory functions without blocking on this mutex. They are tried in order and the first
// one to return a node wins.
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

// Works like CreateCaptureNode, with the playback list and its own flag.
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

// Each node is deleted before it is made again, so the call can be repeated. When no capture or
// render node can be made it returns early, before the send-side nodes and the by-name methods;
// the constructor keeps that code and BuildGraph then refuses to link.
int CPnTopo::CreateNodes() {
  TopoNodeFactories f = GetTopoNodeFactories();
  delete m_pNetSrc;
  m_pNetSrc = MakeNode(f.netSrc);
  delete m_pNetSink;
  m_pNetSink = MakeNode(f.netSink);
  delete m_pMix;
  m_pMix = MakeNode(f.mix);
  if (m_pMix != nullptr) m_pMix->SetInputCount(m_nChannels);
  // Read once, so every channel of this build gets the same minimum delay: 80 for scene 0 and 120
  // for the others.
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
  // Two outputs: BuildGraph links pin 0 to the renderer and pin 1 to the echo node's second input.
  m_pTee = new CTee(2);
  delete m_pPnEnc;
  m_pPnEnc = new CPnEnc;
  delete m_pFecEnc;
  m_pFecEnc = new CFECEncParser;
  m_pDmx->SetChannelCount(m_nChannels);
  delete m_pAec;
  m_pAec = MakeNode(f.aec);
  // The names are registered last, so a by-name call cannot arrive through them before the nodes
  // above have been created.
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

  // The receive nodes' events (3002 from the demultiplexer, 3004 from the jitter buffers) reach
  // the statistics handler; detached by Stop.
  if (m_pStatNotify == nullptr) m_pStatNotify = new CRRStatNotify;
  m_pStatNotify->SetHandler(this, [](void* topology, int event, std::int64_t* a, std::int64_t* b) {
    return CPnTopo::OnRecvStatEvent(topology, event, a, b);
  });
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
  // A failed link does not stop the build: the rest are still made and one error code is returned
  // at the end. Only the links passed through this helper count towards that result.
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
    // The channel index ties both ends together: demultiplexer output i feeds mixer input i.
    // CreateNodes gave both nodes the same channel count, so the two sides must be changed
    // together.
    LinkPins(dec, 0, mix, i, nullptr, 0);
    LinkPins(jitter, 0, dec, 0, nullptr, 0);
    LinkPins(dmx, i, fecDec, 0, nullptr, 0);
    LinkPins(fecDec, 0, pnDec, 0, nullptr, 0);
    LinkPins(pnDec, 0, jitter, 0, nullptr, 0);
    if (ch.fecDec != nullptr) ch.fecDec->SetEventHandler(this, &FecEventHandler);
    // The jitter buffer reports its statistics (3004) to the notifier itself.
    if (ch.jitter != nullptr) ch.jitter->SetStatNotify(statNotify);
  }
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

// Fills a fixed table: a 4-byte mark and a 2-byte count in host order, eight rows of 12 bytes from
// offset 6, and four closing bytes at 6 + 8 × 12 = 102. The row fields are big-endian, unlike the
// first two values. Columns 1 to 3 are stored divided by ten, so 8000 in the first row becomes
// 800, bytes 03 20.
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
  // Must run before BuildGraph, because it empties the context's listeners and BuildGraph adds
  // one.
  CTopo::Init();
  int rc = BuildGraph();
  if (rc != 0) return rc;
  // Set only after a successful build, so a failed Init can be tried again instead of being
  // reported as already done.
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
  // Applied before the graph starts, so the first packet already has the chosen span.
  ApplyFramesPerPacket(m_nPacketSpan);
  {
    // The last run may have ended with the capture side parked; a new run starts with it counted
    // as open and no idle passes.
    CSysAutoLock g(&m_captureRunLock);
    m_bCaptureParked = false;
    m_nCaptureIdlePasses = 0;
  }
  int rc = CTopo::Start();
  ClearRecvStore();
  if (rc == 0) {
    // The state the quality thread depends on, including the cleared stop flag, is set before the
    // thread is created. If creation fails, its error is returned while m_bStarted stays true, so
    // Stop still takes the graph down.
    m_bStarted = true;
    m_nStartTime = SysGetWallClockMs();
    m_bStatThreadStop.store(false);
    rc = m_statThread.CreateThread(&CPnTopo::RecvQualityThreadProc, this);
  }
  if (CObserverPort* observer = CObserverPort::GetInstance()) observer->StartWorker();
  return rc;
}

int CPnTopo::Stop() {
  // Read before anything is stopped, because it decides below how the quality thread and the graph
  // are taken down.
  const bool running = CTopo::IsStarted();
  if (CObserverPort* observer = CObserverPort::GetInstance()) {
    // An engine pause is lifted here, in the observer and in the statistics, so that it does not
    // outlast this run.
    if (observer->IsEnginePaused()) {
      observer->SetEnginePaused(false);
      CVELMEngineStat::GetInstance()->SetEnginePause(false);
      observer->WakeWorker();
    }
    observer->StopWorker();
  }
  int rc;
  if (running) {
    // The flag goes up before the signal, so the woken thread finds it set. The join comes before
    // the graph's stop, so the thread is no longer working while the nodes shut down.
    m_bStatThreadStop.store(true);
    SysSemSignal(m_hStatSem);
    m_statThread.Join();
    rc = CTopo::Stop();
    if (m_pStatNotify != nullptr) m_pStatNotify->SetHandler(nullptr, nullptr);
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

// Has no pause test, unlike the overload that takes a user id.
int CPnTopo::ReceiveNetPacket(const std::uint8_t* buf, int length) {
  if (m_pNetSrc == nullptr) return SP_ENG_E_POINTER;
  return m_pNetSrc->Receive(buf, length);
}

int CPnTopo::ReceiveNetPacket(const std::uint8_t* buf, int length, std::uint32_t uidLo,
                              std::uint32_t uidHi, std::int32_t* playDelay,
                              std::uint32_t capTimeStamp) {
  if (m_pNetSrc == nullptr) return SP_ENG_E_POINTER;
  CObserverPort* observer = CObserverPort::GetInstance();
  // While the engine is paused the packet is dropped but reported as accepted, and playDelay is
  // left untouched.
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
  // The casts only carry the bits: 0xFFFFFFFF is stored as -1, and the packetiser's cast back
  // gives 0xFFFFFFFF again. The same record goes to the FEC encoder, the packetiser and the sink,
  // so all three work with one id.
  info.value[0] = static_cast<std::int32_t>(uidLo);
  info.value[1] = static_cast<std::int32_t>(uidHi);
  info.value[2] = 0;
  m_pFecEnc->SetOutputInfo(0, &info);
  m_pPnEnc->SetInputInfo(0, &info);
  return m_pNetSink->Node()->SetInputInfo(0, &info);
}

// Changes nothing; it only reports whether a network sink exists.
int CPnTopo::NetworkSinkPassThrough() { return m_pNetSink == nullptr ? SP_ENG_E_POINTER : 0; }

// ---- microphone and speaker ----

int CPnTopo::EnableMic(bool enable) {
  if (m_pPrep == nullptr || m_pCapture == nullptr) return SP_ENG_E_POINTER;
  VELM_LOG(2, "EnableMic: %s\n", enable ? "on" : "off");
  if (m_pAuxInMix != nullptr) m_pAuxInMix->SetMicOpen(enable);
  m_bMicOn = enable;
  CObserverPort* observer = CObserverPort::GetInstance();
  // Sending stays on with the microphone off while the observer still has other capture data to
  // send.
  if (enable || (observer != nullptr && observer->HasCaptureSrcData())) {
    m_pPrep->SetSendSwitch(true);
  } else {
    m_pPrep->SetSendSwitch(false);
    // The delayed stop is requested only when at least 2001 ms have passed since Start; at 2000 ms
    // it is not.
    if (m_bStarted && SysGetWallClockMs() - m_nStartTime >= 2001 && observer != nullptr) {
      observer->SetDelayedMicStop();
    }
  }
  // Must come last, because it reads m_bMicOn and the delayed stop set above. Passing false means
  // that switching the microphone off never parks the capture side from this call; only a quality
  // pass can do that.
  UpdateCaptureRun(false);
  return 0;
}

// Decides whether the capture device runs. It counts as used while the microphone is on, the
// observer has capture data or a delayed stop is pending. Use resumes a parked device at once,
// whoever calls; parking waits for repeated idle quality passes.
void CPnTopo::UpdateCaptureRun(bool fromQualityPass) {
  if (m_pCapture == nullptr) return;
  CObserverPort* observer = CObserverPort::GetInstance();
  const bool used =
      m_bMicOn.load() ||
      (observer != nullptr && (observer->HasCaptureSrcData() || observer->IsDelayedMicStop()));
  // The lock covers the parked flag, the idle count and the device call together, so two callers
  // cannot both park or resume it. Start and Stop reset the same fields under this lock.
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
  // The first idle pass raises the count to 1 and returns; the second reaches 2 and parks. Any use
  // in between sets the count back to 0, so a short gap does not close the device.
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

// Reports the requested switch, not the device: it can be true before the graph has started.
bool CPnTopo::IsMicEnabled() { return m_pPrep != nullptr && m_bMicOn; }

// Playback is silenced in the mixer, so the receive chains keep running while the speaker is off.
// The wanted state is stored before the mixer is checked and is kept even when that check fails.
// The observer's source 9 follows the same switch.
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

}  // namespace VELM_AACLIB_SDK
