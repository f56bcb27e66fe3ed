#pragma once
// Standard Base64 ("+/", "=" padding) of a byte string into a caller's character buffer, for
// the statistics dump files and the quality reports.
//
// `capacity` holds the buffer's size in bytes on entry and the text length (without the
// terminating zero) on success. Refused (-1, nothing written): a negative length, null data with
// a non-zero length, a null buffer or capacity, or a capacity below 4 × ceil(length / 3) + 1.

#include <cstdint>

int Base64Encode(const std::uint8_t* data, std::int32_t length, char* out, std::int32_t* capacity);
