/*
 * Decodes length-prefixed H.264 samples with libavcodec and copies each picture into a pooled
 * buffer of the requested format. Create opens the decoder before a session exists, so a session
 * in hand has a working one. DecodeFrame copies the sample on the owner thread and runs Decode on
 * the serial queue, waiting for it or not; there the sample becomes Annex B, passes through the
 * decoder and ends in one callback. Tasks share ownership of the Impl, so the decoder is freed
 * with its last holder.
 */
#include "platform/video/H264DecompressionSession.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <atomic>
#include <cstring>

#include "platform/SerialQueue.h"

namespace platform::video {

namespace {

const uint8_t kSessionStartCode[4] = {0, 0, 0, 1};

}  // namespace

std::shared_ptr<const FormatDescription> CreateFormatDescription(
    const uint8_t* sps, size_t spsLength, const uint8_t* pps, size_t ppsLength, int nalLengthSize,
    int32_t* status) {
  int32_t result = kSessionOk;
  // The low five bits of a unit's first byte are its type: 0x67 & 0x1F = 7 is an SPS, 0x68 & 0x1F
  // = 8 a PPS. An SPS needs at least its header byte plus the profile, constraint and level bytes.
  if (!sps || !pps || spsLength < 4 || ppsLength < 1 || nalLengthSize != 4 ||
      (sps[0] & 0x1F) != 7 || (pps[0] & 0x1F) != 8) {
    result = kSessionBadParameter;
  }
  if (status) *status = result;
  if (result != kSessionOk) return nullptr;
  auto format = std::make_shared<FormatDescription>();
  format->sps.assign(sps, sps + spsLength);
  format->pps.assign(pps, pps + ppsLength);
  format->nalLengthSize = nalLengthSize;
  return format;
}

struct H264DecompressionSession::Impl {
  Impl(std::shared_ptr<const FormatDescription> f, PixelFormat o, OutputCallback cb)
      : format(std::move(f)), output(o), callback(std::move(cb)) {}
  // These functions accept null pointers, so an Impl whose Open gave up halfway is destroyed the
  // same way.
  ~Impl() {
    av_frame_free(&frame);
    avcodec_free_context(&context);
    av_packet_free(&packet);
  }

  const std::shared_ptr<const FormatDescription> format;
  const PixelFormat output;
  const OutputCallback callback;
  SerialQueue queue{"h264.decompression"};
  std::atomic<bool> invalidated{false};
  int submitted = 0;  // owner thread
  // Session queue only.
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool headersSent = false;
  // Scratch space for the converted sample, refilled by ToAnnexB for each one.
  std::vector<uint8_t> annexB;
  std::shared_ptr<PixelBufferPool> pool;

