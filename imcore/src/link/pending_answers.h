#pragma once
// `PendingAnswers`: an environment's table of the requests it was asked for the core and has not
// answered yet, each with the user it was asked for, and of the answers that came for them but
// still wait for the hop to the thread that answers their closures (the main loop).
//
// A request is known by its number (`RequestId`), given by `Add` from one count for the whole
// process: never 0, never given twice. Everything that may answer the request later (the link's
// callbacks, a hop to the main loop) holds that number, never the closure's address: once the
// request has left the table, its number finds nothing, whatever closure has been allocated at
// the same address since.
//
// A request's answer is given once, by whichever comes first:
//   - its hop: `TakeArrived(id)` on the answering thread;
//   - a logout's hand-over: `TakeArrivedOf(identifier)` on the logout's thread, so an answer that
//     came while the logout runs is not left behind a main loop the logout itself holds;
//   - the logout's refusal of what has no answer: `TakeUnansweredOf(identifier)`;
//   - a refusal of that one request: `Take(id)`;
//   - the process's end: `TakeAll()`.
// What comes for a number no longer in the table (a second answer, or one after its refusal) is
// dropped by `Arrive`.
//
// States of an entry: asked (`Add`) → arrived (`Arrive`) → taken (any Take*, which removes it);
// an asked entry may also be taken directly (refused, or answered at once).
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
  using RequestId = uint64_t;

  struct Answer {
    bool ok = false;
    std::string body;  // ok
    int32_t code = 0;  // !ok
    std::string text;  // !ok
  };
  struct Arrived {
    RequestId id = 0;
    EnvRequestClosure* closure = nullptr;
    std::string identifier;
    std::string command;
    Answer answer;
  };

  // A request `command` asked for `identifier`: its number. 0 (nothing changes) when `closure`
  // is in the table already (the same closure handed over twice is one request).
  RequestId Add(EnvRequestClosure* closure, const std::string& identifier,
                const std::string& command);
  // Whether request `id` is still in the table (asked, and neither answered nor refused).
  bool Holds(RequestId id) const;
  // Its answer came; false when `id` is not in the table or already has one (dropped).
  bool Arrive(RequestId id, Answer answer);
  // The answer that came for `id`, taking it out of the table; none when it has none or
  // something else took it.
  std::optional<Arrived> TakeArrived(RequestId id);
  // Every answer that came for `identifier`'s requests, in the order they came, taken out.
  std::vector<Arrived> TakeArrivedOf(const std::string& identifier);
  // The requests of `identifier` with no answer yet, taken out, in the order they were asked.
  // None (nothing taken) while an answer of `identifier` waits to be taken, unless
  // `with_arrived`: then those go too.
  std::optional<std::vector<EnvRequestClosure*>> TakeUnansweredOf(const std::string& identifier,
                                                                  bool with_arrived);
  // Request `id` taken out whatever its state: its closure, or null when it was not in the table.
  EnvRequestClosure* Take(RequestId id);
  // Everything, taken out.
  std::vector<EnvRequestClosure*> TakeAll();

  size_t size() const;

 private:
  struct Entry {
    EnvRequestClosure* closure;
    std::string identifier;
    std::string command;
    std::optional<Answer> answer;
  };
  mutable std::mutex mu_;
  std::map<RequestId, Entry> entries_;  // guarded by mu_; numbers rise, so in the order asked
  std::list<RequestId> arrival_order_;  // guarded by mu_: the entries with an answer
};

}  // namespace imcore
