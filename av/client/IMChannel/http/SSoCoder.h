#pragma once
// The SSO frame of the HTTPS signalling channel: an outer frame naming the sender around an
// enciphered inner request naming the service command; and the matching reply frames. Integers
// are big-endian unless a field says otherwise.
//
// Outer request (`SSoEncodec::EncodeBody`):
//   offset  size  field
//   0       4     total length, this field included (18 + the three byte fields)
//   4       4     2000
//   8       1     kind 2
//   9       4+n   empty field: u32 length counting itself (4), no bytes
//   13      1     flag 30
//   14      4+n   identifier: u32 length counting itself, UTF-8 bytes
//   18+n    rest  enciphered inner request (no length of its own)
//
// Inner request (`SSoReqCodec::EncodeBody`), before enciphering:
//   u32 head length = every byte up to and including the short field (34 + 16 + field bytes)
//   u32 first word; u32 0; 16 bytes: app id little-endian, 12 zeros
//   LV32 empty; LV32 command name; LV32 cookie; LV32 extra (first 16 bytes or empty);
//   LV32 empty; LV16 empty (u16 length counting itself, 2); LV32 body
// (LV32: u32 length counting itself, then the bytes; LV16 the same with a u16.)
//
// Outer reply (`SSoEncodec::DecodeBody`): u32 total; u32 word; u8 kind; u8 flag; LV32 field
// (kept, unused); every remaining byte is the enciphered inner reply.
// Inner reply (`SSoReqCodec::DecodeBody`): u32 head length; u32 first word; u32 status; LV32
// text; LV32 command; LV32 cookie; u32 second status; LV32 body.
// A length field below its own width, or counting bytes past the end, refuses the frame.
//
// The inner part is enciphered with the padded 16-round TEA of the AV base library under the
// 16-byte key of the setting `avclient.sso_key` (32 hex digits; read once per process, never
// logged). A key setting that is not 32 hex digits makes every encode and decode fail.
//
// Thread safety: the functions are reentrant; a codec object is used by one thread at a time.

#include <cstdint>
#include <string>

#include "avbase/common/BIBuffer.h"
#include "avbase/common/BICmdCodec.h"

namespace morvane::av {

// What the channel fills for each packet.
struct SSoPacketInfo {
  std::uint32_t firstWord = 0;
  std::uint32_t appId = 0;
  std::uint32_t cmdType = 0;  // selects the service command (`SSoCommandName`)
  std::string identifier;
  std::string extra;  // used only when not empty; padded with zero bytes to 16
};

// 0 "tarsk.videoapp", 1 "tarsk.videoinfo", 3 "AVQualityReportSvc.C2S", 4 "OpenPttTrans.PttTrans",
// 5 "OpenPttTrans.qualityReport", 6 "CliLogSvc.UploadReq", any other "VideoCCSvc.brisahttp_emp".
const char* SSoCommandName(std::uint32_t cmdType);

// ---- records ----

struct SSoEncode : tag_pt_obj {
  std::uint32_t totalLength = 0;  // filled on decode
  std::uint32_t fixedWord = 2000;
  std::uint8_t kind = 2;
  std::uint8_t flag = 30;
  std::string identifier;
  CBIBuffer inner;  // enciphered
};

struct SSoDecode : SSoEncode {
  CBIBuffer field;  // the reply's counted field, unused
};

struct SSoReqEncode : tag_pt_obj {
  std::uint32_t headLength = 0;  // filled on decode
  std::uint32_t firstWord = 0;
  std::uint32_t appId = 0;
  std::string command;
  CBIBuffer cookie;
  std::string extra;  // at most 16 bytes
  CBIBuffer body;
};

struct SSoReqDecode : SSoReqEncode {
  std::uint32_t status = 0xFFFFFFFF;
  std::string text;
  std::uint32_t status2 = 0xFFFFFFFF;
};

class SSoEncodec : public CBICmdCodecBase<SSoEncode, SSoDecode> {
 public:
  void EncodeBody(SSoEncode& send, CBIPack& pack) override;
  void DecodeBody(SSoDecode& reply, CBIPack& pack) override;
};

class SSoReqCodec : public CBICmdCodecBase<SSoReqEncode, SSoReqDecode> {
 public:
  void EncodeBody(SSoReqEncode& send, CBIPack& pack) override;
  void DecodeBody(SSoReqDecode& reply, CBIPack& pack) override;
};

// ---- the channel's operations ----

// Builds the outer request frame around `body` into `out`; false (and `out` emptied) when the
// inner request could not be enciphered or packed.
bool EncodeSSoPacket(const CBIBuffer& cookie, const SSoPacketInfo& info, const std::uint8_t* body,
                     std::uint32_t bodyLength, CBIBuffer* out);
// The reply's body into `out`; false (and `out` emptied) for a short or malformed frame, a
// decipher failure or an empty body.
bool DecodeSSoReply(const std::uint8_t* data, std::uint32_t length, CBIBuffer* out);

}  // namespace morvane::av
