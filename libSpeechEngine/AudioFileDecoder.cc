/*
 * Decodes the best audio stream of a file to 16-bit stereo PCM at the rate the caller asks for.
 * Data moves from the demuxer through the decoder and the resampler into a FIFO, and a read pumps
 * packets along that path only until the FIFO holds the frames it wants. `Impl` owns the FFmpeg
 * objects, and a null `format` in it means that no file is open. A seek has to empty the stages
 * behind the demuxer, or old samples would be heard at the new place. The wrapper class at the end
 * creates the reader on the first open and turns its results into plain integers.
 */
#include "libSpeechEngine/AudioFileDecoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace VELM_AACLIB_SDK {

namespace {

constexpr int kAudioFileChannelBytes = 38400;
// Two bytes a sample make 38400 / 2 = 19200 frames, which is 0.4 s at 48000 Hz.
constexpr int kAudioFileMaxFrames = kAudioFileChannelBytes / 2;

}  // namespace

struct VELMAudioDecoder::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  bool eof = false;
  // Counted at the file's own rate; stays 0 when neither the stream nor the container gives a
  // duration.
  std::int64_t totalFrames = 0;
  int fileRate = 0;
  int fileChannels = 0;
  int fileBits = 0;
  int clientRate = 0;
  std::vector<std::int16_t> left, right;  // the client buffers, 38400 bytes each
  std::vector<std::int16_t> convertLeft, convertRight;

  // Needs an open codec and `clientRate`. Building the resampler anew also drops the samples an
  // old one still held, which is why a seek calls this too.
  bool OpenSwr() {
    swr_free(&swr);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16P, clientRate, &codec->ch_layout,
                            codec->sample_fmt, codec->sample_rate, 0, nullptr) < 0) {
      return false;
    }
    if (codec->ch_layout.nb_channels == 1) {
      // A mono file plays at its own level on both sides (the default mix lowers it by 3 dB).
      const double both[2] = {1.0, 1.0};
      // One row for each output side and one column for the mono input, hence a stride of 1. The
      // matrix must be set before `swr_init`.
      swr_set_matrix(swr, both, 1);
    }
    return swr_init(swr) >= 0;
  }

  // Converts `in` (null: the resampler's tail) into the FIFO.
  void Push(const AVFrame* in) {
    const int inSamples = in != nullptr ? in->nb_samples : 0;
    // An upper bound that includes samples the resampler still holds, so a call with no input gets
    // room for the tail as well.
    const int room = swr_get_out_samples(swr, inSamples);
    if (room <= 0) return;
    convertLeft.resize(static_cast<size_t>(room));
    convertRight.resize(static_cast<size_t>(room));
    std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(convertLeft.data()),
                            reinterpret_cast<std::uint8_t*>(convertRight.data())};
    const int got = swr_convert(
        swr, out, room,
        in != nullptr ? const_cast<const std::uint8_t**>(in->extended_data) : nullptr, inSamples);
    // The FIFO grows when it is full, so its initial size does not limit how much one packet may
    // add.
    if (got > 0) av_audio_fifo_write(fifo, reinterpret_cast<void**>(out), got);
  }

  void Drain() {
    // Taking out the frames that are ready after each packet leaves the decoder able to accept the
    // next one.
    while (avcodec_receive_frame(codec, frame) == 0) {
      Push(frame);
      av_frame_unref(frame);
    }
  }

  // Decodes until the FIFO holds `want` frames or the file ends.
  void Fill(int want) {
    // Whole packets are decoded, so the FIFO may end up with more than `want`; the surplus serves
    // the next read. A 1024-frame packet at 44100 Hz gives about 1114 frames at 48000 Hz, so a
    // read of 480 leaves about 634.
    while (av_audio_fifo_size(fifo) < want && !eof) {
      if (av_read_frame(format, packet) < 0) {
        // A read error counts as the end of the file too. The null packet makes the decoder give
        // up its delayed frames, and these must pass through the resampler before its own tail is
        // pushed.
        avcodec_send_packet(codec, nullptr);
        Drain();
        Push(nullptr);
        eof = true;
        break;
      }
      // A packet the decoder rejects is skipped and decoding goes on with the next one.
      if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) Drain();
      av_packet_unref(packet);
    }
  }

  void Close() {
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    swr_free(&swr);
    // This call does not clear the pointer as the other free functions here do; without the null
    // below, a second `Close` would free the FIFO again.
    if (fifo != nullptr) av_audio_fifo_free(fifo);
    fifo = nullptr;
    av_packet_free(&packet);
    av_frame_free(&frame);
    stream = -1;
    eof = false;
    totalFrames = 0;
    fileRate = fileChannels = fileBits = clientRate = 0;
    left.clear();
    right.clear();
  }
};

