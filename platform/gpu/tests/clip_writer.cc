/*
 * Paints frames pixel by pixel through a callback, converts them to 4:2:0 YUV and encodes them as
 * MPEG-4 into a container. writeTestClip opens the muxer and encoder, writes the header, passes
 * one reused frame at a time through drain, then flushes and writes the trailer. ClipWriterState
 * owns the FFmpeg objects, so an early return at any step releases what exists by then.
 */
#include "platform/gpu/tests/clip_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::gpu::testing {

namespace {

// Clamps before narrowing, since a bare cast would wrap 256 to 0.
std::uint8_t clipByte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

struct ClipWriterState {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  AVStream* stream = nullptr;
  // The free calls accept null members, so a half-finished setup is fine. The stream belongs to
  // the format context and goes with it.
  ~ClipWriterState() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format != nullptr) {
      if (format->pb != nullptr) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
  // Sends one frame, or null to flush, then writes packets until the encoder wants more input
  // (EAGAIN) or is empty (EOF); both count as success.
  bool drain(bool flush) {
    if (avcodec_send_frame(codec, flush ? nullptr : frame) < 0) return false;
    while (true) {
      const int r = avcodec_receive_packet(codec, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      // Writing the header may change the stream's time base, so encoder ticks are converted: tick
      // 3 at 1/10 s becomes 300 in a 1/1000 s base.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(format, packet) < 0) return false;
    }
  }
};

}  // namespace

bool writeTestClip(const std::string& path, int width, int height, int fps, int frames,
                   const ClipPainter& paint) {
  ClipWriterState s;
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "clip writer: %s (%s)\n", what, path.c_str());
    return false;
  };
  if (avformat_alloc_output_context2(&s.format, nullptr, nullptr, path.c_str()) < 0) {
    return fail("no container");
  }
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (encoder == nullptr) return fail("no MPEG-4 encoder");
  s.stream = avformat_new_stream(s.format, nullptr);
  s.codec = avcodec_alloc_context3(encoder);
  if (s.stream == nullptr || s.codec == nullptr) return fail("no stream");
  s.codec->width = width;
  s.codec->height = height;
  s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick is one frame, which lets the frame number serve as pts below.
  s.codec->time_base = AVRational{1, fps};
  s.codec->framerate = AVRational{fps, 1};
  s.codec->gop_size = 5;
  s.codec->bit_rate = 2'000'000;
  s.codec->qmin = s.codec->qmax = 2;
  // Must be set before the encoder opens, so that its headers land in the extradata copied to the
  // stream.
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) {
    s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (avcodec_open2(s.codec, encoder, nullptr) < 0) return fail("encoder did not open");
  if (avcodec_parameters_from_context(s.stream->codecpar, s.codec) < 0) return fail("params");
  s.stream->time_base = s.codec->time_base;
  s.stream->avg_frame_rate = AVRational{fps, 1};
  if (avio_open(&s.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return fail("cannot write");
  if (avformat_write_header(s.format, nullptr) < 0) return fail("header");
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  s.frame->format = AV_PIX_FMT_YUV420P;
  s.frame->width = width;
  s.frame->height = height;
  if (av_frame_get_buffer(s.frame, 0) < 0) return fail("frame buffer");
  for (int f = 0; f < frames; ++f) {
    // The encoder may still hold the last frame's buffer; this gives a private copy before
    // painting over it.
    if (av_frame_make_writable(s.frame) < 0) return fail("frame not writable");
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t rgb[3] = {0, 0, 0};
        paint(f, x, y, rgb);
        const double r = rgb[0], g = rgb[1], b = rgb[2];
        // BT.601 limited range, as decoders expect by default.
        s.frame->data[0][y * s.frame->linesize[0] + x] =
            clipByte(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0);
        // One chroma sample serves a 2 x 2 block and is taken from its top left pixel: (6, 4)
        // fills chroma (3, 2).
        if ((x % 2) == 0 && (y % 2) == 0) {
          s.frame->data[1][(y / 2) * s.frame->linesize[1] + x / 2] =
              clipByte(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0);
          s.frame->data[2][(y / 2) * s.frame->linesize[2] + x / 2] =
              clipByte(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0);
        }
      }
    }
    s.frame->pts = f;
    if (!s.drain(false)) return fail("encode");
  }
  if (!s.drain(true)) return fail("flush");
  if (av_write_trailer(s.format) < 0) return fail("trailer");
  return true;
}

}  // namespace platform::gpu::testing
