/*
 * Plays decoded video pictures as a one-device camera. `DecodeClipPictures` turns a file into
 * tight I420 pictures, which a backend is built from and then loops through. `start` posts a first
 * `Tick` to the serial queue; each `Tick` scales one picture into a pooled NV12 buffer, hands it
 * to the handler and has `ScheduleNext` post the following one. Every start and stop takes a new
 * generation number, so a tick left over from an earlier run finds a mismatch and ends its chain.
 * State shared between callers and the queue is read and written under `mu_`, while scaling and
 * the handler run outside it.
 */
#include "tests/peer/live/teacher/ClipCaptureBackend.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>

#include "platform/Clock.h"

namespace teacher {

namespace {

std::string AvText(int err) {
  char text[128] = "";
  av_strerror(err, text, sizeof text);
  return text;
}

// Copies a decoded frame into a tight I420 picture (converting other layouts).
bool ToPicture(const AVFrame* frame, ClipPicture* out) {
  out->width = frame->width;
  out->height = frame->height;
  // Odd sizes are refused because the half-size chroma planes, `w / 2` by `h / 2`, would not cover
  // the last column or row.
  if (out->width <= 0 || out->height <= 0 || (out->width % 2) != 0 || (out->height % 2) != 0) {
    return false;
  }
  const int w = out->width;
  const int h = out->height;
  // Y, U and V lie one after another. A 4x2 picture takes 4 * 2 * 3 / 2 = 12 bytes: Y at 0, U at
  // 8, V at 10. `Tick` computes the same offsets when it reads the picture back.
  out->i420.resize(static_cast<std::size_t>(w) * h * 3 / 2);
  std::uint8_t* dst[4] = {out->i420.data(), out->i420.data() + w * h,
                          out->i420.data() + w * h + (w / 2) * (h / 2), nullptr};
  int dstStride[4] = {w, w / 2, w / 2, 0};
  SwsContext* sws = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                   AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  if (sws == nullptr) return false;
  sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride);
  sws_freeContext(sws);
  return true;
}

}  // namespace

std::vector<ClipPicture> DecodeClipPictures(const std::string& path, std::string* error,
                                            int maxFrames) {
  std::vector<ClipPicture> pictures;
  AVFormatContext* format = nullptr;
  int err = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
  if (err < 0) {
    *error = "cannot open " + path + ": " + AvText(err);
    return pictures;
  }
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int stream = -1;
  const AVCodec* decoder = nullptr;
  if ((err = avformat_find_stream_info(format, nullptr)) < 0 ||
      (stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0)) < 0) {
    *error = path + " has no video stream";
  } else if ((codec = avcodec_alloc_context3(decoder)) == nullptr ||
             avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) < 0 ||
             (err = avcodec_open2(codec, decoder, nullptr)) < 0) {
    *error = "cannot open the video decoder of " + path;
  } else {
    // Takes out every picture the decoder has ready. Pictures beyond `maxFrames`, or refused by
    // `ToPicture`, are dropped but must still be received, or the decoder would stay full and
    // accept no more packets.
    auto drain = [&] {
      while (avcodec_receive_frame(codec, frame) == 0) {
        ClipPicture picture;
        if (static_cast<int>(pictures.size()) < maxFrames && ToPicture(frame, &picture)) {
          pictures.push_back(std::move(picture));
        }
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == stream) {
        // A full decoder takes the packet once its pictures are out.
        while (avcodec_send_packet(codec, packet) == AVERROR(EAGAIN)) drain();
        drain();
      }
      av_packet_unref(packet);
    }
    // A null packet puts the decoder into its flush state, so the last `drain` also gets the
    // pictures it held back for reordering.
    avcodec_send_packet(codec, nullptr);
    drain();
    if (pictures.empty()) *error = path + ": no video frame decodes";
  }
  // Every branch after a successful open ends here, so failures release the same objects. The free
  // calls accept null pointers, which `codec` still is when no stream was found.
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return pictures;
}

ClipCaptureBackend::ClipCaptureBackend(std::vector<ClipPicture> pictures, std::string deviceName)
    : pictures_(std::move(pictures)),
      deviceName_(std::move(deviceName)),
      queue_("cameraProcessingQueue", &platform::Clock::process()) {}

// Queued ticks capture a bare `this`, so the run is ended and the queue shut down before the
// members go.
ClipCaptureBackend::~ClipCaptureBackend() {
  stop();
  queue_.shutdown();
}

std::vector<platform::video::CaptureDeviceInfo> ClipCaptureBackend::devices() {
  platform::video::CaptureDeviceInfo info;
  info.name = deviceName_;
  return {info};
}

