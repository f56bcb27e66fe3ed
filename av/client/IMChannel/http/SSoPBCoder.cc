#include "av/client/IMChannel/http/SSoPBCoder.h"

#include "MediaEngine/include/LogWriter.h"
#include "avbase/common/BIPack.h"
#include "proto/avclient/ptttrans.pb.h"

namespace morvane::av {

namespace {

namespace ptt = morvane::im::ptttrans;

constexpr std::uint8_t kFrameOpen = 0x28;
constexpr std::uint8_t kFrameClose = 0x29;
constexpr std::uint32_t kPttSampleRate = 16000;

std::uint32_t ReadBE32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

void SSoPBEncodePacketCodec::EncodeBody(SSoPBEncode& send, CBIPack& pack) {
  bool ok =
      send.head.size() <= 0xFFFFFFF0u && send.body.size() <= 0xFFFFFFF0u &&
      pack.PutUInt8(kFrameOpen) &&
      pack.PutUInt32(static_cast<std::uint32_t>(send.head.size()), true) &&
      pack.PutUInt32(static_cast<std::uint32_t>(send.body.size()), true) &&
      (send.head.empty() || pack.PutBytes(reinterpret_cast<const std::uint8_t*>(send.head.data()),
                                          static_cast<std::uint32_t>(send.head.size()))) &&
      (send.body.empty() || pack.PutBytes(reinterpret_cast<const std::uint8_t*>(send.body.data()),
                                          static_cast<std::uint32_t>(send.body.size()))) &&
      pack.PutUInt8(kFrameClose);
  if (!ok) m_bResult = false;
}

void SSoPBEncodePacketCodec::DecodeBody(SSoPBDecode& reply, CBIPack& pack) {
  std::uint8_t open = 0;
  std::uint32_t headLength = 0;
  std::uint32_t bodyLength = 0;
  if (!pack.GetUInt8(&open) || open != kFrameOpen || !pack.GetUInt32(&headLength, true) ||
      !pack.GetUInt32(&bodyLength, true) ||
      std::uint64_t{headLength} + bodyLength + 1 != pack.GetRemainLen()) {
    m_bResult = false;
    return;
  }
  const std::uint8_t* p = nullptr;
  if (headLength != 0) {
    if (!pack.GetBytesPtr(&p, static_cast<std::int32_t>(headLength))) {
      m_bResult = false;
      return;
    }
    reply.head.assign(reinterpret_cast<const char*>(p), headLength);
  }
  if (bodyLength != 0) {
    if (!pack.GetBytesPtr(&p, static_cast<std::int32_t>(bodyLength))) {
      m_bResult = false;
      return;
    }
    reply.body.assign(reinterpret_cast<const char*>(p), bodyLength);
  }
  std::uint8_t close = 0;
  if (!pack.GetUInt8(&close) || close != kFrameClose) m_bResult = false;
}

bool EncodePttPacket(const SSoPttRequest& request, CBIBuffer* out) {
  if (out == nullptr) return true;
  out->Clear();
  ptt::ReqBody body;
  ptt::PttTransReq* req = body.mutable_msg_ptt_trans_req();
  req->set_uint32_appid(request.appId);
  req->set_uint32_appid2(request.appId);
  req->set_str_host(request.host);
  req->set_str_sign(request.sign);
  req->set_str_ptturl(request.ptturl);
  req->set_uint32_sample_rate(kPttSampleRate);
  req->set_str_codec("silk");
  req->set_str_format("raw");

  ptt::PttTransHead head;
  head.set_uint32_field1(0);
  head.set_uint32_field2(1);
  head.set_uint32_field3(0);
  head.set_str_field4(std::string());

  TagObjPtr<SSoPBEncode> frame;
  frame.Adopt(new SSoPBEncode);
  if (!head.SerializeToString(&frame->head) || !body.SerializeToString(&frame->body)) return true;
  SSoPBEncodePacketCodec codec;
  if (!codec.Encode(frame.Get(), out)) out->Clear();
  return true;
}

bool DecodeSSoPacket(const std::uint8_t* data, std::uint32_t length, std::string* serverText,
                     std::uint32_t* resultCode) {
  if (data == nullptr || length == 0 || data[0] != kFrameOpen || data[length - 1] != kFrameClose) {
    AVLOG(1, "ZERIZA", "ssoPack decode failed:");
    return false;
  }
  if (length < 10) return false;
  const std::uint32_t headLength = ReadBE32(data + 1);
  const std::uint32_t bodyLength = ReadBE32(data + 5);
  if (std::uint64_t{headLength} + bodyLength + 10 != length) return false;

  ptt::RspBody rsp;
  if (!rsp.ParseFromArray(data + 9 + headLength, static_cast<int>(bodyLength)) ||
      !rsp.has_msg_ptt_trans_res()) {
    return false;
  }
  const ptt::PttTransRes& res = rsp.msg_ptt_trans_res();
  if (res.has_uint32_result() && resultCode != nullptr) *resultCode = res.uint32_result();
  if (res.has_bytes_server_text() && serverText != nullptr) *serverText = res.bytes_server_text();
  AVLOG(1, "ZERIZA", "ssoPack server text: %s", res.bytes_server_text().c_str());
  return true;
}

}  // namespace morvane::av
