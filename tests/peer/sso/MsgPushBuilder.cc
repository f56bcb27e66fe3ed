#include "tests/peer/sso/MsgPushBuilder.h"

namespace peer {

namespace {

void varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void key(std::string& out, int field, int wireType) {
  varint(out, (static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint64_t>(wireType));
}

void fieldVarint(std::string& out, int field, std::uint64_t v) {
  key(out, field, 0);
  varint(out, v);
}

void fieldBytes(std::string& out, int field, const std::string& bytes) {
  key(out, field, 2);
  varint(out, bytes.size());
  out += bytes;
}

std::string frame(const std::string& body) {
  const std::uint32_t n = static_cast<std::uint32_t>(body.size() + 4);
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + body;
}

}  // namespace

std::string BuildMsgPushPayload(const MsgPushSpec& spec) {
  std::string contentHead;
  fieldVarint(contentHead, 1, spec.msgType);
  fieldVarint(contentHead, 2, spec.subtype);
  std::string head;
  fieldBytes(head, 1, contentHead);
  std::string body;
  fieldBytes(body, 2, spec.content);
  std::string msg;
  fieldBytes(msg, 1, head);
  fieldBytes(msg, 2, body);
  if (spec.wireMsg) msg = *spec.wireMsg;
  std::string req;
  fieldBytes(req, 1, msg);
  fieldBytes(req, 2, spec.ackData);
  if (spec.ackMode) fieldVarint(req, 4, *spec.ackMode);
  return frame(req);
}

std::string BuildLogUploadBody(const LogUploadSpec& spec) {
  std::string out;
  if (!spec.legacyIds.empty()) {
    if (spec.packLegacyIds) {
      std::string packed;
      for (std::uint64_t id : spec.legacyIds) varint(packed, id);
      fieldBytes(out, 1, packed);
    } else {
      for (std::uint64_t id : spec.legacyIds) fieldVarint(out, 1, id);
    }
  }
  for (const std::string& d : spec.days) fieldBytes(out, 2, d);
  fieldBytes(out, 3, spec.tag);
  fieldBytes(out, 4, spec.logId);
  fieldVarint(out, 5, spec.sizeLimitMb);
  if (!spec.filePath.empty()) fieldBytes(out, 6, spec.filePath);
  return out;
}

std::string BuildLogUploadPush(const LogUploadSpec& spec, std::optional<std::uint32_t> ackMode) {
  MsgPushSpec push;
  push.msgType = 166;
  push.subtype = 0x22;
  push.content = BuildLogUploadBody(spec);
  push.ackData = "log-upload";
  push.ackMode = ackMode;
  return BuildMsgPushPayload(push);
}

}  // namespace peer
