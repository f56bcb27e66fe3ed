#pragma once
// What the live-class end-to-end cases share: `lantrel-peer` (and its demo teacher) in a child
// process on free local ports, the client's core as the `lantrel` program assembles it with the
// live window made by the test, and a fixture that starts both, signs the demo student in, finds
// the teacher's view and leaves the class as the window's close button does.
//
// Each case runs in a process of its own (the facade and the SDKs are process-wide objects).

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QImage>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "client/Main/App/AppContext.h"
#include "client/Main/App/Application.h"
#include "client/Main/App/QtViewFactory.h"
#include "client/Main/Live/LiveWindowController.h"
#include "client/Main/Live/LiveWindowFactory.h"
#include "client/Main/Live/LiveWindowWidget.h"
#include "client/Main/Records/RecordWindowFactory.h"
#include "client/Main/View/ImageLoader.h"
#include "client/RoomInfo.h"
#include "client/WebApi.h"
#include "platform/MainLoop.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/tests/support/CpuWaits.h"
#include "tests/peer/ChildReports.h"

class QImage;
namespace kivra {
class KivraRenderViewForMac;
}

namespace lantrel::e2e {

// A local port free for TCP and UDP alike (the room server takes both on one number).
std::uint16_t freePort();
// A loopback address (127.x.y.z, outside 127.0.0.0/16) where TCP `port` is free.
std::string freeLoopbackAddress(std::uint16_t port);

// The data-report service's port, fixed by the product; lantrel-peer serves it on an address
// of its own.
inline constexpr std::uint16_t kDataReportPort = 20164;
// lantrel-peer's exit status when a port it would serve is taken.
inline constexpr int kPeerPortTakenStatus = 3;

std::string readAll(const std::string& path);

// lantrel-peer in a child process: every port a free one, its output in a file; the lines it
// prints to point a client at it are exported into this process's environment before the
// client's settings are read.
//
// The case hears it and its demo teacher: both run with the lane's sanitizer options, their
// reports written to a folder of their own under `home`. At its end (the destructor) it is
// stopped with SIGTERM, unless it ended by itself and the case waited for that, and its end is
// judged: a report of either process, or any end after that SIGTERM but exit status 0 (which it
// gives only when its teacher exited 0 too), fails the case with the reports and the end of its
// output.
// However this process ends (a time-out's kill too), the stand-in and its teacher go with it.
class PeerProcess {
 public:
  PeerProcess(const std::string& home, const std::map<std::string, std::string>& extra);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Until it prints the demo account (it listens then), bounded; exports its settings lines.
  // False at once when it ends before.
  bool waitReady();
  // Until it has ended (bounded): its wait status.
  bool waitExit(std::chrono::milliseconds timeout, int* status);
  std::string output() const { return readAll(output_); }
  // False once it has ended (by itself or a signal; it is reaped and judged at the destructor).
  bool running() const;
  void signal(int number);

 private:
  // Why its end fails the case; empty for the clean end.
  std::string end();

  pid_t pid_ = 0;
  bool exited_ = false;
  int status_ = 0;
  std::string output_;
  std::unique_ptr<peer::ChildReports> reports_;
};

// The stand-in started and listening. Ports picked free can be taken by another program before
// it binds them; it then refuses to start and is started again on new ones (four sets at most).
// Null, with its last output in `why`, when it does not come up.
std::unique_ptr<PeerProcess> StartReadyPeer(const std::string& home,
                                            const std::map<std::string, std::string>& settings,
                                            std::string* why);

// The client's core as the `lantrel` program assembles it, with the live window made here so
// the test can look into it.
class ClientCore {
 public:
  ClientCore();
  ~ClientCore();

  // Drives Qt's events and the main loop until `pred` holds or `timeout` passes.
  bool pump(std::chrono::milliseconds timeout, const std::function<bool()>& pred = {});

  lantrel::WebApi& api() { return api_; }
  lantrel::LiveServices& live() { return *live_; }
  lantrel::LiveWindowWidget* window() const { return window_; }
  lantrel::LiveWindowController* controller() const { return controller_.get(); }

