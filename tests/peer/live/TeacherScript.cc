#include "tests/peer/live/TeacherScript.h"

#include <cstdio>
#include <sstream>

#ifndef LANTREL_PEER_CERTS_DIR
#error "LANTREL_PEER_CERTS_DIR must name tests/peer/certs"
#endif

namespace peer::live {

std::string teacherScriptFile() { return LANTREL_PEER_CERTS_DIR "/../live/teacher-script.txt"; }

bool ParseTeacherScript(const std::string& content, const std::string& apiBase,
                        std::vector<ScriptLine>* lines, std::string* error) {
  std::istringstream in(content);
  std::string raw;
  int number = 0;
  // Without a teaching mark every line is teaching.
  bool opening = false;
  {
    std::istringstream scan(content);
    while (!opening && std::getline(scan, raw)) {
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      opening = raw == kTeachingMark;
    }
  }
  while (std::getline(in, raw)) {
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (raw.empty() || raw[0] == '#') continue;
    if (raw == kTeachingMark) {
      opening = false;
      continue;
    }
    const std::size_t a = raw.find('\t');
    const std::size_t b = a == std::string::npos ? a : raw.find('\t', a + 1);
    if (b == std::string::npos) {
      *error = "line " + std::to_string(number) + ": expected sender, channel and text";
      return false;
    }
    ScriptLine line;
    line.sender = raw.substr(0, a);
    const std::string channel = raw.substr(a + 1, b - a - 1);
    line.text = raw.substr(b + 1);
    if (line.sender.empty() || line.text.empty() || (channel != "group" && channel != "c2c")) {
      *error = "line " + std::to_string(number) + ": bad sender, channel or text";
      return false;
    }
    line.group = channel == "group";
    line.opening = opening;
    for (std::size_t at = line.text.find("{api}"); at != std::string::npos;
         at = line.text.find("{api}", at + apiBase.size())) {
      line.text.replace(at, 5, apiBase);
    }
    lines->push_back(std::move(line));
  }
  return true;
}

TeacherScriptPlayer::TeacherScriptPlayer(peer::group::GroupPeer& groups,
                                         peer::im::MessagingPeer& messaging,
                                         std::vector<ScriptLine> lines,
                                         std::vector<std::string> classGroups,
                                         std::chrono::milliseconds interval)
    : groups_(groups),
      messaging_(messaging),
      lines_(std::move(lines)),
      classGroups_(std::move(classGroups)),
      interval_(interval) {}

TeacherScriptPlayer::~TeacherScriptPlayer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TeacherScriptPlayer::start() {
  thread_ = std::thread([this] { Run(); });
}

bool TeacherScriptPlayer::Wait(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stop_; });
}

void TeacherScriptPlayer::Run() {
  // The members seen so far, per class group; the members at start (the teachers) are not
  // students.
  std::map<std::string, std::set<std::uint64_t>> seen;
  for (const std::string& id : classGroups_) {
    if (auto g = groups_.group(id)) {
      for (const auto& [tiny, member] : g->members) seen[id].insert(tiny);
    }
  }
  while (Wait(std::chrono::milliseconds(200))) {
    for (const std::string& id : classGroups_) {
      auto g = groups_.group(id);
      if (!g) continue;
      std::vector<std::uint64_t> joined;
      for (const auto& [tiny, member] : g->members) {
        if (seen[id].insert(tiny).second) joined.push_back(tiny);
      }
      for (std::uint64_t tiny : joined) {
        auto users = groups_.UsersByTinyId(tiny);
        if (users.empty()) continue;
        const std::string student = users.front().identifier;
        std::fprintf(stdout, "lantrel-peer: %s joined class %s: the lesson begins\n",
                     student.c_str(), id.c_str());
        std::fflush(stdout);
        for (const ScriptLine& line : lines_) {
          if (!Wait(interval_)) return;
          const bool ok = line.group
                              ? messaging_.SendGroupText(id, line.sender, line.text).has_value()
                              : messaging_.SendC2CText(line.sender, student, line.text);
          if (ok) ++sent_;
        }
      }
    }
  }
}

ScriptFollower::ScriptFollower(peer::im::MessagingPeer& messaging,
                               const std::vector<ScriptLine>& lines, std::string teacher,
                               std::string classGroup)
    : messaging_(messaging), teacher_(std::move(teacher)), classGroup_(std::move(classGroup)) {
  const std::string* last = nullptr;  // the teacher's latest group line
  std::vector<ScriptLine> run;
  const auto close = [&] {
    if (last != nullptr && !run.empty()) after_.emplace(*last, run);
    run.clear();
  };
  for (const ScriptLine& line : lines) {
    if (line.sender == teacher_) {
      close();
      last = line.group ? &line.text : nullptr;
    } else if (line.group && last != nullptr) {
      run.push_back(line);
    }
  }
  close();
}

void ScriptFollower::OnSent(const std::string& groupId, const std::string& from,
                            const std::vector<std::string>& texts) {
  if (groupId != classGroup_ || from != teacher_) return;
  for (const std::string& text : texts) {
    const auto found = after_.find(text);
    if (found == after_.end()) continue;
    for (const ScriptLine& line : found->second) {
      if (messaging_.SendGroupText(groupId, line.sender, line.text)) ++sent_;
    }
  }
}

}  // namespace peer::live
