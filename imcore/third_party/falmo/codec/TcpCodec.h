#pragma once
// The frame codec of one transfer connection.
//
// Frame (both directions), 10 to 1 MiB bytes:
//   offset  size  content
//   0       1     '(' (0x28)
//   1       4     head length H, big-endian
//   5       4     body length B, big-endian
//   9       H     head: FalmoReqHead (requests) or FalmoRspHead (replies)
//   9+H     B     body: raw bytes (a segment, a report line, a pass-through payload), maybe none
//   9+H+B   1     ')' (0x29)
//
// Sending: `encodePackage` fills the common head (appid, tiny id, command, seq, send count as
// retry times, "2.4", the login ticket), adds the command part chosen by the request's kind and
// its transfer's type, and encrypts the command's abstract with the session key into
// `bytes_ukey`. The frame (exactly H + B + 10 bytes) becomes the request's current frame; a write
// still holding the previous one keeps it alive.
//
// Receiving: `decode` cuts the byte stream into frames, keeping an incomplete tail for the next
// read. Totals are computed in 64 bits; a frame that declares more than 1 MiB is refused as soon
// as its lengths are read; bytes after a complete frame never count against it. Each frame's
// head goes to the command's reply decoder, and one FalmoResponse per frame is queued for the
// request worker. A bad frame ends the stream (-3): the connection is given up, never
// re-synchronised.
//
// Codes: encodePackage -1 no request, -3/-5/-7/-9/-11 a write of the frame failed; decode -2 no
// bytes, -3 a bad frame (decodePackage: -1 over 1 MiB, -2 no '(', -5 head does not parse, -6 no
// ')', -7 no common head, -8 to -17 a reply decoder's decrypt or parse failure).
//
// Thread: the engine thread, by its own connection.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imcore/third_party/falmo/codec/FalmoResponse.h"
#include "imcore/third_party/falmo/layerRequest/FalmoRequest.h"
#include "platform/Tea.h"
#include "platform/ThreadChecker.h"

namespace morvane::im {
class FalmoReqHead;
}

namespace openfalmo {

inline constexpr size_t kMinFrame = 10;
inline constexpr uint64_t kMaxFrame = 1024 * 1024;

class TcpCodec {
 public:
  explicit TcpCodec(uint32_t connectionId);
  ~TcpCodec();

  int encodePackage(FalmoRequest* request, const uint8_t* body, size_t bodyLen, FrameRef* frame);
  int decode(const uint8_t* data, size_t len);

  // The replies of the last `decode`, in arrival order; the caller takes them.
  std::vector<std::unique_ptr<FalmoResponse>> takeResponses();
  size_t responseCount() const { return responses_.size(); }
  size_t pendingBytes() const { return pending_.size(); }
  uint32_t connectionId() const { return connectionId_; }
  // The session key as copied at this connection's last abstract encoding.
  const std::string& keyCopy() const { return key_; }
  void setKeyCopyForTesting(std::string key) { key_ = std::move(key); }
  // The source of the cipher's padding bytes (empty: the secure random source).
  void setRandomSourceForTesting(platform::tea::RandomSource random) {
    random_ = std::move(random);
  }

 private:
  // >0 the frame's total length (consumed), 0 wait for more, <0 a bad frame.
  int64_t decodePackage(const uint8_t* buf, size_t len);
  void encodeHead(FalmoRequest& request, morvane::im::FalmoReqHead* head);
  std::string encryptAbstract(const std::string& plain);

  uint32_t connectionId_;
  std::vector<std::unique_ptr<FalmoResponse>> responses_;
  std::vector<uint8_t> pending_;
  std::string key_;
  platform::tea::RandomSource random_;
  platform::ThreadChecker thread_;  // the engine thread, bound at first use
};

}  // namespace openfalmo
