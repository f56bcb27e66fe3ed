/*
 * Keeps a fixed-size table of descriptors sorted by number, polls them in one pass and calls the
 * handler of each one that is ready or past its deadline. Interest and result bits share one set:
 * 2 for readable, 4 for writable, 1 for a timeout and 8 for an invalid descriptor or urgent data.
 * A delivered bit is used up unless it is persistent, and an entry left with no interest is
 * removed and its release callback run. `CFEventPump` wraps a table and ties each registration to
 * a counted target. Nothing here takes a lock.
 */
#include "avbase/common/fevent.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <new>

#include "avbase/common/xplog.h"
#include "avbase/common/xputil.h"
#include "platform/Clock.h"

namespace morvane::av {

namespace {

constexpr const char* kFEventTag = "fevent";

struct FEventEntry {
  std::int64_t fd = -1;
  std::int32_t interest = 0;
  std::int32_t persistent = 0;
  fevent_handler handler = nullptr;
  fevent_release release = nullptr;
  void* user = nullptr;
  std::uint64_t deadlineMs = 0;  // on xp_gettickcount; 0 means none
  std::uint64_t serial = 0;
};

// `errno` is set after the log call, which could itself change it.
int feventFail(int err, const char* text) {
  XPLOG(1, kFEventTag, "%s", text);
  errno = err;
  return err;
}

}  // namespace

struct fevent_table {
  FEventEntry entries[kFEventMaxEntries];  // sorted by fd
  int count = 0;
  // Each registration gets its own number, so a pass can tell an entry from a later one on the
  // same descriptor.
  std::uint64_t nextSerial = 1;

  // Binary search that returns the index, or -(insert position + 1) when absent. With descriptors
  // 3 and 7, looking for 5 gives -2, which `addEntry` turns back into position 1.
  int find(std::int64_t fd) const {
    int lo = 0, hi = count;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (entries[mid].fd < fd) {
        lo = mid + 1;
      } else if (entries[mid].fd > fd) {
        hi = mid;
      } else {
        return mid;
      }
    }
    return -(lo + 1);
  }
  // Shifts later entries down, so indexes and references into the table go stale. The release
  // callback is left to the caller.
  void removeAt(int i) {
    for (int k = i; k + 1 < count; ++k) entries[k] = entries[k + 1];
    --count;
  }
};

fevent_table* fevent_table_create() { return new (std::nothrow) fevent_table; }

// Runs no release callbacks; `CFEventPump` empties the table before it calls this.
void fevent_table_destroy(fevent_table* table) { delete table; }

int fevent_count(const fevent_table* table) { return table != nullptr ? table->count : 0; }

namespace {

int addEntry(fevent_table* t, std::int64_t fd, std::int32_t interest, std::int32_t persistent,
             fevent_handler handler, void* user, std::uint32_t timeoutMs, fevent_release release,
             const char* illegalText) {
  // The upper bound keeps the later cast to the `int` in `pollfd` exact. On any failure the
  // release callback is not run, so `user` stays with the caller.
  if (t == nullptr || handler == nullptr || fd < 0 || fd > INT_MAX || (interest & 6) == 0) {
    return feventFail(EINVAL, illegalText);
  }
  int pos = t->find(fd);
  if (pos >= 0) return feventFail(EEXIST, "file aready existed!");
  if (t->count >= kFEventMaxEntries) return feventFail(ENOMEM, "out of memory!");
  pos = -pos - 1;
  for (int k = t->count; k > pos; --k) t->entries[k] = t->entries[k - 1];
  FEventEntry& e = t->entries[pos];
  e = FEventEntry{};
  e.fd = fd;
  e.interest = interest & 6;
  e.persistent = persistent & 6;
  e.handler = handler;
  e.release = release;
  e.user = user;
  // A time-out of 200 set at tick 5000 gives deadline 5200. It is fixed here and not renewed when
  // the descriptor becomes ready.
  e.deadlineMs = timeoutMs != 0 ? xp_gettickcount() + timeoutMs : 0;
  e.serial = t->nextSerial++;
  ++t->count;
  return 0;
}

}  // namespace

int fevent_add(fevent_table* table, std::int64_t fd, std::int32_t interest, std::int32_t persistent,
               fevent_handler handler, void* user, fevent_release release) {
  return addEntry(table, fd, interest, persistent, handler, user, 0, release,
                  "add illegal argument!");
}

int fevent_add_once(fevent_table* table, std::int64_t fd, std::int32_t interest,
                    fevent_handler handler, void* user, std::uint32_t timeoutMs,
                    fevent_release release) {
  return addEntry(table, fd, interest, 0, handler, user, timeoutMs, release,
                  "addonce illegal argument!");
}

// Can also be called from a handler to put back a bit that the pass has just used up, which keeps
// the entry registered.
int fevent_add_bits(fevent_table* table, std::int64_t fd, std::int32_t bits) {
  if (table == nullptr) return feventFail(EINVAL, "illegal argument!");
  int pos = table->find(fd);
  if (pos < 0) return feventFail(EBADF, "file not found!");
  table->entries[pos].interest |= bits & 6;
  return 0;
}

