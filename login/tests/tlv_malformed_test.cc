// Malformed input against every reply decoder and the list reader: every truncation, every
// length and count field at -1, +1, 0 and all ones, and a fixed-seed run of single-byte
// mutations. Inputs live in exactly sized heap blocks so the sanitizer build sees any read past
// them; decoded records are read after their input is freed.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "login/tests/TlvTestSupport.h"
#include "login/tlv/Tessel64_OstrelTlvFactory.h"
#include "login/tlv/TlvListReader.h"
#include "login/tlv/TlvPromptFields.h"
#include "platform/MainLoop.h"
#include "platform/Tea.h"
#include "tests/peer/login/TlvPeerCodec.h"

namespace gant {
namespace {

namespace pl = peer::login;
using testing::RecordingSink;
using testing::ScopedFakePlatform;

const std::uint8_t kKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// A length or count field inside a value: offset from the value's start and width in bytes.
struct Field {
  std::size_t offset;
  int width;
};

struct Golden {
  pl::Tlv tlv;
  std::vector<Field> fields;
};

std::vector<Golden> goldenTlvs() {
  return {
      {pl::reply0x146v1(123, "ok"), {{6, 2}}},
      {pl::reply0x146Long(2, 123, "T", "ok", 5, "I"), {{4, 2}, {7, 2}, {13, 2}}},
      {pl::reply0xa(1, 2, "inf"), {{4, 2}}},
      {pl::replyTime(0x17, 1100, 1, 2, {1, 2, 3}), {{12, 2}}},
      {pl::replyTime(0x130, 1100, 1, 2), {{12, 2}}},
      {pl::reply0x113(77, 1, "name"), {{10, 2}}},
      {pl::reply0x118(1, "nm"), {{4, 1}}},
      {pl::reply0x11a(3, 20, 1, "nick"), {{4, 1}}},
      {pl::reply0x167(1, 2, "u"), {{2, 2}}},
      {pl::reply0x11d(99, TlvBytes(16, 1), {1, 2}), {{20, 2}}},
      {pl::reply0x11f(1, 2, {7}), {}},
      {pl::reply0x125({1}, {2, 3}), {{0, 2}, {3, 2}}},
      {pl::reply0x132({4}, 60, {5}), {{0, 2}, {7, 2}}},
      {pl::reply0x138({{1, 10}, {0x40, 20}}), {{0, 4}}},
      {pl::reply0x122({1}, {2}, {3}, {4}, {5}), {{0, 2}, {3, 2}, {6, 2}, {9, 2}, {12, 2}}},
      {pl::reply0x140(1, "h", 80, {9}), {{2, 2}, {7, 2}}},
      {pl::reply0x150(1, -1), {}},
      {pl::reply0x173({{1, "a", 80}, {2, "c", 8080}}), {{1, 1}, {3, 2}, {9, 2}}},
      {pl::reply0x105({1}, {2, 2}), {{0, 2}, {3, 2}}},
      {pl::reply0x504({'h', 'i', 0, 'A'}), {}},
      {pl::reply0x126(7, {1, 2, 3}), {{2, 2}}},
      {pl::reply0x129(60, 30, "138"), {{8, 2}}},
      {pl::reply0x505(60, 300), {}},
      {pl::reply0x149(1, "T", "C", "O"), {{2, 2}, {5, 2}, {8, 2}}},
      {pl::reply0x186(1, 1), {}},
      {pl::reply0x17a(1001), {}},
      {pl::replyBytes(0x10a, {1, 2}), {}},
      {pl::replyText(0x189, "138"), {}},
      {pl::replyBytes(0x7fff, {1}), {}},
  };
}

// An exactly sized copy, so reads past the end are caught.
struct Block {
  explicit Block(const TlvBytes& b)
      : size(b.size()), data(new std::uint8_t[b.size() ? b.size() : 1]) {
    if (!b.empty()) std::memcpy(data.get(), b.data(), b.size());
  }
  std::size_t size;
  std::unique_ptr<std::uint8_t[]> data;
};

std::vector<std::uint32_t> variants(std::uint32_t v, int width) {
  const std::uint32_t mask = width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFF;
  std::vector<std::uint32_t> out = {(v - 1) & mask, (v + 1) & mask, 0, mask};
  if (width == 4) out.push_back(0xFFFF);
  return out;
}

std::uint32_t readField(const TlvBytes& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | b[at + i];
  return v;
}

void writeField(TlvBytes& b, std::size_t at, int width, std::uint32_t v) {
  for (int i = width - 1; i >= 0; --i, v >>= 8) b[at + i] = static_cast<std::uint8_t>(v);
}

// Reads every byte field of a record (after its input is gone).
std::size_t touch(const Tessel64_OstrelTlv& t) {
  std::size_t sum = 0;
  if (auto* b = dynamic_cast<const Tessel64_OstrelTlv_Buff*>(&t)) {
    for (auto c : b->acSigBuff()) sum += c;
  }
  if (auto* s = dynamic_cast<const Tessel64_OstrelTlv_String*>(&t)) sum += s->sString().size();
  if (auto* e = dynamic_cast<const Tessel64_OstrelTlv_0x146*>(&t)) {
    sum += e->sErrorMsg().size() + e->sErrorTitle().size() + e->sErrorInfo().size();
  }
  if (auto* p = dynamic_cast<const Tessel64_OstrelTlv_0x149*>(&t)) {
    sum += p->sTipsTitle().size() + p->sTipsContent().size();
  }
  if (auto* a = dynamic_cast<const Tessel64_OstrelTlv_0x173*>(&t)) sum += a->sBinHost().size();
  return sum;
}

// Decodes `wire` (after the tag) into a fresh record of `tag`; checks the contract.
int decodeOnce(std::uint16_t tag, const TlvBytes& wire) {
  Block block(wire);
  TlvPtr t = Tessel64_OstrelTlvFactory::initTlvWithTag(tag);
  const std::uint8_t* cur = block.data.get();
  std::int32_t left = static_cast<std::int32_t>(block.size);
  int rc = t->decode(&cur, &left);
  EXPECT_TRUE(rc == 0 || rc == -1 || rc == -2) << rc;
  if (rc == 0) {
    EXPECT_GE(left, 0);
    EXPECT_EQ(cur, block.data.get() + (block.size - left));
  }
  block.data.reset();
  touch(*t);
  return rc;
}

TlvBytes afterTag(const pl::Tlv& tlv) {
  TlvBytes w = pl::encodeTlv(tlv);
  return TlvBytes(w.begin() + 2, w.end());
}

TEST(TlvMalformed, EveryTruncationOfEveryTlv) {
  ScopedFakePlatform platform;
  for (const Golden& g : goldenTlvs()) {
    const TlvBytes wire = afterTag(g.tlv);
    ASSERT_EQ(decodeOnce(g.tlv.tag, wire), 0) << std::hex << g.tlv.tag;
    for (std::size_t n = 0; n < wire.size(); ++n) {
      EXPECT_NE(decodeOnce(g.tlv.tag, TlvBytes(wire.begin(), wire.begin() + n)), 0)
          << std::hex << g.tlv.tag << std::dec << " cut at " << n;
    }
  }
}

TEST(TlvMalformed, EveryLengthAndCountField) {
  ScopedFakePlatform platform;
  for (const Golden& g : goldenTlvs()) {
    const TlvBytes wire = afterTag(g.tlv);
    // The TLV's own length field.
    for (std::uint32_t v : variants(readField(wire, 0, 2), 2)) {
      TlvBytes m = wire;
      writeField(m, 0, 2, v);
      const int rc = decodeOnce(g.tlv.tag, m);
      if (v > wire.size() - 2) {
        EXPECT_EQ(rc, -1) << std::hex << g.tlv.tag << " length " << v;
      }
    }
    // The fields inside the value: whatever they say, the value's bounds hold.
    for (const Field& f : g.fields) {
      for (std::uint32_t v : variants(readField(wire, 2 + f.offset, f.width), f.width)) {
        TlvBytes m = wire;
        writeField(m, 2 + f.offset, f.width, v);
        decodeOnce(g.tlv.tag, m);
        // The same value followed by other bytes: a field may never reach past its value.
        TlvBytes longer = m;
        longer.insert(longer.end(), 64, 0x41);
        Block block(longer);
        TlvPtr t = Tessel64_OstrelTlvFactory::initTlvWithTag(g.tlv.tag);
        const std::uint8_t* c = block.data.get();
        std::int32_t left = static_cast<std::int32_t>(block.size);
        if (t->decode(&c, &left) == 0) {
          EXPECT_EQ(left, 64) << std::hex << g.tlv.tag << " field at " << f.offset;
        }
      }
    }
  }
}

// The golden list of the reader's test, with the structure the mutations need.
struct GoldenList {
  std::vector<pl::Tlv> inner119;
  std::vector<pl::Tlv> inner161;
  std::vector<pl::Tlv> outerBefore;
};

GoldenList goldenList() {
  return {
      {pl::reply0x186(1, 1), pl::reply0x149(1, "Title", "Content", "")},
      {pl::replyBytes(0x172, {0xEC, 1, 2})},
      {pl::reply0x146v1(123, "ok"), pl::replyTime(0x17, 1100, 1, 2), pl::replyTime(0x130, 1, 1, 1),
       pl::reply0x173({{1, "a", 80}}), pl::reply0x138({{1, 10}, {0x40, 20}}),
       pl::replyBytes(0x109, {1, 2, 3})},
  };
}

TlvBytes buildList(const GoldenList& g, const TlvBytes* plain119 = nullptr,
                   const TlvBytes* value161 = nullptr) {
  std::vector<pl::Tlv> outer = g.outerBefore;
  pl::Tlv t119 = pl::reply0x119(g.inner119, kKey);
  if (plain119) t119.value = platform::tea::encrypt(*plain119, kKey);
  pl::Tlv t161 = pl::reply0x161(g.inner161);
  if (value161) t161.value = *value161;
  outer.push_back(t119);
  outer.push_back(t161);
  return pl::encodeList(outer);
}

bool readList(const TlvBytes& list, RecordingSink& sink) {
  Block block(list);
  const std::uint8_t* cur = block.data.get();
  std::int32_t left = static_cast<std::int32_t>(block.size);
  bool ok = decodeTlvList(&cur, &left, kKey, sink);
  EXPECT_GE(left, 0);
  block.data.reset();
  for (const auto& [k, t] : sink.basic) touch(*t);
  for (const auto& [k, m] : sink.result)
    for (const auto& [a, t] : m) touch(*t);
  return ok;
}

// Offsets of the count and every length field of a list laid out by encodeList.
std::vector<std::size_t> listLengthOffsets(const TlvBytes& list) {
  std::vector<std::size_t> out;
  std::size_t at = 2;
  while (at + 4 <= list.size()) {
    out.push_back(at + 2);
    at += 4 + readField(list, at + 2, 2);
  }
  return out;
}

class TlvMalformedList : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainLoop::instance().setMainThread();
    setTlvTipsAlertHook([](const TlvTipsAlert&) {});
  }
  void TearDown() override {
    platform::MainLoop::instance().runPending();
    setTlvTipsAlertHook({});
  }
  ScopedFakePlatform platform;
};

