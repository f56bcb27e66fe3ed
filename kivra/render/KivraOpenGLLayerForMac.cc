/*
 * Shows frames centred in the layer with their proportions kept. `renderData` uploads a frame and
 * recomputes the viewport, and `draw` applies that viewport and paints. The renderer is created by
 * the first `draw`, so a frame passed in earlier sets only the viewport.
 */
#include "kivra/render/KivraOpenGLLayerForMac.h"

#include <QOpenGLExtraFunctions>

#include "kivra/render/KivraGLRenderer.h"

namespace kivra {

KivraRect KivraOpenGLLayerForMac::viewPortFor(int32_t width, int32_t height, int32_t angle,
                                              double layerWidth, double layerHeight) {
  // A quarter turn swaps the sides: 640 x 320 at angle 1 counts as 320 x 640, which in an 800 x
  // 800 layer gives x 200, width 400, height 800.
  if (angle == 1 || angle == 3) std::swap(width, height);
  const int32_t W = static_cast<int32_t>(layerWidth);
  const int32_t H = static_cast<int32_t>(layerHeight);
  if (W <= 0 || H <= 0 || width <= 0 || height <= 0) return {0, 0, double(W), double(H)};
  const float rL = static_cast<float>(H) / static_cast<float>(W);
  const float rP = static_cast<float>(height) / static_cast<float>(width);
  // The layer is relatively taller, so the picture takes the full width: 640 x 480 in 800 x 800
  // gives t = 600 and y = 100.
  if (rL >= rP) {
    const int32_t t = static_cast<int32_t>(rP * W);
    return {0, (H - t) * 0.5, double(W), double(t)};
  }
  const int32_t t = static_cast<int32_t>(H / rP);
  return {(W - t) * 0.5, 0, double(t), double(H)};
}

KivraOpenGLLayerForMac::KivraOpenGLLayerForMac() = default;
KivraOpenGLLayerForMac::~KivraOpenGLLayerForMac() = default;

void KivraOpenGLLayerForMac::renderData(QOpenGLExtraFunctions* gl, const KivraRenderFrame& frame) {
  if (render_ && gl) render_->upload(frame);
  updateViewPortByWidth(frame.width, frame.height, frame.rotate);
}

void KivraOpenGLLayerForMac::updateViewPortByWidth(int32_t width, int32_t height, int32_t angle) {
  viewPort_ = viewPortFor(width, height, angle, boundsWidth_, boundsHeight_);
}

void KivraOpenGLLayerForMac::draw(QOpenGLExtraFunctions* gl) {
  if (!gl) return;
  if (!render_) render_ = std::make_unique<KivraGLRenderer>(gl);
  gl->glViewport(static_cast<GLint>(viewPort_.x), static_cast<GLint>(viewPort_.y),
                 static_cast<GLsizei>(viewPort_.width) + 1,
                 static_cast<GLsizei>(viewPort_.height) + 1);
  gl->glClearColor(0.13f, 0.13f, 0.13f, 1.0f);
  // The clear is not limited by the viewport, so the bars beside the picture get this colour too.
  gl->glClear(GL_COLOR_BUFFER_BIT);
  render_->draw();
  gl->glFlush();
}

// A later `draw` builds a new renderer, whose texture has no picture until the next `renderData`.
void KivraOpenGLLayerForMac::release(QOpenGLExtraFunctions* gl) {
  if (render_ && gl) render_->destroy();
  render_.reset();
}

}  // namespace kivra
