/*
 * Links the passes into a chain and, for each frame, gives them their sizes and strengths before
 * announcing the frame. setInputFramebuffer comes before newFrameReady, because it stores the
 * aspect-dependent sharpFactor_ that newFrameReady multiplies by the smoothing strength. The
 * strength setters only store atomics, which the next frame reads on the processing queue.
 * setFilterImage moves the end of the chain between the sharpening pass and a lookup, carrying the
 * downstream targets along.
 */
#include "filters/Custom/GliskBeautifyFilter.h"

#include <cassert>

#include "filters/Custom/GliskMaskFilter.h"
#include "filters/Custom/GliskSharpFilter.h"
#include "filters/Custom/GliskSmoothHorizontalFilter.h"
#include "filters/Custom/GliskSmoothMixFilter.h"
#include "filters/Custom/GliskSmoothVerticalFilter.h"
#include "platform/gpu/Framebuffer.h"
#include "platform/gpu/LookupFilter.h"
#include "platform/gpu/ProcessingContext.h"

namespace glisk {

using platform::gpu::ProcessingContext;
using platform::gpu::Size;

GliskBeautifyFilter::GliskBeautifyFilter()
    : maskFilter_(std::make_unique<GliskMaskFilter>()),
      smoothHorizontalFilter_(std::make_unique<GliskSmoothHorizontalFilter>()),
      smoothVerticalFilter_(std::make_unique<GliskSmoothVerticalFilter>()),
      smoothMixFilter_(std::make_unique<GliskSmoothMixFilter>()),
      sharpenFilter_(std::make_unique<GliskSharpFilter>()) {
  maskFilter_->addTarget(smoothHorizontalFilter_.get());
  smoothHorizontalFilter_->addTarget(smoothVerticalFilter_.get(), 0);
  // The vertical blur takes the horizontal result at input 0 and the mask's own output at input 1.
  // The blend's input 1 has no link here: setInputFramebuffer hands it the unprocessed frame.
  maskFilter_->addTarget(smoothVerticalFilter_.get(), 1);
  smoothVerticalFilter_->addTarget(smoothMixFilter_.get(), 0);
  smoothMixFilter_->addTarget(sharpenFilter_.get());
  addFilter(maskFilter_.get());
  addFilter(smoothMixFilter_.get());
  addFilter(sharpenFilter_.get());
  setInitialFilters({maskFilter_.get(), smoothMixFilter_.get()});
  setTerminalFilter(sharpenFilter_.get());
  setBeautyLevel(0.0f);
  setWhitenessLevel(0.0f);
  setFilterMixLevel(0.35f);
}

GliskBeautifyFilter::~GliskBeautifyFilter() {
  // Unlink before the passes go, so no pass refers to a destroyed one.
  ProcessingContext::shared().runSync([this] {
    for (platform::gpu::FrameOutput* pass : std::initializer_list<platform::gpu::FrameOutput*>{
             maskFilter_.get(), smoothHorizontalFilter_.get(), smoothVerticalFilter_.get(),
             smoothMixFilter_.get(), sharpenFilter_.get(), inputFilter_.get(),
             lookupPicture_.get()}) {
      // The lookup and its picture are null until an image has been installed.
      if (pass != nullptr) pass->removeAllTargets();
    }
  });
}

void GliskBeautifyFilter::setBeautyLevel(float level) { smoothDegree_ = level; }
void GliskBeautifyFilter::setWhitenessLevel(float level) { whiteDegree_ = level; }
void GliskBeautifyFilter::setFilterMixLevel(float level) { mixDegree_ = level; }
void GliskBeautifyFilter::setDownSampleFactor(double factor) { downSampleFactor_ = factor; }

void GliskBeautifyFilter::setFilterImage(const std::optional<platform::gpu::Image>& image) {
  ProcessingContext::shared().runSync([&] {
    platform::gpu::FrameOutput* terminal = terminalFilter_;
    // Taken as a copy, because the removals below clear the terminal's links before they are added
    // again.
    const std::vector<Target> downstream = terminal->targets();
    if (image) {
      auto lookup = std::make_unique<platform::gpu::LookupFilter>();
      auto picture = std::make_unique<platform::gpu::Picture>(*image);
      picture->addTarget(lookup.get(), 1);
      picture->processImage();
      sharpenFilter_->removeAllTargets();
      if (inputFilter_) inputFilter_->removeAllTargets();
      for (const Target& t : downstream) lookup->addTarget(t.input, t.index);
      sharpenFilter_->addTarget(lookup.get(), 0);
      // The old picture still targets the old lookup, which the next assignment destroys, so this
      // link is cut first.
      if (lookupPicture_) lookupPicture_->removeAllTargets();
      inputFilter_ = std::move(lookup);
      lookupPicture_ = std::move(picture);
      terminalFilter_ = inputFilter_.get();
    } else {
      sharpenFilter_->removeAllTargets();
      if (inputFilter_) inputFilter_->removeAllTargets();
      for (const Target& t : downstream) sharpenFilter_->addTarget(t.input, t.index);
      // The old lookup stays allocated outside the chain, and newFrameReady goes on setting its
      // intensity.
      terminalFilter_ = sharpenFilter_.get();
    }
  });
}

void GliskBeautifyFilter::setInputFramebuffer(
    std::shared_ptr<platform::gpu::Framebuffer> framebuffer, int index) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  if (!framebuffer) return;
  imageSize_ = framebuffer->size();
  // A 1280 × 720 frame gives 0.6; a 720 × 1280 frame gives 0.5625 / 1.7778 × 0.6, about 0.19.
  sharpFactor_ = (imageSize_.width / imageSize_.height) / (1280.0 / 720.0) * 0.6;
  // Read once, so the test and both divisions agree even if the setter runs meanwhile. With factor
  // 2, a 1280 × 720 frame is masked and blurred at 640 × 360.
  const double factor = downSampleFactor_;
  if (imageSize_.width >= 960 && factor != 1.0) {
    maskFilter_->forceProcessingAtSize({imageSize_.width / factor, imageSize_.height / factor});
  } else {
    downSampleFactor_ = 1.0;
    maskFilter_->forceProcessingAtSize(imageSize_);
  }
  // The blurred input may be smaller than the frame, so the blend is pinned to the full size.
  smoothMixFilter_->forceProcessingAtSize(imageSize_);
  smoothHorizontalFilter_->setSampleFactor(downSampleFactor_);
  smoothVerticalFilter_->setSampleFactor(downSampleFactor_);
  maskFilter_->setInputFramebuffer(framebuffer, index);
  smoothMixFilter_->setInputFramebuffer(framebuffer, 1);
}

void GliskBeautifyFilter::newFrameReady(platform::gpu::FrameTime time, int index) {
  LANTREL_DCHECK_ON_GPU_QUEUE();
  smoothVerticalFilter_->setSmoothDegree(smoothDegree_);
  smoothMixFilter_->setWhiteDegree(whiteDegree_);
  // Smoothing 0.5 on a 1280 × 720 frame gives sharpness 0.3; smoothing 0 gives none.
  sharpenFilter_->setSharpness(smoothDegree_ * sharpFactor_);
  if (inputFilter_) inputFilter_->setIntensity(static_cast<float>(mixDegree_.load()));
  maskFilter_->newFrameReady(time, index);
  smoothMixFilter_->newFrameReady(time, 1);
}

}  // namespace glisk
