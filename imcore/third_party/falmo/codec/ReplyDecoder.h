#pragma once
// The reply decoders: one per command's reply part. Each fills a FalmoResponse from the parsed
// reply head and, for uploads and apply-download, decrypts the reply abstract with the
// connection's key copy (first 16 bytes) and builds the download address list.
//
//   decoder                  part                      codes
//   decodePicUpRsp           msg_uploadpic_rsp         -8 decrypt, -9 parse
//   decodePicDownRsp         msg_downloadpic_rsp       0
//   decodeFileUpRsp          msg_upload_file_rsp       -10, -11
//   decodeVideoUpRsp         msg_upload_video_rsp      -12, -13
//   decodePttUpRsp           msg_upload_ptt_rsp        -14, -15
//   decodeApplyDownloadRsp   msg_apply_download_rsp    -16, -17
//   decodePassThroughRsp     msg_passthrough_rsp       0
// Decrypt failures log the key's length (never the key) and a hex dump of the cipher text.
//
// Thread: the engine thread, inside TcpCodec::decode.

#include <string>

#include "imcore/third_party/falmo/codec/FalmoResponse.h"

namespace morvane::im {
class FalmoRspHead;
}

namespace openfalmo {

int decodePicUpRsp(const std::string& key, const morvane::im::FalmoRspHead& head,
                   FalmoResponse* rsp);
int decodePicDownRsp(const std::string& key, const morvane::im::FalmoRspHead& head,
                     FalmoResponse* rsp);
int decodeFileUpRsp(const std::string& key, const morvane::im::FalmoRspHead& head,
                    FalmoResponse* rsp);
int decodeVideoUpRsp(const std::string& key, const morvane::im::FalmoRspHead& head,
                     FalmoResponse* rsp);
int decodePttUpRsp(const std::string& key, const morvane::im::FalmoRspHead& head,
                   FalmoResponse* rsp);
int decodeApplyDownloadRsp(const std::string& key, const morvane::im::FalmoRspHead& head,
                           FalmoResponse* rsp);
int decodePassThroughRsp(const std::string& key, const morvane::im::FalmoRspHead& head,
                         FalmoResponse* rsp);

}  // namespace openfalmo
