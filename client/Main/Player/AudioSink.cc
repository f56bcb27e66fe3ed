#include "client/Main/Player/AudioSink.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/Clock.h"

namespace lantrel {
namespace {

// ALSA's device buffer and how long one wait for room may last before the cancel flag is
// looked at again.
constexpr unsigned kAlsaBufferUs = 200'000;
constexpr unsigned kAlsaPeriodUs = 20'000;
constexpr int kAlsaWaitMs = 20;

// The "default" device in blocking-free mode, so a cancelled write never hangs in ALSA.
class AlsaAudioSink final : public AudioSink {
 public:
  explicit AlsaAudioSink(snd_pcm_t* pcm, bool canPause) : pcm_(pcm), canPause_(canPause) {}
  ~AlsaAudioSink() override {
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }

  static std::unique_ptr<AudioSink> open() {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      return nullptr;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = kSampleRate;
    unsigned bufferUs = kAlsaBufferUs;
    unsigned periodUs = kAlsaPeriodUs;
    bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
              snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
              snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) >= 0 &&
              snd_pcm_hw_params_set_channels(pcm, hw, kChannels) >= 0 &&
              snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) >= 0 &&
              snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) >= 0 &&
              snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr) >= 0 &&
              snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr) >= 0 &&
              snd_pcm_hw_params(pcm, hw) >= 0 && snd_pcm_prepare(pcm) >= 0;
    if (!ok) {
      snd_pcm_close(pcm);
      return nullptr;
    }
    bool canPause = snd_pcm_hw_params_can_pause(hw) != 0;
    return std::make_unique<AlsaAudioSink>(pcm, canPause);
  }

  bool isNull() const override { return false; }

  size_t write(const std::int16_t* interleaved, size_t frames) override {
    size_t done = 0;
    while (done < frames) {
      if (cancel_.load()) return done;
      snd_pcm_sframes_t n;
      {
        std::lock_guard<std::mutex> lock(mu_);
        n = snd_pcm_writei(pcm_, interleaved + done * kChannels, frames - done);
        if (n > 0) written_ += n;
      }
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n == -EAGAIN || n == 0) {
        snd_pcm_wait(pcm_, kAlsaWaitMs);
      } else {
        std::lock_guard<std::mutex> lock(mu_);
        // An underrun (the player ran dry) or a suspend: what was queued is gone, so the heard
        // count catches up with the written one.
        if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return done;
        lostToRecovery_ = written_;
      }
    }
    return done;
  }

  std::int64_t playedFrames() const override {
    std::lock_guard<std::mutex> lock(mu_);
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) delay = 0;
    std::int64_t played = std::max(written_ - delay, lostToRecovery_);
    return std::clamp<std::int64_t>(played, 0, written_);
  }

  void setPaused(bool paused) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (canPause_) {
      snd_pcm_state_t state = snd_pcm_state(pcm_);
      if (paused && state == SND_PCM_STATE_RUNNING) snd_pcm_pause(pcm_, 1);
      if (!paused && state == SND_PCM_STATE_PAUSED) snd_pcm_pause(pcm_, 0);
    } else if (paused) {
      // Without pause support the queued frames are dropped and count as heard.
      snd_pcm_drop(pcm_);
      snd_pcm_prepare(pcm_);
      lostToRecovery_ = written_;
    }
  }

  void flush() override {
    std::lock_guard<std::mutex> lock(mu_);
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
    written_ = 0;
    lostToRecovery_ = 0;
    cancel_ = false;
  }

  void cancelWrite() override { cancel_ = true; }

 private:
  snd_pcm_t* const pcm_;
  const bool canPause_;
  std::atomic<bool> cancel_{false};
  mutable std::mutex mu_;            // guards the pcm handle and the counts
  std::int64_t written_ = 0;         // since the last flush
  std::int64_t lostToRecovery_ = 0;  // frames counted as heard after a drop or an underrun
};

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::unique_ptr<AudioSink> AudioSink::openDefault(platform::Clock& clock) {
  // ALSA prints to stderr when no card exists; the null sink is the expected answer then.
  snd_lib_error_set_handler(&quietAlsa);
  auto sink = AlsaAudioSink::open();
  snd_lib_error_set_handler(nullptr);
  if (sink) return sink;
  return std::make_unique<NullAudioSink>(clock);
}

