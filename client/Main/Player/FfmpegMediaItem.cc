/*
 * Plays a web address or a local file with FFmpeg, keeping pictures in step with the sound. A
 * worker thread reads and decodes into a picture queue and a sound ring, a second thread feeds the
 * ring to the audio sink, and a 10 ms tick on the main loop takes the pictures that are due and
 * detects the end. One mutex guards the shared queues and flags. Each seek raises a serial number,
 * and data decoded for an older serial is dropped. Results reach the item through closures posted
 * to the main loop, which do nothing once the item is destroyed.
 */
#include "client/Main/Player/FfmpegMediaItem.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "client/ClientSettings.h"
#include "client/Main/Player/AudioSink.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/RunningThreads.h"
#include "platform/Settings.h"

namespace lantrel {
namespace {

using std::chrono::microseconds;

constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
// The protocols FFmpeg may use for a web address, including those reached through a redirect or a
// playlist. "file" is not among them, so a remote playlist cannot name a local file.
constexpr const char* kProtocolWhitelist = "http,https,tcp,tls,crypto";
// Pictures decoded ahead: the usual bound, and the bound while the sound ring is nearly dry
// (the sound clock then stands still, and only reading on brings sound).
constexpr size_t kPicturesAhead = 12;
// The higher bound matters for files that store a long run of pictures before the matching sound.
// With 12 pictures queued and a dry ring, the clock would stand still, no picture would fall due,
// and the worker would wait forever for room.
constexpr size_t kPicturesAheadHard = 48;
// 96 000 frames, or 192 000 samples for two channels.
constexpr size_t kRingFrames = AudioSink::kSampleRate * 2;      // 2 s of sound decoded ahead
constexpr size_t kRingLowFrames = AudioSink::kSampleRate / 10;  // 100 ms
constexpr size_t kSoundChunkFrames = 1024;                      // one write to the sink
constexpr std::chrono::milliseconds kTick{10};                  // presentation tick
constexpr microseconds kLoadedStep{100'000};  // "loadedTimeRanges" posts at least this far apart

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool isReserved(unsigned char c) {
  static constexpr std::string_view kReserved = ":/?#[]@!$&'()*+,;=";
  return kReserved.find(static_cast<char>(c)) != std::string_view::npos;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length test comes before the two look-aheads, so a percent sign at the end of the text, as
// in "100%", is no escape and reads nothing past it.
bool isEscapeAt(const std::string& s, size_t i) {
  return s[i] == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2]);
}

// A percent sign passes only as the start of a full escape. The two hex digits after it are then
// checked as ordinary characters, which they satisfy.
bool holdsOnlyUrlCharacters(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (!isEscapeAt(s, i)) return false;
      continue;
    }
    if (!isUnreserved(c) && !isReserved(c)) return false;
  }
  return true;
}

