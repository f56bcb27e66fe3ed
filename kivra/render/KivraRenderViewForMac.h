#pragma once
// The render view: a widget that draws the RGBA frames the frame dispatcher hands it,
// letterboxed and turned by the frame's rotation code. Its layer object keeps the viewport and
// the renderer; the drawing happens on a native OpenGL surface of the view's own
// (KivraRenderSurface) that fills the view, so a frame redraws that surface only and the window
// around it is neither repainted nor recomposed. The surface clears to (0.13, 0.13, 0.13).
//
// Pixel format: OpenGL 4.0 core profile, 24-bit colour, double buffer, no multisampling.
//
// The renderer's objects live in the surface's context, which the view keeps wherever it is
// placed: moving the view to another container or window neither makes a new context nor
// compiles the program again.
//
// Ownership: the frame dispatcher's map holds the view (shared); the client places it in its
// window and takes it out again (setParent(nullptr)) when it removes the view, so that the
// window never deletes a view the dispatcher still holds. The last reference may go on a frame
// thread: the widget is then deleted on the main loop.
//
// Thread: the main loop (Qt's GUI thread).

#include <QImage>
#include <QWidget>
#include <memory>

#include "kivra/KivraRenderView.h"
#include "kivra/render/KivraOpenGLLayerForMac.h"
#include "platform/ThreadChecker.h"

class QOpenGLContext;
class QSurfaceFormat;

namespace kivra {

class KivraRenderSurface;

class KivraRenderViewForMac final : public QWidget, public KivraRenderView {
 public:
  explicit KivraRenderViewForMac(const KivraRect& frame, QWidget* parent = nullptr);
  ~KivraRenderViewForMac() override;

  static QSurfaceFormat pixelFormat();

  void renderData(const KivraRenderFrame& frame) override;
  void setFrame(const KivraRect& rect) override;
  KivraRect frame() const override;
  KivraOpenGLLayerForMac& openGLLayer() { return layer_; }

  // The picture as drawn with the latest frame, read back from the surface.
  QImage grabFramebuffer();
  // The surface's context (null before its first draw).
  QOpenGLContext* context() const;
  // The native surface the picture is drawn on.
  KivraRenderSurface* surface() const { return surface_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  platform::ThreadChecker thread_;
  KivraOpenGLLayerForMac layer_;
  KivraRenderSurface* surface_;  // owned by container_
  QWidget* container_;           // a child of this widget
};

// Makes the frame dispatcher create these views (call once at start-up, after the Qt
// application exists).
void registerKivraRenderViews();

}  // namespace kivra
