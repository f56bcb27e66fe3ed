#pragma once
// The voice-translation frame the HTTPS channel's voice request places inside an SSO packet
// ("OpenPttTrans.PttTrans"), and its reply. Integers big-endian.
//
//   offset      size  field
//   0           1     "(" (0x28)
//   1           4     head length H
//   5           4     body length B
//   9           H     head record `PttTransHead` (protobuf; fields 1-4 always written: 0, 1, 0, "")
//   9+H         B     body record (`ReqBody` going out, `RspBody` coming back)
//   9+H+B       1     ")" (0x29)
// The frame is exactly H + B + 10 bytes (the sum taken in 64 bits).
//
// Reply body `RspBody`: 1 `PttTransRes` {1 result code, 3 server text}; a reply without field 1
// is refused.
//
// Thread safety: reentrant.

#include <cstdint>
#include <string>

#include "avbase/common/BIBuffer.h"
#include "avbase/common/BICmdCodec.h"

namespace morvane::av {

// The voice request's values; codec, format and sample rate are fixed ("silk", "raw", 16000).
struct SSoPttRequest {
  std::uint32_t appId = 0;
  std::string host;
  std::string sign;
  std::string ptturl;
};

// Records of the frame: the two protobuf records' bytes.
struct SSoPBEncode : tag_pt_obj {
  std::string head;
  std::string body;
};
struct SSoPBDecode : SSoPBEncode {};

class SSoPBEncodePacketCodec : public CBICmdCodecBase<SSoPBEncode, SSoPBDecode> {
 public:
  void EncodeBody(SSoPBEncode& send, CBIPack& pack) override;
  void DecodeBody(SSoPBDecode& reply, CBIPack& pack) override;
};

// The frame of the voice request into `out` (left empty when a record cannot be serialised);
// always true.
bool EncodePttPacket(const SSoPttRequest& request, CBIBuffer* out);
// Reads a voice reply: true when its body parsed with field 1; the result code and the server
// text are set when present. Logs the server text.
bool DecodeSSoPacket(const std::uint8_t* data, std::uint32_t length, std::string* serverText,
                     std::uint32_t* resultCode);

}  // namespace morvane::av
