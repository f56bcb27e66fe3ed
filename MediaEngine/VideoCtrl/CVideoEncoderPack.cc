// CVideoEncoder: the codec's completion path (matching, counting, the frame record) and the
// packetiser with its FEC, plus the statistics getters.

#include <algorithm>
#include <cstring>

#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/VideoUtil/CRsFecCoder.h"
#include "MediaEngine/include/LogWriter.h"
#include "libOSCpp/SysGetTickCount.h"

namespace {

// Must equal the twelve bytes h[0] to h[11] that writeHeader fills.
constexpr int kVpHeaderBytes = 12;
constexpr int kVpRecordBytes = 4;
constexpr int kVpNoneClassLimit = 1000;
// The cut-frame entry adds six bytes, so it is appended only behind at most 14 bytes of other
// entries.
constexpr int kVpMaxCutExtBefore = 14;
constexpr int64_t kVpStallMs = 500;

// Rounds up for positive values: 2500 over 1000 gives 3.
int VpCeilDiv(int64_t a, int64_t b) { return static_cast<int>((a + b - 1) / b); }

// The result travels as the third byte of the first data packet; unlisted types are sent as 4.
int VpCodecCode(int codecType) {
  switch (codecType) {
    case 3:
      return 1;
    case 4:
      return 2;
    case 5:
      return 3;
    case 6:
      return 5;
    default:
      return 4;
  }
}

// Most significant byte first, unlike the timestamp in the packet header, which goes least
// significant byte first.
void VpPutBe16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>((v >> 8) & 0xFF);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}

void VpPutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

// Plain function for the codec to call; user must be the CVideoEncoder pointer, as it is cast back
// unchecked.
void CVideoEncoder::OnCodecDone(void* user, uint8_t* data, int length, uint32_t frameArg,
                                float qp) {
  static_cast<CVideoEncoder*>(user)->CodecDoneCallback(data, length, frameArg, qp);
}

