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

// The script's lines of the other accounts (the assistant's) in a class group whose teacher is a
// program of its own, said in their place: after each of the teacher's group lines the group
// lines of other senders that follow it in the script, up to the teacher's next line, go to the
// same group. Where one text of the teacher is followed in several places, its first place
// holds. Hand it every group text a member sent (`MessagingPeer::SetGroupSendObserver`).
//
// Thread safety: `OnSent` from any thread.
class ScriptFollower {
 public:
  ScriptFollower(peer::im::MessagingPeer& messaging, const std::vector<ScriptLine>& lines,
                 std::string teacher, std::string classGroup);
  void OnSent(const std::string& groupId, const std::string& from,
              const std::vector<std::string>& texts);
  // Lines said so far.
  int sent() const { return sent_.load(); }

 private:
  peer::im::MessagingPeer& messaging_;
  const std::string teacher_;
  const std::string classGroup_;
  std::map<std::string, std::vector<ScriptLine>> after_;  // the teacher's text → what follows
  std::atomic<int> sent_{0};
};

}  // namespace peer::live
