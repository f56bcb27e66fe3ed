/*
 * Fans one input out to several outputs by queueing the incoming buffer once per output and
 * letting the outputs drain at their own pace. Type negotiation runs backwards: Refresh asks the
 * downstream nodes for their offers through m_pNotify, and the common ones become what the input
 * may accept. The input type, once set, limits the outputs in turn, and the stream modes of the
 * two sides limit each other in the same way. The stored types are private clones that are
 * released when replaced or on destruction.
 */
#include "libStreamFramework/Tee.h"

#include <algorithm>

#include "libStreamFramework/DatBuf.h"
#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

namespace {

// A null type equals nothing, not even another null. Video compares the three shared words and the
// first four video words; categories other than audio and video need just category and type to
// match.
bool TeeTypesEqual(const CParStrmType* a, const CParStrmType* b) {
  if (a == nullptr || b == nullptr) return false;
  if (a->GetCategory() != b->GetCategory() || a->GetType() != b->GetType()) return false;
  const StrmFormat& fa = a->Format();
  const StrmFormat& fb = b->Format();
  if (a->GetCategory() == STRM_CAT_AUDIO) {
    return fa.sampleRate == fb.sampleRate && fa.bitsPerSample == fb.bitsPerSample &&
           fa.channels == fb.channels;
  }
  if (a->GetCategory() == STRM_CAT_VIDEO) {
    return fa.sampleRate == fb.sampleRate && fa.bitsPerSample == fb.bitsPerSample &&
           fa.channels == fb.channels && std::equal(fa.video, fa.video + 4, fb.video);
  }
  return true;
}

// The caller owns the result and must release it; null in gives null out.
CParStrmType* TeeClone(const CParStrmType* type) {
  CParStrmType* copy = nullptr;
  if (type != nullptr) type->Clone(&copy);
  return copy;
}

}  // namespace

CTee::CTee(int outputCount)
    : CParserBase("tee"), m_nOutputCount(std::clamp(outputCount, 0, kMaxOutputs)) {}

CTee::~CTee() {
  ClearAvailable();
  for (Output& o : m_outputs) SafeReleaseRefObj(&o.type);
  SafeReleaseRefObj(&m_pInputType);
}

int CTee::GetInputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = 1;
  return 0;
}

int CTee::GetOutputCount(int* count) {
  if (count == nullptr) return SP_ENG_E_POINTER;
  *count = m_nOutputCount;
  return 0;
}

void CTee::ClearAvailable() {
  for (int i = 0; i < m_nAvailable; ++i) SafeReleaseRefObj(&m_available[i]);
  m_nAvailable = 0;
}

// Rebuilds the list of types the input can accept. Unforced calls skip the work while the number
// of typed outputs is the same as at the last rebuild.
void CTee::Refresh(bool forced) {
  int typed = 0;
  for (int i = 0; i < m_nOutputCount; ++i) typed += m_outputs[i].type != nullptr ? 1 : 0;
  if (!forced && typed == m_nTypedAtRefresh) return;
  m_nTypedAtRefresh = typed;
  ClearAvailable();
  // With nobody to ask, the list stays empty, and SetInputType then refuses any non-null type.
  if (m_pNotify == nullptr || m_nOutputCount == 0) return;

  CParStrmType* offers[kMaxOutputs][kMaxAvailable] = {};
  int counts[kMaxOutputs] = {};
  for (int p = 0; p < m_nOutputCount; ++p) {
    for (int i = 0; i < kMaxAvailable; ++i) {
      CParStrmType* t = nullptr;
      // The first refusal or missing type ends this output's offers.
      if (m_pNotify->GetDownstreamAvailableType(p, i, &t) != 0 || t == nullptr) {
        SafeReleaseRefObj(&t);
        break;
      }
      offers[p][counts[p]++] = t;
    }
  }
  // Output 0's offers are the candidates and set the order of the result. If it offers nothing,
  // the list is empty even when other outputs have offers.
  for (int i = 0; i < counts[0] && m_nAvailable < kMaxAvailable; ++i) {
    bool everywhere = true;
    for (int q = 1; q < m_nOutputCount && everywhere; ++q) {
      // An output without offers, such as an unlinked one, has no veto.
      if (counts[q] == 0) continue;
      everywhere = std::any_of(offers[q], offers[q] + counts[q], [&](const CParStrmType* t) {
        return TeeTypesEqual(offers[0][i], t);
      });
    }
    // The list needs its own clone because the collected offers are released below.
    if (everywhere) m_available[m_nAvailable++] = TeeClone(offers[0][i]);
  }
  for (int p = 0; p < m_nOutputCount; ++p) {
    for (int i = 0; i < counts[p]; ++i) offers[p][i]->Release();
  }
}