// Fails without touching the current run when the index is not 0, the pool cannot be made or the
// handler is empty. On success during a run, the new generation replaces the old one.
// `frameIndex_` is not reset, so a restart goes on in the clip where it left off.
bool ClipCaptureBackend::start(int index, int width, int height, int fps, FrameHandler handler) {
  auto pool =
      platform::video::PixelBufferPool::Create(width, height, platform::video::PixelFormat::kNV12);
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (index != 0 || pool == nullptr || !handler || pictures_.empty()) return false;
    generation = ++generation_;
    running_ = true;
    // At least 1, since `ScheduleNext` divides by it.
    fps_ = fps > 0 ? fps : 1;
    handler_ = std::move(handler);
    pool_ = std::move(pool);
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    nextDue_ = platform::Clock::process().now();
  }
  queue_.post([this, generation] { Tick(generation); });
  return true;
}

void ClipCaptureBackend::stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    ++generation_;
    running_ = false;
    handler_ = nullptr;
  }
  // The empty task gets its turn only after a tick already running, so once `stop` returns the old
  // handler is no longer being called. From within the handler this wait would be for itself,
  // hence the `isCurrent` test.
  if (!queue_.isCurrent()) queue_.postAndWait([] {});
}

bool ClipCaptureBackend::isRunning() {
  std::lock_guard<std::mutex> g(mu_);
  return running_;
}

void ClipCaptureBackend::setRate(int fps) {
  if (fps <= 0) return;
  std::lock_guard<std::mutex> g(mu_);
  fps_ = fps;
}

// Takes effect at the next `Tick`, which scales to the size of the buffer it took, so a buffer
// from the former pool still fits. If no pool can be made, the former size stays.
void ClipCaptureBackend::setSize(int width, int height) {
  auto pool =
      platform::video::PixelBufferPool::Create(width, height, platform::video::PixelFormat::kNV12);
  if (pool == nullptr) return;
  std::lock_guard<std::mutex> g(mu_);
  pool_ = std::move(pool);
}

std::int64_t ClipCaptureBackend::framesSent() {
  std::lock_guard<std::mutex> g(mu_);
  return frameIndex_;
}

void ClipCaptureBackend::ScheduleNext(std::uint64_t generation) {
  const platform::Clock::TimePoint now = platform::Clock::process().now();
  std::chrono::nanoseconds delay;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (generation != generation_) return;
    // Pictures are due on a fixed grid, so the time each one takes to make does not stretch the
    // period. A camera that fell more than a period behind (a stalled machine) starts a new grid
    // rather than sending the missed pictures in a burst.
    const std::chrono::nanoseconds period(1'000'000'000LL / fps_);
    // At 25 fps the period is 40 ms. Due at 0 and done at 15, the next picture is due at 40, a
    // delay of 25. Done at 70, it stays due at 40 and goes out at once, with 80 following. Done at
    // 100, 40 + 40 < 100 moves the grid to 100.
    nextDue_ += period;
    if (nextDue_ + period < now) nextDue_ = now;
    delay = std::max<std::chrono::nanoseconds>(nextDue_ - now, std::chrono::nanoseconds(0));
  }
  queue_.postDelayed(delay, [this, generation] { Tick(generation); });
}

void ClipCaptureBackend::Tick(std::uint64_t generation) {
  FrameHandler handler;
  std::shared_ptr<platform::video::PixelBuffer> frame;
  std::int64_t n = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (generation != generation_ || !running_) return;
    frame = pool_->Take();
    n = frameIndex_++;
    // Copied so that it can be called without `mu_`, which is not recursive: a handler may then
    // call `stop` or `setRate` itself.
    handler = handler_;
  }
  if (frame != nullptr && handler) {
    // With 300 pictures, n = 299 shows the last one and n = 300 the first again. The index moves
    // on even when the pool gave no buffer.
    const ClipPicture& p = pictures_[static_cast<std::size_t>(n % pictures_.size())];
    const int w = p.width;
    const int h = p.height;
    const std::uint8_t* src[4] = {p.i420.data(), p.i420.data() + w * h,
                                  p.i420.data() + w * h + (w / 2) * (h / 2), nullptr};
    const int srcStride[4] = {w, w / 2, w / 2, 0};
    // NV12 has two planes, Y and interleaved UV, so the other two entries stay null.
    std::uint8_t* dst[4] = {frame->plane(0), frame->plane(1), nullptr, nullptr};
    const int dstStride[4] = {frame->pitch(0), frame->pitch(1), 0, 0};
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, frame->width(), frame->height(),
                                     AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (sws != nullptr) {
      sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
      sws_freeContext(sws);
      handler(frame);
    }
  }
  ScheduleNext(generation);
}

}  // namespace teacher
