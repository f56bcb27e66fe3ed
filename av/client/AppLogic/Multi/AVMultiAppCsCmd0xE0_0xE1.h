#pragma once
// App command 0xE0 (reply 0xE1): the change of the user's authority in the current room.
//
// Body, both directions (integers big-endian):
//   1     "(" (0x28)
//   4     head length H
//   4     body length B
//   H     GVCommOprHead (protocol buffers)
//   B     ReqBody out, RspBody back
//   1     ")" (0x29); written on requests, not read on replies
// Head fields written (only those set, in field order): 1 = 2, 2 sequence number, 3 business
// type, 4 relation type, 5 relation id, 6 own tiny id, 10 SDK app id (business type 7 only),
// 23 the low 32 bits of the own tiny id, 24 SDK version text (business type 7 only).
// ReqBody sets SubReq_0x2 only: 1 room id, 2 authority bits, 3 = 4, 5 authority buffer (set
// also when empty). The reply's value and text are RspBody's SubRsp_0x2 fields 1 and 2 (0 and
// empty when absent).
//
// A reply body without "(", with a head or body length past the received bytes, or whose RspBody
// does not parse does not decode: the job frame reports it as (1, "ORLET decode fail").
//
// The job is pooled: the object pool holds it from the send until its answer; the app logic
// keeps no reference. Its callback gets `OnComplete` (result, value) exactly once per accepted
// `Start`: the reply's result and value, or the channel's error code (the final time-out 1005,
// 1 for an undecodable reply) and 0.
//
// Thread: the main thread.

#include <cstdint>
#include <string>
#include <vector>

#include "av/client/AppLogic/Multi/AVMultiAppCallbacks.h"
#include "av/client/AppLogic/Multi/AVMultiAppNetworkImpl.h"

namespace morvane::av::multi::app::CsCmd0xE0_0xE1 {

inline constexpr std::uint16_t kRequestCmd = 0xE0;
inline constexpr std::uint16_t kReplyCmd = 0xE1;

class Request : public CsCmdRequest {
 public:
  Request() : CsCmdRequest(kRequestCmd) {}
  std::uint64_t authBits = 0;
  std::string authBuffer;
};

class Response : public CsCmdResponse {
 public:
  Response() : CsCmdResponse(kReplyCmd) {}
  std::uint32_t value = 0;  // compared as signed 32-bit by its users (4294967196 is -100)
  std::string replyText;
};

class Codec : public CBICmdCodecBase<Request, Response>, public CsCmdBodyEncoder {
 public:
  void EncodeBody(Request& send, CBIPack& pack) override;
  // Strict: see the file comment.
  bool Decode(const std::uint8_t* data, std::uint32_t len, Response* reply) override;
  bool EncodeRequest(CsCmdRequest* request, CBIBuffer* out) override {
    return Encode(static_cast<Request*>(request), out);
  }
};

class Job : public CsCmdJobT<Request, Response, Codec, ChangeAuthorityCallback> {
 public:
  // Sends the request; false (nothing sent) without a callback. When no answer can follow (no
  // network), the callback still gets (1, 0), on a later main-loop turn.
  bool Start(std::uint64_t authBits, const std::string& authBuffer,
             ChangeAuthorityCallback* callback);

  void HandleResponse(std::uint32_t result, Response* response) override;
  void HandleError(std::int32_t result, const std::string& text) override;

 private:
  void Finish(std::uint32_t result, std::uint32_t value);
  bool m_bPooled = false;
};

}  // namespace morvane::av::multi::app::CsCmd0xE0_0xE1
