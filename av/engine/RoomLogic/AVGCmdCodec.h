#pragma once
// The codec base of the room's command and push families, with the record-neutral face the
// packet coder and the processor use.
//
// A family codec derives from `CAVGCmdCodecT<send record, reply record>` (itself a
// `CBICmdCodecBase`) and writes `EncodeBody` / `DecodeBody`, or overrides `Encode` and
// `Decode` for a protobuf body. While `DecodeBody` runs, `m_pDecodeContext` is what the caller
// passed: for a command reply, the request's send record, so a family can read its reply in the
// light of its request; for a push, null.
//
// Thread safety: a codec is used by one thread at a time and never shared between sends.

#include <cstdint>

#include "avbase/common/BIBuffer.h"
#include "avbase/common/BICmdCodec.h"

namespace morvane::av {

class IAVGCmdCodec {
 public:
  virtual ~IAVGCmdCodec() = default;
  // Encodes a record of the codec's send type; false for another type or a failed encode.
  virtual bool EncodeRecord(tag_pt_obj* send, CBIBuffer* out) = 0;
  // Decodes into a fresh record of the codec's reply type, handed out (one reference for the
  // caller) whatever the result, so a partly filled record reaches the caller.
  virtual bool DecodeRecord(const std::uint8_t* data, std::uint32_t len, tag_pt_obj** out,
                            tag_pt_obj* context) = 0;
};

template <typename TSend, typename TReply>
class CAVGCmdCodecT : public CBICmdCodecBase<TSend, TReply>, public IAVGCmdCodec {
 public:
  bool EncodeRecord(tag_pt_obj* send, CBIBuffer* out) override {
    auto* typed = dynamic_cast<TSend*>(send);
    if (typed == nullptr || out == nullptr) return false;
    return this->Encode(typed, out);
  }
  bool DecodeRecord(const std::uint8_t* data, std::uint32_t len, tag_pt_obj** out,
                    tag_pt_obj* context) override {
    if (out == nullptr) return false;
    auto* reply = new TReply;
    m_pDecodeContext = context;
    const bool ok = this->Decode(data, len, reply);
    m_pDecodeContext = nullptr;
    *out = reply;
    return ok;
  }

 protected:
  tag_pt_obj* m_pDecodeContext = nullptr;  // valid only during a decode
};

// The codec of a command whose reply is its record's one answer value (big-endian).
template <typename TSend, typename TReply>
class CCsCmdAnswerCodecT : public CAVGCmdCodecT<TSend, TReply> {
 public:
  void DecodeBody(TReply& reply, CBIPack& pack) override {
    this->m_bResult = pack.GetUInt32(&reply.dwAnswer, true);
  }
};

// The codec of a push whose acknowledgement is its reply record's one value (big-endian).
template <typename TReply, typename TRecv>
class CScPushValueAckCodecT : public CAVGCmdCodecT<TReply, TRecv> {
 public:
  void EncodeBody(TReply& reply, CBIPack& pack) override {
    this->m_bResult = pack.PutUInt32(reply.dwValue, true);
  }
};

}  // namespace morvane::av
