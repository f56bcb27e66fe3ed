// lantrel-peer: serves the stand-in of the maker's web API on fixed local ports, so that the
// client can run against it. Stops on SIGINT or SIGTERM: its demo teacher first, then the
// services. Its clean end is exit status 0, once the teacher ran until that stop and then exited
// 0; a teacher that ended otherwise (a signal, another status, before it was stopped, or not
// within 40 s) makes it exit with status 4, after a line "Demo teacher: ..." saying how.
//
// It refuses to start (exit status 3) when a port it would serve is taken, naming on stderr the
// port, the service and the setting that moves it: a client would otherwise talk to whatever
// else holds the port. Every port moves with a `peer.*` setting; the data-report service's port
// is fixed by the product, so it moves to another loopback address (127.x.y.z) instead.
//
// Its lines (and its demo teacher's) go to standard output, or to the file `peer.log_file`
// names. That file is claimed before anything is served and emptied only once every port is
// bound: a stand-in that refuses to start leaves the log of one that runs, or of an earlier run,
// as it was, and one whose log file another running stand-in holds refuses too (exit status 3).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/StringScramble.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "tests/peer/ChildReports.h"
#include "tests/peer/FileServicePeer.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/LogServicePeer.h"
#include "tests/peer/avapp/AvAppPeer.h"
#include "tests/peer/avapp/AvGatewayPeer.h"
#include "tests/peer/avconfig/RoleConfigPeer.h"
#include "tests/peer/clip/LessonClip.h"
#include "tests/peer/datareport/DataReportPeer.h"
#include "tests/peer/detail/Net.h"
#include "tests/peer/falmo/FalmoServer.h"
#include "tests/peer/im/MediaRoutes.h"
#include "tests/peer/live/TeacherScript.h"
#include "tests/peer/login/LoginPayloads.h"
#include "tests/peer/room/RoomBodies.h"
#include "tests/peer/room/RoomServer.h"
#include "tests/peer/sso/LoopbackSsoService.h"
#include "tests/peer/webapi/PortForwarder.h"
#include "tests/peer/webapi/WebApiStandIn.h"

namespace {

constexpr const char* kHttpsPort = "peer.webapi_https_port";
constexpr const char* kHttpPort = "peer.webapi_http_port";
constexpr const char* kFixturesDir = "peer.webapi_fixtures_dir";
constexpr const char* kSsoPort = "peer.sso_port";
constexpr const char* kSsoHttpPort = "peer.sso_http_port";
constexpr const char* kLessonClip = "peer.lesson_clip_file";
constexpr const char* kDataReportAddress = "peer.datareport_address";
constexpr const char* kLogServicePort = "peer.log_service_port";
constexpr const char* kVersionOffer = "peer.webapi_version_offer";
constexpr const char* kRoomPort = "peer.room_port";
constexpr const char* kAvGatewayPort = "peer.av_gateway_port";
constexpr const char* kRoleConfigPort = "peer.role_config_port";
constexpr const char* kAvReportPort = "peer.av_report_port";
constexpr const char* kFalmoPort = "peer.falmo_port";
constexpr const char* kFalmoLoginTicket = "peer.falmo_login_ticket";
constexpr const char* kMediaLossPercent = "peer.media_loss_percent";
constexpr const char* kMediaReorderWindow = "peer.media_reorder_window";
constexpr const char* kMediaReorderPercent = "peer.media_reorder_percent";
constexpr const char* kMediaDelayMs = "peer.media_delay_ms";
constexpr const char* kMediaSeed = "peer.media_fault_seed";
constexpr const char* kMediaMalformedEvery = "peer.media_malformed_every";
constexpr const char* kRoomOutageMs = "peer.room_outage_ms";
constexpr const char* kTeacherProgram = "peer.teacher_program";
constexpr const char* kTeacherUserSig = "peer.teacher_user_sig";
constexpr const char* kClassMinutes = "peer.class_minutes";
constexpr const char* kFirstPollDelayMs = "peer.first_poll_delay_ms";
constexpr const char* kMessagingReplyDelayMs = "peer.messaging_reply_delay_ms";
constexpr const char* kLogFile = "peer.log_file";
// Class c-201's audio/video room, where the demo teacher teaches.
constexpr std::uint32_t kClassRoom = 1000201;
// The demo account of fixtures/login_users.json.
constexpr const char* kDemoUser = "13800138000";
constexpr const char* kDemoPassword = "secret-pass";

bool readPort(const char* setting, std::uint16_t* port) {
  const std::int64_t value = platform::Settings::getInt(setting);
  if (value < 1 || value > 65535) {
    std::fprintf(stderr, "lantrel-peer: %s must be a port number (1-65535)\n", setting);
    return false;
  }
  *port = static_cast<std::uint16_t>(value);
  return true;
}

// A port the stand-in serves: where, what, and the setting that moves it.
struct Listener {
  const char* service;
  const char* setting;
  std::string address;
  std::uint16_t port;
  bool udpToo;  // the same number for UDP (the room server)
};

// Exit status of a refusal for a taken port or log file (other refusals exit with 1 or 2).
constexpr int kPortTakenStatus = 3;
// Exit status of a stop whose demo teacher did not end cleanly.
constexpr int kTeacherUncleanStatus = 4;

// Standard output's buffer once it is the log: longer than any line the stand-in writes (with no
// buffer of its own given, the C library takes the file's block size).
char g_lineBuffer[64 * 1024];

// The file named by peer.log_file. `claim` opens it without emptying it and takes an exclusive
// flock, which stays with the open file (this process's descriptors and the demo teacher's
// standard output and error) until the last of them closes; `begin`, once every port is bound,
// empties it and makes it standard output and error. Written in append mode, so a writer that
// shares it never leaves a gap, and a line at a time (standard output line-buffered), so a
// line of this process never lands inside one of the teacher's, nor one of its inside ours.
class LogFile {
 public:
  enum class Claim { kClaimed, kHeldByAnother, kFailed };

