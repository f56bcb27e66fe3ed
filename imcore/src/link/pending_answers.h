#pragma once
// `PendingAnswers`: an environment's table of the requests it sent for the core and has not
// answered yet, each with the user it was sent for, and of the answers that came for them but
// still wait for the hop to the thread that answers their closures (the main loop).
//
// A request's answer is given once, by whichever comes first:
//   - its hop: `TakeArrived(closure)` on the answering thread;
//   - a logout's hand-over: `TakeArrivedOf(identifier)` on the logout's thread, so an answer that
//     came while the logout runs is not left behind a main loop the logout itself holds;
//   - the logout's refusal of what has no answer: `TakeUnansweredOf(identifier)`;
//   - the process's end: `TakeAll()`.
// What comes for a request no longer in the table (a second answer, or one after its refusal) is
// dropped by `Arrive`.
//
// States of an entry: sent (`Add`) → arrived (`Arrive`) → taken (any Take*, which removes it);
// a sent entry may also be taken directly (refused, or answered at once).
//
// Thread safety: every method from any thread; the table's lock is never held while a closure is
// called (the callers answer what they took, after the call).

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace imcore {

class EnvRequestClosure;

class PendingAnswers {
 public:
  struct Answer {
    bool ok = false;
    std::string body;  // ok
    int32_t code = 0;  // !ok
    std::string text;  // !ok
  };
  struct Arrived {
    EnvRequestClosure* closure = nullptr;
    std::string identifier;
    std::string command;
    Answer answer;
  };

  // A request `command` sent for `identifier`; false (nothing changes) when `closure` is in the
  // table.
  bool Add(EnvRequestClosure* closure, const std::string& identifier, const std::string& command);
  // Its answer came; false when `closure` is not in the table or already has one (dropped).
  bool Arrive(EnvRequestClosure* closure, Answer answer);
  // The answer that came for `closure`, taking it out of the table; none when it has none or
  // something else took it.
  std::optional<Arrived> TakeArrived(EnvRequestClosure* closure);
  // Every answer that came for `identifier`'s requests, in the order they came, taken out.
  std::vector<Arrived> TakeArrivedOf(const std::string& identifier);
  // The requests of `identifier` with no answer yet, taken out. None (nothing taken) while an
  // answer of `identifier` waits to be taken, unless `with_arrived`: then those go too.
  std::optional<std::vector<EnvRequestClosure*>> TakeUnansweredOf(const std::string& identifier,
                                                                  bool with_arrived);
  // `closure` taken out whatever its state; false when it was not in the table.
  bool Take(EnvRequestClosure* closure);
  // Everything, taken out.
  std::vector<EnvRequestClosure*> TakeAll();

  size_t size() const;

 private:
  struct Entry {
    std::string identifier;
    std::string command;
    std::optional<Answer> answer;
  };
  mutable std::mutex mu_;
  std::map<EnvRequestClosure*, Entry> entries_;  // guarded by mu_
  std::list<EnvRequestClosure*> arrival_order_;  // guarded by mu_: the entries with an answer
};

}  // namespace imcore
