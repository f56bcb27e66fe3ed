#pragma once
// The framework's dictionaries: text keys; decimal texts, byte buffers or numbers as values.
// One type serves the request records, the packet states and every other record passed
// between the access layer and the framework.
//
// Readers are lenient in the way the callers rely on: a missing key reads as "" or 0; a number
// stored as text is read with its leading decimal integer ("12abc" → 12, "abc" → 0).

#include <cstdint>
#include <string>

#include "platform/Value.h"

namespace harl {

using Dict = platform::ValueMap;
using Bytes = platform::Bytes;

// Text value ("" when absent; a number is printed in decimal; bytes are taken as text).
std::string DictString(const Dict& d, const std::string& key);
// Byte value (empty when absent; a text is taken as its bytes).
Bytes DictBytes(const Dict& d, const std::string& key);
// Integer value (0 when absent or unreadable).
std::int64_t DictInt(const Dict& d, const std::string& key);
bool DictHas(const Dict& d, const std::string& key);

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string FromBytes(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace harl
