#include "login/TesselHelpers.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/Crypto.h"
#include "platform/Tea.h"

namespace gant {
namespace {

// With a count: false when fewer than `need` bytes remain. Without one: always room.
bool hasRoom(const std::int32_t* left, std::uint32_t need) {
  return left == nullptr || (*left >= 0 && static_cast<std::uint32_t>(*left) >= need);
}

void consume(std::int32_t* left, std::uint32_t n) {
  if (left) *left -= static_cast<std::int32_t>(n);
}

// Reads a fixed-size big-endian value.
template <typename T>
int getFixed(const std::uint8_t** cur, std::int32_t* left, T* out) {
  if (!hasRoom(left, sizeof(T))) return -1;
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | (*cur)[i]);
  *out = v;
  *cur += sizeof(T);
  consume(left, sizeof(T));
  return 0;
}

template <typename T>
int putFixed(std::uint8_t** cur, std::int32_t* left, T value) {
  if (!hasRoom(left, sizeof(T))) return -1;
  for (size_t i = 0; i < sizeof(T); ++i) {
    (*cur)[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
  }
  *cur += sizeof(T);
  consume(left, sizeof(T));
  return 0;
}

// The variable part of a length-prefixed text or byte reader. `capacity` is the buffer size;
// `terminate` keeps one byte for a zero. `checkWithoutCount`: without a count, -2 when the
// capacity is below n.
int getVariable(const std::uint8_t** cur, std::int32_t* left, std::uint32_t n, std::uint8_t* out,
                std::uint32_t capacity, bool terminate, bool checkWithoutCount) {
  if (left != nullptr) {
    if (!hasRoom(left, n)) return -2;
  } else if (checkWithoutCount && capacity < n) {
    return -2;
  }
  std::uint32_t room = terminate ? (capacity > 0 ? capacity - 1 : 0) : capacity;
  std::uint32_t copy = n < room ? n : room;
  if (out != nullptr && copy > 0) std::memcpy(out, *cur, copy);
  if (terminate && out != nullptr && capacity > 0) out[copy] = 0;
  *cur += n;
  consume(left, n);
  return 0;
}

int putVariable(std::uint8_t** cur, std::int32_t* left, const std::uint8_t* bytes,
                std::uint32_t length) {
  if (left != nullptr ? !hasRoom(left, length) : length > kUncheckedWriteLimit) return -2;
  if (length > 0) std::memcpy(*cur, bytes, length);
  *cur += length;
  consume(left, length);
  return 0;
}

constexpr char kStarAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-";
constexpr char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890";
constexpr char kDigits[] = "1234567890";

int starValue(char c) {
  if (c == ' ') c = '*';
  const char* p = c ? std::strchr(kStarAlphabet, c) : nullptr;
  return p ? static_cast<int>(p - kStarAlphabet) : -1;
}

}  // namespace

int get_u8(const std::uint8_t** cur, std::int32_t* left, std::uint8_t* out) {
  return getFixed(cur, left, out);
}
int get_u16(const std::uint8_t** cur, std::int32_t* left, std::uint16_t* out) {
  return getFixed(cur, left, out);
}
int get_u32(const std::uint8_t** cur, std::int32_t* left, std::uint32_t* out) {
  return getFixed(cur, left, out);
}
int get_u64(const std::uint8_t** cur, std::int32_t* left, std::uint64_t* out) {
  if (cur == nullptr || *cur == nullptr || out == nullptr) return -1;
  return getFixed(cur, left, out) == 0 ? 0 : -2;
}

int get_str_lv16(const std::uint8_t** cur, std::int32_t* left, char* text, std::uint32_t capacity) {
  std::uint16_t n = 0;
  if (get_u16(cur, left, &n) != 0) return -1;
  return getVariable(cur, left, n, reinterpret_cast<std::uint8_t*>(text), capacity, true, true);
}

int get_bytes_lv16(const std::uint8_t** cur, std::int32_t* left, std::uint8_t* out,
                   std::uint32_t capacity) {
  std::uint16_t n = 0;
  if (get_u16(cur, left, &n) != 0) return -1;
  return getVariable(cur, left, n, out, capacity, false, true);
}

int get_str_lv8(const std::uint8_t** cur, std::int32_t* left, char* text, std::uint32_t capacity) {
  std::uint8_t n = 0;
  if (get_u8(cur, left, &n) != 0) return -1;
  return getVariable(cur, left, n, reinterpret_cast<std::uint8_t*>(text), capacity, true, true);
}

int get_str_lv8_len(const std::uint8_t** cur, std::int32_t* left, char* text,
                    std::uint32_t* capacity) {
  std::uint8_t n = 0;
  if (get_u8(cur, left, &n) != 0) return -1;
  int rc = getVariable(cur, left, n, reinterpret_cast<std::uint8_t*>(text), *capacity, true, false);
  if (rc == 0) *capacity = n;
  return rc;
}

int get_str_lv16_len(const std::uint8_t** cur, std::int32_t* left, char* text,
                     std::uint32_t* capacity) {
  std::uint16_t n = 0;
  if (get_u16(cur, left, &n) != 0) return -1;
  int rc = getVariable(cur, left, n, reinterpret_cast<std::uint8_t*>(text), *capacity, true, false);
  if (rc == 0) *capacity = n;
  return rc;
}

int put_u8(std::uint8_t** cur, std::int32_t* left, std::uint8_t value) {
  return putFixed(cur, left, value);
}
int put_u16(std::uint8_t** cur, std::int32_t* left, std::uint16_t value) {
  return putFixed(cur, left, value);
}
int put_u32(std::uint8_t** cur, std::int32_t* left, std::uint32_t value) {
  return putFixed(cur, left, value);
}
int put_u64(std::uint8_t** cur, std::int32_t* left, std::uint64_t value) {
  if (cur == nullptr || *cur == nullptr) return -1;
  return putFixed(cur, left, value) == 0 ? 0 : -2;
}

void append_be(std::vector<std::uint8_t>* out, std::uint64_t value, int n) {
  for (int i = n - 1; i >= 0; --i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

int put_bytes(std::uint8_t** cur, std::int32_t* left, const std::uint8_t* bytes,
              std::uint32_t length) {
  return putVariable(cur, left, bytes, length);
}

int put_bytes_lv16(std::uint8_t** cur, std::int32_t* left, const std::uint8_t* bytes,
                   std::uint32_t length) {
  if (length > 0xFFFF) return -2;
  if (put_u16(cur, left, static_cast<std::uint16_t>(length)) != 0) return -1;
  return putVariable(cur, left, bytes, length);
}

int put_bytes_lv8(std::uint8_t** cur, std::int32_t* left, const std::uint8_t* bytes,
                  std::uint32_t length) {
  if (length > 0xFF) return -2;
  if (put_u8(cur, left, static_cast<std::uint8_t>(length)) != 0) return -1;
  return putVariable(cur, left, bytes, length);
}

std::uint64_t swap_u64(std::uint64_t v) { return __builtin_bswap64(v); }

const char* split_at(char* out, std::size_t size, const char* text, const char* separator) {
  const char* hit = std::strstr(text, separator);
  std::size_t partLen = hit ? static_cast<std::size_t>(hit - text) : std::strlen(text);
  if (out != nullptr && size > 0) {
    std::size_t n = partLen < size - 1 ? partLen : size - 1;
    std::memcpy(out, text, n);
    out[n] = 0;
  }
  return hit ? hit + std::strlen(separator) : text + partLen;
}

char* trim_space(char* text) {
  auto isSpace = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
  std::size_t len = std::strlen(text);
  while (len > 0 && isSpace(text[len - 1])) text[--len] = 0;
  std::size_t start = 0;
  while (start < len && isSpace(text[start])) ++start;
  if (start > 0) std::memmove(text, text + start, len - start + 1);
  return text;
}

const void* binary_search(const void* key, const void* base, std::size_t count,
                          std::size_t elementSize, int* found,
                          int (*compare)(const void*, const void*)) {
  const auto* bytes = static_cast<const std::uint8_t*>(base);
  std::size_t lo = 0, hi = count;
  if (found) *found = 0;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    int c = compare(key, bytes + mid * elementSize);
    if (c == 0) {
      if (found) *found = 1;
      return bytes + mid * elementSize;
    }
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo < count ? bytes + lo * elementSize : nullptr;
}

int hex_to_bytes(const char* text, std::size_t length, std::uint8_t* out, std::uint32_t* capacity) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::uint32_t written = 0;
  for (std::size_t i = 0; i + 2 <= length && written < *capacity; i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out[written++] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  *capacity = written;
  return 0;
}

std::string bytes_to_hex(const std::uint8_t* bytes, std::size_t first, std::size_t count) {
  std::size_t maxBytes = kHexTextLimit / 2;
  if (count > maxBytes) count = maxBytes;
  std::string text = platform::crypto::hexLower(bytes + first, count);
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string hex_dump(const std::uint8_t* bytes, std::size_t length) {
  static constexpr char kDigitsUpper[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    std::size_t c = i % 16;
    if (c == 0) {
      char head[8];
      std::snprintf(head, sizeof head, "%04hX: ", static_cast<unsigned short>(i));
      out += head;
    }
    out += kDigitsUpper[bytes[i] >> 4];
    out += kDigitsUpper[bytes[i] & 15];
    if (c == 3 || c == 11) {
      out += " - ";
    } else if (c == 7) {
      out += " | ";
    } else if (c == 15) {
      out += '\n';
    } else {
      out += ' ';
    }
    if (out.size() >= kHexDumpLimit) {
      out.resize(kHexDumpLimit);
      break;
    }
  }
  return out;
}

int base64_encode(const std::uint8_t* bytes, std::uint32_t length, char* out,
                  std::uint32_t* capacity) {
  std::uint64_t need = 4ull * ((length + 2ull) / 3) + 1;
  if (*capacity < need) {
    *capacity = 0;
    return -1;
  }
  std::string text = platform::crypto::base64Encode(bytes, length);
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = 0;
  *capacity = static_cast<std::uint32_t>(text.size());
  return 0;
}

int base64_decode(const char* text, std::uint32_t length, std::uint8_t* out,
                  std::uint32_t* capacity) {
  if (*capacity < length / 4 * 3) {
    *capacity = 0;
    return -1;
  }
  if (length % 4 != 0) {
    *capacity = 0;
    return -2;
  }
  platform::crypto::Bytes bytes;
  if (!platform::crypto::base64Decode(std::string_view(text, length), &bytes)) {
    *capacity = 0;
    return -3;
  }
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  *capacity = static_cast<std::uint32_t>(bytes.size());
  return 0;
}

int base64_encode_star(const std::uint8_t* bytes, std::uint32_t length, char* out,
                       std::uint32_t* capacity) {
  std::uint64_t need = 4ull * ((length + 2ull) / 3) + 1;
  if (*capacity < need) return -1;
  std::uint32_t o = 0;
  for (std::uint32_t i = 0; i < length; i += 3) {
    std::uint32_t rest = length - i;
    std::uint32_t group = bytes[i] << 16;
    if (rest > 1) group |= bytes[i + 1] << 8;
    if (rest > 2) group |= bytes[i + 2];
    out[o++] = kStarAlphabet[(group >> 18) & 63];
    out[o++] = kStarAlphabet[(group >> 12) & 63];
    out[o++] = rest > 1 ? kStarAlphabet[(group >> 6) & 63] : '_';
    out[o++] = rest > 2 ? kStarAlphabet[group & 63] : '_';
  }
  out[o] = 0;
  *capacity = o;
  return 0;
}

int base64_decode_star(const char* text, std::uint32_t length, std::uint8_t* out,
                       std::uint32_t* capacity) {
  if (*capacity <= length) return -1;
  std::uint32_t o = 0;
  int quartet[4];
  int q = 0;
  for (std::uint32_t i = 0; i < length && text[i] != 0; ++i) {
    char c = text[i];
    if (c == '_') {
      if (q < 2) return -1;
      break;
    }
    int v = starValue(c);
    if (v < 0) continue;
    quartet[q++] = v;
    if (q == 4) {
      std::uint32_t g = quartet[0] << 18 | quartet[1] << 12 | quartet[2] << 6 | quartet[3];
      out[o++] = static_cast<std::uint8_t>(g >> 16);
      out[o++] = static_cast<std::uint8_t>(g >> 8);
      out[o++] = static_cast<std::uint8_t>(g);
      q = 0;
    }
  }
  if (q == 1) return -1;
  if (q >= 2) {
    std::uint32_t g = quartet[0] << 18 | quartet[1] << 12 | (q > 2 ? quartet[2] << 6 : 0);
    out[o++] = static_cast<std::uint8_t>(g >> 16);
    if (q == 3) out[o++] = static_cast<std::uint8_t>(g >> 8);
  }
  out[o] = 0;
  *capacity = o;
  return 0;
}

bool random_bytes(std::uint8_t* buffer, std::size_t length) {
  try {
    platform::crypto::randomBytes(buffer, length);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool random_alnum(char* buffer, std::size_t length) {
  if (!random_bytes(reinterpret_cast<std::uint8_t*>(buffer), length)) return false;
  // Index 62 (the alphabet's terminator) becomes "1", so no zero byte ever appears.
  for (std::size_t i = 0; i < length; ++i) {
    std::uint8_t b = static_cast<std::uint8_t>(buffer[i]) % 63;
    buffer[i] = b == 62 ? '1' : kAlnum[b];
  }
  return true;
}

bool random_digits(char* buffer, std::size_t length) {
  if (!random_bytes(reinterpret_cast<std::uint8_t*>(buffer), length)) return false;
  for (std::size_t i = 0; i < length; ++i) {
    // 250 is the largest multiple of 10 below 256: redraw above it so every digit is equally
    // likely.
    std::uint8_t b = static_cast<std::uint8_t>(buffer[i]);
    while (b >= 250) {
      if (!random_bytes(&b, 1)) return false;
    }
    buffer[i] = kDigits[b % 10];
  }
  return true;
}

void md5_digest(std::uint8_t out[16], const std::uint8_t* bytes, std::size_t length) {
  auto digest = platform::crypto::md5(bytes, length);
  std::memcpy(out, digest.data(), 16);
}

void tea_encrypt_block(const std::uint8_t in[8], const std::uint8_t key[16], std::uint8_t out[8]) {
  platform::tea::encryptBlock(in, out, key, 16);
}

void tea_decrypt_block(const std::uint8_t in[8], const std::uint8_t key[16], std::uint8_t out[8]) {
  platform::tea::decryptBlock(in, out, key, 16);
}

std::size_t tea_encrypted_length(std::size_t length) {
  return platform::tea::encryptedLength(length);
}

bool tea_encrypt(const std::uint8_t* bytes, std::size_t length, const std::uint8_t key[16],
                 std::uint8_t* out, std::size_t capacity, std::size_t* outLength,
                 const std::function<std::uint8_t()>& random) {
  std::size_t need = platform::tea::encryptedLength(length);
  if (outLength) *outLength = 0;
  if (capacity < need) return false;
  try {
    platform::tea::encrypt(bytes, length, key, out, random);
  } catch (const std::exception&) {
    return false;  // the random source failed
  }
  if (outLength) *outLength = need;
  return true;
}

bool tea_encrypt(const std::vector<std::uint8_t>& plain, const std::uint8_t key[16],
                 std::vector<std::uint8_t>* out) {
  std::vector<std::uint8_t> cipher(platform::tea::encryptedLength(plain.size()));
  std::size_t n = 0;
  if (!tea_encrypt(plain.data(), plain.size(), key, cipher.data(), cipher.size(), &n)) {
    return false;
  }
  *out = std::move(cipher);
  return true;
}

bool tea_decrypt(const std::uint8_t* bytes, std::size_t length, const std::uint8_t key[16],
                 std::uint8_t* out, std::size_t* capacity) {
  return platform::tea::decrypt(bytes, length, key, out, capacity);
}

bool tea_decrypt(const std::vector<std::uint8_t>& cipher, const std::uint8_t key[16],
                 std::vector<std::uint8_t>* out) {
  return platform::tea::decrypt(cipher, key, out);
}

}  // namespace gant
