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
// Storage: the payloads live in one block per frame, sized from the first stored packet's N, M
// and payload length L (data slot i at i × L, FEC slot j at (N + j) × L), so a packet costs one
// copy and no allocation, the rebuild works in place and an uncut frame's bytes are handed to
// the decoder record without another copy: the record takes the block and starts behind the
// payload header. A packet outside that geometry (another N, M or length within one frame, as
// only a broken sender makes) gets a buffer of its own. The object is spent once it has handed
// its block over: later packets count as duplicates.
//
// Thread safety: none; owned and used by one jitter buffer under its owner's lock.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The coded bytes of a frame: owns an allocation the bytes may start inside of (a frame assembled
// from packets begins behind the payload header of the block they were received into). Behaves
// as the owning pointer it replaces; `reset` and assignment from a plain block start at offset 0.
class FrameBytes {
 public:
  FrameBytes() = default;
  FrameBytes(std::unique_ptr<uint8_t[]> block) : block_(std::move(block)) {}  // NOLINT: implicit
  FrameBytes(std::unique_ptr<uint8_t[]> block, size_t offset)
      : block_(std::move(block)), offset_(offset) {}
  uint8_t* get() const { return block_ ? block_.get() + offset_ : nullptr; }
  explicit operator bool() const { return static_cast<bool>(block_); }
  void reset(uint8_t* block = nullptr) {
    block_.reset(block);
    offset_ = 0;
  }

 private:
  std::unique_ptr<uint8_t[]> block_;
  size_t offset_ = 0;
};

// One frame ready for the decoder.
struct FrameForDec {
  FrameBytes data;  // coded bytes, payload header and trailer removed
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
  // Where a held slot's payload is; read only where the slot's bit in `dataHeld_`/`fecHeld_` is
  // set (the arrays are left uninitialised: a frame touches only the slots it uses).
  struct Slot {
    uint8_t* data;
    int length;
  };
  void Reset();
  // Storage of `length` bytes for data slot `index` (or FEC slot, `fec`): its place in the block,
  // which the first stored packet creates (its N and M given here), or a buffer of its own.
  uint8_t* Place(bool fec, int index, int length, int n, int m);
  // Marks the slot held with `length` bytes placed for it (N and M as for `Place`); answers where
  // its bytes go.
  uint8_t* Hold(bool fec, int index, int length, int n, int m);
  // A zeroed placeholder for an empty slot of a rebuild attempt.
  void Fill(bool fec, int index, int length);
  void Empty(bool fec, int index);

  // Largest block allocated ahead of the packets (N + M claimed by one packet, times its payload):
  // frames beyond it store each packet in a buffer of its own.
  static constexpr size_t kMaxBlockBytes = 512 * 1024;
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
  std::bitset<kDataSlots> dataHeld_;
  std::bitset<kFecSlots> fecHeld_;
  Slot data_[kDataSlots];
  Slot fec_[kFecSlots];
  std::unique_ptr<uint8_t[]> block_;
  bool blockTried_ = false;  // the block is made once, by the first stored packet
  bool spent_ = false;       // the block went to a frame record
  int blockN_ = 0;
  int blockM_ = 0;
  int blockL_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> own_;  // buffers of packets outside the block
  int state_ = kCollecting;
};
