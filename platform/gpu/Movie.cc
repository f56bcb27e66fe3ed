/*
 * Plays a video file as a chain of tasks on a serial queue: a step decodes one picture, delivers
 * it and posts the next step. A generation number ties each chain to the start that began it, so
 * steps left over from before a pause or restart return without effect. The mutex guards the flags
 * and counters but is not held while decoding or delivering. Delivery blocks the movie queue until
 * the processing queue has used the pixels, so the decoder cannot overwrite them meanwhile.
 */
#include "platform/gpu/Movie.h"

#include <GLES2/gl2.h>
#include <libyuv/convert_argb.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <cassert>
#include <cstdio>
#include <vector>

#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/gpu/Framebuffer.h"
#include "platform/gpu/ProcessingContext.h"

namespace platform::gpu {

// The libav state of one file and the last converted picture. Pointers stay null until open()
// reaches them and the libav free functions accept null, so the destructor also cleans up after an
// open that stopped halfway. Once set, `failed` stays set and next() gives no more pictures.
struct Movie::Decoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int stream = -1;
  AVRational timeBase{1, 1};
  // Used when the file states no usable rate: 40 ms is 25 frames per second.
  std::chrono::nanoseconds frameDuration{std::chrono::milliseconds(40)};
  bool draining = false;
  bool failed = false;
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
  FrameTime time = kInvalidFrameTime;

  ~Decoder() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  bool open(const std::string& path) {
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(format, nullptr) < 0) return false;
    const AVCodec* decoder = nullptr;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || decoder == nullptr) return false;
    AVStream* video = format->streams[stream];
    codec = avcodec_alloc_context3(decoder);
    if (codec == nullptr || avcodec_parameters_to_context(codec, video->codecpar) < 0) return false;
    if (avcodec_open2(codec, decoder, nullptr) < 0) return false;
    timeBase = video->time_base;
    // The average rate is preferred. At 30000/1001 the rescale below gives 1e9 × 1001 / 30000 =
    // 33,366,667 ns per frame.
    AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
      frameDuration = std::chrono::nanoseconds(av_rescale(1'000'000'000LL, rate.den, rate.num));
    }
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    return frame != nullptr && packet != nullptr;
  }

  // Decodes the next picture into `rgba`; false at the end of the file or on an error.
  bool next() {
    if (failed || codec == nullptr) return false;
    while (true) {
      // Asking for a picture before feeding a packet empties the decoder first, as one packet may
      // yield none or several. EAGAIN means it needs more input.
      const int received = avcodec_receive_frame(codec, frame);
      if (received == 0) return convert();
      if (received == AVERROR_EOF) return false;
      if (received != AVERROR(EAGAIN)) {
        failed = true;
        return false;
      }
      if (draining) return false;
      if (av_read_frame(format, packet) < 0) {
        // Any read failure counts as the end of input. The null packet makes the decoder give out
        // the pictures it still holds back, and after them it answers AVERROR_EOF.
        draining = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      // Packets of other streams, such as sound, are skipped, but each packet read must be
      // unreferenced before the next read.
      if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
    }
  }

  bool rewind() {
    if (codec == nullptr || av_seek_frame(format, stream, 0, AVSEEK_FLAG_BACKWARD) < 0) {
      return false;
    }
    // A drained decoder takes no packets until it is flushed, and pictures from before the seek
    // must not leak into the next loop.
    avcodec_flush_buffers(codec);
    draining = false;
    return true;
  }

  bool convert() {
    const int w = frame->width;
    const int h = frame->height;
    // Checked before the buffer is sized, which bounds it to 4096 × 4096 × 4 bytes, or 64 MiB.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
      failed = true;
      av_frame_unref(frame);
      return false;
    }
    width = w;
    height = h;
    rgba.resize(static_cast<size_t>(w) * h * 4);
    const int stride = w * 4;
    // Stays -1 for an unsupported pixel format, so that case ends in `failed` like a conversion
    // error.
    int result = -1;
    uint8_t* const* d = frame->data;
    const int* s = frame->linesize;
    switch (frame->format) {
      case AV_PIX_FMT_YUV420P:
        // libyuv names the channels from the high end of a little-endian word, so its ABGR is R,
        // G, B, A in memory, as GL_RGBA expects.
        result = libyuv::I420ToABGR(d[0], s[0], d[1], s[1], d[2], s[2], rgba.data(), stride, w, h);
        break;
      case AV_PIX_FMT_YUVJ420P:
        // The J variant is for full-range YUV; the I420 conversion would stretch its contrast.
        result = libyuv::J420ToABGR(d[0], s[0], d[1], s[1], d[2], s[2], rgba.data(), stride, w, h);
        break;
      case AV_PIX_FMT_YUV422P:
        result = libyuv::I422ToABGR(d[0], s[0], d[1], s[1], d[2], s[2], rgba.data(), stride, w, h);
        break;
      case AV_PIX_FMT_YUV444P:
        result = libyuv::I444ToABGR(d[0], s[0], d[1], s[1], d[2], s[2], rgba.data(), stride, w, h);
        break;
      case AV_PIX_FMT_NV12:
        result = libyuv::NV12ToABGR(d[0], s[0], d[1], s[1], rgba.data(), stride, w, h);
        break;
      default:
        std::fprintf(stderr, "movie: pixel format %d is not supported\n", frame->format);
        break;
    }
    const int64_t pts = frame->best_effort_timestamp;
    // Stream ticks become microseconds: pts 3003 at a time base of 1/90000 gives 33,367.
    time = pts == AV_NOPTS_VALUE ? kInvalidFrameTime
                                 : av_rescale_q(pts, timeBase, AVRational{1, 1'000'000});
    av_frame_unref(frame);
    if (result != 0) failed = true;
    return result == 0;
  }
};

