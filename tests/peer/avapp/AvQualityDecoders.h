#pragma once
// Hand decoders of the two reports the audio/video client sends as quality reports, written
// from the wire schema apart from the client (no generated classes):
//   type 2, a node report: 1 basic_info, 2 room_info, 3..9 the path records, 10 video_send_info,
//     11 repeated video_recv_info, 12..16 the statistics records;
//   type 3, a statistics report: 1..13 its records, 14 repeated RecvNodeReport.
// Each record becomes plain maps of its field numbers: varints in `numbers`, length-delimited
// fields (texts, bytes) in `texts`. Repeated records are only counted.
//
// Thread safety: reentrant.

#include <cstdint>
#include <map>
#include <string>

namespace peer::avapp {

struct PlainRecord {
  std::map<std::uint32_t, std::uint64_t> numbers;
  std::map<std::uint32_t, std::string> texts;
};

struct NodeReportRecord {
  // By the node report's field number: 1, 2, 3..9, 10, 12..16; only the records present.
  std::map<std::uint32_t, PlainRecord> records;
  std::size_t videoRecvCount = 0;  // field 11
};

struct StatsReportRecord {
  std::map<std::uint32_t, PlainRecord> records;  // 1..13, only those present
  std::size_t recvNodeReportCount = 0;           // field 14
};

// False for bytes that are not a message of that shape (a malformed field, a record that is
// not a message, an unknown top-level field or an empty report).
bool DecodeNodeReport(const std::string& bytes, NodeReportRecord* out);
bool DecodeStatsReport(const std::string& bytes, StatsReportRecord* out);
// Whether `data` is what a quality report of `type` carries (2 a node report, 3 statistics;
// other types are taken as they come).
bool QualityReportFits(std::uint32_t type, const std::string& data);

}  // namespace peer::avapp
