#pragma once
// The processing-node contract of the audio engine and its common bases.
//
// Every processing step (capture, echo canceller, encoder, packetiser, network sink and source,
// jitter buffer, decoder, mixer, tee, render …) is a node with numbered input and output pins:
// it accepts data buffers on its inputs (`ProcessInput`) and produces them on its outputs
// (`ProcessOutput`). The graph (CTopo) wraps each node in a graph node that implements
// `CParserNotify`, the node's one way to reach its neighbours.
//
// Data exchange:
// - `ProcessInput` (pin, buffer): the buffer stays the caller's; a node that needs it later takes
//   its own reference. 0 or 5: consumed, the graph collects the outputs; 6: consumed or dropped,
//   nothing to collect; below 0: failure.
// - `ProcessOutput` (pin, buffer): the graph passes a buffer with a payload block attached
//   (offset 0, length = block size); the node writes its bytes and sets length and attributes,
//   or shares another buffer's payload (`CopyTo`). 0 or 3: produced, nothing more ready; 2:
//   produced and more ready; 4: nothing until more input (the buffer is not passed on).
// - Nodes that produce on their own thread (capture, network source; `PARSER_FLAG_OWN_OUTPUT`)
//   take buffers with `GetOutputBuffer` and hand them on with `DeliverOutput`.
//
// Stream modes of a linked pin pair: 1 push (upstream calls downstream's `ProcessInput`), 2 pull
// (downstream asks upstream's `ProcessOutput`), 0 unset.
//
// Threads: `ProcessInput` and `ProcessOutput` of one node may come from different threads; the
// graph serialises output driving per node. Start, stop, linking and attaching run on the
// engine's control thread while no data flows through the pins concerned.

#include <cstdint>

#include "libStreamFramework/StrmCtx.h"
#include "platform/Signal.h"