// The null sink. Frames are heard from `markTime` on at 48 kHz, counted from `heardAtMark`,
// never beyond `written`. The mark moves whenever the pace changes (pause, resume, running dry,
// flush), so time spent paused or dry is not heard afterwards.
struct NullAudioSink::Impl {
  explicit Impl(platform::Clock& c) : clock(c), markTime(c.now()) {}

  platform::Clock& clock;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::int64_t written = 0;             // guarded by mu
  std::int64_t heardAtMark = 0;         // guarded by mu
  platform::Clock::TimePoint markTime;  // guarded by mu
  bool paused = false;                  // guarded by mu
  bool cancel = false;                  // guarded by mu
  std::uint64_t generation = 0;         // guarded by mu; moves on pause, resume, flush and cancel
  Received received;                    // guarded by mu
  bool lastLeftNegative = false;        // guarded by mu

  std::int64_t heardLocked() const {
    if (paused) return heardAtMark;
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock.now() - markTime);
    std::int64_t heard = heardAtMark + elapsed.count() * kSampleRate / 1'000'000;
    return std::min(heard, written);
  }

  void markLocked() {
    heardAtMark = heardLocked();
    markTime = clock.now();
  }
};

NullAudioSink::NullAudioSink(platform::Clock& clock) : impl_(std::make_unique<Impl>(clock)) {}

NullAudioSink::~NullAudioSink() = default;

size_t NullAudioSink::write(const std::int16_t* interleaved, size_t frames) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  size_t done = 0;
  while (done < frames) {
    if (impl_->cancel) break;
    std::int64_t heard = impl_->heardLocked();
    // Ran dry: the clock starts again from now, so the gap is not heard.
    if (heard == impl_->written) impl_->markLocked();
    std::int64_t room = kNullBufferFrames - (impl_->written - heard);
    if (room > 0) {
      size_t n = std::min(frames - done, static_cast<size_t>(room));
      Received& r = impl_->received;
      for (size_t i = 0; i < n; ++i) {
        const std::int16_t* f = interleaved + (done + i) * kChannels;
        for (int c = 0; c < kChannels; ++c) r.peak[c] = std::max(r.peak[c], std::abs(int{f[c]}));
        bool negative = f[0] < 0;
        if (f[0] != 0 && negative != impl_->lastLeftNegative) {
          ++r.leftZeroCrossings;
          impl_->lastLeftNegative = negative;
        }
      }
      r.frames += static_cast<std::int64_t>(n);
      impl_->written += static_cast<std::int64_t>(n);
      done += n;
      continue;
    }
    // Full: wait until enough is heard for the rest, or the pace changes.
    std::int64_t need = std::min<std::int64_t>(-room + 1, static_cast<std::int64_t>(frames - done));
    auto wait =
        std::chrono::microseconds(std::max<std::int64_t>(need * 1'000'000 / kSampleRate, 1000));
    std::uint64_t generation = impl_->generation;
    impl_->clock.waitFor(impl_->cv, lock, wait,
                         [&] { return impl_->cancel || impl_->generation != generation; });
  }
  return done;
}

std::int64_t NullAudioSink::playedFrames() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->heardLocked();
}

void NullAudioSink::setPaused(bool paused) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (paused == impl_->paused) return;
    impl_->markLocked();
    impl_->paused = paused;
    ++impl_->generation;
  }
  impl_->cv.notify_all();
}

void NullAudioSink::flush() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->written = 0;
    impl_->heardAtMark = 0;
    impl_->markTime = impl_->clock.now();
    impl_->cancel = false;
    ++impl_->generation;
  }
  impl_->cv.notify_all();
}

void NullAudioSink::cancelWrite() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->cancel = true;
    ++impl_->generation;
  }
  impl_->cv.notify_all();
}

NullAudioSink::Received NullAudioSink::receivedForTesting() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->received;
}

}  // namespace lantrel
