#pragma once
// The multiplexed stream types the packet nodes offer on their pins (category CAT_MUX).

#include <cstdint>

#include "libStreamFramework/StrmType.h"

namespace VELM_AACLIB_SDK {

// A new type (count 1) of category CAT_MUX and `type` (TYPE_PN for engine audio packets,
// TYPE_RR for the FEC decoder's second output).
inline CParStrmType* NewMuxType(std::int32_t type) {
  CParStrmType* t = nullptr;
  CParStrmType::CreateInstance(&t);
  t->SetCategory(STRM_CAT_MUX);
  t->SetType(type);
  return t;
}

}  // namespace VELM_AACLIB_SDK
