#pragma once
// One state trace line, written when a setting or a recorded value changes:
//   "<line> PM <object>|M|<tag>" then, per field, " <address>|V|<name>|<value>"
// with the value as "|%d", "|%lu", "|%f", "|'%s'" ("null" for none) or "|true"/"|false". The line holds
// at most 511 characters; appends past that stop silently. It goes out once, through
// `SysLogPrint` at level 2 (source "libOSCpp/log_trace", line 293): at `Output` or, when that
// never ran, at destruction.
// Thread safety: a trace lives on the writing thread's stack.

#include <cstdint>

namespace VELM_AACLIB_SDK {

class CLogTrace {
 public:
  CLogTrace(int sourceLine, const void* object, const char* tag);
  ~CLogTrace();
  CLogTrace(const CLogTrace&) = delete;
  CLogTrace& operator=(const CLogTrace&) = delete;

  // " <address>|V|<name>"; -1 when the line is already full.
  int AddName(const void* value, const char* name);
  void AddBool(const bool* value, const char* name);
  void AddString(const char* const* value, const char* name);
  void AddInt(const int* value, const char* name);
  void AddShort(const std::int16_t* value, const char* name);
  // "|%f".
  void AddFloat(const float* value, const char* name);
  void AddULong(const unsigned long* value, const char* name);
  void Output();

  const char* Text() const { return m_szLine; }
  std::uint64_t StartMs() const { return m_uStartMs; }

 private:
  void Append(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool Full() const { return m_nLength >= kMaxChars; }

  static constexpr int kMaxChars = 511;
  char m_szLine[kMaxChars + 1] = {};
  int m_nLength = 0;
  bool m_bOutputDone = false;
  std::uint64_t m_uStartMs = 0;
};

}  // namespace VELM_AACLIB_SDK
