// The thread hop into the client's main loop as the client runs it: Qt's event loop (a
// QCoreApplication on a thread of its own, standing for the client's GUI thread) drives the main
// loop through `QtMainLoop`, so a post from another thread wakes Qt's loop, which runs the task
// between its events. Each hop starts from an idle loop and is timed in alternation with a bare
// condition-variable hand-off between two threads (the case's interleaved anchor; `hop_condvar`
// in bench_platform is the same hand-off back to back). Goal: p50 at most 3× the hand-off.

#include <QCoreApplication>
#include <atomic>
#include <functional>
#include <thread>

#include "bench/BenchSupport.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/qt/QtMainLoop.h"

namespace {

constexpr int kQtHops = 20000;

void hop_qt_mainloop(benchmark::State& state) {
  platform::MainLoop loop(platform::Clock::real());
  std::atomic<bool> running{false};
  std::thread gui([&] {
    int argc = 1;
    char name[] = "bench_platform_qt";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    loop.setMainThread();
    platform::QtMainLoop driver(loop);
    loop.post([&] { running = true; });
    app.exec();
  });
  while (!running.load()) std::this_thread::yield();
  bench::MeasureHops(
      state, [&](std::function<void()> task) { loop.post(std::move(task)); }, true);
  loop.post([] { QCoreApplication::quit(); });
  gui.join();
  bench::Goal(state, 1.5);
  state.SetLabel("vs interleaved condition-variable hand-off");
}
BENCHMARK(hop_qt_mainloop)->Iterations(kQtHops)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
