/*
 * Connects nodes into a graph, negotiates what flows between them, moves buffers along the links
 * and starts and stops the whole. Each CTopoNode wraps one node and holds its pins; linking two
 * pins settles a type, then a mode, then a pair of pools shared by both ends. In push mode Deliver
 * hands a buffer to a node and DriveOutputs passes its results on, recursively, towards the sinks.
 * In pull mode PullInput works the other way, asking upstream until a node can produce. CTopo owns
 * the wrappers but not the wrapped nodes, and runs the start and stop passes in an order derived
 * from the links.
 */
#include "libStreamFramework/Topo.h"

#include <algorithm>

#include "libOSCpp/SysLog.h"
#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

namespace {

// Enumerations stop here even when a node keeps offering: a link never loops without end.
constexpr int kTopoMaxOffers = 64;

void TopoReleasePools(CTopoNode::Pin& pin) {
  SafeReleaseRefObj(&pin.bufAlloc);
  SafeReleaseRefObj(&pin.blkAlloc);
}

template <class T>
void TopoAssign(T** slot, T* value) {
  // The new value is counted before the old one is released, so assigning the object a slot
  // already holds cannot destroy it.
  if (value != nullptr) value->AddRef();
  T* old = *slot;
  *slot = value;
  if (old != nullptr) old->Release();
}

}  // namespace

CTopoNode::CTopoNode(CStrmCtx* context) : m_pContext(context) {}

CTopoNode::~CTopoNode() {
  // Only pools are released here; neither peers nor the wrapped node are touched, as they may
  // already be gone.
  for (Pin& p : m_outputs) TopoReleasePools(p);
  for (Pin& p : m_inputs) TopoReleasePools(p);
}

int CTopoNode::SetParser(CParserBase* node) {
  m_pNode = node;
  if (node == nullptr) return 0;
  node->AttachContext(m_pContext);
  // Cached because Deliver checks it for every buffer the node accepts.
  m_bOwnOutput = (node->GetParserFlags() & PARSER_FLAG_OWN_OUTPUT) != 0;
  node->SetNotify(this);
  int outputs = 0, inputs = 0;
  node->GetOutputCount(&outputs);
  node->GetInputCount(&inputs);
  // Clamped to the size of the pin arrays, which later loops index by these counts.
  m_nOutputCount = std::clamp(outputs, 0, kParserMaxPins);
  m_nInputCount = std::clamp(inputs, 0, kParserMaxPins);
  return 0;
}

bool CTopoNode::IsSource() {
  return m_pNode != nullptr && (m_pNode->GetParserFlags() & PARSER_FLAG_SOURCE) != 0;
}

bool CTopoNode::IsSink() {
  return m_pNode != nullptr && (m_pNode->GetParserFlags() & PARSER_FLAG_SINK) != 0;
}

// An unlinked pin succeeds with a null node; -1 means the pin number or out pointer is bad.
int CTopoNode::GetDownstreamNode(int pin, CTopoNode** out) {
  if (pin < 0 || pin >= m_nOutputCount || out == nullptr) return -1;
  *out = m_outputs[pin].peer;
  return 0;
}

// Offers one mode to both ends, the input first. If the output refuses, the input keeps the mode
// it accepted, so the caller must try another mode or clear both sides, as Link does.
int CTopoNode::TryMode(int pin, CTopoNode* peer, int peerPin, int mode) {
  Pin& in = peer->m_inputs[peerPin];
  Pin& out = m_outputs[pin];
  in.mode = 0;
  if (peer->m_pNode->SetInputStrmMode(peerPin, mode) != 0) return -1;
  in.mode = mode;
  out.mode = 0;
  if (m_pNode->SetOutputStrmMode(pin, mode) != 0) return -1;
  out.mode = mode;
  return 0;
}

