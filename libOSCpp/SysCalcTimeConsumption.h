#pragma once
// Scoped timer of an engine operation. Construction derives the method name from the
// operation's full signature ("virtual int VELM_AACLIB_SDK::CEngine::StartEngine()" ->
// "VELM_AACLIB_SDK::CEngine::StartEngine": cut at the last "(", drop everything up to the last
// blank) and the target (the given text, else the part after the last ":"), and notes the start
// in wall-clock milliseconds; the end logs "[Method - %s] [Target - %s] -- %u (MS).\n" under the
// file and line it was made at.
//
// Thread safety: one object per scope and thread.

#include <cstdint>

namespace VELM_AACLIB_SDK {

// "ret type Class::Method(args)" -> "Class::Method" into `out` (at most size - 1 characters).
void get_method_name(const char* signature, char* out, int size);

class CSysCalcTimeConsumption {
 public:
  CSysCalcTimeConsumption(const char* file, int line, const char* signature,
                          const char* target = nullptr);
  ~CSysCalcTimeConsumption();
  CSysCalcTimeConsumption(const CSysCalcTimeConsumption&) = delete;
  CSysCalcTimeConsumption& operator=(const CSysCalcTimeConsumption&) = delete;
  // Logs the elapsed time (the destructor calls it).
  void Tick();
  const char* Method() const { return m_szMethod; }
  const char* Target() const { return m_szTarget; }

 private:
  const char* m_pFile;
  int m_nLine;
  char m_szMethod[256] = {};
  char m_szTarget[256] = {};
  std::int64_t m_llStart = 0;
};

}  // namespace VELM_AACLIB_SDK

// Times the rest of the scope under the operation's signature.
#define VELM_CALC_TIME(signature) \
  ::VELM_AACLIB_SDK::CSysCalcTimeConsumption velmCalcTime(__FILE__, __LINE__, (signature))
