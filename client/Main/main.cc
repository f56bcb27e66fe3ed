// lantrel: the student's desktop client. Qt drives the main loop; the application delegate
// starts the facade, the login window and the version check.

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QSocketNotifier>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include "av/engine/AvengineSettings.h"
#include "client/BundleInfo.h"
#include "client/ClientSettings.h"
#include "client/Config/LanguageHelper.h"
#include "client/Main/App/AppContext.h"
#include "client/Main/App/AppDelegate.h"
#include "client/Main/App/Application.h"
#include "client/Main/App/QtViewFactory.h"
#include "client/Main/App/WindowFactory.h"
#include "client/Main/Live/LiveBinding.h"
#include "client/Main/Live/LiveWindowFactory.h"
#include "client/Main/Records/RecordWindowFactory.h"
#include "client/Main/View/ImageLoader.h"
#include "client/WebApi.h"
#include "kivra/render/KivraRenderDrawing.h"
#include "kivra/render/KivraRenderViewForMac.h"
#include "platform/Defaults.h"
#include "platform/Http.h"
#include "platform/Keychain.h"
#include "platform/MainLoop.h"
#include "platform/MainScreen.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/ProcessEnd.h"
#include "platform/QuitSignals.h"
#include "platform/Settings.h"
#include "platform/qt/QtDisplayLoss.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/QtScreenBackend.h"

