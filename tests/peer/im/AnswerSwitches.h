#pragma once
// What the messaging peers' answers share: the error head of a refusal, and the switches that
// spoil a command's next answer.
//
// Thread safety: plain values; each peer guards its switches with its own lock.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "tests/peer/detail/ProtoWire.h"

namespace peer::im {

// A refusal: field 1 { 1: code, 2: text }.
inline std::string AnswerError(std::uint32_t code, const std::string& text) {
  return detail::BytesField(1, detail::VarintField(1, code) + detail::BytesField(2, text));
}

// Switches for the next answer only. Of several set, dropping wins over a body that does not
// parse, which wins over an error.
struct AnswerSwitches {
  std::optional<std::pair<std::uint32_t, std::string>> fail;
  bool malformed = false;
  bool drop = false;

  // True when a switch is set; `*reply` is then what goes back instead (nothing: dropped).
  bool Apply(std::optional<std::string>* reply) const {
    if (drop) {
      reply->reset();
      return true;
    }
    if (malformed) {
      *reply = std::string("\xff\xff\xff", 3);
      return true;
    }
    if (fail) {
      *reply = AnswerError(fail->first, fail->second);
      return true;
    }
    return false;
  }
};

}  // namespace peer::im
