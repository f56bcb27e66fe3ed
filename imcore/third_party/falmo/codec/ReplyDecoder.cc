#include "imcore/third_party/falmo/codec/ReplyDecoder.h"

#include <vector>

#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "imcore/third_party/falmo/utils/HexDump.h"
#include "imcore/third_party/falmo/utils/QSCrypt.h"
#include "proto/imcore/open_falmo.pb.h"

namespace openfalmo {
namespace {

constexpr char kReplySource[] = "imcore/third_party/falmo/codec/tcpCodec";

struct DecoderTexts {
  const char* function;
  const char* decryptLine;  // %u key length, %s hex dump
  const char* parseLine;    // %s hex dump
  int decryptCode;
  int parseCode;
};

// Decrypts `cipher` with the first 16 bytes of `key` and parses it as `Abstract`.
template <typename Abstract>
int openAbstract(const std::string& key, const std::string& cipher, const DecoderTexts& t,
                 Abstract* out) {
  imcore::QSCrypt crypt;
  crypt.setMode(0, 0);
  if (key.size() >= 16) crypt.setKey(reinterpret_cast<const uint8_t*>(key.data()), 16);
  std::vector<uint8_t> plain(cipher.size());
  size_t plainLen = plain.size();
  if (!crypt.decrypt(reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size(), plain.data(),
                     &plainLen)) {
    if (logEnabled(1)) {
      logLine(1, kReplySource, t.function, __LINE__, t.decryptLine,
              static_cast<unsigned>(key.size()),
              formatHexDump(cipher.data(), cipher.size()).c_str());
    }
    return t.decryptCode;
  }
  if (!out->ParseFromArray(plain.data(), static_cast<int>(plainLen))) {
    if (logEnabled(1)) {
      logLine(1, kReplySource, t.function, __LINE__, t.parseLine,
              formatHexDump(plain.data(), plainLen).c_str());
    }
    return t.parseCode;
  }
  return 0;
}

template <typename Rsp>
void readUploadCommon(const Rsp& r, FalmoResponse* rsp) {
  rsp->ret = r.int32_ret();
  if (r.has_bytes_error_mesg()) rsp->errorMsg = r.bytes_error_mesg();
  rsp->finished = r.has_uint32_flag() && (r.uint32_flag() == 1 || r.uint32_flag() == 2);
  if (r.has_uint64_next_dataoffset()) rsp->nextDataOffset = r.uint64_next_dataoffset();
  if (r.has_bool_isreject_retry()) rsp->rejectRetry = r.bool_isreject_retry();
}

int32_t picFormat(uint32_t v) { return v >= 1 && v <= 4 ? static_cast<int32_t>(v) : 255; }

}  // namespace

int decodePicUpRsp(const std::string& key, const morvane::im::FalmoRspHead& head,
                   FalmoResponse* rsp) {
  static const DecoderTexts t{"decodePicUpRsp",
                              "decrypt download info error. key length:%u\nraw info:\n%s\n",
                              "rspAbstract parse error. raw info:\n%s\n", -8, -9};
  const auto& r = head.msg_uploadpic_rsp();
  readUploadCommon(r, rsp);
  if (!r.has_bytes_en_downloadinfo()) return 0;
  morvane::im::PicUploadRspAbstract a;
  if (int code = openAbstract(key, r.bytes_en_downloadinfo(), t, &a); code != 0) return code;
  for (const auto& item : a.downloadlist()) {
    DownloadUrlEntry e;
    if (a.has_bytes_uuid()) e.uuid = a.bytes_uuid();
    if (a.has_uint32_pic_format()) e.format = picFormat(a.uint32_pic_format());
    if (item.has_uint32_type()) e.type = item.uint32_type();
    if (item.has_bytes_url()) e.url = item.bytes_url();
    if (item.has_uint64_picsize()) e.size = static_cast<uint32_t>(item.uint64_picsize());
    if (item.has_uint64_picwidth()) e.width = static_cast<uint32_t>(item.uint64_picwidth());
    if (item.has_uint64_picheight()) e.height = static_cast<uint32_t>(item.uint64_picheight());
    if (item.has_uint32_download_flag())
      e.download_flag = static_cast<int32_t>(item.uint32_download_flag());
    rsp->urls.push_back(std::move(e));
  }
  return 0;
}

int decodePicDownRsp(const std::string&, const morvane::im::FalmoRspHead& head,
                     FalmoResponse* rsp) {
  const auto& r = head.msg_downloadpic_rsp();
  rsp->ret = r.int32_ret();
  if (r.has_bytes_error_mesg()) rsp->errorMsg = r.bytes_error_mesg();
  if (r.has_bool_isreject_retry()) rsp->rejectRetry = r.bool_isreject_retry();
  if (r.has_uint64_picsize()) rsp->picSize = r.uint64_picsize();
  return 0;
}

int decodeFileUpRsp(const std::string& key, const morvane::im::FalmoRspHead& head,
                    FalmoResponse* rsp) {
  static const DecoderTexts t{"decodeFileUpRsp",
                              "decrypt file download info error. key length:%u\nraw info:\n%s\n",
                              "file rspAbstract parse error. raw info:\n%s\n", -10, -11};
  const auto& r = head.msg_upload_file_rsp();
  readUploadCommon(r, rsp);
  if (!r.has_bytes_en_downloadinfo()) return 0;
  morvane::im::FileUploadRspAbstract a;
  if (int code = openAbstract(key, r.bytes_en_downloadinfo(), t, &a); code != 0) return code;
  DownloadUrlEntry e;
  if (a.has_bytes_uuid()) e.uuid = a.bytes_uuid();
  if (a.has_bytes_url()) e.url = a.bytes_url();
  if (a.has_uint64_filesize()) e.size = static_cast<uint32_t>(a.uint64_filesize());
  if (a.has_uint32_download_flag())
    e.download_flag = static_cast<int32_t>(a.uint32_download_flag());
  rsp->urls.push_back(std::move(e));
  return 0;
}

int decodeVideoUpRsp(const std::string& key, const morvane::im::FalmoRspHead& head,
                     FalmoResponse* rsp) {
  static const DecoderTexts t{"decodeVideoUpRsp",
                              "decrypt video download info error. key length:%u\nraw info:\n%s\n",
                              "video rspAbstract parse error. raw info:\n%s\n", -12, -13};
  const auto& r = head.msg_upload_video_rsp();
  readUploadCommon(r, rsp);
  if (!r.has_bytes_en_downloadinfo()) return 0;
  morvane::im::VideoUploadRspAbstract a;
  if (int code = openAbstract(key, r.bytes_en_downloadinfo(), t, &a); code != 0) return code;
  const int32_t flag = static_cast<int32_t>(a.uint32_download_flag());
  if (a.has_bytes_uuid()) {
    DownloadUrlEntry e;
    e.uuid = a.bytes_uuid();
    e.type = 2;
    if (a.has_bytes_url()) e.url = a.bytes_url();
    if (a.has_uint64_videosize()) e.size = static_cast<uint32_t>(a.uint64_videosize());
    e.download_flag = flag;
    rsp->urls.push_back(std::move(e));
  }
  if (a.has_bytes_thumb_uuid()) {
    DownloadUrlEntry e;
    e.uuid = a.bytes_thumb_uuid();
    e.type = 0;
    if (a.has_bytes_thumb_url()) e.url = a.bytes_thumb_url();
    if (a.has_uint64_thumb_size()) e.size = static_cast<uint32_t>(a.uint64_thumb_size());
    e.download_flag = flag;
    rsp->urls.push_back(std::move(e));
  }
  return 0;
}

int decodePttUpRsp(const std::string& key, const morvane::im::FalmoRspHead& head,
                   FalmoResponse* rsp) {
  static const DecoderTexts t{"decodePttUpRsp",
                              "decrypt ptt download info error. key length:%u\nraw info:\n%s\n",
                              "ptt rspAbstract parse error. raw info:\n%s\n", -14, -15};
  const auto& r = head.msg_upload_ptt_rsp();
  readUploadCommon(r, rsp);
  if (!r.has_bytes_en_downloadinfo()) return 0;
  morvane::im::PttUploadRspAbstract a;
  if (int code = openAbstract(key, r.bytes_en_downloadinfo(), t, &a); code != 0) return code;
  if (a.has_bytes_uuid()) {
    DownloadUrlEntry e;
    e.uuid = a.bytes_uuid();
    if (a.has_bytes_url()) e.url = a.bytes_url();
    if (a.has_uint64_pttsize()) e.size = static_cast<uint32_t>(a.uint64_pttsize());
    if (a.has_uint32_download_flag())
      e.download_flag = static_cast<int32_t>(a.uint32_download_flag());
    rsp->urls.push_back(std::move(e));
  }
  return 0;
}

int decodeApplyDownloadRsp(const std::string& key, const morvane::im::FalmoRspHead& head,
                           FalmoResponse* rsp) {
  static const DecoderTexts t{"decodeApplyDownloadRsp",
                              "decrypt apply download info error. key length:%u\nraw info:\n%s\n",
                              "apply download rspAbstract parse error. raw info:\n%s\n", -16, -17};
  const auto& r = head.msg_apply_download_rsp();
  rsp->ret = r.int32_ret();
  if (r.has_bytes_error_mesg()) rsp->errorMsg = r.bytes_error_mesg();
  if (r.has_bool_isreject_retry()) rsp->rejectRetry = r.bool_isreject_retry();
  if (!r.has_bytes_en_downloadinfo()) return 0;
  morvane::im::ApplyDownloadRspAbstract a;
  if (int code = openAbstract(key, r.bytes_en_downloadinfo(), t, &a); code != 0) return code;
  for (const auto& item : a.downloadlist()) {
    DownloadUrlEntry e;
    if (item.has_bytes_uuid()) e.uuid = item.bytes_uuid();
    if (item.has_uint32_type()) e.type = item.uint32_type();
    if (item.has_bytes_url()) e.url = item.bytes_url();
    if (item.has_uint64_filesize()) e.size = static_cast<uint32_t>(item.uint64_filesize());
    e.download_flag = 2;
    rsp->urls.push_back(std::move(e));
  }
  return 0;
}

int decodePassThroughRsp(const std::string&, const morvane::im::FalmoRspHead& head,
                         FalmoResponse* rsp) {
  const auto& r = head.msg_passthrough_rsp();
  rsp->ret = r.int32_ret();
  if (r.has_bytes_error_mesg()) rsp->errorMsg = r.bytes_error_mesg();
  if (r.has_bool_isreject_retry()) rsp->rejectRetry = r.bool_isreject_retry();
  return 0;
}

}  // namespace openfalmo
