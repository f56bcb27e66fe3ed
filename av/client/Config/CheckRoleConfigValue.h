#pragma once
// The checks of one role entry the application hands in: its "audio", "video" and "net"
// sections against a fixed list of 41 rules, in order; the first failing rule writes one line
// (level 1, module "Client", function "CheckRoleConfigValue", the rule's format with its members
// read by `AsInt32`) and ends the check with false.
//
// Rule kinds: "one of" (int32 among the listed values), "range" (int32, -1 or within the bounds),
// "not below" (first member >= second), "pair" (a width's listed heights). The entry is changed
// in place: members read are added as null when missing (operator[]); after the audio rules
// (1-11) "max_antishake_max" 1000, "max_antishake_min" 400 and "min_antishake" 120 are written
// into "audio"; after rule 32 a fixed format width (320, 480, 640, 960, 1280) sets
// "format_max_width" and "format_max_height" to -1.
//
// Thread safety: stateless; the entry is the caller's.

namespace morvane::av {

class AVConfigValue;

bool CheckRoleConfigValue(AVConfigValue& entry);

}  // namespace morvane::av
