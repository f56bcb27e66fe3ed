// The `lantrel` program itself, driven as a student drives it (the pointer and the keyboard on its
// windows, through xdotool on the case's own X display), against `lantrel-peer`: every quit signal
// and pair of signals, the windows' close as a window manager closes them, and the loss of the
// program's X server, at every moment from the sign-in window to the class-over sheet, leaves the
// class (the room's quit, the group quit, the teacher's text) and ends the program in order.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/Main/App/AppDelegate.h"
#include "platform/tests/support/CpuWaits.h"
#include "platform/tests/support/OwnXServer.h"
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

// The visible windows of process `pid` titled `title`, each with its "W×H" size. A window is
// always found through its own process: the sign-in, home and sheet windows share one title, and
// so may another program's windows on the display.
std::vector<std::pair<std::string, std::string>> visibleWindows(pid_t pid,
                                                                const std::string& title) {
  std::vector<std::pair<std::string, std::string>> found;
  std::istringstream ids(run({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                              std::to_string(pid), "--name", "^" + title + "$"}));
  std::string id;
  while (ids >> id) {
    const std::string geometry = run({"xdotool", "getwindowgeometry", id});
    const size_t at = geometry.find("Geometry: ");
    std::string size;
    if (at != std::string::npos) {
      std::istringstream(geometry.substr(at + 10)) >> size;
    }
    found.emplace_back(id, size);
  }
  return found;
}

// The visible window of process `pid` titled `title` of `width` × `height` (any other size when
// `other`): its X id, or "" when none showed within the bound.
std::string waitForWindow(pid_t pid, const std::string& title, int width, int height,
                          std::chrono::milliseconds bound = 60s, bool other = false) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::string found;
  waitUntil(bound, [&] {
    for (const auto& [id, shown] : visibleWindows(pid, title)) {
      if ((shown == size) != other) {
        found = id;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Whether the window `id` is mapped and viewable (false once it is gone).
bool isViewable(const std::string& id) {
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  bool viewable = false;
  if (xcb_connection_has_error(x) == 0) {
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        x, xcb_get_window_attributes(x, static_cast<xcb_window_t>(std::stoul(id))), nullptr);
    viewable = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
  }
  xcb_disconnect(x);
  return viewable;
}

// Closes the window `id` as a window manager's close button does: WM_PROTOCOLS with
// WM_DELETE_WINDOW, sent to the client that made the window (no event mask). xdotool has no such
// verb: its windowkill ends the client's connection and windowclose destroys the window, neither
// of which the program hears as a close.
bool closeWindow(const std::string& id) {
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x) != 0) {
    xcb_disconnect(x);
    return false;
  }
  const auto atom = [x](const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return a;
  };
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(std::stoul(id));
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  const xcb_void_cookie_t sent = xcb_send_event_checked(x, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                                        reinterpret_cast<const char*>(&event));
  xcb_generic_error_t* error = xcb_request_check(x, sent);
  const bool ok = error == nullptr && event.type != XCB_ATOM_NONE;
  std::free(error);
  xcb_disconnect(x);
  return ok;
}

void click(const std::string& window, int x, int y) {
  run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click",
       "1"});
}

void type(const std::string& text) { run({"xdotool", "type", "--delay", "20", text}); }

