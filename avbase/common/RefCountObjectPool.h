#pragma once
// The keep-alive pool: objects that must outlive their last owner until they finish (a command
// job waiting for its reply, an object the room logic keeps across room states) park here. Each
// entry holds one reference; destroying the pool releases every entry.
//
// The pool lives in slot 11 of the global object table.
//
// Thread safety: every method from any thread; the set is guarded by the pool's mutex, and
// references are released after the mutex is let go (a destructor may use the pool).

#include <map>
#include <mutex>

#include "avbase/common/AVObject.h"

namespace morvane::av {

class RefCountObjectPool : public AVObject {
 public:
  RefCountObjectPool() = default;
  ~RefCountObjectPool() override;

  // The pool, with one reference for the caller. False when the global object table is gone.
  static bool GetInstance(RefCountObjectPool** out);

  // Enters `object` with a reference; an object already present keeps its one entry.
  void AddObject(AVObject* object);
  // Erases the entry and releases its reference; an absent object is ignored.
  void RemoveObject(AVObject* object);

  bool ContainsForTesting(AVObject* object);
  std::size_t SizeForTesting();

 private:
  std::mutex m_mutex;
  std::map<const AVObject*, AVObject*> m_objects;  // guarded by m_mutex
};

}  // namespace morvane::av
