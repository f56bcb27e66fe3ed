// The shared HTTP client at the process's exit: its worker must be gone before the TLS library
// cleans up, even while a handshake is still waiting. One process per case, so that the client's
// start-up (and with it the TLS library's) happens inside the case.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Http.h"

namespace platform {
namespace {

// The worker's thread name.
constexpr const char* kWorkerName = "platform.http";
constexpr int kWorkerStillRunning = 3;

bool workerThreadExists() {
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    found = found || name == kWorkerName;
  }
  ::closedir(dir);
  return found;
}

// Registered before the client's start-up, so it runs after every exit handler that start-up
// registered, the TLS library's clean-up included. A joined thread can linger in /proc for a
// moment, a running one never leaves: a bounded look tells them apart.
void checkNoWorkerAtExit() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (workerThreadExists()) {
    if (std::chrono::steady_clock::now() > until) ::_exit(kWorkerStillRunning);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(HttpClientAtExit, TheSharedWorkerEndsBeforeTheTlsLibraryCleansUp) {
  // A TLS server that takes connections into its backlog and never answers: the worker sits in
  // the handshake when the process exits.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atexit(checkNoWorkerAtExit);
    HttpRequest request;
    request.url = url;
    HttpClient::shared().send(
        request, [](std::function<void()>) {}, [](HttpResult) {});
    // The worker has connected once the server has a connection waiting.
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) ::_exit(2);
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(listener);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_NE(WEXITSTATUS(status), kWorkerStillRunning) << "the worker outlived the exit handlers";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// How many threads of this process carry the worker's name: the worker and the name-resolution
// threads libcurl starts from it.
int threadsNamedLikeTheWorker() {
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == kWorkerName) ++count;
  }
  ::closedir(dir);
  return count;
}

// A name this machine's hosts file gives a loopback address (libcurl answers "localhost" itself,
// without a resolution thread); "" when it has none. Never a name a name server would be asked.
std::string loopbackNameFromHostsFile() {
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string address;
    if (!(fields >> address) || address.rfind("127.", 0) != 0) continue;
    for (std::string name; fields >> name;) {
      if (name.find("localhost") == std::string::npos) return name;
    }
  }
  return "";
}

int listenOnLoopback(sockaddr_in* addr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  *addr = {};
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof *addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(addr), sizeof *addr) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The process exits while transfers still resolve their host names: the name-resolution threads
// libcurl started for them, finished or not, must not be left unjoined. Each child exits from
// inside a completion on the worker (one without a poster runs there) once those threads have
// ended, which catches some of them finished but not yet collected by libcurl.
TEST(HttpClientAtExit, NoNameResolutionThreadIsLeftUnjoined) {
  const std::string name = loopbackNameFromHostsFile();
  if (name.empty()) GTEST_SKIP() << "the hosts file names no loopback address but localhost";
  sockaddr_in listening{};
  const int listener = listenOnLoopback(&listening);
  ASSERT_GE(listener, 0);
  sockaddr_in closed{};
  const int closedFd = listenOnLoopback(&closed);
  ASSERT_GE(closedFd, 0);
  ::close(closedFd);  // its port now refuses connections at once
  const std::string slowUrl =
      "http://" + name + ":" + std::to_string(ntohs(listening.sin_port)) + "/";
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(ntohs(closed.sin_port)) + "/";

  // Each exit meets the resolutions at a point of its own; several rounds make sure some exit
  // comes while a finished one is still uncollected.
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HttpClient& client = HttpClient::shared();
      std::promise<void> holding;
      std::promise<void> go;
      std::shared_future<void> goSeen = go.get_future().share();
      HttpRequest refused;
      refused.url = refusedUrl;
      // The first answer holds the worker until the next requests are all queued, so that one
      // pass adds them together.
      client.send(refused, nullptr, [&holding, goSeen](HttpResult) {
        holding.set_value();
        goSeen.wait();
      });
      holding.get_future().wait();
      HttpRequest slow;
      slow.url = slowUrl;
      constexpr int kResolving = 4;
      for (int i = 0; i < kResolving; ++i) client.send(slow, nullptr, [](HttpResult) {});
      // Answered about when the resolutions end; it exits once their threads are gone.
      client.send(refused, nullptr, [](HttpResult) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (threadsNamedLikeTheWorker() > 1 && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::exit(0);
      });
      go.set_value();
      std::this_thread::sleep_for(std::chrono::seconds(10));
      ::_exit(2);  // the exit above never came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status))
        << "round " << round << ": the child ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "round " << round;
  }
  ::close(listener);
}

}  // namespace
}  // namespace platform
