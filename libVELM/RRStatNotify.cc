#include "libVELM/RRStatNotify.h"

namespace VELM_AACLIB_SDK {

int CRRStatNotify::Notify(int event, std::intptr_t a, std::intptr_t b) {
  if (m_pUserData == nullptr || m_pCallback == nullptr) return -1;
  std::int64_t first = a;
  std::int64_t second = b;
  return m_pCallback(m_pUserData, event, &first, &second);
}

}  // namespace VELM_AACLIB_SDK
