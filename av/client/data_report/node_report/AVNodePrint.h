#pragma once
// The node records written into the AV log as readable lines (level 1, module "Client").
//   PrintPathInfo: three lines of one path: "<prefix> <path name>. Time. <marker>name = time,
//     ..." (marker "INVALID TIME!!! " when a tested duration is -1), "... TimeConsuming. <marker>
//     ..." (the durations as "%4d"), "... RetCode. <marker>name = code, ..." (marker "ERROR!!! "
//     when a tested return code is not 0; an unrecorded node carries 65536).
//   PrintBasicInfo: one "BasicInfo" line; PrintRoomInfo: three "RoomInfo" lines.
// Nothing is written while no log writer exists, or for a path outside the table.
//
// Thread safety: reentrant.

#include "av/client/data_report/node_report/AVNodeRecordImpl.h"

namespace morvane::av {

void PrintPathInfo(const NodePathInfo* info, const char* prefix);
void PrintBasicInfo(const NodeReportCommonInfo& info, const char* prefix);
void PrintRoomInfo(const NodeReportRoomInfo& info, const char* prefix);

}  // namespace morvane::av