// Leaves valid escapes alone, so text that is partly encoded is not encoded twice: "a b%20c%"
// becomes "a%20b%20c%25". Bytes outside ASCII are encoded one by one, so a two-byte UTF-8 letter
// gives two escapes. The unsigned type keeps the shift below within the digit table.
std::string percentEncodeOnce(const std::string& s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (isUnreserved(c) || isReserved(c) || (c == '%' && isEscapeAt(s, i))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

// "http" or "https", "//", and a non-empty host.
bool isWebAddress(const std::string& s) {
  size_t colon = s.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme;
  // Schemes are compared in lower case, so "HTTPS" is accepted too.
  for (char c : s.substr(0, colon))
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return false;
  if (s.compare(colon + 1, 2, "//") != 0) return false;
  size_t begin = colon + 3;
  size_t end = s.find_first_of("/?#", begin);
  std::string authority =
      s.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  // User information ends at the last "@". For the authority "u@h:8443" this leaves "h:8443", and
  // the port is cut off further down to give "h".
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string host;
  // An IPv6 host stands in brackets because it contains colons itself; "[::1]:80" gives "::1".
  // Cutting at the first colon would leave only the bracket.
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  // An authority with nothing but a port, such as ":80", ends up here with an empty host and is
  // refused.
  return !host.empty();
}

std::string avError(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(err, text, sizeof text);
  return text;
}

// A value of 180 000 in a 1/90 000 s time base gives 2 000 000 µs. av_rescale_q does the
// multiplication without overflowing 64 bits in between.
microseconds toMicroseconds(std::int64_t value, AVRational base) {
  return microseconds(av_rescale_q(value, base, AVRational{1, 1'000'000}));
}

}  // namespace

// An address that is already well formed passes unchanged; encoding is tried only when some
// character does not belong in a URL. Returns nothing when the result has no web scheme or no
// host.
std::optional<std::string> FfmpegMediaItem::checkedAddress(const std::string& text) {
  std::string address = text;
  if (!holdsOnlyUrlCharacters(address)) address = percentEncodeOnce(address);
  if (!holdsOnlyUrlCharacters(address) || !isWebAddress(address)) return std::nullopt;
  return address;
}

// State of one item, split by thread: fields under mu are shared, the last group belongs to the
// main loop, and the worker keeps its FFmpeg objects in a local Decoding. The item owns it and
// joins both threads before it is freed, so they can use a raw pointer to it.
struct FfmpegMediaItem::Impl {
  Impl(FfmpegMediaItem& owner, platform::MainLoop& l, Options o)
      : item(owner), loop(l), clock(l.clock()), options(std::move(o)), clockMark(clock.now()) {}

  FfmpegMediaItem& item;
  platform::MainLoop& loop;
  platform::Clock& clock;
  Options options;
  std::string address;
  bool localFile = false;
  // Posted closures hold it weakly: a closure that arrives after the item is gone does nothing.
  // The main loop drops `life` at destruction; other threads only copy `weakLife`.
  std::shared_ptr<bool> life = std::make_shared<bool>(true);
  const std::weak_ptr<bool> weakLife = life;

  // Shared between the threads, guarded by mu.
  std::mutex mu;
  std::condition_variable workerCv;  // room in a queue, a seek or the stop
  std::condition_variable soundCv;   // sound in the ring, play, a seek or the stop
  // Atomic because FFmpeg polls it from inside blocking calls, where the worker does not hold mu.
  std::atomic<bool> stop{false};     // also read by FFmpeg's interrupt callback
  std::uint64_t serial = 0;          // bumped by every seek; older data is dropped
  bool seekRequested = false;
  microseconds seekTarget{0};
  std::deque<std::shared_ptr<const VideoFrame>> pictures;
  std::vector<std::int16_t> ring = std::vector<std::int16_t>(kRingFrames * AudioSink::kChannels);
  size_t ringHead = 0;         // first frame to play
  size_t ringFrames = 0;       // frames waiting
  microseconds ringStart{-1};  // media time of the first frame pushed in this serial
  bool endOfStream = false;    // the decoders are drained for this serial
  bool playing = false;
  bool hasSound = false;
  AudioSink* sink = nullptr;  // owned by `sinkOwner`, made by the worker
  std::unique_ptr<AudioSink> sinkOwner;
  // Starts at a value no real serial has, so the sink's count of heard frames is not used until
  // the sound thread has flushed for the current serial.
  std::atomic<std::uint64_t> soundSerial{~std::uint64_t{0}};  // serial the sink was flushed for
  std::atomic<std::int64_t> soundWritten{0};  // frames handed to the sink since that flush

  std::thread worker;
  std::thread sound;  // started by the worker; joined after it

  // Main loop only.
  std::uint64_t mainSerial = 0;
  std::shared_ptr<const VideoFrame> current;
  microseconds durationUs{0};
  bool ready = false;
  bool atEnd = false;
  bool soundDone = false;     // the sound ran out: the loop's clock carries on from its end
  microseconds clockBase{0};  // media time at `clockMark`
  platform::Clock::TimePoint clockMark;  // when the clock last started or stood still

  // --- main loop ---------------------------------------------------------------------------

  void post(std::function<void(Impl&)> task) {
    // The raw pointer is touched only after the lock succeeds. The token is released on the main
    // loop, where these closures also run, so the item cannot vanish between the check and the
    // call.
    std::weak_ptr<bool> weak = weakLife;
    loop.post([weak, this, task = std::move(task)] {
      if (weak.lock()) task(*this);
    });
  }

  // Each tick books the next one, and the chain ends by itself when the token has expired.
  void scheduleTick() {
    std::weak_ptr<bool> weak = weakLife;
    loop.postDelayed(kTick, [weak, this] {
      if (!weak.lock()) return;
      tick();
      scheduleTick();
    });
  }

  // Gives the media position from one of two clocks. While sound is playing out, the sink decides:
  // with ringStart at 10 s and 24 000 frames heard, the position is 10.5 s. Without sound, or
  // after it has run out, the loop's clock counts on from clockBase while playing and stands at
  // clockBase while paused.
  microseconds mediaTime() {
    bool playingNow;
    {
      std::lock_guard<std::mutex> lock(mu);
      playingNow = playing;
      if (hasSound && sink && !soundDone) {
        // After a seek the sink may still count frames from before it, and the ring may have no
        // start time yet. Until both are renewed the position stays at the seek target.
        if (soundSerial.load() != serial || ringStart.count() < 0) return clockBase;
        std::int64_t heard = sink->playedFrames();
        return ringStart + microseconds(heard * 1'000'000 / AudioSink::kSampleRate);
      }
    }
    if (!playingNow) return clockBase;
    return clockBase + std::chrono::duration_cast<microseconds>(clock.now() - clockMark);
  }

  // Picks the picture to show, reports an empty buffer and notices the end. Item methods are
  // called after mu is released, because the mutex is not recursive and a call back into play or
  // seekTo would lock it again.
  void tick() {
    if (!ready) return;
    microseconds now = mediaTime();
    std::shared_ptr<const VideoFrame> due;
    bool dry = false;
    bool ended = false;
    bool playingNow;
    {
      std::lock_guard<std::mutex> lock(mu);
      playingNow = playing;
      // Takes everything due and keeps the last, so a late tick skips pictures instead of falling
      // behind: with pictures at 0, 40 and 80 ms and the clock at 85 ms, only the one at 80 ms is
      // shown.
      while (!pictures.empty() && pictures.front()->time <= now) {
        due = pictures.front();
        pictures.pop_front();
      }
      bool empty = pictures.empty() && (!hasSound || ringFrames == 0);
      // Empty queues before the end of the stream mean that decoding is behind; after it they mean
      // that playback is finishing.
      dry = playing && !endOfStream && empty;
      if (playing && endOfStream && empty) {
        // An empty ring is not yet silence, as the sink still holds frames that were written but
        // not heard. The serial test keeps counts from before a seek from ending the new position
        // at once.
        if (hasSound && sink && !soundDone && sink->playedFrames() >= soundWritten.load() &&
            soundSerial.load() == serial) {
          // The sound is all heard; any pictures left run on the loop's clock from here.
          soundDone = true;
          clockBase = now;
          clockMark = clock.now();
        }
        ended = !hasSound || !sink || soundDone;
      }
    }
    const bool newPicture = due != nullptr;
    // Popping made room, so the worker may be waiting for this.
    if (newPicture) {
      workerCv.notify_all();
      current = std::move(due);
    }
    if (dry) {
      item.setPlaybackBufferEmpty(true);
    } else if (playingNow) {
      item.setPlaybackBufferEmpty(false);
    }
    if (ended) {
      // Holds the final position at the duration when one is known, since the clock may have run
      // slightly past it. atEnd makes the next play start again from the beginning.
      clockBase = std::min(now, durationUs.count() > 0 ? durationUs : now);
      setPlaying(false);
      atEnd = true;
    }
    if (newPicture || ended) item.pictureChanged();
  }

  // Changes the flag and reads the sink under one lock. If the worker installs a sink at the same
  // moment, either startSound sees the new flag or the sink is found here, so the pause state
  // reaches it either way.
  void setPlaying(bool on) {
    AudioSink* s;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (playing == on) return;
      playing = on;
      s = sink;
    }
    if (s) s->setPaused(!on);
    soundCv.notify_all();
  }

  // The first picture after opening or a seek, or the first sound of media without pictures.
  void firstOutput(std::uint64_t forSerial, std::shared_ptr<const VideoFrame> frame) {
    // A seek may have happened after the worker posted this; its picture then belongs to a
    // position already left.
    if (forSerial != mainSerial) return;
    if (frame) {
      current = std::move(frame);
      // The first picture may lie a little after the seek target, so the loop's clock restarts
      // from the picture's own time.
      clockBase = current->time;
      clockMark = clock.now();
    }
    if (!ready) {
      ready = true;
      item.setStatus(kStatusReadyToPlay);
    }
    item.pictureChanged();
  }

  // --- worker ------------------------------------------------------------------------------

  void fail(std::string text) {
    // Safe to use from the worker since the status is set on the main loop; the text is moved into
    // the closure and lives as long as it does.
    post([text = std::move(text)](Impl& s) { s.item.setStatus(kStatusFailed, text); });
  }

  // A non-zero result makes FFmpeg abandon a blocking open or read. Without it the destructor's
  // join could last until the network timeout.
  static int interrupted(void* opaque) { return static_cast<Impl*>(opaque)->stop.load() ? 1 : 0; }

  // Everything the worker needs for reading and decoding, used by that thread alone. The
  // destructor releases it on every way out of workerMain, including a partly failed open, because
  // these FFmpeg free functions accept null members.
  struct Decoding {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    SwsContext* scale = nullptr;
    SwrContext* resample = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    microseconds start{0};
    std::uint64_t serial = 0;
    // Output before this time is thrown away: a seek lands on an earlier key frame and has to
    // decode its way up to the target.
    microseconds discardBefore{0};
    bool firstSent = false;
    microseconds loadedPosted{-1};
    microseconds loadedEnd{0};
    std::vector<std::int16_t> pcm;

    ~Decoding() {
      av_frame_free(&frame);
      av_packet_free(&packet);
      avcodec_free_context(&video);
      avcodec_free_context(&audio);
      sws_freeContext(scale);
      swr_free(&resample);
      avformat_close_input(&format);
    }
  };

  // On failure the context may already be stored in out; it is left for Decoding to free.
  static bool openDecoder(AVFormatContext* format, int index, AVCodecContext** out) {
    const AVCodecParameters* par = format->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return false;
    *out = avcodec_alloc_context3(codec);
    if (!*out || avcodec_parameters_to_context(*out, par) < 0) return false;
    (*out)->pkt_timebase = format->streams[index]->time_base;
    if ((*out)->codec_type == AVMEDIA_TYPE_VIDEO) {
      // Lessons may be HD: decode on a few threads.
      (*out)->thread_count =
          static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    }
    return avcodec_open2(*out, codec, nullptr) >= 0;
  }

  // The item's own option comes first, then the platform setting, then the system bundle.
  std::string caFile() const {
    if (!options.caFile.empty()) return options.caFile;
    std::string extra = platform::Settings::getString("platform.http_ca_file");
    return extra.empty() ? kSystemCaBundle : extra;
  }

  std::int64_t readTimeoutUs() const {
    std::int64_t ms = options.readTimeout.count();
    if (ms <= 0) ms = platform::Settings::getInt(kSettingMediaReadTimeoutMs);
    if (ms <= 0) ms = 20'000;
    // FFmpeg takes this timeout in microseconds, so the fallback of 20 000 ms becomes 20 000 000.
    return ms * 1000;
  }

  // Prepares input, decoders and sound conversion before any packet is read. Each failure posts a
  // failed status and returns false, which ends the worker; failures of the input calls stay
  // silent when they come from the stop.
  bool open(Decoding& d) {
    d.format = avformat_alloc_context();
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.format || !d.packet || !d.frame) {
      fail("out of memory");
      return false;
    }
    // The context is allocated by hand so that the callback is in place before
    // avformat_open_input, which can itself block on the network.
    d.format->interrupt_callback.callback = &Impl::interrupted;
    d.format->interrupt_callback.opaque = this;
    AVDictionary* settings = nullptr;
    if (localFile) {
      av_dict_set(&settings, "protocol_whitelist", "file", 0);
    } else {
      av_dict_set(&settings, "protocol_whitelist", kProtocolWhitelist, 0);
      av_dict_set(&settings, "tls_verify", "1", 0);
      av_dict_set(&settings, "ca_file", caFile().c_str(), 0);
      av_dict_set_int(&settings, "rw_timeout", readTimeoutUs(), 0);
    }
    int err = avformat_open_input(&d.format, address.c_str(), nullptr, &settings);
    // FFmpeg leaves the options it did not use in the dictionary, so it has to be freed whether or
    // not the open succeeded.
    av_dict_free(&settings);
    if (err < 0) {
      // avformat_open_input frees the context on failure.
      d.format = nullptr;
      if (!stop) fail("open: " + avError(err));
      return false;
    }
    err = avformat_find_stream_info(d.format, nullptr);
    if (err < 0) {
      if (!stop) fail("stream info: " + avError(err));
      return false;
    }
    // A negative index means there is no such stream. One of the two is enough, so sound alone or
    // pictures alone can play.
    d.videoIndex = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    d.audioIndex = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (d.videoIndex < 0 && d.audioIndex < 0) {
      fail("no pictures or sound");
      return false;
    }
    if (d.videoIndex >= 0 && !openDecoder(d.format, d.videoIndex, &d.video)) {
      fail("no picture decoder");
      return false;
    }
    if (d.audioIndex >= 0) {
      if (!openDecoder(d.format, d.audioIndex, &d.audio)) {
        fail("no sound decoder");
        return false;
      }
      // Zeroed (no order, no map) before the library fills them: copying into a layout first
      // frees the map it names, and the default fills only part of one it does not know.
      AVChannelLayout stereo{};
      av_channel_layout_default(&stereo, AudioSink::kChannels);
      AVChannelLayout in{};
      // Some files give only a channel count. The converter needs a real layout, so the usual one
      // for that count is taken, with at least one channel.
      if (d.audio->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
          d.audio->ch_layout.nb_channels == 0) {
        av_channel_layout_default(&in, std::max(d.audio->ch_layout.nb_channels, 1));
      } else {
        av_channel_layout_copy(&in, &d.audio->ch_layout);
      }
      err = swr_alloc_set_opts2(&d.resample, &stereo, AV_SAMPLE_FMT_S16, AudioSink::kSampleRate,
                                &in, d.audio->sample_fmt, d.audio->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&in);
      av_channel_layout_uninit(&stereo);
      if (err < 0 || swr_init(d.resample) < 0) {
        fail("sound conversion");
        return false;
      }
    }
    // Containers may start at a time other than zero. Subtracting this start gives positions
    // counted from 0, and seek adds it back. FFmpeg states it in microseconds already.
    if (d.format->start_time != AV_NOPTS_VALUE) d.start = microseconds(d.format->start_time);
    microseconds length{d.format->duration != AV_NOPTS_VALUE ? d.format->duration : 0};
    // durationUs belongs to the main loop, so it is posted, not written here. An unknown length
    // becomes 0, which switches off the clamping to the duration.
    post([length](Impl& s) { s.durationUs = length; });
    return true;
  }

  void startSound() {
    std::unique_ptr<AudioSink> made =
        options.makeAudioSink ? options.makeAudioSink() : AudioSink::openDefault(clock);
    // With no sink, hasSound stays false and pictures run on the loop's clock.
    if (!made) return;
    // The sink, its pause state and hasSound become visible together. The new thread needs this
    // lock too, so it cannot look at them before they are all set.
    std::lock_guard<std::mutex> lock(mu);
    sinkOwner = std::move(made);
    sink = sinkOwner.get();
    sink->setPaused(!playing);
    hasSound = true;
    sound = std::thread([this] {
      platform::RunningThread running("player sound");
      soundMain();
    });
  }

  // Waits until a queue has room for what the worker holds, or a seek or the stop comes.
  // Returns false when the data is to be dropped.
  bool waitForRoom(std::unique_lock<std::mutex>& lock, Decoding& d, bool picture, size_t frames) {
    // A picture normally needs fewer than 12 queued; with under 4 800 frames of sound in the ring
    // it may go up to 48. Sound needs space for the whole block. A seek or the stop also ends the
    // wait, since the queue might otherwise not move again.
    workerCv.wait(lock, [&] {
      if (stop || seekRequested || serial != d.serial) return true;
      if (picture) {
        bool soundLow = hasSound && ringFrames < kRingLowFrames;
        return pictures.size() < kPicturesAhead ||
               (soundLow && pictures.size() < kPicturesAheadHard);
      }
      return kRingFrames - ringFrames >= frames;
    });
    return !stop && !seekRequested && serial == d.serial;
  }

  void pushPicture(Decoding& d, std::shared_ptr<VideoFrame> picture) {
    // The first picture of a serial skips the queue, which is emptied only as the clock advances.
    // That is how a paused item shows a picture after opening or seeking.
    if (!d.firstSent) {
      d.firstSent = true;
      post([serial = d.serial, picture](Impl& s) { s.firstOutput(serial, picture); });
      return;
    }
    std::unique_lock<std::mutex> lock(mu);
    if (!waitForRoom(lock, d, true, 0)) return;
    pictures.push_back(std::move(picture));
  }

  void pushSound(Decoding& d, const std::int16_t* samples, size_t frames, microseconds time) {
    if (frames == 0) return;
    // Without a picture stream no picture will make the item ready, so the first sound does. This
    // comes before the sink test and works without a sink as well.
    if (!d.firstSent && d.videoIndex < 0) {
      d.firstSent = true;
      post([serial = d.serial](Impl& s) { s.firstOutput(serial, nullptr); });
    }
    // Read without the lock because this same worker thread is the one that sets it.
    if (!sink) return;
    {
      std::unique_lock<std::mutex> lock(mu);
      if (!waitForRoom(lock, d, false, frames)) return;
      // Only the first block of a serial sets the start; afterwards the position follows from the
      // number of frames heard, so later block times are not used.
      if (ringStart.count() < 0) ringStart = time;
      // The write position wraps around: with the head at 95 000 and 2 000 frames waiting, the
      // tail is at 1 000.
      size_t tail = (ringHead + ringFrames) % kRingFrames;
      for (size_t i = 0; i < frames; ++i) {
        size_t at = ((tail + i) % kRingFrames) * AudioSink::kChannels;
        ring[at] = samples[i * AudioSink::kChannels];
        ring[at + 1] = samples[i * AudioSink::kChannels + 1];
      }
      ringFrames += frames;
    }
    soundCv.notify_all();
  }

  bool receivePictures(Decoding& d) {
    for (;;) {
      int err = avcodec_receive_frame(d.video, d.frame);
      // Both results mean that the decoder has nothing more to give for now: it wants another
      // packet, or it has been drained.
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
      if (err < 0) {
        fail("picture decode: " + avError(err));
        return false;
      }
      AVFrame* f = d.frame;
      std::int64_t pts = f->best_effort_timestamp;
      microseconds time =
          pts == AV_NOPTS_VALUE
              ? microseconds(0)
              : toMicroseconds(pts, d.format->streams[d.videoIndex]->time_base) - d.start;
      if (time < d.discardBefore || f->width <= 0 || f->height <= 0) {
        av_frame_unref(f);
        continue;
      }
      // Reuses the converter while size and format stay the same and replaces it when they change
      // in mid-stream. The picture keeps its size; only the pixel format changes.
      d.scale = sws_getCachedContext(d.scale, f->width, f->height,
                                     static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                     AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (!d.scale) {
        av_frame_unref(f);
        fail("picture conversion");
        return false;
      }
      auto picture = std::make_shared<VideoFrame>();
      picture->width = f->width;
      picture->height = f->height;
      picture->time = time;
      // Three bytes per pixel without padding between rows, matching the stride given below. The
      // cast comes first so the product is computed in size_t.
      picture->rgb.resize(static_cast<size_t>(f->width) * f->height * 3);
      std::uint8_t* dst[1] = {picture->rgb.data()};
      int dstStride[1] = {f->width * 3};
      sws_scale(d.scale, f->data, f->linesize, 0, f->height, dst, dstStride);
      av_frame_unref(f);
      pushPicture(d, std::move(picture));
      // pushPicture drops its data silently on a stop, so the flag is checked here to leave the
      // loop.
      if (stop) return false;
    }
  }

  bool receiveSound(Decoding& d) {
    for (;;) {
      int err = avcodec_receive_frame(d.audio, d.frame);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
      if (err < 0) {
        fail("sound decode: " + avError(err));
        return false;
      }
      AVFrame* f = d.frame;
      std::int64_t pts = f->best_effort_timestamp;
      microseconds time =
          pts == AV_NOPTS_VALUE
              ? microseconds(-1)
              : toMicroseconds(pts, d.format->streams[d.audioIndex]->time_base) - d.start;
      // The converter may hold samples from earlier blocks, so the output can be longer than the
      // rate ratio alone suggests. The library's upper estimate covers that, with a generous guess
      // if it gives none.
      int room = swr_get_out_samples(d.resample, f->nb_samples);
      if (room <= 0) room = f->nb_samples * 2 + 64;
      d.pcm.resize(static_cast<size_t>(room) * AudioSink::kChannels);
      std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(d.pcm.data())};
      int n = swr_convert(d.resample, out, room, const_cast<const std::uint8_t**>(f->extended_data),
                          f->nb_samples);
      av_frame_unref(f);
      if (n < 0) {
        fail("sound conversion: " + avError(n));
        return false;
      }
      // Sound before the seek target is dropped, to the frame.
      size_t skip = 0;
      if (time.count() >= 0 && time < d.discardBefore) {
        // For a block starting at 980 ms and a target of 1 s, 20 000 µs gives 960 frames to skip.
        // Of 1 024 frames 64 remain, and their start works out as 1 s. A block wholly before the
        // target is limited to n, leaving nothing to push.
        skip = static_cast<size_t>(std::min<std::int64_t>(
            n, (d.discardBefore - time).count() * AudioSink::kSampleRate / 1'000'000));
      }
      // Sound without a usable time is taken to begin at the seek target, or at 0 after opening,
      // because a negative ringStart would read as not set.
      if (time.count() < 0) time = d.discardBefore;
      microseconds first =
          time + microseconds(static_cast<std::int64_t>(skip) * 1'000'000 / AudioSink::kSampleRate);
      pushSound(d, d.pcm.data() + skip * AudioSink::kChannels, static_cast<size_t>(n) - skip,
                first);
      if (stop) return false;
    }
  }

  // Sends one packet and collects all the output it yields; emptying the decoder each time leaves
  // it ready for the next packet. A null packet tells it to give up what it still holds at the end
  // of the file.
  bool decode(Decoding& d, AVCodecContext* codec, const AVPacket* packet) {
    int err = avcodec_send_packet(codec, packet);
    if (stop) return false;  // a packet cut short by the interrupt is no decode error
    if (err < 0 && err != AVERROR_EOF) {
      fail(std::string(codec == d.video ? "picture" : "sound") + " decode: " + avError(err));
      return false;
    }
    return codec == d.video ? receivePictures(d) : receiveSound(d);
  }

  // Moves the loaded end forward only, so reading again after a seek back does not shrink it.
  // Posts are at least 100 ms of media apart unless forced: after one at 500 ms, an end of 560 ms
  // is held back and 600 ms is sent.
  void noteLoaded(Decoding& d, microseconds end, bool force) {
    if (end > d.loadedEnd) d.loadedEnd = end;
    if (!force && d.loadedEnd - d.loadedPosted < kLoadedStep) return;
    d.loadedPosted = d.loadedEnd;
    post([end = d.loadedEnd](Impl& s) { s.item.setLoadedEnd(end); });
  }

  void seek(Decoding& d, microseconds target) {
    std::int64_t ts = target.count() + d.start.count();
    // The target is also the upper limit, so the landing point is at or before it and the decoder
    // can work forward. With a start of 1.4 s, a target of 10 s asks for 11 400 000.
    int err = avformat_seek_file(d.format, -1, INT64_MIN, ts, ts, 0);
    if (err < 0) err = av_seek_frame(d.format, -1, ts, AVSEEK_FLAG_BACKWARD);
    // The decoders and the converter still hold data from the old position, which would otherwise
    // come out as if it belonged to the new one.
    if (d.video) avcodec_flush_buffers(d.video);
    if (d.audio) avcodec_flush_buffers(d.audio);
    if (d.resample) {
      swr_close(d.resample);
      swr_init(d.resample);
    }
    d.discardBefore = target;
    d.firstSent = false;
  }

  // Loops over packets until the stop or an error. Seeks are taken up between packets; after the
  // end of the file the loop sleeps until one arrives, so an item that has played out can be
  // played again.
  void workerMain() {
    Decoding d;
    if (!open(d)) return;
    if (d.audioIndex >= 0) startSound();
    bool drained = false;
    while (!stop) {
      {
        std::unique_lock<std::mutex> lock(mu);
        if (drained) {
          workerCv.wait(lock, [&] { return stop || seekRequested; });
        }
        if (stop) break;
        if (seekRequested) {
          seekRequested = false;
          // Serial and target are read under one lock, so they belong to the same seek. If another
          // comes during the work below, the serials differ and the decoded data is dropped.
          d.serial = serial;
          microseconds target = seekTarget;
          // Seeking can wait on the network, and the main loop needs mu at each tick.
          lock.unlock();
          seek(d, target);
          drained = false;
        }
      }
      int err = av_read_frame(d.format, d.packet);
      if (err == AVERROR_EOF) {
        // A broken connection can also look like the end of the file. The I/O context keeps the
        // real error, so a cut download is reported as failed and not as finished.
        if (d.format->pb && d.format->pb->error < 0) {
          if (!stop) fail("read: " + avError(d.format->pb->error));
          break;
        }
        bool ok =
            (!d.video || decode(d, d.video, nullptr)) && (!d.audio || decode(d, d.audio, nullptr));
        if (!ok) break;
        // A drained decoder accepts no more packets until it is flushed.
        if (d.video) avcodec_flush_buffers(d.video);
        if (d.audio) avcodec_flush_buffers(d.audio);
        // Forced, so the last stretch is reported even if it is shorter than the usual step.
        noteLoaded(
            d, std::max(d.loadedEnd, microseconds(d.format->duration > 0 ? d.format->duration : 0)),
            true);
        {
          std::lock_guard<std::mutex> lock(mu);
          // Draining can wait for room for a long time. If a seek came meanwhile, setting the flag
          // would mark the new position as already finished.
          if (serial == d.serial && !seekRequested) endOfStream = true;
        }
        if (!d.firstSent) {
          // Nothing decodable in the whole file (a track without samples, a damaged copy): the
          // item would never become ready, so it fails. After a seek past the last picture the
          // item is ready already and stays so.
          post([serial = d.serial](Impl& s) {
            if (serial == s.mainSerial && !s.ready) {
              s.item.setStatus(kStatusFailed, "no picture or sound before the end of the file");
            }
          });
        }
        drained = true;
        continue;
      }
      if (err < 0) {
        if (!stop) fail("read: " + avError(err));
        break;
      }
      // Streams other than the two chosen still count towards the loaded end, but their packets
      // are not decoded.
      AVStream* stream = d.format->streams[d.packet->stream_index];
      if (d.packet->pts != AV_NOPTS_VALUE) {
        std::int64_t end = d.packet->pts + std::max<std::int64_t>(d.packet->duration, 0);
        noteLoaded(d, toMicroseconds(end, stream->time_base) - d.start, false);
      }
      bool ok = true;
      if (d.packet->stream_index == d.videoIndex) {
        ok = decode(d, d.video, d.packet);
      } else if (d.packet->stream_index == d.audioIndex) {
        ok = decode(d, d.audio, d.packet);
      }
      av_packet_unref(d.packet);
      if (!ok) break;
    }
  }

  // --- sound thread ------------------------------------------------------------------------

  void soundMain() {
    std::vector<std::int16_t> chunk(kSoundChunkFrames * AudioSink::kChannels);
    std::uint64_t mine = ~std::uint64_t{0};
    for (;;) {
      size_t n = 0;
      {
        std::unique_lock<std::mutex> lock(mu);
        // While paused the ring is left alone, so the thread sleeps even when sound is waiting. A
        // serial it has not seen wakes it in either state, since the sink must be flushed after a
        // seek made during a pause too.
        soundCv.wait(lock, [&] { return stop || serial != mine || (playing && ringFrames > 0); });
        if (stop) return;
        if (serial != mine) {
          mine = serial;
          lock.unlock();
          // The order matters: the sink's count and soundWritten must be back at 0 before
          // soundSerial is published, because mediaTime starts to trust the count as soon as the
          // serials match. The same pass runs once at the start, when mine matches no serial.
          sink->flush();
          soundWritten = 0;
          soundSerial = mine;
          continue;
        }
        // At most 1 024 frames, about 21 ms, are copied out so that the sink can be written
        // without holding mu.
        n = std::min(ringFrames, kSoundChunkFrames);
        for (size_t i = 0; i < n; ++i) {
          size_t at = ((ringHead + i) % kRingFrames) * AudioSink::kChannels;
          chunk[i * 2] = ring[at];
          chunk[i * 2 + 1] = ring[at + 1];
        }
        ringHead = (ringHead + n) % kRingFrames;
        ringFrames -= n;
      }
      workerCv.notify_all();
      // Counted before the write, so the end is not taken while a chunk is still on its way.
      soundWritten += static_cast<std::int64_t>(n);
      size_t done = 0;
      while (done < n) {
        size_t wrote = sink->write(chunk.data() + done * AudioSink::kChannels, n - done);
        done += wrote;
        // A short write means it was cancelled. If the stop or a new serial is visible, the rest
        // of the chunk is dropped; seekTo cancels before it raises the serial, so in that short
        // gap the thread yields and tries again.
        if (done < n) {
          std::lock_guard<std::mutex> lock(mu);
          if (stop || serial != mine) break;
          if (wrote == 0) std::this_thread::yield();
        }
      }
    }
  }
};

