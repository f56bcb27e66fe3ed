#pragma once
// The app packet that wraps every app command (server list 0x01/0x02, change of authority
// 0xE0/0xE1) on the signalling channel, and the bases of the command records.
//
// Request, big-endian, no padding:
//   off  size  field
//   0    2     reserved, 0
//   2    2     fixed value 462 (0x01CE)
//   4    2     sequence number (never 0; see NetworkImpl)
//   6    4     reserved, 0
//   10   2     command code (0x01, 0xE0)
//   12   8     own tiny id
//   20   1     access length L (at most 255)
//   21   L     access buffer: the reply buffer of the last server-list reply
//   21+L 4     room id (0 before the room is entered)
//   25+L rest  command body
// Reply, big-endian:
//   0    2+2+2+4+2  read, not used
//   12   4     result (0 success)
//   16   2     text length T
//   18   T     text
//   18+T rest  command reply body (may be empty)
// A reply that ends before its text is complete does not decode.
//
// Thread safety: records are used by one thread at a time (the main thread).

#include <cstdint>
#include <string>
#include <vector>

#include "avbase/common/BIBuffer.h"
#include "avbase/common/BICmdCodec.h"

namespace morvane::av {
class AVRoomMultiInfoImpl;
}

namespace morvane::av::multi::app {

inline constexpr std::uint16_t kCsCmdPacketFixed = 462;
inline constexpr char kCsCmdDecodeFailText[] = "ORLET decode fail";

class CsCmdPacketRequest : public tag_st_obj {
 public:
  std::uint16_t reserved1 = 0;
  std::uint16_t fixed = kCsCmdPacketFixed;
  std::uint16_t seq = 0;
  std::uint32_t reserved2 = 0;
  std::uint16_t cmd = 0;
  std::uint64_t tinyId = 0;
  std::vector<std::uint8_t> access;  // at most 255 bytes are written
  std::uint32_t roomId = 0;
  std::vector<std::uint8_t> body;
};

class CsCmdPacketResponse : public tag_st_obj {
 public:
  std::uint32_t result = 0;
  std::string text;
  std::vector<std::uint8_t> body;
};

class CsCmdPacketCodec : public CBICmdCodecBase<CsCmdPacketRequest, CsCmdPacketResponse> {
 public:
  void EncodeBody(CsCmdPacketRequest& send, CBIPack& pack) override;
  void DecodeBody(CsCmdPacketResponse& reply, CBIPack& pack) override;
};

// Base of every command request record: the sequence number (0 until the first send) and the
// room information the job binds before sending (one reference).
class CsCmdRequest : public tag_st_obj {
 public:
  explicit CsCmdRequest(std::uint16_t command) : cmd(command) {}
  ~CsCmdRequest() override;
  CsCmdRequest(const CsCmdRequest&) = delete;
  CsCmdRequest& operator=(const CsCmdRequest&) = delete;

  void BindRoomInfo(AVRoomMultiInfoImpl* info);
  AVRoomMultiInfoImpl* GetRoomInfo() const { return m_pRoomInfo; }

  std::uint16_t seq = 0;
  std::uint16_t cmd;

 private:
  AVRoomMultiInfoImpl* m_pRoomInfo = nullptr;
};

// Base of every command reply record.
class CsCmdResponse : public tag_st_obj {
 public:
  explicit CsCmdResponse(std::uint16_t command) : cmd(command) {}
  std::uint16_t cmd;
  std::uint32_t result = 0;
  std::string text;
};

// What the network asks of a command family's codec: the request's body bytes.
class CsCmdBodyEncoder {
 public:
  virtual ~CsCmdBodyEncoder() = default;
  virtual bool EncodeRequest(CsCmdRequest* request, CBIBuffer* out) = 0;
};

}  // namespace morvane::av::multi::app