// Works in a fixed order: peers, type, mode, pools. A failure after the peers are set goes through
// UnlinkOutput, so a failed link leaves both pins empty.
int CTopoNode::Link(int pin, CTopoNode* peer, int peerPin, const CParStrmType* type, int mode) {
  if (m_pNode == nullptr) return -1;
  if (pin < 0 || peerPin < 0 || peer == nullptr || pin >= m_nOutputCount ||
      peerPin >= peer->m_nInputCount) {
    return SP_ENG_E_INVALIDARG;
  }
  if (peer->m_pNode == nullptr) return -1;
  CParserBase* x = m_pNode;
  CParserBase* y = peer->m_pNode;

  // The peers are set before negotiation because a node may ask across the link while being typed:
  // the tee reads its downstream offers through GetDownstreamAvailableType, which follows this
  // pointer.
  m_outputs[pin].peer = peer;
  m_outputs[pin].peerPin = peerPin;
  peer->m_inputs[peerPin].peer = this;
  peer->m_inputs[peerPin].peerPin = pin;

  auto fail = [&](int rc) {
    UnlinkOutput(pin);
    return rc;
  };

  // Type: the given one, else the first offer of either side that both accept.
  CParStrmType* linkType = nullptr;
  // A refused type is not an error; the search through the offers below takes over.
  if (type != nullptr && x->SetOutputType(pin, type) == 0 && y->SetInputType(peerPin, type) == 0) {
    type->Clone(&linkType);
  }
  // Side 0 walks the upstream node's offers and side 1 the downstream node's. An offer must be
  // accepted by both nodes, and its reference then passes to linkType; rejected offers are
  // released.
  for (int side = 0; side < 2 && linkType == nullptr; ++side) {
    for (int i = 0; i < kTopoMaxOffers && linkType == nullptr; ++i) {
      CParStrmType* offer = nullptr;
      int rc = side == 0 ? x->GetOutputAvailableType(pin, i, &offer)
                         : y->GetInputAvailableType(peerPin, i, &offer);
      if (rc != 0 || offer == nullptr) {
        SafeReleaseRefObj(&offer);
        break;
      }
      if (x->SetOutputType(pin, offer) == 0 && y->SetInputType(peerPin, offer) == 0) {
        linkType = offer;
      } else {
        offer->Release();
      }
    }
  }
  if (linkType == nullptr) {
    // One side may have accepted the last offer before the other refused it, so both are cleared.
    x->SetOutputType(pin, nullptr);
    y->SetInputType(peerPin, nullptr);
    return fail(-1);
  }

  // Mode: the requested one, then what the input offers, then the output, then the input again.
  bool settled = mode != 0 && TryMode(pin, peer, peerPin, mode) == 0;
  int last = SP_ENG_NO_MORE_ITEMS;
  // Round 0 insists on a nonzero mode, so a real mode is preferred. Rounds 1 and 2 also try mode
  // 0; a link settled that way is skipped by DriveOutputs and refused by PullInput.
  for (int round = 0; round < 3 && !settled; ++round) {
    for (int k = 0; k < kTopoMaxOffers && !settled; ++k) {
      int m = 0;
      int rc = round == 1 ? x->GetOutputStrmMode(pin, k, &m) : y->GetInputStrmMode(peerPin, k, &m);
      last = rc;
      bool offered = round == 0 ? (rc == 0 && m != 0) : (rc == 0 || rc == 1);
      if (!offered) break;
      settled = TryMode(pin, peer, peerPin, m) == 0;
    }
  }
  if (!settled) {
    // A failed try can leave the input holding a mode the output refused, so both ends go back to
    // 0.
    peer->m_inputs[peerPin].mode = 0;
    y->SetInputStrmMode(peerPin, 0);
    m_outputs[pin].mode = 0;
    x->SetOutputStrmMode(pin, 0);
    linkType->Release();
    // An answer of 0 or 1 becomes -1, so a failed link is not reported as success.
    return fail(last == 0 || last == 1 ? -1 : last);
  }

  // Pools sized for both pins, one set shared by the two ends.
  if (m_pContext == nullptr) {
    linkType->Release();
    return fail(-1);
  }
  StrmInfo outInfo, inInfo;
  int rc = x->GetOutputStreamInfo(pin, &outInfo);
  if (rc == 0) rc = y->GetInputStreamInfo(peerPin, &inInfo);
  if (rc != 0) {
    linkType->Release();
    // A positive answer is also a failure here and is turned into -1.
    return fail(rc < 0 ? rc : -1);
  }
  // The local reference keeps the pool alive until the pins have taken theirs; after the release
  // below, the two pin references are what holds it.
  auto* blocks = new CDatBlkAlloc;
  blocks->AddRef();
  // Takes the larger demand of the two ends for size and count separately: sizes 3840 and 512 give
  // blocks of 3840, which fit both.
  blocks->SetBlockSize(std::max(outInfo.size, inInfo.size), std::max(outInfo.count, inInfo.count));
  auto* buffers = new CDatBufAlloc;
  buffers->AddRef();
  buffers->Prealloc(2);
  TopoAssign(&peer->m_inputs[peerPin].blkAlloc, blocks);
  TopoAssign(&peer->m_inputs[peerPin].bufAlloc, buffers);
  TopoAssign(&m_outputs[pin].blkAlloc, blocks);
  TopoAssign(&m_outputs[pin].bufAlloc, buffers);
  blocks->Release();
  buffers->Release();

  char text[kStrmTypeTextBytes];
  VELM_LOG(2, " TopoNode: LINK [%s[%d](%d) ==> %s[%d](%d), type=%s]\n", x->GetName(), x->GetId(),
           pin, y->GetName(), y->GetId(), peerPin, linkType->ToString(text, sizeof text));
  linkType->Release();
  return 0;
}

