/*
 * Gives processing nodes their inherited behaviour: membership of a context, event forwarding and
 * pin negotiation. A node receives its id when it is attached, and its destructor takes it out of
 * the context's list under the same lock. Events go over the pins the derived class counts and
 * leave through the notify pointer. The one-in, one-out base stores a type only once the concrete
 * class accepts it, and the mode set on one side narrows what the other side offers.
 */
#include <cstdio>
#include <cstring>

#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/Parser.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

// A null name becomes an empty string, because attaching formats the name with "%s".
CParserBase::CParserBase(const char* name) : m_pName(name != nullptr ? name : "") {}

// Attaching adds a node at most once, so the search can stop at the first match. The context must
// still exist here, since its lock and list are used.
CParserBase::~CParserBase() {
  if (m_pContext != nullptr) {
    CSysAutoLock guard(&m_pContext->m_nodeLock);
    auto& nodes = m_pContext->m_nodes;
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
      if (it->node == this) {
        nodes.erase(it);
        break;
      }
    }
  }
  disconnectAll();
}

int CParserBase::GetInputStrmMode(int pin, int index, int* mode) {
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  if (mode != nullptr) *mode = STRM_MODE_PUSH;
  return 0;
}

int CParserBase::GetOutputStrmMode(int pin, int index, int* mode) {
  // The qualified call skips virtual dispatch, so a derived class that overrides only the input
  // side leaves this answer unchanged.
  return CParserBase::GetInputStrmMode(pin, index, mode);
}

int CParserBase::AttachContext(CStrmCtx* context) {
  m_pContext = context;
  if (context == nullptr) return 0;
  CSysAutoLock guard(&context->m_nodeLock);
  // Attaching again to the same context keeps the existing record and id.
  for (const auto& record : context->m_nodes) {
    if (record.node == this) return 0;
  }
  CStrmCtx::NodeRecord record{};
  // Names longer than the record's array are cut off but stay terminated.
  std::snprintf(record.name, sizeof record.name, "%s", m_pName);
  record.id = context->m_nNextNodeId++;
  record.node = this;
  context->m_nodes.push_back(record);
  m_nId = record.id;
  return 0;
}

int CParserBase::OnOutputEvent(int pin, int event, std::intptr_t data1, std::intptr_t data2) {
  int count = 0;
  GetInputCount(&count);
  int result = 0;
  for (int i = 0; i < count; ++i) {
    // A failing pin does not stop the loop. The OR is 0 only if every pin returned 0, and one -1
    // makes the whole result -1; mixed positive codes merge, so 1 and 2 give 3. A node without
    // inputs returns 0 even with no notify set.
    result |= m_pNotify != nullptr ? m_pNotify->SendUpstreamEvent(i, event, data1, data2) : -1;
  }
  return result;
}

int CParserBase::OnInputEvent(int pin, int event, std::intptr_t data1, std::intptr_t data2) {
  int count = 0;
  GetOutputCount(&count);
  int result = 0;
  for (int i = 0; i < count; ++i) {
    result |= m_pNotify != nullptr ? m_pNotify->SendDownstreamEvent(i, event, data1, data2) : -1;
  }
  return result;
}

void CParserBase::RaiseListenerEvent(int event, std::intptr_t data1, std::intptr_t data2) {
  if (m_pContext == nullptr) return;
  for (const auto& l : m_pContext->m_listeners) {
    if (l.event == event) l.listener->Notify(event, data1, data2);
  }
}

CXFormParserBase::CXFormParserBase(const char* name) : CParserBase(name) {
  CParStrmType::CreateInstance(&m_pInputType);
  CParStrmType::CreateInstance(&m_pOutputType);
}

CXFormParserBase::~CXFormParserBase() {
  SafeReleaseRefObj(&m_pInputType);
  SafeReleaseRefObj(&m_pOutputType);
}

int CXFormParserBase::GetInputCount(int* count) {
  // The pointer error has the top bit set, so it is negative and counts as a failure.
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = 1;
  return 0;
}

int CXFormParserBase::GetOutputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = 1;
  return 0;
}

int CXFormParserBase::GetInputAvailableType(int pin, int index, CParStrmType** out) {
  if (pin != 0 || out == nullptr) return SP_ENG_E_INVALIDARG;
  return EnumInputTypes(index, out);
}

