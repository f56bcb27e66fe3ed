/*
 * Writes and reads talk packets in four header layouts, 0 to 3, and makes and solves the repair
 * packets that bring back lost ones. encodeTalk and decodeTalk walk the same fields in the same
 * order, so a change to one needs its match in the other. For repair, groupRepairs computes
 * symbols with rsEncode and frames them with repairPacket; on the way back parseRepair opens the
 * frame and rsDecode solves for the sources. A framed repair travels either in a packet of its
 * own, through wrapRepair, or behind a talk packet, through mergeRepair.
 */
#include "tests/peer/velm/TalkCodec.h"

#include <algorithm>

namespace peer::velm {

namespace {

// High byte first; bits above the lower 16 are cut off silently.
void put16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
  s.push_back(static_cast<char>(v & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v >> 16);
  put16(s, v & 0xFFFF);
}

// Weighted sum of one extension-length byte (bits 0-6 weigh 4,4,2,2,1,1,1).
int lengthByteSum(std::uint8_t b) {
  // All seven bits together give 15, the most one byte can add. Bit 7 has no weight because
  // decodeTalk reads it as "another byte follows".
  static const int w[7] = {4, 4, 2, 2, 1, 1, 1};
  int sum = 0;
  for (int i = 0; i < 7; ++i) sum += (b >> i & 1) * w[i];
  return sum;
}

// Each 0xFF adds 15 and announces another byte; the last byte has bit 7 clear. A length of 20
// becomes 0xFF 0x11: 15, then 4 + 1. Exactly 15 needs no second byte and becomes 0x7F.
std::string extLength(int e) {
  std::string out;
  while (e > 15) {
    out.push_back(static_cast<char>(0xFF));
    e -= 15;
  }
  for (int b = 0; b < 0x80; ++b) {  // the smallest byte of that weight
    if (lengthByteSum(static_cast<std::uint8_t>(b)) == e) {
      out.push_back(static_cast<char>(b));
      break;
    }
  }
  return out;
}

// Reads past the end return zero or an empty string and clear `ok`, which no later read sets
// again, so a caller may read several fields and check once. It only views the bytes, which must
// outlive it.
struct Cursor {
  std::string_view s;
  size_t at = 0;
  bool ok = true;
  size_t left() const { return at <= s.size() ? s.size() - at : 0; }
  unsigned u8() {
    if (left() < 1) {
      ok = false;
      return 0;
    }
    return static_cast<std::uint8_t>(s[at++]);
  }
  unsigned u16() {
    // Read in a statement of its own: the two operands of | have no fixed order of evaluation, so
    // two reads in one expression could swap the bytes.
    unsigned hi = u8();
    return hi << 8 | u8();
  }
  std::uint32_t u32() {
    std::uint32_t hi = u16();
    return hi << 16 | u16();
  }
  std::string take(size_t n) {
    if (left() < n) {
      ok = false;
      return {};
    }
    std::string out(s.substr(at, n));
    at += n;
    return out;
  }
};

bool validMode(int mode) { return mode == 0 || mode == 2 || mode == 4 || mode == 6 || mode == 7; }

// Prefixed payload list (width 0: the rest is one payload).
bool readPayloads(Cursor& c, int width, std::vector<std::string>* out) {
  if (width == 0) {
    if (c.left() > 0) out->push_back(c.take(c.left()));
    return true;
  }
  while (c.left() > 0) {
    if (c.left() < static_cast<size_t>(width)) return false;
    unsigned n = width == 2 ? c.u16() : c.u8();
    // A zero length ends the list and whatever follows is ignored. Running out of bytes without
    // that marker is accepted too, while a cut-off length or payload fails.
    if (n == 0) return true;
    if (c.left() < n) return false;
    out->push_back(c.take(n));
  }
  return true;
}

}  // namespace

std::string encodeTalk(const TalkPacket& p) {
  std::string s;
  if (p.layout == 0 || p.layout == 1) {
    s.push_back(static_cast<char>(p.kind << 4));
    s.push_back(static_cast<char>(p.layout));
    if (p.layout == 0) {
      put16(s, p.uid & 0xFFFF);
    } else {
      put32(s, p.uid);
    }
    put32(s, p.timestamp);
    if (p.kind == 1) {
      std::string data;
      if (p.command == 2) {
        for (const auto& f : p.payloads) {
          put32(data, static_cast<std::uint32_t>(f.size()));
          data += f;
        }
      }
      // The length counts the four command bytes as well: one 10-byte payload under command 2
      // makes 14 bytes of data and a length of 18.
      put32(s, static_cast<std::uint32_t>(4 + data.size()));
      put32(s, p.command);
      s += data;
    } else {
      // No lengths are written here, so several payloads come back from decodeTalk as a single
      // one.
      for (const auto& f : p.payloads) s += f;
    }
    return s;
  }
  const std::uint8_t f = p.flags;
  s.push_back(static_cast<char>(p.kind << 4));
  s.push_back(static_cast<char>(p.layout));
  // Bit 7 is set for more than one channel, bits 4-6 hold the mode and bits 0-3 the codec: two
  // channels, mode 4 and codec 1 give 0xC1.
  const auto codecByte =
      static_cast<char>((p.channels > 1 ? 0x80 : 0) | (p.mode & 7) << 4 | (p.codec & 0x0F));
  int width = 0;
  if (p.layout == 2) {
    s.push_back(static_cast<char>(f));
    if (f & 0x80) put32(s, p.uid);
    if (f & 0x10) {
      if (f & 0x08) {
        put32(s, p.timestamp);
      } else {
        put16(s, p.timestamp & 0xFFFF);
      }
    }
    if (f & 0x04) s.push_back(codecByte);
    if (f & 0x02) s.push_back(static_cast<char>(p.frames));
    width = (f & 0x40) ? ((f & 0x20) ? 2 : 1) : 0;
  } else {
    // Built ahead of the header, since its size decides a flag and a length that are written
    // before it.
    std::string area;
    if (p.extValue) {
      area += std::string("\x10\x01", 2);
      put16(area, *p.extValue);
    }
    if (!p.speakers.empty()) {
      area += std::string("\x80\x02", 2);
      area.push_back(static_cast<char>(8 * p.speakers.size()));
      for (std::uint64_t id : p.speakers) {
        // Ids go lowest byte first, unlike the put16 and put32 fields; decodeTalk rebuilds them
        // from the last byte down.
        for (int b = 0; b < 8; ++b) area.push_back(static_cast<char>(id >> (8 * b)));
      }
    }
    std::uint8_t flags = f;
    // An empty area clears the flag, so the reader looks for no length. The flag is not set the
    // other way round: without 0x80 from the caller, the speakers and `extValue` are left out.
    if (area.empty()) flags &= 0x7F;
    s.push_back(static_cast<char>(flags));
    if (flags & 0x80) s += extLength(static_cast<int>(area.size()));
    if (flags & 0x20) s.push_back(static_cast<char>(p.frames));
    if (flags & 0x10) s.push_back(codecByte);
    if (flags & 0x04) put16(s, p.seq);
    if (flags & 0x02) put32(s, p.timestamp);
    if (flags & 0x01) put32(s, p.uid);
    if (flags & 0x80) s += area;
    // Flag 0x08 wins over 0x40 in this layout, whereas in layout 2 flag 0x20 counts only together
    // with 0x40.
    width = (flags & 0x08) ? 2 : ((flags & 0x40) ? 1 : 0);
  }
  std::vector<std::string> payloads = p.payloads;
  // In layouts 2 and 3 a command travels as the first payload, so one is made when the caller gave
  // none.
  if (p.kind == 1 && payloads.empty()) {
    std::string cmd;
    put32(cmd, p.command);
    payloads.push_back(cmd);
  }
  for (const auto& pl : payloads) {
    if (width == 2) put16(s, static_cast<unsigned>(pl.size()));
    // One byte holds sizes up to 255. An empty payload would write a zero and so end the list
    // early.
    if (width == 1) s.push_back(static_cast<char>(pl.size()));
    s += pl;
  }
  if (width > 0) s.append(static_cast<size_t>(width), '\0');
  return s;
}

std::optional<TalkPacket> decodeTalk(std::string_view bytes) {
  Cursor c{bytes};
  TalkPacket p;
  if (bytes.size() < 3) return std::nullopt;
  p.kind = c.u8() >> 4;
  p.layout = c.u8() & 0x0F;
  if (p.layout == 0 || p.layout == 1) {
    p.flags = 0x9E;
    p.uid = p.layout == 0 ? c.u16() : c.u32();
    p.timestamp = c.u32();
    p.seq = 0;
    if (!c.ok) return std::nullopt;
    if (p.kind == 0) {
      if (c.left() > 0) p.payloads.push_back(c.take(c.left()));
      return p;
    }
    if (p.kind != 1) return std::nullopt;
    std::uint32_t len = c.u32();
    p.command = c.u32();
    // `len < 4` has to be tested before the subtraction, which would wrap around in unsigned
    // arithmetic.
    if (!c.ok || len < 4 || len - 4 > c.left()) return std::nullopt;
    Cursor data{c.s.substr(c.at, len - 4)};
    if (p.layout == 1 && p.command == 2) {
      while (data.left() >= 4) {
        std::uint32_t n = data.u32();
        // A zero length or one with the top bit set ends the list quietly; a length beyond the
        // data refuses the whole packet.
        if (n == 0 || (n & 0x80000000u)) break;
        if (n > data.left()) return std::nullopt;
        p.payloads.push_back(data.take(n));
      }
    }
    return p;
  }
  const unsigned f = c.u8();
  p.flags = static_cast<std::uint8_t>(f);
  int width = 0;
  if (p.layout == 2) {
    p.seq = 0;
    if (p.kind > 1) return std::nullopt;
    if (f & 0x80) p.uid = c.u32();
    if (f & 0x10) p.timestamp = (f & 0x08) ? c.u32() : c.u16();
    if (f & 0x04) {
      unsigned b = c.u8();
      p.channels = (b >> 7) + 1;
      p.mode = b >> 4 & 7;
      p.codec = b & 0x0F;
    }
    if (f & 0x02) p.frames = static_cast<int>(c.u8());
    width = (f & 0x40) ? ((f & 0x20) ? 2 : 1) : 0;
  } else if (p.layout == 3) {
    if (p.kind > 5) return std::nullopt;
    int ext = 0;
    if (f & 0x80) {
      for (;;) {
        unsigned b = c.u8();
        if (!c.ok) return std::nullopt;
        ext += lengthByteSum(static_cast<std::uint8_t>(b));
        if (!(b & 0x80)) break;
      }
    }
    // Stays all ones unless flag 0x01 brings a uid.
    p.uid = 0xFFFFFFFF;
    if (f & 0x20) {
      p.frames = static_cast<int>(c.u8());
      if (p.frames < 1 || p.frames > 5) return std::nullopt;
    }
    if (f & 0x10) {
      unsigned b = c.u8();
      p.channels = (b >> 7) + 1;
      p.mode = b >> 4 & 7;
      p.codec = b & 0x0F;
      if (!validMode(p.mode) || p.codec == 15) return std::nullopt;
    }
    if (f & 0x04) p.seq = static_cast<std::uint16_t>(c.u16());
    if (f & 0x02) p.timestamp = c.u32();
    if (f & 0x01) p.uid = c.u32();
    // Checked before the area is cut out, so the cursor can't be moved past the end.
    if (!c.ok || c.left() < static_cast<size_t>(ext)) return std::nullopt;
    Cursor area{c.s.substr(c.at, static_cast<size_t>(ext))};
    c.at += static_cast<size_t>(ext);
    // The smallest entry takes three bytes; one or two left over end the loop and fail the check
    // after it.
    while (area.left() > 2) {
      const unsigned h = area.u8();
      const unsigned type = h << 8 | area.u8();
      size_t size = 0;
      // With the top bit clear, bits 4-5 give 1 to 4 value bytes: 0x10 means 2. Otherwise a size
      // follows, in one byte or in two with the low one first. Entries of other types are read
      // over by their size.
      if (!(h & 0x80)) {
        size = ((h >> 4) & 3) + 1;
      } else if (((h >> 4) & 3) == 0) {
        size = area.u8();
      } else {
        size = area.u8();
        size |= static_cast<size_t>(area.u8()) << 8;
      }
      std::string value = area.take(size);
      if (!area.ok) return std::nullopt;
      if (type == 0x8002 && !value.empty() && value.size() <= 48 && value.size() % 8 == 0) {
        p.speakers.clear();
        for (size_t i = 0; i < value.size(); i += 8) {
          std::uint64_t id = 0;
          for (int b = 7; b >= 0; --b) id = id << 8 | static_cast<std::uint8_t>(value[i + b]);
          p.speakers.push_back(id);
        }
      } else if (type == 0x1001) {
        // Both indexes exist, because a type starting with 0x10 always has a two-byte value.
        p.extValue = static_cast<std::uint16_t>(static_cast<std::uint8_t>(value[0]) << 8 |
                                                static_cast<std::uint8_t>(value[1]));
      }
    }
    if (area.left() != 0) return std::nullopt;
    width = (f & 0x08) ? 2 : ((f & 0x40) ? 1 : 0);
  } else {
    return std::nullopt;
  }
  if (!c.ok) return std::nullopt;
  if (p.kind == 5) {
    // The talk part ends after its first payload and the list's end marker; the rest is the
    // carrier of a repair packet.
    if (width == 0) return std::nullopt;
    unsigned n = width == 2 ? c.u16() : c.u8();
    if (!c.ok || c.left() < n) return std::nullopt;
    p.payloads.push_back(c.take(n));
    return p;
  }
  if (!readPayloads(c, width, &p.payloads)) return std::nullopt;
  if (p.kind == 1) {
    if (p.payloads.empty() || p.payloads[0].size() < 4) return std::nullopt;
    Cursor cmd{p.payloads[0]};
    p.command = cmd.u32();
  }
  return p;
}

std::string endOfStream(int layout, std::optional<std::uint32_t> uid,
                        std::optional<std::uint32_t> timestamp) {
  TalkPacket p;
  p.kind = 1;
  p.layout = layout;
  p.command = 1;
  p.uid = uid.value_or(0);
  p.timestamp = timestamp.value_or(0);
  // Only this layout can state that a uid or time stamp is absent. Layout 2 sends the uid, as 0 if
  // none was given, and no time stamp; layouts 0 and 1 send 0 for either.
  if (layout == 3) p.flags = 0x40 | (uid ? 0x01 : 0) | (timestamp ? 0x02 : 0);
  if (layout == 2) p.flags = 0xC0;
  return encodeTalk(p);
}

// Multiplies in GF(256) by shifting and XORing, folding back each overflow with 0x11D: 0x80 times
// 2 gives 0x100, which becomes 0x1D.
std::uint8_t gfMul(std::uint8_t a, std::uint8_t b) {
  unsigned x = a;
  unsigned y = b;
  unsigned r = 0;
  while (y != 0) {
    if (y & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
    y >>= 1;
  }
  return static_cast<std::uint8_t>(r);
}

std::uint8_t gfInv(std::uint8_t a) {
  // Zero has no inverse; the 0 returned is a stand-by value that callers avoid by never asking for
  // it with valid group sizes.
  if (a == 0) return 0;
  for (unsigned b = 1; b < 256; ++b) {
    if (gfMul(a, static_cast<std::uint8_t>(b)) == 1) return static_cast<std::uint8_t>(b);
  }
  return 0;
}

std::vector<std::string> rsEncode(const std::vector<std::string>& sources, int mPrime) {
  size_t length = 0;
  for (const auto& s : sources) length = std::max(length, s.size());
  const int n = static_cast<int>(sources.size());
  std::vector<std::string> repairs;
  for (int j = 0; j < mPrime; ++j) {
    std::string r(length, '\0');
    for (int i = 0; i < n; ++i) {
      // j stays below mPrime and mPrime + i does not, so the XOR is never 0 as long as mPrime + n
      // is at most 256. rsDecode must form the same coefficients.
      const std::uint8_t coef = gfInv(static_cast<std::uint8_t>(j ^ (mPrime + i)));
      // A shorter source simply stops contributing, which equals padding it with zeros to the
      // longest one.
      for (size_t k = 0; k < sources[i].size(); ++k) {
        r[k] = static_cast<char>(static_cast<std::uint8_t>(r[k]) ^
                                 gfMul(coef, static_cast<std::uint8_t>(sources[i][k])));
      }
    }
    repairs.push_back(r);
  }
  return repairs;
}

// `h.length` is written as given and must equal the payload's size, because parseRepair finds the
// end mark by it.
std::string repairPacket(const RepairHeader& h, std::string_view payload) {
  std::string s;
  s.push_back(1);
  s += "RS";
  put16(s, static_cast<unsigned>(h.length));
  s.push_back(static_cast<char>(h.index));
  s.push_back(static_cast<char>(h.n));
  s.push_back(static_cast<char>(h.m));
  put16(s, h.seq);
  s += payload;
  s += "CD";
  return s;
}

std::optional<RepairHeader> parseRepair(std::string_view packet, std::string* payload) {
  Cursor c{packet};
  RepairHeader h;
  if (c.u8() != 1) return std::nullopt;
  std::string sync = c.take(2);
  h.length = static_cast<int>(c.u16());
  h.index = static_cast<int>(c.u8());
  h.n = static_cast<int>(c.u8());
  h.m = static_cast<int>(c.u8());
  h.seq = static_cast<std::uint16_t>(c.u16());
  std::string body = c.take(static_cast<size_t>(h.length));
  std::string end = c.take(2);
  if (!c.ok || sync != "RS" || end != "CD") return std::nullopt;
  // Written only once the whole frame has passed, so a failed parse leaves the caller's string
  // untouched. Bytes after the end mark are ignored.
  if (payload != nullptr) *payload = body;
  return h;
}

std::string wrapRepair(std::uint16_t seq, std::uint32_t timestampMs, std::string_view repair) {
  // By decodeTalk's reading this is kind 2 in layout 3, with two-byte payload lengths, a sequence
  // number and a time stamp. The two zeros at the end close the payload list.
  std::string s("\x20\x03\x0E", 3);
  put16(s, seq);
  put32(s, timestampMs);
  put16(s, static_cast<unsigned>(repair.size()));
  s += repair;
  s.append(2, '\0');
  return s;
}

std::vector<std::string> groupRepairs(const std::vector<std::string>& sources,
                                      const std::vector<std::uint16_t>& seqs, int m) {
  const int n = static_cast<int>(sources.size());
  // No more distinct symbols than sources are made. The capped count goes into the header, since
  // the coefficients depend on it.
  const int mPrime = std::min(m, n);
  const auto symbols = rsEncode(sources, mPrime);
  std::vector<std::string> out;
  for (int j = 0; j < m; ++j) {
    const int d = j < n ? j : (j - n) % 10;
    RepairHeader h{static_cast<int>(symbols[d].size()), n + d, n, mPrime, seqs[d % 10]};
    out.push_back(repairPacket(h, symbols[d]));
  }
  return out;
}

std::optional<std::vector<std::string>> rsDecode(int n, int mPrime, int length,
                                                 const std::map<int, std::string>& symbols) {
  // Rows of the generator for the first n available indexes, with their symbols.
  std::vector<std::vector<std::uint8_t>> a;
  std::vector<std::string> rhs;
  // The map runs in index order, so sources that arrived (below n) are taken before any repair
  // symbol.
  for (const auto& [index, data] : symbols) {
    if (static_cast<int>(a.size()) == n) break;
    std::vector<std::uint8_t> row(static_cast<size_t>(n), 0);
    if (index < n) {
      row[static_cast<size_t>(index)] = 1;
    } else {
      for (int i = 0; i < n; ++i) {
        row[static_cast<size_t>(i)] = gfInv(static_cast<std::uint8_t>((index - n) ^ (mPrime + i)));
      }
    }
    a.push_back(row);
    std::string d = data;
    // Brings each symbol to the common length. The solved sources keep this zero padding, so their
    // own sizes are not restored.
    d.resize(static_cast<size_t>(length), '\0');
    rhs.push_back(d);
  }
  if (static_cast<int>(a.size()) < n) return std::nullopt;
  // Solve a * sources = rhs, row operations applied to the symbols directly.
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    while (pivot < n && a[static_cast<size_t>(pivot)][static_cast<size_t>(col)] == 0) ++pivot;
    if (pivot == n) return std::nullopt;
    // Row and symbol are swapped together, or the equations would no longer match their results.
    std::swap(a[static_cast<size_t>(pivot)], a[static_cast<size_t>(col)]);
    std::swap(rhs[static_cast<size_t>(pivot)], rhs[static_cast<size_t>(col)]);
    const std::uint8_t inv = gfInv(a[static_cast<size_t>(col)][static_cast<size_t>(col)]);
    for (auto& v : a[static_cast<size_t>(col)]) v = gfMul(v, inv);
    for (auto& ch : rhs[static_cast<size_t>(col)]) {
      ch = static_cast<char>(gfMul(static_cast<std::uint8_t>(ch), inv));
    }
    for (int r = 0; r < n; ++r) {
      // A copy, because the loop below clears this very cell while the factor is still needed. XOR
      // serves as subtraction in this field. Clearing the column above the pivot as well leaves
      // the identity, so rhs[i] ends up as source i.
      const std::uint8_t f = a[static_cast<size_t>(r)][static_cast<size_t>(col)];
      if (r == col || f == 0) continue;
      for (int k = 0; k < n; ++k) {
        a[static_cast<size_t>(r)][static_cast<size_t>(k)] ^=
            gfMul(f, a[static_cast<size_t>(col)][static_cast<size_t>(k)]);
      }
      for (int k = 0; k < length; ++k) {
        rhs[static_cast<size_t>(r)][static_cast<size_t>(k)] ^= static_cast<char>(gfMul(
            f, static_cast<std::uint8_t>(rhs[static_cast<size_t>(col)][static_cast<size_t>(k)])));
      }
    }
  }
  return rhs;
}

std::string mergeRepair(std::string talk, std::string_view carrier) {
  // 0x50 makes it kind 5, which decodeTalk accepts only with length-prefixed payloads: it reads
  // the first one and leaves the rest, so the carrier can follow.
  if (!talk.empty()) talk[0] = 0x50;
  talk += carrier;
  return talk;
}

}  // namespace peer::velm