Movie::Movie(std::string path, Clock* clock)
    : path_(std::move(path)),
      decoder_(std::make_unique<Decoder>()),
      queue_(std::make_unique<SerialQueue>("gpu.movie", clock ? clock : &Clock::process())) {
  // Waiting here means the file is open or marked failed when the constructor returns. After a
  // failure the first step finds no picture and clears playing_.
  queue_->postAndWait([this] {
    if (!decoder_->open(path_)) {
      std::fprintf(stderr, "movie: cannot open %s\n", path_.c_str());
      decoder_->failed = true;
    }
  });
}

Movie::~Movie() {
  assert(!ProcessingContext::shared().isProcessingThread());
  {
    std::lock_guard<std::mutex> lock(mu_);
    shouldRepeat_ = false;
    playing_ = false;
    // Makes queued steps return early, so none posts a successor.
    ++generation_;
  }
  queue_->shutdown();
  // Steps use the decoder, so it goes only after the queue has shut down.
  decoder_.reset();
  ProcessingContext::shared().runSync([this] {
    if (outputFramebuffer_) outputFramebuffer_->unlock();
    outputFramebuffer_.reset();
  });
}

void Movie::setShouldRepeat(bool repeat) {
  std::lock_guard<std::mutex> lock(mu_);
  shouldRepeat_ = repeat;
}

void Movie::setPlayAtActualSpeed(bool actualSpeed) {
  std::lock_guard<std::mutex> lock(mu_);
  actualSpeed_ = actualSpeed;
}

void Movie::startProcessing() {
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A second start while playing would put two chains on one decoder.
    if (playing_) return;
    playing_ = true;
    generation = ++generation_;
  }
  queue_->post([this, generation] { step(generation); });
}

void Movie::endProcessing() {
  std::lock_guard<std::mutex> lock(mu_);
  playing_ = false;
  ++generation_;
}

bool Movie::isPlaying() const {
  std::lock_guard<std::mutex> lock(mu_);
  return playing_;
}

int Movie::framesDeliveredForTesting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return framesDelivered_;
}

int Movie::loopsForTesting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return loops_;
}

void Movie::flushForTesting() {
  queue_->postAndWait([] {});
}

void Movie::step(std::uint64_t generation) {
  bool repeat = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (generation != generation_) return;
    repeat = shouldRepeat_;
  }
  bool decoded = decoder_->next();
  // Only a plain end of file loops; a failed decoder does not. The rewind is tried once per step,
  // so a file without pictures stops instead of spinning.
  if (!decoded && repeat && !decoder_->failed && decoder_->rewind()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++loops_;
    }
    decoded = decoder_->next();
  }
  if (!decoded) {
    std::lock_guard<std::mutex> lock(mu_);
    // If playback was restarted during the decode, playing_ belongs to the newer chain and must
    // stay set.
    if (generation == generation_) playing_ = false;
    return;
  }
  {
    // A pause that arrived while decoding delivers nothing more.
    std::lock_guard<std::mutex> lock(mu_);
    if (generation != generation_) return;
  }
  deliver();
  std::chrono::nanoseconds delay{0};
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Counted before the check, since the frame has gone out even if a pause came during delivery.
    ++framesDelivered_;
    if (generation != generation_) return;
    // Without actual speed the delay stays zero, yet the next step still goes through the queue,
    // so other tasks get a turn between frames.
    if (actualSpeed_) delay = decoder_->frameDuration;
  }
  queue_->postDelayed(delay, [this, generation] { step(generation); });
}

void Movie::deliver() {
  ProcessingContext& context = ProcessingContext::shared();
  context.runSync([this, &context] {
    const Size size{static_cast<double>(decoder_->width), static_cast<double>(decoder_->height)};
    if (outputFramebuffer_) outputFramebuffer_->unlock();
    // Texture-only with default options, so frames of an unchanged size can reuse a texture that
    // has returned to the cache.
    outputFramebuffer_ = context.framebufferCache().fetch(size, TextureOptions{}, true);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, outputFramebuffer_->texture());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, decoder_->width, decoder_->height, GL_RGBA,
                    GL_UNSIGNED_BYTE, decoder_->rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    std::shared_ptr<Framebuffer> frame = std::move(outputFramebuffer_);
    deliverToTargets(frame, size);
    // Gives up the lock taken by fetch(). From here only locks taken by others keep the texture
    // out of the cache during the announcement.
    frame->unlock();
    announceToTargets(decoder_->time);
  });
}

}  // namespace platform::gpu
