// The room channel's hot paths against their floors:
// - framing a 1,200-byte media packet in a UDT v2 head (extension of one 12-byte item) through
//   the packet coder, against the same head written with memcpy and htobe* into a fixed array;
// - reply dispatch as the network processor runs it: its own reply book (`ReplyBook`, the
//   duplicate ring of 100 keys, then the locked find-and-erase in the pending table), holding the
//   processor's kind of record (a shared pointer), against the same steps on bare parts: a scan
//   of a plain 100-key ring, then a locked std::unordered_map find-and-erase of the same keys.

#include <benchmark/benchmark.h>
#include <endian.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/RoomLogic/Network/PacketCoder.h"
#include "av/engine/RoomLogic/Network/ReplyBook.h"
#include "avbase/common/BIChannel.h"
#include "avbase/common/xputil.h"
#include "bench/BenchSupport.h"

namespace {

using namespace morvane::av;

const std::vector<std::uint8_t>& Media() {
  static const std::vector<std::uint8_t> media(1200, 0x5A);
  return media;
}
const std::uint8_t kExt[12] = {0, 1, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};

void BM_EncodeUDT_V2_1200(benchmark::State& state) {
  AVGAPI_SetSDKEnv(0x42, 1, 1, xp::strutf16(), 1);
  auto* room = new tagRoomInfo;
  room->dwRoomID = 7;
  CPacketCoder coder(room);
  std::uint32_t seq = 0;
  for (auto _ : state) {
    CBIBuffer out;
    ++seq;
    coder.EncodeUDT_V2(0x1A1, seq, Media().data(), static_cast<std::uint32_t>(Media().size()), kExt,
                       sizeof kExt, &out, 2, seq);
    benchmark::DoNotOptimize(out.GetNativeBuf());
  }
  room->Release();
  state.SetLabel("vs BM_EncodeUDT_V2_1200_MemcpyAnchor");
}
BENCHMARK(BM_EncodeUDT_V2_1200);

// The frame written by hand: memcpy and htobe* at fixed offsets.
void WriteFrameByHand(std::uint8_t* frame, std::size_t size, std::uint32_t seq,
                      std::uint64_t tick) {
  std::uint8_t* p = frame;
  *p++ = 0x02;
  const std::uint16_t total = htobe16(static_cast<std::uint16_t>(size));
  std::memcpy(p, &total, 2), p += 2;
  const std::uint32_t s = htobe32(seq);
  std::memcpy(p, &s, 4), p += 4;
  const std::uint16_t cmd = htobe16(0x1A1);
  std::memcpy(p, &cmd, 2), p += 2;
  const std::uint64_t uin = htobe64(0x42);
  std::memcpy(p, &uin, 8), p += 8;
  const std::uint32_t room = htobe32(7), inst = 0;
  std::memcpy(p, &room, 4), p += 4;
  std::memcpy(p, &inst, 4), p += 4;
  const std::uint16_t tick16 = htobe16(static_cast<std::uint16_t>(tick));
  std::memcpy(p, &tick16, 2), p += 2;
  const std::uint64_t tick64 = htobe64(static_cast<std::uint32_t>(tick));
  std::memcpy(p, &tick64, 8), p += 8;
  *p++ = 2;
  std::memcpy(p, &s, 4), p += 4;
  const std::uint16_t extLen = htobe16(sizeof kExt);
  std::memcpy(p, &extLen, 2), p += 2;
  std::memcpy(p, kExt, sizeof kExt), p += sizeof kExt;
  std::memcpy(p, Media().data(), Media().size()), p += Media().size();
  *p = 0x03;
}

constexpr std::size_t kFrameSize = 43 + sizeof kExt + 1200;

void BM_EncodeUDT_V2_1200_MemcpyAnchor(benchmark::State& state) {
  std::uint8_t frame[kFrameSize];
  std::uint32_t seq = 0;
  for (auto _ : state) {
    ++seq;
    WriteFrameByHand(frame, sizeof frame, seq, seq);
    benchmark::DoNotOptimize(frame);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EncodeUDT_V2_1200_MemcpyAnchor);

// What the coder cannot avoid beside that floor: the frame's own block (it leaves with the
// frame) and one clock read for the head's two time fields.
void BM_EncodeUDT_V2_1200_MallocClockFloor(benchmark::State& state) {
  std::uint32_t seq = 0;
  for (auto _ : state) {
    ++seq;
    auto* frame = static_cast<std::uint8_t*>(std::malloc(kFrameSize));
    WriteFrameByHand(frame, kFrameSize, seq, xp_gettickcount());
    benchmark::DoNotOptimize(frame);
    std::free(frame);
  }
  state.SetLabel("vs BM_EncodeUDT_V2_1200_MemcpyAnchor");
}
BENCHMARK(BM_EncodeUDT_V2_1200_MallocClockFloor);

// Keys of 100 pending commands: reply sub-command low, sequence high.
std::vector<std::uint32_t> Keys() {
  std::vector<std::uint32_t> keys;
  for (std::uint32_t i = 0; i < 100; ++i) keys.push_back(0xF2u | (1000u + i) << 16);
  return keys;
}

// The floor does what each received frame must go through: the look in the ring of the last
// 100 reply keys (the key joins it), then the find-and-erase under the table's lock, since
// commands join the table from other threads.
class BareReplyTable {
 public:
  explicit BareReplyTable(const std::vector<std::uint32_t>& keys) : keys_(keys) {}
  // One reply matched; false when a pending reply was taken for a duplicate.
  bool Step() {
    if (i_ == 0) {
      ++round_;
      for (std::uint32_t k : keys_) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_[k ^ round_] = std::make_shared<int>(1);
      }
    }
    const std::uint32_t key = keys_[i_] ^ round_;
    bool seen = false;
    for (std::uint32_t k : ring_) seen |= k == key;
    if (seen) return false;
    ring_[ringPos_] = key;
    ringPos_ = (ringPos_ + 1) % 100;
    std::shared_ptr<int> record;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = pending_.find(key);
      if (it != pending_.end()) {
        record = std::move(it->second);
        pending_.erase(it);
      }
    }
    benchmark::DoNotOptimize(record.get());
    i_ = (i_ + 1) % keys_.size();
    return true;
  }

