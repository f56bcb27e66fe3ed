// CFramePkg: packet slots, FEC rebuild and frame assembly of one received frame or piece.

#include "MediaEngine/VideoCtrl/CFramePkg.h"

#include <cstring>

#include "MediaEngine/VideoUtil/CRsFecCoder.h"
#include "MediaEngine/include/LogWriter.h"

namespace {

// Equals the size of FrameForDec::tlv, so a list length that passes this bound fits there whole.
constexpr int kFpMaxTlv = 20;
constexpr int kFpMaxSlotBytes = 1999;  // cut pieces skip slots outside 1..1999 bytes

// One coder per thread, shared by every frame assembled on it: its tables (three 200 × 200
// matrices) are built once, not once per frame. The matrix kind is set before every use.
CRsFecCoder& FpCoder() {
  static thread_local CRsFecCoder coder;
  return coder;
}

uint32_t FpBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint32_t FpLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

int MapCodecTypeCode(int code) {
  switch (code) {
    case 1:
      return 3;
    case 2:
      return 4;
    case 3:
      return 5;
    case 4:
      return 2;
    case 5:
      return 6;
    default:
      return 2;
  }
}

void PrintFec(int dataCount, const int* dataIds, int fecCount, const int* fecIds) {
  if (!dataIds || !fecIds) return;
  for (int i = 0; i < dataCount; ++i)
    AVLOG(3, "MediaEngine", "data pack InID=%d rtpindex=%d ", i, dataIds[i]);
  for (int i = 0; i < fecCount; ++i)
    AVLOG(3, "MediaEngine", "fec pack OUTID=%d rtpindex=%d", i, fecIds[i]);
}

void XorBuffers(const uint8_t* a, const uint8_t* b, int length, uint8_t* dst) {
  for (int i = 0; i < length; ++i) dst[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

CFramePkg::CFramePkg(int frameIndex, int gopIndex, int packetLength, int cutNum, int cutSeq,
                     int frameType, bool cauchy, bool shortHeader, bool payloadExt)
    : frameIndex_(frameIndex),
      gopIndex_(gopIndex),
      packetLength_(packetLength),
      frameType_(frameType),
      shortHeader_(shortHeader),
      payloadExt_(payloadExt),
      cutNum_(cutNum),
      cutSeq_(cutSeq),
      cauchy_(cauchy) {}

CFramePkg::~CFramePkg() = default;

// Forgets the stored packets but keeps n_, m_, state_ and the time stamps. The held bits must go
// together with the storage, since the slots point into it, and clearing blockTried_ lets the next
// stored packet size a new block.
void CFramePkg::Reset() {
  dataHeld_.reset();
  fecHeld_.reset();
  block_.reset();
  blockTried_ = false;
  own_.clear();
  received_ = 0;
  fecReceived_ = 0;
  payloadTotal_ = 0;
}

// The first call fixes the geometry, later ones look their place up in it. With N 10, M 2 and L
// 1000 the block has 12000 bytes, data slot 3 starts at 3000 and FEC slot 1 at 11000.
uint8_t* CFramePkg::Place(bool fec, int index, int length, int n, int m) {
  if (!blockTried_) {
    blockTried_ = true;
    const size_t packets =
        static_cast<size_t>(n) + static_cast<size_t>(m < kFecSlots ? m : kFecSlots);
    const size_t bytes = packets * static_cast<size_t>(length);
    // A block above the limit is not made and not tried again, because blockTried_ is already set:
    // N 255 with M 128 and 1400-byte payloads needs 536200 bytes against 524288, so these packets
    // go to own_.
    if (length > 0 && bytes > 0 && bytes <= kMaxBlockBytes) {
      block_.reset(new uint8_t[bytes]);
      blockN_ = n;
      blockM_ = m < kFecSlots ? m : kFecSlots;
      blockL_ = length;
    }
  }
  if (block_ && length == blockL_ && index < (fec ? blockM_ : blockN_)) {
    return block_.get() + static_cast<size_t>(fec ? blockN_ + index : index) * blockL_;
  }
  own_.emplace_back(new uint8_t[static_cast<size_t>(length)]);
  return own_.back().get();
}

uint8_t* CFramePkg::Hold(bool fec, int index, int length, int n, int m) {
  Slot& slot = fec ? fec_[index] : data_[index];
  slot.data = Place(fec, index, length, n, m);
  slot.length = length;
  if (fec) {
    fecHeld_.set(static_cast<size_t>(index));
  } else {
    dataHeld_.set(static_cast<size_t>(index));
  }
  return slot.data;
}

void CFramePkg::Fill(bool fec, int index, int length) {
  std::memset(Hold(fec, index, length, n_, m_), 0, static_cast<size_t>(length));
}

void CFramePkg::Empty(bool fec, int index) {
  if (fec) {
    fecHeld_.reset(static_cast<size_t>(index));
  } else {
    dataHeld_.reset(static_cast<size_t>(index));
  }
}

// A packet passes the frame index check, the length check and AddPacket before it counts. Once N
// distinct packets are in, CalculateFrameData fills the gaps; an uncut frame then goes through
// AssembleFrame, while a piece of a cut frame stops at kComplete and waits for AssembleCutPiece.
void CFramePkg::WriteData(const uint8_t* packet, int length, FrameForDec* frame) {
  const int header = GetHeaderLength();
  if (!packet || length < header) return;
  const int packetFrameIndex = packet[10];
  if (packetFrameIndex != frameIndex_) {
    AVLOG(3, "MediaEngine", "error frameIndex [%d]", packetFrameIndex);
    AVLOG(1, "MediaEngine", "error CurframeIndex[%d]  LastFrameIndex[%d]", packetFrameIndex,
          frameIndex_);
    state_ = kError;
    return;
  }
  const int frameType = packet[5];
  if (shortHeader_) headerTimeStamp_ = FpLe32(packet);
  const int packetIndex = packet[6];
  const int gop = packet[11];
  if (length != packetLength_) {
    AVLOG(3, "MediaEngine", "Data Len %d  error SigPkglen:%d", length, packetLength_);
    AVLOG(1, "MediaEngine",
          "error pkgLen[%d]  SigPkglen[%d]  nGopIndex%d,nFrameIndex%d,nPkgIndex%d", length,
          packetLength_, gop, packetFrameIndex, packetIndex);
    // Only packet 0 may change the expected length, and only while no data payload is stored. With
    // packetLength_ 1000 and just FEC packets held, a packet 0 of 900 bytes drops them and makes
    // 900 the new length.
    if (packetIndex != 0 || payloadTotal_ > 0) return;
    Reset();
    packetLength_ = length;
  }
  const int added = AddPacket(packet, length);
  // A duplicate may not reach the counter below, or received_ could arrive at N with slots still
  // empty.
  if (added == 2) {
    AVLOG(1, "MediaEngine", "WriteData ADD same paccket: gIdx %2d fIdx %2d pIdx %2d FT %1d", gop,
          packetFrameIndex, packetIndex, frameType);
    return;
  }
  if (added == 0) {
    state_ = kError;
    return;
  }
  ++received_;
  n_ = packet[7];
  m_ = packet[8];
  // Data and FEC packets count alike: with N 10 and M 2, eight data packets plus both FEC packets
  // are enough to try. N 0 describes no data and leaves the frame collecting.
  if (n_ == 0 || received_ < n_) return;
  const int payloadLength = packetLength_ - header;
  if (!CalculateFrameData(payloadLength)) {
    AVLOG(1, "MediaEngine",
          "RecoveryFEC: fail, gIdx %3d fIdx %2d PkgCnt %2d fecCnt %2d recvCnt %2d, nCalcFecRtnVal "
          "%2d.",
          gopIndex_, frameIndex_, n_, m_, received_, 0);
    return;
  }
  // Set before the assembly, because AssembleFrame may still turn it into kError; a caller has to
  // look at state() before it uses the frame.
  state_ = kComplete;
  if (cutNum_ > 1) return;
  if (!frame) return;
  AssembleFrame(frame, payloadLength);
  frame->frameType = frameType_;
  frame->gopIndex = gopIndex_;
  frame->frameIndex = frameIndex_;
  // ParsePayloadHeader has written payloadTimeStamp_ into the record, which a short header stream
  // never sets, so the packet header's stamp has to replace it after assembly.
  if (shortHeader_) frame->timeStamp = headerTimeStamp_;
}

// Indexes from N upward are FEC packets: with N 10, index 11 is FEC slot 1. A data index is below
// N and N is one byte, so it stays within the 255 data slots without a check of its own.
int CFramePkg::AddPacket(const uint8_t* packet, int length) {
  const int header = GetHeaderLength();
  if (received_ > kDataSlots || state_ == kError || !packet || length <= header) return 0;
  const int payload = length - header;
  const int index = packet[6];
  const int n = packet[7];
  const int m = packet[8];
  const bool fec = index >= n;
  const int slot = fec ? index - n : index;
  if (fec && slot >= kFecSlots) return 0;
  const size_t at = static_cast<size_t>(slot);
  if (spent_ || (fec ? fecHeld_[at] : dataHeld_[at])) return 2;
  std::memcpy(Hold(fec, slot, payload, n, m), packet + header, static_cast<size_t>(payload));
  if (fec) {
    ++fecReceived_;
  } else {
    payloadTotal_ += payload;
  }
  return 1;
}

int CFramePkg::CalculateFrameData(int payloadLength) {
  const int L = payloadLength;
  if (received_ - fecReceived_ == n_ || m_ == 0) return 1;
  if (state_ == kError || L <= 0) return 0;
  int empty = 0;
  for (int i = 0; i < n_; ++i)
    if (!dataHeld_[static_cast<size_t>(i)]) ++empty;
  if (empty == n_) {
    AVLOG(1, "MediaEngine",
          "recovery: prtpbuf is NULL, maybe no recv pkg, m_nPkgCount %d, fecPkgNum %d recvNum %d!!",
          n_, m_, received_);
  }
  // One FEC packet is the XOR of the N data packets, so XORing the survivors out of it leaves the
  // lost one. Bytes 0x11, 0x22 and 0x44 give 0x77; without the second, 0x77 ^ 0x11 ^ 0x44 is 0x22
  // again.
  if (m_ == 1) {
    if (empty != 1 || !fecHeld_[0] || fec_[0].length != L) {
      AVLOG(3, "MediaEngine", "pkgnum:%d, lostcount:%d feccount", n_, empty);
      return 0;
    }
    int lost = 0;
    for (int i = 0; i < n_; ++i)
      if (!dataHeld_[static_cast<size_t>(i)]) lost = i;
    // The zeroed slot lets the loop below run over all N slots, as XOR with zeros changes nothing.
    // The result grows inside fec_[0], which is no longer the parity afterwards.
    Fill(false, lost, L);
    for (int i = 0; i < n_; ++i) {
      if (data_[i].length == L) XorBuffers(fec_[0].data, data_[i].data, L, fec_[0].data);
    }
    std::memcpy(data_[lost].data, fec_[0].data, static_cast<size_t>(L));
    payloadTotal_ += L;
    AVLOG(3, "MediaEngine", " recovery 1 pkg data");
    return 1;
  }
  CRsFecCoder& coder = FpCoder();
  coder.SetUseNewMatrix(cauchy_ ? 1 : 0);
  if (!coder.SetParams(n_, m_)) {
    AVLOG(1, "MediaEngine", "SetNM error! N %d M %d! gIdx %d fIdx %d FT %d", n_, m_, gopIndex_,
          frameIndex_, frameType_);
    return 0;
  }
  // fec_ and the local tables end at 128 entries while M is a byte that can reach 255; without
  // this bound the loops below would run past them.
  if (m_ >= kFecSlots) {
    AVLOG(3, "MediaEngine", "RSFEC ERROR: m_nFecCount:%d >= _countof(puPackOutID):%d", m_,
          kFecSlots);
    return 0;
  }
  // The id lists are packed, the pointer lists are indexed by slot: with N 4 and slot 2 missing,
  // dataIds is 0, 1, 3 and dataPtrs has four entries, the third being a zeroed placeholder.
  int dataIds[kDataSlots];
  int fecIds[kFecSlots];
  uint8_t* dataPtrs[kDataSlots];
  uint8_t* fecPtrs[kFecSlots];
  bool placeholder[kDataSlots + kFecSlots] = {};
  int dataCount = 0;
  int fecCount = 0;
  // Placeholders outside the block get buffers of their own; a failed attempt gives them back.
  const size_t ownBefore = own_.size();
  for (int i = 0; i < n_; ++i) {
    if (dataHeld_[static_cast<size_t>(i)] && data_[i].length == L) {
      dataIds[dataCount++] = i;
    } else {
      Fill(false, i, L);
      placeholder[i] = true;
    }
    dataPtrs[i] = data_[i].data;
  }
  for (int j = 0; j < m_; ++j) {
    if (fecHeld_[static_cast<size_t>(j)] && fec_[j].length == L) {
      fecIds[fecCount++] = j;
    } else {
      Fill(true, j, L);
      placeholder[kDataSlots + j] = true;
    }
    fecPtrs[j] = fec_[j].data;
  }
  if (coder.Decode(dataCount, dataIds, fecCount, fecIds, L, dataPtrs, fecPtrs)) {
    // Count what was rebuilt; equals the FEC packets received when the rebuild runs at the N-th
    // packet, and stays right when a retry comes after more packets arrived.
    payloadTotal_ += L * (n_ - dataCount);
    return 1;
  }
  if (dataCount <= 254 && fecCount <= 127) PrintFec(dataCount, dataIds, fecCount, fecIds);
  AVLOG(1, "MediaEngine",
        "RecoveryFEC_FAIL_MUL: RSFEC ERROR: N:%d M:%d input: %d fec: %d recovery %d pkg data.", n_,
        m_, dataCount, fecCount, fecReceived_);
  // Empty the placeholders again, so that late packets (re-gets) fill them and a later
  // attempt can complete the frame.
  for (int i = 0; i < n_; ++i)
    if (placeholder[i]) Empty(false, i);
  for (int j = 0; j < m_; ++j)
    if (placeholder[kDataSlots + j]) Empty(true, j);
  // Placeholders were appended behind the earlier buffers, so cutting back to the old size frees
  // just them. The bits are cleared first, so no held slot points at a freed buffer.
  own_.resize(ownBefore);
  return 0;
}

// The short form takes 3 bytes, or with payloadExt_ 4 plus the TLV length: a length byte of 6
// gives 10. The long form states its own length in its first byte, capped at 16.
int CFramePkg::ParsePayloadHeader(const uint8_t* payload, int available, FrameForDec* frame) {
  int h = 0;
  if (shortHeader_) {
    if (available < 3) return -1;
    frame->refFrameIndex = payload[0];
    frame->frameAngle = payload[1];
    frame->codecType = MapCodecTypeCode(payload[2]);
    frame->extValue = 0;
    frame->tlvLength = 0;
    frame->senderTick = 0;
    h = 3;
    if (payloadExt_) {
      if (available < 4) return -1;
      int t = payload[3];
      if (t > kFpMaxTlv) t = 0;
      if (4 + t > available) return -1;
      const uint8_t* tlv = payload + 4;
      for (int i = 0; i + 2 <= t;) {
        const int type = tlv[i];
        const int len = tlv[i + 1];
        if (i + 2 + len > t) break;
        if (type == 2 && len >= 1) frame->extValue = tlv[i + 2];
        i += 2 + len;
      }
      if (t > 0) std::memcpy(frame->tlv, tlv, static_cast<size_t>(t));
      frame->tlvLength = t;
      h = 4 + t;
    }
  } else {
    // The fields sit at fixed offsets up to byte 15, so 16 bytes must be present even when the
    // first byte states a shorter header.
    if (available < 16) return -1;
    h = payload[0] > 16 ? 16 : payload[0];
    frame->refFrameIndex = payload[1];
    frame->frameAngle = payload[2];
    frame->codecType = payload[3];
    frame->extValue = static_cast<int32_t>(FpBe32(payload + 4));
    payloadTimeStamp_ = FpBe32(payload + 8);
    frame->senderTick = FpBe32(payload + 12);
    frame->tlvLength = 0;
  }
  frame->timeStamp = payloadTimeStamp_;
  return h;
}

// Hands over the block when all N payloads lie in it back to back, else copies the slots into a
// new buffer. With N 3, L 1000 and a 3-byte payload header the block case gives a frame of 2997
// bytes that starts at offset 3.
void CFramePkg::AssembleFrame(FrameForDec* frame, int payloadLength) {
  const int L = payloadLength;
  const int total = payloadTotal_;
  if (spent_ || !dataHeld_[0] || total <= 0) {
    state_ = kError;
    return;
  }
  const int h = ParsePayloadHeader(data_[0].data, data_[0].length, frame);
  if (h < 0 || h > data_[0].length || h > total) {
    state_ = kError;
    return;
  }
  // The frame: the bytes behind slot 0's payload header, then slots 1, 2, … while they fit below
  // the payload total; `written` counts them, the rest of the total reads as zeros.
  FrameBytes bytes;
  int written = 0;
  // Every data slot in its place in the block, back to back: the block itself is the frame.
  bool inBlock =
      block_ && h > 0 && L == blockL_ && n_ <= blockN_ && static_cast<int64_t>(n_) * L == total;
  for (int i = 0; inBlock && i < n_; ++i) {
    inBlock = dataHeld_[static_cast<size_t>(i)] && data_[i].length == L &&
              data_[i].data == block_.get() + static_cast<size_t>(i) * L;
  }
  if (inBlock) {
    written = total - h;
    bytes = FrameBytes(std::move(block_), static_cast<size_t>(h));
    spent_ = true;
  } else {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(total)]);
    written = data_[0].length - h;
    std::memcpy(buffer.get(), data_[0].data + h, static_cast<size_t>(written));
    for (int i = 1; i < kDataSlots && written < total; ++i) {
      if (!dataHeld_[static_cast<size_t>(i)]) continue;
      if (written + L >= total || data_[i].length != L) break;
      std::memcpy(buffer.get() + written, data_[i].data, static_cast<size_t>(L));
      written += L;
    }
    // Slots skipped above leave a hole at the end: zeros, never stale heap bytes.
    std::memset(buffer.get() + written, 0, static_cast<size_t>(total - written));
    bytes = FrameBytes(std::move(buffer));
  }
  const uint8_t* f = bytes.get();
  // Trailer offsets count from total, but the frame ends h bytes earlier. With a 24-byte header,
  // total − 17 lies behind the last byte and reads as 0 instead of foreign memory.
  auto at = [&](int offset) -> uint8_t { return offset < written ? f[offset] : 0; };
  int length = total - h;
  // A trailer some senders append: six bytes between the markers 0x2222 and 0x4444.
  if (total >= 27 && at(total - 18) == 0x44 && at(total - 17) == 0x44 && at(total - 26) == 0x22 &&
      at(total - 25) == 0x22) {
    length -= 10;
    // Behind the 0x4444 marker read above, so within the bytes written.
    std::memcpy(&frame->trailer32, f + total - 24, 4);
    // Copied as raw bytes without byte order conversion; CVideoDecoder copies them back into a
    // byte array before it reads the crop from them.
    std::memcpy(&frame->trailer16, f + total - 20, 2);
  }
  frame->data = std::move(bytes);
  frame->length = length;
}

void CFramePkg::AssembleCutPiece(uint8_t* dst, int* outLength, FrameForDec* frame) {
  if (outLength) *outLength = 0;
  if (!dst || !frame) return;
  if (spent_ || !dataHeld_[0]) {
    state_ = kError;
    return;
  }
  const int total = payloadTotal_;
  int written = 0;
  int copied = 0;
  int h = 0;
  // Wide enough for a full 32-bit count: in an int, 0xFFFFFFFF would turn negative and be ignored
  // below instead of refused.
  int64_t trim = 0;
  for (int i = 0; i < kDataSlots && written < total; ++i) {
    if (!dataHeld_[static_cast<size_t>(i)]) continue;
    const Slot& s = data_[i];
    if (s.length < 1 || s.length > kFpMaxSlotBytes) continue;
    if (i == 0) {
      h = ParsePayloadHeader(s.data, s.length, frame);
      if (h < 0) {
        state_ = kError;
        return;
      }
      for (int t = 0; t + 2 <= frame->tlvLength;) {
        const int type = frame->tlv[t];
        const int len = frame->tlv[t + 1];
        if (t + 2 + len > frame->tlvLength) break;
        if (type == 3 && len >= 4) trim = FpBe32(frame->tlv + t + 2);
        t += 2 + len;
      }
      const int bytes = s.length - h;
      std::memcpy(dst, s.data + h, static_cast<size_t>(bytes));
      written += bytes;
      ++copied;
      // A single data packet is also the last one, so the padding comes off here: 900 bytes with a
      // 10-byte header and trim 40 leave 850.
      if (n_ == 1 && trim > 0) {
        if (trim > written) {
          state_ = kError;
          return;
        }
        written -= static_cast<int>(trim);
      }
      continue;
    }
    if (written + s.length >= total) break;
    int bytes = s.length;
    ++copied;
    if (copied == n_ && trim > 0) {
      // Padding count from the network: never past the packet.
      if (trim > bytes) {
        state_ = kError;
        return;
      }
      bytes -= static_cast<int>(trim);
    }
    std::memcpy(dst + written, s.data, static_cast<size_t>(bytes));
    written += bytes;
  }
  // The piece's length from the bytes actually joined (equals total − trim − header when every
  // data slot was present).
  if (outLength) *outLength = written;
  frame->frameType = frameType_;
  frame->gopIndex = gopIndex_;
  frame->frameIndex = frameIndex_;
  frame->timeStamp = shortHeader_ ? headerTimeStamp_ : payloadTimeStamp_;
}
