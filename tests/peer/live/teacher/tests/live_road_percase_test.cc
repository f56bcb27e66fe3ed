// The live class's road at the audio/video SDK's level, as two parties: the demo teacher program
// (a process of its own: the messaging SDK and the audio/video context are one per process)
// and a student in this process, both over the loopback SSO link with its audio/video relay, the
// application peer's server list and the room's interface server with its UDT media relay. The
// student signs in, joins the class, asks for the teacher's camera and must see the clip's
// colour bars in the decoded frames.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "av/client/AVCallbackInterfaces.h"
#include "av/client/SorelContext.h"
#include "av/client/SorelEndpoint.h"
#include "av/client/SorelVideoCtrl.h"
#include "harl/OMBRASDK/OmbraSDKProxy.h"
#include "imcore/src/ctx.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "kivra/KivraLoginManager.h"
#include "kivra/KivraRoomManager.h"
#include "kivra/KivraRoomOption.h"
#include "kivra/KivraSDK.h"
#include "orlet/VixClassRegistry.h"
#include "orlet/tests/support/LoopbackRoad.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "platform/tests/support/RaceLane.h"
#include "tests/peer/ChildReports.h"
#include "tests/peer/avapp/AvAppPeer.h"
#include "tests/peer/clip/LessonClip.h"
#include "tests/peer/login/LoginPayloads.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"
#include "tests/peer/sso/LoopbackSsoService.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kRoadRoom = 1000201;
constexpr const char* kRoadTeacherSig = "road-teacher-sig";
constexpr std::int32_t kRoadAppId = 1400012345;
constexpr std::int32_t kRoadAccountType = 20;

// A TCP port free right now (the room server wants TCP and UDP on one port).
std::uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// The teacher program with its own home, its output collected on a thread, its sanitizers'
// reports in `home`/sanitizer-reports; stopped and judged at its destructor: exit status 0 after
// the SIGTERM, and no report.
class TeacherProcess {
 public:
  TeacherProcess(const fs::path& home, std::uint16_t ssoPort,
                 const std::vector<std::string>& extraEnv)
      : reports_((home / "sanitizer-reports").string()) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("LANTREL_HOME=", 0) == 0 || entry.rfind("LANTREL_SETTING_", 0) == 0) continue;
      env.push_back(entry);
    }
    env.push_back("LANTREL_HOME=" + home.string());
    const std::string address = "127.0.0.1:" + std::to_string(ssoPort);
    for (const char* s : {"HARL_BUILTIN_FOREIGN", "HARL_BUILTIN_GROUP_A", "HARL_BUILTIN_GROUP_B",
                          "HARL_BUILTIN_GROUP_C", "HARL_BUILTIN_WIFI", "HARL_FALLBACK_ADDRESS",
                          "HARL_COMMON_ADDRESS"}) {
      env.push_back(std::string("LANTREL_SETTING_") + s + "=" + address);
    }
    env.push_back(std::string("LANTREL_SETTING_TEACHER_USER_SIG=") + kRoadTeacherSig);
    env.push_back("LANTREL_SETTING_TEACHER_ROOM_ID=" + std::to_string(kRoadRoom));
    env.push_back("LANTREL_SETTING_TEACHER_TONE_SECONDS=60");
    for (const auto& e : extraEnv) env.push_back(e);
    reports_.direct(&env);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    log_ = (home / "teacher.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = LANTREL_TEACHER_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      char buf[256];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        output_.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  ~TeacherProcess() {
    EXPECT_EQ(Stop(), 0)
        << "the teacher's exit status after the SIGTERM (-1: a signal, or no end in time)";
    const std::string reports = reports_.read();
    EXPECT_TRUE(reports.empty()) << "the teacher reported:\n" << reports;
  }
  bool started() const { return pid_ > 0; }
  // The end of its log (its standard error).
  std::string logTail(std::size_t bytes = 6000) const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > bytes ? all.substr(all.size() - bytes) : all;
  }
  std::string output() {
    std::lock_guard<std::mutex> lock(mu_);
    return output_;
  }
  // SIGTERM, then its exit status (-1 when it did not end in time or was killed).
  int Stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (reader_.joinable()) reader_.join();
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    status_ = -1;
    return status_;
  }

 private:
  peer::ChildReports reports_;
  pid_t pid_ = -1;
  int status_ = 0;
  std::string log_;
  std::mutex mu_;
  std::string output_;  // guarded by mu_
  std::thread reader_;
};