// Finds the record that belongs to the output, updates statistics, settles type and indexes, and
// finally packetises. The order matters, because the packet headers carry the values settled here.
void CVideoEncoder::CodecDoneCallback(uint8_t* data, int length, uint32_t frameArg, float qp) {
  // No output means there is nothing to match or send, so the statistics other than the last size
  // stay untouched.
  if (!data || length <= 0) {
    lastEncodedSize_ = length;
    WithdrawNewest();
    return;
  }
  const uint32_t now = static_cast<uint32_t>(VELM_AACLIB_SDK::SysGetTickCount());
  if (frameTimeCallback_) frameTimeCallback_(session_, 0x3000 + streamNumber_, now);

  EncFrameInfo info;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    bool found = false;
    bool removedAny = false;
    EncFrameInfo lastRemoved;
    // Matching relies on records being queued in rising encodeIndex order. With 5, 6 and 7
    // waiting, output 6 discards 5, takes 6 and leaves 7 for later.
    while (!queue_.empty()) {
      const EncFrameInfo& front = queue_.front();
      if (front.encodeIndex < frameArg) {
        lastRemoved = front;
        removedAny = true;
        queue_.pop_front();
        continue;
      }
      if (front.encodeIndex == frameArg) {
        info = front;
        queue_.pop_front();
        found = true;
      }
      break;
    }
    if (!found) {
      // An output older than every waiting record, or one whose record was dropped.
      if (!queue_.empty() || !removedAny) return;
      // Every waiting record was older, so the newest of them describes the output: with 5 and 6
      // waiting, output 8 uses 6.
      info = lastRemoved;
    }
  }
  AVLOG(4, "CVideoEncoder",
        "VideoEncoder::CodecDoneCallback FrameType:%d, EncodeIndex:%d, TimeStamp:%u, GOP:%d, "
        "FrameIndex:%d, EncDataLen:%d",
        info.frameType, info.encodeIndex, info.timeStamp, info.gopIndex, info.frameIndex, length);

  {
    std::lock_guard<std::mutex> lock(stallMutex_);
    if (stallEnabled_) {
      const uint64_t nowMs = VELM_AACLIB_SDK::SysGetTickCount();
      // The first output, or a clock that did not advance, merely sets the reference point.
      if (haveLastOutput_ && nowMs > lastOutputMs_) {
        const int64_t gap = static_cast<int64_t>(nowMs - lastOutputMs_);
        lastOutputMs_ = nowMs;
        if (gap >= kVpStallMs) {
          // The whole gap counts, not just the part beyond the threshold: outputs at 1000 and 1700
          // add 700 ms, booked on the subtype of the frame that ended the wait.
          stallByType_[info.subType] += gap;
          stallTotal_ += gap;
        }
      } else {
        lastOutputMs_ = nowMs;
        haveLastOutput_ = true;
      }
    }
  }

  if (rawCallback_) {
    rawCallback_(static_cast<uint8_t>(info.subType), length, data, info.timeStamp, rawCustom_);
  }
  encodedBytes_.Add(length);
  lastEncodedSize_ = length;
  lastAvgQp_ = qp;
  if (reportSink_) {
    const int stream = info.subType == 2 ? 0 : info.subType == 3 ? 1 : info.subType == 7 ? 2 : -1;
    if (stream >= 0) reportSink_->CountEncodedFrame(stream, 1, length);
  }

  // A hardware codec picks types and numbering itself, so its readings replace what was recorded
  // when the frame was submitted. m_nGopIndex follows, because SetEncodeFrameNAck compares against
  // it.
  if (m_nHwEnc) {
    const int type = CodecRead(kVCodecGetLastFrameType);
    info.gopIndex = CodecRead(kVCodecGetGopIndex);
    info.frameIndex = CodecRead(kVCodecGetFramesSinceKey);
    m_nGopIndex = info.gopIndex;
    frameIndex_ = info.frameIndex;
    if (type == 5) {
      info.frameType = 5;
      info.fecMode = fecMode_[kClassP];
    } else if (type == 1) {
      // Type 1 from the codec is sent as frame type 3.
      info.frameType = 3;
      info.fecMode = fecMode_[kClassP];
    } else if (type == 0) {
      info.frameType = 0;
      info.fecMode = fecMode_[kClassI];
    } else {
      info.frameType = type;
      info.fecMode = 0;
    }
  }
  if (info.frameType == 0 || info.frameType == 4) {
    AVLOG(2, "CVideoEncoder", "After encode m_nGopIndex:%d nFrameType:%d nFrameIndex:%d nEncodeIndex %d ",
          info.gopIndex, info.frameType, info.frameIndex, info.encodeIndex);
  }
  // Has to precede packetising: it sets the indexes in info and the POC pair from which
  // RefFrameIndex computes the reference.
  if (m_nEncGopType == 7 && !m_nHwEnc) Gop7FrameRecord(&info);
  if (packetise_) PacketiseFrame(info, data, length, qp);
}

// Splits a large frame into pieces, turns each into packets with MultiPackRTPEx and passes them to
// the callback.
void CVideoEncoder::PacketiseFrame(const EncFrameInfo& info, const uint8_t* data, int length,
                                   float qp) {
  // A frame of exactly kCutBytes remains one piece; one byte more makes two.
  const int pieces = length >= kCutBytes + 1 ? VpCeilDiv(length, kCutBytes) : 1;
  uint8_t block[kMaxExtBlock];
  int blockLength = 0;
  if (payloadExt_) {
    if (letterbox_) {
      // Entries are a type byte, a length byte and the value. With the letterbox entry the block
      // has 9 bytes, otherwise 3.
      block[blockLength++] = 1;
      block[blockLength++] = 4;
      VpPutBe16(block + blockLength, letterboxLeft_);
      VpPutBe16(block + blockLength + 2, letterboxTop_);
      blockLength += 4;
    }
    block[blockLength++] = 2;
    block[blockLength++] = 1;
    block[blockLength++] = 0;
  }
  int sendTwice = 0;
  uint8_t* area = nullptr;
  int count = 0;
  const int share = length / pieces;
  int offset = 0;
  for (int piece = 0; piece < pieces; ++piece) {
    // The last piece takes the remainder: 10 bytes in 3 pieces are cut as 3, 3 and 4.
    const int bytes = piece == pieces - 1 ? length - offset : share;
    area = nullptr;
    count = 0;
    MultiPackRTPEx(info.angle, data + offset, bytes, info.gopIndex, info.frameType,
                   info.frameIndex, info.fecMode, &area, &count, info.subType, info.timeStamp,
                   &sendTwice, pieces, piece, block, blockLength);
    offset += bytes;
    // area points into the shared area_, which the next piece overwrites, so the callback has to
    // finish with the packets before it returns.
    if (packetCallback_) packetCallback_(session_, area, count, info.timeStamp, qp);
  }
  if (sendTwice && packetCallback_) packetCallback_(session_, area, count, info.timeStamp, qp);
}

