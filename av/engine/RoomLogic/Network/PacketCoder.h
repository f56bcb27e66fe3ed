#pragma once
// `CPacketCoder`: turns a family's send record into a room channel frame and a frame into a
// family's reply record. It fills every head field itself (sequence, uin, room identity, time
// stamps) from its arguments, the room context and the engine environment, and asks the family
// codec only for the body.
//
// Every operation answers false on any failure, and for a null buffer, record or missing room
// context. Every decode stores the current tick as the room context's last receive tick before
// it decodes. Decoded packet records are handed out with one reference for the caller, and
// only on success; a family reply record is handed out whenever the family's decode made one
// (a failed decode may leave it partly filled, its `nRetCode` still 1).
//
// Thread: the network processor's task thread (the room context is shared, see tagRoomInfo).

#include <cstdint>
#include <memory>

#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"
#include "av/engine/RoomLogic/PBCmdPacket.h"
#include "avbase/common/BIBuffer.h"

namespace morvane::av {

class IPacketCoder {
 public:
  virtual ~IPacketCoder() = default;

  // For a 0x02 frame of at least 22 bytes: the sequence at offset 3 and the sub-command at 7.
  virtual bool PeekCsHead(const std::uint8_t* data, std::uint32_t len, std::uint16_t* subCmd,
                          std::uint32_t* seq) = 0;
  virtual bool EncodeCsCmd(std::uint32_t seq, tagCsCmdDataSend* send, IAVGCmdCodec* codec,
                           CBIBuffer* out) = 0;
  // Fails unless the reply's uin is the own uin; on success the head's result code and message
  // are copied into the family reply.
  virtual bool DecodeCsCmdReply(const std::uint8_t* data, std::uint32_t len, IAVGCmdCodec* codec,
                                tagCsCmdDataSend* send, tagCsCmdDataReply** out) = 0;
  // Fails unless the room id is the own room id.
  virtual bool DecodeStream(const std::uint8_t* data, std::uint32_t len, tagStreamPacket** out) = 0;
  virtual bool EncodeStream(std::uint32_t seq, const std::uint8_t* payload, std::uint32_t len,
                            CBIBuffer* out) = 0;
  // Fails unless uin and room id are the own ones.
  virtual bool DecodeScPush(const std::uint8_t* data, std::uint32_t len,
                            tagScPushPacketRecv** out) = 0;
  // Body from `codec`, or the reply record's raw body when there is no codec.
  virtual bool EncodeScPushReply(tagScPushPacketRecv* push, tagScPushDataReply* reply,
                                 IAVGCmdCodec* codec, CBIBuffer* out) = 0;
  virtual bool EncodePBCmd(std::uint32_t seq, tagCsCmdDataSend* send, IAVGCmdCodec* codec,
                           CBIBuffer* out) = 0;
  // Fails unless the packet carries a result.
  virtual bool DecodePBCmdReply(tagPBCmdPacket* packet, IAVGCmdCodec* codec, tag_pt_obj* context,
                                tagCsCmdDataReply** out) = 0;
  virtual bool EncodePBPushReply(tagPBCmdPacket* push, tagScPushDataReply* reply,
                                 IAVGCmdCodec* codec, CBIBuffer* out) = 0;
  // Any protobuf frame of at least 12 bytes.
  virtual bool DecodePBPacket(const std::uint8_t* data, std::uint32_t len,
                              tagPBCmdPacket** out) = 0;

  // UDT frames (layouts in UDT/udt/UDTCodec.h). Version 1 carries the own uin in 32 bits.
  virtual bool EncodeUDT(std::uint16_t subCmd, std::uint32_t seq, const std::uint8_t* payload,
                         std::uint32_t len, CBIBuffer* out) = 0;
  virtual bool EncodeUDTCmd(std::uint32_t seq, tagCsCmdDataSend* send, IAVGCmdCodec* codec,
                            CBIBuffer* out) = 0;
  // Fails unless the own uin fits in 32 bits and equals the frame's.
  virtual bool DecodeUDTCmdReply(const std::uint8_t* data, std::uint32_t len, IAVGCmdCodec* codec,
                                 tag_pt_obj* context, tagCsCmdDataReply** out) = 0;
  // The wide field carries the tick, or the room's group id in a re-get request (0x1A5).
  virtual bool EncodeUDT_V2(std::uint16_t subCmd, std::uint32_t seq, const std::uint8_t* payload,
                            std::uint32_t len, const std::uint8_t* ext, std::uint32_t extLen,
                            CBIBuffer* out, std::uint8_t subType, std::uint32_t subTypeSeq) = 0;
  // Media sub-type 0, sub-type sequence 0, no extension.
  virtual bool EncodeUDTCmd_V2(std::uint32_t seq, tagCsCmdDataSend* send, IAVGCmdCodec* codec,
                               CBIBuffer* out) = 0;
  virtual bool DecodeUDTCmdReply_V2(const std::uint8_t* data, std::uint32_t len,
                                    IAVGCmdCodec* codec, tag_pt_obj* context,
                                    tagCsCmdDataReply** out) = 0;
};

class CPacketCoder final : public IPacketCoder {
 public:
  // Takes a reference on the context; a context already released is not kept.
  explicit CPacketCoder(tagRoomInfo* room);

