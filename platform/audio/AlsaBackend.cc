// The ALSA backend, for manual runs on a machine with a sound card: one blocking thread per
// side reads or writes one period of interleaved float samples at a time. A PCM that does not
// open (no card, a busy or unknown device) is logged and a Null device stands in for it.

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/RunningThreads.h"
#include "platform/audio/detail/Backends.h"

namespace platform::audio::detail {
namespace {

// The ALSA library's own complaints while it opens a device (no card, an unknown PCM name) join
// this layer's lines instead of going to stderr.
void alsaLibLine(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  std::string entry = std::string("ALSA lib ") + (file ? file : "?") + ":" + std::to_string(line) +
                      ":(" + (function ? function : "?") + ") " + text;
  if (err != 0) entry += std::string(": ") + snd_strerror(err);
  log(entry);
}

snd_pcm_t* openPcm(const std::string& name, snd_pcm_stream_t stream, const StreamFormat& f,
                   int* status) {
  // Set at every open: another user of the library (the lesson player) may have reset it.
  snd_lib_error_set_handler(&alsaLibLine);
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, name.c_str(), stream, 0);
  if (rc < 0) {
    log("ALSA: cannot open \"" + name + "\" for " +
        (stream == SND_PCM_STREAM_CAPTURE ? "capture" : "playback") + ": " + snd_strerror(rc));
    *status = rc;
    return nullptr;
  }
  // Three periods of latency: enough to ride out a late wake-up of the device thread.
  rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED,
                          unsigned(f.channels), unsigned(f.sampleRate), 1,
                          unsigned(f.periodMs) * 3000u);
  if (rc < 0) {
    log("ALSA: \"" + name + "\" refuses " + std::to_string(f.sampleRate) + " Hz, " +
        std::to_string(f.channels) + " channels: " + snd_strerror(rc));
    snd_pcm_close(pcm);
    *status = rc;
    return nullptr;
  }
  *status = 0;
  return pcm;
}

class AlsaDevice final : public Device {
 public:
  AlsaDevice(const DeviceRequest& request, snd_pcm_t* capture, snd_pcm_t* playback)
      : request_(request), capture_(capture), playback_(playback) {
    if (capture_) inBuf_.resize(request.inFormat.periodFrames() * request.inFormat.channels);
    if (playback_) outBuf_.resize(request.outFormat.periodFrames() * request.outFormat.channels);
  }
  ~AlsaDevice() override {
    stop();
    if (capture_) snd_pcm_close(capture_);
    if (playback_) snd_pcm_close(playback_);
  }

  int start() override {
    if (running_.exchange(true)) return 0;
    if (capture_) {
      snd_pcm_prepare(capture_);
      captureThread_ = std::thread([this] {
        platform::RunningThread running("alsa capture");
        captureLoop();
      });
    }
    if (playback_) {
      snd_pcm_prepare(playback_);
      playbackThread_ = std::thread([this] {
        platform::RunningThread running("alsa playback");
        playbackLoop();
      });
    }
    return 0;
  }
  int stop() override {
    if (!running_.exchange(false)) return 0;
    if (captureThread_.joinable()) captureThread_.join();
    if (playbackThread_.joinable()) playbackThread_.join();
    if (capture_) snd_pcm_drop(capture_);
    if (playback_) snd_pcm_drop(playback_);
    return 0;
  }
  bool hasInput() const override { return capture_ != nullptr; }
  bool hasOutput() const override { return playback_ != nullptr; }

 private:
  void captureLoop() {
    const snd_pcm_uframes_t frames = request_.inFormat.periodFrames();
    while (running_.load()) {
      snd_pcm_sframes_t n = snd_pcm_readi(capture_, inBuf_.data(), frames);
      if (n < 0) {
        if (snd_pcm_recover(capture_, int(n), 1) < 0) return;
        continue;
      }
      if (snd_pcm_uframes_t(n) == frames) request_.callbacks->OnInput(inBuf_.data(), frames);
    }
  }
  void playbackLoop() {
    const snd_pcm_uframes_t frames = request_.outFormat.periodFrames();
    while (running_.load()) {
      std::fill(outBuf_.begin(), outBuf_.end(), 0.0f);
      request_.callbacks->OnRender(outBuf_.data(), frames);
      snd_pcm_sframes_t n = snd_pcm_writei(playback_, outBuf_.data(), frames);
      if (n < 0 && snd_pcm_recover(playback_, int(n), 1) < 0) return;
    }
  }

  const DeviceRequest request_;
  snd_pcm_t* const capture_;
  snd_pcm_t* const playback_;
  std::vector<float> inBuf_, outBuf_;
  std::atomic<bool> running_{false};
  std::thread captureThread_, playbackThread_;
};

class AlsaBackend final : public Backend {
 public:
  explicit AlsaBackend(const Config& config) : config_(config) {
    Config fallback = config;
    fallback.backend = BackendKind::kNull;
    null_ = makeVirtualBackend(fallback);
  }

  std::unique_ptr<Device> open(const DeviceRequest& request, int* status) override {
    int dummy;
    if (status == nullptr) status = &dummy;
    if ((!request.input && !request.output) || request.callbacks == nullptr) {
      *status = kStatusUnknown;
      return nullptr;
    }
    snd_pcm_t* capture = nullptr;
    snd_pcm_t* playback = nullptr;
    int rc = 0;
    if (request.input) {
      capture = openPcm(config_.alsaDevice, SND_PCM_STREAM_CAPTURE, request.inFormat, &rc);
    }
    if (rc == 0 && request.output) {
      playback = openPcm(config_.alsaDevice, SND_PCM_STREAM_PLAYBACK, request.outFormat, &rc);
    }
    if (rc != 0) {
      if (capture) snd_pcm_close(capture);
      log("ALSA: no device opens; the null device stands in");
      return null_->open(request, status);
    }
    *status = 0;
    // The one line that says which backend the sound goes through (the other is the fallback's).
    log("ALSA: \"" + config_.alsaDevice + "\" opened for " +
        (capture && playback ? "capture and playback"
         : capture           ? "capture"
                             : "playback"));
    return std::make_unique<AlsaDevice>(request, capture, playback);
  }
  BackendKind kind() const override { return BackendKind::kAlsa; }
  void flushForTesting() override { null_->flushForTesting(); }

 private:
  const Config config_;
  std::unique_ptr<Backend> null_;
};

}  // namespace

std::unique_ptr<Backend> makeAlsaBackend(const Config& config) {
  return std::make_unique<AlsaBackend>(config);
}

}  // namespace platform::audio::detail
