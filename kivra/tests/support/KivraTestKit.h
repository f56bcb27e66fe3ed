#pragma once
// Recorders and the group-API fake for the facade's tests.
//
// `Answer` checks the facade's promise to the client: every operation answers exactly once,
// success or failure, on the main loop. `Reports` records event reports and daily-active-user
// reports in the order they were sent. `FakeGroupApi` stands in for the messaging SDK's group
// API: a code per operation (0 success), results posted to the main loop like the group API's,
// a call log.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivra/KivraDRApi.h"
#include "kivra/KivraResult.h"

namespace kivra::testing {

struct Answer {
  int succ = 0;
  int fail = 0;
  bool offMain = false;  // some block ran off the main loop
  std::string module;
  int32_t code = 0;
  std::string text;
  std::string createdId;  // the group id a create's success handed over

  KivraSucc succBlock();
  KivraFail failBlock();
  std::function<void(const std::string&)> createBlock();
  int answers() const { return succ + fail; }
  // Exactly one answer, on the main loop.
  bool once() const { return answers() == 1 && !offMain; }
  // One success; one failure that said exactly this (both on the main loop).
  bool succeededOnce() const { return once() && succ == 1; }
  bool failedOnceWith(const std::string& m, int32_t c, const std::string& t) const {
    return once() && fail == 1 && module == m && code == c && text == t;
  }
  // What it said, for an expectation's message.
  std::string said() const {
    return std::to_string(succ) + " successes, " + std::to_string(fail) + " failures, last " +
           module + " " + std::to_string(code) + " \"" + text + "\"" +
           (offMain ? ", off main" : "");
  }
  // Drives the main loop until an answer arrived, then runs what is pending.
  bool wait();
};

struct ReportedEvent {
  int64_t event = 0;
  int32_t code = 0;
  std::string desc;
  bool operator==(const ReportedEvent& o) const {
    return event == o.event && code == o.code && desc == o.desc;
  }
};

// Records events (replacing the event port) and DAU reports (installing the DAU engine). A
// shared log of names ("event 10002", "dau 1100") keeps their relative order for tests that
// also log other steps into `order`.
struct Reports {
  std::vector<ReportedEvent> events;
  std::vector<KivraDAUReport> daus;
  std::vector<std::string> order;
  void install();
  std::vector<ReportedEvent> eventsOf(int64_t id) const;
  std::vector<KivraDAUReport> dausOf(int32_t id) const;
};

class FakeGroupApi {
 public:
  struct Call {
    std::string op;  // "create", "delete", "join", "quit"
    std::optional<std::string> groupId;
    std::optional<std::string> type;
  };
  // Failure codes per operation (0 success); an immediate code per operation (non-zero: returned
  // at once, no block).
  std::map<std::string, int32_t> codes;
  std::map<std::string, std::string> texts;
  std::map<std::string, int32_t> immediate;
  std::vector<Call> calls;

  void install();
  int count(const std::string& op) const;
  std::vector<std::string> ops() const;

 private:
  int32_t run(const std::string& op, const std::optional<std::string>& groupId,
              const std::optional<std::string>& type, std::function<void()> succ,
              std::function<void(int32_t, const std::string&)> fail);
};

}  // namespace kivra::testing
