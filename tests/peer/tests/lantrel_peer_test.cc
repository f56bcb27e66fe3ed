// lantrel-peer, the stand-in the run command starts: the class data it serves (the live class
// among the current ones, dated the day it runs), its log, which a second stand-in that refuses
// to start (its ports or its log taken by one that runs) leaves alone, the ports it finds free
// (one held only by connections in TIME-WAIT is), and its end, which tells how its demo teacher
// ended and comes with the end of the process that started it. Every stand-in here is judged as
// the live-class cases judge theirs (tests/peer/ChildReports.h).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Value.h"
#include "tests/peer/ChildReports.h"
#include "tests/peer/datareport/DataReportPeer.h"
#include "tests/peer/detail/Net.h"
#include "tests/peer/webapi/WebApiStandIn.h"

#ifndef LANTREL_PEER_PROGRAM
#error "LANTREL_PEER_PROGRAM must name the lantrel-peer program"
#endif
#ifndef LANTREL_PEER_TEACHER_PROGRAM
#error "LANTREL_PEER_TEACHER_PROGRAM must name the lantrel-teacher program"
#endif

namespace peer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string localTime(time_t when, const char* layout) {
  struct tm local {};
  localtime_r(&when, &local);
  char text[32];
  strftime(text, sizeof text, layout, &local);
  return text;
}

// One POST of a form to the stand-in's plain User/ server; the reply's body.
std::string postForm(std::uint16_t port, const std::string& path, const std::string& form) {
  const int fd = detail::connectLoopback(port);
  if (fd < 0) return "";
  detail::writeAll(fd, "POST " + path +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(form.size()) + "\r\n\r\n" + form);
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  const size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? "" : reply.substr(body + 4);
}

// The classes of one tab, as the home window asks for them.
platform::ValueList classesOf(WebApiStandIn& standIn, bool finished) {
  const std::string body =
      postForm(standIn.apiServer().port(), "/Tolvan30/User/GetClass",
               std::string(finished ? "info=org-1%7C10086%7C1" : "info=org-1%7C10086%7C0") +
                   "%7C0%7C0%7C1000");
  platform::Value reply;
  if (!platform::Value::fromPlainJson(body, &reply)) return {};
  const platform::ValueList* list = reply["result"]["classes"].asList();
  return list ? *list : platform::ValueList{};
}

std::string field(const platform::Value& v, const char* key) {
  const std::string* s = v[key].asString();
  return s ? *s : "";
}

TEST(LantrelPeerClasses, TheLiveClassIsCurrentAndDatedTheDayTheStandInStarts) {
  const time_t before = time(nullptr);
  WebApiStandIn::Options options;
  options.plainApi = true;
  WebApiStandIn standIn(std::move(options));
  const time_t after = time(nullptr);
  ASSERT_TRUE(standIn.ok()) << standIn.error();

  const platform::ValueList current = classesOf(standIn, false);
  ASSERT_FALSE(current.empty());
  const platform::Value* live = nullptr;
  for (const platform::Value& c : current) {
    EXPECT_EQ(field(c, "isEnd"), "0") << field(c, "classID");
    if (field(c, "classID") == "c-201") live = &c;
  }
  ASSERT_NE(live, nullptr) << "c-201 is not among the current classes";
  EXPECT_EQ(field(*live, "classRoomID"), "1000201");
  EXPECT_EQ(field(*live, "defaultTeacherID"), "t1");
  // The minute the stand-in read its data (a start across a minute's end may take either).
  const std::string at = field(*live, "classTime");
  EXPECT_TRUE(at == localTime(before, "%Y-%m-%d %H:%M:00") ||
              at == localTime(after, "%Y-%m-%d %H:%M:00"))
      << at;

  const platform::ValueList finished = classesOf(standIn, true);
  ASSERT_FALSE(finished.empty());
  for (const platform::Value& c : finished) {
    EXPECT_NE(field(c, "classID"), "c-201");
    EXPECT_EQ(field(c, "isEnd"), "1") << field(c, "classID");
  }
}

// ---- the program ----

// The settings that name every port the stand-in serves.
const char* const kPortSettings[] = {"WEBAPI_HTTPS_PORT", "WEBAPI_HTTP_PORT", "SSO_PORT",
                                     "SSO_HTTP_PORT",     "LOG_SERVICE_PORT", "ROOM_PORT",
                                     "AV_GATEWAY_PORT",   "AV_REPORT_PORT",   "ROLE_CONFIG_PORT",
                                     "FALMO_PORT"};

