#pragma once
// The render view: a widget that draws the RGBA frames the frame dispatcher hands it,
// letterboxed and turned by the frame's rotation code. Its layer object keeps the viewport and
// the renderer; the drawing happens on a native OpenGL surface of the view's own
// (KivraRenderSurface) that fills the view, so a frame redraws that surface only and the window
// around it is neither repainted nor recomposed. The surface clears to (0.13, 0.13, 0.13).
//
// Drawing on the CPU (KivraRenderDrawing.h) replaces the surface: the view then takes its frames
// as I420, converts each one with libyuv straight into an image of its own (32-bit, kept while
// its size stays, made anew only when it changes), asks to repaint its own rectangle and paints
// the image into the same letterboxed viewport, turned by the rotation code, on the same grey. A
// picture the viewport shows smaller than it came is scaled down (box filter) before the
// conversion, to the size it is drawn at, so the image is converted and painted once per frame
// at that size; one shown at its size or larger is converted at its own size and scaled as it
// is painted. It is opaque, so the widgets under it are not repainted for a frame, and it makes no
// native window and no OpenGL context.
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
// Thread: the main loop (Qt's GUI thread), but for `takesI420` and `drawing`.

#include <QImage>
#include <QWidget>
#include <memory>
#include <vector>

#include "kivra/KivraRenderView.h"
#include "kivra/render/KivraOpenGLLayerForMac.h"
#include "kivra/render/KivraRenderDrawing.h"
#include "platform/ThreadChecker.h"

class QOpenGLContext;
class QSurfaceFormat;

namespace kivra {

class KivraRenderSurface;

class KivraRenderViewForMac final : public QWidget, public KivraRenderView {
 public:
  explicit KivraRenderViewForMac(const KivraRect& frame, QWidget* parent = nullptr,
                                 KivraDrawing drawing = KivraDrawing::GL);
  ~KivraRenderViewForMac() override;

  static QSurfaceFormat pixelFormat();

  void renderData(const KivraRenderFrame& frame) override;
  void setFrame(const KivraRect& rect) override;
  KivraRect frame() const override;
  // Any thread (the dispatcher asks on the frame's): fixed when the view is made.
  bool takesI420() const override { return drawing_ == KivraDrawing::CPU; }
  KivraDrawing drawing() const { return drawing_; }
  KivraOpenGLLayerForMac& openGLLayer() { return layer_; }

  // The picture as drawn with the latest frame: read back from the surface, or painted from
  // the view's image when drawing on the CPU.
  QImage grabFramebuffer();
  // The surface's context (null before its first draw, and always when drawing on the CPU).
  QOpenGLContext* context() const;
  // The native surface the picture is drawn on (null when drawing on the CPU).
  KivraRenderSurface* surface() const { return surface_; }

  // Drawing on the CPU: the latest frame's picture, upright as the frame came (at the size it is
  // drawn when that is smaller), and how many times its storage was made.
  const QImage& imageForTesting() const { return image_; }
  uint64_t imageAllocationsForTesting() const { return imageAllocations_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  // Converts the frame into image_ (CPU drawing); false when the frame is not a whole picture.
  bool convertIntoImage(const KivraRenderFrame& frame);
  // Where a picture of this size and rotation code is drawn in the view (logical pixels).
  QRect targetFor(int32_t width, int32_t height, int32_t rotate) const;

  platform::ThreadChecker thread_;
  const KivraDrawing drawing_;
  KivraOpenGLLayerForMac layer_;
  KivraRenderSurface* surface_ = nullptr;  // owned by container_; null when drawing on the CPU
  QWidget* container_ = nullptr;           // a child of this widget; null when drawing on the CPU
  QImage image_;                           // CPU drawing: the latest picture
  int32_t pictureWidth_ = 0;               // CPU drawing: its size as the frame came
  int32_t pictureHeight_ = 0;
  std::vector<uint8_t> scaled_;  // CPU drawing: the I420 picture scaled down
  int32_t imageRotate_ = 0;      // CPU drawing: its rotation code (0 to 3)
  uint64_t imageAllocations_ = 0;
};

// Makes the frame dispatcher create these views, drawing as `chosenDrawing()` says or as given
// (call once at start-up, after the Qt application exists).
void registerKivraRenderViews();
void registerKivraRenderViews(KivraDrawing drawing);

}  // namespace kivra
