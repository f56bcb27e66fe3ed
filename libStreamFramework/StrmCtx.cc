/*
 * Keeps a by-name table of callable functions and a list of event listeners inside a shared
 * context. A caller resolves a name to an index once and then calls by that index, which stays
 * good because entries are appended and not removed here.
 */
#include "libStreamFramework/StrmCtx.h"

#include <cstring>

#include "libOSCpp/SysLog.h"

namespace VELM_AACLIB_SDK {

int add_methods(CStrmCtx* context, void* owner, const char* name, VelmMethodFn function) {
  if (context == nullptr || name == nullptr) return -1;
  // The lock covers both the search and the append, so two threads registering one name cannot
  // both succeed.
  CSysAutoLock guard(&context->m_methodLock);
  for (const auto& m : context->m_methods) {
    if (std::strcmp(m.name, name) == 0) {
      VELM_LOG(2, "[ERROR] %s :%p name:%s has exist!!!", "add_methods", owner, name);
      return -1;
    }
  }
  context->m_methods.push_back({name, function, owner});
  return 0;
}

int get_method_index(CStrmCtx* context, const char* name) {
  if (context == nullptr || name == nullptr) return -1;
  CSysAutoLock guard(&context->m_methodLock);
  for (size_t i = 0; i < context->m_methods.size(); ++i) {
    if (std::strcmp(context->m_methods[i].name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

int call_method_index(CStrmCtx* context, int index, void* param, int size) {
  if (context == nullptr || index < 0) return -1;
  CStrmCtx::MethodRecord m{};
  {
    CSysAutoLock guard(&context->m_methodLock);
    if (static_cast<size_t>(index) >= context->m_methods.size()) return -1;
    // Copied by value because a later registration may move the vector's storage once the lock is
    // released.
    m = context->m_methods[index];
  }
  // Called outside the lock: records are never removed, so the copy stays valid.
  if (m.function == nullptr) return -1;
  return m.function(m.owner, param, size);
}

void AddEventListener(CStrmCtx* context, int event, CParserEventNotify* listener) {
  if (context == nullptr || listener == nullptr) return;
  context->m_listeners.push_back({event, listener});
}

}  // namespace VELM_AACLIB_SDK
