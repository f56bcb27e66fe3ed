#pragma once
// The movie source: decodes a movie file (libavformat, libavcodec), converts each picture to RGBA
// (libyuv) and hands it to its targets as a frame with its media time, played at the file's
// frame rate on a `Clock` (or as fast as it decodes), looping when asked to.
//
// Decoding runs on the movie's own serial queue ("gpu.movie"), whose delayed tasks follow the
// given clock, so a manual clock drives playback in tests; the frames are uploaded and handed
// to the targets on the processing queue. A file that cannot be opened or decoded delivers no
// frames and logs one line to stderr; nothing throws.
//
// Threads: every public method from any thread except the processing queue (destruction and
// `endProcessing` wait for the movie queue, which may be waiting for the processing queue).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/gpu/FrameOutput.h"

namespace platform {
class Clock;
class SerialQueue;
}  // namespace platform

namespace platform::gpu {

class Movie : public FrameOutput {
 public:
  // Largest picture side accepted from a file.
  static constexpr int kMaxSide = 4096;

  explicit Movie(std::string path, Clock* clock = nullptr);  // nullptr: Clock::process()
  // Turns repetition off, cancels processing and stops the movie queue.
  ~Movie() override;

  void setShouldRepeat(bool repeat);
  void setPlayAtActualSpeed(bool actualSpeed);
  // Starts playing, or resumes where `endProcessing` paused.
  void startProcessing();
  // Pauses: no frame is delivered until the next `startProcessing`.
  void endProcessing();
  void cancelProcessing() { endProcessing(); }

  bool isPlaying() const;
  int framesDeliveredForTesting() const;
  int loopsForTesting() const;
  // Returns once the movie queue has run every task that is due on its clock.
  void flushForTesting();

 private:
  struct Decoder;
  void step(std::uint64_t generation);
  void deliver();

  std::string path_;
  std::unique_ptr<Decoder> decoder_;  // movie queue only
  std::unique_ptr<SerialQueue> queue_;
  mutable std::mutex mu_;
  std::uint64_t generation_ = 0;  // guarded by mu_; a change cancels scheduled steps
  bool playing_ = false;          // guarded by mu_
  bool shouldRepeat_ = false;     // guarded by mu_
  bool actualSpeed_ = false;      // guarded by mu_
  int framesDelivered_ = 0;       // guarded by mu_
  int loops_ = 0;                 // guarded by mu_
};

}  // namespace platform::gpu
