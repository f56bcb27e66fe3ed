/*
 * Adapts the platform TEA routines to the 32-bit lengths and the argument order used here, and
 * implements a 16-bit block cipher and a letters-and-digits encoder of its own. The padded encrypt
 * calls pass randomByte to the platform as a callback, so encrypting draws on the process-wide
 * xp_rand state. The decrypt calls read a capacity through *outLen and replace it with the plain
 * length on success. Integer-to-text joins the parts: padded encryption into a stack buffer, then
 * the encoder, then the caller's stream.
 */
#include "avbase/common/xptea.h"

#include "avbase/common/xputil.h"
#include "platform/Tea.h"

namespace morvane::av {

namespace {

// Keeps the low 8 of xp_rand's 15 bits, which are bits 16 to 23 of the generator's state.
std::uint8_t randomByte() { return static_cast<std::uint8_t>(xp_rand() & 0xFF); }

}  // namespace

void xptea_encrypt_block(const std::uint8_t in[8], const std::uint8_t key[16],
                         std::uint8_t out[8]) {
  // The platform call takes the output before the key, the reverse of this function's order.
  platform::tea::encryptBlock(in, out, key);
}

void xptea_decrypt_block(const std::uint8_t in[8], const std::uint8_t key[16],
                         std::uint8_t out[8]) {
  platform::tea::decryptBlock(in, out, key);
}

std::uint32_t xptea_encrypted_length(std::uint32_t n) {
  return static_cast<std::uint32_t>(platform::tea::encryptedLength(n));
}

void xptea_encrypt(const std::uint8_t* in, std::uint32_t n, const std::uint8_t key[16],
                   std::uint8_t* out, std::uint32_t* outLen) {
  platform::tea::encrypt(in, n, key, out, randomByte);
  // The length follows from n alone, so a caller can size `out` beforehand with the same function.
  if (outLen != nullptr) *outLen = xptea_encrypted_length(n);
}

bool xptea_decrypt(const std::uint8_t* in, std::uint32_t n, const std::uint8_t key[16],
                   std::uint8_t* out, std::uint32_t* outLen) {
  if (in == nullptr || out == nullptr || outLen == nullptr) return false;
  // The platform call works through a size_t pointer, which is wider than *outLen on 64-bit
  // targets, so the capacity goes in and the length comes back through a local.
  size_t len = *outLen;
  // A refusal returns before the copy back, so *outLen still holds the caller's capacity.
  if (!platform::tea::decrypt(in, n, key, out, &len)) return false;
  *outLen = static_cast<std::uint32_t>(len);
  return true;
}

// Shares the length formula with xptea_encrypt, so one sizing call serves both chainings.
void xptea_encrypt_simple(const std::uint8_t* in, std::uint32_t n, const std::uint8_t key[16],
                          std::uint8_t* out, std::uint32_t* outLen) {
  platform::tea::encryptSimple(in, n, key, out, randomByte);
  if (outLen != nullptr) *outLen = xptea_encrypted_length(n);
}

bool xptea_decrypt_simple(const std::uint8_t* in, std::uint32_t n, const std::uint8_t key[16],
                          std::uint8_t* out, std::uint32_t* outLen) {
  if (in == nullptr || out == nullptr || outLen == nullptr) return false;
  size_t len = *outLen;
  if (!platform::tea::decryptSimple(in, n, key, out, &len)) return false;
  *outLen = static_cast<std::uint32_t>(len);
  return true;
}

std::uint16_t xptea16_encrypt_block(std::uint16_t v[2], const std::uint16_t key[4]) {
  std::uint16_t y = v[0], z = v[1], sum = 0;
  for (int i = 0; i < 32; ++i) {
    sum = static_cast<std::uint16_t>(sum + 0x325F);
    // The operands are promoted to int, and the cast brings the result back to 16 bits; y wraps
    // modulo 2^16, which is what lets decryption subtract the same term.
    y = static_cast<std::uint16_t>(y + (((z << 4) + key[0]) ^ (z + sum) ^ ((z >> 5) + key[1])));
    // Uses the y just updated, so the two half-steps cannot be swapped.
    z = static_cast<std::uint16_t>(z + (((y << 4) + key[2]) ^ (y + sum) ^ ((y >> 5) + key[3])));
  }
  v[0] = y;
  v[1] = z;
  return y;
}

std::uint16_t xptea16_decrypt_block(std::uint16_t v[2], const std::uint16_t key[4]) {
  // Starts from the sum that encryption ended with: 32 x 0x325F = 0x64BE0, of which 16 bits
  // remain.
  std::uint16_t y = v[0], z = v[1], sum = 0x4BE0;  // 32 x 0x325F mod 2^16
  for (int i = 0; i < 32; ++i) {
    // Runs each round backwards: z is restored first, while y still has the value that z was mixed
    // with, then y, and the sum steps down last.
    z = static_cast<std::uint16_t>(z - (((y << 4) + key[2]) ^ (y + sum) ^ ((y >> 5) + key[3])));
    y = static_cast<std::uint16_t>(y - (((z << 4) + key[0]) ^ (z + sum) ^ ((z >> 5) + key[1])));
    sum = static_cast<std::uint16_t>(sum - 0x325F);
  }
  v[0] = y;
  v[1] = z;
  return y;
}

void xptea_encode_text(const std::uint8_t* in, std::uint32_t n, char* out,
                       std::uint32_t* outCount) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint32_t count = 0;
  // Writes one character, or two for an escaped one. The single byte 0xFB gives the values 62 and
  // 48, that is "+" and "w", so the text is "XAw" and the count 3.
  auto put = [&](unsigned v) {
    const char c = kAlphabet[v & 63];
    if (c == '+' || c == '/' || c == 'X') {
      out[count++] = 'X';
      out[count++] = c == '+' ? 'A' : c == '/' ? 'B' : 'C';
    } else {
      out[count++] = c;
    }
  };
  std::uint32_t i = 0;
  for (; i + 3 <= n; i += 3) {
    put(in[i] >> 2);
    put((in[i] & 3) << 4 | in[i + 1] >> 4);
    put((in[i + 1] & 15) << 2 | in[i + 2] >> 6);
    put(in[i + 2] & 63);
  }
  // One or two bytes are left over; the low bits missing from the last value are filled with
  // zeros.
  if (n - i == 2) {
    put(in[i] >> 2);
    put((in[i] & 3) << 4 | in[i + 1] >> 4);
    put((in[i + 1] & 15) << 2);
  } else if (n - i == 1) {
    put(in[i] >> 2);
    put((in[i] & 3) << 4);
  }
  // The terminator is written but not counted in *outCount.
  out[count] = '\0';
  if (outCount != nullptr) *outCount = count;
}

