/*
 * Feeds I420 frames to an H.264 compression session and repackages the results as Annex B for a
 * callback. initencoder builds the buffer pool and the session; doencoder copies a frame into a
 * pooled buffer, queues its index and submits it with the current rate settings. OnEncoded later
 * runs on the session's queue, takes the oldest index and hands on the finished access unit.
 * Frames and completions are matched through that index queue alone, so submission and completion
 * must add and remove entries in step.
 */
#include "MediaEngine/VideoCtrl/hw264encoder.h"

#include <cstring>

#include "MediaEngine/MediaEngineSettings.h"
#include "MediaEngine/VideoCtrl/CodecLog.h"
#include "platform/Clock.h"
#include "platform/video/H264CompressionSession.h"
#include "platform/video/PixelBuffer.h"

namespace {

const uint8_t kHwEncStartCode[4] = {0, 0, 0, 1};

}  // namespace

using platform::video::CompressionProperties;
using platform::video::EncodedFrame;
using platform::video::H264CompressionSession;
using platform::video::PixelBufferPool;
using platform::video::PixelFormat;

hw264encoder::hw264encoder() = default;

// The session's output lambda holds a bare this, so the session has to be finished and released
// before the members go away.
hw264encoder::~hw264encoder() { releaseencoder(); }

// OnEncoded reads both values on the session's queue without a lock, so set them before submitting
// the first frame.
void hw264encoder::setEncCallback(void* owner, Hw264EncCallback callback) {
  LANTREL_DCHECK_ON(checker_);
  phw264Enc = owner;
  pEncCB = callback;
}

int hw264encoder::initencoder(int width, int height, int bitRateKbps, int frameRate, int bFrame,
                              int enableVbr) {
  LANTREL_DCHECK_ON(checker_);
  m_nWidth = width;
  m_nHeight = height;
  m_nFrameRate = frameRate;
  // The shift multiplies by 1024: 500 gives 512000 b/s here, while 500 through
  // enc_configure_property gives 500000.
  m_nBitrate = bitRateKbps << 10;
  m_nFrameType = 1;
  m_baseTime = 0;
  m_nEnableBFrame = bFrame;
  m_nEnableVbr = enableVbr;
  m_nRecordTime = platform::Clock::process().nowMs();
  m_keyInterval = 255;

  pool = PixelBufferPool::Create(width, height, PixelFormat::kI420);
  if (!pool) {
    CodecLog(1, "+ error: CVPixelBufferPoolCreate was not `noErr`: %d\n", -1);
    return 0;
  }
  bool refuse = mediaengine::H264PlatformSessionRefused();
  auto output = [this](int32_t status, const EncodedFrame* frame) { OnEncoded(status, frame); };
  int32_t status = 0;
  // Without B-frames the session exists before the properties are applied, and a refusal of them
  // fails the call. With B-frames it is created further down.
  if (!bFrame) {
    compressionSession = H264CompressionSession::Create(width, height, output, refuse, &status);
    if (!compressionSession) {
      CodecLog(1, "VTCompressionSessionCreate is error");
      return 0;
    }
  }
  CompressionProperties props;
  props.maxKeyFrameInterval = 255;
  props.allowFrameReordering = bFrame != 0;
  CodecLog(2, bFrame ? "videoEncoder kVTCompressionPropertyKey_AllowFrameReordering use b frame"
                     : "videoEncoder  kVTCompressionPropertyKey_AllowFrameReordering not use b "
                       "frame");
  props.expectedFrameRate = frameRate;
  props.averageBitRate = m_nBitrate;
  if (!enableVbr) {
    // The limit is bytes per one-second window: 512000 b/s becomes 64000 bytes.
    props.dataRateLimitBytes = m_nBitrate / 8;
    props.dataRateLimitSeconds = 1.0;
  }
  int32_t result = compressionSession ? compressionSession->SetProperties(props) : 0;
  props.requireHardwareEncoder = width >= 640;
  if (bFrame) {
    compressionSession = H264CompressionSession::Create(width, height, output, refuse, &status);
    if (!compressionSession) {
      CodecLog(1, "VTCompressionSessionCreate is error");
      return 0;
    }
    compressionSession->SetProperties(props);
  } else if (result != 0) {
    CodecLog(1, "VTSessionSetProperties is error result=%d", result);
    return 0;
  }
  result = compressionSession->PrepareToEncodeFrames();
  if (result != 0) {
    CodecLog(1, "VTCompressionSessionPrepareToEncodeFrames is error result = %d", result);
    return 0;
  }
  return 1;
}

