/*
 * Runs a worker thread fed from a three-slot ring, and keeps a loss statistic over packet sequence
 * numbers. A posted packet is copied into the ring under the lock, the event wakes the worker, and
 * the worker swaps the packet out and handles it with the lock released. The statistic shares
 * nothing with the worker: it turns each sequence number into an offset from a base and records
 * the gaps as ranges that late packets shrink or split.
 */
#include "avbase/common/ThreadModel.h"

#include <cstring>

#include "avbase/arch/xpthread.h"
#include "avbase/common/xplog.h"

namespace morvane::av {

namespace {
constexpr const char* kThreadModelTag = "threadmodel";
}  // namespace

CXPThreadModelBase::CXPThreadModelBase(const char* name) : m_name(name) {}

CXPThreadModelBase::~CXPThreadModelBase() {
  Stop();
  // Stop returns early when there is no thread, so an event left from a failed thread creation is
  // destroyed here.
  if (m_event != nullptr) xpevent_destroy(m_event);
}

bool CXPThreadModelBase::Start(std::uint32_t setting, std::uint32_t extra) {
  if (m_event == nullptr) m_event = xpevent_create(false, false);
  if (m_event == nullptr) return false;
  m_setting = setting;
  // With a worker already running, only the setting changes and the queue is kept.
  if (m_thread == nullptr) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_count = 0;
      m_head = 0;
      // Set before the thread exists, because Run returns at once when it finds this false.
      m_running = true;
    }
    m_thread = xpthread_create(&CXPThreadModelBase::ThreadProc, this, 1);
    XPLOG(4, kThreadModelTag, "Thread[%p:%s]::Start(%u, %u)", static_cast<void*>(m_thread),
          m_name.c_str(), setting, extra);
    if (m_thread == nullptr) {
      std::lock_guard<std::mutex> g(m_lock);
      m_running = false;
    }
  }
  return m_thread != nullptr;
}

bool CXPThreadModelBase::Post(const std::uint8_t* data, std::uint32_t len, void* user) {
  if (data == nullptr || len == 0) return false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // With head 2 and three packets queued, the head moves to 0 and the count to 2, so the new
    // packet goes into slot (0 + 2) % 3 = 2, the one just given up.
    if (m_count == 3) {  // drop the oldest
      m_head = (m_head + 1) % 3;
      --m_count;
    }
    Slot& slot = m_slots[(m_head + m_count) % 3];
    if (!slot.data.SetBuffer(data, len)) return false;
    slot.user = user;
    ++m_count;
  }
  Wake();
  return true;
}

bool CXPThreadModelBase::PostPair(const CBIBuffer* first, const CBIBuffer* second, void* user) {
  if (first == nullptr) return false;
  const std::uint32_t secondLen = second != nullptr ? second->GetSize() : 0;
  CBIBuffer packet;
  // The length prefix is written even when there is no second buffer, so the receiver can split
  // each packet the same way. A second buffer of 3 bytes and a first of 5 make 4 + 3 + 5 = 12
  // bytes.
  packet.Append(reinterpret_cast<const std::uint8_t*>(&secondLen), 4);
  if (secondLen > 0) packet.Append(second->GetNativeBuf(), secondLen);
  if (first->GetSize() > 0) packet.Append(first->GetNativeBuf(), first->GetSize());
  return Post(packet.GetNativeBuf(), packet.GetSize(), user);
}

void CXPThreadModelBase::Wake() {
  if (m_event != nullptr) xpevent_set(m_event);
}

void CXPThreadModelBase::Stop() {
  if (m_thread == nullptr) return;
  XPLOG(4, kThreadModelTag, "Thread[%p:%s]::Stop()", static_cast<void*>(m_thread), m_name.c_str());
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Cleared before the event is set, so that the woken worker sees it and leaves. Packets still
    // queued are not handed over, and the next Start empties the ring.
    m_running = false;
  }
  xpevent_set(m_event);
  xpthread_terminate(m_thread, -1);
  m_thread = nullptr;
  // Run waits on this event, so it may go only after the thread has ended.
  xpevent_destroy(m_event);
  m_event = nullptr;
}

