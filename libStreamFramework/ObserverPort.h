#pragma once
// The data observer as the engine core sees it: the operations the engine's nodes and the engine
// state call on the process-wide observer. The observer registers itself here when it is
// created and clears the registration when it is destroyed; with none registered every data
// source counts as off and callers skip the call. Tests register fakes.
//
// Thread safety: `GetInstance` and `SetInstance` from any thread; the observer's own operations
// say what they guard.

namespace VELM_AACLIB_SDK {

class CObserverPort {
 public:
  virtual ~CObserverPort() = default;

  // Re-creates the loopback source's ring with `size` bytes (kept when the size is unchanged).
  virtual void ReInitRingbufSize(int size) = 0;
  // The status line of data source `src` (0..12) for the statistics text.
  virtual const char* FormatSrcStatLine(int src) = 0;

  static CObserverPort* GetInstance();
  static void SetInstance(CObserverPort* observer);
};

}  // namespace VELM_AACLIB_SDK
