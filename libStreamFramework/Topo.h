#pragma once
// The node graph of one audio engine.
//
// `CTopo` holds the nodes, links their pins, negotiates a stream type and a stream mode on every
// link, gives each link its preallocated pools, starts and stops all nodes in a fixed order and
// moves data: a buffer pushed into a node's input makes the graph collect that node's outputs
// and push them on; a node in pull mode asks its upstream node for data. Each node is wrapped in
// a `CTopoNode` that keeps the pin records and is the node's `CParserNotify`. The graph does not
// own the nodes (the topology that derives from it does).
//
// Lifecycle: created -> `Init` -> nodes added and linked -> `Start` -> data -> `Stop` ->
// (`Start` again) -> `Uninit`. `Uninit` runs while the nodes still live; the destructor only
// frees the graph's own objects and never calls a node. `AddNode`, linking, `Start`, `Stop`, `Init`
// and `Uninit` run on the engine's control thread while no data flows through the pins concerned.
//
// Start order: from each source (in the order added), depth first over the outputs, each node
// after every node below it: downstream nodes start first. Three passes (`BeforeStartParser`,
// `StartParser`, `AfterStartParser`) with `SetRunState(1)` before the last; a failing pass rolls
// back exactly what succeeded and returns the failure. Stop runs the reverse order (sources
// first) through `BeforeStop`, `SetRunState(0)`, `Stop`, `AfterStop`, always every step, and
// reports 0x80000005 when any returned nonzero.
//
// Data threads: `Deliver` runs on whatever thread produced the buffer; output driving of one
// graph node runs under that graph node's recursive lock and delivers downstream, which takes
// the downstream locks: locks are always taken upstream before downstream. `PullInput` runs on
// the puller's thread. After warm-up no data path allocates: buffers and blocks come from the
// links' pools.

#include <atomic>
#include <cstdint>
#include <vector>

#include "libOSCpp/SysLock.h"
#include "libStreamFramework/Parser.h"
#include "libStreamFramework/StrmCtx.h"
#include "platform/ThreadChecker.h"

namespace VELM_AACLIB_SDK {

class CDatBlkAlloc;
class CDatBufAlloc;

class CTopoNode final : public CParserNotify {
 public:
  struct Pin {
    CTopoNode* peer = nullptr;
    std::int32_t peerPin = -1;
    CDatBufAlloc* bufAlloc = nullptr;  // counted reference
    CDatBlkAlloc* blkAlloc = nullptr;  // counted reference
    std::int32_t mode = 0;
  };

  explicit CTopoNode(CStrmCtx* context);
  ~CTopoNode() override;

  // CParserNotify
  int DeliverOutput(int pin, CDatBuf* buffer) override;
  int GetOutputBuffer(int pin, CDatBuf** out) override;
  int GetInputBuffer(int pin, CDatBuf** out) override;
  int PullInput(int pin, CDatBuf* buffer, int process) override;
  int SendUpstreamEvent(int pin, int event, std::intptr_t data1, std::intptr_t data2) override;
  int SendDownstreamEvent(int pin, int event, std::intptr_t data1, std::intptr_t data2) override;
  int GetDownstreamAvailableType(int pin, int index, CParStrmType** out) override;

  int SetParser(CParserBase* node);
  // Links output `pin` to `peer`'s input `peerPin`; `type` may be null, `mode` 0.
  int Link(int pin, CTopoNode* peer, int peerPin, const CParStrmType* type, int mode);
  int UnlinkAll();
  int GetOutputCount() const { return m_nOutputCount; }
  int GetDownstreamNode(int pin, CTopoNode** out);
  bool IsSource();
  bool IsSink();
  int Start();
  int Stop();
  int BeforeStart();
  int AfterStop();
  int AfterStart();
  int BeforeStop();
  int SetRunState(int state);
  // Hands a buffer to the node's input and collects what that produces.
  int Deliver(int pin, CDatBuf* buffer);

  CParserBase* GetParser() const { return m_pNode; }
  const Pin& OutputPinForTesting(int pin) const { return m_outputs[pin]; }
  const Pin& InputPinForTesting(int pin) const { return m_inputs[pin]; }

 private:
  int DriveOutputs();
  void UnlinkOutput(int pin);
  int TakeBuffer(Pin& pin, CDatBuf** out);
  int TryMode(int pin, CTopoNode* peer, int peerPin, int mode);

  CParserBase* m_pNode = nullptr;
  CStrmCtx* m_pContext;
  Pin m_outputs[kParserMaxPins];
  Pin m_inputs[kParserMaxPins];
  // Refreshed from the node by a downstream type query, which a data thread may make while the
  // control thread walks the graph: an atomic.
  std::atomic<std::int32_t> m_nOutputCount{0};
  std::int32_t m_nInputCount = 0;
  bool m_bOwnOutput = false;
  std::int32_t m_nRunState = 0;
  CSysLock m_lock;  // held while the node's outputs are driven
};

class CTopo {
 public:
  CTopo() = default;
  virtual ~CTopo();
  CTopo(const CTopo&) = delete;
  CTopo& operator=(const CTopo&) = delete;

  // The graph node wrapping `node`, or null for a null node.
  virtual CTopoNode* AddNode(CParserBase* node);
  // Output 0 of `from` to input 0 of `to`.
  virtual int Link(CTopoNode* from, CTopoNode* to, const CParStrmType* type, int mode);
  virtual int LinkPins(CTopoNode* from, int outPin, CTopoNode* to, int inPin,
                       const CParStrmType* type, int mode);
  virtual int Init();
  virtual int Uninit();
  virtual int Start();
  virtual int Stop();
  virtual int SetEventSink(CParserEventNotify* sink);

  // For an owner that serialises the control calls itself and makes them from more than one
  // thread (the audio engine, under its API lock: built where the media engine is made, started
  // on the audio logic's thread, ended where the media engine goes): the next control call binds
  // the control-thread check again. Any thread, never during a control call.
  void HandOverControl() { m_controlThread.detach(); }

  CStrmCtx* GetContext() { return &m_ctx; }
  bool IsStarted() const { return m_bStarted; }

 protected:
  // Nodes in start order (downstream first) or stop order (upstream first).
  void OrderNodes(bool downstreamFirst, std::vector<CTopoNode*>* order);

  platform::ThreadChecker m_controlThread;  // AddNode, linking, Init, Uninit, Start, Stop
  std::vector<CTopoNode*> m_allNodes;       // owned
  std::vector<CTopoNode*> m_sources;
  std::vector<CTopoNode*> m_sinks;
  CStrmCtx m_ctx;
  bool m_bStarted = false;
};

}  // namespace VELM_AACLIB_SDK
