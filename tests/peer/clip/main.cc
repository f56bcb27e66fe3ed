// peer_clip_maker <out.mp4>: writes the lesson clip described in LessonClip.h. The file is
// written beside the target under a temporary name and renamed at the end, so a failed run
// leaves no half clip for the build to take as done.
// peer_clip_maker --clap <out.mp3>: writes the clap sound the client carries in its resources
// (client/resources/Clap.mp3, made once with this and committed): 0.3 s of decaying noise,
// 44.1 kHz mono MP3.
// peer_clip_maker --empty-video <out.mp4>: an MP4 whose one track is H.264 of the clip's size
// with no sample at all (the track is written up front, as a fragmented file does), the kind
// of damaged lesson file a player must fail on rather than wait for a first picture for ever.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/peer/clip/LessonClip.h"

namespace {

using peer::LessonClip;

// Holds the FFmpeg objects of one MP4 while it is made. The order is open, writeVideo, writeAudio,
// then the trailer, which main writes; each step returns false on failure and the destructor frees
// whatever exists by then. All the video is encoded before the audio: the interleaving writer
// holds packets back and orders them by time across the two streams.
struct ClipWriter {
  AVFormatContext* out = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  AVPacket* packet = nullptr;

  // Also runs after an open that failed half way: the free functions accept null pointers. The
  // file handle is closed by hand because freeing the format context does not close it; the
  // streams belong to that context and go with it.
  ~ClipWriter() {
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    av_packet_free(&packet);
    if (out) {
      if (out->pb) avio_closep(&out->pb);
      avformat_free_context(out);
    }
  }

  // Returns false so that a caller can report and leave in one statement. FFmpeg's own text is
  // added only for a negative code.
  bool fail(const char* what, int err = 0) {
    char text[128] = "";
    if (err < 0) av_strerror(err, text, sizeof text);
    std::fprintf(stderr, "peer_clip_maker: %s %s\n", what, text);
    return false;
  }

  // Sends one frame (or the flush, nullptr) and writes every packet that comes out.
  bool encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
    int err = avcodec_send_frame(codec, frame);
    if (err < 0) return fail("encode", err);
    // Draining until the encoder asks for more input (EAGAIN) or has ended (EOF, after the flush)
    // leaves it ready to take the next frame.
    for (;;) {
      err = avcodec_receive_packet(codec, packet);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
      if (err < 0) return fail("encode", err);
      // The muxer may change a stream's time base when it writes the header, so times are
      // converted here. With a stream base of 1/12800, video frame 1 in units of 1/25 s becomes
      // 512.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // This call takes over the packet's data and leaves the packet blank, so one packet serves
      // the whole run.
      err = av_interleaved_write_frame(out, packet);
      if (err < 0) return fail("write packet", err);
    }
  }

  // `withAudio` false: the H.264 track only, written up front with no sample (for --empty-video).
  bool open(const std::string& path, bool withAudio = true) {
    packet = av_packet_alloc();
    // The format is named outright, so it does not depend on the path's extension.
    int err = avformat_alloc_output_context2(&out, nullptr, "mp4", path.c_str());
    if (err < 0 || !packet) return fail("output", err);

    // libx264 is preferred because the preset, crf and x264-params options below are its own.
    // Their results are not checked, so another H.264 encoder goes on without them.
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!h264) return fail("no H.264 encoder in libavcodec");
    video = avcodec_alloc_context3(h264);
    video->width = LessonClip::kWidth;
    video->height = LessonClip::kHeight;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, which lets writeVideo use the frame index as the timestamp.
    video->time_base = AVRational{1, LessonClip::kFramesPerSecond};
    video->framerate = AVRational{LessonClip::kFramesPerSecond, 1};
    video->gop_size = LessonClip::kKeyFrameInterval;
    // Without B-frames the packets come out in display order.
    video->max_b_frames = 0;
    // MP4 keeps the codec's parameter sets in the file's index rather than in the stream. The flag
    // must be set before the encoder is opened, as opening produces that data.
    video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(video->priv_data, "preset", "ultrafast", 0);
    av_opt_set(video->priv_data, "crf", "18", 0);
    // Equal longest and shortest key intervals, with scene-cut detection off, pin the key frames
    // to frames 0 and 25.
    av_opt_set(video->priv_data, "x264-params", "keyint=25:min-keyint=25:scenecut=0", 0);
    err = avcodec_open2(video, h264, nullptr);
    if (err < 0) return fail("open H.264 encoder", err);
    videoStream = avformat_new_stream(out, nullptr);
    // Copied only after the encoder is open, so that the parameters include the header data it has
    // just made.
    avcodec_parameters_from_context(videoStream->codecpar, video);
    videoStream->time_base = video->time_base;