int CXPThreadModelBase::ThreadProc(void* self) {
  static_cast<CXPThreadModelBase*>(self)->Run();
  return 0;
}

void CXPThreadModelBase::Run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (!m_running) return;
    }
    xpevent_wait(m_event);
    // Several posts can collapse into one signal of the auto-reset event, so each wake drains the
    // ring. A Wake without a packet finds it empty and calls nothing.
    for (;;) {
      {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_running || m_count == 0) break;
        // Swapping takes the bytes out of the ring without copying them, so posts can reuse the
        // slot while OnPacket works on m_current.
        m_current.data.Swap(m_slots[m_head].data);
        m_current.user = m_slots[m_head].user;
        m_head = (m_head + 1) % 3;
        --m_count;
      }
      OnPacket(m_current.data.GetNativeBuf(), m_current.data.GetSize(), 0, m_current.user);
    }
  }
}

// ---- PktFlowStat ----

void PktFlowStat::Init() {
  std::lock_guard<std::mutex> g(m_lock);
  m_first = true;
  m_missing.clear();
  m_base = m_highest = m_count = 0;
  m_lastRanges = m_lastHighest = m_lastCount = 0;
}

void PktFlowStat::RestartLocked() {
  // The closing figures are saved before they are cleared; the restart log line in Update prints
  // them.
  m_lastRanges = m_missing.size();
  m_lastHighest = m_highest;
  m_lastCount = m_count;
  m_missing.clear();
  m_count = 0;
  m_highest = 0;
}

void PktFlowStat::Reset() {
  std::lock_guard<std::mutex> g(m_lock);
  RestartLocked();
  m_first = true;
}

void PktFlowStat::Update(std::uint32_t seq) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_first) {
    m_first = false;
    // The base sits one below the first number, so the first packet has offset 1.
    m_base = seq - 1;
    m_highest = 0;
  }
  // Unsigned subtraction keeps offsets right when the sequence number wraps past zero.
  std::uint32_t offset = seq - m_base;
  if (offset > 0xFFFFFF38u) return;  // less than 200 behind the base
  // The distance is taken from the base, not from the highest number seen, so even a stream
  // without gaps starts a new window at offset 2001.
  if (offset > 2000) {
    const std::uint32_t delta = offset;
    RestartLocked();
    m_base = seq - 1;
    XPLOG(1, "PktFlowStat", "Reset PkgSeq(%u), delta(%u), base(%d) (%u|%u|%u)", seq, delta,
          static_cast<int>(m_base), m_lastRanges, m_lastHighest, m_lastCount);
    offset = 1;
  }
  if (offset >= m_highest) {
    // With base 99 and highest 1, packet 105 has offset 6 and leaves the hole [2, 6), which stands
    // for 101 to 104.
    if (offset > m_highest + 1) m_missing.insert(m_highest + 1, offset);
    m_highest = offset;
    ++m_count;
    return;
  }
  // Below the highest: fill a hole if the offset lies in one.
  using Ranges = xpstl::map<std::uint32_t, std::uint32_t>;
  Ranges::Node* range;
  auto it = m_missing.upper_bound(offset);  // the first range starting after the offset
  if (it.atEnd()) {
    range = Ranges::iterator::getMax(m_missing.getRoot());
  } else {
    it.dec();
    range = it.getNode();
  }
  // No range starts at or before this offset, so the number is not missing and changes nothing.
  if (range == nullptr) return;
  const std::uint32_t start = range->key;
  const std::uint32_t end = range->value;
  if (offset < start || offset >= end) return;
  // The part behind the offset becomes its own range before the front part is cut. Offset 4 in [2,
  // 6) leaves [2, 4) and [5, 6); an offset at either edge only shortens the range.
  if (offset + 1 < end) m_missing.insert(offset + 1, end);
  if (start == offset) {
    m_missing.erase(start);
  } else {
    m_missing.set(start, offset);
  }
  ++m_count;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> PktFlowStat::MissingForTesting() {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (auto it = m_missing.begin(); !it.atEnd(); ++it) {
    out.emplace_back(m_base + it->key, m_base + it->value);
  }
  return out;
}

std::uint32_t PktFlowStat::CountForTesting() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_count;
}

}  // namespace morvane::av
