/*
 * Feeds H.264 access units in Annex B form to a platform decompression session and passes the
 * pictures to a callback. The parameter sets found in the data decide whether the current session
 * is kept or rebuilt; each frame is then rewritten with big-endian length prefixes and submitted.
 * Since a completion carries no caller data, a locked queue of frame indexes and types runs beside
 * the session and is consumed in submission order. Call createdecoder with SPS and PPS before the
 * first dodecoder.
 */
#include "MediaEngine/VideoCtrl/hw264decoder.h"

#include <cstring>

#include "MediaEngine/MediaEngineSettings.h"
#include "MediaEngine/VideoCtrl/CodecLog.h"
#include "platform/video/H264DecompressionSession.h"

using platform::video::H264DecompressionSession;
using platform::video::PixelBuffer;
using platform::video::PixelFormat;

namespace {

// Offset of the first 00 00 01 at or after `from`, or −1.
int64_t FindStartCode(const uint8_t* data, int64_t length, int64_t from) {
  // Needs three bytes from i onwards, so a start code cut off by the end of the data isn't
  // reported.
  for (int64_t i = from; i + 2 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return -1;
}

// First unit of one of the wanted types after a start code; with `needEnd` its end must be the
// next start code inside the data. Trailing zeros (of a 4-byte code) are not part of the unit.
const uint8_t* FindUnit(const uint8_t* data, int64_t length, int typeA, int typeB, bool needEnd,
                        int* outLength, int64_t* outStart, int* startCodeLength) {
  if (!data || length < 4) return nullptr;
  int64_t sc = FindStartCode(data, length, 0);
  while (sc >= 0) {
    int64_t begin = sc + 3;
    if (begin >= length) return nullptr;
    // The low five bits of the first byte after a start code are the H.264 unit type: 7 SPS, 8
    // PPS, 5 IDR slice, 1 other slice.
    int type = data[begin] & 0x1F;
    int64_t next = FindStartCode(data, length, begin);
    if (type == typeA || type == typeB) {
      int64_t end = next;
      if (end < 0) {
        if (needEnd) return nullptr;
        end = length;
      }
      while (end > begin && data[end - 1] == 0) --end;
      // For 00 00 00 01 67 AA 00 00 00 01 68, the code is found at 1, so begin is 4. The next is
      // found at 7, and trimming the zero at 6 leaves a length of 2. The zero at 0 makes the start
      // code length 4.
      if (outLength) *outLength = static_cast<int>(end - begin);
      if (outStart) *outStart = begin;
      if (startCodeLength) *startCodeLength = (sc > 0 && data[sc - 1] == 0) ? 4 : 3;
      return data + begin;
    }
    sc = next;
  }
  return nullptr;
}

void PutBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

hw264decoder::hw264decoder() = default;

// The session's completion handler captures this object, so the session has to be drained and
// dropped before the members go.
hw264decoder::~hw264decoder() { releasedecoder(); }

int hw264decoder::initdecoder() {
  LANTREL_DCHECK_ON(checker_);
  headdata.assign(kHeadDataSize, 0);
  return 1;
}

void hw264decoder::setDecCallback(void* owner, Hw264DecCallback callback) {
  LANTREL_DCHECK_ON(checker_);
  phw264Dec = owner;
  pDecCB = callback;
}

// Falls back to 4 for an ordinary four-byte code and also for null or short input, so callers
// compare the result with the length before they read there.
int hw264decoder::getHeaderSize(const uint8_t* bytes, int length) {
  if (bytes && length >= 5 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0 &&
      bytes[4] == 1) {
    return 5;
  }
  if (bytes && length >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) return 3;
  return 4;
}

int hw264decoder::IsHeader(const uint8_t* bytes, int length) {
  int at = getHeaderSize(bytes, length);
  if (!bytes || at >= length) return 0;
  int type = bytes[at] & 0x1F;
  return type == 7 || type == 8 ? 1 : 0;
}

int hw264decoder::IsIFrame(const uint8_t* bytes, int length) {
  int at = getHeaderSize(bytes, length);
  if (!bytes || at >= length) return 0;
  return (bytes[at] & 0x1F) == 5 ? 1 : 0;
}

// The unit must be followed by another start code; an SPS at the very end of the data is treated
// as incomplete and not found.
const uint8_t* hw264decoder::getSPS(const uint8_t* data, int64_t length, int* outLength) {
  return FindUnit(data, length, 7, 7, true, outLength, nullptr, nullptr);
}

const uint8_t* hw264decoder::getPPS(const uint8_t* data, int64_t length, int* outLength) {
  return FindUnit(data, length, 8, 8, true, outLength, nullptr, nullptr);
}

const uint8_t* hw264decoder::getFrameHeader(const uint8_t* data, int64_t length, int* position,
                                            int* startCodeLength) {
  int64_t start = 0;
  // Unlike the parameter sets, a slice may run to the end of the data, as the last one in an
  // access unit usually does.
  const uint8_t* p = FindUnit(data, length, 1, 5, false, nullptr, &start, startCodeLength);
  if (p && position) *position = static_cast<int>(start);
  return p;
}

int hw264decoder::FillDecCapacity(int length) {
  // Each unit grows by at most one byte (3-byte start code → 4-byte length) and the SPS and PPS
  // are written once more in front: twice the input plus the two lengths always suffices.
  return length < 0 ? 0 : 2 * length + 8;
}

// Rewrites start codes as lengths: 00 00 01 65 A1 A2 00 00 01 65 B1 becomes 00 00 00 03 65 A1 A2
// 00 00 00 02 65 B1. A key frame gets its SPS and PPS in front and fails if either is absent. On
// failure outLength is left untouched, though part of the output may have been written.
int hw264decoder::FillDecBuffer(const uint8_t* input, int length, uint8_t* output, int capacity,
                                int* outLength, int keyFrame) {
  if (!input || length <= 0 || !output || !outLength) return 0;
  int written = 0;
  auto put = [&](const uint8_t* unit, int n) {
    // Subtracting from the capacity, and not adding to the written count, keeps the comparison
    // free of overflow for a large n.
    if (n < 0 || capacity - written < 4 || capacity - written - 4 < n) return false;
    PutBigEndian32(output + written, static_cast<uint32_t>(n));
    std::memcpy(output + written + 4, unit, n);
    written += 4 + n;
    return true;
  };
  if (keyFrame) {
    int spsLen = 0;
    int ppsLen = 0;
    const uint8_t* sps = getSPS(input, length, &spsLen);
    const uint8_t* pps = getPPS(input, length, &ppsLen);
    if (!sps || !pps || !put(sps, spsLen) || !put(pps, ppsLen)) return 0;
  }
  int position = 0;
  int scLen = 0;
  if (!getFrameHeader(input, length, &position, &scLen)) return 0;
  // Copying starts at the first slice, so parameter sets ahead of it aren't written a second time.
  int64_t current = position;
  while (current < length) {
    // The next slice's start code ends this unit.
    int64_t nextSlice = -1;
    int64_t sc = FindStartCode(input, length, current);
    while (sc >= 0) {
      if (sc + 3 < length && ((input[sc + 3] & 0x1F) == 1 || (input[sc + 3] & 0x1F) == 5)) {
        nextSlice = sc;
        break;
      }
      sc = FindStartCode(input, length, sc + 3);
    }
    int64_t end = nextSlice < 0 ? length : nextSlice;
    // Drops the leading zero of a four-byte start code, which belongs to the next code and not to
    // this slice.
    if (nextSlice > 0 && input[nextSlice - 1] == 0 && nextSlice - 1 > current) --end;
    if (!put(input + current, static_cast<int>(end - current))) return 0;
    if (nextSlice < 0) break;
    // Skips the three bytes of the start code, so current points at a unit's first byte in every
    // round.
    current = nextSlice + 3;
  }
  *outLength = written;
  return 1;
}

// Returns 1 without a rebuild when both parameter sets match the stored ones, so it can be called
// for each key frame. After a failed rebuild no session is left, and the next call tries again
// even with the same sets.
int hw264decoder::createdecoder(const uint8_t* data, int length, int imageMode) {
  LANTREL_DCHECK_ON(checker_);
  int spsLen = 0;
  int ppsLen = 0;
  const uint8_t* sps = getSPS(data, length, &spsLen);
  const uint8_t* pps = getPPS(data, length, &ppsLen);
  if (!sps || !pps || spsLen <= 0 || ppsLen <= 0) return 0;
  // Both sets share one fixed buffer, the PPS directly behind the SPS.
  if (spsLen + ppsLen > kHeadDataSize) return 0;
  if (headdata.size() < static_cast<size_t>(kHeadDataSize)) headdata.assign(kHeadDataSize, 0);
  if (decompressionSession_) {
    bool sameSps = spsLen == spsLength_ && std::memcmp(headdata.data(), sps, spsLen) == 0;
    // The offset is the stored SPS length, not the new one, so the lengths may be updated only
    // after this comparison.
    bool samePps =
        ppsLen == ppsLength_ && std::memcmp(headdata.data() + spsLength_, pps, ppsLen) == 0;
    if (sameSps && samePps) return 1;
    CodecLog(2, "Recreate decoder resultsps = %d resultpps=%d\n", sameSps ? 0 : 1, samePps ? 0 : 1);
    // Old frames finish first, while their queue entries still exist; clearing the queue earlier
    // would leave their completions without an index.
    decompressionSession_->FinishDelayedFrames();
    decompressionSession_->Invalidate();
    decompressionSession_.reset();
    std::lock_guard<std::mutex> lock(IndexLock);
    pFrameIndex.clear();
  }
  std::memcpy(headdata.data(), sps, spsLen);
  std::memcpy(headdata.data() + spsLen, pps, ppsLen);
  spsLength_ = spsLen;
  ppsLength_ = ppsLen;
  int32_t status = 0;
  formatDesc_ = platform::video::CreateFormatDescription(
      headdata.data(), spsLen, headdata.data() + spsLen, ppsLen, 4, &status);
  if (!formatDesc_) return 0;
  imageMode_ = imageMode;
  decompressionSession_ = H264DecompressionSession::Create(
      formatDesc_, imageMode ? PixelFormat::kNV12 : PixelFormat::kI420,
      [this](int32_t s, std::shared_ptr<PixelBuffer> image, uint64_t) {
        OnDecoded(s, std::move(image));
      },
      mediaengine::H264PlatformSessionRefused(), &status);
  if (!decompressionSession_) return 0;
  ++sessionsCreated_;
  return 1;
}

int hw264decoder::dodecoder(const uint8_t* data, int length, int frameIndex, int sync, int iFrame,
                            int frameType) {
  if (!data || length <= 0) return 0;
  int capacity = FillDecCapacity(length);
  if (sample_.size() < static_cast<size_t>(capacity)) sample_.resize(capacity);
  int sampleLength = 0;
  if (!FillDecBuffer(data, length, sample_.data(), capacity, &sampleLength, iFrame)) {
    CodecLog(1, "FillDecBuffer error!!!");
    return 0;
  }
  if (!decompressionSession_) {
    CodecLog(1, "VTDecompressionSessionDecodeFrame error result=%d!!!", -12903);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(IndexLock);
    // Queued before the submission because the completion may run before DecodeFrame returns, and
    // it takes its entry from this queue.
    pFrameIndex.push_back({frameIndex, frameType});
  }
  int32_t result = decompressionSession_->DecodeFrame(sample_.data(), sampleLength, 0, sync == 0);
  if (result != 0) {
    // No completion will come for it: its entry must not shift the later frames' indexes.
    {
      std::lock_guard<std::mutex> lock(IndexLock);
      // Removes the entry just pushed at the back; the ones in front belong to frames still being
      // decoded.
      if (!pFrameIndex.empty()) pFrameIndex.pop_back();
    }
    CodecLog(1, "VTDecompressionSessionDecodeFrame error result=%d!!!", result);
    return 0;
  }
  return 1;
}

// Can be called repeatedly, and returns 1 even when no session exists.
int hw264decoder::releasedecoder() {
  LANTREL_DCHECK_ON(checker_);
  if (decompressionSession_) {
    decompressionSession_->WaitForAsynchronousFrames();
    decompressionSession_->Invalidate();
    decompressionSession_.reset();
  }
  formatDesc_.reset();
  headdata.clear();
  // Locked only after the wait: OnDecoded takes the same lock through DoIndexFind, and holding it
  // while waiting for completions could block both sides.
  std::lock_guard<std::mutex> lock(IndexLock);
  pFrameIndex.clear();
  return 1;
}

int hw264decoder::DoIndexFind(int* frameIndex, int* frameType) {
  std::lock_guard<std::mutex> lock(IndexLock);
  if (pFrameIndex.empty()) {
    CodecLog(3, "no Frame object");
    return 0;
  }
  // First in, first out, so the pairing holds only while completions arrive in submission order.
  // The entry is removed even when the caller passes null pointers.
  Decinfos info = pFrameIndex.front();
  pFrameIndex.pop_front();
  if (frameIndex && frameType) {
    *frameIndex = info.frameIndex;
    *frameType = info.frameType;
  }
  return 1;
}

size_t hw264decoder::queuedIndexesForTesting() {
  std::lock_guard<std::mutex> lock(IndexLock);
  return pFrameIndex.size();
}

void hw264decoder::OnDecoded(int32_t status, std::shared_ptr<PixelBuffer> image) {
  int frameIndex = 0;
  int frameType = 0;
  // Runs before the status check so that a failed frame uses up its entry as well. With 10, 11 and
  // 12 queued and 11 failing, 12 still gets its own index. On an empty queue both values stay 0.
  DoIndexFind(&frameIndex, &frameType);
  if (status != 0) {
    CodecLog(1, "Error decompresssing frame nFrameIndex: %d error: %d infoFlags: %u", frameIndex,
             status, 0u);
    return;
  }
  if (!image || !pDecCB) return;
  bool nv12 = image->format() == PixelFormat::kNV12;
  uint8_t* y = image->plane(0);
  uint8_t* u = image->plane(1);
  // NV12 interleaves U and V bytes, so V starts one byte after U and shares its pitch.
  uint8_t* v = nv12 ? u + 1 : image->plane(2);
  // The planes and the image pointer are borrowed: the shared pointer here keeps them alive during
  // the callback, and a receiver that needs them longer must copy the pixels or hold its own
  // reference.
  pDecCB(phw264Dec, y, u, v, image->width(), image->height(), image->pitch(0), image->pitch(1),
         frameIndex, nv12 ? 3 : 0, frameType, image.get());
}
