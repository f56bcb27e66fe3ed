#pragma once
// Numbers of the whiteboard and courseware texts: read and written in the C locale, whatever
// locale the process runs in, and the bound around the board that what they place must keep.
// Stateless; any thread.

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

// Whether `value` lies within the board's bound along an axis where the board is `size` long:
// [-size, 2 x size], the board with its own size on either side. What a received command would
// place beyond it is refused, so the painter and the widgets' integer rectangles only ever get
// values a few board sizes from the board. False for NaN.
bool withinBoardBound(double value, double size);

// `text` split at every `sep` (an empty text gives no pieces).
std::vector<std::string> splitLiveText(const std::string& text, char sep);

}  // namespace lantrel
