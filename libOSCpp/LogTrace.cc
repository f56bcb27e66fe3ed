/*
 * Collects a trace line in a fixed buffer and prints it once. The constructor writes the opening
 * part, and each typed adder goes through `AddName` for address and name before it appends the
 * value. All text passes through `Append`, which alone moves the length. The destructor prints the
 * line if `Output` has not.
 */
#include "libOSCpp/LogTrace.h"

#include <cstdarg>
#include <cstdio>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"

namespace VELM_AACLIB_SDK {

CLogTrace::CLogTrace(int sourceLine, const void* object, const char* tag)
    : m_uStartMs(SysGetTickCount()) {
  Append("%d PM %p|M|%s", sourceLine, object, tag != nullptr ? tag : "null");
}

CLogTrace::~CLogTrace() {
  if (!m_bOutputDone) Output();
}

void CLogTrace::Append(const char* format, ...) {
  if (Full()) return;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(m_szLine + m_nLength, sizeof m_szLine - m_nLength, format, args);
  va_end(args);
  if (n < 0) return;
  // `vsnprintf` returns the length the full text would have had, hence the clamp. At 500
  // characters a 20-character text stores 11, the sum is 520, and the length becomes 511.
  m_nLength += n;
  if (m_nLength > kMaxChars) m_nLength = kMaxChars;
}

int CLogTrace::AddName(const void* value, const char* name) {
  if (Full()) return -1;
  Append(" %p|V|%s", value, name != nullptr ? name : "null");
  return 0;
}

void CLogTrace::AddBool(const bool* value, const char* name) {
  // A null value still leaves its address and name in the line, just without a value part.
  if (AddName(value, name) != 0 || value == nullptr) return;
  Append("|%s", *value ? "true" : "false");
}

void CLogTrace::AddString(const char* const* value, const char* name) {
  if (AddName(value, name) != 0 || value == nullptr) return;
  Append("|'%s'", *value != nullptr ? *value : "null");
}

void CLogTrace::AddInt(const int* value, const char* name) {
  if (AddName(value, name) != 0 || value == nullptr) return;
  Append("|%d", *value);
}

void CLogTrace::AddFloat(const float* value, const char* name) {
  if (AddName(value, name) != 0 || value == nullptr) return;
  Append("|%f", static_cast<double>(*value));
}

void CLogTrace::AddShort(const std::int16_t* value, const char* name) {
  if (AddName(value, name) != 0 || value == nullptr) return;
  Append("|%d", *value);
}

void CLogTrace::AddULong(const unsigned long* value, const char* name) {
  if (AddName(value, name) != 0 || value == nullptr) return;
  Append("|%lu", *value);
}

void CLogTrace::Output() {
  if (m_bOutputDone) return;
  m_bOutputDone = true;
  // Passed as an argument, so a percent sign in a tag or value is not taken as a format.
  SysLogPrint(2, "libOSCpp/log_trace", 293, "%s", m_szLine);
}

}  // namespace VELM_AACLIB_SDK
