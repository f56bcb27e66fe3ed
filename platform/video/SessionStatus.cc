/*
 * Keeps one process-wide fault setting in function-local statics, built on first use; writers and
 * readers copy the whole struct under one mutex, so no reference to it escapes.
 */
#include "platform/video/SessionStatus.h"

#include <mutex>

namespace platform::video {

namespace {

std::mutex& SessionFaultsMutex() {
  static std::mutex mu;
  return mu;
}

SessionFaults& SessionFaultsSlot() {
  static SessionFaults faults;
  return faults;
}

}  // namespace

void SetSessionFaultsForTesting(const SessionFaults& faults) {
  std::lock_guard<std::mutex> lock(SessionFaultsMutex());
  SessionFaultsSlot() = faults;
}

SessionFaults CurrentSessionFaults() {
  std::lock_guard<std::mutex> lock(SessionFaultsMutex());
  return SessionFaultsSlot();
}

}  // namespace platform::video
