#pragma once
// Protobuf request bodies as text for the group tests.

#include <cstdint>
#include <string>

#include "tests/peer/detail/ProtoWire.h"

namespace orlet::testing {

// A request as "field:value …" in wire order: numbers as they are, printable bytes quoted,
// nested messages in braces, other bytes as hex.
inline std::string groupWireDump(const std::string& msg) {
  peer::detail::ProtoReader r(msg);
  std::string out;
  while (!r.done()) {
    uint32_t n = 0;
    int type = 0;
    uint64_t v = 0;
    std::string b;
    if (!r.field(&n, &type, &v, &b)) return "!";
    if (!out.empty()) out += " ";
    out += std::to_string(n) + ":";
    if (type == 0) {
      out += std::to_string(v);
    } else if (type == 2) {
      bool printable = true;
      for (unsigned char c : b) printable = printable && c >= 0x20 && c < 0x7f;
      std::string inner = printable ? std::string() : groupWireDump(b);
      if (printable) {
        out += "'" + b + "'";
      } else if (inner != "!") {
        out += "{" + inner + "}";
      } else {
        static const char* kHex = "0123456789abcdef";
        out += "x";
        for (unsigned char c : b) out += std::string{kHex[c >> 4], kHex[c & 15]};
      }
    } else {
      out += "?";
    }
  }
  return out;
}

}  // namespace orlet::testing
