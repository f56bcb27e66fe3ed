/*
 * Spawns Xvfb with a pipe as its descriptor 3 and blocks on that pipe until a newline or its end,
 * so the display name comes from the server itself. Killing clears the pid, so the destructor does
 * nothing after an explicit kill.
 */
#include "platform/tests/support/OwnXServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace platform_test {

OwnXServer::OwnXServer() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, fds[1], 3);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                   "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const bool spawned = posix_spawnp(&pid_, "Xvfb", &files, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&files);
  ::close(fds[1]);
  // The server writes its number once it takes connections.
  std::string number;
  // The parent's write end is closed by now, so a server that dies early ends this loop instead of
  // hanging it.
  char c;
  while (spawned && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (!spawned) pid_ = 0;
  if (!number.empty()) display_ = ":" + number;
}

OwnXServer::~OwnXServer() { kill(); }

void OwnXServer::kill() {
  // Zero must not reach ::kill, where it would signal the caller's whole process group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

}  // namespace platform_test
