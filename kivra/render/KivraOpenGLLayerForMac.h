#pragma once
// The drawing state of one render view: where the picture goes inside the view (the viewport,
// kept letterboxed to the picture's aspect) and the renderer, created on the first draw.
//
// Viewport (`updateViewPortByWidth`): codes 1 and 3 swap the picture's sides. With W × H the
// view's size truncated to integers, rL = H / W and rP = picture height / width (floats): when
// rL ≥ rP the picture fills the width (W × ⌊rP·W⌋ at x 0, y (H − t)/2), else the height
// (⌊H/rP⌋ × H at x (W − t)/2, y 0). The draw sets the GL viewport one pixel wider and taller
// than computed.
//
// A frame that arrives before the first draw has no renderer to go to: only its viewport is
// kept.
//
// Thread: the main loop, with the view's context current for `renderData`, `draw` and
// `release`.

#include <cstdint>
#include <memory>

#include "kivra/KivraRenderView.h"

class QOpenGLExtraFunctions;

namespace kivra {

class KivraGLRenderer;

class KivraOpenGLLayerForMac {
 public:
  static KivraRect viewPortFor(int32_t width, int32_t height, int32_t angle, double layerWidth,
                               double layerHeight);

  KivraOpenGLLayerForMac();
  ~KivraOpenGLLayerForMac();

  void setBounds(double width, double height) {
    boundsWidth_ = width;
    boundsHeight_ = height;
  }
  // Uploads the frame when the renderer exists (`gl` may be null before the first draw), then
  // updates the viewport.
  void renderData(QOpenGLExtraFunctions* gl, const KivraRenderFrame& frame);
  void updateViewPortByWidth(int32_t width, int32_t height, int32_t angle);
  // setupContext (renderer on first call, GL viewport) and render (clear to grey, quad).
  void draw(QOpenGLExtraFunctions* gl);
  // Deletes the renderer's objects.
  void release(QOpenGLExtraFunctions* gl);

  KivraRect viewPort() const { return viewPort_; }
  bool hasRenderer() const { return render_ != nullptr; }
  const KivraGLRenderer* rendererForTesting() const { return render_.get(); }

 private:
  double boundsWidth_ = 0;
  double boundsHeight_ = 0;
  KivraRect viewPort_;
  std::unique_ptr<KivraGLRenderer> render_;
};

}  // namespace kivra
