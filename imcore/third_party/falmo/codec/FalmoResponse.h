#pragma once
// One decoded reply frame. The codec fills seq, connection id and body, the reply decoders the
// rest; the request worker owns the record once `TcpCodec::decode` returns and builds records of
// its own (time-outs) with the same fields.

#include <cstdint>
#include <string>
#include <vector>

#include "imcore/third_party/falmo/layerFileTransaction/ITransCallback.h"

namespace openfalmo {

struct FalmoResponse {
  uint32_t seq = 0;
  uint32_t connectionId = 0;
  int32_t ret = 0;
  std::string errorMsg;
  bool finished = false;     // the server holds the whole file (uint32_flag 1 or 2)
  bool rejectRetry = false;  // the request must not be resent
  uint64_t nextDataOffset = 0;
  std::vector<DownloadUrlEntry> urls;
  std::string body;
  uint64_t picSize = 0;
};

}  // namespace openfalmo
