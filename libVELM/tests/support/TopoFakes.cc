/*
 * Implements the fake nodes, devices and observer that let a talk topology run without network or
 * sound hardware. Buffers enter a FakeNode through ProcessInput, wait in its queue and leave by
 * ProcessOutput, while FakeNetSrc pushes received packets into the graph through its notify
 * interface. The fakes log calls and return preset results for tests to inspect. InstallTopoFakes
 * must run before the topology makes its nodes, and RemoveTopoFakes undoes the registration.
 */
#include "libVELM/tests/support/TopoFakes.h"

#include <cstring>

#include "libOSCpp/SysGetTickCount.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"
#include "libVELM/PNTopo.h"

namespace velm_test {

namespace {
// The device creators are plain functions and cannot capture the record as the factory lambdas do,
// so they find it here. While it is null, device nodes are still made but not recorded.
TopoFakes* g_fakes = nullptr;
FakeCapture* NewFakeCapture() {
  auto* node = new FakeCapture;
  if (g_fakes != nullptr) g_fakes->capture = node;
  return node;
}
FakeRender* NewFakeRender() {
  auto* node = new FakeRender;
  if (g_fakes != nullptr) g_fakes->render = node;
  return node;
}
CAudCapBase* CaptureCreator() { return NewFakeCapture(); }
CAudRndBase* RenderCreator() { return NewFakeRender(); }
}  // namespace

FakeNode::FakeNode(const char* name, int inputs, int outputs, bool sinkOnly)
    : CParserBase(name), m_nInputs(inputs), m_nOutputs(outputs), m_bSinkOnly(sinkOnly) {}

FakeNode::~FakeNode() {
  // Buffers never fetched by ProcessOutput still hold the reference taken in ProcessInput.
  for (CDatBuf* b : m_queue) b->Release();
}

int FakeNode::GetInputCount(int* count) {
  *count = m_nInputs;
  return 0;
}
int FakeNode::GetOutputCount(int* count) {
  *count = m_nOutputs;
  return 0;
}

int FakeNode::GetOutputAvailableType(int, int index, CParStrmType** out) {
  // A single type is on offer, so a caller that enumerates gets it at index 0 and the end mark at
  // index 1.
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  CPCMStrmType* type = nullptr;
  CPCMStrmType::CreateWithFormat(&type, 48000, 2, 16, 200000);
  *out = type;
  return 0;
}

int FakeNode::GetInputAvailableType(int pin, int index, CParStrmType** out) {
  return GetOutputAvailableType(pin, index, out);
}

// The pin and any end-of-stream flag are recorded before the drop decision, so tests also see
// inputs the node does not keep. A null buffer counts as an input on its pin.
int FakeNode::ProcessInput(int pin, CDatBuf* buffer) {
  std::lock_guard<std::mutex> g(mu);
  inputPins.push_back(pin);
  if (buffer != nullptr && (buffer->m_uFlags & DATBUF_FLAG_EOS) != 0) ++eosInputs;
  if (m_bSinkOnly || buffer == nullptr || m_nOutputs == 0) return SP_ENG_INPUT_DROPPED;
  // The queue outlives this call and needs its own reference; ProcessOutput or the destructor
  // gives it back.
  buffer->AddRef();
  m_queue.push_back(buffer);
  return 0;
}

// Copies the oldest queued buffer into the caller's. With two queued, the first call returns
// SP_ENG_MORE_ITEMS and the second SP_ENG_NO_MORE_ITEMS, both with data; a third returns
// SP_ENG_NEED_INPUT and leaves the caller's buffer untouched.
int FakeNode::ProcessOutput(int, CDatBuf* buffer) {
  std::lock_guard<std::mutex> g(mu);
  if (m_queue.empty()) return SP_ENG_NEED_INPUT;
  CDatBuf* front = m_queue.front();
  m_queue.pop_front();
  front->CopyTo(buffer);
  front->Release();
  return m_queue.empty() ? SP_ENG_NO_MORE_ITEMS : SP_ENG_MORE_ITEMS;
}

int FakeNode::GetInputInfo(int, PinInfo* info) {
  *info = inputInfo;
  return 0;
}
int FakeNode::SetInputInfo(int, const PinInfo* info) {
  inputInfo = *info;
  return 0;
}
int FakeNode::GetInputStreamInfo(int, StrmInfo* info) {
  info->count = 4;
  info->size = 4096;
  return 0;
}
int FakeNode::GetOutputStreamInfo(int, StrmInfo* info) {
  info->count = 4;
  info->size = 4096;
  return 0;
}
int FakeNode::StartParser() {
  ++starts;
  return 0;
}
int FakeNode::StopParser() {
  ++stops;
  return 0;
}
int FakeNode::SetProperty(const ParserProperty* property) {
  // Only the name is kept; the property's value is not recorded.
  properties.push_back(property->name);
  return 0;
}

int FakeNetSink::ProcessInput(int pin, CDatBuf* buffer) {
  if (forward && sink != nullptr && buffer != nullptr && buffer->GetData() != nullptr &&
      buffer->m_nLength > 0) {
    // The running count serves as the sequence number, starting at 0. Null or empty buffers do not
    // advance it, though the base class still records them.
    sink->SendAudioPacket(buffer->GetData(), buffer->m_nLength, forwarded++, 0);
  }
  return FakeNode::ProcessInput(pin, buffer);
}

// This overload only records the packet; it does not forward it, whatever the state of the gate.
int FakeNetSrc::Receive(const std::uint8_t*, int length) {
  std::lock_guard<std::mutex> g(gateMu);
  received.push_back("2:" + std::to_string(length));
  return 0;
}
int FakeNetSrc::Receive(const std::uint8_t* buf, int length, std::uint32_t lo, std::uint32_t hi,
                        std::uint32_t) {
  // The two halves form one 64-bit id: lo 5 and hi 1 give 4294967301, so a 60-byte packet is
  // recorded as "6:60:4294967301".
  const std::uint64_t uid = (static_cast<std::uint64_t>(hi) << 32) | lo;
  {
    std::lock_guard<std::mutex> g(gateMu);
    received.push_back("6:" + std::to_string(length) + ":" + std::to_string(uid));
    // The gate test and the count change under one lock. A stop therefore either sees this packet
    // in flight or has already closed the gate to it.
    if (!forward || !started_) return 0;
    ++inFlight_;
  }
  // Outside the gate's lock: the graph calls on into other nodes and the host's sinks.
  Push(std::string(reinterpret_cast<const char*>(buf), length), uid);
  std::lock_guard<std::mutex> g(gateMu);
  // The count drops whether or not Push succeeded, and the last packet out wakes a waiting stop.
  if (--inFlight_ == 0) gateIdle_.notify_all();
  return 0;
}
int FakeNetSrc::ReceiveEOS(std::uint32_t uid) {
  std::lock_guard<std::mutex> g(gateMu);
  eos.push_back(uid);
  return 0;
}
int FakeNetSrc::ReceiveEOS(std::uint32_t lo, std::uint32_t hi) {
  std::lock_guard<std::mutex> g(gateMu);
  eos.push_back((static_cast<std::uint64_t>(hi) << 32) | lo);
  return 0;
}
int FakeNetSrc::AfterStartParser() {
  std::lock_guard<std::mutex> g(gateMu);
  started_ = true;
  return 0;
}
// Closes the gate first, so no new packet can enter, then waits for those under way. The wait
// releases gateMu, which Receive needs to lower the count. It must not be called from within a
// push made by Receive, since that packet would keep the count above zero.
int FakeNetSrc::BeforeStopParser() {
  std::unique_lock<std::mutex> g(gateMu);
  started_ = false;
  gateIdle_.wait(g, [this] { return inFlight_ == 0; });
  return 0;
}

// Returns 0 once the packet was handed over, -2 when no output buffer is to be had, and -1 without
// a notify interface or when the packet exceeds the buffer. A direct call bypasses the gate and
// the in-flight count. Both paths that obtained a buffer release it.
int FakeNetSrc::Push(const std::string& bytes, std::uint64_t uid) {
  CParserNotify* notify = GetNotify();
  if (notify == nullptr) return -1;
  CDatBuf* buffer = nullptr;
  if (notify->GetOutputBuffer(0, &buffer) != 0 || buffer == nullptr) return -2;
  if (buffer->GetCapacity() < static_cast<int>(bytes.size())) {
    buffer->Release();
    return -1;
  }
  std::memcpy(buffer->GetData(), bytes.data(), bytes.size());
  buffer->m_nLength = static_cast<std::int32_t>(bytes.size());
  buffer->m_uFlags = DATBUF_FLAG_USERID | DATBUF_FLAG_NET;
  buffer->m_uUserIdLow = static_cast<std::uint32_t>(uid);
  buffer->m_uUserIdHigh = static_cast<std::uint32_t>(uid >> 32);
  // Stamped as the network source stamps what it receives (wall-clock ms; 100-ns units).
  const std::int64_t nowMs = SysGetWallClockMs();
  buffer->m_llRecvTime = nowMs;
  // Only the low 32 bits of the millisecond clock go into the time stamp: 4294968296 ms becomes
  // 1000 ms, stored as 10000000. The receive time keeps the full value.
  buffer->m_llTimestamp = (nowMs & 0xFFFFFFFF) * 10000;
  buffer->m_llTick = static_cast<std::int64_t>(SysGetTickCount());
  buffer->m_uFlags |= DATBUF_FLAG_TIMESTAMP;
  // As the network source does, the delivery's result is not the packet's fate (outputs with
  // nothing for them answer below 0).
  notify->DeliverOutput(0, buffer);
  buffer->Release();
  return 0;
}

FakeCapture::FakeCapture() : CAudCapBase("AudioUnitCapture") {}
FakeCapture::~FakeCapture() = default;
int FakeCapture::GetDevCnt(std::int32_t* count) {
  calls.push_back("GetDevCnt");
  if (count != nullptr) *count = 1;
  // The count is filled in even when devCountResult is set to an error.
  return devCountResult;
}
int FakeCapture::GetDevName(std::int32_t, char* name, std::int32_t nameLen, char*,
                            std::int32_t) {
  calls.push_back("GetDevName");
  // Logs a caller that passes a name buffer without emptying it first. The call fails and writes
  // nothing, so such a caller would go on to read its old content.
  if (name != nullptr && nameLen > 0 && name[0] != '\0') calls.push_back("name-not-cleared");
  return -1;
}
int FakeCapture::SelDev(std::int32_t index) {
  calls.push_back("SelDev" + std::to_string(index));
  return selectResult;
}
int FakeCapture::GetSelDev(std::int32_t* index) {
  if (index != nullptr) *index = 0;
  return 0;
}
int FakeCapture::GetMicBoost(bool* on) {
  if (on != nullptr) *on = false;
  return 0;
}
int FakeCapture::CheckOutputType(const CParStrmType* type) {
  // A null type carries no format to refuse and is accepted.
  if (type == nullptr) return 0;
  const StrmFormat& f = type->Format();
  return f.sampleRate == 48000 && f.channels == 2 ? 0 : -1;
}
int FakeCapture::AfterStartParser() {
  calls.push_back("start");
  return 0;
}
int FakeCapture::BeforeStopParser() {
  calls.push_back("stop");
  // Clears the flag that MarkStarted sets; AfterStartParser logs the start without setting it.
  m_bStarted = false;
  return 0;
}

FakeRender::FakeRender() : CAudRndBase("AudioUnitRender") {}
FakeRender::~FakeRender() = default;
int FakeRender::GetDevCnt(std::int32_t* count) {
  if (count != nullptr) *count = 2;
  return 0;
}
int FakeRender::GetDevName(std::int32_t, char*, std::int32_t, char*, std::int32_t) { return -1; }
int FakeRender::SelDev(std::int32_t index) {
  calls.push_back("SelDev" + std::to_string(index));
  return selectResult;
}
int FakeRender::GetSelDev(std::int32_t* index) {
  if (index != nullptr) *index = 0;
  return 0;
}

int TopoObserver::SetDataSrc(int src, bool value) {
  if (src < 0 || src > 12) return -1;
  on[src] = value;
  // Only sources 1 and 7 raise the signal, even when the value is unchanged. The flag is stored
  // first so that a handler reading it sees the new state.
  if (src == 1 || src == 7) m_sigDataSrcChanged.emit();
  return 0;
}
int TopoObserver::MuteDataSrc(int src, bool mute) {
  if (src < 0 || src > 12) return -1;
  muted[src] = mute;
  return 0;
}
int TopoObserver::UnregAll(int src) {
  ++unregs;
  // Source 12 is counted but keeps its on flag. Mute flags are left alone for every source.
  if (src != 12) on[src] = false;
  return 0;
}
void* TopoObserver::GetNamedInterface(const char* name) {
  if (std::strcmp(name, "velm_do") == 0 || std::strcmp(name, "velm_fileAccompany") == 0 ||
      std::strcmp(name, "velm_EFFECT") == 0) {
    // The three known names share one address, which tests can compare with marker.
    return &marker;
  }
  return nullptr;
}

// The lambdas hold the record's address, not a copy. Single-node fields keep the latest node made,
// while jitters and decoders are appended in order of creation.
void InstallTopoFakes(TopoFakes* fakes, TopoObserver* observer) {
  g_fakes = fakes;
  TopoNodeFactories f;
  f.netSrc = [fakes] { return fakes->netSrc = new FakeNetSrc; };
  f.netSink = [fakes] { return fakes->netSink = new FakeNetSink; };
  f.mix = [fakes] { return fakes->mix = new FakeMix; };
  f.auxInMix = [fakes] { return fakes->aux = new FakeAuxInMix; };
  f.prep = [fakes] { return fakes->prep = new FakePrep; };
  f.autoEnc = [fakes] { return fakes->enc = new FakeAutoEnc; };
  f.aec = [fakes] { return fakes->aec = new FakeAec; };
  f.jitter = [fakes] {
    auto* j = new FakeJitter;
    fakes->jitters.push_back(j);
    return j;
  };
  f.autoDec = [fakes] {
    auto* d = new FakeAutoDec;
    fakes->decoders.push_back(d);
    return d;
  };
  SetTopoNodeFactories(f);
  SetCaptureCreatorsForTesting({&CaptureCreator});
  SetRenderCreatorsForTesting({&RenderCreator});
  CObserverPort::SetInstance(observer);
}

// Puts back default factories and creators and unregisters the observer. It neither deletes nodes
// nor clears the pointers in the caller's record.
void RemoveTopoFakes() {
  SetTopoNodeFactories(TopoNodeFactories{});
  ResetNodeCreatorsForTesting();
  CObserverPort::SetInstance(nullptr);
  g_fakes = nullptr;
}

}  // namespace velm_test