// Ports free right now for TCP and UDP alike (the room server takes both), and a loopback address
// where the data reports' fixed port is free, as LANTREL_SETTING_PEER_* lines.
std::map<std::string, std::string> freePorts() {
  std::map<std::string, std::string> settings;
  std::vector<int> held;  // kept bound until all are picked, so no two are the same
  for (const char* name : kPortSettings) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::uint16_t port = 0;
      const int tcp = detail::bindLoopback(SOCK_STREAM, &port);
      if (tcp < 0) continue;
      std::uint16_t same = 0;
      const int udp = detail::bindLoopback(SOCK_DGRAM, &same, port);
      if (udp < 0) {
        ::close(tcp);
        continue;
      }
      held.push_back(tcp);
      held.push_back(udp);
      settings[std::string("LANTREL_SETTING_PEER_") + name] = std::to_string(port);
      break;
    }
  }
  std::mt19937 pick(std::random_device{}());
  for (int attempt = 0; attempt < 50; ++attempt) {
    const std::string address = "127." + std::to_string(1 + pick() % 254) + "." +
                                std::to_string(pick() % 256) + "." +
                                std::to_string(1 + pick() % 254);
    std::uint16_t port = 0;
    const int fd =
        detail::bindLoopback(SOCK_STREAM, &port, datareport::DataReportPeer::kPort, address);
    if (fd < 0) continue;
    ::close(fd);
    settings["LANTREL_SETTING_PEER_DATAREPORT_ADDRESS"] = address;
    break;
  }
  for (int fd : held) ::close(fd);
  return settings;
}

// The environment of a lantrel-peer with its home in `home`, its log in `log`, on `ports`, with
// no demo teacher unless `extra` names one (LANTREL_SETTING_PEER_TEACHER_PROGRAM), its
// sanitizers' reports where `reports` keeps them.
std::vector<std::string> standInEnvironment(const fs::path& home, const std::string& log,
                                            const std::map<std::string, std::string>& ports,
                                            const std::vector<std::string>& extra,
                                            const ChildReports& reports) {
  fs::create_directories(home);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LANTREL_HOME=", 0) == 0 || entry.rfind("LANTREL_SETTING_", 0) == 0) continue;
    env.push_back(entry);
  }
  // Before the defaults below: of two entries of one name the first is read.
  env.insert(env.end(), extra.begin(), extra.end());
  env.push_back("LANTREL_HOME=" + (home / "peer").string());
  env.push_back("LANTREL_SETTING_PEER_LOG_FILE=" + log);
  env.push_back("LANTREL_SETTING_PEER_TEACHER_PROGRAM=");
  env.push_back("LANTREL_SETTING_PEER_ROOM_OUTAGE_MS=0");
  for (const auto& [name, value] : ports) env.push_back(name + "=" + value);
  reports.direct(&env);
  return env;
}

// lantrel-peer with its log in `log`, its first standard output and error in `start` (where a
// refusal goes), no demo teacher unless `extra` names one (LANTREL_SETTING_PEER_TEACHER_PROGRAM),
// its sanitizers' reports in `home`/reports. Ended (SIGTERM) and judged at its destructor, unless
// `end` did that.
class StandIn {
 public:
  StandIn(const fs::path& home, const std::string& log, std::map<std::string, std::string> ports,
          const std::vector<std::string>& extra = {})
      : start_((home / "start.txt").string()),
        log_(log),
        ports_(std::move(ports)),
        reports_((home / "reports").string()) {
    pid_ = SpawnTiedChild(LANTREL_PEER_PROGRAM,
                          standInEnvironment(home, log, ports_, extra, reports_), start_);
  }
  ~StandIn() {
    const std::string why = end();
    if (!why.empty()) ADD_FAILURE() << why;
  }

  // Stops it (SIGTERM) unless it ended and was waited for; why its end fails, empty for the
  // clean one (the judgement once: later calls say nothing).
  std::string end() {
    if (pid_ <= 0 || judged_) return "";
    judged_ = true;
    if (exited_) return reports_.judge("lantrel-peer", false, status_);
    ::kill(pid_, SIGTERM);
    const bool ended = AwaitChildEnd(pid_, 60s);
    if (!ended) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    exited_ = true;
    return reports_.judge("lantrel-peer", true, ended ? std::optional<int>(status_) : std::nullopt);
  }
  // Its wait status, once it ended.
  int status() const { return status_; }