// Gives the index of the frame that frame f predicts from. It also advances the stored reference
// for hardware coding and GOP type 5, so calling it twice for one frame would give a wrong answer.
int CVideoEncoder::RefFrameIndex(int t, int f, int pieceCount, int pieceIndex) {
  if (m_nHwEnc) {
    int r = 0;
    // Types 0 and 4 start a new reference, 1, 3 and 5 use the old one and replace it, and 2 and 6
    // use it without replacing it. Key 0, type 3 at 1, type 2 at 2 and type 3 at 3 yield 0, 0, 1
    // and 1.
    if (t == 0 || t == 4) {
      hwRefIndex_ = f;
    } else if (t == 1 || t == 3 || t == 5) {
      r = hwRefIndex_;
      hwRefIndex_ = f;
    } else if (t == 2 || t == 6) {
      r = hwRefIndex_;
    }
    return r;
  }
  if (m_nEncGopType == 7) {
    if (t == 0 || t == 8) return 0;
    int poc = 0;
    int refPoc = 0;
    {
      std::lock_guard<std::mutex> lock(gop7Mutex_);
      poc = lastPoc_;
      refPoc = lastRefPoc_;
    }
    // POC grows by two per frame, hence the halving. With f 1, POC 20 and reference POC 14 the
    // result is 1 - 3 = -2, which wraps to 254.
    int r = f - (poc - refPoc) / 2;
    return r < 0 ? r + 256 : r;
  }
  switch (t) {
    case 1:
      return f - 1;
    case 2:
      if (m_nEncGopType == 1) return f - 1;
      // Rounds down to a multiple of three: frame 7 refers to frame 6.
      if (m_nEncGopType == 4) return f / 3 * 3;
      return 0;
    case 3:
      if (m_nEncGopType == 1) return f - 2;
      if (m_nEncGopType == 4) return f - 3;
      if (m_nEncGopType == 5) {
        const int r = gop5RefIndex_;
        // The reference moves on with the last piece. This method runs for the first piece alone,
        // so MultiPackRTPEx makes that move for a cut frame.
        if (pieceIndex == pieceCount - 1 || pieceCount <= 1) gop5RefIndex_ = f;
        return r;
      }
      return 0;
    default:
      return 0;
  }
}

