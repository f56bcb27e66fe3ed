#pragma once
// Turns a tag into the record that reads or writes it (one static table). Tags outside the table
// get a base record, whose decoder skips the value. 0x124 and 0x128 come back filled from the
// platform information, 0x145 and 0x16e as bytes records holding the device GUID and name.
//
// Threads: the login SDK's serial run queue.

#include <cstdint>
#include <string>

#include "login/tlv/Tessel64_OstrelTlv.h"

namespace gant {

class Tessel64_OstrelTlvFactory {
 public:
  // Never null.
  static TlvPtr initTlvWithTag(std::uint16_t tag);
  // For 0x108: a bytes record holding the user's key-store identifier, or null when there is
  // none (or it is empty). For any other tag: a base record with that tag.
  static TlvPtr initTlvWithTag(std::uint16_t tag, const std::string& user);

  enum class Kind { kBase, kConcrete, kBytes, kText, kPlatformFilled };
  // What the table says for `tag` (tests walk the table with it).
  static Kind kindOfTag(std::uint16_t tag);
};

}  // namespace gant
