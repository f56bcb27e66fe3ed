// The `lantrel` program itself in class c-201, driven as a student drives it (the pointer and the
// keyboard on its windows, through xdotool on the case's own X display), against `lantrel-peer`:
// a quit signal in class leaves the room and ends the program as its quit does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/support/CpuWaits.h"
#include "platform/tests/support/RaceLane.h"
#include "tests/e2e/support/LiveClassRig.h"
#include "tests/peer/ChildReports.h"
#include "tests/peer/login/LoginPayloads.h"

#ifndef LANTREL_E2E_CLIENT_PROGRAM
#error "LANTREL_E2E_CLIENT_PROGRAM must name the lantrel program"
#endif

extern char** environ;

namespace lantrel::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& pred) {
  const auto end = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// What a command printed on its standard output ("" when it could not run).
std::string run(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "";
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, out[1], 1);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&files);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while (started && (n = ::read(out[0], buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (started) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return text;
}

// The visible window titled `title` of `width` × `height`: its X id, or "" when none showed
// within the bound.
std::string waitForWindow(const std::string& title, int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::string found;
  waitUntil(60s, [&] {
    std::istringstream ids(
        run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
    std::string id;
    while (ids >> id) {
      if (run({"xdotool", "getwindowgeometry", id}).find("Geometry: " + size) !=
          std::string::npos) {
        found = id;
        return true;
      }
    }
    return false;
  });
  return found;
}

void click(const std::string& window, int x, int y) {
  run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
       "1"});
}

void type(const std::string& text) { run({"xdotool", "type", "--delay", "20", text}); }

// The text of every file in `dir` whose name starts with `prefix`.
std::string filesStartingWith(const std::string& dir, const std::string& prefix) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) {
      text += readAll(entry.path().string());
    }
  }
  return text;
}

std::string lastLine(const std::string& text) {
  if (text.empty()) return "";
  const size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
  const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

// The client program on the case's display, with a home of its own and the stand-in's settings
// (which this process exported); its output in a file, its sanitizer reports in a folder.
class ClientProgram {
 public:
  explicit ClientProgram(const std::string& home)
      : home_(home), output_(home + ".out"), reports_(home + "-reports") {
    std::filesystem::create_directories(home);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "LANTREL_HOME=", 13) != 0) env.emplace_back(*e);
    }
    env.push_back("LANTREL_HOME=" + home);
    reports_.direct(&env);
    pid_ = peer::SpawnWithOutputFile(LANTREL_E2E_CLIENT_PROGRAM, std::move(env), output_);
  }
  ~ClientProgram() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int number) { ::kill(pid_, number); }
  // Its wait status once it ended within `timeout`.
  std::optional<int> waitExit(std::chrono::milliseconds timeout) {
    if (!ended_ && peer::AwaitChildEnd(pid_, timeout)) {
      ::waitpid(pid_, &status_, 0);
      ended_ = true;
    }
    return ended_ ? std::optional<int>(status_) : std::nullopt;
  }
  std::string output() const { return readAll(output_); }
  std::string cache() const { return home_ + "/cache"; }
  const peer::ChildReports& reports() const { return reports_; }

 private:
  std::string home_;
  std::string output_;
  peer::ChildReports reports_;
  pid_t pid_ = 0;
  bool ended_ = false;
  int status_ = 0;
};

