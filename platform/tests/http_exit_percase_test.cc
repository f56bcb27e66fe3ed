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

}  // namespace
}  // namespace platform
