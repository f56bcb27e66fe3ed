#pragma once
// Internals shared by `CAVGSession`'s source files: the module its log lines carry.

namespace morvane::av::session_detail {

inline constexpr char kSessionModule[] = "CmdCode";

}  // namespace morvane::av::session_detail
