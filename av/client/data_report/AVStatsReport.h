#pragma once
// The statistics report of one room stay: a `main_quality_report` created at the room's exit
// (`NewReport`), filled by the context, the room and the media controls, then dumped and sent by
// the context's exit completion (`DumpStats`, `ReportStats`) as a quality report of type 3. The
// report writes no value itself. The message stays held until the next `NewReport`, so a later
// `ReportStats` sends the same stay again.
//
// Files: at report level 2 or more `DumpStats` writes the Base64 text of the bytes to
// "<documents>stats_report_pb_<seconds>.pbdmp"; every send also leaves the bytes in
// "<AV log folder>stats_report_pb_file_name_<seconds>" (the AV log folder is the one the node
// report's part files use), of which the five newest stay and older ones are removed. A message
// of size 0 is neither sent nor written.
//
// Lifetime: a send holds a reference to the report until its completion comes back; the
// completion holds the report weakly, so a report gone meanwhile hears nothing.
//
// Thread: the main thread; `ReportStats` called elsewhere moves itself there.

#include <cstdint>
#include <memory>
#include <string>

#include "avbase/common/AVThreadObjects.h"

namespace morvane::av::brisa::quality::report_VER195 {
class main_quality_report;
}  // namespace morvane::av::brisa::quality::report_VER195

namespace morvane::av {

using MainQualityReportPB = brisa::quality::report_VER195::main_quality_report;

// What the context writes into a statistics report (basic and CPU information).
class AVStatsReportContextPart {
 public:
  virtual ~AVStatsReportContextPart() = default;
  virtual bool IsRoomAlive() = 0;
  virtual bool FillReportBasicInfo(MainQualityReportPB* report) = 0;
};

// What the room writes (room information and web configuration, then video capture).
class AVStatsReportRoomPart {
 public:
  virtual ~AVStatsReportRoomPart() = default;
  virtual bool FillReportRoomInfo(MainQualityReportPB* report) = 0;
  virtual bool FillReportVideoCapture(MainQualityReportPB* report) = 0;
};

// The process-wide report level the dump obeys (1 release, 2 debug).
void SetStatsReportLevel(std::int32_t level);
std::int32_t GetStatsReportLevel();
// The folder of the sent copies ("./" until set; a final "/" is added).
void SetStatsReportDir(const std::string& dir);

class AVStatsReport : public AVMainThreadObjectRefCount {
 public:
  AVStatsReport();
  ~AVStatsReport() override;

  void NewReport();
  // Each does nothing while there is no message or no part to ask.
  void FillFromContext(AVStatsReportContextPart* context);
  void FillFromRoom(AVStatsReportRoomPart* room);
  void FillFromRoomAndControls(AVStatsReportRoomPart* room);
  void DumpStats();
  void ReportStats();

  // The held message (null before the first `NewReport`).
  MainQualityReportPB* GetReport() const { return m_report.get(); }
  // The completion's target: drops the send's reference.
  void OnReportComplete();

 private:
  void AsyncReportStats();

  std::unique_ptr<MainQualityReportPB> m_report;
};

}  // namespace morvane::av