  // Until it listens and its log holds the demo account (bounded); false once it has ended.
  bool waitReady() {
    return waitFor(60s, [&] { return readAll(log_).find("Demo account") != std::string::npos; });
  }
  // Until it has ended (bounded); its exit status, -1 when it did not end or exit.
  int waitExit() {
    waitFor(30s, [] { return false; });
    return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  // Until `pred` holds (true) or it ends or the time is up (false).
  bool waitFor(std::chrono::seconds limit, const std::function<bool()>& pred) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (pred()) return true;
      if (pid_ <= 0 || exited_) return false;
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        exited_ = true;
        return pred();
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void signal(int number) { ::kill(pid_, number); }
  std::string start() const { return readAll(start_); }
  const std::map<std::string, std::string>& ports() const { return ports_; }

 private:
  std::string start_;
  std::string log_;
  std::map<std::string, std::string> ports_;
  ChildReports reports_;
  pid_t pid_ = 0;
  bool exited_ = false;
  bool judged_ = false;
  int status_ = 0;
};

// Exit status of a refusal for a taken port or log file.
constexpr int kTakenStatus = 3;

TEST(LantrelPeerLog, AStandInThatRefusesToStartLeavesTheRunningOnesLogAlone) {
  const fs::path root =
      fs::temp_directory_path() / ("lantrel_peer_log." + std::to_string(getpid()));
  fs::remove_all(root);
  const std::string runningLog = (root / "running" / "lantrel-peer.log").string();
  // Its ports picked free can be taken before it binds them: it then refuses, and is started on
  // others.
  std::unique_ptr<StandIn> running;
  for (int attempt = 0; attempt < 4 && !running; ++attempt) {
    running = std::make_unique<StandIn>(root / "running", runningLog, freePorts());
    if (!running->waitReady()) running.reset();
  }
  ASSERT_TRUE(running) << readAll(runningLog);
  // Everything it says is in its log; its first output only says where that is.
  EXPECT_EQ(running->start(), "lantrel-peer: its lines go to " + runningLog + "\n");
  const std::string before = readAll(runningLog);
  EXPECT_NE(before.find("lantrel-peer: web API stand-in"), std::string::npos) << before;
  EXPECT_NE(before.find("LANTREL_SETTING_PLATFORM_HTTP_CA_FILE="), std::string::npos) << before;

  struct Case {
    const char* what;
    bool sameLog;     // the running one's home, so its log file
    bool samePorts;   // the running one's ports
    const char* why;  // in its refusal
  };
  const Case cases[] = {
      {"its ports held by the running one", false, true, "is taken; move it with peer."},
      {"its log written by the running one", true, false,
       "is written by another lantrel-peer that runs; move this one's with peer.log_file"},
      {"a second run: the same ports and log", true, true,
       "is written by another lantrel-peer that runs; move this one's with peer.log_file"},
  };
  int number = 0;
  for (const Case& c : cases) {
    const fs::path home = root / ("refused" + std::to_string(++number));
    const std::string ownLog = (home / "lantrel-peer.log").string();
    const std::string log = c.sameLog ? runningLog : ownLog;
    // Ports of its own picked free may be taken by someone else meanwhile: another set then.
    std::string start;
    int status = -1;
    for (int attempt = 0; attempt < 4; ++attempt) {
      StandIn refused(home, log, c.samePorts ? running->ports() : freePorts());
      status = refused.waitExit();
      start = refused.start();
      if (c.samePorts || start.find("is taken") == std::string::npos) break;
    }
    EXPECT_EQ(status, kTakenStatus) << c.what << ":\n" << start;
    EXPECT_NE(start.find(c.why), std::string::npos) << c.what << ":\n" << start;
    // Each port is named: a TCP port another listener holds is taken though the check binds it
    // as the servers do (SO_REUSEADDR), not only the room server's UDP twin.
    if (c.samePorts && !c.sameLog) {
      for (const auto& [name, value] : running->ports()) {
        const bool moved = name == "LANTREL_SETTING_PEER_DATAREPORT_ADDRESS";
        const std::string named =
            moved ? value + ":" + std::to_string(datareport::DataReportPeer::kPort) + " ("
                  : "127.0.0.1:" + value + " (";
        EXPECT_NE(start.find(named), std::string::npos) << c.what << ": " << name << "\n" << start;
      }
    }
    EXPECT_EQ(start.find("its lines go to"), std::string::npos) << c.what << ":\n" << start;
    // A second run with the same home says one line, not one per port the first one holds.
    if (c.sameLog)
      EXPECT_EQ(std::count(start.begin(), start.end(), '\n'), 1) << c.what << ":\n" << start;
    EXPECT_EQ(readAll(runningLog), before) << c.what;
    if (!c.sameLog) EXPECT_EQ(readAll(ownLog), "") << c.what;
  }

  // The running one still writes its log, at its end (the room server away for 0 ms).
  running->signal(SIGUSR1);
  ASSERT_TRUE(running->waitFor(10s, [&] {
    return readAll(runningLog).find("Room server: back\n") != std::string::npos;
  })) << readAll(runningLog);
  EXPECT_EQ(readAll(runningLog), before + "Room server: away for 0 ms\nRoom server: back\n");
  running.reset();
  std::error_code ec;
  fs::remove_all(root, ec);
}

// A stand-in with its demo teacher, once the teacher is in class c-201's room: it says so ("in
// room 1000201") and the room server has it (a stop during its entry may leave before the room
// has it). Null when it did not come to that.
std::unique_ptr<StandIn> teachingStandIn(const fs::path& root, const std::string& log) {
  std::unique_ptr<StandIn> standIn;
  for (int attempt = 0; attempt < 4 && !standIn; ++attempt) {
    standIn = std::make_unique<StandIn>(
        root, log, freePorts(),
        std::vector<std::string>{std::string("LANTREL_SETTING_PEER_TEACHER_PROGRAM=") +
                                 LANTREL_PEER_TEACHER_PROGRAM});
    if (!standIn->waitReady()) {
      EXPECT_EQ(standIn->end(), "");
      standIn.reset();
    }
  }
  if (standIn && !standIn->waitFor(120s, [&] {
        const std::string text = readAll(log);
        return text.find(" entered room 1000201\n") != std::string::npos &&
               text.find("in room 1000201\n") != std::string::npos;
      })) {
    standIn.reset();
  }
  return standIn;
}

// The stand-in and its demo teacher write one log: each line is whole, the room server's who
// enters and leaves as much as the teacher's own. (The teacher leaves the room while it writes the
// lines of its stop, so the room server's line on that comes amid them.)
TEST(LantrelPeerLog, TheRoomServersAndTheTeachersLinesAreEachWhole) {
  const fs::path root =
      fs::temp_directory_path() / ("lantrel_peer_lines." + std::to_string(getpid()));
  fs::remove_all(root);
  const std::string log = (root / "lantrel-peer.log").string();
  std::unique_ptr<StandIn> standIn = teachingStandIn(root, log);
  ASSERT_TRUE(standIn) << readAll(log);
  const std::string member = "Room server: member ";
  EXPECT_EQ(standIn->end(), "");

  const std::string text = readAll(log);
  int enters = 0, leaves = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find(member);
    if (at == std::string::npos) continue;
    EXPECT_EQ(at, 0u) << "spliced into another line: " << line;
    if (line.find(" entered room 1000201") != std::string::npos) ++enters;
    if (line.find(" left room 1000201") != std::string::npos) ++leaves;
  }
  // The teacher's own entry and its leave at the stop.
  EXPECT_EQ(enters, 1) << text;
  EXPECT_EQ(leaves, 1) << text;
  EXPECT_EQ(text.back(), '\n');
  std::error_code ec;
  fs::remove_all(root, ec);
}