    // empty_moov writes the index at once, before any sample exists, so the file describes an
    // H.264 track although no frame ever follows.
    if (!withAudio) return writeHeader(path, "+empty_moov");

    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return fail("no AAC encoder in libavcodec");
    audio = avcodec_alloc_context3(aac);
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio->sample_rate = LessonClip::kAudioRate;
    av_channel_layout_default(&audio->ch_layout, LessonClip::kAudioChannels);
    audio->bit_rate = 64000;
    // One tick is one sample, so writeAudio can use the sample position as the timestamp.
    audio->time_base = AVRational{1, LessonClip::kAudioRate};
    audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    err = avcodec_open2(audio, aac, nullptr);
    if (err < 0) return fail("open AAC encoder", err);
    audioStream = avformat_new_stream(out, nullptr);
    avcodec_parameters_from_context(audioStream->codecpar, audio);
    audioStream->time_base = audio->time_base;
    // faststart moves the index to the front in a second pass while the trailer is written; until
    // then the file is not in its final layout.
    return writeHeader(path, "+faststart");
  }

  // Called once all streams are added, since the header fixes the set of streams.
  bool writeHeader(const std::string& path, const char* movflags) {
    int err = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (err < 0) return fail("create file", err);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", movflags, 0);
    err = avformat_write_header(out, &options);
    // The header call leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    if (err < 0) return fail("write header", err);
    return true;
  }

  // The bars with the box at its place for frame `index`, RGB24.
  static void paint(int index, std::vector<std::uint8_t>& rgb) {
    const int w = LessonClip::kWidth;
    const int h = LessonClip::kHeight;
    const int span = w - LessonClip::kBoxSize;
    // Dividing by the last index makes the box touch both edges: frame 0 gives 0, frame 25 gives
    // 280 * 25 / 49 = 142 and frame 49 gives 280. Multiplying first keeps the integer division
    // from losing the movement.
    const int boxX = span * index / (LessonClip::kFrames - 1);
    // Centres the box in the 60-row band: 180 + (60 - 40) / 2 = 190, so it covers rows 190 to 229.
    const int boxY = LessonClip::kBandTop + (h - LessonClip::kBandTop - LessonClip::kBoxSize) / 2;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        // The eight bars of 40 pixels fill the width of 320 exactly; a wider picture or narrower
        // bars would index past the table.
        const auto& bar = LessonClip::kBars[x / LessonClip::kBarWidth];
        bool inBand = y >= LessonClip::kBandTop;
        bool inBox = inBand && x >= boxX && x < boxX + LessonClip::kBoxSize && y >= boxY &&
                     y < boxY + LessonClip::kBoxSize;
        if (inBox) {
          p[0] = p[1] = p[2] = 128;
        } else if (inBand) {
          p[0] = p[1] = p[2] = 16;
        } else {
          p[0] = bar[0];
          p[1] = bar[1];
          p[2] = bar[2];
        }
      }
    }
  }

  bool writeVideo() {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = LessonClip::kWidth;
    frame->height = LessonClip::kHeight;
    bool ok = av_frame_get_buffer(frame, 0) >= 0;
    SwsContext* sws = sws_getContext(LessonClip::kWidth, LessonClip::kHeight, AV_PIX_FMT_RGB24,
                                     LessonClip::kWidth, LessonClip::kHeight, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    ok = ok && sws;
    std::vector<std::uint8_t> rgb(static_cast<size_t>(LessonClip::kWidth) * LessonClip::kHeight *
                                  3);
    for (int i = 0; ok && i < LessonClip::kFrames; ++i) {
      // The encoder may still hold the previous picture, so the frame gets its own buffer again
      // before it is painted over.
      ok = av_frame_make_writable(frame) >= 0;
      paint(i, rgb);
      const std::uint8_t* src[1] = {rgb.data()};
      const int srcStride[1] = {LessonClip::kWidth * 3};
      sws_scale(sws, src, srcStride, 0, LessonClip::kHeight, frame->data, frame->linesize);
      frame->pts = i;
      ok = ok && encode(video, videoStream, frame);
    }
    // The flush brings out the frames the encoder still holds; without it the end of the clip
    // could be missing.
    ok = ok && encode(video, videoStream, nullptr);
    sws_freeContext(sws);
    av_frame_free(&frame);
    return ok || fail("video frames");
  }

  bool writeAudio() {
    // 44100 * 50 / 25 = 88200 samples, the same 2 s as the video.
    const int total = LessonClip::kAudioRate * LessonClip::kFrames / LessonClip::kFramesPerSecond;
    AVFrame* frame = av_frame_alloc();
    bool ok = true;
    // With AAC's usual 1024 samples per frame this makes 87 rounds, the last with only 136
    // samples.
    for (int at = 0; ok && at < total; at += audio->frame_size) {
      // The unref at the end of each round resets the frame, so its format, length, layout and
      // rate are set again every time.
      frame->format = audio->sample_fmt;
      frame->nb_samples = std::min(audio->frame_size, total - at);
      av_channel_layout_copy(&frame->ch_layout, &audio->ch_layout);
      frame->sample_rate = audio->sample_rate;
      ok = av_frame_get_buffer(frame, 0) >= 0;
      for (int c = 0; ok && c < LessonClip::kAudioChannels; ++c) {
        float* samples = reinterpret_cast<float*>(frame->data[c]);
        for (int i = 0; i < frame->nb_samples; ++i) {
          // The phase comes from the position in the whole clip, not in the frame, so the tone
          // runs on without a click at frame borders.
          samples[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * LessonClip::kToneHz *
                                                          (at + i) / LessonClip::kAudioRate));
        }
      }
      frame->pts = at;
      ok = ok && encode(audio, audioStream, frame);
      av_frame_unref(frame);
    }
    ok = ok && encode(audio, audioStream, nullptr);
    av_frame_free(&frame);
    return ok || fail("audio frames");
  }
};

