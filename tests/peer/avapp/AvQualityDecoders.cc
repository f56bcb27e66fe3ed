/*
 * Decodes quality reports in two levels: the top level must consist of length-delimited records,
 * and each record is split by field number without looking deeper. One shared routine takes the
 * field ranges that tell the two report types apart. Each public decoder fills a local record and
 * copies it out only on success, so a failed call leaves the caller's record as it was.
 */
#include "tests/peer/avapp/AvQualityDecoders.h"

#include "tests/peer/detail/ProtoWire.h"

namespace peer::avapp {

namespace {

using peer::detail::ProtoReader;

constexpr int kWireVarint = 0;
constexpr int kWireBytes = 2;

bool DecodePlain(const std::string& bytes, PlainRecord* out) {
  ProtoReader reader(bytes);
  while (!reader.done()) {
    std::uint32_t number = 0;
    int wire = 0;
    std::uint64_t v = 0;
    std::string b;
    if (!reader.field(&number, &wire, &v, &b)) return false;
    // Other wire types the reader accepts are dropped, and a repeated number keeps its last value.
    if (wire == kWireVarint) out->numbers[number] = v;
    if (wire == kWireBytes) out->texts[number] = b;
  }
  return true;
}

// The top-level records: every field a message; `repeated` is counted, the others decoded.
template <typename Record>
bool DecodeReport(const std::string& bytes, std::uint32_t lastSingle, std::uint32_t repeated,
                  std::uint32_t last, Record* out, std::size_t* repeatedCount) {
  if (bytes.empty()) return false;
  ProtoReader reader(bytes);
  while (!reader.done()) {
    std::uint32_t number = 0;
    int wire = 0;
    std::uint64_t v = 0;
    std::string b;
    if (!reader.field(&number, &wire, &v, &b)) return false;
    if (wire != kWireBytes || number == 0 || number > last) return false;
    PlainRecord record;
    if (!DecodePlain(b, &record)) return false;
    // Counting comes after decoding, so a broken repeated record still fails the whole report.
    if (number == repeated) {
      ++*repeatedCount;
    } else if (number <= lastSingle || number > repeated) {
      out->records[number] = record;
    }
  }
  return true;
}

}  // namespace

bool DecodeNodeReport(const std::string& bytes, NodeReportRecord* out) {
  NodeReportRecord record;
  // Fields 1 to 10 and 12 to 16 are kept, 11 is counted, 17 fails.
  if (!DecodeReport(bytes, 10, 11, 16, &record, &record.videoRecvCount)) return false;
  *out = record;
  return true;
}

bool DecodeStatsReport(const std::string& bytes, StatsReportRecord* out) {
  StatsReportRecord record;
  if (!DecodeReport(bytes, 13, 14, 14, &record, &record.recvNodeReportCount)) return false;
  *out = record;
  return true;
}

bool QualityReportFits(std::uint32_t type, const std::string& data) {
  if (type == 2) {
    NodeReportRecord record;
    return DecodeNodeReport(data, &record);
  }
  if (type == 3) {
    StatsReportRecord record;
    return DecodeStatsReport(data, &record);
  }
  return true;
}

}  // namespace peer::avapp
