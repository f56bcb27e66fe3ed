#pragma once
// The context's extension table: extensions by id, made on first request by the owner's factory
// (`GetExtension`) and kept until the owner goes.
//
// Thread safety: any thread; the lock guards the map only (a missing extension is made while it
// is held) and references are dropped after it is let go.

#include <cstdint>
#include <map>
#include <mutex>

#include "avbase/common/AVObject.h"

namespace morvane::av {

class AVExtensionManager {
 public:
  virtual ~AVExtensionManager();

  // The extension with a reference, made on first request (`*created` tells); false when the
  // owner cannot make that id.
  bool QueryExtension(std::int32_t id, AVObject** out, bool* created);
  // The extension with a reference when the id is in the table.
  bool FindExtension(std::int32_t id, AVObject** out);
  // Drops every extension.
  void ClearExtensions();

 protected:
  // The owner's factory: a new extension (one reference, the caller's) for `id`, or false.
  virtual bool GetExtension(std::int32_t id, AVObject** out) = 0;

 private:
  std::mutex m_lock;
  std::map<std::int32_t, AVObject*> m_extensions;  // one reference each; guarded by m_lock
};

}  // namespace morvane::av