// Clears the downstream side and then this one. The peer pointers are reset last on each side,
// because clearing a type can make a node query its neighbours through them.
void CTopoNode::UnlinkOutput(int pin) {
  Pin& out = m_outputs[pin];
  CTopoNode* peer = out.peer;
  int peerPin = out.peerPin;
  if (peer != nullptr && peerPin >= 0) {
    Pin& in = peer->m_inputs[peerPin];
    if (peer->m_pNode != nullptr) peer->m_pNode->SetInputType(peerPin, nullptr);
    in.mode = 0;
    if (peer->m_pNode != nullptr) peer->m_pNode->SetInputStrmMode(peerPin, 0);
    TopoReleasePools(in);
    in.peer = nullptr;
    in.peerPin = -1;
  }
  if (m_pNode != nullptr) m_pNode->SetOutputType(pin, nullptr);
  out.mode = 0;
  if (m_pNode != nullptr) m_pNode->SetOutputStrmMode(pin, 0);
  TopoReleasePools(out);
  out.peer = nullptr;
  out.peerPin = -1;
}

int CTopoNode::UnlinkAll() {
  for (int i = 0; i < kParserMaxPins; ++i) {
    // Links are undone from their output end, which clears the peer's input as well. Links into
    // this node go when the upstream node is unlinked.
    if (m_outputs[i].peer != nullptr) UnlinkOutput(i);
  }
  return 0;
}

int CTopoNode::Start() {
  if (m_pNode == nullptr) return -1;
  for (int side = 0; side < 2; ++side) {
    Pin* pins = side == 0 ? m_outputs : m_inputs;
    int count = side == 0 ? m_nOutputCount.load() : m_nInputCount;
    for (int i = 0; i < count; ++i) {
      Pin& p = pins[i];
      // Linked pins got their pools in Link. The rest of this loop equips open pins, so a node can
      // still take buffers for them.
      if (p.peer != nullptr) continue;
      if (p.bufAlloc == nullptr) TopoAssign(&p.bufAlloc, m_pContext->m_pSharedBufAlloc);
      if (p.blkAlloc == nullptr) {
        StrmInfo info;
        int rc = side == 0 ? m_pNode->GetOutputStreamInfo(i, &info)
                           : m_pNode->GetInputStreamInfo(i, &info);
        // If the node gives no stream info the pin stays without a block pool, and requests for a
        // buffer on it return -1.
        if (rc == 0) {
          p.blkAlloc = new CDatBlkAlloc;
          p.blkAlloc->AddRef();
          p.blkAlloc->SetBlockSize(info.size, 1);
        }
      }
    }
  }
  return m_pNode->StartParser();
}