VELMAudioDecoder::VELMAudioDecoder() : m_impl(std::make_unique<Impl>()) {}

VELMAudioDecoder::~VELMAudioDecoder() { closeFile(); }

void VELMAudioDecoder::closeFile() { m_impl->Close(); }

bool VELMAudioDecoder::openFile(const char* path, int sampleRate) {
  // Comes before the argument check, so a call with a bad path or rate also closes the earlier
  // file.
  closeFile();
  Impl& m = *m_impl;
  if (path == nullptr || sampleRate <= 0) return false;
  bool ok = avformat_open_input(&m.format, path, nullptr, nullptr) == 0 &&
            avformat_find_stream_info(m.format, nullptr) >= 0;
  const AVCodec* decoder = nullptr;
  if (ok) {
    m.stream = av_find_best_stream(m.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    ok = m.stream >= 0 && decoder != nullptr;
  }
  if (ok) {
    const AVStream* st = m.format->streams[m.stream];
    m.codec = avcodec_alloc_context3(decoder);
    ok = m.codec != nullptr && avcodec_parameters_to_context(m.codec, st->codecpar) >= 0 &&
         avcodec_open2(m.codec, decoder, nullptr) == 0 && m.codec->sample_rate > 0;
    if (ok) {
      m.fileRate = m.codec->sample_rate;
      m.fileChannels = m.codec->ch_layout.nb_channels;
      // The stream's declared depth wins, such as 24 for 24-bit samples decoded into 32-bit words.
      // Otherwise the decoder's sample size is used: float output gives 4 * 8 = 32.
      m.fileBits = st->codecpar->bits_per_raw_sample > 0
                       ? st->codecpar->bits_per_raw_sample
                       : av_get_bytes_per_sample(m.codec->sample_fmt) * 8;
      // The stream's duration is in its own time base: 2500 ticks of 1/1000 s at 44100 Hz make
      // 110250 frames. The container's duration, in microseconds, is the fallback.
      if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        m.totalFrames = av_rescale_q(st->duration, st->time_base, AVRational{1, m.fileRate});
      } else if (m.format->duration > 0) {
        m.totalFrames = av_rescale(m.format->duration, m.fileRate, AV_TIME_BASE);
      }
    }
  }
  if (ok) {
    m.clientRate = sampleRate;
    m.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16P, 2, kAudioFileMaxFrames);
    m.packet = av_packet_alloc();
    m.frame = av_frame_alloc();
    ok = m.fifo != nullptr && m.packet != nullptr && m.frame != nullptr && m.OpenSwr();
  }
  if (!ok) {
    closeFile();
    return false;
  }
  // Sized once for the largest read, so the pointers handed out by `readFile` stay the same until
  // the file is closed; the next read overwrites the samples behind them.
  m.left.assign(kAudioFileMaxFrames, 0);
  m.right.assign(kAudioFileMaxFrames, 0);
  return true;
}

bool VELMAudioDecoder::readFile(int* frames, const std::int16_t** left,
                                const std::int16_t** right) {
  Impl& m = *m_impl;
  if (m.format == nullptr || frames == nullptr || *frames <= 0) return false;
  const int want = std::min(*frames, kAudioFileMaxFrames);
  m.Fill(want);
  void* planes[2] = {m.left.data(), m.right.data()};
  const int got = av_audio_fifo_read(m.fifo, planes, want);
  // Zero frames here means the end of the file, and `*frames` then keeps the caller's value.
  if (got <= 0) return false;
  *frames = got;
  if (left != nullptr) *left = m.left.data();
  if (right != nullptr) *right = m.right.data();
  return true;
}

