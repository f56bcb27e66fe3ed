#pragma once
// An X server of a test's own (Xvfb on the number it picks, no TCP, never reset), for a case that
// kills it: the display's loss as a desktop session's end brings it. Any thread.

#include <sys/types.h>

#include <string>

namespace platform_test {

class OwnXServer {
 public:
  // Starts it and waits until it takes connections; `started()` says whether it did.
  OwnXServer();
  // Kills it if it still runs.
  ~OwnXServer();
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  bool started() const { return !display_.empty(); }
  // ":<number>", as DISPLAY names it.
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }
  // SIGKILL, and the server reaped.
  void kill();

 private:
  std::string display_;
  pid_t pid_ = 0;
};

}  // namespace platform_test