// Lays out one piece as k data and m FEC packets of equal length in area_. It first fixes k and m,
// then the payload size p, then writes headers and data, and computes the FEC over the finished
// payloads. When no packets can be built, count is 0 and area is null.
void CVideoEncoder::MultiPackRTPEx(int angle, const uint8_t* data, int length, int gopIndex,
                                   int frameType, int frameIndex, int fecMode, uint8_t** area,
                                   int* count, int subType, uint32_t timeStamp, int* sendTwice,
                                   int pieceCount, int pieceIndex, const uint8_t* extBlock,
                                   int extLength) {
  if (!data || length <= 0 || !area || !count) return;
  if (area_.empty()) {
    *count = 0;
    *area = nullptr;
    return;
  }
  const int cls = ClassOf(frameType);
  const bool cut = pieceCount >= 2;

  // The payload extension block of this piece (type 3 appended in pieces of a cut frame).
  uint8_t block[kMaxExtBlock + 6];
  int blockLength = 0;
  bool hasType3 = false;
  if (payloadExt_) {
    blockLength = (extBlock && extLength > 0 && extLength <= kMaxExtBlock) ? extLength : 0;
    if (blockLength) std::memcpy(block, extBlock, static_cast<size_t>(blockLength));
    if (cut && blockLength <= kVpMaxCutExtBefore) {
      block[blockLength] = 3;
      block[blockLength + 1] = 4;
      blockLength += 6;  // the count is written once k and P are known
      hasType3 = true;
    }
    if (blockLength > kMaxExtBlock) {
      blockLength = 0;
      hasType3 = false;
    }
  }

  // Data packets.
  const int64_t x = payloadExt_ ? int64_t{length} + 4 + blockLength : int64_t{length} + 3;
  int k;
  // So small a piece stays in one packet even with FEC on; it is sent twice instead.
  if (length < 16) {
    k = 1;
  } else {
    const int limit = cls == kClassNone ? kVpNoneClassLimit : pktLimit_[cls];
    // The packet limit includes the header. With limit 1000 and 5000 data bytes, x is 5003 and
    // 5003 / 988 rounds up to 6 packets.
    k = VpCeilDiv(x, limit - kVpHeaderBytes);
    if (cls != kClassNone && fecMinCount_[cls] > 0 && fecPercent_[cls] > 0) {
      // The packet count at which the percentage alone yields the minimum number of FEC packets:
      // minimum 2 at 20 percent needs 10.
      const int r = VpCeilDiv(int64_t{fecMinCount_[cls]} * 100, fecPercent_[cls]);
      if (k < r) {
        // Smaller payloads raise k towards r, but not below the minimum payload. For 3000 bytes
        // and r 10, s is 300 and k becomes 10; with a minimum of 500, k is 6.
        int s = length / r;
        if (s < minPayload_[cls]) s = minPayload_[cls];
        k = std::max((length + s) / (s + 1), 1);
      }
    }
    // FEC is computed over at least two data packets.
    if (fecMode != 0 && k < 2) ++k;
  }
  // FEC packets.
  int m = 0;
  if (k >= 2 && fecMode != 0) {
    const int q = (frameType == 0 || frameType == 4) ? fecPercent_[kClassI] : fecPercent_[kClassSP];
    // Adding 99 rounds the percentage up: 20 percent of 6 gives 219 / 100, so 2.
    const int a = static_cast<int>(static_cast<float>((q * static_cast<double>(k) + 99.0) / 100.0));
    const int minimum = cls == kClassNone ? 0 : std::min(fecMinCount_[cls], k);
    m = std::max(a, minimum);
  }
  // k and m index dataRegions_ and fecRegions_ and travel as single header bytes, so both limits
  // must be enforced before anything is written.
  if (k > kMaxPackets) {
    AVLOG(1, "CVideoEncoder", "RTP pkgNum:%d is Too Big, not support", k);
    *count = 0;
    *area = nullptr;
    return;
  }
  if (m > kMaxPackets) {
    AVLOG(1, "CVideoEncoder", "fecpkgNum:%d is Too Big, not support", m);
    *count = 0;
    *area = nullptr;
    return;
  }

  const int records = (cut ? 1 : 0) + (useNewFecMatrix_ ? 1 : 0);
  const int e = kVpRecordBytes * records;
  // One payload size for all packets, which the FEC needs. For x 5003 and k 6, p is 834.
  const int p = VpCeilDiv(x, k);
  const int packetLength = kVpHeaderBytes + e + p;
  const size_t need = static_cast<size_t>(k + m) * static_cast<size_t>(packetLength + 4);
  // The area is sized for the configured picture; a piece may need more (a big key frame of a
  // small picture), so it grows rather than being written past.
  if (area_.size() < need) area_.resize(need);
  // Zeroes serve as the padding behind the data and as the starting value for the XOR packet, so
  // stale bytes would corrupt both.
  std::memset(area_.data(), 0, need);
  // Fills the value left open above with the padding byte count, 6 * 834 - 5003 = 1 in that
  // example.
  if (hasType3) VpPutBe32(block + blockLength - 4, static_cast<uint32_t>(int64_t{k} * p - x));

  if (pieceIndex == 0 || pieceCount <= 1) {
    // Worked out on the first piece and kept for the rest, since RefFrameIndex changes its state
    // on each call.
    pieceRefIndex_ = RefFrameIndex(frameType, frameIndex, pieceCount, pieceIndex);
  } else if (!m_nHwEnc && m_nEncGopType == 5 && frameType == 3 && pieceIndex == pieceCount - 1) {
    gop5RefIndex_ = frameIndex;
  }

  auto writeHeader = [&](uint8_t* slot, int index) {
    // The length goes in front of the packet in native byte order and does not count itself, so
    // slots are packetLength + 4 apart.
    const int32_t len32 = packetLength;
    std::memcpy(slot, &len32, 4);
    uint8_t* h = slot + 4;
    const uint32_t ts = timeStamp;
    h[0] = static_cast<uint8_t>(ts);
    h[1] = static_cast<uint8_t>(ts >> 8);
    h[2] = static_cast<uint8_t>(ts >> 16);
    h[3] = static_cast<uint8_t>(ts >> 24);
    h[4] = static_cast<uint8_t>(subType);
    h[5] = static_cast<uint8_t>(frameType);
    h[6] = static_cast<uint8_t>(index);
    h[7] = static_cast<uint8_t>(k);
    h[8] = static_cast<uint8_t>(m);
    // With records present this byte is 11 or 12, which tells how many follow the header; without
    // any it carries the FEC mode.
    h[9] = static_cast<uint8_t>(records > 0 ? 10 + records : fecMode);
    h[10] = static_cast<uint8_t>(frameIndex);
    h[11] = static_cast<uint8_t>(gopIndex);
    uint8_t* rec = h + kVpHeaderBytes;
    if (cut) {
      rec[0] = 4;
      rec[1] = 1;
      rec[2] = static_cast<uint8_t>(pieceCount);
      rec[3] = static_cast<uint8_t>(pieceIndex);
      rec += kVpRecordBytes;
    }
    if (useNewFecMatrix_) {
      rec[0] = 4;
      rec[1] = 4;
      rec[2] = 0x01;
      rec[3] = 0;
    }
    return h + kVpHeaderBytes + e;
  };

  uint8_t* slot = area_.data();
  int copied = 0;
  for (int i = 0; i < k; ++i) {
    uint8_t* payload = writeHeader(slot, i);
    int at = 0;
    if (i == 0) {
      payload[0] = static_cast<uint8_t>(pieceRefIndex_);
      payload[1] = static_cast<uint8_t>(angle);
      payload[2] = static_cast<uint8_t>(VpCodecCode(codecType_));
      at = 3;
      if (payloadExt_) {
        payload[3] = static_cast<uint8_t>(blockLength);
        if (blockLength) std::memcpy(payload + 4, block, static_cast<size_t>(blockLength));
        at = 4 + blockLength;
      }
    }
    // Later packets start their data at 0. When the data runs out, the rest of the payload stays
    // zero.
    const int n = std::min(p - at, length - copied);
    if (n > 0) {
      std::memcpy(payload + at, data + copied, static_cast<size_t>(n));
      copied += n;
    }
    dataRegions_[i] = payload;
    slot += packetLength + 4;
  }
  for (int j = 0; j < m; ++j) {
    // FEC packets continue the numbering after the data, so an index of k or more marks one.
    fecRegions_[j] = writeHeader(slot, k + j);
    slot += packetLength + 4;
  }
  // A single FEC packet is the XOR of all data payloads, so any one lost payload can be rebuilt
  // from the others. Headers are not covered.
  if (m == 1) {
    uint8_t* out = fecRegions_[0];
    for (int i = 0; i < k; ++i) {
      const uint8_t* in = dataRegions_[i];
      for (int b = 0; b < p; ++b) out[b] ^= in[b];
    }
  } else if (m >= 2) {
    fec_->SetUseNewMatrix(useNewFecMatrix_);
    if (fec_->SetParams(k, m)) fec_->Encode(p, dataRegions_, fecRegions_);
  }
  // Asks the caller to repeat a lone packet that should have protection but is too small for FEC.
  if (m == 0 && fecMode != 0 && k == 1 && sendTwice) *sendTwice = 1;
  *area = area_.data();
  *count = k + m;
  AVLOG(4, "CVideoEncoder",
        "VideoEncoder::MultiPackRTPEx TotalPkg:%u, GOP:%d, FrameType:%d, FrameIndex:%d, "
        "TimeStamp:%u, CutNum:%d, CutSeq:%d",
        static_cast<unsigned>(k + m), gopIndex, frameType, frameIndex, timeStamp, pieceCount,
        pieceIndex);
}

