#pragma once
// Paints a CoursewareView model inside the book view: the board at `contentFrame`, the page
// image at `coursewareFrame`, the whiteboard's strokes (3.0 wide segments) and the labels as
// QLabels sized to fit from their bottom-left origin. Mouse points go to the whiteboard, with y
// flipped at this boundary (Qt's y grows down, the model's up). Main thread.

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

namespace lantrel {

class CoursewareView;
class DrawingView;
class ImageLoader;
struct TeacherLabel;

class DrawingWidget : public QWidget {
 public:
  DrawingWidget(QWidget* parent, DrawingView& model);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPointF toModel(const QPointF& local) const;
  DrawingView& model_;
};

class CoursewareWidget : public QWidget {
 public:
  // `images` may be null (no page pictures); borrowed.
  CoursewareWidget(QWidget* book, CoursewareView& model, ImageLoader* images);
  ~CoursewareWidget() override;

  // Re-reads the model: frames, page, labels, visibility.
  void sync();
  QLabel* pageView() const { return page_; }
  DrawingWidget* drawingWidget() const { return drawing_; }
  QLabel* labelForTesting(const std::string& key) const;

 private:
  CoursewareView& model_;
  ImageLoader* images_;
  QLabel* page_ = nullptr;
  DrawingWidget* drawing_ = nullptr;
  std::map<const TeacherLabel*, QPointer<QLabel>> labels_;
  std::string loadedUrl_;
};

}  // namespace lantrel