bool VELMAudioDecoder::readFile(std::int16_t* out, int size, int* framesRead) {
  if (out == nullptr || size < 4) return false;
  // A stereo frame is 4 bytes. With 4096 bytes asked for and 300 frames left, 300 of 1024 frames
  // are filled and the last 724 * 4 = 2896 bytes are zeroed.
  int frames = size / 4;
  const std::int16_t* left = nullptr;
  const std::int16_t* right = nullptr;
  if (!readFile(&frames, &left, &right)) return false;
  for (int i = 0; i < frames; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
  // A short read at the end of the file leaves silence, not stale memory, behind its frames.
  std::memset(out + 2 * frames, 0, static_cast<size_t>(size / 4 - frames) * 4);
  if (framesRead != nullptr) *framesRead = frames;
  return true;
}

int VELMAudioDecoder::getKBitRate() const {
  return m_impl->format != nullptr ? static_cast<int>(m_impl->format->bit_rate / 1000) : 0;
}

int VELMAudioDecoder::getTotalFrames() const { return static_cast<int>(m_impl->totalFrames); }

int VELMAudioDecoder::getRealTotalFrames() const {
  if (m_impl->fileRate <= 0) return 0;
  // Multiplies in 64 bits before dividing to keep precision: 441000 frames at 44100 Hz become
  // 480000 at 48000 Hz.
  return static_cast<int>(m_impl->totalFrames * m_impl->clientRate / m_impl->fileRate);
}

// `frame` counts at the file's rate, not the client's. The backward flag lets the demuxer land
// before the target, and reading resumes from where it lands.
bool VELMAudioDecoder::seekToFrameOffset(std::int64_t frame) {
  Impl& m = *m_impl;
  if (m.format == nullptr || frame < 0) return false;
  const AVStream* st = m.format->streams[m.stream];
  const std::int64_t ts = av_rescale_q(frame, AVRational{1, m.fileRate}, st->time_base);
  if (av_seek_frame(m.format, m.stream, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
  // Besides dropping old frames, the flush lets a decoder that was drained at the end of the file
  // accept packets again.
  avcodec_flush_buffers(m.codec);
  av_audio_fifo_reset(m.fifo);
  m.eof = false;
  return m.OpenSwr();
}

int VELMAudioDecoder::getFileSampleRate() const { return m_impl->fileRate; }
int VELMAudioDecoder::getFileChannels() const { return m_impl->fileChannels; }
int VELMAudioDecoder::getFileBits() const { return m_impl->fileBits; }
int VELMAudioDecoder::getClientSampleRate() const { return m_impl->clientRate; }
int VELMAudioDecoder::getClientChannels() const { return m_impl->format != nullptr ? 2 : 0; }
int VELMAudioDecoder::getClientBits() const { return m_impl->format != nullptr ? 16 : 0; }

// ---- CiOSAudioFileDecoder ----

int CiOSAudioFileDecoder::OpenFile(const char* path) {
  if (!m_pReader) m_pReader = std::make_unique<VELMAudioDecoder>();
  return m_pReader->openFile(path, kOutputRate) ? 0 : -1;
}

int CiOSAudioFileDecoder::CloseFile() {
  if (m_pReader) m_pReader->closeFile();
  return 0;
}

int CiOSAudioFileDecoder::GetKBitRate() { return m_pReader ? m_pReader->getKBitRate() : 0; }

int CiOSAudioFileDecoder::GetTotalFrames() { return m_pReader ? m_pReader->getTotalFrames() : 0; }

int CiOSAudioFileDecoder::GetRealTotalFrames() {
  return m_pReader ? m_pReader->getRealTotalFrames() : 0;
}

int CiOSAudioFileDecoder::SeekToFrameOffset(std::int64_t frame) {
  if (!m_pReader) return -1;
  return m_pReader->seekToFrameOffset(frame) ? 1 : 0;
}

int CiOSAudioFileDecoder::ReadFile(std::int16_t* out, int bytes) {
  // A short last read still reports the full `bytes`, since the reader has padded it with silence;
  // the end shows as 0 on the next call.
  return m_pReader && m_pReader->readFile(out, bytes) ? bytes : 0;
}

void CiOSAudioFileDecoder::GetClientFormat(int* rate, int* channels, int* bits) {
  // True once a reader exists, even with its file closed; the reader's getters then give 0
  // themselves.
  const bool open = m_pReader != nullptr;
  if (rate != nullptr) *rate = open ? m_pReader->getClientSampleRate() : 0;
  if (channels != nullptr) *channels = open ? m_pReader->getClientChannels() : 0;
  if (bits != nullptr) *bits = open ? m_pReader->getClientBits() : 0;
}

void CiOSAudioFileDecoder::GetFileFormat(int* rate, int* channels, int* bits) {
  const bool open = m_pReader != nullptr;
  if (rate != nullptr) *rate = open ? m_pReader->getFileSampleRate() : 0;
  if (channels != nullptr) *channels = open ? m_pReader->getFileChannels() : 0;
  if (bits != nullptr) *bits = open ? m_pReader->getFileBits() : 0;
}

}  // namespace VELM_AACLIB_SDK
