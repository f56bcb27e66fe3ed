/*
 * Keeps one lazily created, process-wide object through which other code shares congestion-skip
 * figures and reaches a registered observer. A writer stores the skip flag and frame counts, a
 * reader picks them up as one struct, and the log line about skipping is rate-limited. The
 * remaining calls load the observer pointer once and forward to it, or fall back quietly while
 * none is set. Creation and destruction share one mutex; the values themselves are read and
 * written without it.
 */
#include "MediaEngine/include/CMEInsideParam.h"

#include <mutex>

#include "MediaEngine/include/LogWriter.h"
#include "libOSCpp/SysGetTickCount.h"

namespace {

constexpr std::uint64_t kMeSkipLogSpacingMs = 2001;

// A function-local static is built on first use, so the mutex is ready even if another file's
// static initialiser asks for the instance.
std::mutex& MeInsideParamMutex() {
  static std::mutex mu;
  return mu;
}
CMEInsideParam* g_meInsideParam = nullptr;  // guarded by MeInsideParamMutex()

}  // namespace

CMEInsideParam* CMEInsideParam::GetInstance() {
  std::lock_guard<std::mutex> lock(MeInsideParamMutex());
  if (!g_meInsideParam) {
    g_meInsideParam = new CMEInsideParam();
    AVLOG(1, "unnamed", "CMEInsideParam::GetInstance, new m_pMEInsideParam %p.",
          static_cast<void*>(g_meInsideParam));
  }
  return g_meInsideParam;
}

void CMEInsideParam::DestroyInstance() {
  std::lock_guard<std::mutex> lock(MeInsideParamMutex());
  if (!g_meInsideParam) return;
  AVLOG(1, "unnamed", "CMEInsideParam::DestroyInstance, delete m_pMEInsideParam %p.",
        static_cast<void*>(g_meInsideParam));
  delete g_meInsideParam;
  g_meInsideParam = nullptr;
}

void CMEInsideParam::SetCongestionSkipInfo(bool skip, std::uint32_t framesLeft,
                                           std::uint32_t framesTotal) {
  skip_.store(skip);
  framesLeft_.store(framesLeft);
  framesTotal_.store(framesTotal);
  if (!skip) return;
  std::uint64_t now = VELM_AACLIB_SDK::SysGetTickCount();
  std::uint64_t last = lastSkipLogMs_.load();
  // With the last line at 10000 ms, a call at 12000 is silent and one at 12001 may log.
  if (now - last < kMeSkipLogSpacingMs) return;
  // Threads that loaded the same old time race here; one exchange succeeds and the others leave
  // without logging.
  if (!lastSkipLogMs_.compare_exchange_strong(last, now)) return;
  AVLOG(1, "unnamed", "SetCongestionSkipInfo SkipFlag[%d] LeftFrm[%lu] TotalFrm[%lu]", skip ? 1 : 0,
        static_cast<unsigned long>(framesLeft), static_cast<unsigned long>(framesTotal));
}

MECongestionSkipInfo CMEInsideParam::GetCongestionSkipInfo() const {
  return {skip_.load(), framesLeft_.load(), framesTotal_.load()};
}

void CMEInsideParam::SetObserver(IMEParamCallback* observer) { observer_.store(observer); }

bool CMEInsideParam::GetUDTModeFlag() const {
  IMEParamCallback* o = observer_.load();
  return o ? o->GetUDTModeFlag() != 0 : false;
}

void CMEInsideParam::SetSyncDiff(std::uint64_t tinyId, std::int32_t mainDiff,
                                 std::int32_t minDiff, std::int32_t subDiff) const {
  if (IMEParamCallback* o = observer_.load()) o->SetSyncDiff(tinyId, mainDiff, minDiff, subDiff);
}

// True means that an observer was set and called; it says nothing about what the observer did with
// the four zeros.
bool CMEInsideParam::NotifyVideoBufferOverflow(std::uint64_t senderId) const {
  IMEParamCallback* o = observer_.load();
  if (!o) return false;
  o->SetRecvParam(senderId, 0, 0, 0, 0);
  return true;
}
