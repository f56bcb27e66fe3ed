#pragma once
// The player item on FFmpeg: streams one lesson over HTTP(S), decodes it and plays it.
//
// Threads:
//   main loop  the public methods, the observed values, presentation (a 10 ms tick on the loop's
//              clock picks the picture that is due and watches for a dry buffer)
//   worker     opens the address, demuxes (libavformat) and decodes (libavcodec) video and
//              audio; libswscale makes RGB24 pictures, libswresample 48 kHz stereo S16; it feeds
//              a bounded picture queue and a bounded sound ring, waiting while they are full
//   sound      feeds the ring to the audio sink (made when the item starts)
//
// The media clock is the sink's count of heard frames when the media has sound, else the loop's
// `Clock`; pictures are shown when their time is due on it. The first picture after opening or a
// seek is shown at once, paused or not.
//
// Observed values (see MediaItem): status 1 after the first decoded picture (or sound, for
// media without pictures), 2 on any open, read or decode error, a truncated body included;
// "loadedTimeRanges" whenever the demuxed end moves on; "playbackBufferEmpty" true when, while
// playing, both queues ran dry before the end of the stream, false again once they fill.
//
// Only "http" and "https" addresses are opened, with FFmpeg's protocol white list
// "http,https,tcp,tls,crypto", TLS peers verified against the system bundle or the given CA file,
// and a read time-out; anything else fails (status 2) without any open. An address with
// characters a URL may not hold is percent-encoded once first.
//
// Destruction interrupts the network through FFmpeg's interrupt callback, ends the sink's wait
// and joins both threads before it returns; nothing posted afterwards reaches the observers.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/Main/Player/MediaItem.h"

namespace lantrel {

class AudioSink;

class FfmpegMediaItem final : public MediaItem {
 public:
  struct Options {
    // PEM file of the certificate authorities TLS peers must chain to. Empty: the setting
    // "platform.http_ca_file" when set, else the system bundle.
    std::string caFile;
    // Longest wait on a silent network. Zero: the setting "client.media_read_timeout_ms".
    std::chrono::milliseconds readTimeout{0};
    // Makes the sink on the worker at start (default: `AudioSink::openDefault` on the loop's
    // clock). Not called for media without sound.
    std::function<std::unique_ptr<AudioSink>()> makeAudioSink;
  };

  // Starts loading at once; the outcome arrives as observed changes on `loop`.
  FfmpegMediaItem(std::string address, platform::MainLoop& loop);
  FfmpegMediaItem(std::string address, platform::MainLoop& loop, Options options);
  ~FfmpegMediaItem() override;

  void play() override;
  void pause() override;
  bool isPlaying() const override;
  void seekTo(std::chrono::microseconds time) override;
  std::chrono::microseconds currentTime() const override;
  std::chrono::microseconds duration() const override;
  std::shared_ptr<const VideoFrame> currentFrame() const override;

  // A file of our own (the clap sound), opened with the "file" protocol alone. The path is taken
  // as it stands, never as an address.
  static std::unique_ptr<FfmpegMediaItem> forLocalFile(const std::string& path,
                                                       platform::MainLoop& loop, Options options);

  // The address as it will be opened: http or https with a host, percent-encoded once where it
  // holds characters a URL may not; nothing for anything else.
  static std::optional<std::string> checkedAddress(const std::string& text);

 private:
  struct LocalFile {};
  FfmpegMediaItem(LocalFile, const std::string& path, platform::MainLoop& loop, Options options);
  void start(std::string openAs, bool localFile);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lantrel
