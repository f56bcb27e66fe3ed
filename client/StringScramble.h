#pragma once
// The reversible byte scrambler shared with the web service: it hides the student id sent to
// the user-signature endpoint and the signature that comes back.
//
// Scrambled form: two capital letters per byte, the first in "A".."J", the second in "A".."Z"
// (byte c → 'A' + c / 26, 'A' + c % 26). State: starts at the seed; for each scrambled byte c
// the key byte is bits 8..15 of the state, then state = (c + state) * multiplier + addend,
// wrapping. Both directions feed the scrambled byte, which makes them inverse.
//
// Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace lantrel {

struct ScrambleConstants {
  std::uint64_t seed = 0;
  std::uint64_t multiplier = 0;
  std::uint64_t addend = 0;

  // The values of the settings "client.scramble_seed", "…_multiplier" and "…_addend".
  static ScrambleConstants fromSettings();
};

// Scrambles the bytes of `text` up to its first zero byte; an absent (null) or empty text gives
// the empty text.
std::string str_scramble(const char* text, const ScrambleConstants& k);
// Unscrambles letter pairs (an odd last letter is ignored; letters are not validated); an absent
// or empty text gives the empty text. The result may hold any bytes, zero bytes included.
std::string str_unscramble(const char* letters, const ScrambleConstants& k);

namespace String {

// The UTF-8 bytes of `text` scrambled with the configured constants; "" gives "".
std::string scramble(const std::string& text);
// The letters unscrambled with the configured constants, cut at the first zero byte. The result
// is the empty text when those bytes are not valid UTF-8.
std::string unscramble(const std::string& text);
// The same, but nullopt (rather than the empty text) when those bytes are not valid UTF-8.
std::optional<std::string> unscrambleChecked(const std::string& text);

}  // namespace String

}  // namespace lantrel
