/*
 * Shows the board model with Qt widgets: a label for the page picture, a transparent whiteboard
 * over it and one label for each text. The widget installs callbacks in the model; a layout, page
 * or text change runs `sync()`, while a stroke change only repaints the whiteboard. Mouse events
 * travel the other way, converted to the model's upward y. The model is held by reference and must
 * outlive the widget, whose destructor takes the callbacks out again.
 */
#include "client/Main/View/LiveView/CoursewareWidget.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <set>

#include "client/Main/View/ImageLoader.h"
#include "client/Main/View/LiveView/CoursewareView.h"
#include "client/Main/View/QtWindow.h"
#include "client/Main/View/SharedLook.h"

namespace lantrel {

namespace {

constexpr const char* kLabelFontFamily = "Marion";

QFont labelFontOf(double size) {
  QFont font(kLabelFontFamily);
  // Qt accepts only point sizes above 0, so 0 keeps the application's default size.
  if (size > 0) font.setPointSizeF(size);
  return font;
}

// A model rectangle (origin bottom-left) inside a parent of height `parentHeight`.
QRect flipped(const LiveRect& r, double parentHeight) {
  // A rectangle's bottom edge in the model becomes its top edge in Qt: with a parent 600 high, y =
  // 460 and height 40 give a Qt y of 100.
  return QRectF(r.x, parentHeight - r.y - r.height, r.width, r.height).toRect();
}

}  // namespace

DrawingWidget::DrawingWidget(QWidget* parent, DrawingView& model) : QWidget(parent), model_(model) {
  setAttribute(Qt::WA_TranslucentBackground);
  // This captures the widget, so the callback must be cleared before the widget dies;
  // CoursewareWidget's destructor does that.
  model_.onNeedsDisplay = [this] { update(); };
}

QPointF DrawingWidget::toModel(const QPointF& local) const {
  // Adds the deviations because the model's mouse methods subtract them again. On a board 450 high
  // with `deviationY` 150, a click 50 below the top gives 550 here and 400 in the model.
  return QPointF(local.x() + model_.deviationX, height() - local.y() + model_.deviationY);
}

void DrawingWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double h = height();
  auto strokeOf = [&](const DrawingView::Stroke& stroke, const std::string& color) {
    // A segment needs two points, so a stroke of one point stays in the model but paints nothing.
    if (stroke.size() < 2) return;
    QPen pen(toQColor(colorWithHexString(color)), 3.0);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    for (size_t i = 0; i + 1 < stroke.size(); ++i) {
      painter.drawLine(QPointF(stroke[i].x, h - stroke[i].y),
                       QPointF(stroke[i + 1].x, h - stroke[i + 1].y));
    }
  };
  for (size_t i = 0; i < model_.lineArray.size(); ++i) {
    strokeOf(model_.lineArray[i],
             i < model_.colorArray.size() ? model_.colorArray[i] : model_.pointColor);
  }
  // The stroke still being drawn comes last, on top of the finished ones, in the current pen
  // colour.
  strokeOf(model_.pointArray, model_.pointColor);
}

void DrawingWidget::mousePressEvent(QMouseEvent* event) {
  // The base handler is not called, so the event stays accepted and Qt sends this widget the moves
  // and the release that follow.
  const QPointF p = toModel(event->position());
  model_.mouseDown(p.x(), p.y());
}

void DrawingWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = toModel(event->position());
  model_.mouseDragged(p.x(), p.y());
}

void DrawingWidget::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF p = toModel(event->position());
  model_.mouseUp(p.x(), p.y());
}

