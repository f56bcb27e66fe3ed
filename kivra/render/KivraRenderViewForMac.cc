#include "kivra/render/KivraRenderViewForMac.h"

#include <QPointer>
#include <QResizeEvent>
#include <QSurfaceFormat>

#include "kivra/KivraFrameDispatcher.h"
#include "kivra/render/KivraRenderSurface.h"
#include "platform/MainLoop.h"

namespace kivra {

QSurfaceFormat KivraRenderViewForMac::pixelFormat() {
  QSurfaceFormat f;
  f.setRenderableType(QSurfaceFormat::OpenGL);
  f.setVersion(4, 0);
  f.setProfile(QSurfaceFormat::CoreProfile);
  f.setRedBufferSize(8);
  f.setGreenBufferSize(8);
  f.setBlueBufferSize(8);
  f.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  // No multisampling: the quad's edges lie on the viewport's pixel edges, so it would only
  // shade every pixel four times and add a resolve pass per draw (on a software renderer, a
  // real share of the frame's cost).
  // No waiting for the display's refresh: the swap runs on the main loop, and frames come at
  // the stream's rate, far below it.
  f.setSwapInterval(0);
  return f;
}

KivraRenderViewForMac::KivraRenderViewForMac(const KivraRect& frame, QWidget* parent)
    : QWidget(parent), surface_(new KivraRenderSurface(layer_)) {
  container_ = QWidget::createWindowContainer(surface_, this);
  container_->setFocusPolicy(Qt::NoFocus);
  setFrame(frame);
}

KivraRenderViewForMac::~KivraRenderViewForMac() {
  LANTREL_DCHECK_ON(thread_);
  // The surface draws with this view's layer: it goes before the layer does.
  delete container_;
}

void KivraRenderViewForMac::renderData(const KivraRenderFrame& frame) {
  LANTREL_DCHECK_ON(thread_);
  // The surface fills the view; its pixels are the view's in device pixels.
  const qreal dpr = devicePixelRatioF();
  layer_.setBounds(width() * dpr, height() * dpr);
  surface_->renderData(frame);
}

QImage KivraRenderViewForMac::grabFramebuffer() {
  LANTREL_DCHECK_ON(thread_);
  return surface_->grabFramebuffer();
}

QOpenGLContext* KivraRenderViewForMac::context() const {
  LANTREL_DCHECK_ON(thread_);
  return surface_->context();
}

void KivraRenderViewForMac::setFrame(const KivraRect& rect) {
  LANTREL_DCHECK_ON(thread_);
  setGeometry(static_cast<int>(rect.x), static_cast<int>(rect.y), static_cast<int>(rect.width),
              static_cast<int>(rect.height));
}

KivraRect KivraRenderViewForMac::frame() const {
  LANTREL_DCHECK_ON(thread_);
  const QRect g = geometry();
  return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

void KivraRenderViewForMac::resizeEvent(QResizeEvent* e) {
  container_->setGeometry(0, 0, e->size().width(), e->size().height());
  const qreal dpr = devicePixelRatioF();
  layer_.setBounds(e->size().width() * dpr, e->size().height() * dpr);
}

void registerKivraRenderViews() {
  KivraFrameDispatcher::setRenderViewFactory(
      [](const KivraRect& frame) -> std::shared_ptr<KivraRenderView> {
        auto* view = new KivraRenderViewForMac(frame);
        QPointer<KivraRenderViewForMac> guard(view);
        // A frame thread may drop the last reference: the widget always dies on the main loop
        // (unless its window already deleted it).
        return std::shared_ptr<KivraRenderViewForMac>(view, [guard](KivraRenderViewForMac*) {
          auto destroy = [guard] {
            if (guard) delete guard.data();
          };
          platform::MainLoop& main = platform::MainLoop::instance();
          if (main.isMainThread()) {
            destroy();
          } else {
            main.post(destroy);
          }
        });
      });
}

}  // namespace kivra
