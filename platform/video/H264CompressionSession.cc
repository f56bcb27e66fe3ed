/*
 * Encodes I420 pictures to H.264 with x264 on a serial queue owned by the session. The owner
 * thread checks arguments and posts closures; the queue applies rate changes, encodes and calls
 * the output. Those closures share ownership of the Impl, so its state outlives the session object
 * if a task still holds it. Preparation opens the encoder on the calling thread before any
 * encoding work can be posted; from then on only queue tasks use it, until Invalidate has shut the
 * queue down and closes it.
 */
#include "platform/video/H264CompressionSession.h"

#include <x264.h>

#include <algorithm>
#include <atomic>

#include "platform/SerialQueue.h"

namespace platform::video {

namespace {

// Fields that are 0 leave the value already in x alone: the defaults at preparation, the last
// accepted parameters at a reconfiguration.
void FillSessionRate(const CompressionProperties& p, x264_param_t* x) {
  if (p.expectedFrameRate > 0) {
    x->i_fps_num = p.expectedFrameRate;
    x->i_fps_den = 1;
  }
  // x264 counts in kilobits, so 500 bits per second would divide to 0; the floor of 1 keeps a rate
  // set.
  if (p.averageBitRate > 0) x->rc.i_bitrate = std::max(1, p.averageBitRate / 1000);
  if (p.dataRateLimitBytes > 0 && p.dataRateLimitSeconds > 0) {
    // 125000 bytes over 2 seconds is 125000 * 8 / 2 / 1000 = 500 kbit/s, with a buffer of 500 * 2
    // = 1000 kbit.
    int maxKbps = static_cast<int>(p.dataRateLimitBytes * 8.0 / p.dataRateLimitSeconds / 1000);
    x->rc.i_vbv_max_bitrate = std::max(1, maxKbps);
    x->rc.i_vbv_buffer_size = std::max(1, static_cast<int>(maxKbps * p.dataRateLimitSeconds));
  }
  if (p.maxKeyFrameInterval > 0) x->i_keyint_max = p.maxKeyFrameInterval;
}

// Leaves out the reordering and hardware fields, which FillSessionRate does not use, so a change
// in them alone causes no reconfiguration.
bool SameRate(const CompressionProperties& a, const CompressionProperties& b) {
  return a.expectedFrameRate == b.expectedFrameRate && a.averageBitRate == b.averageBitRate &&
         a.dataRateLimitBytes == b.dataRateLimitBytes &&
         a.dataRateLimitSeconds == b.dataRateLimitSeconds &&
         a.maxKeyFrameInterval == b.maxKeyFrameInterval;
}

}  // namespace

struct H264CompressionSession::Impl {
  Impl(int w, int h, OutputCallback cb) : width(w), height(h), output(std::move(cb)) {}

  const int width;
  const int height;
  const OutputCallback output;
  SerialQueue queue{"h264.compression"};
  std::atomic<bool> invalidated{false};
  // Owner thread.
  CompressionProperties properties;
  int submitted = 0;
  bool prepared = false;
  // Session queue only, once prepared.
  x264_t* encoder = nullptr;
  // The parameters x264 last accepted; `applied` holds the properties that go with them, and the
  // two change together.
  x264_param_t params{};
  CompressionProperties applied;
  std::vector<std::vector<uint8_t>> parameterSets;

  // Works on a copy, so when x264 rejects the change both records keep describing the running
  // encoder, and the next frame with the same properties tries again.
  void Reconfigure(const CompressionProperties& p) {
    if (SameRate(p, applied)) return;
    x264_param_t next = params;
    FillSessionRate(p, &next);
    if (x264_encoder_reconfig(encoder, &next) == 0) {
      params = next;
      applied = p;
    }
  }