TEST_F(TlvMalformedList, TruncationsAndFields) {
  const GoldenList g = goldenList();
  const TlvBytes list = buildList(g);
  {
    RecordingSink sink;
    ASSERT_TRUE(readList(list, sink));
  }
  for (std::size_t n = 0; n < list.size(); ++n) {
    RecordingSink sink;
    EXPECT_FALSE(readList(TlvBytes(list.begin(), list.begin() + n), sink)) << "cut at " << n;
  }
  // Outer count and lengths.
  std::vector<std::size_t> fields = {0};
  for (std::size_t at : listLengthOffsets(list)) fields.push_back(at);
  for (std::size_t at : fields) {
    for (std::uint32_t v : variants(readField(list, at, 2), 2)) {
      TlvBytes m = list;
      writeField(m, at, 2, v);
      RecordingSink sink;
      readList(m, sink);
    }
  }
  // The plain lists inside 0x119 and 0x161.
  const TlvBytes plain119 = pl::encodeList(g.inner119);
  const TlvBytes value161 = pl::encodeList(g.inner161);
  for (int which = 0; which < 2; ++which) {
    const TlvBytes& inner = which == 0 ? plain119 : value161;
    std::vector<std::size_t> at = {0};
    for (std::size_t a : listLengthOffsets(inner)) at.push_back(a);
    for (std::size_t a : at) {
      for (std::uint32_t v : variants(readField(inner, a, 2), 2)) {
        TlvBytes m = inner;
        writeField(m, a, 2, v);
        RecordingSink sink;
        readList(which == 0 ? buildList(g, &m) : buildList(g, nullptr, &m), sink);
      }
    }
    for (std::size_t n = 0; n < inner.size(); ++n) {
      TlvBytes cut(inner.begin(), inner.begin() + n);
      RecordingSink sink;
      const bool ok = readList(which == 0 ? buildList(g, &cut) : buildList(g, nullptr, &cut), sink);
      // 0x119 ends early with success only when the cut falls between whole entries.
      if (which == 1 || n < 2) { EXPECT_FALSE(ok) << which << " cut at " << n; }
    }
  }
}

TEST_F(TlvMalformedList, SingleByteMutations) {
  const GoldenList g = goldenList();
  const TlvBytes list = buildList(g);
  const TlvBytes plain119 = pl::encodeList(g.inner119);
  std::mt19937 rng(20261214);
  int failures = 0;
  for (int i = 0; i < 100000; ++i) {
    TlvBytes m;
    if (i % 4 == 3) {
      // Mutate the deciphered inner list, so its reader sees the damage.
      TlvBytes p = plain119;
      p[rng() % p.size()] = static_cast<std::uint8_t>(rng());
      m = buildList(g, &p);
    } else {
      m = list;
      m[rng() % m.size()] = static_cast<std::uint8_t>(rng());
    }
    RecordingSink sink;
    failures += readList(m, sink) ? 0 : 1;
    if (i % 1000 == 999) platform::MainLoop::instance().runPending();
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace gant