int CTopoNode::Stop() { return m_pNode != nullptr ? m_pNode->StopParser() : -1; }
int CTopoNode::BeforeStart() { return m_pNode != nullptr ? m_pNode->BeforeStartParser() : -1; }
int CTopoNode::AfterStop() { return m_pNode != nullptr ? m_pNode->AfterStopParser() : -1; }
int CTopoNode::AfterStart() { return m_pNode != nullptr ? m_pNode->AfterStartParser() : -1; }
int CTopoNode::BeforeStop() { return m_pNode != nullptr ? m_pNode->BeforeStopParser() : -1; }

int CTopoNode::SetRunState(int state) {
  m_nRunState = state;
  return 0;
}

// Pairs an empty buffer with a memory block from the pin's pools. The caller must check the
// pointer as well as the result: a nonzero result can come with a buffer that has to be released.
int CTopoNode::TakeBuffer(Pin& pin, CDatBuf** out) {
  *out = nullptr;
  if (pin.bufAlloc == nullptr || pin.blkAlloc == nullptr) return -1;
  CDatBuf* buffer = nullptr;
  int rc = pin.bufAlloc->Alloc(&buffer);
  if (buffer == nullptr) return -1;
  CDatBlk* block = nullptr;
  rc |= pin.blkAlloc->Alloc(&block);
  buffer->SetPayload(block);  // a buffer without block still goes out and needs releasing
  SafeReleaseRefObj(&block);
  *out = buffer;
  return rc;
}

int CTopoNode::GetOutputBuffer(int pin, CDatBuf** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (pin < 0 || pin >= m_nOutputCount) return SP_ENG_E_INVALIDARG;
  return TakeBuffer(m_outputs[pin], out);
}

int CTopoNode::GetInputBuffer(int pin, CDatBuf** out) {
  if (out == nullptr) return SP_ENG_E_POINTER;
  if (pin < 0 || pin >= m_nInputCount) return SP_ENG_E_INVALIDARG;
  return TakeBuffer(m_inputs[pin], out);
}

int CTopoNode::DeliverOutput(int pin, CDatBuf* buffer) {
  if (pin < 0 || pin >= m_nOutputCount) return -1;
  Pin& out = m_outputs[pin];
  // An open output swallows the buffer and reports success, so a node need not know whether it is
  // linked.
  return out.peer != nullptr ? out.peer->Deliver(out.peerPin, buffer) : 0;
}

// Push path: the node consumes the buffer, then its outputs are driven at once on the same thread.
// A dropped input produces nothing to drive, and a node flagged for its own output is not driven
// here.
int CTopoNode::Deliver(int pin, CDatBuf* buffer) {
  if (m_pNode == nullptr) return -1;
  int r = m_pNode->ProcessInput(pin, buffer);
  if (r < 0) return -1;
  if (r == SP_ENG_INPUT_DROPPED || m_bOwnOutput) return 0;
  return DriveOutputs();
}

int CTopoNode::DriveOutputs() {
  // Held while downstream nodes run, so these locks nest in stream order, from upstream to
  // downstream.
  CSysAutoLock guard(&m_lock);
  int result = 0;
  for (int i = 0; i < m_nOutputCount; ++i) {
    Pin& out = m_outputs[i];
    // Pull outputs are left for their consumers to fetch through PullInput.
    if (out.mode != STRM_MODE_PUSH) continue;
    int r = 0;
    // Repeats while the node reports more items, with a fresh buffer for each round. A node
    // answering more, more, 0 sends three buffers downstream.
    do {
      CDatBuf* buffer = nullptr;
      // A missing pool, or one that yields nothing, ends this output without marking the result as
      // failed.
      if (out.bufAlloc == nullptr || out.blkAlloc == nullptr) break;
      out.bufAlloc->Alloc(&buffer);
      if (buffer == nullptr) break;
      CDatBlk* block = nullptr;
      out.blkAlloc->Alloc(&block);
      if (block == nullptr) {
        buffer->Release();
        break;
      }
      buffer->SetPayload(block);
      block->Release();
      r = m_pNode->ProcessOutput(i, buffer);
      if (r < 0 || r == SP_ENG_NEED_INPUT) {
        result = r;
      } else if (out.peer != nullptr) {
        result |= out.peer->Deliver(out.peerPin, buffer);
      }
      // Drops this function's reference whatever happened. A receiver that keeps the buffer, such
      // as the tee's queues, has to hold a reference of its own.
      buffer->Release();
    } while (r == SP_ENG_MORE_ITEMS);
  }
  return result;
}

