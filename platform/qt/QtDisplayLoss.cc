#include "platform/qt/QtDisplayLoss.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QThread>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform {

namespace {

// The one watch, and the handler it replaced; read by the handler on any thread. The handler
// replaced is stored before `handle` goes in: a thread that finds `handle` installed (Qt stores
// and loads it ordered) finds it too.
std::atomic<QtDisplayLoss*> g_watch{nullptr};
std::atomic<QtMessageHandler> g_previous{nullptr};
QtDisplayLoss::Lost* g_lost = nullptr;  // the watch's; set and cleared on the main thread
std::atomic<bool> g_heard{false};

bool onMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

xcb_connection_t* connectionOf(QGuiApplication* app) {
  if (!app) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

void passOn(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (const QtMessageHandler previous = g_previous.load()) {
    previous(type, context, text);
    return;
  }
  const QByteArray line = qFormatLogMessage(type, context, text).toLocal8Bit();
  std::fprintf(stderr, "%s\n", line.constData());
  std::fflush(stderr);
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (onMainThread() && g_watch.load() && g_lost && !g_heard.load()) {
    xcb_connection_t* x =
        connectionOf(qobject_cast<QGuiApplication*>(QCoreApplication::instance()));
    if (x && xcb_connection_has_error(x) != 0 && !g_heard.exchange(true)) {
      // Qt's next step is its own exit: the process ends from here instead (should `lost`
      // return, Qt's exit follows the message as before).
      (*g_lost)(QtDisplayLoss::displayName());
    }
  }
  passOn(type, context, text);
}

}  // namespace

QtDisplayLoss::QtDisplayLoss(Lost lost) {
  assert(onMainThread() && "a display watch lives on the main thread");
  assert(!g_watch.load() && "one display watch at a time");
  g_lost = new Lost(std::move(lost));
  // Qt tells the handler in place only by replacing it: its default one takes the messages for
  // the instant between (the handler in place, unless another was installed before).
  g_previous = qInstallMessageHandler(nullptr);
  qInstallMessageHandler(&handle);
  g_watch = this;
}

QtDisplayLoss::~QtDisplayLoss() {
  assert(onMainThread() && "a display watch lives on the main thread");
  g_watch = nullptr;
  qInstallMessageHandler(g_previous.load());
  delete g_lost;
  g_lost = nullptr;
}

std::string QtDisplayLoss::displayName() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return "";
  if (const char* d = std::getenv("DISPLAY"); d && *d) return d;
  return ":0";
}

}  // namespace platform