namespace VELM_AACLIB_SDK {

class CDatBuf;
class CParStrmType;
class CStrmCtx;

// Node results (texts in the engine's result table).
enum : int {
  SP_ENG_OK = 0,
  SP_ENG_FALSE = 1,
  SP_ENG_MORE_ITEMS = 2,
  SP_ENG_NO_MORE_ITEMS = 3,
  SP_ENG_NEED_INPUT = 4,
  SP_ENG_INPUT_DONE = 5,
  SP_ENG_INPUT_DROPPED = 6,
  SP_ENG_FAIL = -1,
};
constexpr int SP_ENG_E_OUTOFMEMORY = static_cast<int>(0x80000000u);
constexpr int SP_ENG_E_POINTER = static_cast<int>(0x80000001u);
constexpr int SP_ENG_E_INVALIDARG = static_cast<int>(0x80000002u);
constexpr int SP_ENG_E_BUILD_TOPO = static_cast<int>(0x80000003u);
constexpr int SP_ENG_E_START_ENGINE = static_cast<int>(0x80000004u);
constexpr int SP_ENG_E_STOP_ENGINE = static_cast<int>(0x80000005u);
constexpr int SP_ENG_E_NOT_FOUND = static_cast<int>(0x80000006u);

enum : int {
  STRM_MODE_NONE = 0,
  STRM_MODE_PUSH = 1,
  STRM_MODE_PULL = 2,
};

enum : int {
  PARSER_FLAG_SOURCE = 0x1,
  PARSER_FLAG_SINK = 0x2,
  PARSER_FLAG_MASTER = 0x4,  // the sink that paces the graph
  PARSER_FLAG_OWN_OUTPUT = 0x8,
};

// At most this many pins per side.
constexpr int kParserMaxPins = 11;

// Buffer count and size a pin asks for; the graph sizes a link's pools from it.
struct StrmInfo {
  std::int32_t count = 0;
  std::int32_t size = 0;
  std::int32_t reserved = 0;  // every node sets 0
};

// Pin info: three values, -1 = unset. No node gives them a meaning.
struct PinInfo {
  std::int32_t value[3] = {-1, -1, -1};
};

// Property record, 536 bytes:
//   offset size  field
//   0      4     record size, 536
//   4      260   target node name
//   264    4     target node id, -1 = any
//   268    260   property name
//   528    4     0
//   532    4     value (a switch uses 0 / 1)
struct ParserProperty {
  std::int32_t size = 536;
  char nodeName[260] = {};
  std::int32_t nodeId = -1;
  char name[260] = {};
  std::int32_t reserved = 0;
  std::int32_t value = 0;
};
static_assert(sizeof(ParserProperty) == 536);

class CPropertyHandler {
 public:
  virtual int SetProperty(const ParserProperty* property) = 0;
  virtual ~CPropertyHandler() = default;
};

// What a node may call on the graph node that wraps it.
class CParserNotify {
 public:
  virtual int DeliverOutput(int pin, CDatBuf* buffer) = 0;
  virtual int GetOutputBuffer(int pin, CDatBuf** out) = 0;
  virtual int GetInputBuffer(int pin, CDatBuf** out) = 0;
  virtual int PullInput(int pin, CDatBuf* buffer, int process) = 0;
  virtual int SendUpstreamEvent(int pin, int event, std::intptr_t data1, std::intptr_t data2) = 0;
  virtual int SendDownstreamEvent(int pin, int event, std::intptr_t data1, std::intptr_t data2) = 0;
  virtual int GetDownstreamAvailableType(int pin, int index, CParStrmType** out) = 0;
  virtual ~CParserNotify() = default;
};

// The node contract.
class CParser : public CPropertyHandler {
 public:
  virtual int GetInputCount(int* count) = 0;
  virtual int GetOutputCount(int* count) = 0;
  virtual int GetInputAvailableType(int pin, int index, CParStrmType** out) = 0;
  virtual int SetInputType(int pin, const CParStrmType* type) = 0;
  virtual int GetOutputAvailableType(int pin, int index, CParStrmType** out) = 0;
  virtual int SetOutputType(int pin, const CParStrmType* type) = 0;
  virtual int GetInputStrmMode(int pin, int index, int* mode) = 0;
  virtual int SetInputStrmMode(int pin, int mode) = 0;
  virtual int GetOutputStrmMode(int pin, int index, int* mode) = 0;
  virtual int SetOutputStrmMode(int pin, int mode) = 0;
  virtual int ProcessInput(int pin, CDatBuf* buffer) = 0;
  virtual int ProcessOutput(int pin, CDatBuf* buffer) = 0;
  virtual int GetInputInfo(int pin, PinInfo* info) = 0;
  virtual int SetInputInfo(int pin, const PinInfo* info) = 0;
  virtual int GetOutputInfo(int pin, PinInfo* info) = 0;
  virtual int SetOutputInfo(int pin, const PinInfo* info) = 0;
  virtual int GetInputStreamInfo(int pin, StrmInfo* info) = 0;
  virtual int GetOutputStreamInfo(int pin, StrmInfo* info) = 0;
  virtual int StartParser() = 0;
  virtual int StopParser() = 0;
  virtual int BeforeStartParser() = 0;
  virtual int AfterStopParser() = 0;
  virtual int AfterStartParser() = 0;
  virtual int BeforeStopParser() = 0;
  virtual int GetParserFlags() = 0;
  virtual int AttachContext(CStrmCtx* context) = 0;
  virtual const char* GetName() = 0;
  virtual int GetId() = 0;
  virtual int OnOutputEvent(int pin, int event, std::intptr_t data1, std::intptr_t data2) = 0;
  virtual int OnInputEvent(int pin, int event, std::intptr_t data1, std::intptr_t data2) = 0;
  virtual int SetNotify(CParserNotify* notify) = 0;
};

// Common state and defaults. Registers itself in the context it is attached to and leaves it on
// destruction; the has-slots base ends its signal connections.
class CParserBase : public CParser, public platform::HasSlots {
 public:
  // `name` is a string literal; it is not copied.
  explicit CParserBase(const char* name);
  ~CParserBase() override;

  int SetProperty(const ParserProperty*) override { return 0; }
  int GetInputStrmMode(int pin, int index, int* mode) override;
  int SetInputStrmMode(int pin, int mode) override { return mode == STRM_MODE_PUSH ? 0 : -1; }
  int GetOutputStrmMode(int pin, int index, int* mode) override;
  int SetOutputStrmMode(int pin, int mode) override { return mode == STRM_MODE_PUSH ? 0 : -1; }
  int GetInputInfo(int, PinInfo*) override { return -1; }
  int SetInputInfo(int, const PinInfo*) override { return 0; }
  int GetOutputInfo(int, PinInfo*) override { return -1; }
  int SetOutputInfo(int, const PinInfo*) override { return 0; }
  int BeforeStartParser() override { return 0; }
  int AfterStopParser() override { return 0; }
  int AfterStartParser() override { return 0; }
  int BeforeStopParser() override { return 0; }
  int GetParserFlags() override { return 0; }
  int AttachContext(CStrmCtx* context) override;
  const char* GetName() override { return m_pName; }
  int GetId() override { return m_nId; }
  // Forwards upstream over every input pin; the OR of the results.
  int OnOutputEvent(int pin, int event, std::intptr_t data1, std::intptr_t data2) override;
  // Forwards downstream over every output pin; the OR of the results.
  int OnInputEvent(int pin, int event, std::intptr_t data1, std::intptr_t data2) override;
  int SetNotify(CParserNotify* notify) override {
    m_pNotify = notify;
    return 0;
  }