// Fills the given buffer from the upstream node. With process set to 1 this node also consumes it
// and drives its push outputs; any other value leaves the filled buffer to the caller. When the
// upstream node lacks input, the pull recurses one node further up and then asks once more.
int CTopoNode::PullInput(int pin, CDatBuf* buffer, int process) {
  if (m_pNode == nullptr || pin < 0 || pin >= m_nInputCount || buffer == nullptr) return -1;
  Pin& in = m_inputs[pin];
  CTopoNode* x = in.peer;
  if (in.mode != STRM_MODE_PULL || x == nullptr || x->m_pNode == nullptr) return -1;
  int k = in.peerPin;
  if (k < 0 || k >= x->m_nOutputCount) return -1;
  Pin& xout = x->m_outputs[k];
  // Both ends must be in pull mode and the upstream pin must have its pools before anything is
  // asked for.
  if (xout.bufAlloc == nullptr || xout.blkAlloc == nullptr || xout.mode != STRM_MODE_PULL)
    return -1;

  int d = x->m_pNode->ProcessOutput(k, buffer);
  if (d == SP_ENG_NEED_INPUT) {
    // One round over the upstream node's inputs; still nothing then ends the pull with 4, so an
    // upstream node that keeps answering 4 is not asked without end.
    int pulled = 0;
    for (int i = 0; i < x->m_nInputCount; ++i) {
      CDatBuf* upstream = nullptr;
      x->GetInputBuffer(i, &upstream);
      if (upstream == nullptr) return -1;
      // The request's attributes travel up with it, so the nodes further up see them on the buffer
      // they are asked to fill.
      buffer->CopyAttributesTo(upstream);
      // Process 1 makes the upstream node consume what was pulled for it, which is what lets the
      // second ProcessOutput succeed.
      pulled |= x->PullInput(i, upstream, 1);
      upstream->Release();
    }
    // Any nonzero result from one of the inputs ends the pull before the upstream node is asked
    // again.
    if (pulled != 0) return pulled;
    d = x->m_pNode->ProcessOutput(k, buffer);
    if (d == SP_ENG_NEED_INPUT) return SP_ENG_NEED_INPUT;
  }
  // Other non-negative answers count as a filled buffer. Unlike DriveOutputs, a report of more
  // items does not loop, so one call yields one buffer.
  if (d < 0) return -1;
  if (process != 1) return 0;
  int r2 = m_pNode->ProcessInput(pin, buffer);
  if (r2 < 0) return -1;
  if (r2 == SP_ENG_INPUT_DROPPED) return 0;
  return DriveOutputs();
}

int CTopoNode::SendUpstreamEvent(int pin, int event, std::intptr_t data1, std::intptr_t data2) {
  if (pin < 0 || pin >= m_nInputCount) return SP_ENG_E_INVALIDARG;
  Pin& in = m_inputs[pin];
  if (in.peer == nullptr || in.peer->m_pNode == nullptr) return -1;
  // The event arrives at the neighbour's output, so it carries the neighbour's pin number, not
  // this node's. SendDownstreamEvent mirrors this with the peer's input.
  return in.peer->m_pNode->OnOutputEvent(in.peerPin, event, data1, data2);
}

int CTopoNode::SendDownstreamEvent(int pin, int event, std::intptr_t data1, std::intptr_t data2) {
  if (pin < 0 || pin >= m_nOutputCount) return SP_ENG_E_INVALIDARG;
  Pin& out = m_outputs[pin];
  if (out.peer == nullptr || out.peer->m_pNode == nullptr) return -1;
  return out.peer->m_pNode->OnInputEvent(out.peerPin, event, data1, data2);
}

int CTopoNode::GetDownstreamAvailableType(int pin, int index, CParStrmType** out) {
  if (m_pNode != nullptr) {
    // The count is read again on each query, so a node whose number of outputs changed after
    // SetParser is seen correctly.
    int outputs = 0;
    m_pNode->GetOutputCount(&outputs);
    m_nOutputCount = std::clamp(outputs, 0, kParserMaxPins);
  }
  if (pin < 0 || pin >= m_nOutputCount) return SP_ENG_NO_MORE_ITEMS;
  Pin& o = m_outputs[pin];
  // An open output reads as having no offers, which the tee treats as no restriction.
  if (o.peer == nullptr || o.peer->m_pNode == nullptr) return SP_ENG_NO_MORE_ITEMS;
  return o.peer->m_pNode->GetInputAvailableType(o.peerPin, index, out);
}

