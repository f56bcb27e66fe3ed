/*
 * Collects a room's media quality samples and answers for them as averages, rates, timer lengths
 * and histogram summaries. Setters check their indexes, take the sample lock, create the statistic
 * on its first use and feed it; the readers go through the same lock and give 0 for what was never
 * fed. Encode samples count only while the channel's encode timer runs, and UDT send samples only
 * while the last total speed is not 0, so the timer or speed must be set first. Stall times sit in
 * a separate map under their own lock, while package statuses, audio flags and direction change
 * through lock-free compare-and-exchange loops. ClearSamples and ClearStatus reset these two
 * groups independently.
 */
#include "av/client/data_report/node_report/AVQualityReport.h"

#include "MediaEngine/include/LogWriter.h"
#include "av/client/OpenLogic/OpenIdManager.h"
#include "platform/Clock.h"

namespace morvane::av {

namespace {

constexpr char kReportTag[] = "AVQualityReport";

// The cut value wraps about every 49.7 days, so only differences between two readings mean
// anything.
std::uint32_t NowMs32() { return static_cast<std::uint32_t>(platform::Clock::process().nowMs()); }

// Wall-clock seconds, to be comparable with the first-video times, which are seconds since the
// epoch.
std::uint32_t NowSeconds() {
  return static_cast<std::uint32_t>(platform::Clock::process().wallMs() / 1000);
}

// The do-while form makes the macro a single statement, usable in an unbraced if. The format
// arguments are evaluated only when a writer exists, so they must have no needed side effects.
#define AVQR_LOG(level, function, ...)                                                  \
  do {                                                                                  \
    if (LogWriter* writer_ = LogWriter::Current())                                      \
      writer_->Write((level), kReportTag, __FILE__, __LINE__, (function), __VA_ARGS__); \
  } while (0)

std::mutex& InstanceMutex() {
  // Allocated and not deleted, so the mutex is still usable when other static objects are being
  // destroyed at exit.
  static std::mutex* m = new std::mutex;
  return *m;
}
// Read without the lock on the media paths (per packet and per picture); the lock only orders
// creation and destruction.
std::atomic<AVQualityReport*>& InstanceSlot() {
  static std::atomic<AVQualityReport*> instance{nullptr};
  return instance;
}

}  // namespace

// ---- QualitySampleData ----

void QualitySampleData::AddSample(std::uint32_t v) {
  // Set before the kind is looked at, so a zero that the non-zero average leaves out of its mean
  // still marks it as not running.
  m_last = v;
  switch (m_kind) {
    case kSampleAverage:
    case kSampleTotal:
      m_value += v;
      ++m_count;
      break;
    case kSampleRate:
      // No count is kept because a rate is divided by time, not by the number of samples.
      m_value += v;
      break;
    case kSampleHistogram:
      if (v > 7) break;  // a class number outside the eight counters
      ++m_classes[v];
      break;
    case kSampleNonZeroAverage:
      if (v == 0) break;
      m_value += v;
      ++m_count;
      break;
    case kSampleLast:
      m_value = v;
      ++m_count;
      break;
    case kSampleTimer:
      break;
  }
}

std::uint32_t QualitySampleData::NowMs() { return NowMs32(); }

void QualitySampleData::SetRunning(bool start) {
  if (start) {
    // A second start while running is ignored, so the interval keeps its first starting point.
    if (m_start == 0) {
      m_start = NowMs32();
      if (m_start == 0) m_start = 1;  // 0 means stopped
    }
    return;
  }
  // A stop without a start adds nothing.
  if (m_start == 0) return;
  // Unsigned 32-bit subtraction gives the right length across one wrap: start 4294967000 and now
  // 200 give 496 ms. Lengths of successive runs add up in m_value.
  m_value += static_cast<std::uint32_t>(NowMs32() - m_start);
  m_start = 0;
}

bool QualitySampleData::IsRunning() const {
  if (m_kind == kSampleTimer) return m_start != 0;
  if (m_kind == kSampleNonZeroAverage) return m_last != 0;
  return false;
}

// Packs one whole percentage per class into a byte, class 0 lowest. With one sample of class 0 and
// three of class 2 the total is 4, so byte 0 is 25, byte 2 is 75 and the result is 25 + 75 x 65536
// = 4915225. Division rounds down, so the bytes can add up to less than 100; none exceeds 100, so
// they cannot overlap.
std::uint64_t QualitySampleData::GetHistogramSummary() const {
  if (m_kind != kSampleHistogram) return 0;
  std::uint64_t total = 0;
  for (std::uint32_t c : m_classes) total += c;
  // Avoids dividing by zero when no class was counted.
  if (total == 0) return 0;
  std::uint64_t out = 0;
  for (int i = 0; i < 8; ++i) out |= (m_classes[i] * 100ull / total) << (8 * i);
  return out;
}

// ---- AVQualityReport ----

AVQualityReport* AVQualityReport::GetInstance() {
  // The fast path. The acquire pairs with the release store below, so a thread that sees the
  // pointer also sees the finished object.
  if (AVQualityReport* report = InstanceSlot().load(std::memory_order_acquire)) return report;
  std::lock_guard<std::mutex> g(InstanceMutex());
  // Checked again because another thread may have created the object while this one waited;
  // relaxed order is enough under the lock.
  if (InstanceSlot().load(std::memory_order_relaxed) == nullptr) {
    InstanceSlot().store(new AVQualityReport, std::memory_order_release);
  }
  return InstanceSlot().load(std::memory_order_relaxed);
}

// Unpublishes the pointer under the lock and deletes afterwards, so the destructor's clearing and
// logging run without the instance lock. Pointers from GetInstance must be out of use by then; a
// later GetInstance creates a new, empty collector.
void AVQualityReport::DestroyInstance() {
  AVQualityReport* gone = nullptr;
  {
    std::lock_guard<std::mutex> g(InstanceMutex());
    gone = InstanceSlot().exchange(nullptr, std::memory_order_acq_rel);
  }
  delete gone;
}

AVQualityReport::AVQualityReport() {
  AVQR_LOG(1, "AVQualityReport", "AVQualityReport Construction");
}

AVQualityReport::~AVQualityReport() {
  ClearSamples();
  AVQR_LOG(1, "~AVQualityReport", "AVQualityReport Deconstruction");
}

// The kind counts only when the slot is empty. An existing statistic keeps the kind of its first
// use until ClearSamples empties the slot.
QualitySampleData& AVQualityReport::Ensure(Stat& slot, QualitySampleData::Kind kind) {
  if (!slot) slot.emplace(kind);
  return *slot;
}

// Creates the member's record if needed. The sample lock must be held; the reference stays valid
// because map nodes do not move and members are not erased by ClearSamples.
AVQualityReport::RecvBlock& AVQualityReport::RecvOf(std::uint64_t tinyId) {
  MemberStats& member = m_members[tinyId];
  member.inRecv = true;
  m_anyRecv = true;
  return member.recv;
}

AVQualityReport::DecodeBlock& AVQualityReport::DecodeOf(std::uint64_t tinyId) {
  MemberStats& member = m_members[tinyId];
  member.inDecode = true;
  return member.decode;
}

AVQualityReport::EnterBlock& AVQualityReport::EnterOf(std::uint64_t tinyId) {
  MemberStats& member = m_members[tinyId];
  member.inEnter = true;
  return member.enter;
}

// Unlike RecvOf this creates nothing. A member known only through its decode or entry values
// yields null here.
const AVQualityReport::RecvBlock* AVQualityReport::FindRecv(std::uint64_t tinyId) const {
  const auto it = m_members.find(tinyId);
  return it == m_members.end() || !it->second.inRecv ? nullptr : &it->second.recv;
}

const AVQualityReport::DecodeBlock* AVQualityReport::FindDecode(std::uint64_t tinyId) const {
  const auto it = m_members.find(tinyId);
  return it == m_members.end() || !it->second.inDecode ? nullptr : &it->second.decode;
}

void AVQualityReport::ReceiveStallTimes(std::uint64_t tinyId, std::uint64_t (&ms)[4]) {
  for (std::uint64_t& m : ms) m = 0;
  std::lock_guard<std::mutex> s(m_stallMutex);
  // Keys sort by direction, then member, then video type, so a member's receive entries are
  // adjacent and one search finds them all.
  for (auto it = m_stall.lower_bound({0, tinyId, 0});
       it != m_stall.end() && std::get<0>(it->first) == 0 && std::get<1>(it->first) == tinyId;
       ++it) {
    const std::uint32_t type = std::get<2>(it->first);
    // Types from 4 up have no place in the result and are skipped.
    if (type < 4) ms[type] = it->second;
  }
}

void AVQualityReport::SetDecodeReportValue(std::uint64_t tinyId, std::int32_t channel,
                                           std::int32_t dataType, std::uint32_t value) {
  if (channel < 0 || channel >= kRecvChannels || dataType < 0 || dataType >= kDecodeValues) {
    return;
  }
  // Value 3 is summed, value 5 is averaged, and the rest become rates that need a time length when
  // read.
  const auto kind = dataType == 3   ? QualitySampleData::kSampleTotal
                    : dataType == 5 ? QualitySampleData::kSampleAverage
                                    : QualitySampleData::kSampleRate;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  Ensure(DecodeOf(tinyId)[channel][dataType], kind).AddSample(value);
}

void AVQualityReport::SetDecodeTimer(std::uint64_t tinyId, std::int32_t channel,
                                     std::int32_t dataType, bool start) {
  if (channel < 0 || channel >= kRecvChannels || dataType < 0 || dataType >= kDecodeValues) {
    return;
  }
  std::lock_guard<std::mutex> g(m_sampleMutex);
  Stat& slot = DecodeOf(tinyId)[channel][dataType];
  // Stopping a timer that was never started leaves the slot empty, though the member has already
  // joined the decode store through DecodeOf.
  if (!slot && !start) return;
  Ensure(slot, QualitySampleData::kSampleTimer).SetRunning(start);
}

void AVQualityReport::SetDecodeResolution(std::uint64_t tinyId, std::int32_t channel,
                                          std::uint32_t cls) {
  if (channel < 0 || channel >= kRecvChannels) return;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  // Slot 2 holds the resolution classes, which ReadDecodeResolutionSummary reads back as
  // percentages.
  Ensure(DecodeOf(tinyId)[channel][2], QualitySampleData::kSampleHistogram).AddSample(cls);
}

void AVQualityReport::SetEncodeTimer(std::uint32_t channel, std::uint32_t index, bool start) {
  if (channel >= kSendChannels || index >= kEncodeValues) return;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  Stat& slot = m_encode[channel][index];
  if (!slot && !start) return;
  Ensure(slot, QualitySampleData::kSampleTimer).SetRunning(start);
}

void AVQualityReport::SetEncodeReportValue(std::uint32_t channel, std::uint32_t index,
                                           std::uint32_t value) {
  if (channel >= kSendChannels || index >= kEncodeValues) return;
  // The bitrate is summed and later divided by the time length; the other values are averaged over
  // their samples.
  const auto kind =
      index == kEncodeBitrate ? QualitySampleData::kSampleRate : QualitySampleData::kSampleAverage;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  QualitySampleData& stat = Ensure(m_encode[channel][index], kind);
  const Stat& timer = m_encode[channel][kEncodeTimeLen];
  // A value arriving while the channel's timer is stopped is dropped, so amounts and the time they
  // are divided by cover the same periods. SetEncodeTimer must therefore start kEncodeTimeLen
  // first.
  if (timer && timer->IsRunning()) stat.AddSample(value);
}

// Empties every statistic and the stall times. The sample lock is taken before the stall lock, the
// order that ReceiveStallTimes also relies on. A running timer is discarded with its slot and
// counts again only after a new start.
void AVQualityReport::ClearSamples() {
  std::lock_guard<std::mutex> g(m_sampleMutex);
  {
    std::lock_guard<std::mutex> s(m_stallMutex);
    m_stall.clear();
  }
  for (Stat& s : m_udtSend) s.reset();
  for (auto& channel : m_encode)
    for (Stat& s : channel) s.reset();
  // The members' records stay for the room's later reports, emptied.
  auto clear = [](auto& block) {
    for (auto& channel : block)
      for (Stat& s : channel) s.reset();
  };
  for (auto& [tinyId, member] : m_members) {
    clear(member.recv);
    clear(member.decode);
    clear(member.enter);
  }
}

// Lets the latched statuses, flags and first-video times be set anew for the next stay. The entry
// and exit times are left as they are.
void AVQualityReport::ClearStatus() {
  m_firstVideoTime = 0;
  m_firstSubVideoTime = 0;
  for (auto& s : m_sendStatus) s = 0;
  for (auto& s : m_recvStatus) s = 0;
  m_audioSent = 0;
  m_audioRecv = 0;
  m_direction = 0;
}

void AVQualityReport::SetRecvReportValue(std::uint64_t tinyId, std::int32_t channel,
                                         std::int32_t dataType, std::uint32_t value) {
  if (channel < 0 || channel >= kRecvChannels || dataType < 0 || dataType >= kRecvValues) {
    AVQR_LOG(1, "SetRecvReportValue", "ChnType %d or DataType %d error!", channel, dataType);
    return;
  }
  // Value 0 is averaged; for the others only the latest sample counts.
  const auto kind =
      dataType == 0 ? QualitySampleData::kSampleAverage : QualitySampleData::kSampleLast;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  Ensure(RecvOf(tinyId)[channel][dataType], kind).AddSample(value);
}

void AVQualityReport::SetEnterReportValue(std::uint64_t tinyId, std::int32_t channel,
                                          std::int32_t dataType, std::uint32_t value) {
  if (channel < 0 || channel >= kRecvChannels || dataType < 0 || dataType >= kEnterValues) {
    AVQR_LOG(1, "SetEnterReportValue", "ChnType %d or DataType %d error!", channel, dataType);
    return;
  }
  const auto kind =
      dataType == 0 ? QualitySampleData::kSampleAverage : QualitySampleData::kSampleLast;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  Ensure(EnterOf(tinyId)[channel][dataType], kind).AddSample(value);
}

void AVQualityReport::SetUDTSendValue(std::uint32_t index, std::uint32_t value) {
  if (index >= kUdtSendValues) return;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  // Total speed gates the other send values, so it should be set before them in each round. After
  // a speed of 0, a value of 50 for another index is dropped until a non-zero speed arrives.
  if (index == kTotalSpeed) {
    Ensure(m_udtSend[index], QualitySampleData::kSampleNonZeroAverage).AddSample(value);
    return;
  }
  QualitySampleData& stat = Ensure(m_udtSend[index], QualitySampleData::kSampleAverage);
  const Stat& speed = m_udtSend[kTotalSpeed];
  if (speed && speed->GetLast() != 0) stat.AddSample(value);
}

void AVQualityReport::SetUDTSendTimer(std::uint32_t index, bool start) {
  if (index >= kUdtSendValues) return;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  Stat& slot = m_udtSend[index];
  if (!slot && !start) return;
  Ensure(slot, QualitySampleData::kSampleTimer).SetRunning(start);
}

void AVQualityReport::SetEncodeResolution(std::uint32_t channel, std::uint32_t cls) {
  if (channel >= kSendChannels) return;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  QualitySampleData& stat =
      Ensure(m_encode[channel][kEncodeResolution], QualitySampleData::kSampleHistogram);
  const Stat& timer = m_encode[channel][kEncodeTimeLen];
  if (timer && timer->IsRunning()) stat.AddSample(cls);
}

void AVQualityReport::AddVideoStuckDuration(std::uint64_t tinyId, std::uint32_t videoType,
                                            std::uint64_t ms) {
  std::lock_guard<std::mutex> g(m_stallMutex);
  // A missing key starts at 0, so repeated stalls add up. The leading 0 marks the receive
  // direction.
  m_stall[{0, tinyId, videoType}] += ms;
}

void AVQualityReport::AddSendIntervalTimes(
    const std::vector<std::pair<std::uint32_t, std::uint64_t>>& list) {
  // Fetched before the stall lock is taken, so no outside call runs under it.
  const std::uint64_t self = GetSelfTinyId();
  std::lock_guard<std::mutex> g(m_stallMutex);
  for (const auto& [kind, ms] : list) {
    std::uint32_t type = 0;
    switch (kind) {
      case 1:
        type = 3;
        break;
      case 2:
        type = 0;
        break;
      case 3:
        type = 1;
        break;
      case 7:
        type = 2;
        break;
      default:
        continue;
    }
    // The leading 1 marks the send direction, with the own id as the member. Two entries of kind 2
    // with 40 ms each add 80 ms under video type 0.
    m_stall[{1, self, type}] += ms;
  }
}

std::uint64_t AVQualityReport::GetIntervalTime(std::uint8_t direction, std::uint64_t tinyId,
                                               std::uint32_t videoType) {
  std::lock_guard<std::mutex> g(m_stallMutex);
  auto it = m_stall.find({direction, tinyId, videoType});
  return it == m_stall.end() ? 0 : it->second;
}

void AVQualityReport::SetSendPkgStatus(std::uint32_t channel, std::int32_t status) {
  if (channel > 2) return;
  std::int32_t current = m_sendStatus[channel].load();
  // A failed exchange reloads current, so a status of 3 set meanwhile by another thread ends the
  // loop instead of being overwritten.
  while (current != 3 && !m_sendStatus[channel].compare_exchange_weak(current, status)) {
  }
}

std::int32_t AVQualityReport::GetSendPkgStatus(std::uint32_t channel) {
  return channel > 2 ? 0 : m_sendStatus[channel].load();
}

void AVQualityReport::SetRecvPkgStatus(std::uint32_t channel, std::uint32_t status) {
  if (channel > 2) return;
  const auto wanted = static_cast<std::int32_t>(status);
  std::int32_t current = m_recvStatus[channel].load();
  // Raised only, never past 4: a racing setter cannot lower it.
  do {
    // An equal status passes this test, so repeating the current one is stored and logged again
    // while it is below 4.
    if (current >= 4 || current > wanted) return;
  } while (!m_recvStatus[channel].compare_exchange_weak(current, wanted));
  AVQR_LOG(4, "SetRecvPkgStatus", "=XX= SetRecvPkgStatus, index = %d, m_nRecvPkgStatus[index] = %d",
           static_cast<int>(channel), wanted);
}

std::int32_t AVQualityReport::GetRecvPkgStatus(std::uint32_t channel) {
  // 5 lies outside the statuses 0 to 4 and marks a channel that does not exist.
  if (channel > 2) return 5;
  // Main and small camera share one first-picture time; sub video has its own.
  const std::uint32_t first = channel == 2 ? m_firstSubVideoTime.load() : m_firstVideoTime.load();
  const std::uint32_t now = NowSeconds();
  // Testing first <= now keeps the unsigned difference from becoming huge when the wall clock has
  // been set back. With first = 100, a read at 102 changes nothing and one at 103 promotes.
  if (first != 0 && first <= now && now - first >= 3) {
    std::int32_t three = 3;
    // Only a status of exactly 3 is promoted; a channel still at 2 stays there however much time
    // has passed.
    m_recvStatus[channel].compare_exchange_strong(three, 4);
  }
  return m_recvStatus[channel].load();
}

// Merges the directions seen: 1 followed by 2, or 2 followed by 1, gives 3, which then stays until
// ClearStatus. Other arguments are ignored.
void AVQualityReport::SetAVDirection(std::int32_t direction) {
  if (direction != 1 && direction != 2) return;
  std::int32_t current = m_direction.load();
  for (;;) {
    std::int32_t next = current;
    if (current == 0) {
      next = direction;
    } else if ((current == 1 && direction == 2) || (current == 2 && direction == 1)) {
      next = 3;
    }
    // On failure current holds the newer value and next is worked out again, so two threads
    // setting 1 and 2 at once still end at 3.
    if (next == current || m_direction.compare_exchange_weak(current, next)) return;
  }
}

// Once 1, the flag stays 1 until ClearStatus; a later 0 has no effect.
void AVQualityReport::SetAudioSendFlag(std::int32_t value) {
  std::int32_t current = m_audioSent.load();
  while (current != 1 && !m_audioSent.compare_exchange_weak(current, value)) {
  }
}

void AVQualityReport::SetAudioRecvFlag(std::int32_t value) {
  std::int32_t current = m_audioRecv.load();
  while (current != 1 && !m_audioRecv.compare_exchange_weak(current, value)) {
  }
}

void AVQualityReport::SetFirstVideoTime(std::uint32_t seconds) {
  // The exchange succeeds only from 0, so the first time reported wins and later pictures do not
  // move it.
  std::uint32_t zero = 0;
  m_firstVideoTime.compare_exchange_strong(zero, seconds);
}

void AVQualityReport::SetFirstSubVideoTime(std::uint32_t seconds) {
  std::uint32_t zero = 0;
  m_firstSubVideoTime.compare_exchange_strong(zero, seconds);
}

// For the average kinds the multiplier scales the sum before the division, which keeps decimals:
// samples 1 and 2 with multiplier 10 give 15. The time length matters only to rates.
std::uint32_t AVQualityReport::ReadUDTSend(int index, std::uint32_t timeLen,
                                           std::uint32_t multiplier) {
  if (index < 0 || index >= kUdtSendValues) return 0;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  const Stat& s = m_udtSend[index];
  return s ? s->GetValue(timeLen, multiplier) : 0;
}

// For the bitrate, a sum of 125000 bytes with multiplier 8 and a time length of 1000 ms gives 1000
// kbit/s. A time length of 0 gives 0.
std::uint32_t AVQualityReport::ReadEncode(int channel, int index, std::uint32_t timeLen,
                                          std::uint32_t multiplier) {
  if (channel < 0 || channel >= kSendChannels || index < 0 || index >= kEncodeValues) return 0;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  const Stat& s = m_encode[channel][index];
  return s ? s->GetValue(timeLen, multiplier) : 0;
}

std::uint32_t AVQualityReport::ReadRecv(std::uint64_t tinyId, int channel, int dataType) {
  if (channel < 0 || channel >= kRecvChannels || dataType < 0 || dataType >= kRecvValues) {
    return 0;
  }
  std::lock_guard<std::mutex> g(m_sampleMutex);
  const RecvBlock* recv = FindRecv(tinyId);
  // No time length is needed, as the setter creates only averages and last values here; samples 10
  // and 21 of value 0 read as 15.
  return recv == nullptr ? 0 : ValueOf((*recv)[channel][dataType]);
}

std::uint32_t AVQualityReport::ReadEnter(std::uint64_t tinyId, int channel, int dataType) {
  if (channel < 0 || channel >= kRecvChannels || dataType < 0 || dataType >= kEnterValues) {
    return 0;
  }
  std::lock_guard<std::mutex> g(m_sampleMutex);
  const auto it = m_members.find(tinyId);
  // A member present only through the other stores reads as 0, and the look-up adds no record.
  if (it == m_members.end() || !it->second.inEnter) return 0;
  return ValueOf(it->second.enter[channel][dataType]);
}

std::uint32_t AVQualityReport::ReadDecode(std::uint64_t tinyId, int channel, int dataType,
                                          std::uint32_t timeLen, std::uint32_t multiplier) {
  if (channel < 0 || channel >= kRecvChannels || dataType < 0 || dataType >= kDecodeValues) {
    return 0;
  }
  std::lock_guard<std::mutex> g(m_sampleMutex);
  const DecodeBlock* decode = FindDecode(tinyId);
  return decode == nullptr ? 0 : ValueOf((*decode)[channel][dataType], timeLen, multiplier);
}

std::uint64_t AVQualityReport::ReadDecodeResolutionSummary(std::uint64_t tinyId, int channel) {
  if (channel < 0 || channel >= kRecvChannels) return 0;
  std::lock_guard<std::mutex> g(m_sampleMutex);
  const DecodeBlock* decode = FindDecode(tinyId);
  // The slot is tested as well as the member, because a member can be in the decode store without
  // any resolution sample.
  if (decode == nullptr || !(*decode)[channel][2]) return 0;
  return (*decode)[channel][2]->GetHistogramSummary();
}

std::vector<std::uint64_t> AVQualityReport::MembersForTesting() {
  std::lock_guard<std::mutex> g(m_sampleMutex);
  std::vector<std::uint64_t> out;
  for (const auto& [tinyId, member] : m_members) {
    // Only members of the receive store are listed, in ascending id order as the map keeps them;
    // they remain listed after ClearSamples.
    if (member.inRecv) out.push_back(tinyId);
  }
  return out;
}

}  // namespace morvane::av
