#pragma once
// The folder in which the AV stack keeps its configuration and report files: the data folder
// (`platform::Paths::dataDir()`) with a trailing "/", computed on the first call and kept for
// the life of the process.

#include <cstddef>
#include <cstdint>

namespace morvane::av {

// `*length` holds the buffer's capacity on entry. When the text and its terminating zero fit,
// sets `*length` to the text's length and, with a buffer, copies the text with its terminator.
// Otherwise writes nothing and leaves `*length` as it was. False when nothing was written.
bool GetDocumentsDirectory(char* buffer, std::uint32_t* length);

// The user's documents path with its terminating zero into `buffer` of `size` bytes; nothing
// is written (false) when a null buffer, or the path and its zero, do not fit.
bool GetDocumentsPath(char* buffer, std::size_t size);

}  // namespace morvane::av