int fevent_remove_bits(fevent_table* table, std::int64_t fd, std::int32_t bits) {
  if (table == nullptr) return feventFail(EINVAL, "illegal argument!");
  int pos = table->find(fd);
  if (pos < 0) {
    errno = EBADF;
    return EBADF;
  }
  FEventEntry& e = table->entries[pos];
  e.interest &= ~bits;
  if (e.interest == 0) {
    // Copied because `removeAt` overwrites the slot. The entry leaves the table before its
    // callback runs, so the callback sees a table without it.
    FEventEntry gone = e;
    table->removeAt(pos);
    if (gone.release != nullptr) gone.release(table, gone.fd, gone.user);
  }
  return 0;
}

bool fevent_exists(const fevent_table* table, std::int64_t fd) {
  return table != nullptr && table->find(fd) >= 0;
}

namespace {

// How long a pass may wait in poll. Without a wake descriptor it is the classic pass (at most
// 1 ms); with one it sleeps until the caller's limit or the earliest registration deadline.
struct PassWait {
  int wakeFd = -1;
  bool classic = true;
  std::int64_t untilMs = kFEventNoDeadline;  // on xp_gettickcount; 0 means do not wait
  bool* woken = nullptr;                     // set when the wait found wakeFd readable
};

// The poll time-out, from the earliest of the caller's limit and the registrations' deadlines,
// to the nanosecond so a deadline is neither missed nor waited for twice. A manual process
// clock does not move while the thread sleeps: there a wait lasts at most 1 ms of real time and
// the loop looks again.
timespec passTimeout(const fevent_table* t, const PassWait& w) {
  if (w.classic) return timespec{0, 1000000};
  std::int64_t until = w.untilMs;
  if (until == 0) return timespec{0, 0};
  for (int i = 0; i < t->count; ++i) {
    // Takes the earliest limit: with a caller limit of 5000 and deadlines 4200 and 0, the result
    // is 4200.
    const auto d = static_cast<std::int64_t>(t->entries[i].deadlineMs);
    if (d != 0 && (until == kFEventNoDeadline || d < until)) until = d;
  }
  platform::Clock& clock = platform::Clock::process();
  const auto left = until == kFEventNoDeadline
                        ? std::chrono::nanoseconds::max()
                        : std::chrono::milliseconds(until) - clock.now().time_since_epoch();
  if (left <= std::chrono::nanoseconds::zero()) return timespec{0, 0};
  // Tested before the unlimited case, so a manual clock never leads to an endless sleep.
  if (clock.isManual()) return timespec{0, 1000000};
  // The negative seconds are a marker that `dispatchPass` turns into a null time-out, which makes
  // `ppoll` wait without limit.
  if (until == kFEventNoDeadline) return timespec{-1, 0};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  // 2,500,000,000 ns becomes 2 s and 500,000,000 ns.
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// One pass: poll, copy what is ready, then call handlers from the copies. A handler may add or
// remove entries but must not destroy the table, which is used again after it returns.
int dispatchPass(fevent_table* t, const PassWait& w) {
  if (w.woken != nullptr) *w.woken = false;
  if (t == nullptr || t->count == 0) return 0;
  pollfd fds[kFEventMaxEntries + 1];
  const int n = t->count;
  for (int i = 0; i < n; ++i) {
    const FEventEntry& e = t->entries[i];
    fds[i].fd = static_cast<int>(e.fd);
    fds[i].events = POLLPRI;
    if (e.interest & 2) fds[i].events |= POLLIN;
    if (e.interest & 4) fds[i].events |= POLLOUT;
    fds[i].revents = 0;
  }
  int polled = n;
  // The wake descriptor goes last, so index i means the same entry in `fds` and in the table.
  if (w.wakeFd >= 0) {
    fds[n].fd = w.wakeFd;
    fds[n].events = POLLIN;
    fds[n].revents = 0;
    ++polled;
  }
  const timespec timeout = passTimeout(t, w);
  int rc =
      ppoll(fds, static_cast<nfds_t>(polled), timeout.tv_sec < 0 ? nullptr : &timeout, nullptr);
  if (rc < 0) {
    if (!w.classic && errno == EINTR) return 0;
    // The pause keeps a poll that fails every time from spinning the loop.
    xp_sleep(10);
    return 0;
  }
  if (w.woken != nullptr && w.wakeFd >= 0) *w.woken = (fds[n].revents & POLLIN) != 0;
  // Read after the wait, so a deadline that passed while the thread slept fires in this pass.
  const std::uint64_t now = xp_gettickcount();
  // Copies are needed because handlers can shift the table while the pass is still delivering.
  struct Fired {
    FEventEntry entry;
    std::int32_t bits;
  };
  Fired fired[kFEventMaxEntries];
  int firedCount = 0;
  for (int i = 0; i < n; ++i) {
    const FEventEntry& e = t->entries[i];
    std::int32_t bits = 0;
    const short r = fds[i].revents;
    // A hang-up counts as readable so the handler can read the end of the stream; an error is
    // reported for whichever directions are wanted.
    if ((e.interest & 2) && (r & (POLLIN | POLLHUP | POLLERR))) bits |= 2;
    if ((e.interest & 4) && (r & (POLLOUT | POLLERR))) bits |= 4;
    if (r & (POLLNVAL | POLLPRI)) bits |= 8;
    // The time-out is reported only when nothing else is, so data arriving right at the deadline
    // wins.
    if (bits == 0 && e.deadlineMs != 0 && now >= e.deadlineMs) bits = 1;
    if (bits != 0) fired[firedCount++] = Fired{e, bits};
  }
  for (int i = 0; i < firedCount; ++i) {
    const Fired& f = fired[i];
    int pos = t->find(f.entry.fd);
    // Removed by an earlier handler, or replaced by a new registration: not ours any more.
    if (pos < 0 || t->entries[pos].serial != f.entry.serial) continue;
    FEventEntry& e = t->entries[pos];
    // Masked with the interest as it is now, because an earlier handler in this pass may have
    // dropped a bit.
    std::int32_t delivered = f.bits & (e.interest | 9);
    // A time-out or an 8 ends the registration unless the handler adds bits again.
    if (f.bits & 9) {
      e.interest = 0;
    } else {
      // With interest 6, persistent 4 and both delivered, bit 2 is cleared and interest 4 stays.
      e.interest &= ~(delivered & 6 & ~e.persistent);
    }
    // Interest is already updated here, so bits the handler adds survive. The copy is passed
    // because `e` may refer to another entry once the handler changes the table.
    f.entry.handler(t, f.entry.fd, delivered, f.entry.user);
    // Looked up again after the handler. If it removed or replaced the entry, the release callback
    // has been dealt with there and must not run twice.
    pos = t->find(f.entry.fd);
    if (pos >= 0 && t->entries[pos].serial == f.entry.serial && t->entries[pos].interest == 0) {
      t->removeAt(pos);
      if (f.entry.release != nullptr) f.entry.release(t, f.entry.fd, f.entry.user);
    }
  }
  return firedCount;
}

}  // namespace

int fevent_dispatch(fevent_table* t) { return dispatchPass(t, PassWait{}); }

int fevent_dispatch_until(fevent_table* t, int wakeFd, std::int64_t untilMs, bool* woken) {
  return dispatchPass(t, PassWait{wakeFd, false, untilMs, woken});
}

// ---- CFEventPump ----

namespace {

// Owned by the table entry through `user`, with one reference on `target`; `pumpRelease` gives
// both back.
struct PumpBinding {
  CRefCount* target;
  CFEventPump::Call call;
};

void pumpHandler(fevent_table* table, std::int64_t fd, std::int32_t bits, void* user) {
  static_cast<PumpBinding*>(user)->call(table, fd, bits);
}

void pumpRelease(fevent_table*, std::int64_t, void* user) {
  auto* binding = static_cast<PumpBinding*>(user);
  binding->target->Release();
  delete binding;
}

}  // namespace

// The table is null when allocation fails; adding then fails, and dispatching returns 0.
CFEventPump::CFEventPump() : m_table(fevent_table_create()) {}

CFEventPump::~CFEventPump() {
  if (m_table == nullptr) return;
  // Takes the last entry each time, so nothing shifts, and reads the count afresh because a
  // release may change the table.
  while (m_table->count > 0) {
    FEventEntry e = m_table->entries[m_table->count - 1];
    m_table->removeAt(m_table->count - 1);
    if (e.release != nullptr) e.release(m_table, e.fd, e.user);
  }
  fevent_table_destroy(m_table);
}

bool CFEventPump::AddBinding(std::int64_t fd, std::int32_t interest, std::int32_t persistent,
                             std::uint32_t timeoutMs, bool once, CRefCount* target, Call call) {
  if (target == nullptr) return false;
  auto* binding = new (std::nothrow) PumpBinding{target, std::move(call)};
  if (binding == nullptr) return false;
  // The reference is taken before the entry exists, so a registered target is always held. A
  // refused add runs no release callback, so both are undone below.
  target->AddRef();
  // `timeoutMs` counts only for a one-time registration, and `persistent` only for the other kind.
  int rc =
      once ? fevent_add_once(m_table, fd, interest, pumpHandler, binding, timeoutMs, pumpRelease)
           : fevent_add(m_table, fd, interest, persistent, pumpHandler, binding, pumpRelease);
  if (rc != 0) {
    target->Release();
    delete binding;
    return false;
  }
  return true;
}

bool CFEventPump::AddBits(std::int64_t fd, std::int32_t bits) {
  return fevent_add_bits(m_table, fd, bits) == 0;
}

bool CFEventPump::RemoveBits(std::int64_t fd, std::int32_t bits) {
  return fevent_remove_bits(m_table, fd, bits) == 0;
}

bool CFEventPump::Exists(std::int64_t fd) const { return fevent_exists(m_table, fd); }

int CFEventPump::Dispatch() { return fevent_dispatch(m_table); }

}  // namespace morvane::av
