#pragma once
// The green-screen group: keys the camera frame (`GliskGreenMaskFilter`) and lays it over a
// looping background movie (`GliskGreenBlendFilter`, movie at input 0, keyed camera at input 1).
// The movie starts when the group is made and repeats, at its own frame rate, until the group
// is destroyed. A camera frame alone makes the blend draw, with the latest movie frame (none
// before the first one arrives: the background is then black).
//
// The embedding application forwards its background and foreground notices to
// `applicationDidEnterBackground` and `applicationWillEnterForeground`, which pause and resume
// the movie.
//
// Threads: construction, destruction and the notice handlers from any thread except the
// processing queue; frames on the processing queue.

#include <memory>
#include <string>

#include "platform/gpu/FilterGroup.h"

namespace platform {
class Clock;
}
namespace platform::gpu {
class Movie;
}

namespace glisk {

class GliskGreenMaskFilter;
class GliskGreenBlendFilter;

class GliskGreenScreenFilter : public platform::gpu::FilterGroup {
 public:
  // `moviePath` is a movie file; `clock` drives playback (nullptr: the process clock).
  explicit GliskGreenScreenFilter(const std::string& moviePath, platform::Clock* clock = nullptr);
  ~GliskGreenScreenFilter() override;

  void applicationDidEnterBackground();
  void applicationWillEnterForeground();

  platform::gpu::Movie& movieFilter() { return *movieFilter_; }
  GliskGreenMaskFilter& greenMaskFilter() { return *greenMaskFilter_; }
  GliskGreenBlendFilter& alphaBlendFilter() { return *alphaBlendFilter_; }

 private:
  std::unique_ptr<GliskGreenMaskFilter> greenMaskFilter_;
  std::unique_ptr<GliskGreenBlendFilter> alphaBlendFilter_;
  std::unique_ptr<platform::gpu::Movie> movieFilter_;
};

}  // namespace glisk
