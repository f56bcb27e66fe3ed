#pragma once
// The names of this process's threads as /proc shows them (15 characters at most), for tests of
// what a stop leaves running.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::testing {

inline std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    char line[64] = {};
    if (FILE* f = std::fopen((it->path() / "comm").c_str(), "r")) {
      if (std::fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
      std::fclose(f);
    }
    std::string name = line;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

// Those of `names` that begin the name of a thread of this process still running (each name
// cut to the 15 characters /proc keeps), once per such thread.
inline std::vector<std::string> threadsLeft(const std::vector<std::string>& names) {
  std::vector<std::string> left;
  const std::vector<std::string> running = threadNames();
  for (const std::string& name : names) {
    const std::string shown = name.substr(0, 15);
    for (const std::string& r : running) {
      if (r.rfind(shown, 0) == 0) left.push_back(name);
    }
  }
  return left;
}

}  // namespace platform::testing