  ~LogFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // kFailed leaves the reason in errno.
  Claim claim(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) return Claim::kFailed;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Claim::kClaimed;
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    errno = error;
    return error == EWOULDBLOCK ? Claim::kHeldByAnother : Claim::kFailed;
  }
  // False (errno set) when it cannot be emptied or redirected to.
  bool begin() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (::ftruncate(fd_, 0) != 0 || ::dup2(fd_, STDOUT_FILENO) < 0 ||
        ::dup2(fd_, STDERR_FILENO) < 0) {
      return false;
    }
    std::setvbuf(stdout, g_lineBuffer, _IOLBF, sizeof g_lineBuffer);
    return true;
  }

 private:
  int fd_ = -1;
};

void sayTaken(const Listener& l) {
  const bool fixed = std::strcmp(l.setting, kDataReportAddress) == 0;
  std::fprintf(stderr, "lantrel-peer: %s %s:%u (%s) is taken; move it with %s%s\n",
               l.udpToo ? "TCP/UDP" : "TCP", l.address.c_str(), static_cast<unsigned>(l.port),
               l.service, l.setting,
               fixed ? " (another loopback address 127.x.y.z; the port is fixed)" : "");
}

// Binds as the servers do (SO_REUSEADDR for TCP): a port held only by connections in TIME-WAIT,
// which an earlier run leaves where its side closed first, is free; one another socket listens
// on is not.
bool canBind(int type, const std::string& address, std::uint16_t port) {
  std::uint16_t bound = 0;
  const int fd = peer::detail::bindLoopback(type, &bound, port, address);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Says every taken one before anything starts (the servers' own binds below still refuse, for
// a port taken in between); false when any is.
bool allFree(const std::vector<Listener>& listeners) {
  bool free = true;
  for (const Listener& l : listeners) {
    if (!canBind(SOCK_STREAM, l.address, l.port) ||
        (l.udpToo && !canBind(SOCK_DGRAM, l.address, l.port))) {
      sayTaken(l);
      free = false;
    }
  }
  return free;
}

// A whole number in [low, high] from a setting; false with a line on stderr otherwise.
bool readRange(const char* setting, std::int64_t low, std::int64_t high, std::int64_t* out) {
  const std::string text = platform::Settings::getString(setting);
  const std::int64_t value = platform::Settings::getInt(setting);
  if (value < low || value > high || (value == 0 && text != "0")) {
    std::fprintf(stderr, "lantrel-peer: %s must be a whole number from %lld to %lld\n", setting,
                 static_cast<long long>(low), static_cast<long long>(high));
    return false;
  }
  *out = value;
  return true;
}

// The impairments of the room server's UDP side (the UDT media relay), on what it sends to the
// clients only, so a member receives the other's media at the configured loss.
bool readMediaFaults(peer::UdpFaults* faults, bool* any) {
  std::int64_t loss = 0, window = 0, reorder = 0, delay = 0, seed = 0;
  if (!readRange(kMediaLossPercent, 0, 100, &loss) ||
      !readRange(kMediaReorderWindow, 0, 64, &window) ||
      !readRange(kMediaReorderPercent, 0, 100, &reorder) ||
      !readRange(kMediaDelayMs, 0, 10000, &delay) ||
      !readRange(kMediaSeed, 0, 0xffffffffLL, &seed)) {
    return false;
  }
  faults->seed = static_cast<std::uint32_t>(seed);
  faults->loss = static_cast<double>(loss) / 100.0;
  faults->reorderWindow = static_cast<int>(window);
  faults->reorder = window > 0 ? static_cast<double>(reorder) / 100.0 : 0.0;
  faults->delay = std::chrono::milliseconds(delay);
  faults->arrivals = false;
  *any = loss > 0 || window > 0 || delay > 0;
  return true;
}

// The demo teacher, a program of its own that uses the product's SDK, started for class c-201
// with the peer's environment and the settings lines that point a client at the peer; without
// LANTREL_HOME, so it keeps its store in a folder of its own, never the student's. Stopped with
// the peer, first: SIGTERM, then waited for (bounded).
//
// It starts with SIGINT and SIGTERM blocked, as the peer keeps them, and waits for them itself
// (sigwait): a stop that comes before the program has set that up is then heard by it, not
// taken by the default action that kills it. It goes with the peer: a peer killed takes it along
// (its parent-death signal), also where the peer had no time to stop it.
class TeacherProcess {
 public:
  ~TeacherProcess() { stop(); }
  // Whether `program` names a program that can run (empty: none wanted).
  static bool runnable(const std::string& program) {
    return !program.empty() && ::access(program.c_str(), X_OK) == 0;
  }
  // False when it could not start.
  bool start(const std::string& program, const std::vector<std::string>& settings,
             const sigset_t& stopSignals) {
    // The settings lines first: of two entries of one name the first is read, and the peer's
    // own environment may name another stand-in's ports (a test that started one before).
    std::vector<std::string> env = settings;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "LANTREL_HOME=", 13) != 0) env.emplace_back(*e);
    }
    pid_ = peer::SpawnTiedChild(program, std::move(env), "", &stopSignals);
    return pid_ != 0;
  }
  pid_t pid() const { return pid_; }
  // Stops it and says how it ended, in a line "Demo teacher: ...". True for its clean end: it
  // ran until this stop and then exited 0 (out of the room, logged out, its threads ended).
  bool stop() {
    if (pid_ <= 0) return true;
    const bool endedBefore = peer::AwaitChildEnd(pid_, std::chrono::milliseconds(0));
    if (!endedBefore) ::kill(pid_, SIGTERM);
    const bool ended = endedBefore || peer::AwaitChildEnd(pid_, kStopBound);
    if (!ended) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    const std::string how = peer::DescribeWaitStatus(status);
    if (endedBefore) {
      std::printf("Demo teacher: ended before it was stopped: %s\n", how.c_str());
    } else if (!ended) {
      std::printf("Demo teacher: did not end within %lld s of the SIGTERM; killed\n",
                  static_cast<long long>(kStopBound.count()));
    } else {
      std::printf("Demo teacher: %s after the SIGTERM\n", how.c_str());
    }
    std::fflush(stdout);
    return !endedBefore && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  // Its stop leaves the room and logs out (10 s at most), then ends its threads; several times
  // slower under the race lane's sanitizer on a loaded machine.
  static constexpr std::chrono::seconds kStopBound{40};
  pid_t pid_ = 0;
};

