#pragma once
// The ticket-login SDK's plain helpers: big-endian readers and writers over a moving cursor,
// hexadecimal text for logs, Base64 in the standard and the "star" alphabets, secure random
// bytes and texts, MD5, and the padded 16-round TEA mode. Digests, Base64, random bytes and the
// cipher itself come from platform/Crypto.h and platform/Tea.h; these functions only give them
// the shapes and result codes the login packets are written against.
//
// Cursor and remaining count. Every reader and writer takes a cursor (a pointer to a byte
// pointer) and advances it past what it read or wrote. `left` is the number of bytes behind the
// cursor, or null. With a count, a function checks it first, fails without moving the cursor
// when it is too small, and lowers it by what it consumed. Without a count nothing is checked,
// except that the byte writers (`put_bytes`, `put_bytes_lv8`, `put_bytes_lv16`) refuse more
// than kUncheckedWriteLimit bytes.
//
// Result codes: 0 success; -1 the count is too small for the fixed-size part (or, for the 64-bit
// helpers, a null cursor or output); -2 too small for the variable part (or fewer than 8 bytes
// for the 64-bit helpers). A -2 of a length-prefixed reader or writer leaves the cursor (and
// the count) just behind the length prefix.
//
// Thread safety: every function is re-entrant; the hexadecimal helpers return owned strings.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gant {

inline constexpr std::uint32_t kUncheckedWriteLimit = 5000;
// Longest texts the log helpers return (the rest is cut off).
inline constexpr std::size_t kHexTextLimit = 4095;
inline constexpr std::size_t kHexDumpLimit = 10239;

// ---- readers --------------------------------------------------------------------------------
int get_u8(const std::uint8_t** cur, std::int32_t* left, std::uint8_t* out);
int get_u16(const std::uint8_t** cur, std::int32_t* left, std::uint16_t* out);
int get_u32(const std::uint8_t** cur, std::int32_t* left, std::uint32_t* out);
int get_u64(const std::uint8_t** cur, std::int32_t* left, std::uint64_t* out);

// u16 length n, then n bytes: copies min(n, capacity - 1) bytes and a terminating zero, skips
// all n. -2 when the count (without a count: the capacity) is below n.
int get_str_lv16(const std::uint8_t** cur, std::int32_t* left, char* text, std::uint32_t capacity);
// As get_str_lv16, copying min(n, capacity) bytes and no terminator.
int get_bytes_lv16(const std::uint8_t** cur, std::int32_t* left, std::uint8_t* out,
                   std::uint32_t capacity);
// u8 length n, otherwise as get_str_lv16.
int get_str_lv8(const std::uint8_t** cur, std::int32_t* left, char* text, std::uint32_t capacity);
// As get_str_lv8 / get_str_lv16; `*capacity` goes in as the buffer's size and comes back as n.
// Without a count no -2 check is made (the copy is still bounded by the buffer).
int get_str_lv8_len(const std::uint8_t** cur, std::int32_t* left, char* text,
                    std::uint32_t* capacity);
int get_str_lv16_len(const std::uint8_t** cur, std::int32_t* left, char* text,
                     std::uint32_t* capacity);

// ---- writers --------------------------------------------------------------------------------
int put_u8(std::uint8_t** cur, std::int32_t* left, std::uint8_t value);
int put_u16(std::uint8_t** cur, std::int32_t* left, std::uint16_t value);
int put_u32(std::uint8_t** cur, std::int32_t* left, std::uint32_t value);
int put_u64(std::uint8_t** cur, std::int32_t* left, std::uint64_t value);
int put_bytes(std::uint8_t** cur, std::int32_t* left, const std::uint8_t* bytes,
              std::uint32_t length);
int put_bytes_lv16(std::uint8_t** cur, std::int32_t* left, const std::uint8_t* bytes,
                   std::uint32_t length);
int put_bytes_lv8(std::uint8_t** cur, std::int32_t* left, const std::uint8_t* bytes,
                  std::uint32_t length);
// Appends the low `n` bytes of `value` to a growing buffer, most significant first.
void append_be(std::vector<std::uint8_t>* out, std::uint64_t value, int n);

// ---- text and search ------------------------------------------------------------------------
std::uint64_t swap_u64(std::uint64_t value);
// Copies the part of `text` before the first `separator` into `out` (at most size - 1 bytes,
// terminated; `out` may be null) and returns the position just behind the separator; without
// one copies the whole text and returns its end.
const char* split_at(char* out, std::size_t size, const char* text, const char* separator);
// Removes tab, line feed, carriage return and space from both ends in place; returns `text`.
char* trim_space(char* text);
// Binary search over a sorted array. On a match sets *found to 1 and returns the element; else
// sets it to 0 and returns the element the key would be inserted before, or null when no element
// is greater.
const void* binary_search(const void* key, const void* base, std::size_t count,
                          std::size_t elementSize, int* found,
                          int (*compare)(const void*, const void*));

