/*
 * Times a scope and logs the result under the given file and line. The constructor cuts the method
 * name out of the signature, settles the target and takes the start time last; the destructor logs
 * through `Tick`. The file pointer is stored, not copied, so its text must outlive the object.
 */
#include "libOSCpp/SysCalcTimeConsumption.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"

namespace VELM_AACLIB_SDK {

void get_method_name(const char* signature, char* out, int size) {
  if (out == nullptr || size <= 0) return;
  out[0] = '\0';
  if (signature == nullptr) return;
  std::string s(signature);
  const auto paren = s.rfind('(');
  // Arguments go first because they may contain blanks: "int A::B(int a, int b)" becomes "int
  // A::B", then "A::B".
  if (paren != std::string::npos) s.erase(paren);
  const auto blank = s.rfind(' ');
  if (blank != std::string::npos) s.erase(0, blank + 1);
  std::snprintf(out, static_cast<std::size_t>(size), "%s", s.c_str());
}

CSysCalcTimeConsumption::CSysCalcTimeConsumption(const char* file, int line,
                                                 const char* signature, const char* target)
    : m_pFile(file), m_nLine(line) {
  get_method_name(signature, m_szMethod, sizeof m_szMethod);
  if (target != nullptr && target[0] != '\0') {
    std::snprintf(m_szTarget, sizeof m_szTarget, "%s", target);
  } else {
    const char* colon = std::strrchr(m_szMethod, ':');
    std::snprintf(m_szTarget, sizeof m_szTarget, "%s", colon != nullptr ? colon + 1 : m_szMethod);
  }
  m_llStart = SysGetWallClockMs();
}

CSysCalcTimeConsumption::~CSysCalcTimeConsumption() { Tick(); }

// Does not stop the timer: after a manual call the destructor logs again, from the same start.
void CSysCalcTimeConsumption::Tick() {
  const auto elapsed = static_cast<unsigned>(SysGetWallClockMs() - m_llStart);
  SysLogPrint(2, m_pFile, m_nLine, "[Method - %s] [Target - %s] -- %u (MS).\n", m_szMethod,
              m_szTarget, elapsed);
}

}  // namespace VELM_AACLIB_SDK