FfmpegMediaItem::FfmpegMediaItem(std::string address, platform::MainLoop& loop)
    : FfmpegMediaItem(std::move(address), loop, Options()) {}

FfmpegMediaItem::FfmpegMediaItem(std::string address, platform::MainLoop& loop, Options options)
    : MediaItem(loop), impl_(std::make_unique<Impl>(*this, loop, std::move(options))) {
  registerClientSettings();
  std::optional<std::string> checked = checkedAddress(address);
  if (!checked) {
    // Refused before any open: no worker, the failure arrives like any other.
    impl_->post([](Impl& s) { s.item.setStatus(kStatusFailed, "not an http or https address"); });
    return;
  }
  start(*checked, false);
}

FfmpegMediaItem::FfmpegMediaItem(LocalFile, const std::string& path, platform::MainLoop& loop,
                                 Options options)
    : MediaItem(loop), impl_(std::make_unique<Impl>(*this, loop, std::move(options))) {
  // "file:" keeps a path such as "concat:…" or "subfile,…" a plain file name.
  start("file:" + path, true);
}

std::unique_ptr<FfmpegMediaItem> FfmpegMediaItem::forLocalFile(const std::string& path,
                                                               platform::MainLoop& loop,
                                                               Options options) {
  return std::unique_ptr<FfmpegMediaItem>(
      new FfmpegMediaItem(LocalFile{}, path, loop, std::move(options)));
}

