#include "tests/e2e/support/LiveClassRig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "client/ClientSettings.h"
#include "client/Main/Live/LiveBinding.h"
#include "client/UserModel.h"
#include "kivra/KivraSDK.h"
#include "kivra/render/KivraOpenGLLayerForMac.h"
#include "kivra/render/KivraRenderSurface.h"
#include "kivra/render/KivraRenderViewForMac.h"
#include "platform/Defaults.h"
#include "platform/Http.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace lantrel::e2e {

using namespace std::chrono_literals;
using peer::AwaitChildEnd;
using Clock = std::chrono::steady_clock;

std::uint16_t freePort() {
  // Picked below the kernel's ephemeral range: a port bind(0) hands out is one an outgoing
  // connection of any process may take before the stand-in binds it (which then refuses to
  // start, and StartReadyPeer picks another set); nothing takes a port below the range unless
  // it asks for that port.
  int ephemeralLow = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
  constexpr int kLowest = 20000;
  if (ephemeralLow <= kLowest + 1 || ephemeralLow > 65536) ephemeralLow = 32768;
  std::random_device seed;
  std::mt19937 pick(seed() ^ static_cast<unsigned>(::getpid()));
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(
        kLowest + pick() % static_cast<unsigned>(ephemeralLow - kLowest));
    if (port == kDataReportPort) continue;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool tcpFree = ::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(tcp);
    if (!tcpFree) continue;
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    const bool udpFree = ::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(udp);
    if (udpFree) return port;
  }
  return 0;
}

