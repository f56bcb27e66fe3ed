#pragma once
// The context shared by all nodes of one graph (embedded in the graph object): the shared buffer
// pool of unconnected pins, the master sink, the event sink and the per-event listeners, the
// node registry that hands out node ids, the dump directory and the by-name method registry.
//
// Threads: the registry lock and the method lock are recursive `CSysLock`s. Methods are never
// unregistered; a call copies the record under the lock and runs the function after releasing
// it. The listener list has no lock: listeners are
// added during the graph's start passes and read while data flows; the graph empties it only
// before the first node starts and after the last one stopped.

#include <cstdint>
#include <string>
#include <vector>

#include "libOSCpp/SysLock.h"

namespace VELM_AACLIB_SDK {

class CDatBufAlloc;
class CParserBase;
class CTopoNode;

// Receivers of events outside the pin chain: the graph's event sink and per-event listeners.
class CParserEventNotify {
 public:
  virtual int Notify(int event, std::intptr_t data1, std::intptr_t data2) = 0;
  virtual ~CParserEventNotify() = default;
};

// A by-name method: (owner, parameter pointer, parameter size) -> result.
using VelmMethodFn = int (*)(void* owner, void* param, int size);

class CStrmCtx {
 public:
  struct Listener {
    std::int32_t event;
    CParserEventNotify* listener;
  };
  struct NodeRecord {
    char name[260];
    std::int32_t id;
    CParserBase* node;
  };
  struct MethodRecord {
    const char* name;  // not copied
    VelmMethodFn function;
    void* owner;
  };

  CStrmCtx() = default;
  CStrmCtx(const CStrmCtx&) = delete;
  CStrmCtx& operator=(const CStrmCtx&) = delete;

  CDatBufAlloc* m_pSharedBufAlloc = nullptr;  // counted reference
  CTopoNode* m_pMasterSink = nullptr;
  CParserEventNotify* m_pEventSink = nullptr;
  std::vector<Listener> m_listeners;
  std::int32_t m_nNextNodeId = 0;
  std::vector<NodeRecord> m_nodes;  // guarded by m_nodeLock
  CSysLock m_nodeLock;
  std::string m_strDumpDir;
  std::vector<MethodRecord> m_methods;  // guarded by m_methodLock
  CSysLock m_methodLock;
};

// Registers a method unless the name is taken (then logs and keeps the first). 0 or -1.
int add_methods(CStrmCtx* context, void* owner, const char* name, VelmMethodFn function);
// Index of the first method of that name (byte comparison); -1 when absent.
int get_method_index(CStrmCtx* context, const char* name);
// function(owner, param, size) of the method at `index`; -1 past the end.
int call_method_index(CStrmCtx* context, int index, void* param, int size);
// Appends a listener for one event id; a null listener is ignored. No duplicate check.
void AddEventListener(CStrmCtx* context, int event, CParserEventNotify* listener);

}  // namespace VELM_AACLIB_SDK
