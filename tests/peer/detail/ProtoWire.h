#pragma once
// The loopback peers' own protobuf reader and writer, so no peer links the client's generated
// classes. Covers the wire types the services speak: varint (0), 64-bit (1, skipped), length
// delimited (2) and 32-bit (5, skipped); groups are refused.
//
// SSO bodies of the messaging core are framed: BE32 total length (counting itself), then the
// message.
//
// Thread safety: reentrant.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace peer::detail {

std::string Varint(std::uint64_t v);
std::string VarintField(std::uint32_t field, std::uint64_t v);
std::string BytesField(std::uint32_t field, const std::string& v);
std::string Frame(const std::string& message);
// The message behind a frame whose length is right, or false.
bool Unframe(const std::string& body, std::string* message);

// A bounds-checked reader over `s`, which must outlive it. A short or malformed input makes
// `field` answer false; it never reads past the end.
class ProtoReader {
 public:
  explicit ProtoReader(const std::string& s) : s_(s) {}
  bool done() const { return pos_ >= s_.size(); }
  // One field: its number, wire type and value (varint in `v`, bytes in `bytes`).
  bool field(std::uint32_t* number, int* type, std::uint64_t* v, std::string* bytes);

 private:
  bool varint(std::uint64_t* v);

  const std::string& s_;
  std::size_t pos_ = 0;
};

// Reads `message` field by field, calling `on(number, type, v, bytes)` for each in order; false
// when the message is malformed or `on` refuses a field.
template <class OnField>
bool ForEachField(const std::string& message, OnField&& on) {
  ProtoReader r(message);
  while (!r.done()) {
    std::uint32_t number;
    int type;
    std::uint64_t v = 0;
    std::string bytes;
    if (!r.field(&number, &type, &v, &bytes)) return false;
    if (!on(number, type, v, bytes)) return false;
  }
  return true;
}

// A copy of `value` taken under `mu`: what a peer's getters hand to the test thread.
template <class Mutex, class T>
T LockedCopy(Mutex& mu, const T& value) {
  std::lock_guard<Mutex> lock(mu);
  return value;
}

}  // namespace peer::detail
