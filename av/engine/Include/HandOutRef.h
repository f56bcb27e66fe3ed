#pragma once
// Hands a counted reference out through an out place: `*out` gets the held object with the
// caller's reference (or null). False for a null out place or an empty holder.

#include "avbase/common/AVObjectPtr.h"

namespace morvane::av {

template <typename T>
bool HandOutRef(AVObjectPtr<T> held, T** out) {
  if (out == nullptr) return false;
  *out = held.Detach();
  return *out != nullptr;
}

}  // namespace morvane::av
