#include "kivra/render/KivraRenderViewForMac.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPointer>

#include "kivra/KivraFrameDispatcher.h"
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
  return f;
}

KivraRenderViewForMac::KivraRenderViewForMac(const KivraRect& frame, QWidget* parent)
    : QOpenGLWidget(parent) {
  setFormat(pixelFormat());
  setFrame(frame);
}

KivraRenderViewForMac::~KivraRenderViewForMac() {
  releaseRenderer();
  // QOpenGLWidget's own destructor deletes the context after this part of the object is gone.
  if (QOpenGLContext* ctx = context()) disconnect(ctx, nullptr, this, nullptr);
}

void KivraRenderViewForMac::releaseRenderer() {
  if (!layer_.hasRenderer()) return;
  QOpenGLContext* ctx = context();
  if (!ctx) {
    layer_.release(nullptr);
    return;
  }
  makeCurrent();
  layer_.release(ctx->extraFunctions());
  doneCurrent();
}

void KivraRenderViewForMac::initializeGL() {
  // Each context this widget gets (a new one after every move to another window).
  connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
          &KivraRenderViewForMac::releaseRenderer, Qt::UniqueConnection);
}

void KivraRenderViewForMac::renderData(const KivraRenderFrame& frame) {
  layer_.setBounds(width(), height());
  QOpenGLContext* ctx = context();
  if (ctx) makeCurrent();
  layer_.renderData(ctx ? ctx->extraFunctions() : nullptr, frame);
  if (ctx) doneCurrent();
  update();
}

void KivraRenderViewForMac::setFrame(const KivraRect& rect) {
  setGeometry(static_cast<int>(rect.x), static_cast<int>(rect.y), static_cast<int>(rect.width),
              static_cast<int>(rect.height));
}

KivraRect KivraRenderViewForMac::frame() const {
  const QRect g = geometry();
  return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

void KivraRenderViewForMac::paintGL() {
  layer_.setBounds(width(), height());
  layer_.draw(context()->extraFunctions());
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
