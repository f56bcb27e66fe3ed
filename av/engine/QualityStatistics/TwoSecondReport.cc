#include "av/engine/QualityStatistics/TwoSecondReport.h"

#include <cstdio>
#include <new>

#include "MediaEngine/include/Base64Encode.h"
#include "MediaEngine/include/LogWriter.h"
#include "avbase/common/GlobalObjectTable.h"

namespace morvane::av {

namespace {

constexpr const char* kDumpFileNames[4] = {"SorelSDK2SReq.dat", "SorelSDK2SRes.dat",
                                           "SorelSDK2SAbility.dat", "SorelSDK2SSpec.dat"};

}  // namespace

bool TwoSecondReport::GetInstance(TwoSecondReport** out) {
  if (out == nullptr) return false;
  return GetGlobalObject<TwoSecondReport>(kGlobalSlotTwoSecondReport, out);
}

void TwoSecondReport::StartWithParam(const std::string& directory) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_directory = directory;
  const bool slash = !directory.empty() && directory.back() == '/';
  for (int i = 0; i < 4; ++i) {
    m_paths[i] = directory + (slash ? "" : "/") + kDumpFileNames[i];
    std::remove(m_paths[i].c_str());
  }
}

void TwoSecondReport::SetAppInfo(const void* info) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pAppInfo = info;
  m_buffer.reset(new (std::nothrow) char[kInitialBufferSize]);
  m_capacity = m_buffer ? kInitialBufferSize : 0;
}

bool TwoSecondReport::DumpPacket(const char*, std::int32_t kind, const std::uint8_t* data,
                                 std::int32_t length) {
  if (m_level.load() < 2) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (length <= 0 || data == nullptr || !m_buffer) return false;
  if (length > m_capacity / 2) {
    const std::int64_t grown = std::int64_t{m_capacity} * 2;
    m_buffer.reset(grown <= 0x7FFFFFFF ? new (std::nothrow) char[grown] : nullptr);
    if (!m_buffer) {
      m_capacity = 0;
      return false;
    }
    m_capacity = static_cast<std::int32_t>(grown);
  }
  // Room for the text, CR LF and the encoder's terminating zero.
  std::int32_t textLen = m_capacity - 2;
  if (Base64Encode(data, length, m_buffer.get(), &textLen) != 0) return false;
  m_buffer[textLen] = '\r';
  m_buffer[textLen + 1] = '\n';
  if (kind < 1 || kind > 4) return false;
  const std::string& path = m_paths[kind - 1];
  if (path.empty()) return false;
  FILE* file = std::fopen(path.c_str(), "a+");
  if (file == nullptr) return false;
  const size_t total = static_cast<size_t>(textLen) + 2;
  const bool ok = std::fwrite(m_buffer.get(), 1, total, file) == total;
  std::fclose(file);
  return ok;
}

std::int32_t TwoSecondReport::GetBufferCapacityForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_capacity;
}

std::string TwoSecondReport::GetPathForTesting(std::int32_t kind) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return kind >= 1 && kind <= 4 ? m_paths[kind - 1] : std::string();
}

bool PBDumpWanted() {
  TwoSecondReport* report = nullptr;
  if (!TwoSecondReport::GetInstance(&report)) {
    AVLOG(1, "ZERIZA", "twoSecondReport is null,failed to WritePBDate");
    return false;
  }
  const bool wanted = report->GetReportLevel() >= 2;
  report->Release();
  return wanted;
}

void DumpPBPacket(std::int32_t kind, const std::string& bytes) {
  if (bytes.empty()) return;
  TwoSecondReport* report = nullptr;
  if (!TwoSecondReport::GetInstance(&report)) {
    AVLOG(1, "ZERIZA", "twoSecondReport is null,failed to WritePBDate");
    return;
  }
  report->DumpPacket("test", kind, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     static_cast<std::int32_t>(bytes.size()));
  report->Release();
}

}  // namespace morvane::av
