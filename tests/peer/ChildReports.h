#pragma once
// What a test hears from the processes it starts and from theirs (lantrel-peer and its demo
// teacher): the sanitizers' reports and how each process ended.
//
// The reports go to files in a folder of the test's (the sanitizers' `log_path`,
// cmake/SanitizerReports.h), not to the children's standard error: that is a log of thousands of
// lines which goes with the case's home, where a report would be mixed with the other lines or
// lost. The sanitizers name each file `report.<program>.<pid>`, so one folder serves a child and
// every process it starts.
//
// The clean end of a child the test stops: it ends by itself after the SIGTERM, with exit status
// 0, and no process of it wrote a report. (A sanitizer that reported exits non-zero on its own,
// but a report must fail also where it does not: a ThreadSanitizer report printed while the
// process ends, or a report of a grandchild whose parent exits 0.)
//
// Thread: any; one object from one thread.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace peer {

// A wait status in words: "exited with status 0", "killed by signal 11 (Segmentation fault)".
std::string DescribeWaitStatus(int status);

// Until the child `pid` has ended (true) or `timeout` passed (false). It is left unreaped (a
// zombie) for the caller's waitpid, which then returns at once.
bool AwaitChildEnd(pid_t pid, std::chrono::milliseconds timeout);

// Starts `program` (no arguments) with exactly `env` ("NAME=value" entries) as its environment,
// its standard output and error both into the file `output` (made anew; empty: it keeps this
// process's), and `mask` as its signal mask (null: the calling thread's). Its pid; 0 when it did
// not start.
//
// The child goes with the thread that starts it: SIGKILL is its parent-death signal, so however
// this process ends (a test's time-out kills it), the child is killed too, and a child that does
// the same with its own children takes them along. Start it from a thread that lives as long as
// the child should (the main thread): the signal comes when that thread ends.
pid_t SpawnTiedChild(const std::string& program, std::vector<std::string> env,
                     const std::string& output, const sigset_t* mask = nullptr);

class ChildReports {
 public:
  // `dir` is made when missing; it must not contain ':' or blanks (the options' separators).
  explicit ChildReports(std::string dir);

  const std::string& dir() const { return dir_; }

  // In `env` ("NAME=value" entries, as a child's environment), each sanitizer's options
  // extended (added when missing) with where its reports go. The options the lane set stay;
  // only the report file is ours.
  void direct(std::vector<std::string>* env) const;

  // Every report written so far, each under a line naming its file; empty when none (a file of
  // a sanitizer's notices alone is no report).
  std::string read() const;

  // Why the end of the child `who` fails the test; empty when it is the clean end. `stopped`:
  // this process sent it the SIGTERM that ends it; then `status` is its wait status after it,
  // empty when it did not end in time. A child that ended by itself (a refusal the test waited
  // for) is judged by its reports only.
  std::string judge(const std::string& who, bool stopped, std::optional<int> status) const;

 private:
  std::string dir_;
};

}  // namespace peer
