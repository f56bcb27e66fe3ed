#include "kivra/render/KivraRenderViewForMac.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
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

namespace {

// The grey around the picture, as the GL surface clears to (0.13, 0.13, 0.13).
const QColor kBackground(33, 33, 33);

}  // namespace

KivraRenderViewForMac::KivraRenderViewForMac(const KivraRect& frame, QWidget* parent,
                                             KivraDrawing drawing)
    : QWidget(parent), drawing_(drawing) {
  if (drawing_ == KivraDrawing::GL) {
    surface_ = new KivraRenderSurface(layer_);
    container_ = QWidget::createWindowContainer(surface_, this);
    container_->setFocusPolicy(Qt::NoFocus);
  } else {
    // Every pixel of the view is painted by the view: a frame repaints neither the widgets
    // under it nor a background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  setFrame(frame);
}

KivraRenderViewForMac::~KivraRenderViewForMac() {
  LANTREL_DCHECK_ON(thread_);
  // The surface draws with this view's layer: it goes before the layer does.
  delete container_;
}

QRect KivraRenderViewForMac::targetFor(int32_t width, int32_t height, int32_t rotate) const {
  // The viewport is worked out as the GL layer does, in device pixels with y running up.
  const qreal dpr = devicePixelRatioF();
  const KivraRect vp = KivraOpenGLLayerForMac::viewPortFor(
      width, height, rotate, this->width() * dpr, this->height() * dpr);
  const int deviceHeight = static_cast<int>(this->height() * dpr);
  const int top = deviceHeight - static_cast<int>(vp.y) - static_cast<int>(vp.height);
  return QRect(qRound(vp.x / dpr), qRound(top / dpr), qRound(vp.width / dpr),
               qRound(vp.height / dpr));
}

bool KivraRenderViewForMac::convertIntoImage(const KivraRenderFrame& frame) {
  const int64_t w = frame.width;
  const int64_t h = frame.height;
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
  const int64_t cw = (w + 1) / 2;
  const int64_t ch = (h + 1) / 2;
  const bool i420 = frame.format == KivraRenderFrame::Format::I420;
  const uint64_t need = i420 ? static_cast<uint64_t>(w * h + 2 * cw * ch)
                             : static_cast<uint64_t>(w * h * KivraRenderFrame::kBytesPerPixel);
  if (frame.size() < need) return false;
  const int32_t rotate = frame.rotate >= 0 && frame.rotate <= 3 ? frame.rotate : 0;
  // A picture drawn smaller than it came is scaled down in I420 first, where a pixel is 1.5
  // bytes, and converted at the size it is drawn: fewer pixels to convert, and painting it is a
  // copy where scaling a larger image would touch every one of its pixels again.
  int64_t iw = w;
  int64_t ih = h;
  if (i420) {
    const QRect target = targetFor(static_cast<int32_t>(w), static_cast<int32_t>(h), rotate);
    const bool sideways = rotate == 1 || rotate == 3;
    const int64_t tw = sideways ? target.height() : target.width();
    const int64_t th = sideways ? target.width() : target.height();
    if (tw > 0 && th > 0 && tw < w && th < h) iw = tw, ih = th;
  }
  if (image_.width() != iw || image_.height() != ih) {
    image_ = QImage(static_cast<int>(iw), static_cast<int>(ih), QImage::Format_RGB32);
    if (image_.isNull()) return false;
    ++imageAllocations_;
  }
  // Format_RGB32 is the bytes B, G, R, 0xff in memory: libyuv's "ARGB", what the window's
  // backing store holds, so painting it unscaled is a copy.
  uint8_t* out = image_.bits();
  const int stride = static_cast<int>(image_.bytesPerLine());
  const uint8_t* data = frame.bytes();
  if (i420) {
    const uint8_t* y = data;
    const uint8_t* u = y + w * h;
    const uint8_t* v = u + cw * ch;
    int ys = static_cast<int>(w), cs = static_cast<int>(cw);
    if (iw != w || ih != h) {
      const int64_t icw = (iw + 1) / 2;
      const int64_t ich = (ih + 1) / 2;
      scaled_.resize(static_cast<size_t>(iw * ih + 2 * icw * ich));  // kept between frames
      uint8_t* sy = scaled_.data();
      uint8_t* su = sy + iw * ih;
      uint8_t* sv = su + icw * ich;
      libyuv::I420Scale(y, ys, u, cs, v, cs, static_cast<int>(w), static_cast<int>(h), sy,
                        static_cast<int>(iw), su, static_cast<int>(icw), sv, static_cast<int>(icw),
                        static_cast<int>(iw), static_cast<int>(ih), libyuv::kFilterBox);
      y = sy, u = su, v = sv;
      ys = static_cast<int>(iw), cs = static_cast<int>(icw);
    }
    libyuv::I420ToARGB(y, ys, u, cs, v, cs, out, stride, static_cast<int>(iw),
                       static_cast<int>(ih));
  } else {
    // R, G, B, A is libyuv's "ABGR".
    libyuv::ABGRToARGB(data, static_cast<int>(w * KivraRenderFrame::kBytesPerPixel), out, stride,
                       static_cast<int>(w), static_cast<int>(h));
  }
  pictureWidth_ = static_cast<int32_t>(w);
  pictureHeight_ = static_cast<int32_t>(h);
  imageRotate_ = rotate;
  return true;
}

void KivraRenderViewForMac::paintEvent(QPaintEvent* e) {
  LANTREL_DCHECK_ON(thread_);
  if (drawing_ != KivraDrawing::CPU) return;  // the surface covers the view
  QPainter painter(this);
  if (image_.isNull()) {
    painter.fillRect(e->rect(), kBackground);
    return;
  }
  // Letterboxed by the picture's own size, which the image may have been scaled down from.
  const QRect target = targetFor(pictureWidth_, pictureHeight_, imageRotate_);
  for (const QRect& bar : QRegion(e->rect()).subtracted(QRegion(target))) {
    painter.fillRect(bar, kBackground);
  }
  if (!e->rect().intersects(target)) return;
  if (imageRotate_ == 0) {
    painter.drawImage(target, image_);
    return;
  }
  // Turned clockwise by a quarter per rotation code, as the GL quad's texture coordinates are.
  painter.translate(QRectF(target).center());
  painter.rotate(90.0 * imageRotate_);
  const bool sideways = imageRotate_ == 1 || imageRotate_ == 3;
  const qreal w = sideways ? target.height() : target.width();
  const qreal h = sideways ? target.width() : target.height();
  painter.drawImage(QRectF(-w / 2, -h / 2, w, h), image_);
}

void KivraRenderViewForMac::renderData(const KivraRenderFrame& frame) {
  LANTREL_DCHECK_ON(thread_);
  if (drawing_ == KivraDrawing::CPU) {
    // The view's own rectangle only; the paint follows on the main loop. A picture where the
    // last one was repaints only itself: the grey around it has not changed.
    const QRect before =
        image_.isNull() ? QRect() : targetFor(pictureWidth_, pictureHeight_, imageRotate_);
    if (!convertIntoImage(frame)) return;
    const QRect after = targetFor(pictureWidth_, pictureHeight_, imageRotate_);
    if (after == before) {
      update(after);
    } else {
      update();
    }
    return;
  }
  // The surface fills the view; its pixels are the view's in device pixels.
  const qreal dpr = devicePixelRatioF();
  layer_.setBounds(width() * dpr, height() * dpr);
  surface_->renderData(frame);
}

QImage KivraRenderViewForMac::grabFramebuffer() {
  LANTREL_DCHECK_ON(thread_);
  if (!surface_) return grab().toImage();
  return surface_->grabFramebuffer();
}

QOpenGLContext* KivraRenderViewForMac::context() const {
  LANTREL_DCHECK_ON(thread_);
  return surface_ ? surface_->context() : nullptr;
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
  LANTREL_DCHECK_ON(thread_);
  if (container_) container_->setGeometry(0, 0, e->size().width(), e->size().height());
  const qreal dpr = devicePixelRatioF();
  layer_.setBounds(e->size().width() * dpr, e->size().height() * dpr);
}

void registerKivraRenderViews() { registerKivraRenderViews(chosenDrawing()); }

void registerKivraRenderViews(KivraDrawing drawing) {
  KivraFrameDispatcher::setRenderViewFactory(
      [drawing](const KivraRect& frame) -> std::shared_ptr<KivraRenderView> {
        auto* view = new KivraRenderViewForMac(frame, nullptr, drawing);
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
