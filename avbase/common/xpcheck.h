#pragma once
// Checks of the library's own contracts (a task released without Stop, the slot store, growth
// bounds). Debug builds stop the program with the text; release builds log it at level 0 and
// the caller refuses the operation.

namespace morvane::av {

// Logs `text` under `tag`; in debug builds prints it to stderr and aborts.
void xp_contract_failed(const char* tag, const char* text);

}  // namespace morvane::av