  bool PeekCsHead(const std::uint8_t* data, std::uint32_t len, std::uint16_t* subCmd,
                  std::uint32_t* seq) override;
  bool EncodeCsCmd(std::uint32_t seq, tagCsCmdDataSend* send, IAVGCmdCodec* codec,
                   CBIBuffer* out) override;
  bool DecodeCsCmdReply(const std::uint8_t* data, std::uint32_t len, IAVGCmdCodec* codec,
                        tagCsCmdDataSend* send, tagCsCmdDataReply** out) override;
  bool DecodeStream(const std::uint8_t* data, std::uint32_t len, tagStreamPacket** out) override;
  bool EncodeStream(std::uint32_t seq, const std::uint8_t* payload, std::uint32_t len,
                    CBIBuffer* out) override;
  bool DecodeScPush(const std::uint8_t* data, std::uint32_t len,
                    tagScPushPacketRecv** out) override;
  bool EncodeScPushReply(tagScPushPacketRecv* push, tagScPushDataReply* reply, IAVGCmdCodec* codec,
                         CBIBuffer* out) override;
  bool EncodePBCmd(std::uint32_t seq, tagCsCmdDataSend* send, IAVGCmdCodec* codec,
                   CBIBuffer* out) override;
  bool DecodePBCmdReply(tagPBCmdPacket* packet, IAVGCmdCodec* codec, tag_pt_obj* context,
                        tagCsCmdDataReply** out) override;
  bool EncodePBPushReply(tagPBCmdPacket* push, tagScPushDataReply* reply, IAVGCmdCodec* codec,
                         CBIBuffer* out) override;
  bool DecodePBPacket(const std::uint8_t* data, std::uint32_t len, tagPBCmdPacket** out) override;
  bool EncodeUDT(std::uint16_t subCmd, std::uint32_t seq, const std::uint8_t* payload,
                 std::uint32_t len, CBIBuffer* out) override;
  bool EncodeUDTCmd(std::uint32_t seq, tagCsCmdDataSend* send, IAVGCmdCodec* codec,
                    CBIBuffer* out) override;
  bool DecodeUDTCmdReply(const std::uint8_t* data, std::uint32_t len, IAVGCmdCodec* codec,
                         tag_pt_obj* context, tagCsCmdDataReply** out) override;
  bool EncodeUDT_V2(std::uint16_t subCmd, std::uint32_t seq, const std::uint8_t* payload,
                    std::uint32_t len, const std::uint8_t* ext, std::uint32_t extLen,
                    CBIBuffer* out, std::uint8_t subType, std::uint32_t subTypeSeq) override;
  bool EncodeUDTCmd_V2(std::uint32_t seq, tagCsCmdDataSend* send, IAVGCmdCodec* codec,
                       CBIBuffer* out) override;
  bool DecodeUDTCmdReply_V2(const std::uint8_t* data, std::uint32_t len, IAVGCmdCodec* codec,
                            tag_pt_obj* context, tagCsCmdDataReply** out) override;

  tagRoomInfo* GetRoomInfo() const { return m_room.Get(); }

 private:
  void MarkReceived();
  // The push acknowledgement's body: the codec's encode of `reply`, or its raw body.
  bool EncodeAckBody(tagScPushDataReply* reply, IAVGCmdCodec* codec, tag_bi_buf* body);
  // Runs the family decode on a UDT reply's payload.
  bool DecodeFamilyPayload(const CBIBuffer& payload, IAVGCmdCodec* codec, tag_pt_obj* context,
                           tagCsCmdDataReply** out);

  TagObjPtr<tagRoomInfo> m_room;
};

// A coder on a context record for a caller that owns it; a context that is not a room record
// gives a coder without one.
std::unique_ptr<IPacketCoder> CreatePacketCoder(tag_pt_obj* context);

}  // namespace morvane::av
