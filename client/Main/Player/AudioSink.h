#pragma once
// The lesson player's sound output: 48 kHz stereo, interleaved signed 16-bit samples.
//
// `openDefault` opens ALSA's "default" device; where none opens (no sound card, as on build
// machines) it gives a null sink, which drops the samples but keeps time as a device would:
// it takes at most `kNullBufferFrames` ahead of what has been "heard", and frames are heard at
// 48 kHz on the clock it was given while it is not paused. So the player's clock behaves the same
// with and without a sound card, and tests move it with a manual clock.
//
// `playedFrames()` counts the frames heard since the last `flush()`; it never runs ahead of what
// was written, and it stands still while paused or run dry.
//
// Thread safety: every method from any thread; `write` is meant for one feeding thread and
// blocks it while the buffer is full. `cancelWrite` ends a blocked `write` (and makes every later
// one return at once) until the next `flush`.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {
class Clock;
}

namespace lantrel {

class AudioSink {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;
  static constexpr std::int64_t kNullBufferFrames = kSampleRate / 5;  // 200 ms

  // ALSA "default", else a null sink on `clock` (which must outlive the sink).
  static std::unique_ptr<AudioSink> openDefault(platform::Clock& clock);

  virtual ~AudioSink() = default;

  virtual bool isNull() const = 0;
  // Returns the frames taken: all of them, or fewer when `cancelWrite` ended the wait.
  virtual size_t write(const std::int16_t* interleaved, size_t frames) = 0;
  virtual std::int64_t playedFrames() const = 0;
  virtual void setPaused(bool paused) = 0;
  // Drops what waits to be heard; `playedFrames()` starts again from 0; clears `cancelWrite`.
  virtual void flush() = 0;
  virtual void cancelWrite() = 0;
};

// The null sink, also made directly by tests, which read what reached it.
class NullAudioSink final : public AudioSink {
 public:
  explicit NullAudioSink(platform::Clock& clock);
  ~NullAudioSink() override;

  bool isNull() const override { return true; }
  size_t write(const std::int16_t* interleaved, size_t frames) override;
  std::int64_t playedFrames() const override;
  void setPaused(bool paused) override;
  void flush() override;
  void cancelWrite() override;

  // What reached the sink since it was made (flushes do not reset these).
  struct Received {
    std::int64_t frames = 0;
    int peak[kChannels] = {0, 0};        // largest absolute sample per channel
    std::int64_t leftZeroCrossings = 0;  // sign changes of the left channel
  };
  Received receivedForTesting() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lantrel