namespace {

// The client's life, from Qt's start to the end of its event loop; what it made goes with it.
// SIGTERM, SIGINT and SIGHUP ask for the quit the windows give (`quitSignals`, read below on the
// main loop); from the first such signal on, another ends the process at once.
int runClient(int argc, char** argv, platform::QuitSignals& quitSignals) {
  // Every join starts the class's media, network and decoder threads anew, and glibc gives a new
  // thread a malloc arena of its own while fewer than eight per core exist: after some joins each
  // arena holds the freed peak of one class's threads, resident, and the client grew by that at
  // every join though what it used stayed flat. A few shared arenas reuse what the last class
  // freed.
  mallopt(M_ARENA_MAX, 4);
  // A heap profile of twenty joins and leaves finds no object that a join leaves behind (the live
  // heap in class stays near 9 MB), yet the resident set grew by about half a megabyte a cycle:
  // freed picture and decoder buffers of hundreds of kilobytes stayed in the arenas, because
  // glibc raises its mmap threshold after the first large free and then serves such buffers
  // from the arenas, where they fragment. A fixed threshold hands every such buffer back to the
  // system when it is freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // Views drawn on the CPU are the only GL users there are: the window system's GL integration
  // is then never loaded, nor with it a software GL driver. Children started later do not
  // inherit the choice.
  const bool withoutGl = kivra::chosenDrawing() == kivra::KivraDrawing::CPU &&
                         !qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION");
  if (withoutGl) qputenv("QT_XCB_GL_INTEGRATION", "none");
  QApplication qtApp(argc, argv);
  if (withoutGl) qunsetenv("QT_XCB_GL_INTEGRATION");
  // Untitled windows show the application's name, not the program file's ("lantrel").
  QCoreApplication::setApplicationName(QString::fromLatin1(lantrel::bundle::kName));
  QApplication::setQuitOnLastWindowClosed(false);  // only the close protocol ends the client

  platform::MainLoop& loop = platform::MainLoop::instance();
  loop.setMainThread();
  platform::QtMainLoop qtLoop(loop);
  platform::MainScreen::setHeightProvider([] {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<double>(screen->geometry().height()) : 0.0;
  });
  lantrel::LanguageHelper::setPreferredLanguagesProvider([] {
    std::vector<std::string> languages;
    for (const QString& name : QLocale().uiLanguages()) languages.push_back(name.toStdString());
    return languages;
  });
  lantrel::registerClientSettings();
  kivra::registerKivraRenderViews();    // the live window's video views
  platform::registerQtScreenBackend();  // the screen share grabs the primary screen

  lantrel::ImageLoader images(
      platform::HttpClient::shared(), loop,
      platform::Paths::join(platform::Paths::cacheDir(), "images"),
      static_cast<std::size_t>(platform::Settings::getInt(lantrel::kSettingImageMaxBytes)));
  platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
  lantrel::QtViewFactory views(center, images);
  lantrel::LiveWindowFactory liveWindows(&images);
  lantrel::WebApi api;
  lantrel::RecordWindowFactory windows(liveWindows, api, platform::Defaults::standard(), loop,
                                       center);
  std::unique_ptr<lantrel::LiveServices> live = lantrel::makeLiveServices(loop);
  lantrel::Application application([] { QCoreApplication::quit(); });
  // Its last part opens links: the browser Qt starts for one gets SIGPIPE's default back and
  // this thread's signal mask.
  lantrel::AppContext context{
      api,
      platform::Defaults::standard(),
      platform::Keychain::standard(),
      loop,
      center,
      *live,
      windows,
      views,
      application,
      [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }};
  liveWindows.setContext(&context);
  lantrel::AppDelegate delegate(context);
  QSocketNotifier quitNotifier(quitSignals.fd(), QSocketNotifier::Read);
  QObject::connect(&quitNotifier, &QSocketNotifier::activated, [&] {
    const int signal = quitSignals.take();
    if (signal == 0) return;
    quitNotifier.setEnabled(false);
    quitSignals.endOnNext();
    delegate.quitOnSignal(platform::QuitSignals::name(signal));
  });
  // What is left of the end's one deadline, which the first call starts: the media teardowns and
  // task threads wait within what is left of it too.
  const auto endWaitLeft = [] {
    return platform::ProcessEnd::process().sharedWait(
        std::chrono::milliseconds(morvane::av::AvengineTeardownExitWaitMs()));
  };
  // The end has begun, however the quit came: a quit signal now ends the process at once. The
  // leave under way finishes before the SDKs stop, within the end's one deadline, which starts
  // here unless the quit's road began it. The leave never takes all of it: a room whose server is
  // gone still needs a moment to end.
  const auto end = [&] {
    quitNotifier.setEnabled(false);
    quitSignals.endOnNext();
    const std::chrono::milliseconds endWait = endWaitLeft();
    const std::chrono::milliseconds answersWait(
        std::max<std::int64_t>(0, platform::Settings::getInt(lantrel::kSettingEndAnswersWaitMs)));
    delegate.applicationWillTerminate(std::min(endWait, answersWait));
  };
  // The display's loss is a quit too. It is heard inside Qt's event processing, whose next step
  // would be Qt's own exit and whose loop never runs again: the quit's road runs on the main
  // loop alone from here (the windows' calls find the connection broken and do nothing), then
  // the end and the process's end, and the process leaves with the display's own status without
  // returning into Qt. The end's one deadline starts as the loss is heard: the quit's road runs
  // within it, and the end within what is left (a quit signal's road reaches the end a turn or
  // two of the loop after the signal, so its deadline too starts as the quit is asked).
  platform::QtDisplayLoss displayLoss([&](const std::string& display) {
    const std::chrono::milliseconds endWait = endWaitLeft();
    quitNotifier.setEnabled(false);
    quitSignals.endOnNext();
    delegate.quitOnDisplayLoss(display.empty() ? std::string("(unnamed)") : display);
    loop.runUntil([&application] { return application.terminating(); }, endWait);
    end();
    ::_exit(platform::ProcessEnd::process().finish(lantrel::AppDelegate::kDisplayLostExitStatus));
  });
  loop.post([&delegate] { delegate.applicationDidFinishLaunching(); });
  const int status = qtApp.exec();
  end();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, before anything can start a thread: SIGPIPE ignored for the whole process (a
  // terminal's `tee` that the quit's Ctrl-C ended costs the lines written after it, never the
  // end), and the quit signals' handlers.
  platform::QuitSignals& quitSignals = platform::QuitSignals::install();
  // The windows, the facade and Qt are gone here; the process's end then stops and joins every
  // thread the SDKs below still run, in the order platform/ProcessEnd.h gives, before any static
  // object is destroyed.
  return platform::ProcessEnd::process().finish(runClient(argc, argv, quitSignals));
}