// The address and the file flag are set before the thread starts, which makes them visible to it
// without a lock.
void FfmpegMediaItem::start(std::string openAs, bool localFile) {
  impl_->address = std::move(openAs);
  impl_->localFile = localFile;
  impl_->scheduleTick();
  impl_->worker = std::thread([impl = impl_.get()] {
    platform::RunningThread running("player worker");
    impl->workerMain();
  });
}

FfmpegMediaItem::~FfmpegMediaItem() {
  LANTREL_DCHECK_ON(checker_);
  // Released first, so closures and ticks still queued on the main loop find it gone and do
  // nothing.
  impl_->life.reset();
  AudioSink* sink;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Set under mu although it is atomic: a thread that has just tested its wait condition but is
    // not yet asleep would otherwise miss the notification below.
    impl_->stop = true;
    sink = impl_->sink;
  }
  // The sound thread may be blocked inside the sink, where the condition variables do not reach
  // it.
  if (sink) sink->cancelWrite();
  impl_->workerCv.notify_all();
  impl_->soundCv.notify_all();
  // The worker is joined first because it creates the sound thread; only then is it settled
  // whether there is one to join.
  if (impl_->worker.joinable()) impl_->worker.join();
  if (impl_->sound.joinable()) impl_->sound.join();
}

void FfmpegMediaItem::play() {
  LANTREL_DCHECK_ON(checker_);
  if (impl_->atEnd) seekTo(microseconds(0));
  // Fixes the current position as the new base before the clock mark moves. Otherwise time spent
  // paused would count as played.
  impl_->clockBase = impl_->mediaTime();
  impl_->clockMark = impl_->clock.now();
  impl_->setPlaying(true);
}

