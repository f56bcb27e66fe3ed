// The frame dispatcher's views and conversion and the OpenGL render view, drawn by Mesa's
// software renderer and read back: the view limit, frames that draw nothing, the BT.601
// conversion, the viewport and texture-coordinate tables, flat colour blocks at their places
// for each rotation, short and odd-sized frames; the same view drawing on the CPU. One process
// per case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPaintEvent>
#include <QScreen>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "av/client/SorelVideoCtrl.h"
#include "kivra/KivraFrameDispatcher.h"
#include "kivra/KivraLogManager.h"
#include "kivra/render/KivraGLRenderer.h"
#include "kivra/render/KivraOpenGLLayerForMac.h"
#include "kivra/render/KivraRenderDrawing.h"
#include "kivra/render/KivraRenderViewForMac.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"

namespace kivra {
namespace {

using morvane::av::SorelVideoFrame;

// An I420 picture whose quadrants have one colour each (top left, top right, bottom left,
// bottom right), with its frame record.
struct RenderPicture {
  std::vector<uint8_t> bytes;
  SorelVideoFrame frame;
};

struct Yuv {
  uint8_t y, u, v;
};

std::unique_ptr<RenderPicture> quadrants(const std::string& id, uint32_t w, uint32_t h,
                                         int32_t rotate, const Yuv (&q)[4], size_t shortBy = 0) {
  auto p = std::make_unique<RenderPicture>();
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  p->bytes.resize(size_t(w) * h + 2 * size_t(cw) * ch);
  auto quad = [&](uint32_t x, uint32_t y, uint32_t pw, uint32_t ph) {
    return (y >= ph / 2 ? 2 : 0) + (x >= pw / 2 ? 1 : 0);
  };
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) p->bytes[y * w + x] = q[quad(x, y, w, h)].y;
  uint8_t* u = p->bytes.data() + size_t(w) * h;
  uint8_t* v = u + size_t(cw) * ch;
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) {
      u[y * cw + x] = q[quad(x, y, cw, ch)].u;
      v[y * cw + x] = q[quad(x, y, cw, ch)].v;
    }
  p->bytes.resize(p->bytes.size() - shortBy);
  p->bytes.shrink_to_fit();
  p->frame.data = p->bytes.data();
  p->frame.dataSize = static_cast<uint32_t>(p->bytes.size());
  p->frame.identifier = id;
  p->frame.frameDesc = std::make_shared<morvane::av::SorelFrameDesc>();
  p->frame.frameDesc->width = w;
  p->frame.frameDesc->height = h;
  p->frame.frameDesc->rotate = rotate;
  p->frame.frameDesc->srcType = 1;
  return p;
}

// BT.601 limited range.
std::array<int, 3> expectedRgb(Yuv c) {
  auto clamp = [](double x) { return std::clamp(static_cast<int>(std::lround(x)), 0, 255); };
  const double y = 1.164 * (c.y - 16);
  return {clamp(y + 1.594 * (c.v - 128)), clamp(y - 0.391 * (c.u - 128) - 0.813 * (c.v - 128)),
          clamp(y + 2.0 * (c.u - 128))};
}

// Counts some GL calls made in one context: Qt keeps each context's entry points in a table
// that every QOpenGLFunctions of the context calls through, so wrapping a slot there sees the
// renderer's calls (and Qt's own in that context) without touching the renderer.
enum GlCall { kTexImage, kTexSubImage, kBufferData, kBufferSubData, kCompile, kLink, kGlCalls };
int glCalls[kGlCalls];

template <int Call, typename R, typename... A>
struct GlTap {
  static inline R (*original)(A...) = nullptr;
  static R call(A... a) {
    ++glCalls[Call];
    return original(a...);
  }
};
template <int Call, typename R, typename... A>
void tap(R (*&slot)(A...)) {
  GlTap<Call, R, A...>::original = slot;
  slot = &GlTap<Call, R, A...>::call;
}
struct GlTable : QOpenGLFunctions {
  static QOpenGLFunctionsPrivate* of(QOpenGLFunctions* f) { return f->*(&GlTable::d_ptr); }
};
void tapGlCalls(QOpenGLContext* ctx) {
  QOpenGLFunctionsPrivate* d = GlTable::of(ctx->extraFunctions());
  tap<kTexImage>(d->f.TexImage2D);
  tap<kTexSubImage>(d->f.TexSubImage2D);
  tap<kBufferData>(d->f.BufferData);
  tap<kBufferSubData>(d->f.BufferSubData);
  tap<kCompile>(d->f.CompileShader);
  tap<kLink>(d->f.LinkProgram);
}

