#include "tests/peer/room/RoomWire.h"

#include "tests/peer/room/RoomServer.h"

namespace peer::room {

std::uint64_t ReadBe(const std::string& s, size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

void PutBe(std::string& s, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
}

void Readdress(std::string& frame, std::uint16_t cmd, std::uint32_t seq) {
  frame[7] = static_cast<char>(cmd >> 8);
  frame[8] = static_cast<char>(cmd);
  for (int i = 0; i < 4; ++i) frame[3 + i] = static_cast<char>(seq >> (24 - 8 * i));
}

std::uint16_t AckSubOf(std::uint16_t push) {
  return push == 0x79 ? 0x80 : static_cast<std::uint16_t>(push + 1);
}

long RoomFrameLength(std::string_view b) {
  if (b.size() < 9) return 0;
  std::uint64_t total = 0;
  const unsigned char first = static_cast<unsigned char>(b[0]);
  if (first == 0x02) {
    total = static_cast<std::uint64_t>(static_cast<unsigned char>(b[1])) << 8 |
            static_cast<unsigned char>(b[2]);
  } else if (first == 0x28) {
    std::uint64_t h = 0, l = 0;
    for (int i = 0; i < 4; ++i) h = h << 8 | static_cast<unsigned char>(b[1 + i]);
    for (int i = 0; i < 4; ++i) l = l << 8 | static_cast<unsigned char>(b[5 + i]);
    total = h + l + 10;
  } else {
    return -1;
  }
  if (total < 9 || total > 65535) return -1;
  return b.size() >= total ? static_cast<long>(total) : 0;
}

std::string UdtFrame(bool v2, std::uint16_t cmd, std::uint32_t seq, std::uint64_t uin,
                     std::uint8_t subType, std::uint32_t senderSeq, std::uint16_t dataTime,
                     const std::string& ext, const std::string& body) {
  std::string f(1, '\x02');
  PutBe(f, 0, 2);
  PutBe(f, seq, 4);
  PutBe(f, cmd, 2);
  if (v2) {
    PutBe(f, uin, 8);
  } else {
    PutBe(f, senderSeq, 4);
    PutBe(f, static_cast<std::uint32_t>(uin), 4);
  }
  PutBe(f, 0, 8);  // context words
  PutBe(f, dataTime, 2);
  PutBe(f, 0, v2 ? 8 : 4);  // send time
  if (v2) {
    f.push_back(static_cast<char>(subType));
    PutBe(f, senderSeq, 4);
    PutBe(f, ext.size(), 2);
    f += ext;
  }
  f += body;
  f.push_back(0x03);
  f[1] = static_cast<char>(f.size() >> 8);
  f[2] = static_cast<char>(f.size());
  return f;
}

bool MalformedKeepsFraming(MalformedMedia kind) {
  return kind != MalformedMedia::kTruncated && kind != MalformedMedia::kTotalTooShort;
}

std::string MalformedDataIn(MalformedMedia kind, std::uint64_t uin, std::uint32_t seq,
                            std::uint32_t senderSeq, std::uint32_t seed) {
  // A sound video packet: time stamp, kind 2, key frame, packet 0 of 1, then a payload.
  std::string media = {1, 0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 1};
  std::uint32_t x = seed * 2654435761u + 1;
  for (int i = 0; i < 48; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    media.push_back(static_cast<char>(x));
  }
  std::string f;
  switch (kind) {
    case MalformedMedia::kTruncated:
      f = UdtFrame(true, 0x1A4, seq, uin, 2, senderSeq, 0, {}, media);
      f.resize(f.size() / 2);
      break;
    case MalformedMedia::kTotalTooShort:
      f = UdtFrame(true, 0x1A4, seq, uin, 2, senderSeq, 0, {}, media);
      f[1] = 0;
      f[2] = 20;
      break;
    case MalformedMedia::kNoEndMark:
      f = UdtFrame(true, 0x1A4, seq, uin, 2, senderSeq, 0, {}, media);
      f.back() = 0x7F;
      break;
    case MalformedMedia::kExtensionPastEnd:
      f = UdtFrame(true, 0x1A4, seq, uin, 2, senderSeq, 0, {}, media);
      f[40] = '\xFF';  // the extension length (u16 at 40)
      f[41] = '\xF0';
      break;
    case MalformedMedia::kMediaShorterThanHead:
      f = UdtFrame(true, 0x1A4, seq, uin, 2, senderSeq, 0, {}, media.substr(0, 5));
      break;
    case MalformedMedia::kGarbageMedia:
      media[5] = static_cast<char>(x & 0x7);  // frame type
      media[6] = '\xC8';                      // packet 200
      media[7] = 0;                           // of no data packets
      media[8] = '\xFF';                      // and 255 repair packets
      media[9] = static_cast<char>(x >> 8);   // a random layout indicator
      f = UdtFrame(true, 0x1A4, seq, uin, 2, senderSeq, 0, {}, media);
      break;
  }
  return f;
}

}  // namespace peer::room
