#pragma once
// The render view: an OpenGL widget that draws the RGB frames the frame dispatcher hands it,
// letterboxed and turned by the frame's rotation code. Its layer object keeps the viewport and
// the renderer. A frame is uploaded with the widget's context current and drawn in `paintGL`;
// the widget clears to (0.13, 0.13, 0.13).
//
// Pixel format: OpenGL 4.0 core profile, 24-bit colour, double buffer, no multisampling.
//
// The renderer's objects live in the widget's context: Qt makes a new context when the widget
// moves to another window, so they are deleted with the old one (`aboutToBeDestroyed`) and the
// next draw makes them anew in the new one, never drawing with another context's names.
//
// Ownership: the frame dispatcher's map holds the view (shared); the client places it in its
// window and takes it out again (setParent(nullptr)) when it removes the view, so that the
// window never deletes a view the dispatcher still holds. The last reference may go on a frame
// thread: the widget is then deleted on the main loop.
//
// Thread: the main loop (Qt's GUI thread).

#include <QOpenGLWidget>
#include <memory>

#include "kivra/KivraRenderView.h"
#include "kivra/render/KivraOpenGLLayerForMac.h"

namespace kivra {

class KivraRenderViewForMac final : public QOpenGLWidget, public KivraRenderView {
 public:
  explicit KivraRenderViewForMac(const KivraRect& frame, QWidget* parent = nullptr);
  ~KivraRenderViewForMac() override;

  static QSurfaceFormat pixelFormat();

  void renderData(const KivraRenderFrame& frame) override;
  void setFrame(const KivraRect& rect) override;
  KivraRect frame() const override;
  KivraOpenGLLayerForMac& openGLLayer() { return layer_; }

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  // Deletes the renderer's objects while their context still exists.
  void releaseRenderer();

  KivraOpenGLLayerForMac layer_;
};

// Makes the frame dispatcher create these views (call once at start-up, after the Qt
// application exists).
void registerKivraRenderViews();

}  // namespace kivra
