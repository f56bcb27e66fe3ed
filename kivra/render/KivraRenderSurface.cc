#include "kivra/render/KivraRenderSurface.h"

#include <QExposeEvent>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPlatformSurfaceEvent>
#include <cstdio>

#include "kivra/render/KivraOpenGLLayerForMac.h"
#include "kivra/render/KivraRenderViewForMac.h"

namespace kivra {

KivraRenderSurface::KivraRenderSurface(KivraOpenGLLayerForMac& layer) : layer_(layer) {
  setSurfaceType(QSurface::OpenGLSurface);
  setFormat(KivraRenderViewForMac::pixelFormat());
  // The picture does not take the keyboard: clicks and keys belong to the window around it.
  setFlag(Qt::WindowDoesNotAcceptFocus);
}

KivraRenderSurface::~KivraRenderSurface() {
  LANTREL_DCHECK_ON(thread_);
  releaseRenderer();
  context_.reset();
}

bool KivraRenderSurface::makeCurrent() {
  if (!handle() || contextFailed_) return false;
  if (!context_) {
    auto ctx = std::make_unique<QOpenGLContext>();
    ctx->setFormat(requestedFormat());
    if (!ctx->create()) {
      std::fprintf(stderr, "RUK Error creating an OpenGL context for a render view\n");
      contextFailed_ = true;
      return false;
    }
    context_ = std::move(ctx);
  }
  return context_->makeCurrent(this);
}

void KivraRenderSurface::releaseRenderer() {
  if (!layer_.hasRenderer()) return;
  if (context_ && makeCurrent()) {
    layer_.release(context_->extraFunctions());
    context_->doneCurrent();
  } else {
    // No way to make the context current any more: its objects go with it.
    layer_.release(nullptr);
  }
}

void KivraRenderSurface::renderData(const KivraRenderFrame& frame) {
  LANTREL_DCHECK_ON(thread_);
  const bool current = layer_.hasRenderer() && makeCurrent();
  layer_.renderData(current ? context_->extraFunctions() : nullptr, frame);
  requestUpdate();
}

void KivraRenderSurface::drawLayer() { layer_.draw(context_->extraFunctions()); }

void KivraRenderSurface::paintNow() {
  LANTREL_DCHECK_ON(thread_);
  // A surface just hidden stays exposed until the window system says otherwise: drawing it then
  // would cost a frame nobody sees, at the moment its window closes.
  if (!isVisible() || !isExposed() || !makeCurrent()) return;
  drawLayer();
  context_->swapBuffers(this);
}

QImage KivraRenderSurface::grabFramebuffer() {
  LANTREL_DCHECK_ON(thread_);
  if (!handle()) create();
  if (!makeCurrent()) return {};
  drawLayer();
  const qreal dpr = devicePixelRatio();
  const int w = static_cast<int>(width() * dpr);
  const int h = static_cast<int>(height() * dpr);
  if (w <= 0 || h <= 0) return {};
  QImage image(w, h, QImage::Format_RGBA8888);
  QOpenGLExtraFunctions* gl = context_->extraFunctions();
  gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
  gl->glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
  // GL's rows run bottom to top.
  return image.mirrored(false, true);
}

void KivraRenderSurface::exposeEvent(QExposeEvent*) { paintNow(); }

bool KivraRenderSurface::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::UpdateRequest:
      paintNow();
      return true;
    case QEvent::PlatformSurface:
      if (static_cast<QPlatformSurfaceEvent*>(e)->surfaceEventType() ==
          QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
        releaseRenderer();
        if (context_ && QOpenGLContext::currentContext() == context_.get()) context_->doneCurrent();
      }
      break;
    default:
      break;
  }
  return QWindow::event(e);
}

}  // namespace kivra
