#pragma once
// The native surface a render view draws on: a window of its own with an OpenGL context of its
// own, placed inside the view by a window container. A frame redraws this surface only and
// swaps it; the window around it stays in the toolkit's raster backing store, so it is neither
// repainted nor recomposed per frame (a software GL renderer would otherwise blend the whole
// top-level window for each frame), and the top-level window never becomes an OpenGL surface
// (which would make the toolkit destroy and remake it when the first view is placed).
//
// Context: made on the first draw or upload once the native window exists, and kept for the
// surface's life. It is not tied to a window, so moving the view between containers or windows
// keeps it, and with it the renderer's compiled program and texture. When the native window is
// destroyed the renderer's objects are deleted while the context can still be made current on
// it; the next draw makes them anew.
//
// Drawing: an upload asks for an update; the update (or an expose) draws the layer and swaps.
// `grabFramebuffer` draws into the back buffer and reads it back without swapping.
//
// Thread: the main loop (the toolkit's GUI thread).

#include <QImage>
#include <QWindow>
#include <memory>

#include "platform/ThreadChecker.h"

class QOpenGLContext;

namespace kivra {

class KivraOpenGLLayerForMac;
struct KivraRenderFrame;

class KivraRenderSurface final : public QWindow {
 public:
  // The layer belongs to the view and outlives the surface.
  explicit KivraRenderSurface(KivraOpenGLLayerForMac& layer);
  ~KivraRenderSurface() override;

  // Uploads the frame (when the context can be current) and asks for a redraw; the view has set
  // the layer's bounds.
  void renderData(const KivraRenderFrame& frame);
  // The surface drawn with the latest frame, read back from its back buffer; a null image when
  // no context could be made.
  QImage grabFramebuffer();
  // Null until the first draw or upload made it.
  QOpenGLContext* context() const { return context_.get(); }
  // Draws and swaps now (when the surface is on screen).
  void paintNow();

 protected:
  bool event(QEvent* e) override;
  void exposeEvent(QExposeEvent* e) override;

 private:
  // Makes the context (once) and makes it current on this surface; false without a native
  // window or when no context could be made.
  bool makeCurrent();
  void releaseRenderer();
  void drawLayer();

  platform::ThreadChecker thread_;
  KivraOpenGLLayerForMac& layer_;
  std::unique_ptr<QOpenGLContext> context_;
  bool contextFailed_ = false;
};

}  // namespace kivra