int CTee::GetInputAvailableType(int pin, int index, CParStrmType** out) {
  if (pin != 0 || out == nullptr) return SP_ENG_E_INVALIDARG;
  Refresh(true);
  if (index < 0 || index >= m_nAvailable) return SP_ENG_NO_MORE_ITEMS;
  *out = TeeClone(m_available[index]);
  return 0;
}

int CTee::SetInputType(int pin, const CParStrmType* type) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  // The old type goes first, so a refused type leaves the input untyped instead of on its former
  // type.
  SafeReleaseRefObj(&m_pInputType);
  m_bTypePending = false;
  if (type == nullptr) return 0;
  Refresh(false);
  for (int i = 0; i < m_nAvailable; ++i) {
    if (TeeTypesEqual(m_available[i], type)) {
      m_pInputType = TeeClone(type);
      break;
    }
  }
  if (m_pInputType == nullptr) return -1;
  for (int i = 0; i < m_nOutputCount; ++i) {
    // An output without a type counts as different too, so its consumer also learns the type from
    // the next buffer.
    if (!TeeTypesEqual(m_outputs[i].type, type)) m_bTypePending = true;
  }
  return 0;
}

int CTee::GetOutputAvailableType(int pin, int index, CParStrmType** out) {
  if (pin < 0 || pin >= m_nOutputCount || out == nullptr) return SP_ENG_E_INVALIDARG;
  // Before the input is typed an output may pick from the common list; afterwards the input type
  // is its single choice.
  if (m_pInputType == nullptr) {
    Refresh(true);
    if (index < 0 || index >= m_nAvailable) return SP_ENG_NO_MORE_ITEMS;
    *out = TeeClone(m_available[index]);
    return 0;
  }
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  *out = TeeClone(m_pInputType);
  return 0;
}

int CTee::SetOutputType(int pin, const CParStrmType* type) {
  if (pin < 0 || pin >= m_nOutputCount) return SP_ENG_E_INVALIDARG;
  SafeReleaseRefObj(&m_outputs[pin].type);
  // Rebuilds after this output gave up its old type, so the checks below use what the downstream
  // nodes offer now.
  Refresh(true);
  if (type == nullptr) return 0;
  if (m_pInputType != nullptr && !TeeTypesEqual(m_pInputType, type)) return -1;
  // An empty list does not block the output: a downstream node that offers nothing can still be
  // given a type.
  if (m_nAvailable > 0 &&
      !std::any_of(m_available, m_available + m_nAvailable,
                   [&](const CParStrmType* t) { return TeeTypesEqual(t, type); })) {
    return -1;
  }
  m_outputs[pin].type = TeeClone(type);
  Refresh(true);
  return 0;
}

bool CTee::AnyOutputPulls() const {
  for (int i = 0; i < m_nOutputCount; ++i) {
    if (m_outputs[i].mode == STRM_MODE_PULL) return true;
  }
  return false;
}

int CTee::GetInputStrmMode(int pin, int index, int* mode) {
  if (pin != 0 || mode == nullptr) return SP_ENG_E_INVALIDARG;
  if (index != 0) return SP_ENG_NO_MORE_ITEMS;
  *mode = AnyOutputPulls() ? STRM_MODE_PULL : STRM_MODE_PUSH;
  return 0;
}

