#pragma once
// `JobWake`: the one answer of a job handed to another queue (a manager's "IO" queue, a store
// read), given exactly once. The job's closures share the wake; `Fire` answers with what the
// job found. When the last copy dies unfired (the queue refused the job, or dropped it unrun
// when it stopped at logout) the wake answers 6014 "current user not login" itself, with every
// extra argument value-initialised (a null pointer for a page), so whoever waits on the job is
// never left waiting.
//
// Threads: `Fire` and the last release on any thread; `fn` runs on that thread, once, with no
// lock of the wake held.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "imcore/src/errors.h"

namespace imcore {

template <typename... Extra>
class JobWake {
 public:
  using Fn = std::function<void(int32_t code, const std::string& text, Extra...)>;

  explicit JobWake(Fn fn) : fn_(std::move(fn)) {}
  ~JobWake() {
    if (!fired_.exchange(true)) fn_(err::kNotLogin, err::kNotLoginText, Extra{}...);
  }
  JobWake(const JobWake&) = delete;
  JobWake& operator=(const JobWake&) = delete;

  void Fire(int32_t code, const std::string& text, Extra... extra) {
    if (!fired_.exchange(true)) fn_(code, text, std::forward<Extra>(extra)...);
  }
  // Spends the wake without answering: the waiter answered itself (its job was refused at
  // once and said so in a return value).
  void Dismiss() { fired_.store(true); }

 private:
  Fn fn_;
  std::atomic<bool> fired_{false};
};

}  // namespace imcore