// Removes the reports in `dir` that tell only of threads not joined at the process's end.
void dropThreadLeakReports(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string text = readAll(entry.path().string());
    const std::string warning = "WARNING: ThreadSanitizer: ";
    size_t warnings = 0, leaks = 0;
    for (size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) {
      ++warnings;
      leaks += text.compare(at + warning.size(), 11, "thread leak") == 0;
    }
    if (warnings > 0 && warnings == leaks && text.find("ERROR: ") == std::string::npos &&
        text.find("runtime error") == std::string::npos) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

// How many times `needle` occurs in `text`.
size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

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

// The lines of `text` that hold `needle`, each with its end of line.
std::string linesWith(const std::string& text, const std::string& needle) {
  std::istringstream lines(text);
  std::string out, line;
  while (std::getline(lines, line)) {
    if (line.find(needle) != std::string::npos) out += line + "\n";
  }
  return out;
}

std::string lastLine(const std::string& text) {
  if (text.empty()) return "";
  const size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
  const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

// A pipe that a thread of this process copies into a file until `close`, then closes: the
// program writing into it finds its reader gone, as a terminal's `tee` that ended.
class PipeToFile {
 public:
  explicit PipeToFile(const std::string& path) {
    int fds[2];
    if (::pipe2(stop_, O_CLOEXEC) != 0 || ::pipe2(fds, O_CLOEXEC) != 0) return;
    read_ = fds[0];
    write_ = fds[1];
    copier_ = std::thread([this, path] { copy(path); });
  }
  ~PipeToFile() {
    close();
    closeWriteEnd();
    for (const int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
  }
  PipeToFile(const PipeToFile&) = delete;
  PipeToFile& operator=(const PipeToFile&) = delete;

  // The writing end, as a file a child opens (through this process's descriptor, which it
  // holds between its fork and its exec); empty when there is no pipe.
  std::string writeEndPath() const {
    return write_ >= 0 ? "/dev/fd/" + std::to_string(write_) : std::string();
  }
  // This process's writing end closed, once the program holds its own.
  void closeWriteEnd() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  // The reader gone: what came is in the file, and the next write into the pipe fails.
  void close() {
    if (!copier_.joinable()) return;
    (void)!::write(stop_[1], "x", 1);
    copier_.join();
    ::close(read_);
    read_ = -1;
  }

 private:
  void copy(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    char buf[4096];
    for (;;) {
      pollfd fds[2] = {{read_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const ssize_t n = ::read(read_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      out.write(buf, n);
      out.flush();
    }
  }

  int read_ = -1;
  int write_ = -1;
  int stop_[2] = {-1, -1};
  std::thread copier_;
};

// The client program on the case's display, with a home of its own and the stand-in's settings
// (which this process exported); its output in a file, its sanitizer reports in a folder. With
// `piped`, its standard output and error are a pipe this process copies into that file until
// `closeOutput`.
class ClientProgram {
 public:
  explicit ClientProgram(const std::string& home, bool piped = false)
      : home_(home), output_(home + ".out"), reports_(home + "-reports") {
    std::filesystem::create_directories(home);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "LANTREL_HOME=", 13) != 0) env.emplace_back(*e);
    }
    env.push_back("LANTREL_HOME=" + home);
    reports_.direct(&env);
    if (piped) pipe_.emplace(output_);
    pid_ = peer::SpawnTiedChild(LANTREL_E2E_CLIENT_PROGRAM, std::move(env),
                                pipe_ ? pipe_->writeEndPath() : output_);
    if (pipe_) pipe_->closeWriteEnd();
  }
  ~ClientProgram() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Its output's reader gone (piped only).
  void closeOutput() {
    if (pipe_) pipe_->close();
  }
  void signal(int number) { ::kill(pid_, number); }
  // Until `number` sent to it is no longer pending (its handler took it), bounded: a second
  // signal of the kind sent while the first still waits would merge into it (the system keeps
  // one of each pending), and the program would hear one.
  void awaitDelivered(int number) const {
    const std::uint64_t bit = std::uint64_t{1} << (number - 1);
    const auto pending = [&] {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
          if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
        }
      }
      return false;
    };
    const auto until = Clock::now() + 5s;
    while (pending() && Clock::now() < until) std::this_thread::sleep_for(100us);
  }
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
  std::optional<PipeToFile> pipe_;
  pid_t pid_ = 0;
  bool ended_ = false;
  int status_ = 0;
};

// Why the client's first window did not show. A client that could not open the case's display
// says so, with the X server's log (which tests/with-own-display.sh names).
std::string whyNoWindow(const ClientProgram& client) {
  const std::string output = client.output();
  if (output.find("could not connect to display") == std::string::npos) {
    return "the sign-in window never showed\n" + output;
  }
  const char* display = std::getenv("DISPLAY");
  const char* log = std::getenv("LANTREL_XVFB_LOG");
  return std::string("the client could not open its display ") + (display ? display : "(none)") +
         "\nXvfb's log (" + (log ? log : "not named") + "):\n" + (log ? readAll(log) : "") +
         "\nthe client's output:\n" + output;
}

// An X server of the row's own that this process uses as its display while the object lives (the
// programs it starts take it from the environment); the display before comes back after.
class OwnDisplay {
 public:
  OwnDisplay() {
    if (const char* d = std::getenv("DISPLAY")) before_ = d;
    if (server_.started()) ::setenv("DISPLAY", server_.display().c_str(), 1);
  }
  ~OwnDisplay() {
    server_.kill();
    if (before_) {
      ::setenv("DISPLAY", before_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  bool started() const { return server_.started(); }
  const std::string& name() const { return server_.display(); }
  // The X server killed, as a desktop session that ends takes it.
  void kill() { server_.kill(); }

 private:
  std::optional<std::string> before_;
  platform_test::OwnXServer server_;
};

// ---- the quits: one table, a way and a moment a row ----

enum class Way {
  kSigterm,      // one SIGTERM
  kSigint,       // one SIGINT (Ctrl-C in a terminal that started it)
  kTwoSighups,   // a terminal closed: two SIGHUPs, 3 ms apart
  kTwoSigterms,  // a SIGTERM, and a second one while the program ends: the end at once
  kWindowClose,  // the windows closed as a window manager closes them, each as it shows
  kDisplayLoss,  // the client's X server killed (a display of the row's own)
};

enum class Moment {
  kSignIn,     // the sign-in window shows
  kHome,       // the home window lists the classes
  kJoinPress,  // "进入教室" pressed: the facade's login under way
  kLiveShow,   // the live window shows: the room's entry under way
  kInClass,    // in class c-201's room
  kClassOver,  // the class-over sheet shows
};

struct Quit {
  Way way;
  Moment moment;
  std::chrono::milliseconds after{0};  // past the moment
  std::chrono::milliseconds gap{30};   // between two SIGTERMs
  bool heldPeer = false;               // the stand-in stopped (SIGSTOP) while the program ends
  // The stand-in holds its reply to each one-to-one text this long (peer.messaging_reply_delay_ms):
  // the quit text's reply comes after the group quit's.
  std::chrono::milliseconds textReplyDelay{0};
  // Its standard output and error a pipe whose reader goes at the quit: a terminal's `tee`, which
  // the Ctrl-C that asks the quit ends too.
  bool outputGone = false;
};

constexpr std::chrono::milliseconds operator""_at(unsigned long long ms) {
  return std::chrono::milliseconds(ms);
}

// Every way at every moment; the entry a little later too, and the at-once end at several gaps.
const Quit kQuits[] = {
    {Way::kSigterm, Moment::kSignIn},
    {Way::kSigterm, Moment::kHome},
    {Way::kSigterm, Moment::kJoinPress},
    {Way::kSigterm, Moment::kLiveShow},
    {Way::kSigterm, Moment::kLiveShow, 100_at},
    {Way::kSigterm, Moment::kLiveShow, 300_at},
    {Way::kSigterm, Moment::kInClass},
    {Way::kSigterm, Moment::kInClass, 0_at, 30_at, true},
    {Way::kSigterm, Moment::kClassOver},
    {Way::kSigterm, Moment::kInClass, 0_at, 30_at, false, 300_at},
    {Way::kSigint, Moment::kSignIn},
    {Way::kSigint, Moment::kHome},
    {Way::kSigint, Moment::kJoinPress},
    {Way::kSigint, Moment::kLiveShow},
    {Way::kSigint, Moment::kInClass},
    {Way::kSigint, Moment::kInClass, 0_at, 30_at, false, 0_at, true},
    {Way::kSigint, Moment::kInClass, 0_at, 30_at, true, 0_at, true},
    {Way::kSigint, Moment::kClassOver},
    {Way::kTwoSighups, Moment::kSignIn},
    {Way::kTwoSighups, Moment::kHome},
    {Way::kTwoSighups, Moment::kJoinPress},
    {Way::kTwoSighups, Moment::kLiveShow},
    {Way::kTwoSighups, Moment::kInClass},
    {Way::kTwoSighups, Moment::kClassOver},
    {Way::kTwoSigterms, Moment::kSignIn, 0_at, 3_at},
    {Way::kTwoSigterms, Moment::kHome, 0_at, 3_at},
    {Way::kTwoSigterms, Moment::kJoinPress},
    {Way::kTwoSigterms, Moment::kLiveShow},
    {Way::kTwoSigterms, Moment::kInClass, 0_at, 10_at},
    {Way::kTwoSigterms, Moment::kInClass, 0_at, 30_at},
    {Way::kTwoSigterms, Moment::kInClass, 0_at, 100_at},
    {Way::kTwoSigterms, Moment::kInClass, 0_at, 300_at},
    {Way::kTwoSigterms, Moment::kClassOver},
    {Way::kWindowClose, Moment::kSignIn},
    {Way::kWindowClose, Moment::kHome},
    {Way::kWindowClose, Moment::kJoinPress},
    {Way::kWindowClose, Moment::kLiveShow},
    {Way::kWindowClose, Moment::kInClass},
    {Way::kWindowClose, Moment::kClassOver},
    {Way::kDisplayLoss, Moment::kSignIn},
    {Way::kDisplayLoss, Moment::kHome},
    {Way::kDisplayLoss, Moment::kJoinPress},
    {Way::kDisplayLoss, Moment::kLiveShow},
    {Way::kDisplayLoss, Moment::kInClass},
    {Way::kDisplayLoss, Moment::kClassOver},
};

const char* nameOf(Way way) {
  switch (way) {
    case Way::kSigterm:
      return "SIGTERM";
    case Way::kSigint:
      return "SIGINT";
    case Way::kTwoSighups:
      return "two SIGHUPs";
    case Way::kTwoSigterms:
      return "two SIGTERMs";
    case Way::kWindowClose:
      return "the windows' close";
    case Way::kDisplayLoss:
      return "the display's loss";
  }
  return "?";
}

const char* nameOf(Moment moment) {
  switch (moment) {
    case Moment::kSignIn:
      return "the sign-in window";
    case Moment::kHome:
      return "home";
    case Moment::kJoinPress:
      return "right after the join press";
    case Moment::kLiveShow:
      return "the live window's show";
    case Moment::kInClass:
      return "in class";
    case Moment::kClassOver:
      return "the class-over sheet";
  }
  return "?";
}

std::string describe(const Quit& q) {
  std::string text = std::string(nameOf(q.way)) + " at " + nameOf(q.moment);
  if (q.after.count() > 0) text += " + " + std::to_string(q.after.count()) + " ms";
  if (q.way == Way::kTwoSigterms) text += ", " + std::to_string(q.gap.count()) + " ms apart";
  if (q.heldPeer) text += ", the stand-in stopped";
  if (q.textReplyDelay.count() > 0) {
    text += ", its texts answered " + std::to_string(q.textReplyDelay.count()) + " ms late";
  }
  if (q.outputGone) text += ", its output's reader gone";
  return text;
}

// In a row's windows to close: the home window, once it shows again after the close before.
constexpr std::string_view kHomeAgain = "the home window again";

// The demo student's identifier, as the stand-in's messaging lines name the student.
constexpr const char* kStudent = "10086";
// The stand-in's line of the demo teacher naming who teaches class c-201.
constexpr const char* kClassTeachers =
    "Messaging: t1 sent group 1000201 the text \"LiveCommand_ClassTeacher_";

// The rows of one way share one stand-in, in the table's order (the class-over sheet last of the
// rows on one stand-in: the class stays over once the teacher ended it); a row whose texts are
// answered late gets a stand-in of its own, kept for the rows after it with the same delay.
class LiveClassQuitTest : public testing::Test {
 protected:
  void quitEveryMomentOf(Way way) {
    char pattern[] = "/tmp/e2e_live_quit.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    student_ = std::to_string(peer::login::LoginPayloads::accountFor(kStudent).tinyId);
    int rows = 0;
    std::optional<std::chrono::milliseconds> delay;
    for (const Quit& q : kQuits) {
      if (q.way != way) continue;
      SCOPED_TRACE(describe(q));
      if (q.textReplyDelay != delay) {
        delay = q.textReplyDelay;
        startPeer(*delay);
        ASSERT_TRUE(peer_);
      }
      // A stand-in that ended by itself fails the case here, saying how it ended with its reports
      // and the end of its log, rather than each row after it waiting for it in vain.
      if (!peer_->running()) {
        peer_.reset();
        FAIL() << "the stand-in ended before this row";
      }
      runRow(q, rows++);
    }
    EXPECT_GT(rows, 0);
    peer_.reset();
    if (!HasFailure()) std::filesystem::remove_all(home_);
  }

 private:
  // The stand-in of the rows whose texts are answered `delay` late, in a folder of its own when
  // that is not at once; the one before ends first.
  void startPeer(std::chrono::milliseconds delay) {
    peer_.reset();
    std::string home = home_;
    std::map<std::string, std::string> settings;
    if (delay.count() > 0) {
      home += "/texts-answered-" + std::to_string(delay.count()) + "ms-late";
      std::filesystem::create_directories(home);
      settings["LANTREL_SETTING_PEER_MESSAGING_REPLY_DELAY_MS"] = std::to_string(delay.count());
    }
    std::string why;
    peer_ = StartReadyPeer(home, settings, &why);
    ASSERT_TRUE(peer_) << why;
  }

  // What the stand-in logged since `from`.
  std::string peerSince(size_t from) const {
    const std::string out = peer_->output();
    return from < out.size() ? out.substr(from) : std::string();
  }

  void runRow(const Quit& q, int index) {
    const size_t logFrom = peer_->output().size();
    // The display's loss kills the client's X server: one of the row's own, which this process
    // (xdotool, the windows' checks) uses too while the row runs.
    std::optional<OwnDisplay> display;
    if (q.way == Way::kDisplayLoss) {
      display.emplace();
      ASSERT_TRUE(display->started()) << "no X server of the row's own";
    }
    ClientProgram client(home_ + "/client-" + std::to_string(index), q.outputGone);
    ASSERT_TRUE(client.started());
    platform_test::CpuWaits waits(client.pid(), &platform_test::CpuWaits::groupOf);
    const std::string entered = "Room server: member " + student_ + " entered room 1000201";
    const std::string left = "Room server: member " + student_ + " left room 1000201";

    // Up to the moment, as the student goes there. The windows a user would close at the
    // moment, in the order a user closes them (each once it shows).
    const pid_t pid = client.pid();
    std::vector<std::string> toClose;
    const std::string login = waitForWindow(pid, "Lantrel", 400, 300);
    ASSERT_FALSE(login.empty()) << whyNoWindow(client);
    if (q.moment == Moment::kSignIn) toClose = {login};
    if (q.moment != Moment::kSignIn) {
      click(login, 230, 126);
      type("13800138000");
      click(login, 230, 164);
      type("secret-pass");
      click(login, 200, 252);
      const std::string homeWindow = waitForWindow(pid, "Lantrel", 941, 650);
      ASSERT_FALSE(homeWindow.empty()) << client.output();
      if (q.moment <= Moment::kJoinPress) toClose = {homeWindow};
      if (q.moment != Moment::kHome) {
        // "进入教室" of c-201, the third class; pressed again only while the list had not come
        // yet (the facade's log then has no login of the student).
        const auto joinAsked = [&] {
          return filesStartingWith(client.cache(), "kivrasdk_").find("kivraLogin start") !=
                 std::string::npos;
        };
        for (int press = 0; press < 20 && !joinAsked(); ++press) {
          click(homeWindow, 220, 501);
          const auto until = Clock::now() + 2s;
          while (!joinAsked() && Clock::now() < until) std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(joinAsked()) << client.output();
      }
      if (q.moment >= Moment::kLiveShow) {
        const std::string live = waitForWindow(pid, "学生上课直播", 1200, 750);
        ASSERT_FALSE(live.empty()) << client.output();
        toClose = {live, std::string(kHomeAgain)};
      }
      if (q.moment >= Moment::kInClass) {
        // In the room as the facade tells it (the room server names only a member new to it: a
        // student it kept from a row's end at once enters again unnamed).
        ASSERT_TRUE(waitUntil(60s, [&] {
          return filesStartingWith(client.cache(), "kivrasdk_").find("[enter succ]") !=
                 std::string::npos;
        })) << client.output();
        // Once the teacher named who teaches (a stand-in of a row's own starts its lesson only
        // now), in class for a moment: the teacher's media flows.
        ASSERT_TRUE(waitUntil(60s, [&] {
          return peer_->output().find(kClassTeachers) != std::string::npos;
        })) << peer_->output();
        std::this_thread::sleep_for(1s);
      }
      if (q.moment == Moment::kClassOver) {
        peer_->signal(SIGUSR2);  // the teacher ends the class now
        // The sheet: the one window of the application's name while the home window is hidden.
        const std::string sheet = waitForWindow(pid, "Lantrel", 941, 650, 30s, true);
        ASSERT_FALSE(sheet.empty()) << client.output();
        toClose = {sheet, std::string(kHomeAgain)};
      }
    }
    std::this_thread::sleep_for(q.after);

    // The quit.
    const bool held = q.heldPeer || q.way == Way::kTwoSigterms;
    if (held) peer_->signal(SIGSTOP);
    if (q.outputGone) client.closeOutput();
    auto asked = Clock::now();
    switch (q.way) {
      case Way::kSigterm:
        client.signal(SIGTERM);
        break;
      case Way::kSigint:
        client.signal(SIGINT);
        break;
      case Way::kTwoSighups:
        client.signal(SIGHUP);
        client.awaitDelivered(SIGHUP);
        std::this_thread::sleep_for(3ms);
        client.signal(SIGHUP);
        break;
      case Way::kTwoSigterms:
        // The stand-in held meanwhile: the leave waits for its answers, so the second signal
        // comes while the program ends, however quick the end would be.
        client.signal(SIGTERM);
        client.awaitDelivered(SIGTERM);
        std::this_thread::sleep_for(q.gap);
        client.signal(SIGTERM);
        break;
      case Way::kWindowClose:
        // Each close acts: its window goes at once (a close the program drops leaves it).
        for (std::string window : toClose) {
          if (window == kHomeAgain) {
            window = waitForWindow(pid, "Lantrel", 941, 650, 30s);
            ASSERT_FALSE(window.empty()) << "the home window did not come back\n"
                                         << client.output();
          }
          asked = Clock::now();
          ASSERT_TRUE(closeWindow(window));
          ASSERT_TRUE(waitUntil(10s, [&] { return !isViewable(window); }))
              << "window " << window << " stayed after its close\n"
              << client.output();
        }
        break;
      case Way::kDisplayLoss:
        display->kill();
        break;
    }
    const std::optional<int> status = client.waitExit(60s);
    if (held) peer_->signal(SIGCONT);
    const auto ended = Clock::now();
    ASSERT_TRUE(status) << "lantrel did not end within 60 s\n" << client.output();
    const bool atOnce = q.way == Way::kTwoSigterms;

    // Its end: the status the way gives, no sanitizer report, no cut.
    const int expected = atOnce                       ? 128 + SIGTERM
                         : q.way == Way::kDisplayLoss ? AppDelegate::kDisplayLostExitStatus
                                                      : 0;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == expected)
        << peer::DescribeWaitStatus(*status) << ", not status " << expected << "\n"
        << client.output();
    // The end at once joins nothing by design: the race lane's word on the threads it left
    // unjoined is no fault there (any other report is).
    if (atOnce) dropThreadLeakReports(client.reports().dir());
    const std::string judged = client.reports().judge("lantrel", false, status);
    EXPECT_TRUE(judged.empty()) << judged << "\n" << client.output();
    EXPECT_EQ(client.output().find("left a thread running"), std::string::npos) << client.output();
    if (!atOnce) {
      // The leave and the end run on the client's main thread; time it waited for a CPU that
      // other processes held is the machine's, not the end's. The end's one deadline (3 s) is
      // far from reached: the leave's answers come at once, then the threads all stop at once.
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - asked);
      const auto starved = waits.starved({platform_test::CpuWaits::Group::kMain}, asked, ended);
      std::printf(
          "%s: lantrel ended %lld ms after the quit, %lld ms of it held up by the "
          "machine\n",
          describe(q).c_str(), static_cast<long long>(took.count()),
          static_cast<long long>(starved.count()));
      if (platform_test::kRealTimeJudged) {
        EXPECT_LT(took - starved, 3s)
            << took.count() << " ms, " << starved.count() << " ms of it held up by the machine";
      }
    }

    // The room never keeps the student who quit in order: it either never saw the student or
    // saw the student leave; where the class was entered, the leave's messages went out.
    const std::string facade = filesStartingWith(client.cache(), "kivrasdk_");
    const std::string took = std::string("Messaging: ") + kStudent + " sent ";
    // A stopped stand-in takes what the client sent once it runs again: the row ends once it took
    // each text the facade sent, so that the next row counts none of them.
    if (q.heldPeer) {
      const size_t sent = countOf(facade, "->sendC2CMessage:][send start") +
                          countOf(facade, "->sendGroupMessage:][send start");
      waitUntil(10s, [&] { return countOf(peerSince(logFrom), took) >= sent; });
    }
    if (!atOnce) {
      const auto settled = [&] {
        const std::string since = peerSince(logFrom);
        return countOf(since, entered) == countOf(since, left);
      };
      EXPECT_TRUE(waitUntil(10s, settled)) << peerSince(logFrom);
      // A stopped stand-in answers nothing: the leave's messages wait in vain (the room hears
      // the quit once it runs again).
      if (!q.heldPeer && peerSince(logFrom).find(entered) != std::string::npos) {
        const std::string groupQuit = "Messaging: member " + student_ + " quit group 1000201";
        EXPECT_TRUE(waitUntil(10s, [&] {
          return peerSince(logFrom).find(groupQuit) != std::string::npos;
        })) << peerSince(logFrom);
        // The window's own leave tells the teacher, once the class named who teaches (a moment
        // after the entry); the class-over sheet's leave does not.
        if (q.moment == Moment::kInClass) {
          EXPECT_NE(peerSince(logFrom).find("the text \"LiveCommand_QuitRoom"), std::string::npos)
              << peerSince(logFrom);
        }
      }
      if (!q.heldPeer) {
        EXPECT_EQ(facade.find("errCode:6014"), std::string::npos) << facade;
        // Each text the stand-in took from the student is answered "send succ", one-to-one and
        // group texts each by their kind.
        const std::string since = peerSince(logFrom);
        const size_t groupTexts = countOf(since, took + "group ");
        const size_t c2cTexts = countOf(since, took) - groupTexts;
        const std::string texts = linesWith(since, took) + "---- the facade's sends:\n" +
                                  linesWith(facade, "KivraRoomIMManager->send");
        EXPECT_EQ(countOf(facade, "[KivraRoomIMManager->sendC2CMessage:][send succ"), c2cTexts)
            << texts;
        EXPECT_EQ(countOf(facade, "[KivraRoomIMManager->sendGroupMessage:][send succ"), groupTexts)
            << texts;
      }
    }
    // The windows' close asks nothing of the quit signals' path; the display's loss says so in
    // one line.
    if (q.way == Way::kWindowClose) {
      EXPECT_EQ(facade.find("quit asked by"), std::string::npos) << facade;
    } else if (q.way == Way::kDisplayLoss) {
      const std::string line =
          "lantrel: the X display " + display->name() + " went away: the client leaves its class";
      EXPECT_EQ(countOf(client.output(), line), 1u) << client.output();
      EXPECT_EQ(client.output().find("X11 connection broke"), std::string::npos) << client.output();
    } else {
      EXPECT_NE(facade.find("quit asked by SIG"), std::string::npos);
    }

    // Every log on disk, each ending with its end's line.
    const std::string engine = filesStartingWith(client.cache(), "SorelSDK_");
    const std::string core = filesStartingWith(client.cache(), "orlet_");
    if (atOnce) {
      EXPECT_NE(lastLine(engine).find("at once"), std::string::npos) << lastLine(engine);
      // At the sign-in window and home the end waits for nothing (no leave, no answers), so on a
      // loaded machine the second signal can come once the core has stopped: its log then ends
      // as an orderly one, rightly. From the join press on, the held stand-in keeps the end
      // waiting for the leave's answers, and the core is stopped at once.
      const bool coreMayHaveStopped = q.moment <= Moment::kHome;
      const bool before =
          lastLine(core).find("the process ends before the core stopped; its log closes") !=
          std::string::npos;
      const bool stopped =
          lastLine(core).find("the process ends: the core stopped; its log closes") !=
          std::string::npos;
      EXPECT_TRUE(before || (coreMayHaveStopped && stopped)) << lastLine(core);
    } else {
      EXPECT_NE(lastLine(engine).find("the process ends: every thread it started ended"),
                std::string::npos)
          << lastLine(engine);
      EXPECT_NE(lastLine(core).find("the process ends: the core stopped; its log closes"),
                std::string::npos)
          << lastLine(core);
    }
  }

  std::string home_;
  std::string student_;
  std::unique_ptr<PeerProcess> peer_;
};

TEST_F(LiveClassQuitTest, ASigtermAtEveryMoment) { quitEveryMomentOf(Way::kSigterm); }
TEST_F(LiveClassQuitTest, ASigintAtEveryMoment) { quitEveryMomentOf(Way::kSigint); }
TEST_F(LiveClassQuitTest, TwoSighupsAtEveryMoment) { quitEveryMomentOf(Way::kTwoSighups); }
TEST_F(LiveClassQuitTest, TwoSigtermsAtEveryMoment) { quitEveryMomentOf(Way::kTwoSigterms); }
TEST_F(LiveClassQuitTest, TheWindowsCloseAtEveryMoment) { quitEveryMomentOf(Way::kWindowClose); }
TEST_F(LiveClassQuitTest, TheDisplaysLossAtEveryMoment) { quitEveryMomentOf(Way::kDisplayLoss); }

}  // namespace
}  // namespace lantrel::e2e