void xptea_encrypt_int_to_text(const std::uint8_t key[16], std::uint32_t value, xp::stream* out) {
  if (out == nullptr) return;
  std::uint8_t cipher[512];
  std::uint32_t len = 0;
  // Encrypts the four bytes as they lie in memory, so the text depends on the machine's byte
  // order.
  xptea_encrypt(reinterpret_cast<const std::uint8_t*>(&value), 4, key, cipher, &len);
  // Sized for a full cipher buffer: 512 bytes are 170 groups of at most 8 characters plus 2 bytes
  // giving at most 6, so 1366 and the terminator fit in 1376.
  char text[512 / 3 * 8 + 16];
  std::uint32_t count = 0;
  xptea_encode_text(cipher, len, text, &count);
  out->assign(text, count);
}

void TeaEncrypt(const std::uint8_t* in, std::uint32_t n, const std::uint8_t key[16],
                std::uint8_t* out, std::uint32_t* outLen) {
  xptea_encrypt(in, n, key, out, outLen);
}

bool TeaDecrypt(const std::uint8_t* in, std::uint32_t n, const std::uint8_t key[16],
                std::uint8_t* out, std::uint32_t* outLen) {
  return xptea_decrypt(in, n, key, out, outLen);
}

}  // namespace morvane::av