 private:
  const std::vector<std::uint32_t>& keys_;
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, std::shared_ptr<int>> pending_;  // guarded by mutex_
  std::uint32_t ring_[100] = {};
  std::size_t ringPos_ = 0;
  std::size_t i_ = 0;
  std::uint16_t round_ = 0;
};

// The reply book and the floor, a block of replies of each in alternation: tens of nanoseconds
// apart, which the machine's load moves by more than the goal's margin.
void BM_ReplyDispatch(benchmark::State& state) {
  const std::vector<std::uint32_t> keys = Keys();
  using Book = ReplyBook<std::shared_ptr<int>>;
  Book book;
  BareReplyTable bare(keys);
  std::size_t i = 0;
  std::uint16_t round = 0;
  const char* failed = nullptr;
  bench::RunInterleaved(
      state, 0,
      [&] {
        if (i == 0) {
          ++round;  // a fresh sequence space each round, so the ring never matches
          for (std::uint32_t k : keys) book.Add(k ^ round, std::make_shared<int>(1));
        }
        const std::uint32_t key = keys[i] ^ round;
        std::shared_ptr<int> record;
        if (book.MatchFrame(static_cast<std::uint16_t>(key), key >> 16, &record) !=
            Book::Match::kReply) {
          failed = "a pending reply did not match";
        }
        benchmark::DoNotOptimize(record.get());
        i = (i + 1) % keys.size();
      },
      [&] {
        if (!bare.Step()) failed = "a pending reply was taken for a duplicate";
      },
      1000);
  if (failed != nullptr) state.SkipWithError(failed);
  state.SetLabel("vs BM_ReplyDispatch_UnorderedMapAnchor");
  bench::Goal(state, 2.0);
}
BENCHMARK(BM_ReplyDispatch)->Iterations(2000)->UseManualTime();

void BM_ReplyDispatch_UnorderedMapAnchor(benchmark::State& state) {
  const std::vector<std::uint32_t> keys = Keys();
  BareReplyTable bare(keys);
  for (auto _ : state) {
    if (!bare.Step()) {
      state.SkipWithError("a pending reply was taken for a duplicate");
      break;
    }
  }
}
BENCHMARK(BM_ReplyDispatch_UnorderedMapAnchor);

}  // namespace
