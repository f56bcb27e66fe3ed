#pragma once
// The relay body framing of `OrletInt`'s requests and replies (see OrletInt.h), for any
// generated message type. Internal to the SDK entry.

#include <cstddef>
#include <cstdint>
#include <string>

namespace orlet::orletint_wire {

inline void putBE32(std::string* out, size_t at, uint32_t v) {
  (*out)[at] = static_cast<char>(v >> 24);
  (*out)[at + 1] = static_cast<char>(v >> 16);
  (*out)[at + 2] = static_cast<char>(v >> 8);
  (*out)[at + 3] = static_cast<char>(v);
}

inline uint32_t readBE32(const std::string& d) {
  if (d.size() < 4) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(d.data());
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// N + 4 bytes: the length N + 4, then the message. False when the serializer did not fill
// exactly N bytes (nothing may be sent then).
template <typename Message>
bool frameMessage(const Message& m, std::string* out) {
  const size_t n = m.ByteSizeLong();
  if (n > 0xFFFFFFFBu) return false;
  out->assign(n + 4, '\0');
  if (!m.SerializeToArray(out->data() + 4, static_cast<int>(n))) return false;
  putBE32(out, 0, static_cast<uint32_t>(n + 4));
  return true;
}

// Parses the bytes after the 4-byte prefix; false for a reply shorter than the prefix or one
// that does not parse. The prefix's value is not checked.
template <typename Message>
bool parseReply(const std::string& d, Message* m) {
  if (d.size() < 4) return false;
  return m->ParseFromArray(d.data() + 4, static_cast<int>(d.size() - 4));
}

}  // namespace orlet::orletint_wire
