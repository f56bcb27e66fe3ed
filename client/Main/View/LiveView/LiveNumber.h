#pragma once
// Numbers of the whiteboard and courseware texts: read and written in the C locale, whatever
// locale the process runs in. Stateless; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lantrel {

// The whole field as one finite 32-bit float (no blank, nothing after the number); nullopt
// otherwise.
std::optional<float> readLiveNumber(std::string_view field);

// %.15g in the C locale, with ".0" appended when the text has none of '.', 'e', 'n'.
std::string writeLiveNumber(double value);

// `text` split at every `sep` (an empty text gives no pieces).
std::vector<std::string> splitLiveText(const std::string& text, char sep);

}  // namespace lantrel
