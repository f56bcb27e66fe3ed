// The node base, the context registries, the graph (linking, start and stop, push and pull
// driving) and the tee, on small test nodes; and a whole source -> tee -> {push sink, pull
// chain} flow that allocates nothing once warm.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "libOSCpp/SysLog.h"
#include "libOSCpp/SysSem.h"
#include "libOSCpp/SysThread.h"
#include "libStreamFramework/BufQueue.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/Parser.h"
#include "libStreamFramework/StrmType.h"
#include "libStreamFramework/Tee.h"
#include "libStreamFramework/Topo.h"
#include "platform/tests/support/RaceLane.h"

// Counts heap allocations while armed (any thread). The race lane's runtime brings its own
// allocation operators, which cannot be replaced: there nothing is counted.
#if !LANTREL_RACE_LANE
namespace {
std::atomic<bool> gGraphCountAllocs{false};
std::atomic<long> gGraphAllocs{0};
// Must not use `new` itself, or it would recurse. A request for 0 bytes becomes 1, because
// `malloc(0)` may return null, which would be taken for a failure here, while `operator new` has
// to return a non-null pointer.
void* GraphAlloc(std::size_t n) {
  if (gGraphCountAllocs.load(std::memory_order_relaxed)) ++gGraphAllocs;
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace
void* operator new(std::size_t n) { return GraphAlloc(n); }
void* operator new[](std::size_t n) { return GraphAlloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (gGraphCountAllocs.load(std::memory_order_relaxed)) ++gGraphAllocs;
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// These forms of delete go to `free` because the forms of new above use `malloc`. The sized ones
// are replaced too, since the compiler may call them for objects of known size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#else
namespace {
// Here nothing adds to the count, so it stays 0 and the allocation test still builds and runs,
// with a different expectation for its check of the hook.
std::atomic<bool> gGraphCountAllocs{false};
std::atomic<long> gGraphAllocs{0};
}  // namespace
#endif

using namespace VELM_AACLIB_SDK;

namespace {

// Has no lock: the lifecycle steps that write it run on the thread that calls the graph's `Start`
// and `Stop`. `GraphTest` empties it before each test.
std::vector<std::string> gGraphTrace;
std::mutex gGraphLinesMu;
std::vector<std::string> gGraphLines;
void GraphCapture(const char* line) {
  std::lock_guard<std::mutex> g(gGraphLinesMu);
  gGraphLines.emplace_back(line);
}

// The caller owns the returned reference. The test nodes take it over in their constructors and
// release it in their destructors, so a `Pcm()` written inline as an argument does not leak.
CParStrmType* Pcm(int rate = 48000, int channels = 2) {
  CPCMStrmType* t = nullptr;
  CPCMStrmType::CreateWithFormat(&t, rate, channels, 16, 200000);
  return t;
}

CParStrmType* CloneOf(const CParStrmType* t) {
  CParStrmType* c = nullptr;
  t->Clone(&c);
  return c;
}

int FrameBytesOf(const CParStrmType* t) {
  CPCMStrmType* p = nullptr;
  CPCMStrmType::CreateInstance(&p);
  p->CopyFrom(t);
  int n = p->FrameBytes();
  p->Release();
  return n;
}

// Lifecycle calls go to the trace as "<name>:<step>".
#define GRAPH_TRACED(step, result)                             \
  int step() override {                                        \
    gGraphTrace.push_back(std::string(GetName()) + ":" #step); \
    return result;                                             \
  }

// A transform that offers one type, keeps one pending input buffer and answers ProcessOutput
// from a script (then: the pending buffer, or 4).
class TestXform : public CXFormParserBase {
 public:
  TestXform(const char* name, CParStrmType* type) : CXFormParserBase(name), m_pType(type) {}
  ~TestXform() override {
    SafeReleaseRefObj(&m_pPending);
    SafeReleaseRefObj(&m_pType);
  }
  int EnumInputTypes(int index, CParStrmType** out) override { return Enum(index, out); }
  int EnumOutputTypes(int index, CParStrmType** out) override { return Enum(index, out); }
  int CheckInputType(const CParStrmType* t) override { return Check(t); }
  int CheckOutputType(const CParStrmType* t) override { return Check(t); }
  int ProcessInput(int pin, CDatBuf* buffer) override {
    ++inputs;
    // The new reference is taken before the old one is dropped, so the same buffer arriving twice
    // is not freed in between. An input that was never collected is replaced, and the buffer is
    // kept even when `inputResult` reports a failure.
    buffer->AddRef();
    SafeReleaseRefObj(&m_pPending);
    m_pPending = buffer;
    return inputResult;
  }
  int ProcessOutput(int pin, CDatBuf* buffer) override {
    ++outputs;
    // A scripted answer neither fills `buffer` nor uses up the pending input, so tests that script
    // results count calls and deliveries, not contents.
    if (!script.empty()) {
      int r = script.front();
      script.pop_front();
      return r;
    }
    if (m_pPending == nullptr) return SP_ENG_NEED_INPUT;
    m_pPending->CopyTo(buffer);
    SafeReleaseRefObj(&m_pPending);
    return 0;
  }
  int GetParserFlags() override { return flags; }
  GRAPH_TRACED(BeforeStartParser, 0)
  GRAPH_TRACED(StopParser, 0)
  GRAPH_TRACED(AfterStopParser, 0)
  GRAPH_TRACED(BeforeStopParser, 0)
  int StartParser() override {
    gGraphTrace.push_back(std::string(GetName()) + ":StartParser");
    return 0;
  }
  int AfterStartParser() override {
    gGraphTrace.push_back(std::string(GetName()) + ":AfterStartParser");
    return afterStartResult;
  }

  int inputs = 0, outputs = 0, inputResult = 0, flags = 0, afterStartResult = 0;
  std::deque<int> script;

 private:
  int Enum(int index, CParStrmType** out) {
    if (index != 0 || m_pType == nullptr) return SP_ENG_NO_MORE_ITEMS;
    *out = CloneOf(m_pType);
    return 0;
  }
  int Check(const CParStrmType* t) {
    // `?:` binds weaker than `||`, so the whole condition picks 0 or -1. A null type passes; any
    // other must equal the node's own.
    return t == nullptr || (m_pType != nullptr && m_pType->Compare(t) == 0) ? 0 : -1;
  }
  CParStrmType* m_pType;
  CDatBuf* m_pPending = nullptr;
};

// A push source that produces on its own thread (or when told to).
class TestSource : public CPushSrcParserBase, public CSysThread {
 public:
  TestSource(const char* name, CParStrmType* type) : CPushSrcParserBase(name), m_pType(type) {}
  ~TestSource() override {
    // The thread runs `ThreadProc` on this object and uses its members, so it has to end before
    // any of them goes.
    CSysThread::Join();
    SafeReleaseRefObj(&m_pType);
  }
  int GetOutputAvailableType(int pin, int index, CParStrmType** out) override {
    if (pin != 0 || index != 0) return SP_ENG_NO_MORE_ITEMS;
    *out = CloneOf(m_pType);
    return 0;
  }
  int SetOutputType(int pin, const CParStrmType* t) override {
    return t == nullptr || m_pType->Compare(t) == 0 ? 0 : -1;
  }
  int GetOutputStreamInfo(int pin, StrmInfo* info) override {
    *info = StrmInfo{2, FrameBytesOf(m_pType), 0};
    return 0;
  }
  GRAPH_TRACED(BeforeStartParser, 0)
  GRAPH_TRACED(StartParser, 0)
  GRAPH_TRACED(AfterStartParser, 0)
  GRAPH_TRACED(BeforeStopParser, 0)
  GRAPH_TRACED(StopParser, 0)
  GRAPH_TRACED(AfterStopParser, 0)

  // Hands one frame whose first sample is `index` to the graph.
  int Produce(int index) {
    CDatBuf* b = nullptr;
    // Fails with -1 when no graph is attached or the output has no buffer to give; `b` is released
    // in case a failing call still set it.
    if (m_pNotify == nullptr || m_pNotify->GetOutputBuffer(0, &b) != 0 || b == nullptr) {
      SafeReleaseRefObj(&b);
      return -1;
    }
    // The index travels twice, cut to 16 bits in the first sample and whole in the media time, so
    // `TestSink` can check both the payload and the buffer's fields.
    reinterpret_cast<std::int16_t*>(b->GetData())[0] = static_cast<std::int16_t>(index);
    b->m_llMediaTime = index;
    b->m_uFlags |= DATBUF_FLAG_CAPTURE;
    int rc = m_pNotify->DeliverOutput(0, b);
    // The source keeps its reference for the whole call. A node that wants the buffer for longer
    // must have taken its own by now.
    b->Release();
    return rc;
  }
  int ThreadProc() override {
    for (int i = 0; i < frames; ++i) {
      Produce(i);
      // The two semaphores make the threads take turns: a frame is fully pushed before the
      // consumer pulls it, and the next one is not begun until the consumer signals.
      SysSemSignal(produced);
      SysSemWait(consumed);
    }
    return 0;
  }

  int frames = 0;
  SysSemHandle produced = nullptr;
  SysSemHandle consumed = nullptr;

 private:
  CParStrmType* m_pType;
};

// A sink in push or pull mode that checks the frames it gets.
class TestSink : public CRndBase {
 public:
  TestSink(const char* name, CParStrmType* type, int mode)
      : CRndBase(name), m_pType(type), m_nMode(mode) {}
  ~TestSink() override { SafeReleaseRefObj(&m_pType); }
  int GetInputAvailableType(int pin, int index, CParStrmType** out) override {
    if (pin != 0 || index != 0) return SP_ENG_NO_MORE_ITEMS;
    *out = CloneOf(m_pType);
    return 0;
  }
  int SetInputType(int pin, const CParStrmType* t) override {
    return t == nullptr || m_pType->Compare(t) == 0 ? 0 : -1;
  }
  int GetInputStrmMode(int pin, int index, int* mode) override {
    if (index != 0) return SP_ENG_NO_MORE_ITEMS;
    *mode = m_nMode;
    return 0;
  }
  int SetInputStrmMode(int pin, int mode) override { return mode == 0 || mode == m_nMode ? 0 : -1; }
  int GetInputStreamInfo(int pin, StrmInfo* info) override {
    *info = StrmInfo{2, FrameBytesOf(m_pType), 0};
    return 0;
  }
  int ProcessInput(int pin, CDatBuf* buffer) override {
    const std::int16_t first = reinterpret_cast<const std::int16_t*>(buffer->GetData())[0];
    // `received` doubles as the index expected next, so a lost, repeated or reordered frame is a
    // mismatch. It is cut to 16 bits like the sample, so the comparison also holds past 32767.
    if (first != static_cast<std::int16_t>(received) || buffer->m_llMediaTime != received)
      ++mismatches;
    ++received;
    return 0;
  }
  int GetParserFlags() override { return flags; }
  GRAPH_TRACED(BeforeStartParser, 0)
  GRAPH_TRACED(StartParser, 0)
  GRAPH_TRACED(AfterStartParser, 0)
  GRAPH_TRACED(BeforeStopParser, 0)
  GRAPH_TRACED(StopParser, 0)
  GRAPH_TRACED(AfterStopParser, 0)

  // Pull mode: one frame through the pull chain.
  int Pull() {
    CDatBuf* b = nullptr;
    // The empty buffer comes from the graph, and `PullInput` has the upstream fill it. With
    // `process` 1 the graph also passes the filled buffer to `ProcessInput`, which is where
    // `received` goes up.
    m_pNotify->GetInputBuffer(0, &b);
    if (b == nullptr) return -1;
    int rc = m_pNotify->PullInput(0, b, 1);
    b->Release();
    return rc;
  }

  int received = 0, mismatches = 0, flags = PARSER_FLAG_SINK;

 private:
  CParStrmType* m_pType;
  int m_nMode;
};

// Push in, pull out: queues what arrives until the downstream pull asks for it.
class QueueNode : public CParserBase {
 public:
  QueueNode(const char* name, CParStrmType* type) : CParserBase(name), m_pType(type) {}
  ~QueueNode() override { SafeReleaseRefObj(&m_pType); }
  int GetInputCount(int* c) override { return *c = 1, 0; }
  int GetOutputCount(int* c) override { return *c = 1, 0; }
  int GetInputAvailableType(int, int index, CParStrmType** out) override {
    if (index != 0) return SP_ENG_NO_MORE_ITEMS;
    *out = CloneOf(m_pType);
    return 0;
  }
  int SetInputType(int, const CParStrmType* t) override {
    return t == nullptr || m_pType->Compare(t) == 0 ? 0 : -1;
  }
  int GetOutputAvailableType(int pin, int index, CParStrmType** out) override {
    return GetInputAvailableType(pin, index, out);
  }
  int SetOutputType(int pin, const CParStrmType* t) override { return SetInputType(pin, t); }
  // The output is offered in pull mode only, while the input stays with the base class's modes. So
  // a push ends in the queue, and the data moves on when a downstream node asks.
  int GetOutputStrmMode(int, int index, int* mode) override {
    if (index != 0) return SP_ENG_NO_MORE_ITEMS;
    *mode = STRM_MODE_PULL;
    return 0;
  }
  int SetOutputStrmMode(int, int mode) override { return mode == 0 || mode == 2 ? 0 : -1; }
  int ProcessInput(int, CDatBuf* buffer) override {
    m_queue.Push(buffer);
    return 0;
  }
  int ProcessOutput(int, CDatBuf* buffer) override {
    CDatBuf* queued = nullptr;
    m_queue.Pop(&queued);
    if (queued == nullptr) return SP_ENG_NEED_INPUT;
    // `CopyTo` shares the payload block rather than copying the bytes, so dropping the queued
    // buffer afterwards leaves the data alive through `buffer`.
    queued->CopyTo(buffer);
    queued->Release();
    return 0;
  }
  int GetInputStreamInfo(int, StrmInfo* info) override {
    *info = StrmInfo{2, FrameBytesOf(m_pType), 0};
    return 0;
  }
  int GetOutputStreamInfo(int pin, StrmInfo* info) override {
    return GetInputStreamInfo(pin, info);
  }
  int StartParser() override { return 0; }
  int StopParser() override {
    // Lets go of what nobody pulled, so that no old frame turns up after a restart.
    m_queue.Clear();
    return 0;
  }

 private:
  CParStrmType* m_pType;
  CSafeBufQueue m_queue;
};

class CountingListener : public CParserEventNotify {
 public:
  int Notify(int event, std::intptr_t data1, std::intptr_t data2) override {
    events.push_back(event);
    return 0;
  }
  std::vector<int> events;
};

// Returns the raised counter plus `size`: with the counter at 0 and a size of 10 that is 11, which
// shows that owner and size reach the function. `OtherMethod` would give 99.
int CountMethod(void* owner, void* param, int size) { return ++*static_cast<int*>(owner) + size; }
int OtherMethod(void*, void*, int) { return 99; }

class GraphTest : public ::testing::Test {
 protected:
  // A test's nodes are locals and so die before `topo`, a member of the fixture. The order
  // matters: a node's destructor takes it off the list in the graph's context, which must still
  // exist.
  void SetUp() override {
    gGraphTrace.clear();
    topo.Init();
  }
  CTopo topo;
};

}  // namespace

TEST_F(GraphTest, NodeIdsRegistriesAndListeners) {
  CStrmCtx* ctx = topo.GetContext();
  TestXform a("a", Pcm()), c("c", Pcm());
  auto* b = new TestXform("b", Pcm());
  a.AttachContext(ctx);
  b->AttachContext(ctx);
  c.AttachContext(ctx);
  // Attaching again gives no new id: `a` stays 0, and `d` gets 3 because ids go on counting
  // although `b` has left and only two nodes remain.
  a.AttachContext(ctx);
  EXPECT_EQ(a.GetId(), 0);
  EXPECT_EQ(b->GetId(), 1);
  EXPECT_EQ(c.GetId(), 2);
  delete b;
  EXPECT_EQ(ctx->m_nodes.size(), 2u);
  TestXform d("d", Pcm());
  d.AttachContext(ctx);
  EXPECT_EQ(d.GetId(), 3);

  ParserProperty property;
  property.size = 535;
  EXPECT_EQ(a.SetProperty(&property), 0);

  int counter = 0;
  const char* names[] = {"m0", "m1", "m2", "m3", "m4", "m5", "dup"};
  for (const char* n : names) EXPECT_EQ(add_methods(ctx, &counter, n, &CountMethod), 0);
  // A name keeps its first function, so this is refused and the registry stays at 7. Indices
  // follow the order of registration, which puts "dup" at 6 and makes 7 the first invalid one.
  EXPECT_EQ(add_methods(ctx, nullptr, "dup", &OtherMethod), -1);
  EXPECT_EQ(ctx->m_methods.size(), 7u);
  int dup = get_method_index(ctx, "dup");
  EXPECT_EQ(dup, 6);
  EXPECT_EQ(call_method_index(ctx, dup, nullptr, 10), 11);  // the first function stayed
  EXPECT_EQ(call_method_index(ctx, 7, nullptr, 0), -1);
  EXPECT_EQ(get_method_index(ctx, "absent"), -1);

  CountingListener onlyTwice, other;
  // The same listener may register twice and is then called twice for one event. The null listener
  // is not stored, which leaves 3 entries.
  AddEventListener(ctx, 3002, &onlyTwice);
  AddEventListener(ctx, 3002, &onlyTwice);
  AddEventListener(ctx, 1001, &other);
  AddEventListener(ctx, 1001, nullptr);
  EXPECT_EQ(ctx->m_listeners.size(), 3u);
  a.RaiseListenerEvent(3002, 0, 0);
  a.RaiseListenerEvent(1001, 0, 0);
  a.RaiseListenerEvent(7, 0, 0);
  EXPECT_EQ(onlyTwice.events, (std::vector<int>{3002, 3002}));
  EXPECT_EQ(other.events, (std::vector<int>{1001}));
}

TEST_F(GraphTest, TransformModesAndStreamInfo) {
  TestXform x("x", Pcm());
  int mode = 0;
  // Choosing the output mode first narrows the input to that mode: index 0 offers 2 and index 1
  // already ends the list.
  x.SetOutputStrmMode(0, 2);
  EXPECT_EQ(x.GetInputStrmMode(0, 0, &mode), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(x.GetInputStrmMode(0, 1, &mode), 3);
  x.SetInputStrmMode(0, 2);
  // With the input set to 2, an output mode of 1 is refused, yet the input offers 1 from then on:
  // the refused request is still remembered.
  EXPECT_EQ(x.SetOutputStrmMode(0, 1), -1);
  EXPECT_EQ(x.GetInputStrmMode(0, 0, &mode), 0);
  EXPECT_EQ(mode, 1);

  CParStrmType* pcm = Pcm();
  EXPECT_EQ(x.SetInputType(0, pcm), 0);
  StrmInfo info;
  x.GetInputStreamInfo(0, &info);
  EXPECT_EQ(info.count, 1);
  // 960 samples * 2 channels * 2 bytes = 3840, which is 20 ms at 48000 Hz. The compressed type
  // below is not sized this way and gets 1024 bytes.
  EXPECT_EQ(info.size, 3840);
  EXPECT_EQ(info.reserved, 0);
  CParStrmType* silk = nullptr;
  CParStrmType::CreateWithFormat(&silk, STRM_TYPE_SILK, 16000, 1, 16, 200000, 0);
  TestXform y("y", CloneOf(silk));
  y.SetInputType(0, silk);
  y.GetInputStreamInfo(0, &info);
  EXPECT_EQ(info.size, 1024);
  EXPECT_EQ(x.SetInputType(1, pcm), static_cast<int>(0x80000002u));
  EXPECT_EQ(x.SetInputType(0, silk), -1);
  silk->Release();
  pcm->Release();
}

TEST_F(GraphTest, LinkFailuresLeavePinsUnlinked) {
  TestXform a("a", Pcm(48000)), b("b", Pcm(16000, 1));
  CTopoNode* na = topo.AddNode(&a);
  CTopoNode* nb = topo.AddNode(&b);
  // The transform has only output pin 0, so pin 1 fails with an error of its own, distinct from
  // the -1 below, where the pins exist but 48000 Hz stereo and 16000 Hz mono share no type.
  EXPECT_EQ(topo.LinkPins(na, 1, nb, 0, nullptr, 0), static_cast<int>(0x80000002u));
  EXPECT_EQ(na->OutputPinForTesting(1).peer, nullptr);
  EXPECT_EQ(topo.Link(na, nb, nullptr, 0), -1);
  EXPECT_EQ(na->OutputPinForTesting(0).peer, nullptr);
  EXPECT_EQ(nb->InputPinForTesting(0).peer, nullptr);
  EXPECT_EQ(na->OutputPinForTesting(0).mode, 0);
  EXPECT_EQ(nb->InputPinForTesting(0).mode, 0);
  EXPECT_EQ(na->OutputPinForTesting(0).blkAlloc, nullptr);
  EXPECT_EQ(topo.AddNode(nullptr), nullptr);
}

TEST_F(GraphTest, RequestedPullSettlesOnPushFromAPushOnlySource) {
  TestSource src("src", Pcm());
  TestXform x("x", Pcm());
  CTopoNode* ns = topo.AddNode(&src);
  CTopoNode* nx = topo.AddNode(&x);
  // The requested mode is only a preference: the source does not offer pull on its output, so the
  // link falls back to push and still succeeds. Both ends then record the same block pool.
  ASSERT_EQ(topo.Link(ns, nx, nullptr, STRM_MODE_PULL), 0);
  EXPECT_EQ(ns->OutputPinForTesting(0).mode, STRM_MODE_PUSH);
  EXPECT_EQ(nx->InputPinForTesting(0).mode, STRM_MODE_PUSH);
  EXPECT_NE(ns->OutputPinForTesting(0).blkAlloc, nullptr);
  EXPECT_EQ(ns->OutputPinForTesting(0).blkAlloc, nx->InputPinForTesting(0).blkAlloc);
}

TEST_F(GraphTest, LinkLineText) {
  TestXform fillers[2] = {{"f0", Pcm()}, {"f1", Pcm()}};
  TestXform mix("mix", Pcm());
  TestXform f3("f3", Pcm()), f4("f4", Pcm());
  CTee tee;
  TestSink s0("s0", Pcm(), STRM_MODE_PUSH), s1("s1", Pcm(), STRM_MODE_PUSH);
  // Ids follow the order of adding. The two fillers give `mix` id 2, and `f3` and `f4` bring the
  // tee to 5, the numbers the expected line contains.
  topo.AddNode(&fillers[0]);
  topo.AddNode(&fillers[1]);
  CTopoNode* nmix = topo.AddNode(&mix);
  topo.AddNode(&f3);
  topo.AddNode(&f4);
  CTopoNode* ntee = topo.AddNode(&tee);
  CTopoNode* n0 = topo.AddNode(&s0);
  CTopoNode* n1 = topo.AddNode(&s1);
  ASSERT_EQ(mix.GetId(), 2);
  ASSERT_EQ(tee.GetId(), 5);
  ASSERT_EQ(topo.LinkPins(ntee, 0, n0, 0, nullptr, 0), 0);
  ASSERT_EQ(topo.LinkPins(ntee, 1, n1, 0, nullptr, 0), 0);
  CVELMExtLog::SetCallback(&GraphCapture);
  int rc = topo.Link(nmix, ntee, nullptr, 0);
  CVELMExtLog::SetCallback(nullptr);
  ASSERT_EQ(rc, 0);
  std::lock_guard<std::mutex> g(gGraphLinesMu);
  ASSERT_EQ(gGraphLines.size(), 1u);
  const std::string& line = gGraphLines[0];
  EXPECT_EQ(line.substr(line.find("$ ") + 2),
            " TopoNode: LINK [mix[2](0) ==> tee[5](0), type=[CAT_AUDIO : TYPE_PCM : [sr=48000, "
            "ch=2, b=16] ]]\n");
}

TEST_F(GraphTest, StartDownstreamFirstStopUpstreamFirstAndRollback) {
  TestSource src("src", Pcm());
  TestXform x("x", Pcm());
  TestSink sink("sink", Pcm(), STRM_MODE_PUSH);
  CTopoNode* ns = topo.AddNode(&src);
  CTopoNode* nx = topo.AddNode(&x);
  CTopoNode* nk = topo.AddNode(&sink);
  ASSERT_EQ(topo.Link(ns, nx, nullptr, 0), 0);
  ASSERT_EQ(topo.Link(nx, nk, nullptr, 0), 0);

  EXPECT_EQ(topo.Stop(), 0);
  EXPECT_TRUE(gGraphTrace.empty()) << "stopping a graph never started calls no node";

  ASSERT_EQ(topo.Start(), 0);
  EXPECT_EQ(gGraphTrace,
            (std::vector<std::string>{"sink:BeforeStartParser", "x:BeforeStartParser",
                                      "src:BeforeStartParser", "sink:StartParser", "x:StartParser",
                                      "src:StartParser", "sink:AfterStartParser",
                                      "x:AfterStartParser", "src:AfterStartParser"}));
  gGraphTrace.clear();
  EXPECT_EQ(topo.Stop(), 0);
  EXPECT_EQ(gGraphTrace, (std::vector<std::string>{
                             "src:BeforeStopParser", "x:BeforeStopParser", "sink:BeforeStopParser",
                             "src:StopParser", "x:StopParser", "sink:StopParser",
                             "src:AfterStopParser", "x:AfterStopParser", "sink:AfterStopParser"}));

  gGraphTrace.clear();
  x.afterStartResult = -7;
  EXPECT_EQ(topo.Start(), -7);
  EXPECT_FALSE(topo.IsStarted());
  // Skips the two complete passes, 2 * 3 = 6 entries. `x` fails in the third, so only `sink` gets
  // `BeforeStopParser`, while all three nodes get the other two stop steps. The rollback goes
  // downstream first, unlike an ordinary stop, and `src` never sees `AfterStartParser`.
  std::vector<std::string> afterPass2(gGraphTrace.begin() + 6, gGraphTrace.end());
  EXPECT_EQ(afterPass2, (std::vector<std::string>{
                            "sink:AfterStartParser", "x:AfterStartParser", "sink:BeforeStopParser",
                            "sink:StopParser", "x:StopParser", "src:StopParser",
                            "sink:AfterStopParser", "x:AfterStopParser", "src:AfterStopParser"}));
}

TEST_F(GraphTest, PushDrivingMoreItemsAndOwnOutput) {
  TestSource src("src", Pcm());
  TestXform x("x", Pcm());
  TestSink sink("sink", Pcm(), STRM_MODE_PUSH);
  CTopoNode* ns = topo.AddNode(&src);
  CTopoNode* nx = topo.AddNode(&x);
  CTopoNode* nk = topo.AddNode(&sink);
  ASSERT_EQ(topo.Link(ns, nx, nullptr, 0), 0);
  ASSERT_EQ(topo.Link(nx, nk, nullptr, 0), 0);
  ASSERT_EQ(topo.Start(), 0);

  x.script = {2, 2, 2, 4};
  // Each 2 delivers a buffer and makes the graph ask again; the 4 delivers nothing and ends the
  // round. That gives 4 calls of `ProcessOutput` and 3 frames at the sink.
  src.Produce(0);
  EXPECT_EQ(x.outputs, 4);
  EXPECT_EQ(sink.received, 3);

  x.flags = PARSER_FLAG_OWN_OUTPUT;
  TestXform own("own", Pcm());
  own.flags = PARSER_FLAG_OWN_OUTPUT;
  CTopoNode* no = topo.AddNode(&own);
  CDatBuf* b = nullptr;
  nx->GetOutputBuffer(0, &b);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(no->Deliver(0, b), 0);
  EXPECT_EQ(own.inputs, 1);
  // A node with this flag drives its own outputs: the graph passes the input in and does not call
  // `ProcessOutput`.
  EXPECT_EQ(own.outputs, 0);
  b->Release();
  topo.Stop();
}

TEST_F(GraphTest, TeeKeepsTheNewestTenForASlowConsumer) {
  TestSource src("src", Pcm());
  CTee tee;
  TestSink s0("s0", Pcm(), STRM_MODE_PUSH);
  QueueNode slow("slow", Pcm());
  CTopoNode* ns = topo.AddNode(&src);
  CTopoNode* nt = topo.AddNode(&tee);
  CTopoNode* n0 = topo.AddNode(&s0);
  CTopoNode* n1 = topo.AddNode(&slow);
  ASSERT_EQ(topo.LinkPins(nt, 0, n0, 0, nullptr, 0), 0);
  // A consumer that takes its pushes into a queue of its own.
  ASSERT_EQ(topo.LinkPins(nt, 1, n1, 0, nullptr, STRM_MODE_PUSH), 0);
  ASSERT_EQ(topo.Link(ns, nt, nullptr, 0), 0);
  ASSERT_EQ(topo.Start(), 0);
  for (int i = 0; i < 11; ++i) src.Produce(i);
  EXPECT_EQ(s0.received, 11);
  EXPECT_EQ(s0.mismatches, 0);
  // Both outputs were driven, so nothing waits in the tee; a tee nobody drives keeps ten.
  topo.Stop();
  EXPECT_EQ(tee.QueuedForTesting(1), 0);

  CTee lonely(2);
  CDatBufAlloc* alloc = new CDatBufAlloc;
  alloc->AddRef();
  // Media times 0 to 10 go in and nobody takes output 1. At the eleventh input the oldest is
  // dropped, so 1 to 10 remain and the first one out is 1.
  for (int i = 0; i < 11; ++i) {
    CDatBuf* b = nullptr;
    alloc->Alloc(&b);
    b->m_llMediaTime = i;
    lonely.ProcessInput(0, b);
    b->Release();
  }
  EXPECT_EQ(lonely.QueuedForTesting(1), 10);
  CDatBuf* out = nullptr;
  alloc->Alloc(&out);
  EXPECT_EQ(lonely.ProcessOutput(1, out), 0);
  EXPECT_EQ(out->m_llMediaTime, 1) << "the oldest was dropped";
  out->Release();
  lonely.StopParser();
  alloc->Release();
}

TEST_F(GraphTest, PullFromAnUpstreamThatKeepsAnsweringNeedInputEnds) {
  TestSource src("src", Pcm());
  TestXform x("x", Pcm());
  TestSink sink("sink", Pcm(), STRM_MODE_PULL);
  CTopoNode* nx = topo.AddNode(&x);
  CTopoNode* nk = topo.AddNode(&sink);
  topo.AddNode(&src);
  ASSERT_EQ(topo.Link(nx, nk, nullptr, STRM_MODE_PULL), 0);
  ASSERT_EQ(nk->InputPinForTesting(0).mode, STRM_MODE_PULL);
  ASSERT_EQ(nx->Start(), 0);
  // x has an unlinked input in pull mode's place: its pull fails at once (-1); with the input
  // linked to nothing pullable, a second 4 ends the pull with 4 rather than looping.
  x.script = {4, 4, 4, 4, 4};
  EXPECT_EQ(sink.Pull(), -1);
  EXPECT_EQ(x.outputs, 1);

  // A node with no inputs: one empty round, then the second 4 ends it.
  struct NoInputs : TestXform {
    using TestXform::TestXform;
    // With no inputs there is nothing to fetch and nothing that can fail, so `ProcessOutput` is
    // asked once more and the second 4 ends the pull. One scripted 4 stays unused.
    int GetInputCount(int* c) override { return *c = 0, 0; }
  };
  // Declared before its nodes so that it outlives them, as their destructors use its context.
  CTopo third;
  third.Init();
  NoInputs bare("bare", Pcm());
  TestSink p2("p2", Pcm(), STRM_MODE_PULL);
  CTopoNode* nb = third.AddNode(&bare);
  CTopoNode* n2 = third.AddNode(&p2);
  ASSERT_EQ(third.Link(nb, n2, nullptr, STRM_MODE_PULL), 0);
  bare.script = {4, 4, 4};
  EXPECT_EQ(p2.Pull(), SP_ENG_NEED_INPUT);
  EXPECT_EQ(bare.outputs, 2);
  EXPECT_EQ(p2.received, 0);
}

TEST_F(GraphTest, SourceTeePushSinkAndPullChainAllocateNothingOnceWarm) {
  TestSource src("src", Pcm());
  CTee tee;
  TestSink pushSink("pushsink", Pcm(), STRM_MODE_PUSH);
  QueueNode queue("queue", Pcm());
  TestXform x("x", Pcm());
  TestSink pullSink("pullsink", Pcm(), STRM_MODE_PULL);
  CTopoNode* ns = topo.AddNode(&src);
  CTopoNode* nt = topo.AddNode(&tee);
  CTopoNode* np = topo.AddNode(&pushSink);
  CTopoNode* nq = topo.AddNode(&queue);
  CTopoNode* nx = topo.AddNode(&x);
  CTopoNode* nk = topo.AddNode(&pullSink);
  ASSERT_EQ(topo.LinkPins(nt, 0, np, 0, nullptr, 0), 0);
  ASSERT_EQ(topo.LinkPins(nt, 1, nq, 0, nullptr, 0), 0);
  // From here on data moves by pull: `pullSink` asks `x`, which asks `queue`. The push side fills
  // `queue` through the tee.
  ASSERT_EQ(topo.Link(nq, nx, nullptr, STRM_MODE_PULL), 0);
  ASSERT_EQ(topo.Link(nx, nk, nullptr, STRM_MODE_PULL), 0);
  ASSERT_EQ(topo.Link(ns, nt, nullptr, 0), 0);
  ASSERT_EQ(nx->InputPinForTesting(0).mode, STRM_MODE_PULL);
  ASSERT_EQ(nk->InputPinForTesting(0).mode, STRM_MODE_PULL);
  ASSERT_EQ(topo.Start(), 0);

  // The hook itself counts.
  gGraphCountAllocs = true;
  delete new int(1);
  gGraphCountAllocs = false;
  // Proves that the replaced operators are in use, since otherwise the 0 at the end would mean
  // nothing. `exchange` also puts the count back to 0 for the measurement.
  ASSERT_EQ(gGraphAllocs.exchange(0), platform_test::kRaceLane ? 0 : 1);

  constexpr int kWarmUp = 20;
  constexpr int kFrames = 1000;
  src.frames = kWarmUp + kFrames;
  src.produced = SysSemCreate();
  src.consumed = SysSemCreate();
  // `frames` and both semaphores must be set before this: the new thread reads them without a
  // lock.
  ASSERT_EQ(src.CreateThread(), 0);
  int pullFailures = 0;
  for (int i = 0; i < kWarmUp + kFrames; ++i) {
    SysSemWait(src.produced);
    if (pullSink.Pull() != 0) ++pullFailures;
    // Switched while the producer waits for `consumed`, so no frame is half counted. Counting goes
    // on after frame 19 and off after frame 1019, which measures 1000 frames and leaves out the
    // end of the thread.
    if (i == kWarmUp - 1) gGraphCountAllocs = true;
    if (i == kWarmUp + kFrames - 1) gGraphCountAllocs = false;
    SysSemSignal(src.consumed);
  }
  // The push sink's counters are plain ints written on the source's thread, so they may be read
  // only after it has ended. The semaphores must outlive it too.
  src.Join();
  EXPECT_EQ(gGraphAllocs.load(), 0);
  EXPECT_EQ(pullFailures, 0);
  EXPECT_EQ(pushSink.received, kWarmUp + kFrames);
  EXPECT_EQ(pullSink.received, kWarmUp + kFrames);
  EXPECT_EQ(pushSink.mismatches, 0);
  EXPECT_EQ(pullSink.mismatches, 0);
  topo.Stop();
  SysSemDestroyHandle(&src.produced);
  SysSemDestroyHandle(&src.consumed);
}
