#include "avbase/common/GlobalObjectTable.h"

#include <atomic>
#include <cassert>
#include <cstdlib>

#include "avbase/common/AVBaseEnd.h"

namespace morvane::av {

namespace {
std::atomic<std::int32_t> gTableState{0};
}  // namespace

GlobalObjectTable::GlobalObjectTable() { gTableState.store(2); }

GlobalObjectTable::~GlobalObjectTable() { TearDown(); }

void GlobalObjectTable::TearDown() {
  if (gTableState.exchange(3) == 3) return;  // once
  for (int i = 0; i < kGlobalObjectSlotCount; ++i) {
    AVObject* object = nullptr;
    {
      std::lock_guard<std::mutex> g(locks[i]);
      object = slots[i];
      slots[i] = nullptr;
    }
    // Released without the slot's mutex: a destructor may look at the table (and find it gone).
    if (object != nullptr) object->Release();
  }
}

GlobalObjectTable* GetGlobalObjectTable() {
  // Built once; torn down at the process's end. Never destroyed: a thread may still look a slot
  // up while `exit` runs. An exit without the process's end (a library's) still tears it down,
  // where its static destructor did.
  static GlobalObjectTable* const table = [] {
    auto* made = new GlobalObjectTable;
    std::atexit(TearDownGlobalObjectTable);
    return made;
  }();
  static const bool endRegistered = RegisterAVBaseEnd();
  (void)endRegistered;
  return table;
}

void TearDownGlobalObjectTable() {
  std::int32_t never = 0;
  // Never built: nothing to release, and nothing is built any more.
  if (gTableState.compare_exchange_strong(never, 3)) return;
  GetGlobalObjectTable()->TearDown();
}

bool IsGlobalObjectTableAlive() { return gTableState.load() != 3; }

std::int32_t GetGlobalObjectTableStateForTesting() { return gTableState.load(); }

namespace detail {

AVObject* GetGlobalObjectSlot(int slot, const std::type_info& type, AVObject* (*create)()) {
  if (slot < 0 || slot >= kGlobalObjectSlotCount) return nullptr;
  if (!IsGlobalObjectTableAlive()) return nullptr;
  if (create == nullptr && gTableState.load() != 2) return nullptr;  // a look builds nothing
  GlobalObjectTable* table = GetGlobalObjectTable();
  std::lock_guard<std::mutex> g(table->locks[slot]);
  if (!IsGlobalObjectTableAlive()) return nullptr;
  AVObject*& object = table->slots[slot];
  if (object != nullptr) {
    // A slot answers for one class; asking it for another is our own mistake.
    assert(*table->types[slot] == type && "global object slot asked for another class");
    if (*table->types[slot] != type) return nullptr;
    object->AddRef();
    return object;
  }
  if (create == nullptr) return nullptr;
  object = create();  // the caller's reference
  object->AddRef();   // the table's own
  table->types[slot] = &type;
  return object;
}

}  // namespace detail

}  // namespace morvane::av
