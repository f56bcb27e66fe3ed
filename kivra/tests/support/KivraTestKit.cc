/*
 * Connects the facade's callbacks and ports to plain members that a test can read. The blocks and
 * ports capture `this`, so an `Answer`, `Reports` or `FakeGroupApi` must stay alive, at the same
 * address, for as long as they can be called. The group fake logs a call at once and normally
 * posts its result to the main loop, so a test sees the outcome only after driving that loop, as
 * `Answer::wait` does.
 */
#include "kivra/tests/support/KivraTestKit.h"

#include "kivra/KivraPorts.h"
#include "orlet/VixParams.h"
#include "platform/MainLoop.h"

namespace kivra::testing {

namespace {
platform::MainLoop& kitMain() { return platform::MainLoop::instance(); }
}  // namespace

KivraSucc Answer::succBlock() {
  return [this] {
    // Sticky: one block off the main loop marks the answer for good, even if later ones run on it.
    offMain = offMain || !kitMain().isMainThread();
    ++succ;
  };
}

KivraFail Answer::failBlock() {
  return [this](const std::string& m, int32_t c, const std::string& t) {
    offMain = offMain || !kitMain().isMainThread();
    ++fail;
    // A later failure overwrites these three, while `fail` goes on counting.
    module = m;
    code = c;
    text = t;
  };
}

std::function<void(const std::string&)> Answer::createBlock() {
  return [this](const std::string& id) {
    offMain = offMain || !kitMain().isMainThread();
    // Counted as an ordinary success, so `once` and `succeededOnce` hold for creates too.
    ++succ;
    createdId = id;
  };
}

bool Answer::wait() {
  // Returns without delay if the answer came during the call itself; false means none arrived
  // within 30 seconds.
  const bool ok = kitMain().runUntil([this] { return answers() > 0; }, std::chrono::seconds(30));
  // Runs what is still queued, so that a wrong second answer is counted and `once` can catch it.
  kitMain().runPending();
  return ok;
}

void Reports::install() {
  kivraPorts().reportEvent = [this](const orlet::VixEventReportItem& item) {
    events.push_back(
        {static_cast<int64_t>(item.event), static_cast<int32_t>(item.code), item.desc});
    order.push_back("event " + std::to_string(item.event));
  };
  KivraDRApi::setDAUEngine([this](const KivraDAUReport& r) {
    daus.push_back(r);
    order.push_back("dau " + std::to_string(r.reportId));
  });
}

std::vector<ReportedEvent> Reports::eventsOf(int64_t id) const {
  std::vector<ReportedEvent> out;
  for (const auto& e : events)
    if (e.event == id) out.push_back(e);
  return out;
}

std::vector<KivraDAUReport> Reports::dausOf(int32_t id) const {
  std::vector<KivraDAUReport> out;
  for (const auto& d : daus)
    if (d.reportId == id) out.push_back(d);
  return out;
}

void FakeGroupApi::install() {
  KivraPorts& p = kivraPorts();
  p.createGroup = [this](const std::optional<std::string>& type,
                         const std::optional<std::string>& groupId, KivraPorts::CreateSucc succ,
                         KivraPorts::Fail fail) {
    return run(
        "create", groupId, type,
        [succ, groupId] {
          // `run` reports success without arguments, so the id is bound here. A missing id never
          // gets this far, because `run` fails it first.
          if (succ) succ(groupId.value_or(""));
        },
        fail);
  };
  p.deleteGroup = [this](const std::optional<std::string>& g, KivraPorts::Succ s,
                         KivraPorts::Fail f) { return run("delete", g, std::nullopt, s, f); };
  p.joinGroup = [this](const std::optional<std::string>& g, KivraPorts::Succ s,
                       KivraPorts::Fail f) { return run("join", g, std::nullopt, s, f); };
  p.quitGroup = [this](const std::optional<std::string>& g, KivraPorts::Succ s,
                       KivraPorts::Fail f) { return run("quit", g, std::nullopt, s, f); };
}

int FakeGroupApi::count(const std::string& op) const {
  int n = 0;
  for (const auto& c : calls) n += c.op == op ? 1 : 0;
  return n;
}

std::vector<std::string> FakeGroupApi::ops() const {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.op + " " + c.groupId.value_or("(nil)"));
  return out;
}

int32_t FakeGroupApi::run(const std::string& op, const std::optional<std::string>& groupId,
                          const std::optional<std::string>& type, std::function<void()> succ,
                          std::function<void(int32_t, const std::string&)> fail) {
  // Logged before any outcome is chosen, so refused calls count as well.
  calls.push_back({op, groupId, type});
  // An immediate code wins over the missing-id check and calls neither block.
  if (auto it = immediate.find(op); it != immediate.end() && it->second != 0) return it->second;
  if (!groupId) {
    // The only answer given inside the call, before it returns 0; the others are posted.
    if (fail) fail(6017, "group nil");
    return 0;
  }
  // Read now and copied into the posted task, so changing the script afterwards does not alter a
  // queued result. With `codes["join"] = 5` and no text set, the failure block gets 5 and "join
  // failed".
  const int32_t code = codes.count(op) ? codes[op] : 0;
  const std::string text = texts.count(op) ? texts[op] : op + " failed";
  kitMain().post([succ, fail, code, text] {
    if (code == 0) {
      if (succ) succ();
    } else if (fail) {
      fail(code, text);
    }
  });
  return 0;
}

}  // namespace kivra::testing
