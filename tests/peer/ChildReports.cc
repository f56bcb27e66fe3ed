#include "tests/peer/ChildReports.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace peer {

namespace {

namespace fs = std::filesystem;

// The options of each sanitizer of the lanes (UndefinedBehaviorSanitizer and LeakSanitizer read
// theirs after AddressSanitizer's, so each must name the file too, or one set of the lane's
// would take it back).
constexpr const char* kOptionVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                                            "TSAN_OPTIONS"};

// A report longer than this is cut in what the test prints (a race lane's report of a fault
// that repeats can run to megabytes); its file keeps it whole.
constexpr std::uintmax_t kPrintedBytes = 64 * 1024;

}  // namespace

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int number = WTERMSIG(status);
    const char* name = ::strsignal(number);
    return "killed by signal " + std::to_string(number) +
           (name ? std::string(" (") + name + ")" : "") +
           (WCOREDUMP(status) ? ", core dumped" : "");
  }
  return "wait status " + std::to_string(status);
}

pid_t SpawnWithOutputFile(const std::string& program, std::vector<std::string> env,
                          const std::string& output) {
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), &files, nullptr, argv, envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

bool AwaitChildEnd(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return true;  // not a child of ours (any more): nothing to wait for
    }
    if (info.si_pid == pid) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ChildReports::ChildReports(std::string dir) : dir_(std::move(dir)) {
  std::error_code ec;
  fs::create_directories(dir_, ec);
}

void ChildReports::direct(std::vector<std::string>* env) const {
  // log_exe_name: the file is <log_path>.<program>.<pid>.
  const std::string where = "log_path=" + dir_ + "/report:log_exe_name=1";
  for (const char* variable : kOptionVariables) {
    const std::string prefix = std::string(variable) + "=";
    const auto given = std::find_if(env->begin(), env->end(), [&](const std::string& e) {
      return e.compare(0, prefix.size(), prefix) == 0;
    });
    if (given == env->end()) {
      env->push_back(prefix + where);
    } else {
      // A later option overrides an earlier one of the same name.
      *given += (given->size() > prefix.size() ? ":" : "") + where;
    }
  }
}

std::string ChildReports::read() const {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::string all;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string text(kPrintedBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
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

std::string ChildReports::judge(const std::string& who, bool stopped,
                                std::optional<int> status) const {
  std::string why;
  if (stopped && !status) {
    why = who + " did not end after the SIGTERM; killed\n";
  } else if (stopped && !(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) {
    why = who + " " + DescribeWaitStatus(*status) +
          " after the SIGTERM (its clean end: exit status 0)\n";
  }
  const std::string reports = read();
  if (!reports.empty()) why += who + " or a process it started reported:\n" + reports;
  return why;
}

}  // namespace peer
