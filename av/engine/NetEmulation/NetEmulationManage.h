#pragma once
// The network emulation's owner inside a room network processor: reads the rules file once,
// applies it to its `CNetEmulation` and, for a dynamic injury, moves through the schedule's
// steps as packets pass.
//
// Rules file "injury_config.xml" in the documents folder, read only while the setting
// `avengine.net_emulation` is on (a file on disk must not be able to drop a user's media
// otherwise). Root element's name is free; numbers are decimal, unsigned except `time`:
//
//   injury_type        root            0 off, 1 fixed, 2 dynamic            required
//   injury_direction   root            0 send, 1 receive                    default 0
//   const_injury       root            the fixed injury                     required
//     random_drop, delay, jitter, throttle,
//     continuous_drop { interval_num, drop_num "2,5" }                      all required
//   change_injury      root            the dynamic schedule                 required
//     injury_step      (first step; then every following sibling element in turn, whatever
//                       its name) { time (s, fraction allowed) + the fixed injury's elements }
//                       a step missing a value ends the schedule there
//
// A file that is absent, does not parse, lacks a required element or holds a value that is not
// a number leaves the emulation off (active type 0), silently.
//
// Dynamic schedule: on the first packet the start tick is now; while (now - start) is at most
// the current step's end time nothing changes; otherwise the next step (after the last one,
// step 0 again with the start tick now) takes effect. At most one step per packet. A schedule
// whose steps all last 0 s switches the emulation off.
//
// Threads: any; the schedule is guarded by its own lock, taken before the emulation's.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av/engine/NetEmulation/NetEmulation.h"

namespace morvane::av {

struct tagInjuryRules {
  std::uint32_t dwType = 0;
  std::uint32_t dwDirection = 0;
  tagInjury stConstInjury;
  std::vector<tagInjuryStep> vecSteps;
};

class CNetEmulationManage {
 public:
  enum : std::uint32_t { kDirectionSend = 0, kDirectionRecv = 1 };

  // Reads the documents folder's file when the setting is on.
  CNetEmulationManage();
  ~CNetEmulationManage();
  CNetEmulationManage(const CNetEmulationManage&) = delete;
  CNetEmulationManage& operator=(const CNetEmulationManage&) = delete;

  // False (nothing filled) for a file that is absent or rejected.
  static bool ReadRules(const std::string& path, tagInjuryRules* out);

  bool IsActive(std::uint32_t direction);
  // Ownership of the malloc'd block passes with it.
  void Send(std::uint8_t* bytes, std::uint32_t len);
  void Recv(std::uint8_t* bytes, std::uint32_t len);
  void SetDelegate(INetEmulationDelegate* delegate);

  // A pass without a packet in the rules' direction; the tick it is next due (0: nothing).
  void RunDuePass();
  std::uint64_t NextDueTick();

  std::uint32_t GetThrottle() { return m_emulation.GetThrottle(); }
  std::uint32_t GetRandomDrop() { return m_emulation.GetRandomDrop(); }

 private:
  void SetNetEmulation();
  void AdvanceSchedule();

  CNetEmulation m_emulation;
  tagInjuryRules m_rules;  // fixed after construction
  std::mutex m_mutex;
  std::uint32_t m_dwActiveType = 0;  // set at construction
  std::size_t m_nStep = 0;           // guarded by m_mutex
  bool m_bStarted = false;           // guarded by m_mutex
  std::uint64_t m_ullStartTick = 0;  // guarded by m_mutex
};

// A new manager, constructed (the rules file read as the constructor does), owned by the caller.
// The room network processor makes its own through it.
std::unique_ptr<CNetEmulationManage> CreateNetEmulationManage();

}  // namespace morvane::av