// ---- hexadecimal ----------------------------------------------------------------------------
// Pairs of hexadecimal digits until the text or the output ends; `*capacity` goes in as the
// output's size and comes back as the bytes written. A pair that is not hexadecimal ends the
// reading. Returns 0.
int hex_to_bytes(const char* text, std::size_t length, std::uint8_t* out, std::uint32_t* capacity);
// Upper-case pairs without separators of bytes[first, first + count), at most kHexTextLimit
// characters (whole pairs).
std::string bytes_to_hex(const std::uint8_t* bytes, std::size_t first, std::size_t count);
// Sixteen bytes a line: "0000: 00 01 02 03 - 04 05 06 07 | 08 09 0A 0B - 0C 0D 0E 0F\n", at
// most kHexDumpLimit characters.
std::string hex_dump(const std::uint8_t* bytes, std::size_t length);

// ---- Base64 ---------------------------------------------------------------------------------
// Standard alphabet, "=" padding. `*capacity` goes in as the output's size and comes back as the
// text length without its terminating zero. Needs 4 * ceil(n / 3) + 1: else reports 0, writes
// nothing and returns -1.
int base64_encode(const std::uint8_t* bytes, std::uint32_t length, char* out,
                  std::uint32_t* capacity);
// 0; -1 capacity below length / 4 * 3; -2 length not a multiple of 4; -3 a character outside
// the alphabet. -1 and -2 report length 0.
int base64_decode(const char* text, std::uint32_t length, std::uint8_t* out,
                  std::uint32_t* capacity);
// Alphabet "A-Za-z0-9*-", "_" as pad. Returns 0 or -1 (capacity below 4 * ceil(n / 3) + 1).
int base64_encode_star(const std::uint8_t* bytes, std::uint32_t length, char* out,
                       std::uint32_t* capacity);
// Inverse of base64_encode_star: a space reads as "*", other characters outside the alphabet are
// skipped; ends at a zero byte, the length or "_". Needs a capacity above the text length;
// terminates the output and reports the byte count. Returns 0 or -1.
int base64_decode_star(const char* text, std::uint32_t length, std::uint8_t* out,
                       std::uint32_t* capacity);

// ---- random ---------------------------------------------------------------------------------
// All three use the secure random source only; false (buffer unspecified) when it fails.
bool random_bytes(std::uint8_t* buffer, std::size_t length);
// Characters of "A-Za-z1234567890" (never a zero byte); no terminator is added.
bool random_alnum(char* buffer, std::size_t length);
// Characters of "1234567890"; no terminator is added.
bool random_digits(char* buffer, std::size_t length);

// ---- digest and cipher ----------------------------------------------------------------------
void md5_digest(std::uint8_t out[16], const std::uint8_t* bytes, std::size_t length);

void tea_encrypt_block(const std::uint8_t in[8], const std::uint8_t key[16], std::uint8_t out[8]);
void tea_decrypt_block(const std::uint8_t in[8], const std::uint8_t key[16], std::uint8_t out[8]);

// Ciphertext length of the padded mode for `length` plain bytes (length + 10 rounded up to 8).
std::size_t tea_encrypted_length(std::size_t length);
// Padded, chained mode. Refuses (false, *outLength 0, nothing written) when `capacity` is below
// tea_encrypted_length(length) or the random source fails.
// `random` (tests only) replaces the secure source of the pad and salt bytes.
bool tea_encrypt(const std::uint8_t* bytes, std::size_t length, const std::uint8_t key[16],
                 std::uint8_t* out, std::size_t capacity, std::size_t* outLength,
                 const std::function<std::uint8_t()>& random = {});
bool tea_encrypt(const std::vector<std::uint8_t>& plain, const std::uint8_t key[16],
                 std::vector<std::uint8_t>* out);
// Inverse of the padded mode. `*capacity` goes in as the output's size and comes back as the
// plain length. False for a length under 16 or not a multiple of 8, a pad that leaves a negative
// length, a plain length above the capacity, or non-zero trailing bytes (a wrong key).
bool tea_decrypt(const std::uint8_t* bytes, std::size_t length, const std::uint8_t key[16],
                 std::uint8_t* out, std::size_t* capacity);
bool tea_decrypt(const std::vector<std::uint8_t>& cipher, const std::uint8_t key[16],
                 std::vector<std::uint8_t>* out);

}  // namespace gant