// Whether a TCP connection whose local end is `port` on 127.0.0.1 is in TIME-WAIT. /proc/net/tcp
// holds a heading, then a line per socket: "sl local remote state ...", each address as hex
// "0100007F:1F90", TIME-WAIT as state 06.
bool timeWaitOn(std::uint16_t port) {
  std::istringstream table(readAll("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == "06") return true;
  }
  return false;
}

// A connection to the stand-in's plain HTTP port whose stand-in side closes first (it asks for
// "Connection: close"), so that side is left in TIME-WAIT; false when it did not close in 10 s.
bool closedByTheStandIn(std::uint16_t port) {
  const int fd = detail::connectLoopback(port);
  if (fd < 0) return false;
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  detail::writeAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
  }
  ::close(fd);
  return n == 0;
}

// A port held only by connections in TIME-WAIT, as a run leaves one whose side closed first
// (its HTTP servers after "Connection: close", its room server in an outage), is free: the
// servers bind it (SO_REUSEADDR), so a second run on the same ports starts.
TEST(LantrelPeerPorts, APortHeldOnlyByTimeWaitConnectionsIsFree) {
  const fs::path root =
      fs::temp_directory_path() / ("lantrel_peer_ports." + std::to_string(getpid()));
  fs::remove_all(root);
  const char* const kHttp = "LANTREL_SETTING_PEER_WEBAPI_HTTP_PORT";
  // Ports picked free can be taken by someone else before a stand-in binds them, and between
  // the two runs: another set then, and other homes (a log an earlier try wrote would look
  // ready). Only a refusal naming the TIME-WAIT port fails.
  bool started = false;
  std::string refusal;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const fs::path home = root / std::to_string(attempt);
    std::map<std::string, std::string> ports;
    std::uint16_t http = 0;
    {
      StandIn first(home / "first", (home / "first.log").string(), freePorts());
      if (!first.waitReady()) continue;
      ports = first.ports();
      http = static_cast<std::uint16_t>(std::stoi(ports.at(kHttp)));
      ASSERT_TRUE(closedByTheStandIn(http));
      ASSERT_TRUE(first.waitFor(10s, [&] { return timeWaitOn(http); }));
    }
    // Its stop closed its listeners; the connection stays in TIME-WAIT for a minute.
    ASSERT_TRUE(timeWaitOn(http));
    StandIn second(home / "second", (home / "second.log").string(), ports);
    started = second.waitReady();
    if (started) break;
    const int status = second.waitExit();
    refusal = "exit status " + std::to_string(status) + ":\n" + second.start();
    ASSERT_EQ(refusal.find("127.0.0.1:" + std::to_string(http) + " ("), std::string::npos)
        << refusal;
  }
  EXPECT_TRUE(started) << refusal;
  std::error_code ec;
  fs::remove_all(root, ec);
}

