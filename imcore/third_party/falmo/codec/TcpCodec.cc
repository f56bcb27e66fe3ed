#include "imcore/third_party/falmo/codec/TcpCodec.h"

#include <arpa/inet.h>

#include <cstring>
#include <limits>

#include "imcore/third_party/falmo/codec/ReplyDecoder.h"
#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"
#include "imcore/third_party/falmo/utils/ByteStream.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "imcore/third_party/falmo/utils/QSCrypt.h"
#include "proto/imcore/open_falmo.pb.h"

namespace openfalmo {
namespace {

constexpr char kCodecSource[] = "imcore/third_party/falmo/codec/tcpCodec";
constexpr uint8_t kStx = '(';
constexpr uint8_t kEtx = ')';
constexpr uint32_t kOsPlatform = 2;

std::string serialize(const google::protobuf::MessageLite& m) {
  std::string s;
  m.SerializeToString(&s);
  return s;
}

// Fields 1, 2, 4, 5 and the abstract of the four upload heads, which share their layout.
template <typename Req, typename Abstract>
void fillUpload(FalmoRequest& request, DataTransInfo* seg, const std::string& ticket, Req* req,
                Abstract* abs) {
  req->set_uint64_busi_id(request.getBusiId());
  req->set_bytes_falmosession_ticket(ticket);
  req->set_uint64_dataoffset(seg ? seg->getOffset() : 0);
  req->set_uint64_datasize(seg ? seg->getLength() : 0);
  req->set_uint32_os_platform(kOsPlatform);
  abs->set_bytes_from_tinyid(request.getTinyId());
  abs->set_uint32_busi_id(request.getBusiId());
  abs->set_bytes_bin_md5(seg ? seg->getFileMd5() : std::string());
  abs->set_uint64_filesize(seg ? seg->getFileSize() : 0);
  abs->set_uint64_file_sessionid(seg ? seg->getSessionId() : 0);
  abs->set_bytes_seg_md5(seg ? seg->getSegMd5() : std::string());
}

void fillCommSrvCfg(morvane::im::CommSrvCfg* cfg) {
  const ServerConf& conf = ServerConf::instance();
  cfg->set_uint32_ver(conf.getCommFileAuthKeyVersion());
  cfg->set_bytes_authkey(conf.getCommFileAuthKey());
}

void fillVideoCfg(DataTransInfo* seg, morvane::im::VideoCfg* v) {
  DataTransInfo empty;
  DataTransInfo& s = seg ? *seg : empty;
  v->set_uint64_thumbsize(s.getThumbSize());
  v->set_uint64_videosize(s.getVideoSize());
  v->set_bytes_name(s.getName());
  v->set_bytes_action(s.getAction());
  v->set_bytes_region(s.getRegion());
  v->set_uint64_timestamp(s.getTimestamp());
  v->set_uint64_nonce(s.getNonce());
  v->set_bytes_secret_id(s.getSecretId());
  v->set_bytes_signature(s.getSignature());
  for (const auto& tag : s.getTags()) v->add_bytes_tags(tag);
  v->set_uint32_class_id(s.getClassId());
  v->set_uint32_is_transcode(s.getIsTranscode());
  v->set_uint32_is_screenshot(s.getIsScreenshot());
  v->set_uint32_is_watermark(s.getIsWatermark());
  v->set_bytes_notify_url(s.getNotifyUrl());
}

}  // namespace

TcpCodec::TcpCodec(uint32_t connectionId) : connectionId_(connectionId) {}
TcpCodec::~TcpCodec() = default;

std::vector<std::unique_ptr<FalmoResponse>> TcpCodec::takeResponses() {
  LANTREL_DCHECK_ON(thread_);
  return std::move(responses_);
}

std::string TcpCodec::encryptAbstract(const std::string& plain) {
  key_ = SessionConf::instance().getSessionKey();
  imcore::QSCrypt crypt;
  crypt.setMode(0, 0);
  crypt.setRandomSource(random_);
  if (key_.size() >= 16) {
    crypt.setKey(reinterpret_cast<const uint8_t*>(key_.data()), 16);
  } else {
    FALMO_LOG(kCodecSource, 1, "[falmo]session key length:%u, under 16 bytes\n",
              static_cast<unsigned>(key_.size()));
  }
  std::string out(crypt.getEncryptLength(plain.size()), '\0');
  size_t outLen = 0;
  crypt.encrypt(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                reinterpret_cast<uint8_t*>(out.data()), &outLen);
  out.resize(outLen);
  return out;
}

void TcpCodec::encodeHead(FalmoRequest& request, morvane::im::FalmoReqHead* head) {
  const SessionConf& session = SessionConf::instance();
  auto* comm = head->mutable_msg_comm_head();
  comm->set_uint32_appid(request.getAppId());
  comm->set_bytes_tinyid(request.getTinyId());
  comm->set_bytes_command(request.getCommand());
  comm->set_uint32_seq(request.getSeq());
  comm->set_uint32_retry_times(request.getSendCount());
  comm->set_bytes_app_ver("2.4");
  comm->set_bytes_logined_ticket(session.getLoginedTicket());

  const std::string ticket = session.getSessionTicket();
  DataTransInfo* seg = request.getSegment();
  const int32_t transType = seg ? seg->getTransType() : 0;
  switch (request.getKind()) {
    case kReqDataUp:
      if (transType == kTransPicUp) {
        auto* req = head->mutable_msg_uploadpic_req();
        morvane::im::UploadPicReqAbstract abs;
        fillUpload(request, seg, ticket, req, &abs);
        req->set_uint32_pic_pattern(1);
        abs.set_bytes_to_tinyid(request.getTinyId());
        req->set_bytes_ukey(encryptAbstract(serialize(abs)));
      } else if (transType == kTransFileUp) {
        auto* req = head->mutable_msg_upload_file_req();
        morvane::im::UploadFileReqAbstract abs;
        fillUpload(request, seg, ticket, req, &abs);
        fillCommSrvCfg(abs.mutable_msg_comm_srv_cfg());
        req->set_bytes_ukey(encryptAbstract(serialize(abs)));
      } else if (transType == kTransVideoUp) {
        auto* req = head->mutable_msg_upload_video_req();
        morvane::im::UploadVideoReqAbstract abs;
        fillUpload(request, seg, ticket, req, &abs);
        fillVideoCfg(seg, abs.mutable_msg_video_info());
        fillCommSrvCfg(abs.mutable_msg_comm_srv_cfg());
        req->set_bytes_ukey(encryptAbstract(serialize(abs)));
      } else if (transType == kTransPttUp) {
        auto* req = head->mutable_msg_upload_ptt_req();
        morvane::im::UploadPttReqAbstract abs;
        fillUpload(request, seg, ticket, req, &abs);
        fillCommSrvCfg(abs.mutable_msg_comm_srv_cfg());
        req->set_bytes_ukey(encryptAbstract(serialize(abs)));
      }
      break;
    case kReqDataDown: {
      auto* req = head->mutable_msg_downloadpic_req();
      req->set_uint64_busi_id(request.getBusiId());
      req->set_bytes_falmosession_ticket(ticket);
      req->set_uint32_os_platform(kOsPlatform);
      if (seg) {
        req->set_uint64_dataoffset(seg->getOffset());
        req->set_uint64_datasize(seg->getLength());
      }
      morvane::im::DownloadReqAbstract abs;
      abs.set_bytes_tinyid(request.getTinyId());
      abs.set_uint32_busi_id(request.getBusiId());
      abs.set_bytes_url(seg ? seg->getUrl() : std::string());
      req->set_bytes_ukey(encryptAbstract(serialize(abs)));
      break;
    }
    case kReqPassThrough: {
      auto* req = head->mutable_msg_passthrough_req();
      req->set_bytes_falmosession_ticket(ticket);
      req->set_uint32_os_platform(kOsPlatform);
      break;
    }
    case kReqApplyDownload: {
      auto* req = head->mutable_msg_apply_download_req();
      req->set_bytes_falmosession_ticket(ticket);
      req->set_uint32_os_platform(kOsPlatform);
      const ServerConf& conf = ServerConf::instance();
      const std::string authKeyHex = bytes::hexUpper(conf.getCommFileAuthKey());
      const uint32_t version = conf.getCommFileAuthKeyVersion();
      const auto servers = conf.getCommFileSrvAddrs();
      const uint32_t ip = servers.empty() ? 0 : servers.front().sin_addr.s_addr;
      morvane::im::ApplyDownloadReqAbstract abs;
      abs.set_uint64_file_sessionid(seg ? seg->getSessionId() : 0);
      if (seg) {
        for (const auto& item : seg->getApplyDownloadReqs()) {
          auto* info = abs.add_msg_download_req_info();
          info->set_uint64_busi_id(item.busiId);
          info->set_uint32_download_flag(item.downloadFlag);
          info->set_uint32_type(item.type);
          info->set_bytes_uuid(item.uuid);
          info->set_uint32_ver(version);
          info->set_bytes_authkey(authKeyHex);
          info->set_uint32_ip(ip);
        }
      }
      req->set_bytes_ukey(encryptAbstract(serialize(abs)));
      break;
    }
    default: {
      auto* req = head->mutable_msg_uploadpic_req();
      req->set_bytes_falmosession_ticket(ticket);
      req->set_uint32_os_platform(kOsPlatform);
      break;
    }
  }
}

int TcpCodec::encodePackage(FalmoRequest* request, const uint8_t* body, size_t bodyLen,
                            FrameRef* frame) {
  LANTREL_DCHECK_ON(thread_);
  if (request == nullptr) return -1;
  if (body == nullptr) bodyLen = 0;
  morvane::im::FalmoReqHead head;
  encodeHead(*request, &head);
  const std::string headBytes = serialize(head);
  const uint64_t total = static_cast<uint64_t>(headBytes.size()) + bodyLen + kMinFrame;
  if (bodyLen > std::numeric_limits<uint32_t>::max() || headBytes.size() > total) return -7;

  auto buffer = std::make_shared<std::vector<uint8_t>>(total);
  uint8_t* p = buffer->data();
  size_t left = buffer->size();
  if (bytes::writeU8(p, &left, kStx) != 0) return -3;
  if (bytes::writeU32(p, &left, static_cast<uint32_t>(headBytes.size())) != 0) return -5;
  if (bytes::writeU32(p, &left, static_cast<uint32_t>(bodyLen)) != 0) return -7;
  if (bytes::writeBytes(p, &left, headBytes.data(), headBytes.size()) != 0) return -9;
  if (bodyLen > 0 && bytes::writeBytes(p, &left, body, bodyLen) != 0) return -9;
  if (bytes::writeU8(p, &left, kEtx) != 0) return -11;

  FrameRef shared = std::move(buffer);
  request->setFrame(shared);
  if (frame) *frame = std::move(shared);
  return 0;
}

int TcpCodec::decode(const uint8_t* data, size_t len) {
  LANTREL_DCHECK_ON(thread_);
  responses_.clear();
  if (data == nullptr || len == 0) return -2;
  std::vector<uint8_t> joined;
  const uint8_t* buf = data;
  size_t rest = len;
  if (!pending_.empty()) {
    joined.swap(pending_);
    joined.insert(joined.end(), data, data + len);
    buf = joined.data();
    rest = joined.size();
  }
  while (rest > 0) {
    const int64_t n = decodePackage(buf, rest);
    if (n < 0) {
      FALMO_LOG(kCodecSource, 1, "decodePackage return %d, will close connection.\n",
                static_cast<int>(n));
      pending_.clear();
      return -3;
    }
    if (n == 0) {
      pending_.assign(buf, buf + rest);
      break;
    }
    if (static_cast<uint64_t>(n) >= rest) break;
    buf += n;
    rest -= static_cast<size_t>(n);
  }
  return 0;
}

int64_t TcpCodec::decodePackage(const uint8_t* buf, size_t len) {
  if (len < kMinFrame) return 0;
  if (buf[0] != kStx) {
    FALMO_LOG(kCodecSource, 1, "decode Package error, first byte is not STX_C.\n");
    return -2;
  }
  const uint8_t* p = buf + 1;
  size_t left = len - 1;
  uint32_t headLen = 0, bodyLen = 0;
  bytes::readU32(p, left, &headLen);
  bytes::readU32(p, left, &bodyLen);
  const uint64_t total = static_cast<uint64_t>(headLen) + bodyLen + kMinFrame;
  if (total > kMaxFrame) return -1;
  if (len < total) {
    FALMO_LOG(kCodecSource, 1, "recved length <= minPackLen(10)\n");
    return 0;
  }
  morvane::im::FalmoRspHead head;
  if (!head.ParseFromArray(buf + 9, static_cast<int>(headLen))) return -5;
  if (buf[total - 1] != kEtx) return -6;
  if (!head.has_msg_comm_head()) return -7;

  auto rsp = std::make_unique<FalmoResponse>();
  rsp->seq = head.msg_comm_head().uint32_seq();
  rsp->connectionId = connectionId_;
  const std::string& cmd = head.msg_comm_head().bytes_command();
  int r = 0;
  if (head.has_msg_uploadpic_rsp() && (cmd == "IMFALMO.PicUp" || cmd == "IMFALMO.Echo" ||
                                       cmd == "IMFALMO.Detect" || cmd == "IMFALMO.LogUp")) {
    r = decodePicUpRsp(key_, head, rsp.get());
  } else if (head.has_msg_downloadpic_rsp() && cmd == "IMFALMO.PicDown") {
    r = decodePicDownRsp(key_, head, rsp.get());
  } else if (head.has_msg_upload_file_rsp() && cmd == "IMFALMO.FileUp") {
    r = decodeFileUpRsp(key_, head, rsp.get());
  } else if (head.has_msg_upload_video_rsp() && cmd == "IMFALMO.VideoUp") {
    r = decodeVideoUpRsp(key_, head, rsp.get());
  } else if (head.has_msg_upload_ptt_rsp() && cmd == "IMFALMO.PttUp") {
    r = decodePttUpRsp(key_, head, rsp.get());
  } else if (head.has_msg_apply_download_rsp() && cmd == "IMFALMO.ApplyDownload") {
    r = decodeApplyDownloadRsp(key_, head, rsp.get());
  } else if (head.has_msg_passthrough_rsp()) {
    r = decodePassThroughRsp(key_, head, rsp.get());
  }
  if (r < 0) return r;
  rsp->body.assign(reinterpret_cast<const char*>(buf + 9 + headLen), bodyLen);
  responses_.push_back(std::move(rsp));
  return static_cast<int64_t>(total);
}

}  // namespace openfalmo