  // Runs on the creating thread before any task is posted. One thread and low delay keep the
  // decoder from holding pictures back for threading, since Decode asks for one picture right
  // after each sample. An early return leaves the cleanup to the destructor.
  bool Open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return false;
    context = avcodec_alloc_context3(codec);
    if (!context) return false;
    context->thread_count = 1;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(context, codec, nullptr) < 0) return false;
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    return frame && packet;
  }

  void AppendUnit(const uint8_t* unit, size_t length) {
    annexB.insert(annexB.end(), kSessionStartCode, kSessionStartCode + 4);
    annexB.insert(annexB.end(), unit, unit + length);
  }

  // Length-prefixed → Annex B; false when a length runs past the sample.
  bool ToAnnexB(const std::vector<uint8_t>& sample) {
    annexB.clear();
    // The decoder needs the parameter sets before the first picture. Decode sets the flag only
    // after a successful conversion, so a malformed first sample does not lose them.
    if (!headersSent) {
      AppendUnit(format->sps.data(), format->sps.size());
      AppendUnit(format->pps.data(), format->pps.size());
    }
    size_t pos = 0;
    while (pos < sample.size()) {
      if (sample.size() - pos < 4) return false;
      // Bytes 00 00 00 05 give n = 5: pos moves from 0 to 4, five bytes are appended, and pos ends
      // at 9. The casts come before the shifts so that a high first byte cannot reach the sign bit
      // of an int.
      uint32_t n = (uint32_t{sample[pos]} << 24) | (uint32_t{sample[pos + 1]} << 16) |
                   (uint32_t{sample[pos + 2]} << 8) | sample[pos + 3];
      pos += 4;
      // Comparing with the remaining bytes avoids computing pos + n, which could wrap where size_t
      // is 32 bits. A zero length is refused too.
      if (n == 0 || n > sample.size() - pos) return false;
      AppendUnit(sample.data() + pos, n);
      pos += n;
    }
    return true;
  }

  void Decode(const std::vector<uint8_t>& sample, uint64_t frameRef) {
    if (invalidated.load()) {
      callback(kSessionInvalidated, nullptr, frameRef);
      return;
    }
    if (!ToAnnexB(sample)) {
      callback(kSessionBadData, nullptr, frameRef);
      return;
    }
    headersSent = true;
    // libavcodec may read beyond the end of a packet, so zeroed padding follows the data and is
    // left out of packet->size.
    annexB.insert(annexB.end(), AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = annexB.data();
    packet->size = static_cast<int>(annexB.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    int rc = avcodec_send_packet(context, packet);
    // The packet only borrowed annexB, which the next sample overwrites, so no pointer to it is
    // kept.
    packet->data = nullptr;
    packet->size = 0;
    av_frame_unref(frame);
    // A sample that yields no picture, even if the decoder merely wants more input, is answered as
    // a failed decode, so no sample goes unanswered.
    if (rc >= 0) rc = avcodec_receive_frame(context, frame);
    if (rc < 0 || (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) ||
        frame->width <= 0 || frame->height <= 0 || (frame->width & 1) || (frame->height & 1)) {
      callback(kSessionDecodeFailed, nullptr, frameRef);
      return;
    }
    // The picture size is known only after decoding and can change within a stream. Images from
    // the replaced pool remain valid in their holders' hands.
    if (!pool || pool->width() != frame->width || pool->height() != frame->height) {
      pool = PixelBufferPool::Create(frame->width, frame->height, output);
      if (!pool) {
        callback(kSessionDecodeFailed, nullptr, frameRef);
        return;
      }
    }
    std::shared_ptr<PixelBuffer> image = pool->Take();
    int w = frame->width;
    int h = frame->height;
    // Copied row by row because the decoder's line size and the buffer's pitch can differ.
    for (int row = 0; row < h; ++row) {
      std::memcpy(image->plane(0) + row * image->pitch(0),
                  frame->data[0] + row * frame->linesize[0], w);
    }
    for (int row = 0; row < h / 2; ++row) {
      const uint8_t* u = frame->data[1] + row * frame->linesize[1];
      const uint8_t* v = frame->data[2] + row * frame->linesize[2];
      if (output == PixelFormat::kI420) {
        std::memcpy(image->plane(1) + row * image->pitch(1), u, w / 2);
        std::memcpy(image->plane(2) + row * image->pitch(2), v, w / 2);
      } else {
        // NV12 keeps both chroma parts in one plane, so the rows are woven together as u[0], v[0],
        // u[1], v[1] and so on.
        uint8_t* uv = image->plane(1) + row * image->pitch(1);
        for (int i = 0; i < w / 2; ++i) {
          uv[2 * i] = u[i];
          uv[2 * i + 1] = v[i];
        }
      }
    }
    callback(kSessionOk, std::move(image), frameRef);
  }
};

H264DecompressionSession::H264DecompressionSession(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

std::unique_ptr<H264DecompressionSession> H264DecompressionSession::Create(
    std::shared_ptr<const FormatDescription> format, PixelFormat output, OutputCallback callback,
    bool refuse, int32_t* status) {
  int32_t result = kSessionOk;
  if (refuse) {
    result = kSessionRefused;
  } else if (!format || !callback) {
    result = kSessionBadParameter;
  }
  std::shared_ptr<Impl> impl;
  if (result == kSessionOk) {
    impl = std::make_shared<Impl>(std::move(format), output, std::move(callback));
    // A decoder that cannot be opened gives the same status as a requested refusal; the half-built
    // Impl goes when this function returns.
    if (!impl->Open()) result = kSessionRefused;
  }
  if (status) *status = result;
  if (result != kSessionOk) return nullptr;
  return std::unique_ptr<H264DecompressionSession>(new H264DecompressionSession(std::move(impl)));
}

H264DecompressionSession::~H264DecompressionSession() { Invalidate(); }

int32_t H264DecompressionSession::DecodeFrame(const uint8_t* sample, size_t length,
                                              uint64_t frameRef, bool asynchronous) {
  Impl& s = *impl_;
  if (s.invalidated.load()) return kSessionInvalidated;
  if (!sample || length == 0) return kSessionBadParameter;
  // Samples that fail the argument checks are not counted. From failFromFrame on, the failure is
  // only returned and no callback follows.
  int number = s.submitted++;
  SessionFaults faults = CurrentSessionFaults();
  if (faults.failFromFrame >= 0 && number >= faults.failFromFrame) return kSessionDecodeFailed;
  auto impl = impl_;
  // The copy frees the caller to reuse its memory as soon as this returns, even for an
  // asynchronous decode.
  std::vector<uint8_t> copy(sample, sample + length);
  auto task = [impl, copy = std::move(copy), frameRef] { impl->Decode(copy, frameRef); };
  bool ok = asynchronous ? s.queue.post(std::move(task)) : s.queue.postAndWait(std::move(task));
  return ok ? kSessionOk : kSessionInvalidated;
}

// An empty task waited for on the serial queue runs behind the samples already posted, so their
// callbacks are done by then. WaitForAsynchronousFrames works the same way.
void H264DecompressionSession::FinishDelayedFrames() {
  impl_->queue.postAndWait([] {});
}

void H264DecompressionSession::WaitForAsynchronousFrames() {
  impl_->queue.postAndWait([] {});
}

void H264DecompressionSession::Invalidate() {
  Impl& s = *impl_;
  // Only the first call goes on. Raising the flag before the shutdown makes a sample still run
  // from the queue answer kSessionInvalidated without decoding. The decoder itself is freed later,
  // in ~Impl.
  if (s.invalidated.exchange(true)) return;
  s.queue.shutdown();
}

}  // namespace platform::video
