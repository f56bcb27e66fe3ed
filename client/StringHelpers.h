#pragma once
// Text helpers shared by the windows: a part of a text by character position, and a colour from
// six hexadecimal digits. Stateless; any thread.
//
// Characters are Unicode code points of the UTF-8 text (a combining sequence counts as several);
// a byte that does not start a complete sequence (lead byte and its continuation bytes) counts
// as one character of its own, so a text that is not UTF-8 is cut between bytes, never past its
// end.

#include <cstddef>
#include <string>

namespace lantrel {

struct Color {
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
  double alpha = 1.0;
};

namespace String {

// Number of characters of `text`.
std::size_t characterCount(const std::string& text);

// The `length` characters of `text` from character `start` (from 0); the empty text when
// start + length passes the end of the text.
std::string subStringWithStart(const std::string& text, std::size_t start, std::size_t length);

}  // namespace String

// Red, green and blue from characters 0-1, 2-3 and 4-5, each read as a hexadecimal number
// (leading blanks skipped, optional "0x", either case); a part without digits, or beyond the
// end, counts as 0. Alpha is 1.
Color colorWithHexString(const std::string& text);

}  // namespace lantrel