int CXFormParserBase::SetInputType(int pin, const CParStrmType* type) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  // The check comes before the copy, so a rejected type leaves the stored one as it was.
  int rc = CheckInputType(type);
  if (rc != 0) return rc;
  m_pInputType->CopyFrom(type);
  return 0;
}

int CXFormParserBase::GetOutputAvailableType(int pin, int index, CParStrmType** out) {
  if (pin != 0 || out == nullptr) return SP_ENG_E_INVALIDARG;
  return EnumOutputTypes(index, out);
}

int CXFormParserBase::SetOutputType(int pin, const CParStrmType* type) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  int rc = CheckOutputType(type);
  if (rc != 0) return rc;
  m_pOutputType->CopyFrom(type);
  return 0;
}

int CXFormParserBase::GetInputStrmMode(int pin, int index, int* mode) {
  if (mode == nullptr) return SP_ENG_E_POINTER;
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  // Once the output mode is set, it is the only one offered: with output pull (2), index 0 yields
  // 2 and index 1 ends the list. While it is unset, push comes first and pull second.
  if (m_nOutputMode != 0) {
    if (index != 0) return SP_ENG_NO_MORE_ITEMS;
    *mode = m_nOutputMode;
    return 0;
  }
  if (index == 0)
    *mode = STRM_MODE_PUSH;
  else if (index == 1)
    *mode = STRM_MODE_PULL;
  else
    return SP_ENG_NO_MORE_ITEMS;
  return 0;
}

int CXFormParserBase::GetOutputStrmMode(int pin, int index, int* mode) {
  if (mode == nullptr) return SP_ENG_E_POINTER;
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (m_nInputMode != 0) {
    if (index != 0) return SP_ENG_NO_MORE_ITEMS;
    *mode = m_nInputMode;
    return 0;
  }
  if (index == 0)
    *mode = STRM_MODE_PUSH;
  else if (index == 1)
    *mode = STRM_MODE_PULL;
  else
    return SP_ENG_NO_MORE_ITEMS;
  return 0;
}

int CXFormParserBase::SetInputStrmMode(int pin, int mode) {
  m_nInputMode = mode;
  return 0;
}

int CXFormParserBase::SetOutputStrmMode(int pin, int mode) {
  m_nOutputMode = mode;
  // An unset input accepts any mode. With input push (1), asking for pull (2) returns -1, though
  // the new mode is already stored.
  return m_nInputMode != 0 && m_nInputMode != mode ? -1 : 0;
}

int CXFormParserBase::GetInputInfo(int pin, PinInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  *info = m_inputInfo;
  return 0;
}

int CXFormParserBase::SetInputInfo(int pin, const PinInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  m_inputInfo = *info;
  return 0;
}

int CXFormParserBase::GetOutputInfo(int pin, PinInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  *info = m_outputInfo;
  return 0;
}

int CXFormParserBase::SetOutputInfo(int pin, const PinInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  m_outputInfo = *info;
  return 0;
}

namespace {

// Count 1 and, for audio PCM, one frame of the pin's type; 1024 bytes otherwise.
void XFormStreamInfo(const CParStrmType* type, StrmInfo* info) {
  info->count = 1;
  info->size = 1024;
  info->reserved = 0;
  // Both category and type must match before the frame size is asked for; other types keep the
  // 1024-byte default.
  if (type->GetCategory() == STRM_CAT_AUDIO && type->GetType() == STRM_TYPE_PCM) {
    CPCMStrmType* pcm = nullptr;
    CPCMStrmType::CreateInstance(&pcm);
    // The frame size comes from the PCM class, so the generic type is copied into a temporary one,
    // whose creation reference is released afterwards.
    pcm->CopyFrom(type);
    info->size = pcm->FrameBytes();
    pcm->Release();
  }
}

}  // namespace

int CXFormParserBase::GetInputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  // The size follows the stored type, so it fits the stream only after the type has been set.
  XFormStreamInfo(m_pInputType, info);
  return 0;
}

int CXFormParserBase::GetOutputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  XFormStreamInfo(m_pOutputType, info);
  return 0;
}

int CPushSrcParserBase::GetInputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = 0;
  return 0;
}

int CPushSrcParserBase::GetOutputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = 1;
  return 0;
}

int CRndBase::GetInputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = 1;
  return 0;
}

// Zero outputs likewise end downstream event forwarding at a sink.
int CRndBase::GetOutputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = 0;
  return 0;
}

}  // namespace VELM_AACLIB_SDK
