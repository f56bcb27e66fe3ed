#pragma once
// `TwoSecondReport`: the process-wide debug recorder of the room protocol's protobuf traffic
// (slot 6 of the global object table). At report level 2 or more the room command codecs hand
// it the bytes of each packet they encode or decode, and it appends each packet as one line to
// one of four dump files in its directory:
//
//   kind  file                      written by
//   1     "SorelSDK2SReq.dat"       the protobuf hello request encoder
//   2     "SorelSDK2SRes.dat"       the protobuf hello reply decoder (ticket removed)
//   3     "SorelSDK2SAbility.dat"   the decoder of the quality push 0x11B
//   4     "SorelSDK2SSpec.dat"      the ability codec's special-parameter encoder
//
// A line is the packet in standard Base64 ("=" padding) followed by CR LF. `StartWithParam`
// deletes the four files of its directory. The encode buffer exists only after `SetAppInfo`
// (65536 bytes) and is doubled, its contents dropped, for a packet longer than half of it; a
// packet whose Base64 text still does not fit is not written.
//
// Thread safety: any thread. The mutex guards the directory, the paths and the encode buffer;
// the level is atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "avbase/common/AVObject.h"

namespace morvane::av {

class TwoSecondReport : public AVObject {
 public:
  enum DumpKind : std::int32_t { kDumpReq = 1, kDumpRes = 2, kDumpAbility = 3, kDumpSpec = 4 };
  static constexpr std::int32_t kInitialBufferSize = 65536;

  // The table's instance with a reference for the caller; false once the table is gone.
  static bool GetInstance(TwoSecondReport** out);

  void SetReportLevel(std::int32_t level) { m_level.store(level); }
  std::int32_t GetReportLevel() const { return m_level.load(); }
  void StartWithParam(const std::string& directory);
  // Keeps `info` (not owned) and replaces the encode buffer with a fresh 65536-byte one.
  void SetAppInfo(const void* info);
  void OnAppInfoSet() {}
  void SaveData() {}
  // `name` is not used. False at a level below 2, for empty data, without an encode buffer, for
  // a kind outside 1 to 4 or when the file cannot be opened.
  bool DumpPacket(const char* name, std::int32_t kind, const std::uint8_t* data,
                  std::int32_t length);

  std::int32_t GetBufferCapacityForTesting();
  std::string GetPathForTesting(std::int32_t kind);

 private:
  std::atomic<std::int32_t> m_level{0};
  std::mutex m_mutex;
  std::string m_directory;                     // guarded by m_mutex
  std::string m_paths[4];                      // guarded by m_mutex
  const void* m_pAppInfo = nullptr;            // guarded by m_mutex
  std::unique_ptr<char[]> m_buffer;            // guarded by m_mutex
  std::int32_t m_capacity = 0;                 // guarded by m_mutex
};

// For the codecs: whether packets are dumped at all (the report exists and its level is 2 or
// more), so a codec serialises a dump only when it is wanted. Logs "twoSecondReport is
// null,failed to WritePBDate" when there is no report.
bool PBDumpWanted();
// Hands `bytes` to the instance as `kind`; empty bytes are not handed over.
void DumpPBPacket(std::int32_t kind, const std::string& bytes);

}  // namespace morvane::av
