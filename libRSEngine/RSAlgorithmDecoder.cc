#include "libRSEngine/RSAlgorithmDecoder.h"

#include <algorithm>
#include <cstring>

#include "libOSCpp/SysLog.h"

namespace VELM_AACLIB_SDK {

int RsHeaderCheck(const RsHeader* header) {
  if (header == nullptr) {
    VELM_LOG(2, "[ERROR][FECCDec]: The input header error.\n");
    return kRsHeaderError;
  }
  if (header->type != 1) {
    VELM_LOG(2, "[ERROR][FECDec] RS type: %d!\n", header->type);
    return kRsHeaderError;
  }
  if (header->length == 0 || header->length > 2035) {
    VELM_LOG(2, "[ERROR][FECDec] RS Len: %d!\n", header->length);
    return kRsHeaderError;
  }
  if (header->groupId >= 30) {
    VELM_LOG(2, "[ERROR][FECDec] RS Id: %d!\n", header->groupId);
    return kRsHeaderError;
  }
  if (header->n == 0 || header->n > kRsMaxSpeech) {
    VELM_LOG(2, "[ERROR][FECDec] RS N: %d!\n", header->n);
    return kRsHeaderError;
  }
  if (header->m > kRsMaxParity || header->n + header->m > 29) {
    VELM_LOG(2, "[ERROR][FECDec] RS M: %d!\n", header->m);
    return kRsHeaderError;
  }
  return 0;
}

std::uint8_t RsMul(const RsDecoderTables& t, std::uint8_t a, std::uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return t.exp[(t.log[a] + t.log[b]) % 255];
}

std::uint8_t RsInv(const RsDecoderTables& t, std::uint8_t a) {
  if (a == 0) return 0;
  return t.exp[(255 - t.log[a]) % 255];
}

void RsBuildMatrix(RsDecoderTables* tables, int n, int m) {
  if (tables == nullptr) return;
  n = std::clamp(n, 0, kRsMaxSpeech);
  m = std::clamp(m, 0, kRsMaxParity);
  unsigned a = 1;
  for (int k = 0; k < 255; ++k) {
    tables->log[a] = static_cast<std::uint8_t>(k);
    tables->exp[k] = static_cast<std::uint8_t>(a);
    a <<= 1;
    if (a > 255) a ^= 0x11d;
  }
  std::memset(tables->matrix, 0, sizeof tables->matrix);
  for (int i = 0; i < n; ++i) tables->matrix[i][i] = 1;
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      // i < m <= m + j, so i XOR (m + j) is never 0.
      tables->matrix[kRsMaxSpeech + i][j] = RsInv(*tables, static_cast<std::uint8_t>(i ^ (m + j)));
    }
  }
}

}  // namespace VELM_AACLIB_SDK