// The expected Y, U, V of an RGB colour (BT.601, limited range, as the clip was encoded).
std::array<int, 3> YuvOf(const std::array<std::uint8_t, 3>& rgb) {
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  return {static_cast<int>(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255 + 0.5),
          static_cast<int>(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255 + 0.5),
          static_cast<int>(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255 + 0.5)};
}

// Counts the remote camera frames and those whose bar columns match the clip's.
class RoadRemoteVideo : public morvane::av::SorelRemoteVideoDelegate {
 public:
  void OnVideoPreview(morvane::av::SorelVideoFrame* f) override {
    if (f == nullptr || !f->frameDesc || f->data == nullptr) return;
    std::lock_guard<std::mutex> lock(mu_);
    ++frames_;
    identifier_ = f->identifier.value_or("");
    width_ = f->frameDesc->width;
    height_ = f->frameDesc->height;
    format_ = f->frameDesc->color_format;
    if (format_ == 0 && BarsMatch(*f)) ++matching_;
  }
  int frames() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
  }
  int matching() {
    std::lock_guard<std::mutex> lock(mu_);
    return matching_;
  }
  std::string describe() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::to_string(frames_) + " frames from \"" + identifier_ + "\", " +
           std::to_string(width_) + "x" + std::to_string(height_) + " format " +
           std::to_string(format_) + ", " + std::to_string(matching_) + " with the bars";
  }

 private:
  // I420 with rows `w` apart (the delivered frames are tightly packed); the middle of each bar on
  // a row above the moving box's band.
  static bool BarsMatch(const morvane::av::SorelVideoFrame& f) {
    const int w = static_cast<int>(f.frameDesc->width);
    const int h = static_cast<int>(f.frameDesc->height);
    if (w < 16 || h < 16 || f.dataSize < static_cast<std::uint32_t>(w * h * 3 / 2)) return false;
    const std::uint8_t* y = f.data;
    const std::uint8_t* u = y + w * h;
    const std::uint8_t* v = u + (w / 2) * (h / 2);
    const int row = h * (peer::LessonClip::kBandTop / 2) / peer::LessonClip::kHeight;
    for (std::size_t i = 0; i < peer::LessonClip::kBars.size(); ++i) {
      const int x =
          static_cast<int>((i * peer::LessonClip::kBarWidth + peer::LessonClip::kBarWidth / 2) * w /
                           peer::LessonClip::kWidth);
      const auto want = YuvOf(peer::LessonClip::kBars[i]);
      const int got[3] = {y[row * w + x], u[(row / 2) * (w / 2) + x / 2],
                          v[(row / 2) * (w / 2) + x / 2]};
      for (int c = 0; c < 3; ++c) {
        if (std::abs(got[c] - want[c]) > 24) return false;
      }
    }
    return true;
  }

  std::mutex mu_;
  int frames_ = 0;
  int matching_ = 0;
  std::string identifier_;
  std::uint32_t width_ = 0, height_ = 0;
  std::int64_t format_ = -1;
};

