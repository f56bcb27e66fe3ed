/*
 * Turns the XML rules file into impairment settings and keeps the emulation engine supplied with
 * them. The readers for an injury, a step and the whole file build a local value and move it to
 * the caller only on success, so a rejected element leaves the target as it was. The constructor
 * reads the rules and has `SetNetEmulation` fix the active type, after which neither changes. From
 * then on each packet first gives `AdvanceSchedule` the chance to swap in the next step and then
 * goes to the engine.
 */
#include "av/engine/NetEmulation/NetEmulationManage.h"

#include <tinyxml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/AvengineSettings.h"
#include "avbase/common/GetDocumentsDirectory.h"
#include "avbase/common/xputil.h"

#define EMULOG(level, ...) AVLOG(level, "unnamed", __VA_ARGS__)

namespace morvane::av {
namespace {

constexpr char kRulesFileName[] = "injury_config.xml";

// A whole decimal number of 32 bits; nothing else (signs, spaces, overflow) is taken.
bool ParseU32(const char* text, std::uint32_t* out) {
  if (text == nullptr || *text == '\0') return false;
  std::uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    // Checked after every digit, so `v` is at most 4294967295 before the next multiplication and
    // the 64-bit product cannot overflow: "4294967296" is refused at its last digit.
    if (v > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  *out = static_cast<std::uint32_t>(v);
  return true;
}

bool ChildU32(const TiXmlElement* parent, const char* name, std::uint32_t* out) {
  const TiXmlElement* e = parent->FirstChildElement(name);
  // `GetText` gives null for an element without text, which `ParseU32` refuses, so an empty
  // element fails like an absent one.
  return e != nullptr && ParseU32(e->GetText(), out);
}

// "2,5" → {2, 5}; an empty element is an empty list, empty pieces are skipped, a piece that is
// not a number rejects the list.
bool ParseDropList(const char* text, std::vector<std::uint32_t>* out) {
  if (text == nullptr) return true;
  std::string all(text);
  std::size_t start = 0;
  // The bound includes the size so that the last piece is read as well: for "2,5" `start` runs 0,
  // 2, 4 and 4 ends the loop, while "2," ends on an empty piece that is skipped.
  while (start <= all.size()) {
    std::size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    const std::string piece = all.substr(start, comma - start);
    if (!piece.empty()) {
      std::uint32_t v = 0;
      if (!ParseU32(piece.c_str(), &v)) return false;
      out->push_back(v);
    }
    start = comma + 1;
  }
  return true;
}

bool ReadInjury(const TiXmlElement* parent, tagInjury* out) {
  tagInjury injury;
  if (!ChildU32(parent, "random_drop", &injury.dwRandomDrop) ||
      !ChildU32(parent, "delay", &injury.dwDelay) ||
      !ChildU32(parent, "jitter", &injury.dwJitter) ||
      !ChildU32(parent, "throttle", &injury.dwThrottle)) {
    return false;
  }
  const TiXmlElement* drop = parent->FirstChildElement("continuous_drop");
  if (drop == nullptr || !ChildU32(drop, "interval_num", &injury.dwInterval)) return false;
  const TiXmlElement* positions = drop->FirstChildElement("drop_num");
  if (positions == nullptr || !ParseDropList(positions->GetText(), &injury.vecDropPos)) {
    return false;
  }
  *out = std::move(injury);
  return true;
}

bool ReadStep(const TiXmlElement* e, tagInjuryStep* out) {
  const TiXmlElement* time = e->FirstChildElement("time");
  if (time == nullptr || time->GetText() == nullptr) return false;
  errno = 0;
  char* end = nullptr;
  const double seconds = std::strtod(time->GetText(), &end);
  // `strtod` accepts "inf" and "nan", hence the finite test. The upper limit keeps one step's
  // milliseconds, 4.0e6 * 1000, within 32 bits for the cast in `SetNetEmulation`.
  if (end == time->GetText() || *end != '\0' || errno != 0 || !std::isfinite(seconds) ||
      seconds < 0 || seconds > 4.0e6) {
    return false;
  }
  tagInjuryStep step;
  // Fills just the `tagInjury` part of the step; the time is stored afterwards.
  if (!ReadInjury(e, &step)) return false;
  step.fTime = static_cast<float>(seconds);
  *out = std::move(step);
  return true;
}

}  // namespace

bool CNetEmulationManage::ReadRules(const std::string& path, tagInjuryRules* out) {
  if (out == nullptr) return false;
  TiXmlDocument doc;
  if (!doc.LoadFile(path.c_str())) return false;
  const TiXmlElement* root = doc.RootElement();
  if (root == nullptr) return false;
  tagInjuryRules rules;
  if (!ChildU32(root, "injury_type", &rules.dwType)) return false;
  if (const TiXmlElement* dir = root->FirstChildElement("injury_direction")) {
    if (!ParseU32(dir->GetText(), &rules.dwDirection)) return false;
  }
  const TiXmlElement* fixed = root->FirstChildElement("const_injury");
  if (fixed == nullptr || !ReadInjury(fixed, &rules.stConstInjury)) return false;
  const TiXmlElement* change = root->FirstChildElement("change_injury");
  if (change == nullptr) return false;
  for (const TiXmlElement* e = change->FirstChildElement("injury_step"); e != nullptr;
       e = e->NextSiblingElement()) {
    tagInjuryStep step;
    if (!ReadStep(e, &step)) break;
    rules.vecSteps.push_back(std::move(step));
  }
  *out = std::move(rules);
  return true;
}

CNetEmulationManage::CNetEmulationManage() {
  // Each early return leaves the active type at 0, so `IsActive` answers false for both
  // directions.
  if (!AvengineNetEmulation()) return;
  char dir[1024];
  std::uint32_t len = sizeof dir;
  if (!GetDocumentsDirectory(dir, &len)) return;
  // The file name is appended without a separator, so the directory text has to end with one.
  if (!ReadRules(std::string(dir, len) + kRulesFileName, &m_rules)) return;
  SetNetEmulation();
}

std::unique_ptr<CNetEmulationManage> CreateNetEmulationManage() {
  return std::make_unique<CNetEmulationManage>();
}

// The body runs before `m_emulation` is destroyed, so the engine has already let go of the
// delegate when its own destructor starts.
CNetEmulationManage::~CNetEmulationManage() { m_emulation.SetDelegate(nullptr); }

void CNetEmulationManage::SetNetEmulation() {
  m_dwActiveType = m_rules.dwType;
  if (m_rules.dwType == 2) {
    EMULOG(2, "INFO. NetEmulation DynamicInjury Enable.");
    std::uint32_t end = 0;
    bool anyTime = false;
    for (tagInjuryStep& step : m_rules.vecSteps) {
      // End times add up: steps of 1.5 s and 2 s end at 1500 and 3500.
      end += static_cast<std::uint32_t>(step.fTime * 1000);
      step.dwEndTime = end;
      if (step.fTime > 0) anyTime = true;
    }
    // Also true for an empty step list, which is what makes `vecSteps[0]` below and the indexing
    // in `AdvanceSchedule` valid.
    if (!anyTime) {
      m_dwActiveType = 0;
      return;
    }
    m_nStep = 0;
    m_bStarted = false;
    m_emulation.SetInjury(m_rules.vecSteps[0]);
  } else if (m_rules.dwType == 1) {
    EMULOG(2, "INFO. NetEmulation FixInjury Enable.");
    m_emulation.SetInjury(m_rules.stConstInjury);
  }
}

bool CNetEmulationManage::IsActive(std::uint32_t direction) {
  return m_dwActiveType != 0 && direction == m_rules.dwDirection;
}

void CNetEmulationManage::AdvanceSchedule() {
  // Read without the lock because the type is settled at construction; a fixed injury never pays
  // for the lock.
  if (m_dwActiveType != 2) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::uint64_t now = xp_gettickcount();
  if (!m_bStarted) {
    m_bStarted = true;
    m_ullStartTick = now;
  }
  // With ends of 1500 and 3500, a packet at 1500 still meets step 0 and one at 1501 brings in step
  // 1.
  if (now - m_ullStartTick <= m_rules.vecSteps[m_nStep].dwEndTime) return;
  if (++m_nStep >= m_rules.vecSteps.size()) {
    m_nStep = 0;
    // The start tick moves only on the wrap to step 0, since the end times count from the start of
    // the whole cycle.
    m_ullStartTick = now;
  }
  // Applied while the lock is held, so two threads cannot hand steps to the engine in the wrong
  // order.
  m_emulation.SetInjury(m_rules.vecSteps[m_nStep]);
}

void CNetEmulationManage::Send(std::uint8_t* bytes, std::uint32_t len) {
  // The schedule moves first, so the packet that triggers a new step is already treated by it.
  AdvanceSchedule();
  m_emulation.Send(bytes, len);
}

void CNetEmulationManage::Recv(std::uint8_t* bytes, std::uint32_t len) {
  AdvanceSchedule();
  m_emulation.Recv(bytes, len);
}

void CNetEmulationManage::SetDelegate(INetEmulationDelegate* delegate) {
  m_emulation.SetDelegate(delegate);
}

void CNetEmulationManage::RunDuePass() {
  // Does not advance the schedule: a step change waits for the next packet, however many due
  // passes run before it.
  m_emulation.RunDuePass(m_rules.dwDirection == kDirectionRecv);
}

std::uint64_t CNetEmulationManage::NextDueTick() { return m_emulation.NextDueTick(); }

}  // namespace morvane::av