CTopo::~CTopo() {
  // The nodes may be gone by now (their owner derives from this class): free the graph nodes
  // and pools without calling into them.
  for (CTopoNode* n : m_allNodes) delete n;
  m_allNodes.clear();
  SafeReleaseRefObj(&m_ctx.m_pSharedBufAlloc);
}

// Wraps a node and takes ownership of the wrapper alone; the node must stay alive until Uninit or
// the destructor is done with it. A node with both flags goes into both lists.
CTopoNode* CTopo::AddNode(CParserBase* node) {
  LANTREL_DCHECK_ON(m_controlThread);
  if (node == nullptr) return nullptr;
  auto* graphNode = new CTopoNode(&m_ctx);
  graphNode->SetParser(node);
  m_allNodes.push_back(graphNode);
  if (graphNode->IsSource()) m_sources.push_back(graphNode);
  if (graphNode->IsSink()) m_sinks.push_back(graphNode);
  return graphNode;
}

int CTopo::Link(CTopoNode* from, CTopoNode* to, const CParStrmType* type, int mode) {
  return LinkPins(from, 0, to, 0, type, mode);
}

int CTopo::LinkPins(CTopoNode* from, int outPin, CTopoNode* to, int inPin, const CParStrmType* type,
                    int mode) {
  LANTREL_DCHECK_ON(m_controlThread);
  if (from == nullptr) return -1;
  return from->Link(outPin, to, inPin, type, mode);
}

int CTopo::Init() {
  LANTREL_DCHECK_ON(m_controlThread);
  // Clears a previous graph first, so a repeated Init does not leak wrappers or the shared pool.
  CTopo::Uninit();
  auto* shared = new CDatBufAlloc;
  shared->AddRef();
  shared->Prealloc(2);
  m_ctx.m_pSharedBufAlloc = shared;
  m_ctx.m_pMasterSink = nullptr;
  m_bStarted = false;
  return 0;
}

int CTopo::Uninit() {
  LANTREL_DCHECK_ON(m_controlThread);
  m_sources.clear();
  m_sinks.clear();
  // All links are undone before the first wrapper is deleted, because unlinking touches the
  // wrapper and node at the other end.
  for (CTopoNode* n : m_allNodes) n->UnlinkAll();
  for (CTopoNode* n : m_allNodes) {
    // The node outlives its wrapper and would otherwise keep a dangling notify pointer to it.
    if (n->GetParser() != nullptr) n->GetParser()->SetNotify(nullptr);
    delete n;
  }
  m_allNodes.clear();
  m_ctx.m_pMasterSink = nullptr;
  SafeReleaseRefObj(&m_ctx.m_pSharedBufAlloc);
  return 0;
}

int CTopo::SetEventSink(CParserEventNotify* sink) {
  LANTREL_DCHECK_ON(m_controlThread);
  m_ctx.m_pEventSink = sink;
  return 0;
}

// Lists the nodes reachable from the sources, each after the nodes it feeds. With A feeding T, and
// T feeding B and C, the order is B, C, T, A; reversed it is A, T, C, B. A node that no source
// reaches is left out, so it is neither started nor stopped.
void CTopo::OrderNodes(bool downstreamFirst, std::vector<CTopoNode*>* order) {
  order->clear();
  std::vector<CTopoNode*> visiting;
  // Iterative depth-first walk: (node, next output pin to look at).
  std::vector<std::pair<CTopoNode*, int>> stack;
  for (CTopoNode* source : m_sources) {
    // An earlier source may already have led to this one.
    if (std::find(order->begin(), order->end(), source) != order->end()) continue;
    stack.push_back({source, 0});
    visiting.push_back(source);
    while (!stack.empty()) {
      // These are references into the stack's last element. The push below can move the storage,
      // so they must not be used after it.
      auto& [node, next] = stack.back();
      if (next < node->GetOutputCount()) {
        CTopoNode* child = nullptr;
        node->GetDownstreamNode(next++, &child);
        // A node stays in visiting for the whole walk, so one reached over two paths is listed
        // once and a loop in the graph cannot trap the walk.
        if (child != nullptr && std::find(order->begin(), order->end(), child) == order->end() &&
            std::find(visiting.begin(), visiting.end(), child) == visiting.end()) {
          visiting.push_back(child);
          stack.push_back({child, 0});
        }
        // The node stays on the stack and comes back for its next output, after the child just
        // pushed has been finished.
        continue;
      }
      order->push_back(node);
      stack.pop_back();
    }
  }
  if (!downstreamFirst) std::reverse(order->begin(), order->end());
}