  // Calls the output exactly once on each path, which keeps one answer per queued frame.
  void Encode(const std::shared_ptr<PixelBuffer>& buffer, int64_t pts, bool force,
              const CompressionProperties& frameProperties) {
    if (invalidated.load()) {
      output(kSessionInvalidated, nullptr);
      return;
    }
    Reconfigure(frameProperties);
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (int i = 0; i < 3; ++i) {
      // The picture only borrows the planes, so it must not be released with x264_picture_clean;
      // the queued closure keeps the buffer alive during the call.
      in.img.plane[i] = buffer->plane(i);
      in.img.i_stride[i] = buffer->pitch(i);
    }
    in.i_type = force ? X264_TYPE_IDR : X264_TYPE_AUTO;
    in.i_pts = pts;
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int size = x264_encoder_encode(encoder, &nals, &count, &in, &out);
    if (size < 0) {
      output(kSessionEncodeFailed, nullptr);
      return;
    }
    EncodedFrame frame;
    frame.pts = pts;
    // Zero bytes means x264 produced no output for this call. The frame is still answered, with
    // empty data and no attachments.
    if (size == 0) {
      frame.hasAttachments = false;
      output(kSessionOk, &frame);
      return;
    }
    frame.data.reserve(size);
    for (int i = 0; i < count; ++i) {
      // With Annex B off the library writes a 4-byte big-endian length before each unit.
      frame.data.insert(frame.data.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
    }
    frame.notSync = !(out.b_keyframe || out.i_type == X264_TYPE_IDR);
    frame.notDependedOn = false;
    // The encoder is set up not to repeat its headers in the stream, so a receiver that joins at a
    // sync frame gets them from here.
    if (!frame.notSync) frame.parameterSets = parameterSets;
    output(kSessionOk, &frame);
  }
};

H264CompressionSession::H264CompressionSession(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

std::unique_ptr<H264CompressionSession> H264CompressionSession::Create(int width, int height,
                                                                       OutputCallback output,
                                                                       bool refuse,
                                                                       int32_t* status) {
  int32_t result = kSessionOk;
  // Refusal is tested first and wins over a bad size. Sizes must be even because 4:2:0 chroma has
  // half the width and height.
  if (refuse) {
    result = kSessionRefused;
  } else if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || width > 8192 ||
             height > 8192 || !output) {
    result = kSessionBadParameter;
  }
  if (status) *status = result;
  if (result != kSessionOk) return nullptr;
  return std::unique_ptr<H264CompressionSession>(
      new H264CompressionSession(std::make_shared<Impl>(width, height, std::move(output))));
}

H264CompressionSession::~H264CompressionSession() { Invalidate(); }

int32_t H264CompressionSession::SetProperties(const CompressionProperties& properties) {
  if (impl_->invalidated.load()) return kSessionInvalidated;
  if (properties.expectedFrameRate < 0 || properties.averageBitRate < 0 ||
      properties.dataRateLimitBytes < 0 || properties.maxKeyFrameInterval < 0) {
    return kSessionBadParameter;
  }
  // Before preparation, storing is enough, since PrepareToEncodeFrames reads this. Afterwards the
  // encoder belongs to the queue, so a copy is posted and takes effect behind the frames already
  // waiting.
  impl_->properties = properties;
  if (impl_->prepared) {
    auto impl = impl_;
    CompressionProperties p = properties;
    impl_->queue.post([impl, p] { impl->Reconfigure(p); });
  }
  return kSessionOk;
}

int32_t H264CompressionSession::SetMaxKeyFrameInterval(int interval) {
  if (interval <= 0) return kSessionBadParameter;
  CompressionProperties p = impl_->properties;
  p.maxKeyFrameInterval = interval;
  return SetProperties(p);
}

int32_t H264CompressionSession::PrepareToEncodeFrames() {
  Impl& s = *impl_;
  if (s.invalidated.load()) return kSessionInvalidated;
  if (s.prepared) return kSessionOk;
  x264_param_t p;
  // The order matters: the preset fills the whole structure, the session's own settings overwrite
  // parts of it, and the profile limits come last. No B-frames and one thread suit the one-in,
  // one-out answer in Encode.
  if (x264_param_default_preset(&p, "veryfast", "zerolatency") < 0) return kSessionRefused;
  p.i_log_level = X264_LOG_NONE;
  p.i_threads = 1;
  p.i_bframe = 0;
  p.i_width = s.width;
  p.i_height = s.height;
  p.i_csp = X264_CSP_I420;
  p.b_annexb = 0;
  // Keeps SPS and PPS out of the coded frames; they are collected once below.
  p.b_repeat_headers = 0;
  p.i_keyint_max = 255;
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = 500;
  p.i_fps_num = 15;
  p.i_fps_den = 1;
  FillSessionRate(s.properties, &p);
  if (x264_param_apply_profile(&p, "high") < 0) return kSessionBadParameter;
  x264_t* encoder = x264_encoder_open(&p);
  if (!encoder) return kSessionBadParameter;
  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(encoder, &nals, &count) < 0) {
    x264_encoder_close(encoder);
    return kSessionBadParameter;
  }
  for (int i = 0; i < count; ++i) {
    int type = nals[i].i_type;
    // The first 4 bytes are the length prefix and are skipped. Units of other types, such as SEI,
    // are not kept.
    if ((type == NAL_SPS || type == NAL_PPS) && nals[i].i_payload > 4) {
      s.parameterSets.emplace_back(nals[i].p_payload + 4, nals[i].p_payload + nals[i].i_payload);
    }
  }
  // Reads back what x264 really uses after its own adjustments, so later reconfigurations start
  // from there.
  x264_encoder_parameters(encoder, &p);
  s.encoder = encoder;
  s.params = p;
  s.applied = s.properties;
  s.prepared = true;
  return kSessionOk;
}

int32_t H264CompressionSession::EncodeFrame(std::shared_ptr<PixelBuffer> buffer, int64_t pts,
                                            bool forceKeyFrame,
                                            const CompressionProperties* frameProperties) {
  Impl& s = *impl_;
  if (s.invalidated.load()) return kSessionInvalidated;
  if (!s.prepared) return kSessionBadParameter;
  if (!buffer || buffer->width() != s.width || buffer->height() != s.height ||
      buffer->format() != PixelFormat::kI420) {
    return kSessionBadParameter;
  }
  // Counts only frames that passed the checks above. With failFromFrame at 3, frames 0 to 2 are
  // queued and frame 3 onwards fails by return value alone, with no callback.
  int number = s.submitted++;
  SessionFaults faults = CurrentSessionFaults();
  if (faults.failFromFrame >= 0 && number >= faults.failFromFrame) return kSessionEncodeFailed;
  // Per-frame properties replace the session's set as a whole rather than merging with it. They
  // are copied, so the caller's structure need not outlive the call.
  CompressionProperties p = frameProperties ? *frameProperties : s.properties;
  auto impl = impl_;
  bool posted = s.queue.post([impl, buffer = std::move(buffer), pts, forceKeyFrame, p] {
    impl->Encode(buffer, pts, forceKeyFrame, p);
  });
  return posted ? kSessionOk : kSessionInvalidated;
}

void H264CompressionSession::CompleteFrames() {
  // The queue is serial, so an empty task finishes only after the frames posted before it.
  impl_->queue.postAndWait([] {});
}

void H264CompressionSession::Invalidate() {
  Impl& s = *impl_;
  // The exchange turns a second call, such as the destructor's, into a no-op. The flag goes up
  // before the shutdown so that a frame still run from the queue answers kSessionInvalidated
  // instead of encoding, and the encoder is closed last because queued tasks use it.
  if (s.invalidated.exchange(true)) return;
  s.queue.shutdown();
  if (s.encoder) x264_encoder_close(s.encoder);
  s.encoder = nullptr;
}

const CompressionProperties& H264CompressionSession::propertiesForTesting() const {
  return impl_->properties;
}

bool H264CompressionSession::isOnSessionQueue() const { return impl_->queue.isCurrent(); }

}  // namespace platform::video