void CVideoEncoder::SetEncodeFrameNAck(int gopIndex) {
  const uint32_t now = static_cast<uint32_t>(VELM_AACLIB_SDK::SysGetTickCount());
  // Honours a request for the current GOP alone and, with software coding, at most once per 1000
  // ms; the unsigned difference survives a tick wrap.
  if ((now - lastNackMs_ > 999 || m_nHwEnc == 1) && gopIndex == m_nGopIndex) {
    m_nFrameEncCounter = 0;
    // Goes back to the start of the current GOP: 47 with a length of 15 becomes 45.
    gopFrameCounter_ -= gopFrameCounter_ % m_nRealGOP;
    lastNackMs_ = now;
    AVLOG(2, "CVideoEncoder", "Recv NACK Require I/GF Now");
  }
}

// Values read from the codec need codecMutex_, while the configured ones come straight from
// fields. Before initialisation, or for an unknown selector, the answer is 0.
int CVideoEncoder::GetEncInfo(int what) {
  if (!m_bIsInit) return 0;
  switch (what) {
    case 0:
      return codecType_;
    case 1: {
      std::lock_guard<std::mutex> lock(codecMutex_);
      return CodecRead(kVCodecGetWidth);
    }
    case 2: {
      std::lock_guard<std::mutex> lock(codecMutex_);
      return CodecRead(kVCodecGetHeight);
    }
    case 3: {
      std::lock_guard<std::mutex> lock(codecMutex_);
      return CodecRead(kVCodecGetFrameRate);
    }
    case 4:
      return m_nBitrate;
    case 5:
      return m_nGop;
    case 6:
      return m_nWidth;
    case 7:
      return m_nHeight;
    default:
      return 0;
  }
}

