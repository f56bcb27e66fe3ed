#pragma once
// Base of the room protocol's command codecs: one codec per command family, over its send record
// and its reply record (both counted packet records).
//
// Encode and the Decode forms set the success flag, make a fresh packer for the call, run
// EncodeBody or DecodeBody (which write or read the family's fields and clear the flag on any
// failure) and answer the flag. A decode fails when any field read fails. Codecs with other
// body formats override Encode and DecodeNew instead.
//
// Thread safety: a codec is used by one thread at a time.

#include <cstdint>

#include "avbase/common/BIBuffer.h"
#include "avbase/common/BIPack.h"

namespace morvane::av {

class CBICmdCodec {
 public:
  virtual ~CBICmdCodec() = default;
};

template <typename TSend, typename TReply>
class CBICmdCodecBase : public CBICmdCodec {
 public:
  // Packs the record's body into `out` (emptied when nothing was packed).
  virtual bool Encode(TSend* send, CBIBuffer* out) {
    m_bResult = send != nullptr && out != nullptr;
    if (!m_bResult) return false;
    CBIPack pack;
    EncodeBody(*send, pack);
    if (!pack.GetPackBuf(out)) out->Clear();
    return m_bResult;
  }
  virtual bool Decode(const CBIBuffer& in, TReply* reply) {
    return Decode(in.GetNativeBuf(), in.GetSize(), reply);
  }
  virtual bool Decode(const std::uint8_t* data, std::uint32_t len, TReply* reply) {
    m_bResult = reply != nullptr;
    if (!m_bResult) return false;
    CBIPack pack;
    pack.SetUnpackBuf(data, len, /*borrowed=*/true);
    DecodeBody(*reply, pack);
    return m_bResult;
  }
  // A new reply record with one reference for the caller, or false (nothing made).
  virtual bool DecodeNew(const std::uint8_t* data, std::uint32_t len, TReply** out) {
    if (out == nullptr) return false;
    *out = nullptr;
    auto* reply = new TReply;
    if (!Decode(data, len, reply)) {
      reply->Release();
      return false;
    }
    *out = reply;
    return true;
  }
  virtual void EncodeBody(TSend& send, CBIPack& pack) {}
  virtual void DecodeBody(TReply& reply, CBIPack& pack) {}

 protected:
  bool m_bResult = true;
};

}  // namespace morvane::av
