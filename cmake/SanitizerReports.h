#pragma once
// Where the sanitizers' reports of the processes a test starts go, and how they are read back:
// into files in a folder of the test's (the sanitizers' `log_path`), never into the child's
// standard error. There a report could be captured with the rest of that output and never looked
// at, and how the child ended tells nothing: a program that ends through `_exit` keeps its own
// status after ThreadSanitizer has reported (exitcode=66 applies only to an end through `exit`).
// The sanitizers name each file `report.<program>.<pid>`, so one folder serves a child and every
// process it starts, however each of them ends.
//
// One header for the three places that start children: the test programs' main (each case in a
// process of its own, and whatever a test program starts), a test program run again as a child
// (platform/tests/support/RerunSelf.h) and the loopback peers' stand-ins (tests/peer/
// ChildReports.h). Header only: the peers' library links no test code.
//
// Thread: any; `directChildren` and `directThisProcess` (they change the environment) only while
// this process runs one thread, at the start of `main` or right after a fork.

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The sanitizers' runtime, when there is one (weak: a build without them links too).
extern "C" void __sanitizer_set_report_path(const char* path) __attribute__((weak));

namespace lantrel_reports {

// The options of each sanitizer of the lanes (UndefinedBehaviorSanitizer and LeakSanitizer read
// theirs after AddressSanitizer's, so each must name the file too, or one set of the lane's
// would take it back).
inline constexpr const char* kOptionVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                                                   "TSAN_OPTIONS"};

// A report longer than this is cut in what a test prints (a race lane's report of a fault that
// repeats can run to megabytes); its file keeps it whole.
inline constexpr std::uintmax_t kPrintedBytes = 64 * 1024;

// What the options add. log_exe_name: the file is <dir>/report.<program>.<pid>. The table of
// suppressions used, which a sanitizer prints at exit, is no report.
inline std::string options(const std::string& dir) {
  return "log_path=" + dir + "/report:log_exe_name=1:print_suppressions=0";
}

// `value` (a sanitizer's options, possibly empty) with `dir`'s added: a later option overrides
// an earlier one of the same name, so the lane's own options stay but for the report file.
inline std::string extended(const std::string& value, const std::string& dir) {
  return value + (value.empty() ? "" : ":") + options(dir);
}

// In `env` ("NAME=value" entries, as a child's environment), each sanitizer's options extended
// (added when missing) with where its reports go. `dir` must not contain ':' or blanks (the
// options' separators); the sanitizer makes it when the child starts.
inline void direct(std::vector<std::string>* env, const std::string& dir) {
  for (const char* variable : kOptionVariables) {
    const std::string prefix = std::string(variable) + "=";
    const auto given = std::find_if(env->begin(), env->end(), [&](const std::string& e) {
      return e.compare(0, prefix.size(), prefix) == 0;
    });
    if (given == env->end()) {
      env->push_back(prefix + options(dir));
    } else {
      *given = prefix + extended(given->substr(prefix.size()), dir);
    }
  }
}

// The programs this process starts from now on report into `dir` (its environment's options).
inline void directChildren(const std::string& dir) {
  for (const char* variable : kOptionVariables) {
    const char* value = ::getenv(variable);
    ::setenv(variable, extended(value != nullptr ? value : "", dir).c_str(), 1);
  }
}

// This process too: for a child forked from a test program, which keeps the sanitizers' state
// of its parent (they read their options at a program's start only).
inline void directThisProcess(const std::string& dir) {
  directChildren(dir);
  if (__sanitizer_set_report_path != nullptr) {
    __sanitizer_set_report_path((dir + "/report").c_str());
  }
}

// True when this process's own reports go to a file (someone who started it reads them there).
inline bool directed() {
  for (const char* variable : kOptionVariables) {
    const char* value = ::getenv(variable);
    if (value != nullptr && std::string(value).find("log_path=") != std::string::npos) return true;
  }
  return false;
}

// True when `text` (a report file's) holds a sanitizer's report, not only a notice (a sanitizer
// also writes there that it goes on after a fork of a process with threads, and the like).
inline bool isReport(const std::string& text) {
  for (const char* mark : {"==ERROR: ", "WARNING: ThreadSanitizer:", "runtime error:", "SUMMARY: ",
                           "CHECK failed:", "Sanitizer has encountered a fatal error"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

// Every report written into `dir` so far, each under a line naming its file; empty when none.
inline std::string read(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::string all;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string text(kPrintedBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!isReport(text)) continue;
    const std::uintmax_t size = fs::file_size(file, ec);
    all += "---- sanitizer report " + file.filename().string() + ":\n" + text;
    if (!text.empty() && text.back() != '\n') all += '\n';
    if (!ec && size > text.size()) {
      all +=
          "---- (" + std::to_string(size - text.size()) + " more bytes in " + file.string() + ")\n";
    }
  }
  return all;
}

}  // namespace lantrel_reports