// A line per text a member sent: "Messaging: <from> sent <to> the text "<text>"".
void logTexts(const std::string& from, const std::string& to,
              const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    std::printf("Messaging: %s sent %s the text \"%s\"\n", from.c_str(), to.c_str(), text.c_str());
  }
  std::fflush(stdout);
}

std::string defaultTeacherProgram() {
#ifdef LANTREL_PEER_TEACHER_PROGRAM
  return LANTREL_PEER_TEACHER_PROGRAM;
#else
  return "";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  static const std::string clipInBuild = peer::lessonClipFile();
  static const std::string teacherInBuild = defaultTeacherProgram();
  platform::Settings::registerRecord({
      {kLessonClip, clipInBuild.c_str(),
       "file served as the recorded lessons' clip (default: the one generated in the build "
       "folder)"},
      {kHttpsPort, "18443", "local port of the stand-in's HTTPS base (User/ endpoints)"},
      {kHttpPort, "18080", "local port of the stand-in's plain base (version, user signature)"},
      {kFixturesDir, "", "folder of the stand-in's fixture JSON files (empty: the committed ones)"},
      {kSsoPort, "14000",
       "local port of the SSO link (the framework's built-in server addresses name "
       "127.0.0.1:14000)"},
      {kSsoHttpPort, "14080", "local port of SSO over HTTP (the client's HTTP fallback)"},
      {kLogServicePort, "18444",
       "local HTTPS port of the facade's log service and its file service (map "
       "ap-test.lantrel.test to 127.0.0.1)"},
      {kDataReportAddress, "127.0.0.1",
       "loopback address (127.x.y.z) of the facade's data-report service, whose port is always "
       "20164"},
      {kVersionOffer, "0",
       "1: GetProductVersion offers the fixture's latest version to any other version"},
      {kRoomPort, "18600",
       "local TCP and UDP port of the AV room's interface server (room commands, pushes and the "
       "UDT media relay between the clients in the room)"},
      {kAvGatewayPort, "18446",
       "local HTTPS port of the audio/video signalling gateway (avclient.https_gateway)"},
      {kAvReportPort, "18447",
       "local HTTPS port of the audio/video report endpoint (avclient.https_report)"},
      {kRoleConfigPort, "18448",
       "local HTTP port of the AV role-configuration download (avclient.role_config_host)"},
      {kFalmoPort, "18449",
       "local TCP port of the file-transfer service (pictures, files, voices and videos sent in "
       "chat), named in the messaging service's \"IMFALMO.GetKeyAndIp\" answer"},
      {kFalmoLoginTicket, "0123456789abcdef",
       "the login ticket the file-transfer service expects in every request (the client's "
       "falmo.login_ticket)"},
      {kMediaLossPercent, "0",
       "percent of the room server's UDP datagrams to the clients (the relayed media) lost, "
       "seeded"},
      {kMediaReorderWindow, "0",
       "reorder window in packets: a datagram to a client picked by peer.media_reorder_percent "
       "is overtaken by 1 to this many later ones (0: no reordering)"},
      {kMediaReorderPercent, "10", "percent of the datagrams reordered within the window"},
      {kMediaDelayMs, "0", "milliseconds every datagram to a client is delayed"},
      {kMediaSeed, "1", "seed of the media impairments (the same seed, the same decisions)"},
      {kMediaMalformedEvery, "0",
       "after every this many relayed video packets, one malformed media packet (bad lengths, "
       "end mark or extension, a short or garbage media head) follows to the UDP client "
       "(0: none)"},
      {kRoomOutageMs, "8000",
       "on SIGUSR1 the AV room server goes away (its clients' connections closed, new ones "
       "refused) for this many milliseconds, then takes clients again"},
      {kTeacherUserSig, "lantrel-demo-teacher-t1",
       "the user signature the SSO link accepts for the demo teacher \"t1\" (handed to the "
       "teacher program as teacher.user_sig)"},
      {kClassMinutes, "0",
       "minutes after the demo teacher entered class c-201's room when it ends the class "
       "(0: the class goes on while the peer runs; SIGUSR2 ends it at once)"},
      {kFirstPollDelayMs, "0",
       "milliseconds a member's first long poll of a group (answered with the group's latest "
       "messages, as a join finds them) is answered late"},
      {kMessagingReplyDelayMs, "0",
       "milliseconds the reply to a one-to-one text (\"im_open_msg.msg_send\") is held; the text "
       "reaches its receiver at once, and the link's other answers are not held (0: at once)"},
      {kTeacherProgram, teacherInBuild.c_str(),
       "the demo teacher program started for class c-201 (empty: none; default: the one built "
       "beside the peer, when it exists); it starts with SIGINT and SIGTERM blocked, waits for "
       "them itself and exits 0 on them"},
      {kLogFile, "",
       "file its lines and the demo teacher's go to, emptied once every port is bound (empty: "
       "standard output); another lantrel-peer writing it stops it (exit status 3)"},
  });
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: lantrel-peer\nSettings (LANTREL_SETTING_<NAME> overrides):\n");
    for (const auto& s : platform::Settings::all()) {
      if (std::strncmp(s.name, "peer.", 5) == 0) {
        std::printf("  %-28s default \"%s\": %s\n", s.name, s.defaultValue, s.doc);
      }
    }
    std::printf(
        "Fixed port: TCP %u on peer.datareport_address (the facade's data reports)\n"
        "A taken port stops it (exit status 3), naming the setting that moves it; so does a\n"
        "peer.log_file another lantrel-peer writes.\n"
        "SIGINT or SIGTERM stops the demo teacher, then the services: exit status 0, or 4 when\n"
        "the teacher did not exit 0 after that stop.\n",
        static_cast<unsigned>(peer::datareport::DataReportPeer::kPort));
    return 0;
  }

  std::uint16_t httpsPort = 0;
  std::uint16_t httpPort = 0;
  std::uint16_t ssoPort = 0;
  std::uint16_t ssoHttpPort = 0;
  std::uint16_t logServicePort = 0;
  std::uint16_t roomPort = 0;
  std::uint16_t avGatewayPort = 0;
  std::uint16_t avReportPort = 0;
  std::uint16_t roleConfigPort = 0;
  std::uint16_t falmoPort = 0;
  peer::UdpFaults mediaFaults;
  bool impaired = false;
  if (!readPort(kHttpsPort, &httpsPort) || !readPort(kHttpPort, &httpPort) ||
      !readPort(kSsoPort, &ssoPort) || !readPort(kSsoHttpPort, &ssoHttpPort) ||
      !readPort(kLogServicePort, &logServicePort) || !readPort(kRoomPort, &roomPort) ||
      !readPort(kAvGatewayPort, &avGatewayPort) || !readPort(kAvReportPort, &avReportPort) ||
      !readPort(kRoleConfigPort, &roleConfigPort) || !readPort(kFalmoPort, &falmoPort) ||
      !readMediaFaults(&mediaFaults, &impaired)) {
    return 2;
  }
  const std::int64_t firstPollDelayMs = platform::Settings::getInt(kFirstPollDelayMs);
  if (firstPollDelayMs < 0 || firstPollDelayMs > 60000) {
    std::fprintf(stderr, "lantrel-peer: %s must be 0 to 60000\n", kFirstPollDelayMs);
    return 2;
  }
  const std::string dataReportAddress = platform::Settings::getString(kDataReportAddress);
  in_addr loopback{};
  if (::inet_pton(AF_INET, dataReportAddress.c_str(), &loopback) != 1 ||
      (ntohl(loopback.s_addr) >> 24) != 127) {
    std::fprintf(stderr, "lantrel-peer: %s must be a loopback address (127.x.y.z)\n",
                 kDataReportAddress);
    return 2;
  }
  const auto at = [](const char* service, const char* setting, std::uint16_t port) {
    return Listener{service, setting, "127.0.0.1", port, false};
  };
  const Listener webApiHttps = at("web API, HTTPS", kHttpsPort, httpsPort);
  const Listener webApiHttp = at("web API, HTTP", kHttpPort, httpPort);
  const Listener ssoLink = at("SSO link", kSsoPort, ssoPort);
  const Listener ssoHttp = at("SSO over HTTP", kSsoHttpPort, ssoHttpPort);
  const Listener logServices = at("log and file services", kLogServicePort, logServicePort);
  const Listener roomListener = {"AV room server", kRoomPort, "127.0.0.1", roomPort, true};
  const Listener avGateway = at("AV HTTPS gateway", kAvGatewayPort, avGatewayPort);
  const Listener avReport = at("AV report endpoint", kAvReportPort, avReportPort);
  const Listener roleConfigListener = at("AV role configuration", kRoleConfigPort, roleConfigPort);
  const Listener fileTransfer = at("file transfer", kFalmoPort, falmoPort);
  const Listener dataReport = {"data reports", kDataReportAddress, dataReportAddress,
                               peer::datareport::DataReportPeer::kPort, false};
  std::int64_t malformedEvery = 0;
  std::int64_t outageMs = 0;
  std::int64_t replyDelayMs = 0;
  if (!readRange(kMediaMalformedEvery, 0, 1000000, &malformedEvery) ||
      !readRange(kRoomOutageMs, 0, 3600000, &outageMs) ||
      !readRange(kMessagingReplyDelayMs, 0, 60000, &replyDelayMs)) {
    return 2;
  }
  // The log before the ports: a second run with the same home is refused in one line, however
  // many of its ports the first one holds.
  const std::string logPath = platform::Settings::getString(kLogFile);
  LogFile log;
  if (!logPath.empty()) {
    switch (log.claim(logPath)) {
      case LogFile::Claim::kClaimed:
        break;
      case LogFile::Claim::kHeldByAnother:
        std::fprintf(stderr,
                     "lantrel-peer: %s is written by another lantrel-peer that runs; move this "
                     "one's with %s (scripts/run-client: another LANTREL_RUN_HOME)\n",
                     logPath.c_str(), kLogFile);
        return kPortTakenStatus;
      case LogFile::Claim::kFailed:
        std::fprintf(stderr, "lantrel-peer: %s %s: %s\n", kLogFile, logPath.c_str(),
                     std::strerror(errno));
        return 2;
    }
  }
  if (!allFree({webApiHttps, webApiHttp, ssoLink, ssoHttp, logServices, roomListener, avGateway,
                avReport, roleConfigListener, fileTransfer, dataReport})) {
    return kPortTakenStatus;
  }

  // Every thread started below inherits the blocked signals; the main thread waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // SIGUSR1 takes the room server away for a while (a class whose server goes away mid-way);
  // SIGUSR2 has the demo teacher end the class now.
  sigset_t blocked = stopSignals;
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  peer::WebApiStandIn::Options options;
  options.fixturesDir = platform::Settings::getString(kFixturesDir);
  options.lessonClipFile = platform::Settings::getString(kLessonClip);
  options.scramble = [](const std::string& t) { return lantrel::String::scramble(t); };
  options.unscramble = [](const std::string& t) { return lantrel::String::unscramble(t); };
  options.offerVersions = platform::Settings::getBool(kVersionOffer);
  options.publicApiBase = "https://127.0.0.1:" + std::to_string(httpsPort);
  peer::WebApiStandIn standIn(std::move(options));
  if (!standIn.ok()) {
    std::fprintf(stderr, "lantrel-peer: %s\n", standIn.error().c_str());
    return 1;
  }
  // The client's network probes: the captive-portal page starts "RovidaRi"; the network tests
  // fetch a page and a small image.
  standIn.apiServer().route(
      "GET", "/vo_product_operations/nettest/index.html", [](const peer::HttpRequestRecord&) {
        return peer::HttpReply::text("RovidaRi network test page", "text/html; charset=utf-8");
      });
  standIn.apiServer().route("GET", "/nettest/site", [](const peer::HttpRequestRecord&) {
    return peer::HttpReply::text("<html>network test site</html>", "text/html; charset=utf-8");
  });
  standIn.apiServer().route("GET", "/nettest/image.png", [](const peer::HttpRequestRecord&) {
    return peer::HttpReply::text(std::string("\x89PNG\r\n\x1a\n", 8), "image/png");
  });
  // The cloud file service's log upload shares the HTTPS base (paths under "/files/v1/").
  peer::FileServicePeer fileService(standIn.apiServer());
  peer::PortForwarder https(httpsPort, standIn.apiServer().port());
  peer::PortForwarder http(httpPort, standIn.adminServer().port());
  if (!https.ok() || !http.ok()) {
    sayTaken(https.ok() ? webApiHttp : webApiHttps);
    return kPortTakenStatus;
  }

  // The messaging service on the SSO link: the user signatures of the fixtures exchange for
  // tickets, each issued account is then accepted for keyed requests, and status
  // registrations, heartbeats and the user-data report are answered.
  peer::avapp::AvAppPeer avApp;  // outlives the service, whose relay hands it bodies
  peer::sso::LoopbackSsoService service;
  peer::PortForwarder sso(ssoPort, service.port());
  peer::PortForwarder ssoHttpForward(ssoHttpPort, service.httpPort());
  if (!service.ok()) {
    std::fprintf(stderr, "lantrel-peer: the SSO link's service did not start\n");
    return 1;
  }
  if (!sso.ok() || !ssoHttpForward.ok()) {
    sayTaken(sso.ok() ? ssoHttp : ssoLink);
    return kPortTakenStatus;
  }

  // The demo class groups: the lesson room "1234" of the teacher script, the fixtures' class
  // room "1234567" and class c-201's room "1000201" (the live class end to end), each an
  // "AVChatRoom" whose teacher "t1" and assistant "a1" are members and
  // whose students, once joined, poll for the class's messages with its long-polling key
  // ("group_open_svc.group_msg_send", "group_open_long_polling_svc.get_msg").
  // The teacher "t1" signs in itself (the demo teacher program) with its signature, so it has
  // the tiny id the login issues it, which the students' conversions must agree with.
  service.payloads().addSignature("t1", platform::Settings::getString(kTeacherUserSig));
  const std::uint64_t teacherTiny = peer::login::LoginPayloads::accountFor("t1").tinyId;
  service.groups().AddUser("t1", teacherTiny);
  service.groups().AddUser("a1", 5550002);
  for (const char* room : {"1234", "1234567", "1000201"}) {
    peer::group::GroupPeer::Group cls;
    cls.type = "AVChatRoom";
    cls.name = std::string("Demo class ") + room;
    cls.owner = teacherTiny;
    cls.longPollingKey = std::string("demo-class-") + room;
    cls.members[teacherTiny].role = 400;
    cls.members[5550002].role = 300;
    service.groups().PutGroup(room, cls);
  }
  // The audio/video service's app front behind the relay: a room's server list names the room
  // server on 127.0.0.1 (TCP).
  {
    peer::avapp::AvAppServerList::Script rooms;
    rooms.servers = {{roomPort, 1}};
    avApp.serverList().SetScript(rooms);
  }
  service.withRouter([&](peer::sso::SsoCommandRouter&) {
    avApp.AttachRelay(service.avRelay());
    return 0;
  });

  // The file-transfer service of chat uploads, named in the transfer configuration the
  // messaging service hands out (its session ticket and key are the configuration's).
  peer::im::MessagingPeer::TransferConfig transfer;
  peer::falmo::FalmoServer falmo(transfer.key, transfer.ticket,
                                 platform::Settings::getString(kFalmoLoginTicket));
  peer::PortForwarder falmoForward(falmoPort, falmo.port());
  if (!falmo.ok()) {
    std::fprintf(stderr, "lantrel-peer: the file-transfer service did not start\n");
    return 1;
  }
  if (!falmoForward.ok()) {
    sayTaken(fileTransfer);
    return kPortTakenStatus;
  }
  transfer.servers = {{"127.0.0.1", falmoPort}};
  transfer.fileServers = {{"127.0.0.1", falmoPort}};
  service.messaging().SetTransferConfig(transfer);
  // Messages carry the service's time, as the real service stamps them.
  service.messaging().FollowWallClock();
  service.messaging().SetFirstPollDelay(std::chrono::milliseconds(firstPollDelayMs));
  service.messaging().SetC2CReplyDelay(std::chrono::milliseconds(replyDelayMs));

  // The leave's messages in the log: a member's quit of a group, and every text a member sends,
  // one-to-one (the student's quit text to the teacher among them) or to a group.
  service.groups().SetQuitObserver([](std::uint64_t member, const std::string& group) {
    std::printf("Messaging: member %llu quit group %s\n", static_cast<unsigned long long>(member),
                group.c_str());
    std::fflush(stdout);
  });
  service.messaging().SetC2CSendObserver(logTexts);

  // The demo teacher plays the lesson's script to each student who joins a class group.
  std::vector<peer::live::ScriptLine> lesson;
  std::string script, scriptError;
  const bool scriptRead =
      platform::Paths::readFile(peer::live::teacherScriptFile(), &script) &&
      peer::live::ParseTeacherScript(script, "https://127.0.0.1:" + std::to_string(httpsPort),
                                     &lesson, &scriptError);
  // Class c-201's group hears the script from the demo teacher program when it runs.
  const std::string teacherProgram = platform::Settings::getString(kTeacherProgram);
  const bool teacherRuns = TeacherProcess::runnable(teacherProgram);
  std::vector<std::string> scriptGroups = {"1234", "1234567"};
  if (!teacherRuns) scriptGroups.push_back("1000201");
  // The program plays only its own account's lines: the assistant's follow the teacher's line
  // they follow in the lesson, in the same group.
  std::shared_ptr<peer::live::ScriptFollower> assistant;
  if (teacherRuns) {
    assistant = std::make_shared<peer::live::ScriptFollower>(service.messaging(), lesson, "t1",
                                                             std::to_string(kClassRoom));
  }
  service.messaging().SetGroupSendObserver([assistant](const std::string& group,
                                                       const std::string& from,
                                                       const std::vector<std::string>& texts) {
    logTexts(from, "group " + group, texts);
    if (assistant) assistant->OnSent(group, from, texts);
  });
  peer::live::TeacherScriptPlayer teacher(service.groups(), service.messaging(), std::move(lesson),
                                          scriptGroups, std::chrono::milliseconds(1000));
  teacher.start();

  // The facade's log upload: the log service and the file service on one HTTPS server.
  peer::HttpServer logServer(peer::HttpServer::Transport::kTls);
  peer::LogServicePeer logService(logServer);
  // Message media downloads (/media/...) on the same server.
  peer::MediaRoutes().mount(logServer);
  peer::PortForwarder logForward(logServicePort, logServer.port());
  if (!logForward.ok()) {
    sayTaken(logServices);
    return kPortTakenStatus;
  }

  // The facade's data reports.
  peer::datareport::DataReportPeer dataReports(dataReportAddress);
  if (!dataReports.ok()) {
    sayTaken(dataReport);
    return kPortTakenStatus;
  }

  // The AV room's interface server: its own TCP and UDP sockets on the fixed port (a forwarder
  // would change the datagrams' source, which the client checks), relaying UDT media between
  // the clients in the room.
  peer::room::RoomServer roomServer(roomPort);
  if (!roomServer.ok()) {
    sayTaken(roomListener);
    return kPortTakenStatus;
  }
  // Rooms kept by id: a member's room request creates or joins it, its members and their
  // changes are answered and pushed, and every hello is answered with a fresh room ticket.
  // A client's first request names no room: it enters class c-201's, where the teacher is.
  roomServer.setRoomModel(true);
  roomServer.setDefaultRoom(kClassRoom);
  roomServer.setHelloReplies(0, 1);
  // Who enters and leaves the rooms, in the log: the student's own quit shows there.
  roomServer.setMemberListener([](std::uint32_t room, std::uint64_t uin, bool entered) {
    std::printf("Room server: member %llu %s room %u\n", static_cast<unsigned long long>(uin),
                entered ? "entered" : "left", static_cast<unsigned>(room));
    std::fflush(stdout);
  });
  // The server's QoS decision for the class: senders encode 640 x 480 H.264.
  roomServer.setQosPush(peer::room::DefaultQosPushBody());
  if (impaired) roomServer.setUdpFaults(mediaFaults);
  if (malformedEvery > 0) {
    peer::room::RoomServer::UdtRules rules;
    rules.malformedEvery = static_cast<std::uint32_t>(malformedEvery);
    roomServer.setUdtRules(rules);
  }

  // The audio/video HTTPS signalling gateway and its report endpoint, where the defaults of
  // avclient.https_gateway and avclient.https_report point.
  peer::avapp::AvGatewayPeer avGatewayPeer(avApp);
  peer::PortForwarder avGatewayForward(avGatewayPort, avGatewayPeer.server().port());
  peer::PortForwarder avReportForward(avReportPort, avGatewayPeer.server().port());
  if (!avGatewayForward.ok() || !avReportForward.ok()) {
    sayTaken(avGatewayForward.ok() ? avReport : avGateway);
    return kPortTakenStatus;
  }
  // The AV role-configuration download (the default of avclient.role_config_host): a default
  // role and the student roles.
  peer::avconfig::RoleConfigPeer roleConfig;
  peer::PortForwarder roleConfigForward(roleConfigPort, roleConfig.server().port());
  if (!roleConfigForward.ok()) {
    sayTaken(roleConfigListener);
    return kPortTakenStatus;
  }

  // Every port is this stand-in's: from here on its lines go to its log. The line before says
  // so on the first standard output, so a script that waits for the log knows the lines it
  // then finds are this run's, not an earlier run's.
  if (!logPath.empty()) {
    std::printf("lantrel-peer: its lines go to %s\n", logPath.c_str());
    if (!log.begin()) {
      std::fprintf(stderr, "lantrel-peer: %s %s: %s\n", kLogFile, logPath.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  if (!scriptRead) {
    std::fprintf(stderr, "lantrel-peer: teacher script %s: %s\n",
                 peer::live::teacherScriptFile().c_str(),
                 scriptError.empty() ? "unreadable" : scriptError.c_str());
  }
  if (malformedEvery > 0) {
    std::printf("Malformed media: one after every %lld relayed video packets\n",
                static_cast<long long>(malformedEvery));
  }

  const std::string apiBase =
      "https://127.0.0.1:" + std::to_string(httpsPort) + peer::WebApiStandIn::kApiPath;
  const std::string adminBase =
      "http://127.0.0.1:" + std::to_string(httpPort) + peer::WebApiStandIn::kAdminPath;
  std::printf(
      "lantrel-peer: web API stand-in\n"
      "  %s  (User/ endpoints, HTTPS with the test certificate)\n"
      "  %s  (GetProductVersion, GetMorvaneUserSig)\n"
      "  127.0.0.1:%u  (SSO link: tessel64.trans_emp, im_open_status.stat_reg/stat_hello,\n"
      "                   group sends and long polls of the demo class groups 1234, 1234567, "
      "1000201)\n"
      "  127.0.0.1:%u  (SSO over HTTP POST, the client's fallback)\n"
      "  127.0.0.1:%u  (AV room interface server, TCP and UDP, UDT media relay)\n"
      "  127.0.0.1:%u, :%u  (AV HTTPS signalling gateway, its report endpoint)\n"
      "  127.0.0.1:%u  (log and file services, HTTPS)\n"
      "  127.0.0.1:%u  (file transfer of chat uploads, TCP)\n"
      "  127.0.0.1:%u  (AV role configuration, HTTP)\n"
      "  %s:%u  (data reports, TCP)\n"
      "Media impairments: %.0f %% loss, reorder window %d, %lld ms delay, seed %u\n"
      "Point the client at it with:\n"
      "  LANTREL_SETTING_CLIENT_API_BASE_URL=%s\n"
      "  LANTREL_SETTING_CLIENT_ADMIN_BASE_URL=%s\n"
      "  LANTREL_SETTING_PLATFORM_HTTP_CA_FILE=%s\n",
      apiBase.c_str(), adminBase.c_str(), static_cast<unsigned>(ssoPort),
      static_cast<unsigned>(ssoHttpPort), static_cast<unsigned>(roomPort),
      static_cast<unsigned>(avGatewayPort), static_cast<unsigned>(avReportPort),
      static_cast<unsigned>(logServicePort), static_cast<unsigned>(falmoPort),
      static_cast<unsigned>(roleConfigPort), dataReportAddress.c_str(),
      static_cast<unsigned>(peer::datareport::DataReportPeer::kPort), mediaFaults.loss * 100.0,
      mediaFaults.reorderWindow, static_cast<long long>(mediaFaults.delay.count()),
      mediaFaults.seed, apiBase.c_str(), adminBase.c_str(), peer::testCaFile().c_str());
  // Ports other than the product's defaults: the lines that point the client there too.
  std::vector<std::string> clientSettings;
  if (ssoPort != 14000) {
    const std::string link = "127.0.0.1:" + std::to_string(ssoPort);
    for (const char* list : {"FOREIGN", "GROUP_A", "GROUP_B", "GROUP_C", "WIFI"}) {
      clientSettings.push_back(std::string("LANTREL_SETTING_HARL_BUILTIN_") + list + "=" + link);
    }
  }
  if (avGatewayPort != 18446 || avReportPort != 18447) {
    clientSettings.push_back("LANTREL_SETTING_AVCLIENT_HTTPS_GATEWAY=https://127.0.0.1:" +
                             std::to_string(avGatewayPort));
    clientSettings.push_back("LANTREL_SETTING_AVCLIENT_HTTPS_REPORT=https://127.0.0.1:" +
                             std::to_string(avReportPort));
  }
  if (httpsPort != 18443) {
    const std::string base = "https://127.0.0.1:" + std::to_string(httpsPort);
    clientSettings.push_back("LANTREL_SETTING_ORLET_LOG_UPLOAD_URL=" + base);
    clientSettings.push_back("LANTREL_SETTING_HARL_PORTAL_PROBE_URL=" + base +
                             "/vo_product_operations/nettest/index.html?r=%ld");
    clientSettings.push_back("LANTREL_SETTING_HARL_NET_TEST_SITE_URL=" + base + "/nettest/site");
    clientSettings.push_back("LANTREL_SETTING_HARL_NET_TEST_IMAGE_URL=" + base +
                             "/nettest/image.png");
  }
  if (logServicePort != 18444) {
    const std::string port = std::to_string(logServicePort);
    clientSettings.push_back("LANTREL_SETTING_KIVRA_LOG_SERVICE_HOST=127.0.0.1:" + port);
    clientSettings.push_back("LANTREL_SETTING_KIVRA_FILE_SERVICE_DOMAIN=lantrel.test:" + port);
  }
  if (dataReportAddress != "127.0.0.1") {
    clientSettings.push_back("LANTREL_SETTING_KIVRA_REPORT_URL=https://" + dataReportAddress +
                             "/datareport");
  }
  if (roleConfigPort != 18448) {
    clientSettings.push_back("LANTREL_SETTING_AVCLIENT_ROLE_CONFIG_HOST=127.0.0.1:" +
                             std::to_string(roleConfigPort));
  }
  for (const std::string& line : clientSettings) std::printf("  %s\n", line.c_str());

  // The demo teacher joins class c-201 once every service above listens.
  TeacherProcess teacherProcess;
  if (teacherRuns) {
    std::vector<std::string> teacherSettings = clientSettings;
    teacherSettings.push_back("LANTREL_SETTING_PLATFORM_HTTP_CA_FILE=" + peer::testCaFile());
    teacherSettings.push_back("LANTREL_SETTING_TEACHER_API_BASE=https://127.0.0.1:" +
                              std::to_string(httpsPort));
    teacherSettings.push_back("LANTREL_SETTING_TEACHER_USER_SIG=" +
                              platform::Settings::getString(kTeacherUserSig));
    teacherSettings.push_back("LANTREL_SETTING_TEACHER_CLASS_MINUTES=" +
                              std::to_string(platform::Settings::getInt(kClassMinutes)));
    if (teacherProcess.start(teacherProgram, teacherSettings, blocked)) {
      std::printf("Demo teacher: %s (pid %d) for class c-201\n", teacherProgram.c_str(),
                  static_cast<int>(teacherProcess.pid()));
    } else {
      std::printf("Demo teacher: %s did not start\n", teacherProgram.c_str());
    }
  } else if (!teacherProgram.empty()) {
    std::printf("Demo teacher: not started (no program %s)\n", teacherProgram.c_str());
  }
  std::printf("Demo account: user name %s, password %s\n", kDemoUser, kDemoPassword);
  std::fflush(stdout);

  int signal = 0;
  while (sigwait(&blocked, &signal) == 0 && (signal == SIGUSR1 || signal == SIGUSR2)) {
    if (signal == SIGUSR2) {
      if (teacherProcess.pid() > 0) ::kill(teacherProcess.pid(), SIGUSR2);
      std::printf("Demo teacher: asked to end the class now\n");
      std::fflush(stdout);
      continue;
    }
    std::printf("Room server: away for %lld ms\n", static_cast<long long>(outageMs));
    std::fflush(stdout);
    roomServer.setRefuseConnections(true);
    roomServer.closeTcpClients();
    std::this_thread::sleep_for(std::chrono::milliseconds(outageMs));
    roomServer.setRefuseConnections(false);
    std::printf("Room server: back\n");
    std::fflush(stdout);
  }
  const bool teacherClean = teacherProcess.stop();
  https.stop();
  http.stop();
  sso.stop();
  ssoHttpForward.stop();
  falmoForward.stop();
  standIn.stop();
  return teacherClean ? 0 : kTeacherUncleanStatus;
}