void FfmpegMediaItem::pause() {
  LANTREL_DCHECK_ON(checker_);
  // The position has to be read while the item still counts as playing; after setPlaying(false)
  // the loop's clock would give back the old base.
  impl_->clockBase = impl_->mediaTime();
  impl_->clockMark = impl_->clock.now();
  impl_->setPlaying(false);
}

bool FfmpegMediaItem::isPlaying() const {
  LANTREL_DCHECK_ON(checker_);
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->playing;
}

void FfmpegMediaItem::seekTo(microseconds time) {
  LANTREL_DCHECK_ON(checker_);
  // An item whose address was refused has no worker to carry out a seek.
  if (impl_->address.empty()) return;
  if (time.count() < 0) time = microseconds(0);
  // An unknown duration is 0 and sets no upper limit.
  if (impl_->durationUs.count() > 0) time = std::min(time, impl_->durationUs);
  AudioSink* sink;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    sink = impl_->sink;
  }
  // Ends a blocked write first, so the sound thread comes round to see the new serial.
  if (sink) sink->cancelWrite();
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Raising the serial and emptying both queues under one lock leaves no moment in which old
    // data could pass for new. A further seek before the worker wakes just replaces the target.
    ++impl_->serial;
    impl_->mainSerial = impl_->serial;
    impl_->seekRequested = true;
    impl_->seekTarget = time;
    impl_->pictures.clear();
    impl_->ringHead = 0;
    impl_->ringFrames = 0;
    impl_->ringStart = microseconds(-1);
    impl_->endOfStream = false;
  }
  impl_->workerCv.notify_all();
  impl_->soundCv.notify_all();
  // currentTime reports the target at once, before anything is decoded there. The previous picture
  // stays current until firstOutput replaces it.
  impl_->clockBase = time;
  impl_->clockMark = impl_->clock.now();
  impl_->soundDone = false;
  impl_->atEnd = false;
  pictureChanged();
}

microseconds FfmpegMediaItem::currentTime() const {
  LANTREL_DCHECK_ON(checker_);
  // Kept between 0 and a known duration, as the running clock can pass the end by part of a tick
  // before playback is stopped.
  microseconds t = impl_->mediaTime();
  if (impl_->durationUs.count() > 0) t = std::min(t, impl_->durationUs);
  return std::max(t, microseconds(0));
}

microseconds FfmpegMediaItem::duration() const {
  LANTREL_DCHECK_ON(checker_);
  return impl_->durationUs;
}

std::shared_ptr<const VideoFrame> FfmpegMediaItem::currentFrame() const {
  LANTREL_DCHECK_ON(checker_);
  return impl_->current;
}

}  // namespace lantrel