CoursewareWidget::CoursewareWidget(QWidget* book, CoursewareView& model, ImageLoader* images)
    : QWidget(book), model_(model), images_(images) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Created before the whiteboard, so it starts out beneath it.
  page_ = new QLabel(this);
  page_->setScaledContents(true);  // each axis stretched to the frame
  if (model_.drawingView) drawing_ = new DrawingWidget(this, *model_.drawingView);
  // Replaces the model's rough estimate with the metrics of the font `sync()` gives the labels,
  // plus 4 on the width.
  model_.measure = [](const std::string& text, double size) {
    const QFontMetricsF metrics(labelFontOf(size));
    const QSizeF s = metrics.size(0, QString::fromStdString(text));
    return CoursewareView::Size{s.width() + 4, s.height()};
  };
  model_.onChanged = [this] { sync(); };
  // The model may have been laid out before the callback was set, so its present state is read
  // once here.
  sync();
  show();
}

CoursewareWidget::~CoursewareWidget() {
  // Runs while `page_` still exists; Qt deletes the child widgets only after this body. The model
  // lives on, and its callbacks would otherwise call into a destroyed widget.
  if (images_) images_->cancel(page_);
  model_.onChanged = nullptr;
  model_.measure = nullptr;
  if (model_.drawingView) model_.drawingView->onNeedsDisplay = nullptr;
}

QLabel* CoursewareWidget::labelForTesting(const std::string& key) const {
  const auto found = model_.showTextDic.find(key);
  if (found == model_.showTextDic.end()) return nullptr;
  const auto label = labels_.find(found->second.get());
  return label == labels_.end() ? nullptr : label->second.data();
}

void CoursewareWidget::sync() {
  QWidget* book = parentWidget();
  // Before the model is laid out there is nothing to place.
  if (!model_.contentFrame || !book) return;
  const LiveRect content = *model_.contentFrame;
  setGeometry(flipped(content, book->height()));
  // The page's frame is relative to the board, so it is flipped in the board's height, not the
  // book's.
  if (model_.coursewareFrame) page_->setGeometry(flipped(*model_.coursewareFrame, content.height));
  if (drawing_) {
    drawing_->setGeometry(0, 0, static_cast<int>(content.width), static_cast<int>(content.height));
    drawing_->setVisible(!model_.drawingView->hidden);
    drawing_->raise();
    drawing_->update();
  }
  // Layout and label changes also come through here, so the picture is reloaded only when the
  // address differs. The old picture is cleared at once, so it does not stand in for the new page
  // while that loads.
  if (model_.pageUrl() != loadedUrl_) {
    loadedUrl_ = model_.pageUrl();
    page_->clear();
    // `load` would cancel the earlier request itself, but an empty address starts no load, and the
    // old page could still arrive.
    if (images_) images_->cancel(page_);
    if (images_ && !loadedUrl_.empty()) {
      // The picture arrives later from the main loop, so the callback holds a guarded pointer that
      // turns null if the label is deleted.
      QPointer<QLabel> page = page_;
      images_->load(page_, loadedUrl_, [page](const QImage& image) {
        if (page) page->setPixmap(QPixmap::fromImage(image));
      });
    }
  }
  std::set<const TeacherLabel*> live;
  // Raising the labels one by one in this order puts them above the whiteboard, with the one first
  // shown lowest.
  for (const auto& label : model_.labelOrder) {
    live.insert(label.get());
    QPointer<QLabel>& widget = labels_[label.get()];
    if (!widget) widget = new QLabel(this);
    widget->setText(QString::fromStdString(label->text));
    widget->setFont(labelFontOf(label->fontSize));
    widget->setAlignment(Qt::AlignLeft);
    widget->setStyleSheet("background: transparent; color: " + colorCss(toQColor(label->color)) +
                          ";");
    widget->setTextInteractionFlags(Qt::NoTextInteraction);
    widget->setGeometry(flipped(label->frame, content.height));
    widget->setVisible(!label->hidden);
    widget->raise();
  }
  // Deletes the widgets of labels that have left the model. `erase` returns the next entry, which
  // keeps the loop valid.
  for (auto it = labels_.begin(); it != labels_.end();) {
    if (live.count(it->first) == 0) {
      delete it->second.data();
      it = labels_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace lantrel