// Runs three passes, each over all ordered nodes before the next begins, downstream first so that
// consumers are ready before their producers run. A failure undoes the passes already made and
// returns the failing node's code.
int CTopo::Start() {
  LANTREL_DCHECK_ON(m_controlThread);
  CTopo::Stop();
  std::vector<CTopoNode*> order;
  OrderNodes(true, &order);
  // Emptied before the first pass, since nodes add their listeners during the start passes.
  m_ctx.m_listeners.clear();
  m_ctx.m_pMasterSink = nullptr;
  // The first sink flagged as master wins, and without one the pointer stays null. It is set
  // before the passes, so nodes can read it while starting.
  for (CTopoNode* sink : m_sinks) {
    if ((sink->GetParser()->GetParserFlags() & PARSER_FLAG_MASTER) != 0) {
      m_ctx.m_pMasterSink = sink;
      break;
    }
  }
  const size_t n = order.size();
  for (size_t i = 0; i < n; ++i) {
    int rc = order[i]->BeforeStart();
    if (rc != 0) {
      // Only nodes whose BeforeStart succeeded are undone: if index 2 fails, nodes 0 and 1 get
      // AfterStop and node 2 does not.
      for (size_t j = 0; j < i; ++j) order[j]->AfterStop();
      m_ctx.m_listeners.clear();
      return rc;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    int rc = order[i]->Start();
    if (rc != 0) {
      // Stop goes to the nodes that did start, while AfterStop goes to all of them, including the
      // failed one, because they all passed BeforeStart.
      for (size_t j = 0; j < i; ++j) order[j]->Stop();
      for (CTopoNode* node : order) node->AfterStop();
      m_ctx.m_listeners.clear();
      return rc;
    }
  }
  for (CTopoNode* node : order) node->SetRunState(1);
  for (size_t i = 0; i < n; ++i) {
    int rc = order[i]->AfterStart();
    if (rc != 0) {
      // By now every node has started, so all get Stop and AfterStop; BeforeStop goes just to
      // those whose AfterStart succeeded.
      for (size_t j = 0; j < i; ++j) order[j]->BeforeStop();
      for (CTopoNode* node : order) node->Stop();
      for (CTopoNode* node : order) node->AfterStop();
      m_ctx.m_listeners.clear();
      return rc;
    }
  }
  m_bStarted = true;
  return 0;
}

int CTopo::Stop() {
  LANTREL_DCHECK_ON(m_controlThread);
  // Makes Stop harmless on an idle graph, which lets Start call it unconditionally.
  if (!m_bStarted) return 0;
  std::vector<CTopoNode*> order;
  // Upstream first, the reverse of starting, so producers fall silent before the nodes they feed.
  OrderNodes(false, &order);
  int any = 0;
  // Results are merged instead of returned early, so one failing node does not keep the others
  // from stopping. The caller sees a single error code for any failure.
  for (CTopoNode* node : order) any |= node->BeforeStop();
  for (CTopoNode* node : order) node->SetRunState(0);
  for (CTopoNode* node : order) any |= node->Stop();
  for (CTopoNode* node : order) any |= node->AfterStop();
  m_bStarted = false;
  // The list has no lock, so it is emptied after the last node has stopped and no longer reads it.
  m_ctx.m_listeners.clear();
  return any != 0 ? SP_ENG_E_STOP_ENGINE : 0;
}

}  // namespace VELM_AACLIB_SDK