int hw264encoder::doencoder(const uint8_t* frame, int length, int frameIndex, int) {
  LANTREL_DCHECK_ON(checker_);
  if (!compressionSession || !pool || !frame) return 0;
  // A full luma plane plus two quarter-size chroma planes: 640x480 needs 460800 bytes. The cast
  // comes first so that the product is computed in 64 bits.
  int64_t need = static_cast<int64_t>(m_nWidth) * m_nHeight * 3 / 2;
  if (length < need) return 0;
  std::shared_ptr<platform::video::PixelBuffer> buffer = pool->Take();
  if (!buffer) {
    CodecLog(1, "+ error: the created pixbuf is NULL.\n");
    return 0;
  }
  const uint8_t* src = frame;
  // The input rows are tightly packed but the buffer's pitch may be wider than the picture, hence
  // one copy per row.
  for (int row = 0; row < m_nHeight; ++row) {
    std::memcpy(buffer->plane(0) + row * buffer->pitch(0), src + row * m_nWidth, m_nWidth);
  }
  src += m_nWidth * m_nHeight;
  // U, then V, each a quarter of the luma size: for 640x480 they start at bytes 307200 and 384000.
  for (int plane = 1; plane < 3; ++plane) {
    for (int row = 0; row < m_nHeight / 2; ++row) {
      std::memcpy(buffer->plane(plane) + row * buffer->pitch(plane), src + row * (m_nWidth / 2),
                  m_nWidth / 2);
    }
    src += m_nWidth * m_nHeight / 4;
  }
  // Sent with every frame, which is how a rate stored by enc_configure_property reaches the
  // running session.
  CompressionProperties props;
  props.maxKeyFrameInterval = m_keyInterval;
  props.expectedFrameRate = m_nFrameRate;
  props.averageBitRate = m_nBitrate;
  if (!m_nEnableVbr) {
    props.dataRateLimitBytes = m_nBitrate / 8;
    props.dataRateLimitSeconds = 1.0;
  }
  bool forceKey = false;
  // Zero is a one-shot request; resetting it here makes one request force one key frame.
  if (m_nFrameType == 0) {
    forceKey = true;
    m_nFrameType = 1;
  }
  {
    // Queue the index before submitting, because the completion may run before EncodeFrame
    // returns. The lock ends first, since DoIndexFind takes the same mutex.
    std::lock_guard<std::mutex> lock(IndexLock);
    pFrameIndex.push_back(frameIndex);
  }
  m_baseTime = static_cast<int>(platform::Clock::process().nowMs() - m_nRecordTime);
  // The timestamp counts frame periods of elapsed time, not submitted frames: at 15 fps, 2000 ms
  // after initencoder gives 30.
  int64_t pts = static_cast<int64_t>(m_nFrameRate) * m_baseTime / 1000;
  int32_t result = compressionSession->EncodeFrame(std::move(buffer), pts, forceKey, &props);
  if (result != 0) {
    // No completion will come for this frame: its index must not shift later frames' indexes.
    {
      std::lock_guard<std::mutex> lock(IndexLock);
      // Only the owner's thread appends, so the newest entry is the one pushed above.
      if (!pFrameIndex.empty()) pFrameIndex.pop_back();
    }
    CodecLog(1, "VTCompressionSessionEncodeFrame error!!! result=%d ", result);
    return 0;
  }
  return 1;
}

int hw264encoder::releaseencoder() {
  LANTREL_DCHECK_ON(checker_);
  if (compressionSession) {
    // Finish pending frames while their indexes are still queued and the callback can run.
    // IndexLock is taken only afterwards, because those completions need it in DoIndexFind.
    compressionSession->CompleteFrames();
    compressionSession->Invalidate();
    compressionSession.reset();
  }
  pool.reset();
  std::lock_guard<std::mutex> lock(IndexLock);
  pFrameIndex.clear();
  return 1;
}

