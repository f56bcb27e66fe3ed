#pragma once
// Codecs of the binary frames (layouts in PacketRecords.h). Encoders compute the total length
// first and refuse a frame whose length field cannot hold it, or an auth key whose length byte
// cannot; decoders read in place and fail on the first short read.

#include "av/engine/RoomLogic/AVGCmdCodec.h"
#include "av/engine/RoomLogic/Network/PacketRecords.h"

namespace morvane::av {

namespace multi::room {

class CsCmdPacketCodec final : public CAVGCmdCodecT<CsRequestPacket, CsResponsePacket> {
 public:
  void EncodeBody(CsRequestPacket& packet, CBIPack& pack) override;
  void DecodeBody(CsResponsePacket& packet, CBIPack& pack) override;
};

}  // namespace multi::room

class CAVGStreamPacketCodec final : public CAVGCmdCodecT<tagStreamPacket, tagStreamPacket> {
 public:
  void EncodeBody(tagStreamPacket& packet, CBIPack& pack) override;
  void DecodeBody(tagStreamPacket& packet, CBIPack& pack) override;
};

class CAVGScPushPacketCodec final
    : public CAVGCmdCodecT<tagScPushPacketReply, tagScPushPacketRecv> {
 public:
  void EncodeBody(tagScPushPacketReply& packet, CBIPack& pack) override;
  void DecodeBody(tagScPushPacketRecv& packet, CBIPack& pack) override;
};

}  // namespace morvane::av