// Whether the demo teacher the stand-in's log names ("(pid N)") has ended and waits to be reaped.
bool teacherIsAZombie(const std::string& log) {
  const size_t at = log.find("(pid ");
  if (at == std::string::npos) return false;
  const std::string pid = log.substr(at + 5, log.find(')', at) - at - 5);
  // /proc/<pid>/stat: "<pid> (<name>) <state> ..."
  const std::string stat = readAll("/proc/" + pid + "/stat");
  const size_t name = stat.rfind(')');
  return name != std::string::npos && stat.compare(name, 3, ") Z") == 0;
}

// Its stop ends the demo teacher first, and its exit status says how that ended: 0 only when the
// teacher ran until the stop and exited 0 after its SIGTERM, 4 otherwise, after a line saying
// how. A report the teacher wrote fails the stand-in's judgement also when every status is 0.
// (The teachers here are shell programs that end as each row says, each stopped only once it
// says it is ready ("$0.ready"); SIGTERM is blocked in them, as the stand-in starts its teacher,
// and dash's trap takes it all the same.)
TEST(LantrelPeerEnd, ItsExitStatusSaysHowItsTeacherEnded) {
  // Until the SIGTERM: "sleep" in the foreground, so the trap runs once it returns.
  const std::string waitForStop = ": > \"$0.ready\"\nwhile :; do sleep 0.05; done\n";
  struct Case {
    const char* what;
    std::string teacher;  // the program after "#!/bin/sh"
    bool endsByItself;    // stopped only once it has ended
    int status;           // the stand-in's exit status after its SIGTERM
    const char* line;     // its line on the teacher's end
    const char* verdict;  // in the judgement of the stand-in's end; empty: none
  };
  const Case cases[] = {
      {"exits 0 when stopped", "trap 'exit 0' TERM\n" + waitForStop, false, 0,
       "Demo teacher: exited with status 0 after the SIGTERM\n", ""},
      {"exits 66 when stopped (a race report's exit)", "trap 'exit 66' TERM\n" + waitForStop, false,
       4, "Demo teacher: exited with status 66 after the SIGTERM\n",
       "lantrel-peer exited with status 4 after the SIGTERM"},
      {"is killed when stopped", "trap 'kill -KILL $$' TERM\n" + waitForStop, false, 4,
       "Demo teacher: killed by signal 9 (Killed) after the SIGTERM\n",
       "lantrel-peer exited with status 4 after the SIGTERM"},
      {"ends before it is stopped", ": > \"$0.ready\"\nexit 0\n", true, 4,
       "Demo teacher: ended before it was stopped: exited with status 0\n",
       "lantrel-peer exited with status 4 after the SIGTERM"},
      // Where the stand-in's options send reports, as a sanitizer of the teacher's would.
      {"writes a sanitizer report, then exits 0 when stopped",
       "p=${ASAN_OPTIONS##*log_path=}\np=${p%%:*}\n"
       "echo '==1==ERROR: PlantedSanitizer: the test teacher' > \"$p.lantrel-teacher.$$\"\n"
       "trap 'exit 0' TERM\n" +
           waitForStop,
       false, 0, "Demo teacher: exited with status 0 after the SIGTERM\n",
       "report.lantrel-teacher."},
  };
  const fs::path root =
      fs::temp_directory_path() / ("lantrel_peer_end." + std::to_string(getpid()));
  fs::remove_all(root);
  int number = 0;
  for (const Case& c : cases) {
    const fs::path home = root / std::to_string(++number);
    fs::create_directories(home);
    const fs::path teacher = home / "teacher.sh";
    std::ofstream(teacher) << "#!/bin/sh\n" << c.teacher;
    fs::permissions(teacher, fs::perms::owner_all);
    const std::string log = (home / "lantrel-peer.log").string();
    // Ports picked free may be taken before it binds them: another set then.
    std::unique_ptr<StandIn> standIn;
    for (int attempt = 0; attempt < 4 && !standIn; ++attempt) {
      standIn = std::make_unique<StandIn>(
          home, log, freePorts(),
          std::vector<std::string>{"LANTREL_SETTING_PEER_TEACHER_PROGRAM=" + teacher.string()});
      if (!standIn->waitReady()) {
        const std::string why = standIn->end();
        EXPECT_EQ(why, "") << c.what;
        standIn.reset();
      }
    }
    ASSERT_TRUE(standIn) << c.what << ":\n" << readAll(log);
    ASSERT_TRUE(standIn->waitFor(10s, [&] {
      return fs::exists(teacher.string() + ".ready") &&
             (!c.endsByItself || teacherIsAZombie(readAll(log)));
    })) << c.what;
    const std::string why = standIn->end();
    EXPECT_TRUE(WIFEXITED(standIn->status()) && WEXITSTATUS(standIn->status()) == c.status)
        << c.what << ": " << DescribeWaitStatus(standIn->status());
    const std::string out = readAll(log);
    EXPECT_NE(out.find(c.line), std::string::npos) << c.what << ":\n" << out;
    if (*c.verdict == '\0') {
      EXPECT_EQ(why, "") << c.what;
    } else {
      EXPECT_NE(why.find(c.verdict), std::string::npos) << c.what << ":\n" << why;
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

// A connection to the stand-in's SSO link that sent its ping (its tag "HRL"); -1 when it could not.
int pingingConnection(std::uint16_t port) {
  const int fd = detail::connectLoopback(port);
  const std::string ping = std::string("\x00\x00\x00\x15\x01\x33\x52\x39\x00\x00\x27\x66", 12) +
                           "\x04HRL\x05" + std::string("\x00\x00\x00\x01", 4);
  if (fd >= 0 && !detail::writeAll(fd, ping)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the 21 bytes of a ping reply came on `fd` within `limit`.
bool pingReplied(int fd, std::chrono::seconds limit) {
  std::string reply;
  const auto end = Clock::now() + limit;
  while (reply.size() < 21 && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[64];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    reply.append(buf, static_cast<size_t>(n));
  }
  return reply.size() >= 21;
}

// Paused (SIGSTOP) for a second while its demo teacher teaches, one client is on its SSO link with
// a request half sent and another has just pinged, both gone before it runs again (SIGCONT), one
// with a reset: a fresh client that pings then is answered, pause after pause.
TEST(LantrelPeerPause, ItsSsoLinkAnswersAFreshClientAfterAPause) {
  const fs::path root =
      fs::temp_directory_path() / ("lantrel_peer_pause." + std::to_string(getpid()));
  fs::remove_all(root);
  const std::string log = (root / "lantrel-peer.log").string();
  std::unique_ptr<StandIn> standIn = teachingStandIn(root, log);
  ASSERT_TRUE(standIn) << readAll(log);
  const auto port =
      static_cast<std::uint16_t>(std::stoi(standIn->ports().at("LANTREL_SETTING_PEER_SSO_PORT")));
  const auto reset = [](int fd) {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
  };
  for (int pause = 0; pause < 3; ++pause) {
    SCOPED_TRACE("pause " + std::to_string(pause));
    const int connected = pingingConnection(port);
    ASSERT_GE(connected, 0);
    ASSERT_TRUE(pingReplied(connected, 10s));
    ASSERT_TRUE(detail::writeAll(connected, std::string("\x00\x00\x01\x00", 4) + "half"));
    standIn->signal(SIGSTOP);
    const int connecting = pingingConnection(port);
    ASSERT_GE(connecting, 0);
    reset(connected);
    ::close(connecting);
    std::this_thread::sleep_for(1s);
    standIn->signal(SIGCONT);
    const int fresh = pingingConnection(port);
    ASSERT_GE(fresh, 0);
    EXPECT_TRUE(pingReplied(fresh, 10s));
    ::close(fresh);
  }
  EXPECT_EQ(standIn->end(), "");
  std::error_code ec;
  fs::remove_all(root, ec);
}

// Whether process `pid` runs: it exists and is no zombie ("<pid> (<name>) Z" in its stat).
bool running(pid_t pid) {
  const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = stat.rfind(')');
  return name != std::string::npos && stat.compare(name, 3, ") Z") != 0;
}

// The demo teacher's pid, from the stand-in's line "Demo teacher: <program> (pid N) for ...";
// 0 before it.
pid_t teacherPid(const std::string& log) {
  const size_t at = log.find("(pid ");
  return at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(log.c_str() + at + 5));
}

// A test program that dies however it dies (a time-out's SIGKILL) leaves neither the stand-in it
// started nor the stand-in's demo teacher running. The process that starts the stand-in here is a
// child of the test, killed once the stand-in and its teacher (a shell program) run.
TEST(LantrelPeerEnd, ItAndItsTeacherGoWithTheProcessThatStartedIt) {
  const fs::path root =
      fs::temp_directory_path() / ("lantrel_peer_tied." + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path teacher = root / "teacher.sh";
  std::ofstream(teacher) << "#!/bin/sh\n: > \"$0.ready\"\nwhile :; do sleep 0.05; done\n";
  fs::permissions(teacher, fs::perms::owner_all);
  const std::string log = (root / "lantrel-peer.log").string();
  const std::string start = (root / "start.txt").string();
  ChildReports reports((root / "reports").string());
  const auto until = [](std::chrono::seconds limit, const std::function<bool()>& pred) {
    for (const auto end = Clock::now() + limit; Clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
      if (pred()) return true;
    }
    return pred();
  };
  pid_t standIn = 0;
  pid_t teacherAt = 0;
  bool up = false;
  // Ports picked free may be taken before it binds them: another set then.
  for (int attempt = 0; attempt < 4 && !up; ++attempt) {
    fs::remove(teacher.string() + ".ready");
    std::vector<std::string> env =
        standInEnvironment(root, log, freePorts(),
                           {"LANTREL_SETTING_PEER_TEACHER_PROGRAM=" + teacher.string()}, reports);
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      const pid_t pid = SpawnTiedChild(LANTREL_PEER_PROGRAM, std::move(env), start);
      (void)!::write(pids[1], &pid, sizeof pid);
      for (;;) ::pause();
    }
    ::close(pids[1]);
    const bool told = ::read(pids[0], &standIn, sizeof standIn) == sizeof standIn && standIn > 0;
    ::close(pids[0]);
    until(60s, [&] {
      teacherAt = teacherPid(readAll(log));
      up = told && teacherAt > 0 && fs::exists(teacher.string() + ".ready");
      return up || !running(standIn);
    });
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
  }
  EXPECT_TRUE(up) << readAll(log) << readAll(start);
  EXPECT_TRUE(until(20s, [&] { return !running(standIn) && !running(teacherAt); }))
      << "still running: stand-in " << running(standIn) << ", teacher " << running(teacherAt);
  // None left behind, also where the test failed.
  for (const pid_t pid : {standIn, teacherAt}) {
    if (pid > 0 && running(pid)) ::kill(pid, SIGKILL);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace peer