  void openLiveWindow(const lantrel::RoomInfo& room);
  void closeLiveWindow();

  int homeBacks = 0;

 private:
  platform::MainLoop& loop_;
  platform::QtMainLoop qtLoop_;
  lantrel::ImageLoader images_;
  lantrel::QtViewFactory views_;
  lantrel::LiveWindowFactory liveWindows_;
  lantrel::WebApi api_;
  lantrel::RecordWindowFactory records_;
  std::unique_ptr<lantrel::LiveServices> live_;
  lantrel::Application app_;
  lantrel::AppContext context_;
  std::shared_ptr<lantrel::LiveWindowController> controller_;
  lantrel::LiveWindowWidget* window_ = nullptr;
};

// `pred` asked at most once per `period` (some getters log a line per call).
std::function<bool()> every(std::chrono::milliseconds period, std::function<bool()> pred);

// Class c-201's room record as the home window makes it: room 1000201, the class's teachers
// "t1" and "a1", nobody named to teach yet.
lantrel::RoomInfo classC201AsHomeMakesIt(const std::string& studentID, const std::string& sig);

// The lesson clip's picture: eight vertical bars of 40 pixels over 320 × 240 (the moving box's
// band is the bottom quarter).
inline constexpr int kClipWidth = 320;
inline constexpr int kClipHeight = 240;
inline constexpr int kClipBandTop = 180;

// The middle of each bar in the picture as the view draws it (letterboxed, upright), each
// channel within `tolerance` of the clip's bar; else false with the reason in `why`.
bool showsColourBars(const QImage& image, int tolerance, std::string* why);

// The peer and the client of one case: `start` brings both up, `signIn` signs the demo student
// in as the login and home windows do, `leaveTheClass` closes the live window as its close
// button does (and a case still in class is left so at its end).
class LiveClassFixture : public testing::Test {
 protected:
  // Everything this process reads from its environment (home folder, settings) is set before
  // the first read. `homePrefix` names the temporary folder of the case's files.
  void start(const std::map<std::string, std::string>& peerSettings = {},
             const std::string& homePrefix = "/tmp/e2e_live_class");
  void TearDown() override;

  // The login window's request with the demo account, then the signature and the facade's
  // login as the home window does them on joining a class.
  void signIn();

  // The teacher's camera view: the visible render view in the first (or the large) camera
  // container, or null.
  kivra::KivraRenderViewForMac* teacherView() const;
  // What the display shows of a view's picture: the contents of its native surface as the X
  // server holds them after the view's last swap (not a redraw for the test).
  static QImage shownPicture(kivra::KivraRenderViewForMac* view);
  // Whether the teacher's view shows the clip's colour bars now.
  bool showsTheBars() const;

  // Closes the live window as its close button does: the window leaves the room, then the
  // facade logs out. `took`: until the home window was back.
  struct Left {
    bool home = false;       // the home window came back
    bool loggedOut = false;  // the messaging SDK's login is gone after it
    std::chrono::milliseconds took{0};
    // Of `took`, the time the leave was held up by the machine: the main thread, which runs
    // it, waiting for a CPU that other processes held. The threads it stops (the views'
    // decoder and renderer, the camera) are the client's own: waiting on them counts. (The
    // room's quit and the logout are asked of the engine and the messaging SDK without
    // waiting.) `waits`: every group's waits.
    std::chrono::milliseconds starved{0};
    std::string waits;
    std::chrono::milliseconds tookLessStarved() const { return took - starved; }
  };
  Left leaveTheClass();

  // How long the client's threads waited for a CPU, from `start` on.
  const platform_test::CpuWaits& cpuWaits() const { return *cpuWaits_; }

  std::unique_ptr<platform_test::CpuWaits> cpuWaits_;
  std::unique_ptr<PeerProcess> peer_;
  std::unique_ptr<ClientCore> client_;
  std::string home_;
  std::string studentID_;
  std::string sig_;
};

}  // namespace lantrel::e2e