// A short burst of noise with a fast decay, from a fixed seed so that every run gives the same
// file.
bool writeClap(const std::string& path) {
  constexpr int kRate = 44100;
  // 44100 * 3 / 10 = 13230 samples, or 0.3 s.
  constexpr int kSamples = kRate * 3 / 10;
  AVFormatContext* out = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const AVCodec* mp3 = avcodec_find_encoder_by_name("libmp3lame");
  // From here ok carries the result: after the first failure the later steps are skipped and
  // control still reaches the one cleanup at the end. A libavcodec without libmp3lame ends here.
  bool ok = packet && frame && mp3 &&
            avformat_alloc_output_context2(&out, nullptr, "mp3", path.c_str()) >= 0;
  AVStream* stream = nullptr;
  if (ok) {
    codec = avcodec_alloc_context3(mp3);
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = kRate;
    av_channel_layout_default(&codec->ch_layout, 1);
    codec->bit_rate = 64000;
    codec->time_base = AVRational{1, kRate};
    ok = avcodec_open2(codec, mp3, nullptr) >= 0;
  }
  if (ok) {
    stream = avformat_new_stream(out, nullptr);
    avcodec_parameters_from_context(stream->codecpar, codec);
    stream->time_base = codec->time_base;
    ok = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(out, nullptr) >= 0;
  }
  std::uint32_t seed = 0x1234567u;
  // Writes out every packet that is ready, as ClipWriter::encode does. It uses the codec and the
  // stream, so it is called only while ok holds.
  auto drain = [&]() {
    for (;;) {
      int err = avcodec_receive_packet(codec, packet);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
      if (err < 0) return false;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(out, packet) < 0) return false;
    }
  };
  // The encoder sets frame_size when it opens; the step runs only after a round has started, so
  // the codec exists by then.
  for (int at = 0; ok && at < kSamples; at += codec->frame_size) {
    frame->format = codec->sample_fmt;
    frame->nb_samples = std::min(codec->frame_size, kSamples - at);
    av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
    frame->sample_rate = kRate;
    ok = av_frame_get_buffer(frame, 0) >= 0;
    float* samples = ok ? reinterpret_cast<float*>(frame->data[0]) : nullptr;
    for (int i = 0; ok && i < frame->nb_samples; ++i) {
      // Unsigned arithmetic wraps at 32 bits, which this generator relies on.
      seed = seed * 1664525u + 1013904223u;
      // The upper 24 bits fit a float exactly; dividing by 2^24 gives 0 up to but not including 1,
      // which is then stretched to -1 up to 1.
      float noise = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
      // The level falls by a factor of e every 1764 samples (40 ms). At the end that is e^-7.5,
      // about 0.0006, so the sound stops without a click.
      samples[i] = 0.8f * noise * std::exp(-static_cast<float>(at + i) / (kRate * 0.04f));
    }
    frame->pts = at;
    ok = ok && avcodec_send_frame(codec, frame) >= 0 && drain();
    av_frame_unref(frame);
  }
  // The trailer is written only after a full flush.
  ok = ok && avcodec_send_frame(codec, nullptr) >= 0 && drain() && av_write_trailer(out) >= 0;
  if (!ok) std::fprintf(stderr, "peer_clip_maker: could not write the clap sound\n");
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  if (out) {
    if (out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
  }
  return ok;
}

}  // namespace

// Exits with 0 on success, 1 when the file could not be made and 2 for a wrong command line.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--clap") {
    av_log_set_level(AV_LOG_ERROR);
    return writeClap(argv[2]) ? 0 : 1;
  }
  const bool emptyVideo = argc == 3 && std::string(argv[1]) == "--empty-video";
  if (argc != 2 && !emptyVideo) {
    std::fprintf(stderr, "usage: peer_clip_maker [--empty-video] <out.mp4>\n");
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  const std::string target = argv[argc - 1];
  // Beside the target, so the rename below stays within one file system.
  const std::string temporary = target + ".part.mp4";
  bool ok;
  {
    // The inner scope destroys the writer, and so closes the file, before it is renamed or
    // removed.
    ClipWriter writer;
    ok = emptyVideo ? writer.open(temporary, /*withAudio=*/false)
                    : writer.open(temporary) && writer.writeVideo() && writer.writeAudio();
    if (ok) {
      int err = av_write_trailer(writer.out);
      ok = err >= 0 || writer.fail("write trailer", err);
    }
  }
  if (ok && std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::perror("peer_clip_maker: rename");
    ok = false;
  }
  if (!ok) std::remove(temporary.c_str());
  return ok ? 0 : 1;
}