TEST(LiveClassProgramTest, ASigtermInClassLeavesTheRoomAndEndsTheProgramAsItsQuitDoes) {
  char pattern[] = "/tmp/e2e_live_program.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string home = pattern;
  std::string why;
  std::unique_ptr<PeerProcess> peer = StartReadyPeer(home, {}, &why);
  ASSERT_TRUE(peer) << why;
  ClientProgram client(home + "/client");
  ASSERT_TRUE(client.started());
  platform_test::CpuWaits waits(client.pid(), &platform_test::CpuWaits::groupOf);
  const std::string student =
      std::to_string(peer::login::LoginPayloads::accountFor("10086").tinyId);
  const std::string entered = "Room server: member " + student + " entered room 1000201";
  const std::string left = "Room server: member " + student + " left room 1000201";

  // Signed in, and into class c-201 from the home window, as the student does.
  const std::string login = waitForWindow("Lantrel", 400, 300);
  ASSERT_FALSE(login.empty()) << client.output();
  click(login, 230, 126);
  type("13800138000");
  click(login, 230, 164);
  type("secret-pass");
  click(login, 200, 252);
  const std::string homeWindow = waitForWindow("Lantrel", 941, 650);
  ASSERT_FALSE(homeWindow.empty()) << client.output();
  // "进入教室" of c-201, the third class; pressed again only while the list had not come yet
  // (the facade's log then has no login of the student).
  const auto joinAsked = [&] {
    return filesStartingWith(client.cache(), "kivrasdk_").find("kivraLogin start") !=
           std::string::npos;
  };
  for (int press = 0; press < 10 && !joinAsked(); ++press) {
    click(homeWindow, 220, 501);
    waitUntil(5s, joinAsked);
  }
  ASSERT_TRUE(joinAsked());
  ASSERT_FALSE(waitForWindow("学生上课直播", 1200, 750).empty()) << client.output();
  ASSERT_TRUE(waitUntil(60s, [&] { return peer->output().find(entered) != std::string::npos; }))
      << peer->output();
  std::this_thread::sleep_for(3s);  // in class for a moment: the teacher's media flows

  const auto asked = Clock::now();
  client.signal(SIGTERM);
  const std::optional<int> status = client.waitExit(60s);
  const auto ended = Clock::now();
  // The leave and the end run on the client's main thread; time it waited for a CPU that other
  // processes held is the machine's, not the end's.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - asked);
  const auto starved = waits.starved({platform_test::CpuWaits::Group::kMain}, asked, ended);
  ASSERT_TRUE(status) << "lantrel did not end within 60 s of the SIGTERM\n" << client.output();
  const std::string judged = client.reports().judge("lantrel", true, status);
  EXPECT_TRUE(judged.empty()) << judged << "\n" << client.output();
  // Through the process's end, every thread joined: no cut.
  EXPECT_EQ(client.output().find("left a thread running"), std::string::npos) << client.output();
  // The end's one deadline (the teardown's exit wait, 3 s) is far from reached: what the end
  // takes beyond the leave is the joining of threads that all stop at once.
  std::printf("lantrel ended %lld ms after the SIGTERM, %lld ms of it held up by the machine; %s\n",
              static_cast<long long>(took.count()), static_cast<long long>(starved.count()),
              waits.describe(asked, ended).c_str());
  if (platform_test::kRealTimeJudged) {
    EXPECT_LT(took - starved, 3s) << took.count() << " ms, " << starved.count()
                                  << " ms of it held up by the machine";
  }

  // The room heard the student's quit.
  EXPECT_TRUE(waitUntil(10s, [&] { return peer->output().find(left) != std::string::npos; }))
      << peer->output();
  // Every log on disk, each ending with its end's line.
  const std::string engine = filesStartingWith(client.cache(), "SorelSDK_");
  EXPECT_NE(engine.find("the process ends: every media teardown ended"), std::string::npos);
  EXPECT_NE(engine.find("the process ends: every audio/video task thread ended"),
            std::string::npos);
  EXPECT_NE(lastLine(engine).find("the process ends: every thread it started ended"),
            std::string::npos)
      << lastLine(engine);
  const std::string core = filesStartingWith(client.cache(), "orlet_");
  EXPECT_NE(lastLine(core).find("the process ends: the core stopped; its log closes"),
            std::string::npos)
      << lastLine(core);
  EXPECT_NE(filesStartingWith(client.cache(), "kivrasdk_").find("quit asked by SIGTERM"),
            std::string::npos);

  peer.reset();
  if (!HasFailure()) std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace lantrel::e2e
