#pragma once
// Receiving side of the video packetiser: `CFramePkg` collects the packets of one frame (or of
// one piece of a cut frame), rebuilds missing data packets from the FEC packets and joins the
// payloads into a `FrameForDec`. `FrameForDec` and `VideoFastCtrlParam` are the records the jitter
// buffer and the decoder hand on.
//
// Packet layout (short header, 12 bytes): time stamp (LE32), sub-type, frame type, packet index,
// data count N, FEC count M, extension indicator, frame index, GOP index; the jitter buffer has
// removed the extension records before a packet reaches `CFramePkg`. The long header is 23
// bytes with the same first twelve; its frame time stamp travels in the payload header.
//
// Every byte comes from the network: counts and indexes are bounded by the slot tables, payload
// headers and TLVs by the bytes present. Nothing throws.
//
// Thread safety: none; owned and used by one jitter buffer under its owner's lock.

#include <cstdint>
#include <memory>

// One frame ready for the decoder.
struct FrameForDec {
  std::unique_ptr<uint8_t[]> data;  // coded bytes, payload header and trailer removed
  int32_t length = 0;
  int32_t frameAngle = 0;
  int32_t gopIndex = 0;
  int32_t frameType = 0;
  int32_t frameIndex = 0;
  uint32_t timeStamp = 0;
  int32_t refFrameIndex = 0;
  int32_t codecType = 0;
  uint32_t senderTick = 0;
  int32_t extValue = 0;
  uint8_t tlv[20] = {};
  int32_t tlvLength = 0;
  uint8_t standalone = 0;
  uint32_t trailer32 = 0;
  uint16_t trailer16 = 0;
};

struct VideoFastCtrlVfu {
  uint32_t uint32_gop_index = 0;
  uint32_t uint32_last_valid_frame = 0;
  uint32_t uint32_reason = 0;
};

struct VideoFastCtrlDpb {
  uint32_t uint32_gop_index = 0;
  uint32_t uint32_frame_index = 0;
  int32_t state = 0;
};

// Report towards the sender: optType 1 asks for a key frame (vfu), 2 lists lost frames (dpbs).
struct VideoFastCtrlParam {
  int32_t optType = 0;
  int32_t vfuCnt = 0;
  VideoFastCtrlVfu vfu;
  int32_t dpbCount = 0;
  VideoFastCtrlDpb dpbs[16];
};

// Payload header codec code → codec type (1..5 → 3, 4, 5, 2, 6; else 2).
int MapCodecTypeCode(int code);
// Logs the packet ids a failed rebuild had (level 3); nothing when a list is absent.
void PrintFec(int dataCount, const int* dataIds, int fecCount, const int* fecIds);
// dst[i] = a[i] ^ b[i] for i < length; dst may be a or b.
void XorBuffers(const uint8_t* a, const uint8_t* b, int length, uint8_t* dst);

class CFramePkg {
 public:
  static constexpr int kDataSlots = 255;
  static constexpr int kFecSlots = 128;
  static constexpr int kShortHeader = 12;
  static constexpr int kLongHeader = 23;
  enum State { kCollecting = 0, kComplete = 2, kError = 4 };

  CFramePkg(int frameIndex, int gopIndex, int packetLength, int cutNum, int cutSeq, int frameType,
            bool cauchy, bool shortHeader, bool payloadExt);
  virtual ~CFramePkg();
  CFramePkg(const CFramePkg&) = delete;
  CFramePkg& operator=(const CFramePkg&) = delete;

  // Stores one packet (fixed header + payload); a complete uncut frame fills `frame`.
  void WriteData(const uint8_t* packet, int length, FrameForDec* frame);
  // 0 rejected, 1 stored, 2 duplicate.
  int AddPacket(const uint8_t* packet, int length);
  // 1 when every data slot is filled (received or rebuilt), else 0.
  int CalculateFrameData(int payloadLength);
  void AssembleFrame(FrameForDec* frame, int payloadLength);
  // Appends this complete piece at `dst` (room for PayloadTotal() bytes); *outLength its bytes.
  void AssembleCutPiece(uint8_t* dst, int* outLength, FrameForDec* frame);
  // Length of the payload header in `payload` (`available` bytes), or -1 when it does not fit.
  int ParsePayloadHeader(const uint8_t* payload, int available, FrameForDec* frame);
  int GetHeaderLength() const { return shortHeader_ ? kShortHeader : kLongHeader; }

  int state() const { return state_; }
  int frameIndex() const { return frameIndex_; }
  int gopIndex() const { return gopIndex_; }
  int cutNum() const { return cutNum_; }
  int cutSeq() const { return cutSeq_; }
  int frameType() const { return frameType_; }
  int PayloadTotal() const { return payloadTotal_; }
  int PacketsReceived() const { return received_; }
  int FecReceived() const { return fecReceived_; }
  int DataCount() const { return n_; }
  int FecCount() const { return m_; }
  int PacketLength() const { return packetLength_; }

 private:
  struct Slot {
    int index = -1;
    std::unique_ptr<uint8_t[]> data;
    int length = 0;
  };
  void Reset();
  void Fill(Slot* slot, int index, int length, bool zeroed = true);

  int frameIndex_;
  uint32_t payloadTimeStamp_ = 0;
  uint32_t headerTimeStamp_ = 0;  // the packet header's (short header streams)
  int gopIndex_;
  int packetLength_;
  int frameType_;
  int payloadTotal_ = 0;
  int received_ = 0;
  int fecReceived_ = 0;
  int m_ = 0;
  int n_ = 0;
  bool shortHeader_;
  bool payloadExt_;
  int cutNum_;
  int cutSeq_;
  bool cauchy_;  // the matrix kind of this frame's FEC
  Slot data_[kDataSlots];
  Slot fec_[kFecSlots];
  int state_ = kCollecting;
};
