#pragma once
// The audio/video stack's global object table: twelve lazily created process-wide objects, each
// slot behind its own mutex, torn down at process exit.
//
// | slot | object                      |
// |------|-----------------------------|
// | 0    | IMChannelService            |
// | 1    | XPTaskManager               |
// | 2    | AVMainThreadTaskSchedule    |
// | 3    | AVWorkerThreadTaskSchedule  |
// | 4    | (unused)                    |
// | 5    | OpenIdManager               |
// | 6    | TwoSecondReport             |
// | 7    | AVGQualityStatistics        |
// | 8    | ErrorBase                   |
// | 9    | AVNodeRecordImpl            |
// | 10   | AVNodeReportImpl            |
// | 11   | RefCountObjectPool          |
//
// States: 0 (not built) → 2 (built, on first use) → 3 (torn down, at the process's end, before
// any static destructor; or never built by then). Teardown sets 3 first, so every later getter
// answers false, then releases the slots' objects in slot order.
//
// Lock order: a slot's mutex is held while its object is constructed, and construction may take
// further locks (a later slot's, or the object's own); never the other way round.
//
// Thread safety: every function from any thread.

#include <array>
#include <cstdint>
#include <mutex>
#include <typeinfo>

#include "avbase/common/AVObject.h"

namespace morvane::av {

enum GlobalObjectSlot : int {
  kGlobalSlotIMChannelService = 0,
  kGlobalSlotXPTaskManager = 1,
  kGlobalSlotMainThreadTaskSchedule = 2,
  kGlobalSlotWorkerThreadTaskSchedule = 3,
  kGlobalSlotOpenIdManager = 5,
  kGlobalSlotTwoSecondReport = 6,
  kGlobalSlotQualityStatistics = 7,
  kGlobalSlotErrorBase = 8,
  kGlobalSlotNodeRecord = 9,
  kGlobalSlotNodeReport = 10,
  kGlobalSlotRefCountObjectPool = 11,
  kGlobalObjectSlotCount = 12,
};

struct GlobalObjectTable {
  GlobalObjectTable();
  // Tears down what the process's end has not.
  ~GlobalObjectTable();
  // Teardown: once, at the process's end (`TearDownGlobalObjectTable`).
  void TearDown();

  std::array<AVObject*, kGlobalObjectSlotCount> slots{};  // each guarded by its mutex
  std::array<std::mutex, kGlobalObjectSlotCount> locks;
  std::array<const std::type_info*, kGlobalObjectSlotCount> types{};  // guarded as the slot
};

// The table, built on the first call.
GlobalObjectTable* GetGlobalObjectTable();
// The process's end (AVBaseEnd.h): tears the table down, or keeps one from being built.
void TearDownGlobalObjectTable();
bool IsGlobalObjectTableAlive();
std::int32_t GetGlobalObjectTableStateForTesting();

namespace detail {
// Fetches or creates the slot's object under the slot's mutex; `create` runs only for an empty
// slot (null: an empty slot stays empty). Answers null after teardown began or for a slot out of
// range.
AVObject* GetGlobalObjectSlot(int slot, const std::type_info& type, AVObject* (*create)());
}  // namespace detail

// The get-or-create behind every getter of the table: hands out the slot's object with one
// reference for the caller (the table keeps its own). False, with `*out` untouched, once the
// teardown has begun. Each slot holds objects of one class only.
template <typename T>
bool GetGlobalObject(int slot, T** out) {
  AVObject* object =
      detail::GetGlobalObjectSlot(slot, typeid(T), []() -> AVObject* { return new T(); });
  if (object == nullptr) return false;
  *out = static_cast<T*>(object);
  return true;
}

// As GetGlobalObject, but an empty slot (or a table never built) stays so: false.
template <typename T>
bool PeekGlobalObject(int slot, T** out) {
  AVObject* object = detail::GetGlobalObjectSlot(slot, typeid(T), nullptr);
  if (object == nullptr) return false;
  *out = static_cast<T*>(object);
  return true;
}

}  // namespace morvane::av
