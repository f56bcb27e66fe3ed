// lantrel-peer: serves the stand-in of the maker's web API on fixed local ports, so that the
// client can run against it. Stops on SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/StringScramble.h"
#include "platform/Settings.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/im/MediaRoutes.h"
#include "tests/peer/avapp/AvAppPeer.h"
#include "tests/peer/sso/LoopbackSsoService.h"
#include "tests/peer/webapi/PortForwarder.h"
#include "tests/peer/FileServicePeer.h"
#include "tests/peer/clip/LessonClip.h"
#include "tests/peer/LogServicePeer.h"
#include "tests/peer/avapp/AvGatewayPeer.h"
#include "tests/peer/avconfig/RoleConfigPeer.h"
#include "tests/peer/datareport/DataReportPeer.h"
#include "tests/peer/live/TeacherScript.h"
#include "tests/peer/room/RoomServer.h"
#include "platform/Paths.h"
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

}  // namespace

int main(int argc, char** argv) {
  static const std::string clipInBuild = peer::lessonClipFile();
  platform::Settings::registerRecord({
      {kLessonClip, clipInBuild.c_str(),
       "file served as the recorded lessons' clip (default: the one generated in the build folder)"},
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
       "local address of the facade's data-report service (always port 20164)"},
      {kVersionOffer, "0",
       "1: GetProductVersion offers the fixture's latest version to any other version"},
      {kRoomPort, "18600",
       "local TCP and UDP port of the AV room's interface server (room commands, pushes and the "
       "UDT media relay between the clients in the room)"},
  });
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: lantrel-peer\nSettings (LANTREL_SETTING_<NAME> overrides):\n");
    for (const auto& s : platform::Settings::all()) {
      if (std::strncmp(s.name, "peer.webapi_", 12) == 0 || std::strcmp(s.name, kSsoPort) == 0 ||
          std::strcmp(s.name, kSsoHttpPort) == 0 || std::strcmp(s.name, kDataReportAddress) == 0 ||
          std::strcmp(s.name, kLogServicePort) == 0 || std::strcmp(s.name, kLessonClip) == 0 ||
          std::strcmp(s.name, kRoomPort) == 0) {
        std::printf("  %-28s default \"%s\": %s\n", s.name, s.defaultValue, s.doc);
      }
    }
    return 0;
  }

  std::uint16_t httpsPort = 0;
  std::uint16_t httpPort = 0;
  std::uint16_t ssoPort = 0;
  std::uint16_t ssoHttpPort = 0;
  std::uint16_t logServicePort = 0;
  std::uint16_t roomPort = 0;
  if (!readPort(kHttpsPort, &httpsPort) || !readPort(kHttpPort, &httpPort) ||
      !readPort(kSsoPort, &ssoPort) || !readPort(kSsoHttpPort, &ssoHttpPort) ||
      !readPort(kLogServicePort, &logServicePort) || !readPort(kRoomPort, &roomPort)) {
    return 2;
  }

  // Every thread started below inherits the blocked signals; the main thread waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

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
  standIn.apiServer().route("GET", "/vo_product_operations/nettest/index.html",
                            [](const peer::HttpRequestRecord&) {
                              return peer::HttpReply::text("RovidaRi network test page",
                                                           "text/html; charset=utf-8");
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
  for (const peer::PortForwarder* f : {&https, &http}) {
    if (!f->ok()) {
      std::fprintf(stderr, "lantrel-peer: %s\n", f->error().c_str());
      return 1;
    }
  }

  // The messaging service on the SSO link: the user signatures of the fixtures exchange for
  // tickets, each issued account is then accepted for keyed requests, and status
  // registrations, heartbeats and the user-data report are answered.
  peer::avapp::AvAppPeer avApp;  // outlives the service, whose relay hands it bodies
  peer::sso::LoopbackSsoService service;
  peer::PortForwarder sso(ssoPort, service.port());
  peer::PortForwarder ssoHttp(ssoHttpPort, service.httpPort());
  if (!service.ok() || !sso.ok() || !ssoHttp.ok()) {
    std::fprintf(stderr, "lantrel-peer: SSO link: %s%s\n", sso.error().c_str(),
                 ssoHttp.error().c_str());
    return 1;
  }

  // The demo class groups: the lesson room "1234" of the teacher script and the fixtures' class
  // room "1234567", each an "AVChatRoom" whose teacher "t1" and assistant "a1" are members and
  // whose students, once joined, poll for the class's messages with its long-polling key
  // ("group_open_svc.group_msg_send", "group_open_long_polling_svc.get_msg").
  service.groups().AddUser("t1", 5550001);
  service.groups().AddUser("a1", 5550002);
  for (const char* room : {"1234", "1234567"}) {
    peer::group::GroupPeer::Group cls;
    cls.type = "AVChatRoom";
    cls.name = std::string("Demo class ") + room;
    cls.owner = 5550001;
    cls.longPollingKey = std::string("demo-class-") + room;
    cls.members[5550001].role = 400;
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

  // The demo teacher plays the lesson's script to each student who joins a class group.
  std::vector<peer::live::ScriptLine> lesson;
  std::string script, scriptError;
  if (!platform::Paths::readFile(peer::live::teacherScriptFile(), &script) ||
      !peer::live::ParseTeacherScript(script, "https://127.0.0.1:" + std::to_string(httpsPort),
                                      &lesson, &scriptError)) {
    std::fprintf(stderr, "lantrel-peer: teacher script %s: %s\n",
                 peer::live::teacherScriptFile().c_str(),
                 scriptError.empty() ? "unreadable" : scriptError.c_str());
  }
  peer::live::TeacherScriptPlayer teacher(service.groups(), service.messaging(),
                                          std::move(lesson), {"1234", "1234567"},
                                          std::chrono::milliseconds(1000));
  teacher.start();

  // The facade's log upload: the log service and the file service on one HTTPS server.
  peer::HttpServer logServer(peer::HttpServer::Transport::kTls);
  peer::LogServicePeer logService(logServer);
  // Message media downloads (/media/...) on the same server.
  peer::MediaRoutes().mount(logServer);
  peer::PortForwarder logForward(logServicePort, logServer.port());
  if (!logForward.ok()) {
    std::fprintf(stderr, "lantrel-peer: log service: %s\n", logForward.error().c_str());
    return 1;
  }

  // The facade's data reports (a busy port only costs the reports, not the rest).
  peer::datareport::DataReportPeer dataReports(platform::Settings::getString(kDataReportAddress));
  if (!dataReports.ok()) {
    std::fprintf(stderr, "lantrel-peer: data reports: %s:%u is taken\n",
                 dataReports.address().c_str(), static_cast<unsigned>(peer::datareport::DataReportPeer::kPort));
  }

  // The AV room's interface server: its own TCP and UDP sockets on the fixed port (a forwarder
  // would change the datagrams' source, which the client checks), relaying UDT media between
  // the clients in the room (a busy port only costs the room, not the rest).
  peer::room::RoomServer roomServer(roomPort);
  if (!roomServer.ok()) {
    std::fprintf(stderr, "lantrel-peer: AV room server: 127.0.0.1:%u is taken\n",
                 static_cast<unsigned>(roomPort));
  }

  // The audio/video HTTPS signalling gateway and its report endpoint, where the defaults of
  // avclient.https_gateway and avclient.https_report point (a busy port only costs that channel).
  peer::avapp::AvGatewayPeer avGateway(avApp);
  peer::PortForwarder avGatewayForward(18446, avGateway.server().port());
  peer::PortForwarder avReportForward(18447, avGateway.server().port());
  if (!avGatewayForward.ok() || !avReportForward.ok()) {
    std::fprintf(stderr, "lantrel-peer: AV HTTPS gateway: ports 18446/18447 are taken\n");
  }
  // The AV role-configuration download (the default of avclient.role_config_host): a default
  // role and the student roles.
  peer::avconfig::RoleConfigPeer roleConfig;
  peer::PortForwarder roleConfigForward(18448, roleConfig.server().port());
  if (!roleConfigForward.ok()) {
    std::fprintf(stderr, "lantrel-peer: AV role configuration: port 18448 is taken\n");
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
      "                   group sends and long polls of the demo class groups 1234, 1234567)\n"
      "  127.0.0.1:%u  (SSO over HTTP POST, the client's fallback)\n"
      "  127.0.0.1:%u  (AV room interface server, TCP and UDP, UDT media relay)\n"
      "Point the client at it with:\n"
      "  LANTREL_SETTING_CLIENT_API_BASE_URL=%s\n"
      "  LANTREL_SETTING_CLIENT_ADMIN_BASE_URL=%s\n"
      "  LANTREL_SETTING_PLATFORM_HTTP_CA_FILE=%s\n"
      "Demo account: user name %s, password %s\n",
      apiBase.c_str(), adminBase.c_str(), static_cast<unsigned>(ssoPort),
      static_cast<unsigned>(ssoHttpPort), static_cast<unsigned>(roomPort), apiBase.c_str(),
      adminBase.c_str(), peer::testCaFile().c_str(), kDemoUser, kDemoPassword);
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  https.stop();
  http.stop();
  sso.stop();
  ssoHttp.stop();
  standIn.stop();
  return 0;
}
