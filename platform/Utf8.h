#pragma once
// UTF-8 well-formedness, for text that arrives from outside (the wire, files, other processes)
// before it is stored or shown as a string.

#include <cstddef>
#include <string_view>

namespace platform {

// True when the `n` bytes at `data` are well-formed UTF-8: no stray continuation bytes, no
// truncated sequence, no overlong form, no surrogate (U+D800..U+DFFF), nothing past U+10FFFF.
// The empty text is well-formed; a zero byte is an ordinary character.
bool isValidUtf8(const void* data, std::size_t n);

inline bool isValidUtf8(std::string_view bytes) { return isValidUtf8(bytes.data(), bytes.size()); }

}  // namespace platform
