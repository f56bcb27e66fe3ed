#pragma once
// Whole-file reads and writes of the SDK's small local files (configuration caches, report
// parts).
//
// Thread safety: reentrant; callers serialise access to one file themselves.

#include <string>

namespace morvane::av {

// Appends the file's bytes to `*out`; false when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string* out);
// Replaces the file's content ("wb+"); false when it cannot be opened or fully written.
bool WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace morvane::av
