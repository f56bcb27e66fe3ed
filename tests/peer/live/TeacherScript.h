#pragma once
// The demo teacher of `lantrel-peer`: reads `teacher-script.txt` (one line per message: sender,
// "group" or "c2c", text, tab-separated; "#" starts a comment line; "{api}" in a text stands for
// the web API's base; a line "[teaching]" ends the lesson's opening, which is played once, and
// begins its teaching, which a teacher who keeps the class going plays over and over) and plays
// it to each student who joins one of the watched class groups: group lines into that group,
// one-to-one lines to the student, one line per interval.
//
// Thread safety: `TeacherScriptPlayer` watches and plays on a thread of its own; construct,
// `start` and destroy from one thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/peer/group/GroupPeer.h"
#include "tests/peer/im/MessagingPeer.h"

namespace peer::live {

struct ScriptLine {
  std::string sender;
  bool group = true;  // else one-to-one to the student
  std::string text;
  bool opening = false;  // before the "[teaching]" line
};

// The line "[teaching]" of a script.
inline constexpr const char* kTeachingMark = "[teaching]";

// The committed script's path.
std::string teacherScriptFile();
// Parses a script; false with `error` naming the line for a malformed one.
bool ParseTeacherScript(const std::string& content, const std::string& apiBase,
                        std::vector<ScriptLine>* lines, std::string* error);

class TeacherScriptPlayer {
 public:
  TeacherScriptPlayer(peer::group::GroupPeer& groups, peer::im::MessagingPeer& messaging,
                      std::vector<ScriptLine> lines, std::vector<std::string> classGroups,
                      std::chrono::milliseconds interval);
  ~TeacherScriptPlayer();
  void start();
  // Lines sent so far (a line whose sender or receiver is unknown counts as skipped).
  int sent() const { return sent_.load(); }

 private:
  void Run();
  // Waits `d` or until stopped; false when stopped.
  bool Wait(std::chrono::milliseconds d);

  peer::group::GroupPeer& groups_;
  peer::im::MessagingPeer& messaging_;
  const std::vector<ScriptLine> lines_;
  const std::vector<std::string> classGroups_;
  const std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;  // guarded by mu_
  std::atomic<int> sent_{0};
  std::thread thread_;
};

}  // namespace peer::live