int CVideoEncoder::GetEncodeRateKbps(int* out) {
  if (!out) return 0;
  *out = static_cast<int>(encodedBytes_.GetRate(8) / 1000);
  return 1;
}

int CVideoEncoder::GetHwEncodeState() {
  if (hwFailed_) {
    // The first failure seen after initialisation is cleared and answered with the current mode;
    // failures after that give -1.
    if (m_bIsInit && hwFailReports_ == 0) {
      ++hwFailReports_;
      hwFailed_ = false;
      return m_nHwEnc;
    }
    return -1;
  }
  return codecType_ == 6 ? 0 : m_nHwEnc.load();
}

// Grades the measured rate against the codec's setting. For a setting of 1000, above 1100 is 4,
// above 1000 is 3, above 890 is 2 and the rest 1; 0 means that no grading applies.
int CVideoEncoder::GetHwRateState() {
  if (!m_nHwEnc || hwFailed_ || codecType_ == 6) return 0;
  int rate = 0;
  GetEncodeRateKbps(&rate);
  int codecRate = 0;
  {
    std::lock_guard<std::mutex> lock(codecMutex_);
    codecRate = CodecRead(kVCodecGetBitRate);
  }
  if (rate * 100 > codecRate * 110) return 4;
  if (rate > codecRate) return 3;
  if (rate * 100 > codecRate * 89) return 2;
  return 1;
}

void CVideoEncoder::EnableEncStallStat(uint8_t on) {
  std::lock_guard<std::mutex> lock(stallMutex_);
  stallEnabled_ = on != 0;
  // Forgetting the last output keeps the time before the switch from counting as a stall; the
  // totals are kept.
  haveLastOutput_ = false;
  lastOutputMs_ = 0;
}

int64_t CVideoEncoder::GetEncStallTotal() {
  std::lock_guard<std::mutex> lock(stallMutex_);
  return stallTotal_;
}

void CVideoEncoder::GetEncStallByType(std::map<int, int64_t>* out) {
  if (!out) return;
  // The map is copied under the lock, so the caller can read its copy while outputs continue.
  std::lock_guard<std::mutex> lock(stallMutex_);
  *out = stallByType_;
}