std::string freeLoopbackAddress(std::uint16_t port) {
  std::random_device seed;
  std::mt19937 pick(seed() ^ static_cast<unsigned>(::getpid()));
  for (int attempt = 0; attempt < 50; ++attempt) {
    // 127.0.0.0/16 left to the fixed-port defaults and the tests that name addresses there.
    const std::string address = "127." + std::to_string(1 + pick() % 254) + "." +
                                std::to_string(pick() % 256) + "." +
                                std::to_string(1 + pick() % 254);
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    const bool free = ::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(tcp);
    if (free) return address;
  }
  return "127.0.0.1";
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- the peer ----

PeerProcess::PeerProcess(const std::string& home, const std::map<std::string, std::string>& extra) {
  output_ = home + "/lantrel-peer.log";
  // A folder of its own: a case may start several in one home.
  std::string reports = home + "/reports.XXXXXX";
  if (::mkdtemp(reports.data()) == nullptr) reports = home + "/reports";
  reports_ = std::make_unique<peer::ChildReports>(reports);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  reports_->direct(&env);
  env.push_back("LANTREL_HOME=" + home + "/peer");
  // Every port of its own, so cases run side by side; the data reports' fixed port on an address
  // of its own.
  // (A setting `extra` names is left to it.)
  const auto given = [&extra](const std::string& name) { return extra.count(name) > 0; };
  std::set<std::uint16_t> ports;
  for (const char* setting :
       {"WEBAPI_HTTPS_PORT", "WEBAPI_HTTP_PORT", "SSO_PORT", "SSO_HTTP_PORT", "LOG_SERVICE_PORT",
        "ROOM_PORT", "AV_GATEWAY_PORT", "AV_REPORT_PORT", "ROLE_CONFIG_PORT", "FALMO_PORT"}) {
    const std::string name = std::string("LANTREL_SETTING_PEER_") + setting;
    if (given(name)) continue;
    std::uint16_t port = freePort();
    while (!ports.insert(port).second) port = freePort();
    env.push_back(name + "=" + std::to_string(port));
  }
  if (!given("LANTREL_SETTING_PEER_DATAREPORT_ADDRESS")) {
    env.push_back("LANTREL_SETTING_PEER_DATAREPORT_ADDRESS=" +
                  freeLoopbackAddress(kDataReportPort));
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  pid_ = peer::SpawnTiedChild(LANTREL_E2E_PEER_PROGRAM, std::move(env), output_);
}

PeerProcess::~PeerProcess() {
  const std::string why = end();
  if (!why.empty()) ADD_FAILURE() << why;
}

std::string PeerProcess::end() {
  if (pid_ <= 0) return "";
  if (exited_) return reports_->judge("lantrel-peer", false, status_);
  // Its stop waits up to 40 s for the teacher's, then stops its services.
  constexpr auto kStopBound = 60s;
  const bool endedBefore = AwaitChildEnd(pid_, 0ms);
  if (!endedBefore) ::kill(pid_, SIGTERM);
  const bool ended = endedBefore || AwaitChildEnd(pid_, kStopBound);
  if (!ended) ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status_, 0);
  exited_ = true;
  // It runs until it is stopped: an end before is never the clean one.
  std::string why =
      endedBefore
          ? "lantrel-peer ended before it was stopped: " + peer::DescribeWaitStatus(status_) + "\n"
          : "";
  why += reports_->judge("lantrel-peer", !endedBefore,
                         ended ? std::optional<int>(status_) : std::nullopt);
  if (why.empty()) return why;
  // What it and its teacher printed last (a crash's message, how the teacher ended).
  const std::string out = output();
  constexpr std::size_t kTail = 8000;
  why += "---- the end of " + output_ + ":\n" +
         (out.size() > kTail ? out.substr(out.size() - kTail) : out);
  return why;
}

bool PeerProcess::waitReady() {
  const auto end = Clock::now() + 30s;
  while (Clock::now() < end) {
    const std::string out = readAll(output_);
    if (out.find("Demo account") != std::string::npos) {
      std::istringstream lines(out);
      std::string line;
      while (std::getline(lines, line)) {
        const size_t at = line.find("LANTREL_SETTING_");
        const size_t eq = line.find('=', at);
        if (at == std::string::npos || eq == std::string::npos) continue;
        ::setenv(line.substr(at, eq - at).c_str(), line.substr(eq + 1).c_str(), 1);
      }
      return true;
    }
    if (pid_ <= 0 || exited_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      exited_ = true;  // reaped: nothing left to stop
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool PeerProcess::waitExit(std::chrono::milliseconds timeout, int* status) {
  const auto end = Clock::now() + timeout;
  while (!exited_ && pid_ > 0) {
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      exited_ = true;
    } else if (Clock::now() >= end) {
      return false;
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  *status = status_;
  return exited_;
}

bool PeerProcess::running() const { return pid_ > 0 && !exited_ && !AwaitChildEnd(pid_, 0ms); }

void PeerProcess::signal(int number) {
  if (pid_ > 0 && !exited_) ::kill(pid_, number);
}

// ---- the client ----

namespace {

// The process's one QApplication, never destroyed: its plugins and the GL drivers they load
// stay mapped until the leak check at exit, which then sees whose allocations are whose.
QApplication& qtApp() {
  static int argc = 1;
  static char name[] = "e2e_live_class";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace

ClientCore::ClientCore()
    : loop_((qtApp(), platform::MainLoop::instance())),
      qtLoop_((loop_.setMainThread(), loop_)),
      images_(platform::HttpClient::shared(), loop_,
              platform::Paths::join(platform::Paths::cacheDir(), "images"), 1 << 20),
      views_(platform::NotificationCenter::defaultCenter(), images_),
      liveWindows_(&images_),
      records_(liveWindows_, api_, platform::Defaults::standard(), loop_,
               platform::NotificationCenter::defaultCenter()),
      live_(lantrel::makeLiveServices(loop_)),
      app_([] {}),
      context_{api_,
               platform::Defaults::standard(),
               platform::Keychain::standard(),
               loop_,
               platform::NotificationCenter::defaultCenter(),
               *live_,
               records_,
               views_,
               app_,
               [](const std::string&) {}} {
  liveWindows_.setContext(&context_);
}

ClientCore::~ClientCore() {
  controller_.reset();
  pump(500ms);
}

bool ClientCore::pump(std::chrono::milliseconds timeout, const std::function<bool()>& pred) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    loop_.runPending();
    if (pred && pred()) return true;
    if (Clock::now() >= end) return !pred;
    std::this_thread::sleep_for(5ms);
  }
}

void ClientCore::openLiveWindow(const lantrel::RoomInfo& room) {
  auto widget = std::make_unique<lantrel::LiveWindowWidget>(
      platform::NotificationCenter::defaultCenter(), &images_);
  window_ = widget.get();
  controller_ = lantrel::LiveWindowController::create(context_, std::move(widget), room,
                                                      room.openCamera, [this] { ++homeBacks; });
  controller_->showWindow();
}

void ClientCore::closeLiveWindow() {
  controller_.reset();
  window_ = nullptr;
}

std::function<bool()> every(std::chrono::milliseconds period, std::function<bool()> pred) {
  auto next = std::make_shared<Clock::time_point>();
  return [period, pred = std::move(pred), next] {
    const auto now = Clock::now();
    if (now < *next) return false;
    *next = now + period;
    return pred();
  };
}

lantrel::RoomInfo classC201AsHomeMakesIt(const std::string& studentID, const std::string& sig) {
  lantrel::RoomInfo room;
  room.classRoomID = 1000201;
  room.classID = "c-201";
  room.classNameTxt = "二年级英语";
  room.identifier = studentID;
  room.sig = sig;
  room.classTeacherIDs = {"t1", "a1"};
  room.openCamera = 1;
  return room;
}

bool showsColourBars(const QImage& image, int tolerance, std::string* why) {
  constexpr unsigned char kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                         {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  const kivra::KivraRect vp = kivra::KivraOpenGLLayerForMac::viewPortFor(
      kClipWidth, kClipHeight, 0, image.width(), image.height());
  // Halfway down the picture: inside the bars whether or not rows are flipped.
  const int y = static_cast<int>(vp.y + vp.height / 2);
  for (int bar = 0; bar < 8; ++bar) {
    const int x = static_cast<int>(vp.x + (bar + 0.5) * vp.width / 8);
    if (x < 0 || x >= image.width() || y < 0 || y >= image.height()) {
      *why = "bar " + std::to_string(bar) + " outside the view";
      return false;
    }
    const QColor c = image.pixelColor(x, y);
    const int got[3] = {c.red(), c.green(), c.blue()};
    for (int ch = 0; ch < 3; ++ch) {
      if (std::abs(got[ch] - kBars[bar][ch]) > tolerance) {
        *why = "bar " + std::to_string(bar) + " is (" + std::to_string(got[0]) + "," +
               std::to_string(got[1]) + "," + std::to_string(got[2]) + ")";
        return false;
      }
    }
  }
  return true;
}

std::unique_ptr<PeerProcess> StartReadyPeer(const std::string& home,
                                            const std::map<std::string, std::string>& settings,
                                            std::string* why) {
  // Ports picked free can be taken by another program before the peer binds them: it then
  // refuses to start, and another set is picked.
  for (int attempt = 0;; ++attempt) {
    auto peer = std::make_unique<PeerProcess>(home, settings);
    if (peer->waitReady()) return peer;
    int status = 0;
    const bool taken = peer->waitExit(5s, &status) && WIFEXITED(status) &&
                       WEXITSTATUS(status) == kPeerPortTakenStatus;
    if (!taken || attempt >= 3) {
      *why = peer->output();
      return nullptr;
    }
  }
}

// ---- the fixture ----

void LiveClassFixture::start(const std::map<std::string, std::string>& peerSettings,
                             const std::string& homePrefix) {
  std::string pattern = homePrefix + ".XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  home_ = pattern;
  cpuWaits_ = std::make_unique<platform_test::CpuWaits>();
  ::setenv("LANTREL_HOME", (home_ + "/client").c_str(), 1);
  ::setenv("LANTREL_SETTING_PLATFORM_HTTP_HOST_MAP", "ap-test.lantrel.test=127.0.0.1", 1);
  std::string why;
  peer_ = StartReadyPeer(home_, peerSettings, &why);
  ASSERT_TRUE(peer_) << why;
  lantrel::registerClientSettings();
  client_ = std::make_unique<ClientCore>();
  kivra::registerKivraRenderViews();
  ASSERT_EQ(
      client_->live().initSdk(
          static_cast<std::int32_t>(platform::Settings::getInt(lantrel::kSettingSdkAppId)),
          static_cast<std::int32_t>(platform::Settings::getInt(lantrel::kSettingAccountType))),
      0);
}

void LiveClassFixture::TearDown() {
  // A case still in class ends it as the window's close button does: the facade logs out, so
  // the messaging link is not reconnecting to the stopped peer while the process ends.
  if (client_ && client_->window() != nullptr) leaveTheClass();
  client_.reset();
  peer_.reset();
  // LANTREL_E2E_KEEP_HOME=1 keeps the logs of both sides for a look after the run.
  const char* keep = std::getenv("LANTREL_E2E_KEEP_HOME");
  if (!home_.empty() && !(keep && std::string(keep) == "1")) {
    std::system(("rm -rf '" + home_ + "'").c_str());
  }
}

void LiveClassFixture::signIn() {
  // Shared with the callbacks: an answer after a wait gave up must not write into this frame.
  struct Answers {
    bool loggedIn = false, sigAnswered = false, sigOk = false;
    lantrel::LoginReply reply;
    std::string sig;
    int succ = 0, failed = 0;
    std::string failure;
  };
  auto answers = std::make_shared<Answers>();
  ASSERT_EQ(client_->api().login("13800138000", "secret-pass",
                                 [answers](bool success, const platform::Value& value) {
                                   answers->reply = lantrel::WebApi::readLoginReply(success, value);
                                   answers->loggedIn = true;
                                 }),
            lantrel::ApiError::kNone);
  ASSERT_TRUE(client_->pump(20s, [&] { return answers->loggedIn; }));
  ASSERT_EQ(answers->reply.code, lantrel::LoginCode::kSignedIn);
  ASSERT_TRUE(answers->reply.user);
  studentID_ = answers->reply.user->studentID;

  client_->api().getUserSig(studentID_, [answers](bool success, const std::string& sig) {
    answers->sigOk = success;
    answers->sig = sig;
    answers->sigAnswered = true;
  });
  ASSERT_TRUE(client_->pump(20s, [&] { return answers->sigAnswered; }));
  ASSERT_TRUE(answers->sigOk);
  sig_ = answers->sig;
  ASSERT_FALSE(sig_.empty());

  client_->live().kivraLogin(
      studentID_, sig_, [answers] { ++answers->succ; },
      [answers](const std::string& module, std::int32_t code, const std::string& message) {
        ++answers->failed;
        answers->failure = module + " " + std::to_string(code) + " " + message;
      });
  ASSERT_TRUE(client_->pump(30s, [&] { return answers->succ + answers->failed > 0; }))
      << "no answer to the facade login";
  ASSERT_EQ(answers->failed, 0) << "facade login: " << answers->failure;
}

kivra::KivraRenderViewForMac* LiveClassFixture::teacherView() const {
  lantrel::LiveWindowWidget* w = client_->window();
  for (QWidget* container : {w->firstCameraView, w->maxCameraView}) {
    if (container == nullptr) continue;
    for (auto* view : container->findChildren<kivra::KivraRenderViewForMac*>()) {
      if (view->isVisible()) return view;
    }
  }
  return nullptr;
}

QImage LiveClassFixture::shownPicture(kivra::KivraRenderViewForMac* view) {
  kivra::KivraRenderSurface* surface = view->surface();
  if (surface == nullptr) {
    // Drawn on the CPU into the window's backing store: the view's rectangle of the top-level
    // window as the X server shows it.
    QWidget* top = view->window();
    QWindow* native = top->windowHandle();
    QScreen* screen = top->screen() ? top->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr || native == nullptr || !native->isExposed() || !view->isVisible()) {
      return {};
    }
    const QPoint at = view->mapTo(top, QPoint(0, 0));
    return screen->grabWindow(top->winId(), at.x(), at.y(), view->width(), view->height())
        .toImage();
  }
  QScreen* screen = surface->screen() ? surface->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr || !surface->handle() || !surface->isExposed()) return {};
  return screen->grabWindow(surface->winId()).toImage();
}

bool LiveClassFixture::showsTheBars() const {
  kivra::KivraRenderViewForMac* view = teacherView();
  std::string why;
  return view != nullptr && showsColourBars(shownPicture(view), 48, &why);
}

LiveClassFixture::Left LiveClassFixture::leaveTheClass() {
  Left left;
  const auto from = Clock::now();
  // A class that is over waits for the button of its sheet, which leaves (the window's close
  // does nothing meanwhile).
  QAbstractButton* classOver = nullptr;
  for (QMessageBox* box : client_->window()->waitingView->window()->findChildren<QMessageBox*>()) {
    if (box->isVisible() &&
        box->text().toStdString() == lantrel::LiveWindowController::kClassOverText &&
        !box->buttons().isEmpty()) {
      classOver = box->buttons().front();
    }
  }
  if (classOver != nullptr) {
    classOver->click();
  } else {
    client_->window()->close();
  }
  left.home = client_->pump(30s, [&] { return client_->homeBacks == 1; });
  const auto to = Clock::now();
  left.took = std::chrono::duration_cast<std::chrono::milliseconds>(to - from);
  left.starved = cpuWaits_->starved({platform_test::CpuWaits::Group::kMain}, from, to);
  left.waits = cpuWaits_->describe(from, to);
  std::printf("left the class in %lld ms, %lld ms of it held up by the machine; %s\n",
              static_cast<long long>(left.took.count()),
              static_cast<long long>(left.starved.count()), left.waits.c_str());
  // The logout follows the room's quit; the messaging SDK is logged out when its login status
  // is gone.
  if (left.home) {
    left.loggedOut = client_->pump(
        30s, [] { return !kivra::KivraSDK::getInstance().getVixManager().getLoginUser(); });
  }
  client_->closeLiveWindow();
  client_->homeBacks = 0;
  return left;
}

}  // namespace lantrel::e2e
