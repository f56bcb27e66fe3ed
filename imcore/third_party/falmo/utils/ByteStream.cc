/*
 * Moves values and length-prefixed runs between memory and a byte stream, and adds small hex,
 * integer, text and search helpers. The public readers and writers are mostly thin wrappers that
 * fix the type and byte order of a few templates. Operations made of a prefix and a run work on
 * copies of the cursor and count and store them back once both parts have succeeded. A writer's
 * null count is handed down unchanged, because it selects a different length rule for runs.
 */
#include "imcore/third_party/falmo/utils/ByteStream.h"

#include <cstring>

#include "platform/Crypto.h"

namespace openfalmo::bytes {
namespace {

// Compares before subtracting because the count is unsigned: with 3 left and 4 wanted it returns
// false and keeps 3, where a plain subtraction would wrap to a huge count.
bool take(size_t& left, size_t n) {
  if (left < n) return false;
  left -= n;
  return true;
}

template <typename T>
int readValue(const uint8_t*& p, size_t& left, T* v, bool bigEndian) {
  // The null checks come first, so a missing pointer fails before take() can change `left`.
  if (p == nullptr || v == nullptr || !take(left, sizeof(T))) return -1;
  if (bigEndian) {
    T x = 0;
    // Each step pushes earlier bytes up: 0x12, 0x34 gives 0x12, then 0x1234, whatever the host's
    // byte order.
    for (size_t i = 0; i < sizeof(T); ++i) x = static_cast<T>((x << 8) | p[i]);
    *v = x;
  } else {
    // Copied rather than dereferenced, since the cursor may stand at any alignment.
    std::memcpy(v, p, sizeof(T));
  }
  p += sizeof(T);
  return 0;
}

template <typename T>
int writeValue(uint8_t*& p, size_t* left, T v, bool bigEndian) {
  if (p == nullptr) return -1;
  if (left != nullptr && !take(*left, sizeof(T))) return -1;
  if (bigEndian) {
    // Highest byte first: for a 32-bit value the shifts are 24, 16, 8 and 0.
    for (size_t i = 0; i < sizeof(T); ++i)
      p[i] = static_cast<uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
  } else {
    std::memcpy(p, &v, sizeof(T));
  }
  p += sizeof(T);
  return 0;
}

// The run after a prefix already read: copied bounded into buf, skipped whole.
int readRun(const uint8_t*& p, size_t& left, size_t run, char* buf, size_t bufSize) {
  if (run > left) return -2;
  // A zero `bufSize` must skip this block, as bufSize - 1 would wrap. A run of 10 into a buffer of
  // 4 stores 3 bytes and a NUL, yet the cursor still moves by 10.
  if (buf != nullptr && bufSize > 0) {
    const size_t n = run < bufSize - 1 ? run : bufSize - 1;
    std::memcpy(buf, p, n);
    buf[n] = '\0';
  }
  p += run;
  left -= run;
  return 0;
}

int readString16Impl(const uint8_t*& p, size_t& left, char* buf, size_t bufSize, uint16_t* runLen,
                     bool bigEndian) {
  // The copies let a run that does not fit give its prefix back: `p` then still points at the
  // prefix, and a retry with more data starts from the same place.
  const uint8_t* q = p;
  size_t l = left;
  uint16_t n = 0;
  if (int r = readValue(q, l, &n, bigEndian); r != 0) return r;
  if (int r = readRun(q, l, n, buf, bufSize); r != 0) return r;
  p = q;
  left = l;
  // This is the full length, not the copied one, so a caller can detect a cut string by comparing
  // it with `bufSize`.
  if (runLen) *runLen = n;
  return 0;
}

bool runFits(const size_t* left, size_t len) {
  return left != nullptr ? len <= *left : len <= kMaxUncheckedRun;
}

template <typename Prefix>
int writePrefixed(uint8_t*& p, size_t* left, const void* data, size_t len, bool bigEndian) {
  // ~Prefix{0} is computed as int and gives -1; the cast back turns it into 255 or 65535, the
  // largest length the prefix can hold.
  if (len > static_cast<Prefix>(~Prefix{0})) return -2;
  uint8_t* q = p;
  size_t l = left ? *left : 0;
  // A null `left` has to stay null for writeBytes to apply the fixed cap; passing &l would make
  // every run look too long for 0 bytes.
  size_t* lp = left ? &l : nullptr;
  // If the run fails after this, the prefix bytes are already in the buffer, but the caller's
  // cursor still stands in front of them.
  if (int r = writeValue(q, lp, static_cast<Prefix>(len), bigEndian); r != 0) return r;
  if (int r = writeBytes(q, lp, data, len); r != 0) return r;
  p = q;
  if (left) *left = l;
  return 0;
}

int hexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

int readU8(const uint8_t*& p, size_t& left, uint8_t* v) { return readValue(p, left, v, true); }
int readU16(const uint8_t*& p, size_t& left, uint16_t* v) { return readValue(p, left, v, true); }
int readU32(const uint8_t*& p, size_t& left, uint32_t* v) { return readValue(p, left, v, true); }
int readU16Host(const uint8_t*& p, size_t& left, uint16_t* v) {
  return readValue(p, left, v, false);
}
int readU32Host(const uint8_t*& p, size_t& left, uint32_t* v) {
  return readValue(p, left, v, false);
}

int readString16(const uint8_t*& p, size_t& left, char* buf, size_t bufSize, uint16_t* runLen) {
  return readString16Impl(p, left, buf, bufSize, runLen, true);
}
int readString16Host(const uint8_t*& p, size_t& left, char* buf, size_t bufSize, uint16_t* runLen) {
  return readString16Impl(p, left, buf, bufSize, runLen, false);
}
int readString8(const uint8_t*& p, size_t& left, char* buf, size_t bufSize) {
  const uint8_t* q = p;
  size_t l = left;
  uint8_t n = 0;
  if (int r = readValue(q, l, &n, true); r != 0) return r;
  if (int r = readRun(q, l, n, buf, bufSize); r != 0) return r;
  p = q;
  left = l;
  return 0;
}

int readView16(const uint8_t*& p, size_t& left, const uint8_t** view, uint16_t* len) {
  const uint8_t* q = p;
  size_t l = left;
  uint16_t n = 0;
  if (int r = readValue(q, l, &n, true); r != 0) return r;
  // Compared with what is left after the prefix, not before it. The view given out is valid only
  // as long as the caller's stream buffer.
  if (n > l) return -2;
  if (view) *view = q;
  if (len) *len = n;
  p = q + n;
  left = l - n;
  return 0;
}

int writeU8(uint8_t*& p, size_t* left, uint8_t v) { return writeValue(p, left, v, true); }
int writeU16(uint8_t*& p, size_t* left, uint16_t v) { return writeValue(p, left, v, true); }
int writeU32(uint8_t*& p, size_t* left, uint32_t v) { return writeValue(p, left, v, true); }
int writeU8Host(uint8_t*& p, size_t* left, uint8_t v) { return writeValue(p, left, v, false); }
int writeU16Host(uint8_t*& p, size_t* left, uint16_t v) { return writeValue(p, left, v, false); }
int writeU32Host(uint8_t*& p, size_t* left, uint32_t v) { return writeValue(p, left, v, false); }

int writeBytes(uint8_t*& p, size_t* left, const void* data, size_t len) {
  if (p == nullptr || (data == nullptr && len > 0)) return -1;
  if (!runFits(left, len)) return -2;
  // An empty run may come with null data, which memcpy does not accept even for zero bytes.
  if (len > 0) std::memcpy(p, data, len);
  p += len;
  if (left) *left -= len;
  return 0;
}

int writeBytes16(uint8_t*& p, size_t* left, const void* data, size_t len) {
  return writePrefixed<uint16_t>(p, left, data, len, true);
}
int writeBytes8(uint8_t*& p, size_t* left, const void* data, size_t len) {
  return writePrefixed<uint8_t>(p, left, data, len, true);
}
int writeBytes16Host(uint8_t*& p, size_t* left, const void* data, size_t len) {
  return writePrefixed<uint16_t>(p, left, data, len, false);
}

void putU16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
}
void putU32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void reverse2(const void* in, void* out) {
  const auto* s = static_cast<const uint8_t*>(in);
  auto* d = static_cast<uint8_t*>(out);
  // Both bytes are read before either is written, so `in` and `out` may be the same address;
  // reverse4 gets the same effect from its temporary array.
  const uint8_t a = s[0], b = s[1];
  d[0] = b;
  d[1] = a;
}
void reverse4(const void* in, void* out) {
  const auto* s = static_cast<const uint8_t*>(in);
  auto* d = static_cast<uint8_t*>(out);
  uint8_t t[4] = {s[3], s[2], s[1], s[0]};
  std::memcpy(d, t, 4);
}

std::string hexUpper(const std::string& s) {
  return platform::crypto::hexUpper(s.data(), s.size());
}

int hexLowerInto(const void* data, size_t len, char* out, size_t outSize) {
  if (data == nullptr || out == nullptr || outSize < 2 * len) return -1;
  const std::string hex = platform::crypto::hexLower(data, len);
  std::memcpy(out, hex.data(), hex.size());
  // With `outSize` exactly 2 * len the text is complete but has no NUL, so the caller must rely on
  // the length.
  if (outSize > hex.size()) out[hex.size()] = '\0';
  return 0;
}

uint8_t hexPair(char hi, char lo) {
  // For example '4' and 'F' give 4 << 4 | 15, which is 0x4F.
  return static_cast<uint8_t>((hexNibble(hi) << 4) | hexNibble(lo));
}

size_t hexDecode(const char* text, size_t len, uint8_t* out) {
  if (text == nullptr || out == nullptr) return 0;
  const size_t n = len / 2;
  for (size_t i = 0; i < n; ++i) out[i] = hexPair(text[2 * i], text[2 * i + 1]);
  return n;
}

std::string byteHex(uint8_t b) { return platform::crypto::hexLower(&b, 1); }

uint32_t absValue(int32_t v) {
  // Negating as unsigned is defined for every input: -5 converts to 4294967291, and 0 minus that
  // wraps to 5.
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}
// Only positive values are negated, because each of them has a negative counterpart while
// INT32_MIN has no positive one.
int32_t negAbsValue(int32_t v) { return v > 0 ? -v : v; }

bool endsWith(const std::string& s, const std::string& suffix) {
  // The size test guards the subtraction below from wrapping; an empty suffix matches any string.
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void trimInPlace(std::string& s) {
  static const char kSpace[] = " \t\r\n";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  // Some character survives at this point, so the search cannot return npos. For " ab " `first` is
  // 1, this cut leaves " ab" and the next one leaves "ab".
  s.erase(s.find_last_not_of(kSpace) + 1);
  s.erase(0, first);
}

size_t splitFirst(const std::string& text, const std::string& pattern, char* buf, size_t bufSize) {
  // find() would report an empty pattern at position 0; here it counts as absent, so the whole
  // text is the head.
  size_t at = pattern.empty() ? std::string::npos : text.find(pattern);
  const size_t headLen = at == std::string::npos ? text.size() : at;
  if (buf != nullptr && bufSize > 0) {
    const size_t n = headLen < bufSize - 1 ? headLen : bufSize - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
  }
  // "k=v" split at "=" copies "k" and returns 2. A pattern that ends the text returns the text's
  // length too, so the result alone does not tell it from a missing one.
  return at == std::string::npos ? text.size() : at + pattern.size();
}

const void* binarySearch(const void* key, const void* base, size_t count, size_t size,
                         int (*compare)(const void*, const void*), bool* found) {
  if (found) *found = false;
  if (base == nullptr || compare == nullptr || size == 0) return nullptr;
  const auto* b = static_cast<const uint8_t*>(base);
  size_t lo = 0, hi = count;  // the answer lies in [lo, hi]
  while (lo < hi) {
    // Written as an offset from `lo` so that the sum cannot overflow. Among equal elements the
    // first one probed is returned, not necessarily the lowest.
    const size_t mid = lo + (hi - lo) / 2;
    const int c = compare(key, b + mid * size);
    if (c == 0) {
      if (found) *found = true;
      return b + mid * size;
    }
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // With 10, 20, 30 and key 25, `lo` goes to 2, then `hi` drops to 2, and 30 is returned; key 35
  // ends with `lo` at 3, past the end, hence nullptr.
  return lo < count ? b + lo * size : nullptr;
}

}  // namespace openfalmo::bytes
