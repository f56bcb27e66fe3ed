/*
 * Joins two sources at one blend: camera frames enter through the group and the keyer, while the
 * movie runs by itself and feeds the blend directly. The constructor links everything before the
 * movie starts, and the destructor stops the movie before it unlinks the passes.
 */
#include "filters/Custom/GliskGreenScreenFilter.h"

#include "filters/Custom/GliskGreenBlendFilter.h"
#include "filters/Custom/GliskGreenMaskFilter.h"
#include "platform/gpu/Movie.h"
#include "platform/gpu/ProcessingContext.h"

namespace glisk {

GliskGreenScreenFilter::GliskGreenScreenFilter(const std::string& moviePath,
                                               platform::Clock* clock) {
  greenMaskFilter_ = std::make_unique<GliskGreenMaskFilter>();
  addFilter(greenMaskFilter_.get());
  alphaBlendFilter_ = std::make_unique<GliskGreenBlendFilter>();
  alphaBlendFilter_->setMix(1.0f);
  alphaBlendFilter_->disableFirstFrameCheck();
  addFilter(alphaBlendFilter_.get());
  movieFilter_ = std::make_unique<platform::gpu::Movie>(moviePath, clock);
  movieFilter_->setShouldRepeat(true);
  movieFilter_->setPlayAtActualSpeed(true);
  // The movie is a source, not a pass of the group, so the group's input never reaches it.
  movieFilter_->addTarget(alphaBlendFilter_.get(), 0);
  greenMaskFilter_->addTarget(alphaBlendFilter_.get(), 1);
  setInitialFilters({greenMaskFilter_.get()});
  setTerminalFilter(alphaBlendFilter_.get());
  // Started last, when the blend already has both its links.
  movieFilter_->startProcessing();
}

GliskGreenScreenFilter::~GliskGreenScreenFilter() {
  // The movie goes first, so no background frame arrives at a blend that is gone.
  movieFilter_->setShouldRepeat(false);
  // Repeating is switched off before the cancel, and the movie is destroyed while the blend still
  // exists.
  movieFilter_->cancelProcessing();
  movieFilter_.reset();
  greenMaskFilter_->removeAllTargets();
  alphaBlendFilter_->removeAllTargets();
}

void GliskGreenScreenFilter::applicationDidEnterBackground() { movieFilter_->endProcessing(); }

void GliskGreenScreenFilter::applicationWillEnterForeground() { movieFilter_->startProcessing(); }

}  // namespace glisk
