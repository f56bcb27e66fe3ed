#pragma once
// A data buffer with a fresh payload block, as a graph link hands one out. Header-only.

#include "libStreamFramework/DatBuf.h"

namespace VELM_AACLIB_SDK::testing {

// One reference for the caller; length 0.
inline CDatBuf* NewPayloadBuffer(int bytes) {
  auto* b = new CDatBuf;
  b->AddRef();
  auto* blk = new CDatBlk(bytes);
  blk->AddRef();
  b->SetPayload(blk);
  blk->Release();
  b->m_nLength = 0;
  return b;
}

}  // namespace VELM_AACLIB_SDK::testing