// A view that keeps the frames it gets.
class RenderRecordingView final : public KivraRenderView {
 public:
  void renderData(const KivraRenderFrame& f) override { frames.push_back(f); }
  void setFrame(const KivraRect& r) override { rect = r; }
  KivraRect frame() const override { return rect; }
  KivraRect rect;
  std::vector<KivraRenderFrame> frames;
};

class KivraRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "kivra_render";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("kivra_render_" + std::to_string(getpid()));
    std::filesystem::remove_all(home_);
    setenv("LANTREL_HOME", home_.c_str(), 1);
    platform::MainLoop::instance().setMainThread();
  }
  void TearDown() override {
    KivraFrameDispatcher::setRenderViewFactory(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  static void useRecordingViews() {
    KivraFrameDispatcher::setRenderViewFactory([](const KivraRect& r) {
      auto v = std::make_shared<RenderRecordingView>();
      v->rect = r;
      return v;
    });
  }
  static std::string logText() {
    std::ifstream in(platform::Paths::join(KivraLogManager::shareInstance().getLogPath(),
                                           KivraLogManager::logFileName()));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The view drawn into its framebuffer and read back.
  static QImage draw(KivraRenderViewForMac& view) {
    QImage img = view.grabFramebuffer();
    return img.convertToFormat(QImage::Format_RGB888);
  }
  static void expectColour(const QImage& img, int x, int y, std::array<int, 3> want, int tol,
                           const std::string& what) {
    const QColor c = img.pixelColor(x, y);
    EXPECT_NEAR(c.red(), want[0], tol) << what << " at " << x << "," << y;
    EXPECT_NEAR(c.green(), want[1], tol) << what << " at " << x << "," << y;
    EXPECT_NEAR(c.blue(), want[2], tol) << what << " at " << x << "," << y;
  }
  // Quadrant centres (screen top left, top right, bottom left, bottom right) show which picture
  // quadrant each rotation code draws: 2 is the picture turned by 180 degrees.
  static void expectRotations(KivraFrameDispatcher& d, KivraRenderViewForMac& view,
                              const Yuv (&q)[4], const std::array<int, 3> (&colour)[4],
                              uint32_t pictureSize = 64) {
    struct Row {
      int32_t rotate;
      int shown[4];
    };
    const int centres[4][2] = {{16, 16}, {48, 16}, {16, 48}, {48, 48}};
    for (const Row& r :
         {Row{0, {0, 1, 2, 3}}, Row{2, {3, 2, 1, 0}}, Row{1, {2, 0, 3, 1}}, Row{3, {1, 3, 0, 2}}}) {
      auto p = quadrants("bob", pictureSize, pictureSize, r.rotate, q);
      d.dispatchVideoFrame(&p->frame);
      const QImage img = draw(view);
      ASSERT_EQ(img.width(), 64);
      for (int i = 0; i < 4; ++i)
        expectColour(img, centres[i][0], centres[i][1], colour[r.shown[i]], 2,
                     "code " + std::to_string(r.rotate) + " quadrant " + std::to_string(i));
    }
  }

  static QApplication* app_;
  std::filesystem::path home_;
};
QApplication* KivraRenderTest::app_ = nullptr;

TEST_F(KivraRenderTest, TenViewsAtMost) {
  registerKivraRenderViews(KivraDrawing::GL);
  KivraFrameDispatcher d;
  std::vector<std::shared_ptr<KivraRenderView>> views;
  for (int i = 0; i < 10; ++i) {
    views.push_back(d.addRenderAt({0, 0, 40, 30}, "m" + std::to_string(i), 1));
    ASSERT_NE(views.back(), nullptr) << i;
    EXPECT_NE(dynamic_cast<KivraRenderViewForMac*>(views.back().get()), nullptr);
  }
  EXPECT_EQ(d.addRenderAt({0, 0, 40, 30}, "m10", 1), nullptr);
  EXPECT_NE(logText().find("KivraRenderMax:10|curCount:10"), std::string::npos);
  EXPECT_EQ(d.addRenderAt({5, 5, 80, 60}, "m3", 1), views[3]) << "an existing key, unchanged";
  EXPECT_EQ(views[3]->frame(), (KivraRect{0, 0, 40, 30}));
  EXPECT_EQ(d.getRenderView("m3", 2), nullptr);
  EXPECT_EQ(d.removeRenderViewFor("m3", 1), views[3]);
  EXPECT_NE(d.addRenderAt({0, 0, 40, 30}, "m10", 1), nullptr);
  EXPECT_EQ(d.removeAllRenderViews().size(), 10u);
  EXPECT_TRUE(d.getAllRenderViews().empty());
}

TEST_F(KivraRenderTest, FramesThatDrawNothing) {
  useRecordingViews();
  KivraFrameDispatcher d;
  auto view = std::dynamic_pointer_cast<RenderRecordingView>(d.addRenderAt({}, "bob", 1));
  const Yuv grey[4] = {{128, 128, 128}, {128, 128, 128}, {128, 128, 128}, {128, 128, 128}};
  auto pic = quadrants("bob", 8, 8, 0, grey);
  d.dispatchVideoFrame(&pic->frame);  // before startDisplay
  d.startDisplay();
  auto other = quadrants("carol", 8, 8, 0, grey);
  d.dispatchVideoFrame(&other->frame);  // no view
  // Short frames: one byte too few, and a frame sized for even chroma rows of an odd picture.
  auto shortPic = quadrants("bob", 8, 8, 0, grey, 1);
  d.dispatchVideoFrame(&shortPic->frame);
  auto odd = quadrants("bob", 5, 3, 0, grey);
  odd->frame.dataSize = 5 * 3 + 2 * (5 / 2) * (3 / 2);
  d.dispatchVideoFrame(&odd->frame);
  EXPECT_EQ(d.conversionsForTesting(), 0u);
  EXPECT_TRUE(view->frames.empty());

  // Odd sizes are drawn from exactly their own bytes.
  auto oddOk = quadrants("bob", 5, 3, 3, grey);
  d.dispatchVideoFrame(&oddOk->frame);
  ASSERT_EQ(view->frames.size(), 1u);
  EXPECT_EQ(view->frames[0].width, 5);
  EXPECT_EQ(view->frames[0].height, 3);
  EXPECT_EQ(view->frames[0].rotate, 3);
  EXPECT_EQ(view->frames[0].data.size(), 5u * 3 * 4);
}

TEST_F(KivraRenderTest, ConversionIsBt601LimitedRange) {
  useRecordingViews();
  KivraFrameDispatcher d;
  d.startDisplay();
  auto view = std::dynamic_pointer_cast<RenderRecordingView>(d.addRenderAt({}, "bob", 1));
  const Yuv table[] = {{16, 128, 128}, {235, 128, 128}, {128, 128, 128}, {81, 90, 240},
                       {145, 54, 34},  {41, 240, 110},  {0, 0, 0},       {255, 255, 255},
                       {200, 16, 200}, {60, 200, 30},   {170, 166, 16},  {107, 202, 222}};
  for (const Yuv& c : table) {
    const Yuv q[4] = {c, c, c, c};
    auto pic = quadrants("bob", 4, 2, 0, q);
    d.dispatchVideoFrame(&pic->frame);
    ASSERT_FALSE(view->frames.empty());
    const std::vector<uint8_t>& rgba = view->frames.back().data;
    ASSERT_EQ(rgba.size(), 4u * 2 * 4);
    const std::array<int, 3> want = expectedRgb(c);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(rgba[i], want[i], 1)
          << int(c.y) << "," << int(c.u) << "," << int(c.v) << " #" << i;
    EXPECT_EQ(rgba[3], 255) << "opaque";
    EXPECT_EQ(rgba[4 * 7 + 3], 255) << "opaque";
  }
}

TEST_F(KivraRenderTest, ViewportAndTextureCoordinates) {
  struct Row {
    int32_t angle;
    KivraRect want;
  };
  for (const Row& r : {Row{0, {0, 50, 400, 300}}, Row{1, {50, 0, 300, 400}},
                       Row{2, {0, 50, 400, 300}}, Row{3, {50, 0, 300, 400}}}) {
    EXPECT_EQ(KivraOpenGLLayerForMac::viewPortFor(640, 480, r.angle, 400, 400), r.want) << r.angle;
  }
  EXPECT_EQ(KivraOpenGLLayerForMac::viewPortFor(640, 480, 0, 400.9, 300.7),
            (KivraRect{0, 0, 400, 300}));
  EXPECT_EQ(KivraOpenGLLayerForMac::viewPortFor(480, 640, 0, 400, 400),
            (KivraRect{50, 0, 300, 400}));

  // (u, v) of bottom right, top right, top left, bottom left.
  struct Tex {
    int32_t code;
    float uv[8];
  };
  const Tex tex[] = {{0, {1, 1, 1, 0, 0, 0, 0, 1}},
                     {1, {1, 0, 0, 0, 0, 1, 1, 1}},
                     {2, {0, 0, 0, 1, 1, 1, 1, 0}},
                     {3, {0, 1, 1, 1, 1, 0, 0, 0}},
                     {7, {1, 1, 1, 0, 0, 0, 0, 1}}};
  const float xy[8] = {1, -1, 1, 1, -1, 1, -1, -1};
  for (const Tex& t : tex) {
    const KivraGLRenderer::Vertices v = KivraGLRenderer::quadVertices(t.code);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(v[i * 5], xy[i * 2]) << t.code << " vertex " << i;
      EXPECT_EQ(v[i * 5 + 1], xy[i * 2 + 1]);
      EXPECT_EQ(v[i * 5 + 2], 0);
      EXPECT_EQ(v[i * 5 + 3], t.uv[i * 2]) << t.code << " vertex " << i;
      EXPECT_EQ(v[i * 5 + 4], t.uv[i * 2 + 1]) << t.code << " vertex " << i;
    }
  }
}

TEST_F(KivraRenderTest, FlatColourBlocksDrawnInPlace) {
  registerKivraRenderViews(KivraDrawing::GL);
  KivraFrameDispatcher d;
  d.startDisplay();
  auto view =
      std::dynamic_pointer_cast<KivraRenderViewForMac>(d.addRenderAt({0, 0, 64, 64}, "bob", 1));
  ASSERT_NE(view, nullptr);
  const Yuv q[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {170, 166, 16}};
  std::array<int, 3> colour[4];
  for (int i = 0; i < 4; ++i) colour[i] = expectedRgb(q[i]);

  // A frame before the first draw only sets the viewport.
  auto pic = quadrants("bob", 64, 64, 0, q);
  d.dispatchVideoFrame(&pic->frame);
  EXPECT_FALSE(view->openGLLayer().hasRenderer());
  EXPECT_EQ(view->openGLLayer().viewPort(), (KivraRect{0, 0, 64, 64}));
  view->show();
  QCoreApplication::processEvents();
  draw(*view);
  ASSERT_TRUE(view->openGLLayer().hasRenderer());

  ASSERT_NO_FATAL_FAILURE(expectRotations(d, *view, q, colour));

  // A wide picture is letterboxed: grey above and below.
  auto wide = quadrants("bob", 64, 32, 0, q);
  d.dispatchVideoFrame(&wide->frame);
  EXPECT_EQ(view->openGLLayer().viewPort(), (KivraRect{0, 16, 64, 32}));
  const QImage img = draw(*view);
  expectColour(img, 32, 4, {33, 33, 33}, 2, "grey band");
  expectColour(img, 8, 24, colour[0], 2, "picture");

  // An odd-sized picture draws from its own bytes.
  const Yuv flat[4] = {q[1], q[1], q[1], q[1]};
  auto odd = quadrants("bob", 5, 3, 0, flat);
  d.dispatchVideoFrame(&odd->frame);
  expectColour(draw(*view), 32, 32, colour[1], 2, "odd");

  // From a frame thread: converted there, handed to the view on the main loop.
  auto fromThread = quadrants("bob", 64, 64, 0, q);
  std::thread([&] { d.dispatchVideoFrame(&fromThread->frame); }).join();
  expectColour(draw(*view), 16, 16, colour[1], 2, "not yet on the main loop");
  platform::MainLoop::instance().runPending();
  expectColour(draw(*view), 16, 16, colour[0], 2, "after the main loop ran");
  d.removeAllRenderViews();
}

// Same-size frames write into the texture the first one allocated; only a new size allocates
// again, only a new rotation rewrites the quad, and nothing is compiled or linked after the
// first draw.
TEST_F(KivraRenderTest, UploadsAllocateOncePerSize) {
  registerKivraRenderViews(KivraDrawing::GL);
  KivraFrameDispatcher d;
  d.startDisplay();
  auto view =
      std::dynamic_pointer_cast<KivraRenderViewForMac>(d.addRenderAt({0, 0, 64, 64}, "bob", 1));
  ASSERT_NE(view, nullptr);
  view->show();
  QCoreApplication::processEvents();
  draw(*view);
  ASSERT_TRUE(view->openGLLayer().hasRenderer());
  tapGlCalls(view->context());

  const Yuv q[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {170, 166, 16}};
  const Yuv other[4] = {q[3], q[2], q[1], q[0]};
  constexpr int kFrames = 12;
  for (int i = 0; i < kFrames; ++i) {
    auto p = quadrants("bob", 64, 48, 0, i % 2 ? other : q);
    d.dispatchVideoFrame(&p->frame);
    const QImage img = draw(*view);
    expectColour(img, 16, 24, expectedRgb(i % 2 ? other[0] : q[0]), 2,
                 "frame " + std::to_string(i));
  }
  EXPECT_EQ(glCalls[kTexImage], 1) << "texture storage per frame";
  EXPECT_EQ(glCalls[kTexSubImage], kFrames - 1);
  EXPECT_EQ(glCalls[kBufferData], 0) << "vertex buffer storage per frame";
  EXPECT_EQ(glCalls[kBufferSubData], 0) << "the quad rewritten though its rotation stayed";

  // A new size allocates once more; a new rotation turns the quad once.
  for (int i = 0; i < 3; ++i) {
    auto p = quadrants("bob", 32, 32, 2, q);
    d.dispatchVideoFrame(&p->frame);
    expectColour(draw(*view), 16, 16, expectedRgb(q[3]), 2, "turned, frame " + std::to_string(i));
  }
  EXPECT_EQ(glCalls[kTexImage], 2);
  EXPECT_EQ(glCalls[kTexSubImage], kFrames - 1 + 2);
  EXPECT_EQ(glCalls[kBufferData] + glCalls[kBufferSubData], 1);
  EXPECT_EQ(glCalls[kCompile], 0) << "a shader compiled after the first draw";
  EXPECT_EQ(glCalls[kLink], 0) << "a program linked after the first draw";

  const KivraGLRenderer::Uploads u = view->openGLLayer().rendererForTesting()->uploadsForTesting();
  EXPECT_EQ(u.textureAllocations, 2u);
  EXPECT_EQ(u.textureWrites, uint64_t{kFrames - 1 + 2});
  EXPECT_EQ(u.vertexWrites, 1u);
  d.removeAllRenderViews();
}

// A view taken out of its window and placed in another keeps its surface's context and the
// objects made in it: it draws there at once, without compiling or linking again.
TEST_F(KivraRenderTest, DrawsAfterMovingToAnotherWindow) {
  registerKivraRenderViews(KivraDrawing::GL);
  KivraFrameDispatcher d;
  d.startDisplay();
  QWidget first, second;
  first.resize(100, 100);
  second.resize(100, 100);
  auto view =
      std::dynamic_pointer_cast<KivraRenderViewForMac>(d.addRenderAt({0, 0, 64, 64}, "bob", 1));
  ASSERT_NE(view, nullptr);
  const Yuv q[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {170, 166, 16}};
  auto pic = quadrants("bob", 64, 64, 0, q);

  view->setParent(&first);
  first.show();
  view->show();
  QCoreApplication::processEvents();
  draw(*view);
  d.dispatchVideoFrame(&pic->frame);
  expectColour(draw(*view), 16, 16, expectedRgb(q[0]), 2, "in the first window");
  QOpenGLContext* before = view->context();
  ASSERT_NE(before, nullptr);
  tapGlCalls(before);

  view->hide();
  view->setParent(nullptr);
  view->setParent(&second);
  second.show();
  view->show();
  QCoreApplication::processEvents();
  const Yuv other[4] = {q[3], q[2], q[1], q[0]};
  auto turned = quadrants("bob", 64, 64, 0, other);
  d.dispatchVideoFrame(&turned->frame);
  const QImage img = draw(*view);
  EXPECT_EQ(view->context(), before) << "the move made a new context";
  expectColour(img, 16, 16, expectedRgb(other[0]), 2, "in the second window");
  expectColour(img, 48, 48, expectedRgb(other[3]), 2, "in the second window");
  EXPECT_EQ(glCalls[kCompile] + glCalls[kLink], 0) << "the move compiled the program again";
  EXPECT_EQ(glCalls[kTexImage], 0) << "the move allocated the texture again";
  view->setParent(nullptr);
  d.removeAllRenderViews();
}

// A shown window holding a widget beside the view's holder, each counting its paints, and a view
// of "bob" drawn as `drawing` placed in the holder with five frames of four quadrants drawn: what
// the two repaint cases share. `check()` asserts the window stayed the raster window it was.
struct PaintedWindow {
  struct Painted : QWidget {
    using QWidget::QWidget;
    void paintEvent(QPaintEvent*) override { ++paints; }
    int paints = 0;
  };

  // The views are registered before the dispatcher is made.
  PaintedWindow(KivraDrawing drawing, const KivraRect& at)
      : registered((registerKivraRenderViews(drawing), true)) {
    d.startDisplay();
    window.resize(300, 200);
    beside = new Painted(&window);
    beside->setGeometry(150, 0, 100, 100);
    holder = new Painted(&window);
    holder->setGeometry(0, 0, 140, 140);
    window.show();
    // The first paint comes with the window system's next update, which may be a timer away:
    // the counts start from a window that has been painted.
    const auto shown = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((window.paints == 0 || beside->paints == 0 || holder->paints == 0) &&
           std::chrono::steady_clock::now() < shown) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    windowId = window.winId();
    view = std::dynamic_pointer_cast<KivraRenderViewForMac>(d.addRenderAt(at, "bob", 1));
    if (view == nullptr) return;
    view->setParent(holder);
    view->show();
    // An OpenGL view keeps no picture that comes before its surface's first draw (only its
    // viewport): the frames start once the window system has shown the surface, however late.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (drawing == KivraDrawing::GL && !view->openGLLayer().hasRenderer() &&
           std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (int i = 0; i < 5; ++i) {
      d.dispatchVideoFrame(&pic->frame);
      QCoreApplication::processEvents();
    }
  }

  void check() {
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(window.winId(), windowId) << "placing the view remade the window";
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
    before[0] = window.paints;
    before[1] = beside->paints;
    before[2] = holder->paints;
    ASSERT_GT(before[0], 0) << "the window was never painted: this case shows nothing";
  }

  bool registered;
  // Ten more frames: the window and the widgets are not painted again.
  void tenFramesRepaintNothingElse() {
    for (int i = 0; i < 10; ++i) {
      d.dispatchVideoFrame(&pic->frame);
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
    EXPECT_EQ(window.paints, before[0]);
    EXPECT_EQ(beside->paints, before[1]);
    EXPECT_EQ(holder->paints, before[2]);
  }

  const Yuv q[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {170, 166, 16}};
  KivraFrameDispatcher d;
  Painted window;
  Painted* beside = nullptr;
  Painted* holder = nullptr;
  WId windowId = 0;
  std::shared_ptr<KivraRenderViewForMac> view;
  std::unique_ptr<RenderPicture> pic = quadrants("bob", 64, 64, 0, q);
  int before[3] = {0, 0, 0};
};

// A frame redraws its view's own surface only: the window around it, and the widgets beside it,
// are not painted again, and the window stays a raster window with its native window unchanged
// when a view is placed in it after it is shown (an OpenGL window would be remade, and composed
// whole for every frame).
TEST_F(KivraRenderTest, FramesRepaintNoOtherWidget) {
  PaintedWindow w(KivraDrawing::GL, {0, 0, 64, 64});
  ASSERT_NO_FATAL_FAILURE(w.check());
  w.tenFramesRepaintNothingElse();
  expectColour(draw(*w.view), 16, 16, expectedRgb(w.q[0]), 2, "the view");
  w.view->setParent(nullptr);
  w.d.removeAllRenderViews();
}

// The drawing choice: the setting forces either way; `auto` (and an unknown value) draws on the
// CPU when Mesa is told to rasterise in software or no DRI render node exists.
TEST(KivraRenderDrawingTest, ChoiceFromSettingAndMachine) {
  struct Row {
    const char* setting;
    const char* software;  // LIBGL_ALWAYS_SOFTWARE, null: unset
    bool renderNode;
    KivraDrawing want;
  };
  for (const Row& r :
       {Row{"auto", nullptr, true, KivraDrawing::GL},
        Row{"auto", nullptr, false, KivraDrawing::CPU}, Row{"auto", "1", true, KivraDrawing::CPU},
        Row{"auto", "true", true, KivraDrawing::CPU}, Row{"auto", "0", true, KivraDrawing::GL},
        Row{"auto", "false", true, KivraDrawing::GL}, Row{"auto", "", true, KivraDrawing::GL},
        Row{"", nullptr, false, KivraDrawing::CPU}, Row{"fast", nullptr, true, KivraDrawing::GL},
        Row{"gl", "1", false, KivraDrawing::GL}, Row{"cpu", nullptr, true, KivraDrawing::CPU}}) {
    EXPECT_EQ(drawingFor(r.setting, r.software, r.renderNode), r.want)
        << r.setting << " " << (r.software ? r.software : "(unset)") << " " << r.renderNode;
  }
}

// Drawn on the CPU: the view takes I420 and converts it itself (the dispatcher converts
// nothing, and copies nothing on the main loop), shows the quadrants where the GL view does for
// each rotation code, letterboxes on the same grey, and makes its image once per picture size. No
// GL context or native window is made.
TEST_F(KivraRenderTest, CpuViewDrawsQuadrantsInPlace) {
  registerKivraRenderViews(KivraDrawing::CPU);
  KivraFrameDispatcher d;
  d.startDisplay();
  auto view =
      std::dynamic_pointer_cast<KivraRenderViewForMac>(d.addRenderAt({0, 0, 64, 64}, "bob", 1));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->takesI420());
  EXPECT_EQ(view->surface(), nullptr);
  const Yuv q[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {170, 166, 16}};
  std::array<int, 3> colour[4];
  for (int i = 0; i < 4; ++i) colour[i] = expectedRgb(q[i]);
  view->show();
  QCoreApplication::processEvents();
  expectColour(draw(*view), 32, 32, {33, 33, 33}, 0, "grey before the first frame");

  ASSERT_NO_FATAL_FAILURE(expectRotations(d, *view, q, colour));
  EXPECT_EQ(view->imageAllocationsForTesting(), 1u) << "same-size frames made a new image";

  // A wide picture is letterboxed: grey above and below.
  auto wide = quadrants("bob", 64, 32, 0, q);
  d.dispatchVideoFrame(&wide->frame);
  QImage img = draw(*view);
  expectColour(img, 32, 4, {33, 33, 33}, 0, "grey band above");
  expectColour(img, 32, 60, {33, 33, 33}, 0, "grey band below");
  expectColour(img, 8, 24, colour[0], 2, "picture");
  expectColour(img, 56, 40, colour[3], 2, "picture");
  EXPECT_EQ(view->imageAllocationsForTesting(), 2u);

  // An odd-sized picture draws from its own bytes; a short one changes nothing.
  const Yuv flat[4] = {q[1], q[1], q[1], q[1]};
  auto odd = quadrants("bob", 5, 3, 0, flat);
  d.dispatchVideoFrame(&odd->frame);
  expectColour(draw(*view), 32, 32, colour[1], 2, "odd");
  KivraRenderFrame shortFrame;
  shortFrame.format = KivraRenderFrame::Format::I420;
  shortFrame.width = 64;
  shortFrame.height = 64;
  shortFrame.data.assign(64 * 64, 0);
  view->renderData(shortFrame);
  expectColour(draw(*view), 32, 32, colour[1], 2, "after a short frame");
  EXPECT_EQ(view->imageForTesting().size(), QSize(5, 3));

  EXPECT_EQ(d.frameBuffersForTesting(), 0u) << "a frame drawn on the main loop was copied";

  // From a frame thread: handed on unconverted, drawn once the main loop ran.
  auto fromThread = quadrants("bob", 64, 64, 0, q);
  std::thread([&] { d.dispatchVideoFrame(&fromThread->frame); }).join();
  expectColour(draw(*view), 16, 16, colour[1], 2, "not yet on the main loop");
  platform::MainLoop::instance().runPending();
  expectColour(draw(*view), 16, 16, colour[0], 2, "after the main loop ran");
  EXPECT_EQ(d.conversionsForTesting(), 0u);
  EXPECT_EQ(view->context(), nullptr);
  EXPECT_FALSE(view->testAttribute(Qt::WA_NativeWindow));
  d.removeAllRenderViews();
}

// Drawn on the CPU, a picture the view shows smaller than it came is converted at the size it is
// drawn (its image is that size) with its quadrants in place for each rotation code, and
// letterboxed as before; in a view as large as the picture the next frame keeps its own size.
TEST_F(KivraRenderTest, CpuViewConvertsAtTheDrawnSize) {
  registerKivraRenderViews(KivraDrawing::CPU);
  KivraFrameDispatcher d;
  d.startDisplay();
  auto view =
      std::dynamic_pointer_cast<KivraRenderViewForMac>(d.addRenderAt({0, 0, 64, 64}, "bob", 1));
  ASSERT_NE(view, nullptr);
  const Yuv q[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {170, 166, 16}};
  std::array<int, 3> colour[4];
  for (int i = 0; i < 4; ++i) colour[i] = expectedRgb(q[i]);
  view->show();
  QCoreApplication::processEvents();

  ASSERT_NO_FATAL_FAILURE(expectRotations(d, *view, q, colour, 128));
  EXPECT_EQ(view->imageForTesting().size(), QSize(64, 64));
  EXPECT_EQ(view->imageAllocationsForTesting(), 1u);

  auto wide = quadrants("bob", 256, 128, 0, q);
  d.dispatchVideoFrame(&wide->frame);
  EXPECT_EQ(view->imageForTesting().size(), QSize(64, 32));
  QImage img = draw(*view);
  expectColour(img, 32, 4, {33, 33, 33}, 0, "grey band above");
  expectColour(img, 32, 60, {33, 33, 33}, 0, "grey band below");
  expectColour(img, 8, 24, colour[0], 2, "picture");
  expectColour(img, 56, 40, colour[3], 2, "picture");

  view->setFrame({0, 0, 128, 128});
  QCoreApplication::processEvents();
  auto same = quadrants("bob", 128, 128, 0, q);
  d.dispatchVideoFrame(&same->frame);
  EXPECT_EQ(view->imageForTesting().size(), QSize(128, 128));
  img = draw(*view);
  expectColour(img, 32, 32, colour[0], 2, "grown view");
  expectColour(img, 96, 96, colour[3], 2, "grown view");
}

// Drawn on the CPU, a frame repaints the view and nothing else of its window, the window stays
// the raster window it was, and the screen shows the picture in the view's rectangle.
TEST_F(KivraRenderTest, CpuFramesRepaintOnlyTheView) {
  PaintedWindow w(KivraDrawing::CPU, {10, 20, 64, 64});
  ASSERT_NO_FATAL_FAILURE(w.check());

  struct PaintCount : QObject {
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
    int paints = 0;
  } viewPaints;
  w.view->installEventFilter(&viewPaints);
  w.tenFramesRepaintNothingElse();
  EXPECT_GE(viewPaints.paints, 1);
  EXPECT_LE(viewPaints.paints, 10);
  w.view->removeEventFilter(&viewPaints);

  // What the X server shows in the view's rectangle.
  QScreen* screen = w.window.screen();
  ASSERT_NE(screen, nullptr);
  const QPoint at = w.view->mapTo(&w.window, QPoint(0, 0));
  const QImage shown = screen->grabWindow(w.window.winId(), at.x(), at.y(), 64, 64)
                           .toImage()
                           .convertToFormat(QImage::Format_RGB888);
  ASSERT_EQ(shown.size(), QSize(64, 64));
  expectColour(shown, 16, 16, expectedRgb(w.q[0]), 2, "on screen");
  expectColour(shown, 48, 48, expectedRgb(w.q[3]), 2, "on screen");

  // A wide picture is letterboxed: the first one repaints the whole view (the grey bands are
  // new), the next ones where it stands only.
  struct PaintRects : QObject {
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(e)->rect());
      return false;
    }
    std::vector<QRect> rects;
  } wideRects;
  w.view->installEventFilter(&wideRects);
  auto wide = quadrants("bob", 64, 32, 0, w.q);
  for (int i = 0; i < 3; ++i) {
    w.d.dispatchVideoFrame(&wide->frame);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  w.view->removeEventFilter(&wideRects);
  ASSERT_GE(wideRects.rects.size(), 2u);
  EXPECT_EQ(wideRects.rects.front(), QRect(0, 0, 64, 64));
  for (size_t i = 1; i < wideRects.rects.size(); ++i) {
    EXPECT_EQ(wideRects.rects[i], QRect(0, 16, 64, 32)) << "paint " << i;
  }
  expectColour(draw(*w.view), 32, 4, {33, 33, 33}, 0, "grey band above");
  expectColour(draw(*w.view), 8, 24, expectedRgb(w.q[0]), 2, "wide picture");
  w.view->setParent(nullptr);
  w.d.removeAllRenderViews();
}

}  // namespace
}  // namespace kivra