// The member events the student's facade passes on ("<event> <identifier>").
class RoadMembers : public kivra::KivraMemStatusListener {
 public:
  void onEndpointsUpdateInfo(
      int64_t eventId,
      const std::vector<std::shared_ptr<morvane::av::SorelEndpoint>>& list) override {
    for (const auto& e : list) {
      events.push_back(std::to_string(eventId) + " " + (e ? e->identifier().value_or("") : ""));
    }
  }
  bool saw(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  std::vector<std::string> events;
};

class LiveRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("teacher_live_road_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "student");
    fs::create_directories(root_ / "teacher");
    setenv("LANTREL_HOME", (root_ / "student").c_str(), 1);
    main().setMainThread();
    ASSERT_TRUE(service_.ok());

    // The stand-in's class: the teacher's signature, the class group (the room's number) and the
    // room's server list naming the interface server.
    service_.payloads().addSignature("t1", kRoadTeacherSig);
    const std::uint64_t teacherTiny = peer::login::LoginPayloads::accountFor("t1").tinyId;
    service_.withRouter([&](peer::sso::SsoCommandRouter&) {
      service_.groups().AddUser("t1", teacherTiny);
      peer::group::GroupPeer::Group cls;
      cls.type = "AVChatRoom";
      cls.name = "Demo class c-201";
      cls.owner = teacherTiny;
      cls.longPollingKey = "demo-class-c-201";
      cls.members[teacherTiny].role = 400;
      service_.groups().PutGroup(std::to_string(kRoadRoom), cls);
      return 0;
    });
    for (int i = 0; i < 5 && !room_; ++i) {
      auto room = std::make_unique<peer::room::RoomServer>(FreePort());
      if (room->ok()) room_ = std::move(room);
    }
    ASSERT_TRUE(room_);
    room_->setRoomModel(true);
    room_->setDefaultRoom(kRoadRoom);
    room_->setHelloReplies(0, 1);
    room_->setQosPush(peer::room::DefaultQosPushBody());
    peer::avapp::AvAppServerList::Script rooms;
    rooms.servers = {{room_->tcpPort(), 1}};
    avApp_.serverList().SetScript(rooms);
    service_.withRouter([&](peer::sso::SsoCommandRouter&) {
      avApp_.AttachRelay(service_.avRelay());
      return 0;
    });

    // The student: the client's start-up over the messaging SDK's own parts and the real
    // audio/video context.
    orlet::testing::pointAccessLayerAt(service_.port());
    imcore::testing::InstallFakeParts();
    orlet::registerOrletStartup();
    morvane::av::SorelContext::setFactory(nullptr);
    platform::Settings::set("velm.audio_backend", "null");
  }
  void TearDown() override {
    imcore::IMCoreCtx::GetInstance().Shutdown();
    harl::OmbraSDKProxy::resetForTesting();
    platform::Settings::clearOverrides();
    if (HasFailure()) {
      std::printf("the road's homes and logs are kept in %s\n", root_.c_str());
      return;
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static platform::MainLoop& main() { return platform::MainLoop::instance(); }

  struct Outcome {
    bool done = false;
    bool ok = false;
    std::string text;
  };
  kivra::KivraSucc Succ(Outcome* o) {
    return [o] {
      o->done = true;
      o->ok = true;
    };
  }
  kivra::KivraFail Fail(Outcome* o) {
    return [o](const std::string& m, std::int32_t c, const std::string& t) {
      o->done = true;
      o->text = m + " " + std::to_string(c) + " " + t;
    };
  }

  fs::path root_;
  peer::avapp::AvAppPeer avApp_;  // outlives the service, whose relay hands it bodies
  peer::sso::LoopbackSsoService service_;
  std::unique_ptr<peer::room::RoomServer> room_;
};

TEST_F(LiveRoad, TheStudentSeesTheTeachersClip) {
  TeacherProcess teacher(root_ / "teacher", service_.port(), {});
  ASSERT_TRUE(teacher.started());
  ASSERT_TRUE(main().runUntil([&] { return teacher.output().find('\n') != std::string::npos; },
                              std::chrono::seconds(90)))
      << teacher.logTail();
  ASSERT_EQ(teacher.output(), "in room " + std::to_string(kRoadRoom) + "\n") << teacher.logTail();

  kivra::KivraSDK& root = kivra::KivraSDK::getInstance();
  ASSERT_EQ(root.initSdk(kRoadAppId, kRoadAccountType), 0);
  ASSERT_NE(root.getAVContext(), nullptr);
  Outcome login;
  kivra::KivraLoginManager::getInstance().kivraLogin("10086", service_.userSigOf("10086"),
                                                     Succ(&login), Fail(&login));
  ASSERT_TRUE(main().runUntil([&] { return login.done; }, std::chrono::seconds(60)));
  ASSERT_TRUE(login.ok) << login.text;

  // The client's room option for a student (LiveRenderViewTool's).
  auto option = kivra::KivraRoomOption::defaultHostLiveOption();
  auto av = std::make_shared<kivra::KivraRoomAVOption>(*option->avOption);
  av->authBits = 190;
  av->autoCamera = false;
  av->autoMic = false;
  av->videoRecvMode = 0;
  av->screenRecvMode = 0;
  option->avOption = av;
  option->controlRole = "SDefault";
  auto members = std::make_shared<RoadMembers>();
  option->memberStatusListener = members;
  auto video = std::make_shared<RoadRemoteVideo>();
  kivra::KivraRoomManager& rooms = kivra::KivraRoomManager::getInstance();
  rooms.setRemoteVideoDelegate(video);
  Outcome join;
  rooms.joinRoom(kRoadRoom, option, Succ(&join), Fail(&join));
  ASSERT_TRUE(main().runUntil([&] { return join.done; }, std::chrono::seconds(60)));
  ASSERT_TRUE(join.ok) << join.text;

  // The teacher is in the room with its camera on (event 3), as the student's facade hears it.
  ASSERT_TRUE(main().runUntil([&] { return members->saw("3 t1"); }, std::chrono::seconds(30)))
      << ::testing::PrintToString(members->events);

  // The teacher's script plays into the class: its one-to-one lines are relayed to the student.
  const std::string student = "10086";
  ASSERT_TRUE(main().runUntil(
      [&] {
        for (const auto& r : service_.messaging().relayed()) {
          if (r.account == student) return true;
        }
        return false;
      },
      std::chrono::seconds(30)))
      << teacher.logTail();

  // The facade's view request of the teacher's camera; then the clip's bars in the decoded
  // frames.
  Outcome view;
  rooms.requestViewList(std::vector<std::string>{"t1"}, std::vector<int64_t>{1}, Succ(&view),
                        Fail(&view));
  ASSERT_TRUE(main().runUntil([&] { return view.done; }, std::chrono::seconds(30)));
  ASSERT_TRUE(view.ok) << "the facade's view request: " << view.text;
  // 25 frames in the time given are the teacher's pace; in the race lane the pace is not
  // judged, the bars in what decoded still are.
  main().runUntil([&] { return video->matching() >= 25; }, std::chrono::seconds(30));
  EXPECT_GE(video->matching(), platform_test::kRealTimeJudged ? 25 : 1)
      << video->describe()
      << "; teacher's media frames at the relay: " << room_->udtFrames().size();

  Outcome quit;
  rooms.quitRoom(Succ(&quit), Fail(&quit));
  ASSERT_TRUE(main().runUntil([&] { return quit.done; }, std::chrono::seconds(30)));
  EXPECT_TRUE(quit.ok) << quit.text;
  Outcome logout;
  kivra::KivraLoginManager::getInstance().kivraLogout(Succ(&logout), Fail(&logout));
  ASSERT_TRUE(main().runUntil([&] { return logout.done; }, std::chrono::seconds(30)));
  EXPECT_EQ(teacher.Stop(), 0) << teacher.logTail();
}

}  // namespace

namespace {

TEST_F(LiveRoad, TheTeacherEntersAgainWhenTheRoomDropsIt) {
  TeacherProcess teacher(root_ / "teacher", service_.port(),
                         {"LANTREL_SETTING_TEACHER_REJOIN_DELAY_MS=500"});
  ASSERT_TRUE(teacher.started());
  const std::string inRoom = "in room " + std::to_string(kRoadRoom) + "\n";
  ASSERT_TRUE(main().runUntil([&] { return teacher.output() == inRoom; }, std::chrono::seconds(90)))
      << teacher.output() << teacher.logTail();
  // The interface server goes away for a while.
  room_->setRefuseConnections(true);
  room_->closeTcpClients();
  // The room engine ends the room ("Connect Breakup"); the audio/video room turns that into a
  // disconnection the teacher's facade reports.
  const bool lost =
      main().runUntil([&] { return teacher.output().find("room lost") != std::string::npos; },
                      std::chrono::seconds(15));
  room_->setRefuseConnections(false);
  ASSERT_TRUE(lost) << "the lost room never reached the teacher's facade:\n"
                    << teacher.output() << teacher.logTail();
  ASSERT_TRUE(main().runUntil(
      [&] {
        const std::string out = teacher.output();
        return out.size() > inRoom.size() && out.substr(out.size() - inRoom.size()) == inRoom;
      },
      std::chrono::seconds(60)))
      << teacher.output() << teacher.logTail();
  EXPECT_EQ(teacher.Stop(), 0) << teacher.logTail();
}

// The interface server answers nothing while the teacher enters for the first time, so the entry
// times out as a lost room does: the teacher keeps trying, as after a stay in the room, and is in
// the room once the server answers again.
TEST_F(LiveRoad, TheTeacherTriesItsFirstEntryAgainWhenTheRoomServerIsAway) {
  room_->setSilent(true);
  TeacherProcess teacher(root_ / "teacher", service_.port(),
                         {"LANTREL_SETTING_TEACHER_REJOIN_DELAY_MS=500"});
  ASSERT_TRUE(teacher.started());
  const std::string failedEntry = "entering room " + std::to_string(kRoadRoom) + " failed";
  ASSERT_TRUE(main().runUntil(
      [&] {
        return !teacher.output().empty() ||
               teacher.logTail().find(failedEntry) != std::string::npos;
      },
      std::chrono::seconds(120)))
      << teacher.logTail();
  ASSERT_EQ(teacher.output(), "") << teacher.logTail();
  room_->setSilent(false);
  const std::string inRoom = "in room " + std::to_string(kRoadRoom) + "\n";
  ASSERT_TRUE(main().runUntil([&] { return !teacher.output().empty(); }, std::chrono::seconds(90)))
      << teacher.logTail();
  EXPECT_EQ(teacher.output(), inRoom) << teacher.logTail();
  EXPECT_EQ(teacher.Stop(), 0) << teacher.logTail();
}

}  // namespace