int CTee::SetInputStrmMode(int pin, int mode) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  int offered = AnyOutputPulls() ? STRM_MODE_PULL : STRM_MODE_PUSH;
  // Mode 0 clears the choice and is accepted at any time. Otherwise just the mode derived from the
  // outputs passes, so output modes have to be settled first.
  if (mode != 0 && mode != offered) return -1;
  m_nInputMode = mode;
  return 0;
}

int CTee::GetOutputStrmMode(int pin, int index, int* mode) {
  if (pin < 0 || pin >= m_nOutputCount || mode == nullptr) return SP_ENG_E_INVALIDARG;
  if (m_nInputMode == STRM_MODE_PUSH) {
    if (index != 0) return SP_ENG_NO_MORE_ITEMS;
    *mode = STRM_MODE_PUSH;
    return 0;
  }
  // With the input not fixed to push, an output offers push first and pull second.
  if (index == 0)
    *mode = STRM_MODE_PUSH;
  else if (index == 1)
    *mode = STRM_MODE_PULL;
  else
    return SP_ENG_NO_MORE_ITEMS;
  return 0;
}

int CTee::SetOutputStrmMode(int pin, int mode) {
  if (pin < 0 || pin >= m_nOutputCount) return SP_ENG_E_INVALIDARG;
  if (m_nInputMode == STRM_MODE_PUSH && mode != 0 && mode != STRM_MODE_PUSH) return -1;
  m_outputs[pin].mode = mode;
  return 0;
}

int CTee::ProcessInput(int pin, CDatBuf* buffer) {
  if (pin != 0) return SP_ENG_E_INVALIDARG;
  if (buffer == nullptr) return SP_ENG_E_POINTER;
  // The input type is attached just when the buffer brings none; a type already on the buffer is
  // left alone.
  if (m_bTypePending && (buffer->m_uFlags & DATBUF_FLAG_TYPE) == 0 && m_pInputType != nullptr) {
    buffer->SetStrmType(m_pInputType);
    buffer->m_uFlags |= DATBUF_FLAG_TYPE;
  }
  // One buffer is enough, because every output queues this same buffer.
  m_bTypePending = false;
  for (int i = 0; i < m_nOutputCount; ++i) {
    CSafeBufQueue& queue = m_outputs[i].queue;
    queue.Push(buffer);
    // Drops from the old end after the push: the eleventh waiting buffer pushes out the first, so
    // a stalled consumer holds at most 10 and the newest data survives.
    if (queue.GetCount() > kMaxQueued) {
      CDatBuf* oldest = nullptr;
      queue.Pop(&oldest);
      SafeReleaseRefObj(&oldest);
    }
  }
  return 0;
}

int CTee::ProcessOutput(int pin, CDatBuf* buffer) {
  if (pin < 0 || pin >= m_nOutputCount) return SP_ENG_E_INVALIDARG;
  CDatBuf* queued = nullptr;
  m_outputs[pin].queue.Pop(&queued);
  if (queued == nullptr) return SP_ENG_NEED_INPUT;
  // The caller's buffer receives the content, then the queue's reference is given up. The answer
  // is 0 even when more buffers wait, so a driver takes one buffer per call.
  queued->CopyTo(buffer);
  queued->Release();
  return 0;
}

int CTee::GetInputStreamInfo(int pin, StrmInfo* info) {
  if (pin != 0 || info == nullptr) return SP_ENG_E_INVALIDARG;
  *info = StrmInfo{1, 512, 0};
  return 0;
}

int CTee::GetOutputStreamInfo(int pin, StrmInfo* info) {
  if (pin < 0 || pin >= m_nOutputCount || info == nullptr) return SP_ENG_E_INVALIDARG;
  *info = StrmInfo{1, 512, 0};
  return 0;
}

int CTee::StartParser() {
  Refresh(true);
  return 0;
}

int CTee::StopParser() {
  // Buffers left from this run must not come out after a restart.
  for (Output& o : m_outputs) o.queue.Clear();
  return 0;
}

}  // namespace VELM_AACLIB_SDK