  CStrmCtx* GetContext() const { return m_pContext; }
  CParserNotify* GetNotify() const { return m_pNotify; }
  // Calls every listener of the context registered for `event` (results ignored).
  void RaiseListenerEvent(int event, std::intptr_t data1, std::intptr_t data2);

 protected:
  CStrmCtx* m_pContext = nullptr;
  const char* m_pName;
  std::int32_t m_nId = 0;
  CParserNotify* m_pNotify = nullptr;
};

// One input, one output, both in the same stream mode.
class CXFormParserBase : public CParserBase {
 public:
  explicit CXFormParserBase(const char* name);
  ~CXFormParserBase() override;

  int GetInputCount(int* count) override;
  int GetOutputCount(int* count) override;
  int GetInputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetInputType(int pin, const CParStrmType* type) override;
  int GetOutputAvailableType(int pin, int index, CParStrmType** out) override;
  int SetOutputType(int pin, const CParStrmType* type) override;
  int GetInputStrmMode(int pin, int index, int* mode) override;
  int SetInputStrmMode(int pin, int mode) override;
  int GetOutputStrmMode(int pin, int index, int* mode) override;
  int SetOutputStrmMode(int pin, int mode) override;
  int GetInputInfo(int pin, PinInfo* info) override;
  int SetInputInfo(int pin, const PinInfo* info) override;
  int GetOutputInfo(int pin, PinInfo* info) override;
  int SetOutputInfo(int pin, const PinInfo* info) override;
  int GetInputStreamInfo(int pin, StrmInfo* info) override;
  int GetOutputStreamInfo(int pin, StrmInfo* info) override;

  // What each concrete transform offers and accepts.
  virtual int EnumInputTypes(int index, CParStrmType** out) = 0;
  virtual int CheckInputType(const CParStrmType* type) = 0;
  virtual int EnumOutputTypes(int index, CParStrmType** out) = 0;
  virtual int CheckOutputType(const CParStrmType* type) = 0;

 protected:
  CParStrmType* m_pInputType = nullptr;   // owned, never null
  CParStrmType* m_pOutputType = nullptr;  // owned, never null
  PinInfo m_inputInfo;
  PinInfo m_outputInfo;
  std::int32_t m_nInputMode = 0;
  std::int32_t m_nOutputMode = 0;
};

class CThreadParserBase : public CParserBase {
 public:
  using CParserBase::CParserBase;
};

// Source nodes that produce on their own thread: no inputs, one output, flags source + own
// output. Concrete sources override what they support.
class CPushSrcParserBase : public CThreadParserBase {
 public:
  using CThreadParserBase::CThreadParserBase;

  int GetInputCount(int* count) override;
  int GetOutputCount(int* count) override;
  int GetInputAvailableType(int, int, CParStrmType**) override { return -1; }
  int SetInputType(int, const CParStrmType*) override { return -1; }
  int ProcessInput(int, CDatBuf*) override { return -1; }
  int ProcessOutput(int, CDatBuf*) override { return -1; }
  int GetInputInfo(int, PinInfo*) override { return -1; }
  int SetInputInfo(int, const PinInfo*) override { return -1; }
  int GetInputStreamInfo(int, StrmInfo*) override { return -1; }
  int StartParser() override { return 0; }
  int StopParser() override { return 0; }
  int GetParserFlags() override { return PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_OUTPUT; }
};

// Sink nodes: one input, no outputs.
class CRndBase : public CParserBase {
 public:
  using CParserBase::CParserBase;

  int GetInputCount(int* count) override;
  int GetOutputCount(int* count) override;
  int GetOutputAvailableType(int, int, CParStrmType**) override { return -1; }
  int SetOutputType(int, const CParStrmType*) override { return -1; }
  int ProcessOutput(int, CDatBuf*) override { return -1; }
  int GetOutputInfo(int, PinInfo*) override { return -1; }
  int SetOutputInfo(int, const PinInfo*) override { return -1; }
  int GetOutputStreamInfo(int, StrmInfo*) override { return -1; }
  // Inert.
  virtual int RndExtra() { return -1; }
  int GetParserFlags() override { return PARSER_FLAG_SINK; }
};

}  // namespace VELM_AACLIB_SDK