int hw264encoder::enc_configure_property(int property, int value) {
  LANTREL_DCHECK_ON(checker_);
  switch (property) {
    case 1:
      m_nFrameRate = value;
      break;
    case 2:
      m_nBitrate = value * 1000;
      break;
    case 3:
      // A non-zero value also cancels a forced key frame that no doencoder call has picked up yet.
      m_nFrameType = value == 0 ? 0 : 1;
      break;
    default:
      break;
  }
  return 1;
}

int hw264encoder::set_key_duration(int interval) {
  LANTREL_DCHECK_ON(checker_);
  if (!compressionSession) return 0;
  int value = interval > 255 ? 255 : interval;
  if (compressionSession->SetMaxKeyFrameInterval(value) != 0) return 0;
  // Stored only once the session has accepted it. doencoder sends this value with each frame, so
  // without the store the next frame would bring back the old interval.
  m_keyInterval = value;
  return 1;
}

int hw264encoder::keyIntervalForTesting() const {
  return compressionSession ? compressionSession->propertiesForTesting().maxKeyFrameInterval : 0;
}

int hw264encoder::DoIndexFind() {
  std::lock_guard<std::mutex> lock(IndexLock);
  if (pFrameIndex.empty()) {
    CodecLog(3, "no Frame object");
    // The caller cannot tell this from a queued index of 0.
    return 0;
  }
  int index = pFrameIndex.front();
  pFrameIndex.pop_front();
  return index;
}

void hw264encoder::OnEncoded(int32_t status, const EncodedFrame* frame) {
  // Take the index before any early return. If frames 7 and 8 are queued and 7 fails, its
  // completion still uses up 7, and the next one correctly gets 8.
  int frameIndex = DoIndexFind();
  if (status != 0 || !frame) {
    CodecLog(1, "Error encoding video, err=%lld", static_cast<long long>(status));
    return;
  }
  if (!frame->hasAttachments) {
    CodecLog(3, "Skip frame index= %d len = %d", frameIndex, 0);
    return;
  }
  // The buffer is reused, so the pointer given to the callback holds this frame only until the
  // next completion; a receiver that needs it longer must copy.
  annexB_.clear();
  int frameType = 1;
  if (frame->notSync) {
    frameType = frame->notDependedOn ? 2 : 1;
  } else {
    for (const std::vector<uint8_t>& set : frame->parameterSets) {
      if (set.size() > 1000) {
        CodecLog(1, "Error header size parameterSetLength=%lld",
                 static_cast<long long>(set.size()));
        // One oversized parameter set drops the whole frame: the callback is not called, though
        // the index is already used up.
        return;
      }
      annexB_.insert(annexB_.end(), kHwEncStartCode, kHwEncStartCode + 4);
      annexB_.insert(annexB_.end(), set.begin(), set.end());
    }
    frameType = 0;
  }
  const std::vector<uint8_t>& d = frame->data;
  size_t offset = 0;
  // Swaps each big-endian length for a start code. 00 00 00 02 65 88 00 00 00 01 41 becomes 00 00
  // 00 01 65 88 00 00 00 01 41. Units copied before a bad length are still delivered.
  while (d.size() > 4 && offset + 4 <= d.size()) {
    uint32_t n = (uint32_t{d[offset]} << 24) | (uint32_t{d[offset + 1]} << 16) |
                 (uint32_t{d[offset + 2]} << 8) | d[offset + 3];
    offset += 4;
    if (n > d.size() - offset) break;  // a length past the sample ends the walk
    annexB_.insert(annexB_.end(), kHwEncStartCode, kHwEncStartCode + 4);
    annexB_.insert(annexB_.end(), d.begin() + offset, d.begin() + offset + n);
    offset += n;
  }
  if (pEncCB) {
    pEncCB(phw264Enc, annexB_.data(), static_cast<int>(annexB_.size()), nullptr, 0, frameType,
           frameIndex);
  }
}
