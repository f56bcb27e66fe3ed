// Packing and unpacking a room command body of 20 fields (~200 bytes) with the byte packer and
// hand-over of the packed block, against the floor: the same fields written with memcpy and
// htobe* into a fixed array, and read back from the packed bytes with memcpy and be*toh.

#include <benchmark/benchmark.h>
#include <endian.h>

#include <cstring>

#include "avbase/common/BIBuffer.h"
#include "avbase/common/BIPack.h"

namespace {

using morvane::av::CBIBuffer;
using morvane::av::CBIPack;

// Times the byte packer in both directions, each beside a hand-written loop over the same byte
// layout. packBody sets that layout, and both unpacking cases take their input from it, so they
// read identical bytes. The memcpy packing case spells the fields out itself, so a change to
// packBody has to be repeated there and in both readers, field by field and in the same order.
const char kText[] = "room-command-text-field-0123456789";  // 34 bytes

// Four rounds of 1 + 2 + 4 + 8 bytes make 60, three texts of a 2-byte length plus 34 bytes make
// 108, and the closing integer adds 4: 172 bytes in 20 fields.
void packBody(CBIPack& p) {
  for (int i = 0; i < 4; ++i) {
    p.PutUInt8(static_cast<std::uint8_t>(i));
    p.PutUInt16(static_cast<std::uint16_t>(0x1234 + i), true);
    p.PutUInt32(0xDEADBEEF + i, true);
    p.PutUInt64(0x0102030405060708ull + i, true);
  }
  p.PutString16(kText, true);
  p.PutString16(kText, true);
  p.PutString16(kText, true);
  p.PutUInt32(7, true);
}

// The pack and the receiving buffer are built inside the loop, so their construction and
// destruction are timed with the packing.
void BM_PackHandOver(benchmark::State& state) {
  for (auto _ : state) {
    CBIPack p;
    packBody(p);
    CBIBuffer out;
    p.GetPackBuf(&out);
    benchmark::DoNotOptimize(out.GetNativeBuf());
  }
  state.SetLabel("vs BM_FloorMemcpy");
}
BENCHMARK(BM_PackHandOver);

void BM_Unpack(benchmark::State& state) {
  CBIPack p;
  packBody(p);
  CBIBuffer body;
  p.GetPackBuf(&body);
  for (auto _ : state) {
    // A new pack per iteration starts again at the first byte; the packed body is made once,
    // outside the timing.
    CBIPack r;
    r.SetUnpackBufFromBuffer(body, true);
    std::uint8_t u8;
    std::uint16_t u16;
    std::uint32_t u32;
    std::uint64_t u64;
    for (int i = 0; i < 4; ++i) {
      r.GetUInt8(&u8);
      r.GetUInt16(&u16, true);
      r.GetUInt32(&u32, true);
      r.GetUInt64(&u64, true);
    }
    const std::uint8_t* text;
    std::uint16_t len;
    for (int i = 0; i < 3; ++i) {
      // PutString16 is undone in two steps: the 16-bit length, here 34, and then that many bytes.
      r.GetUInt16(&len, true);
      r.GetBytesPtr(&text, len);
    }
    r.GetUInt32(&u32, true);
    benchmark::DoNotOptimize(u32);
  }
  state.SetLabel("vs BM_FloorUnpack");
}
BENCHMARK(BM_Unpack);

// The same fields read from the same packed bytes, bounds checked as the packer checks them.
void BM_FloorUnpack(benchmark::State& state) {
  CBIPack p;
  packBody(p);
  CBIBuffer body;
  p.GetPackBuf(&body);
  const std::uint8_t* bytes = body.GetNativeBuf();
  const std::size_t size = body.GetSize();
  for (auto _ : state) {
    std::size_t at = 0;
    bool ok = true;
    auto take = [&](void* out, std::size_t n) {
      // `at` never passes `size`, so this subtraction cannot wrap. At 168 of 172 bytes the closing
      // 4-byte read still just fits.
      if (size - at < n) {
        ok = false;
        return;
      }
      std::memcpy(out, bytes + at, n);
      at += n;
    };
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    for (int i = 0; i < 4; ++i) {
      take(&u8, 1);
      take(&u16, 2);
      u16 = be16toh(u16);
      take(&u32, 4);
      u32 = be32toh(u32);
      take(&u64, 8);
      u64 = be64toh(u64);
      benchmark::DoNotOptimize(u64);
    }
    for (int i = 0; i < 3; ++i) {
      std::uint16_t len = 0;
      take(&len, 2);
      len = be16toh(len);
      const std::uint8_t* text = bytes + at;
      if (size - at < len)
        ok = false;
      else
        at += len;
      benchmark::DoNotOptimize(text);
    }
    take(&u32, 4);
    u32 = be32toh(u32);
    benchmark::DoNotOptimize(u32);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_FloorUnpack);

void BM_FloorMemcpy(benchmark::State& state) {
  for (auto _ : state) {
    // The 172 bytes written below fit without a bounds check; more fields or a longer text must
    // stay within 256.
    std::uint8_t buf[256];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      buf[at++] = static_cast<std::uint8_t>(i);
      std::uint16_t v16 = htobe16(static_cast<std::uint16_t>(0x1234 + i));
      std::memcpy(buf + at, &v16, 2);
      at += 2;
      std::uint32_t v32 = htobe32(0xDEADBEEF + i);
      std::memcpy(buf + at, &v32, 4);
      at += 4;
      std::uint64_t v64 = htobe64(0x0102030405060708ull + i);
      std::memcpy(buf + at, &v64, 8);
      at += 8;
    }
    for (int i = 0; i < 3; ++i) {
      // sizeof counts the terminating zero, so 35 - 1 = 34 goes out as the length.
      std::uint16_t n = htobe16(sizeof kText - 1);
      std::memcpy(buf + at, &n, 2);
      std::memcpy(buf + at + 2, kText, sizeof kText - 1);
      at += 2 + sizeof kText - 1;
    }
    std::uint32_t last = htobe32(7);
    std::memcpy(buf + at, &last, 4);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_FloorMemcpy);

}  // namespace
