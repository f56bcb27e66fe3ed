#pragma once
// The room context and the packet records of the room channel's binary frames.
//
// Every layout is big-endian; offsets from the frame's first byte. Binary frames start with
// 0x02 and end with 0x03; the decoders check neither byte nor the total-length field: a body is
// delimited by the frame's real size (everything between the fixed head and the last byte).
//
// CS request (sent)                      CS reply (received)
//   0  1  0x02                             0  1  start byte
//   1  2  total: 27 + K + B                1  2  total length
//   3  4  sequence (16-bit value)          3  4  sequence
//   7  2  request sub-command              7  2  reply sub-command
//   9  8  own uin                          9  8  uin (must be the own uin)
//  17  4  room id                         17  4  server result code
//  21  4  room instance                   21  2  M = message length
//  25  1  K = auth key length (<= 255)    23  M  message
//  26  K  auth key                      23+M  *  body (all but the last byte)
//  26+K B  body                          last 1  end byte
//  26+K+B 1 0x03
//
// Stream packet (0x17 sent, 0x18 received)  Push (received)        Push acknowledgement (sent)
//   0  1  0x02                               0  1  start byte        0  1  0x02
//   1  2  total: 30 + B                      1  2  total length      1  2  total: 30 + B
//   3  4  sequence (stream counter)          3  4  sequence          3  4  the push's sequence
//   7  2  0x17 / 0x18                        7  2  push sub-command  7  2  acknowledgement sub
//   9  8  sender uin                         9  8  uin (own)         9  8  own uin
//  17  4  room id (own, on receipt)         17  4  room id (own)    17  4  room id
//  21  4  room instance                     21  *  body             21  4  room instance
//  25  4  time stamp (sender's tick)      last 1  end byte          25  4  result
//  29  B  payload (one media packet)                                29  B  body
//  29+B 1 0x03                          (22 bytes at least)        29+B 1  0x03

#include <atomic>
#include <cstdint>

#include "avbase/common/BIBuffer.h"

namespace morvane::av {

// Shared by the room logic (which writes the identity while no command is in flight) and the
// packet coder (which reads it, and stores the last receive tick on the network thread; the
// room logic reads that tick from its own thread to notice a silent channel).
struct tagRoomInfo : public tag_pt_obj {
  std::uint32_t dwRoomID = 0;
  std::uint32_t dwRoomInstance = 0;
  std::uint32_t dwGroupID = 0;   // only the UDT re-get head carries it
  std::uint32_t dwInstance = 0;  // the room reply's instance value (not in any head)
  std::uint8_t cServerFlag = 0;  // the room reply's server flag
  tag_bi_buf bufAuthKey;
  std::atomic<std::uint32_t> dwLastRecvTick{0};
};

inline constexpr std::uint8_t kRoomStx = 0x02;
inline constexpr std::uint8_t kRoomEtx = 0x03;
inline constexpr std::uint16_t kSubCmdStreamSend = 0x17;
inline constexpr std::uint16_t kSubCmdStreamRecv = 0x18;
// The shortest frame the processor looks at, and the shortest well-formed push.
inline constexpr std::uint32_t kMinCsFrameLen = 22;

// The first 17 bytes every binary frame begins with: start byte, total length, sequence,
// sub-command, uin.
struct tagRoomFrameHead : public tag_pt_obj {
  std::uint8_t cStx = kRoomStx;
  std::uint16_t wLength = 0;
  std::uint32_t dwSeq = 0;
  std::uint16_t wSubCmd = 0;
  std::uint64_t ddwUin = 0;
};

struct tagStreamPacket : public tagRoomFrameHead {
  std::uint32_t dwRoomID = 0;
  std::uint32_t dwRoomInstance = 0;
  std::uint32_t dwTimeStamp = 0;
  tag_bi_buf bufPayload;
  std::uint8_t cEtx = kRoomEtx;
};

struct tagScPushPacketRecv : public tagRoomFrameHead {
  std::uint32_t dwRoomID = 0;
  tag_bi_buf bufBody;
  std::uint8_t cEtx = kRoomEtx;
};

struct tagScPushPacketReply : public tagRoomFrameHead {
  std::uint32_t dwRoomID = 0;
  std::uint32_t dwRoomInstance = 0;
  std::uint32_t dwResult = 0;
  tag_bi_buf bufBody;
  std::uint8_t cEtx = kRoomEtx;
};

namespace multi::room {

struct CsRequestPacket : public tagRoomFrameHead {
  std::uint32_t dwRoomID = 0;
  std::uint32_t dwRoomInstance = 0;
  tag_bi_buf bufAuthKey;
  tag_bi_buf bufBody;
  std::uint8_t cEtx = kRoomEtx;
};

struct CsResponsePacket : public tagRoomFrameHead {
  std::uint32_t dwResult = 0;
  tag_bi_str strErrMsg;
  tag_bi_buf bufBody;
  std::uint8_t cEtx = kRoomEtx;
};

}  // namespace multi::room
}  // namespace morvane::av
