#pragma once
// Bodies of the pushes the messaging service sends as "im_open_push.msg_push", encoded by hand
// (protobuf wire format) independently of the client's generated classes, so a fault on
// either side shows against the other.
//
// Payload: u32 BE length counting itself, then ReqBody:
//   ReqBody   1 Msg {1 MsgHead {1 ContentHead {1 msg type, 2 subtype}}, 2 MsgBody {2 content}},
//             2 ack data (bytes), 4 ack mode (1: no acknowledgement; absent when not given)
// Log-upload command (subtype 0x22), the MsgBody content:
//   1 legacy ids (repeated uint64, packed or one field each), 2 days (repeated string),
//   3 tag, 4 log id, 5 size limit in MB, 6 file path
//
// Thread safety: plain functions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace peer {

struct MsgPushSpec {
  std::uint32_t msgType = 166;  // one-to-one
  std::uint32_t subtype = 6;
  std::string content;
  std::string ackData;
  std::optional<std::uint32_t> ackMode;
  // A whole wire message (peer/im/WireMsgBuilder.h) carried instead of type, subtype, content.
  std::optional<std::string> wireMsg;
};

// The framed payload (length prefix included).
std::string BuildMsgPushPayload(const MsgPushSpec& spec);

struct LogUploadSpec {
  std::vector<std::string> days;
  std::string tag = "orlet";
  std::string logId;
  std::uint32_t sizeLimitMb = 0;
  std::string filePath;
  std::vector<std::uint64_t> legacyIds;
  bool packLegacyIds = true;
};

// The 0x22 body, and a whole push carrying it (type 166, subtype 0x22, no acknowledgement
// unless `ackMode` says otherwise).
std::string BuildLogUploadBody(const LogUploadSpec& spec);
std::string BuildLogUploadPush(const LogUploadSpec& spec,
                               std::optional<std::uint32_t> ackMode = 1u);

}  // namespace peer
