#pragma once
// The descriptor event table of an I/O task thread (at most 64 descriptors, kept in descriptor
// order), and its class form `CFEventPump`.
//
// Event bits: 1 time-out, 2 readable, 4 writable, 8 error. Interest bits are 2 and 4; persistent
// bits are the interest bits that stay registered after they fire. A registration made with a
// time-out fires 1 once the time-out has passed on the stack's tick (`xp_gettickcount`).
//
// One dispatch pass: poll every descriptor (for at most 1 ms; in a task thread's loop until its
// next deadline or wake-up); map what poll reports as a select-based pump would (readable, hang-up
// or error -> 2 when reading is wanted; writable or error -> 4 when writing is wanted; invalid or
// urgent -> 8); a descriptor that fired nothing but whose deadline passed fires 1. Then deliver in
// descriptor order: bits = fired & (interest | 9); 1 or 8 end the registration, a delivered 2 or 4
// leaves the interest unless persistent; the handler is called; a registration left with no
// interest is removed and its release function called. A handler may add or remove registrations,
// its own included.
//
// Any descriptor value a process may hold is accepted (no select limit).
//
// Thread safety: none; a table is used only on its task thread.

#include <cstdint>
#include <functional>

#include "avbase/common/RefCount.h"

namespace morvane::av {

struct fevent_table;
using fevent_handler = void (*)(fevent_table* table, std::int64_t fd, std::int32_t bits,
                                void* user);
using fevent_release = void (*)(fevent_table* table, std::int64_t fd, void* user);

inline constexpr int kFEventMaxEntries = 64;

fevent_table* fevent_table_create();
// Drops every registration without calling its release function.
void fevent_table_destroy(fevent_table* table);
int fevent_count(const fevent_table* table);

// 0, or EINVAL (no interest, no handler, negative descriptor), EEXIST, ENOMEM (table full).
int fevent_add(fevent_table* table, std::int64_t fd, std::int32_t interest, std::int32_t persistent,
               fevent_handler handler, void* user, fevent_release release);
// No persistent bits; a non-zero time-out sets the deadline.
int fevent_add_once(fevent_table* table, std::int64_t fd, std::int32_t interest,
                    fevent_handler handler, void* user, std::uint32_t timeoutMs,
                    fevent_release release);
// EBADF for a descriptor that is not registered.
int fevent_add_bits(fevent_table* table, std::int64_t fd, std::int32_t bits);
int fevent_remove_bits(fevent_table* table, std::int64_t fd, std::int32_t bits);
bool fevent_exists(const fevent_table* table, std::int64_t fd);
// One wait and delivery pass; the number of descriptors that fired. Waits at most 1 ms.
int fevent_dispatch(fevent_table* table);
inline constexpr std::int64_t kFEventNoDeadline = -1;
// The pass of a task thread's loop, whose wait is also the thread's idle sleep: it waits until
// a registered descriptor has what it is registered for, `wakeFd` (when not negative) turns
// readable, a registration's deadline passes, or the tick reaches `untilMs` (kFEventNoDeadline:
// no limit of the caller's; 0: do not wait), then delivers as `fevent_dispatch` does. A
// deadline that passed during the wait fires in the same pass. `woken` (when given) tells
// whether the wait found `wakeFd` readable.
int fevent_dispatch_until(fevent_table* table, int wakeFd, std::int64_t untilMs,
                          bool* woken = nullptr);

// The table with member-function handlers on counted targets: each registration holds a
// reference on its target until the registration ends (its release) or the pump is destroyed.
class CFEventPump {
 public:
  using Call = std::function<void(fevent_table*, std::int64_t, std::int32_t)>;

  CFEventPump();
  virtual ~CFEventPump();
  CFEventPump(const CFEventPump&) = delete;
  CFEventPump& operator=(const CFEventPump&) = delete;

  template <typename T>
  bool Add(std::int64_t fd, std::int32_t interest, std::int32_t persistent, T* target,
           void (T::*fn)(fevent_table*, std::int64_t, std::int32_t)) {
    return AddBinding(fd, interest, persistent, 0, false, target, Bind(target, fn));
  }
  template <typename T>
  bool AddOnce(std::int64_t fd, std::int32_t interest, T* target,
               void (T::*fn)(fevent_table*, std::int64_t, std::int32_t), std::uint32_t timeoutMs) {
    return AddBinding(fd, interest, 0, timeoutMs, true, target, Bind(target, fn));
  }
  bool AddBits(std::int64_t fd, std::int32_t bits);
  bool RemoveBits(std::int64_t fd, std::int32_t bits);
  bool Exists(std::int64_t fd) const;
  int Dispatch();
  fevent_table* GetTable() const { return m_table; }

 private:
  template <typename T>
  static Call Bind(T* target, void (T::*fn)(fevent_table*, std::int64_t, std::int32_t)) {
    return [target, fn](fevent_table* t, std::int64_t fd, std::int32_t bits) {
      (target->*fn)(t, fd, bits);
    };
  }
  bool AddBinding(std::int64_t fd, std::int32_t interest, std::int32_t persistent,
                  std::uint32_t timeoutMs, bool once, CRefCount* target, Call call);

  fevent_table* m_table;
};

}  // namespace morvane::av
