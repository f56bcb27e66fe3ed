/*
 * Feeds arbitrary bytes to the packet reader, to one FEC decoder and to a demultiplexer with six
 * decoder chains, and builds seeds in the input form each of these expects. The two stream entry
 * points cut their input into length-prefixed records and push each through the nodes in turn, so
 * decoder state carries over from one record to the next within a call. Buffers are reference
 * counted: the code here releases each input it creates and each output it collects. Seeds go
 * through the same record layout in reverse, so the splitter and the record builder must change
 * together.
 */
#include "libVELM/tests/support/VelmFuzz.h"

#include <memory>

#include "libFormat/format.h"
#include "libVELM/FECDecParser.h"
#include "libVELM/PNDec.h"
#include "libVELM/dmx.h"
#include "libVELM/tests/support/VelmFakes.h"
#include "tests/peer/velm/TalkCodec.h"

namespace velm_fuzz {

using namespace VELM_AACLIB_SDK;

namespace {

// Splits records; `header` bytes before the 2-byte length.
template <class F>
void ForEachRecord(const std::uint8_t* data, std::size_t size, std::size_t header, F&& f) {
  std::size_t at = 0;
  // `at` cannot pass `size`, because `take` is clamped below, so the unsigned subtraction does not
  // wrap. A tail too short for a header and length is ignored.
  while (size - at >= header + 2) {
    const std::uint8_t* h = data + at;
    const std::size_t n = static_cast<std::size_t>(h[header] << 8 | h[header + 1]);
    at += header + 2;
    // A length beyond the input is cut to what is left: with `header` 1, the bytes 05 00 04 AA BB
    // give n = 4 but take = 2, so a mutated length still yields a record.
    const std::size_t take = std::min(n, size - at);
    f(h, data + at, take);
    at += take;
  }
}

// The default uid of -1 writes no uid byte, while 0 writes a zero byte. The length field holds 16
// bits, so `bytes` must not exceed 65535.
std::string Record(const std::string& bytes, int uid = -1) {
  std::string r;
  if (uid >= 0) r.push_back(static_cast<char>(uid));
  r.push_back(static_cast<char>(bytes.size() >> 8));
  r.push_back(static_cast<char>(bytes.size() & 0xFF));
  return r + bytes;
}

std::vector<std::string> ExamplePackets() {
  const std::string uid("\x11\x22\x33\x44", 4);
  // Explicit lengths keep the embedded zero bytes, at which a plain literal conversion would stop.
  std::vector<std::string> out = {
      std::string("\x10\x03\x40\x04\x00\x00\x00\x01\x00", 9),
      std::string("\x10\x03\x41", 3) + uid + std::string("\x04\x00\x00\x00\x01\x00", 6),
      std::string("\x10\x03\x43\x00\x00\x1F\x40", 7) + uid +
          std::string("\x04\x00\x00\x00\x01\x00", 6),
      std::string("\x10\x02\xC0", 3) + uid + std::string("\x04\x00\x00\x00\x01\x00", 6),
      std::string("\x10\x01", 2) + uid +
          std::string("\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x01", 12),
      std::string("\x00\x03\x20\x06\x01", 5),
      std::string(
          "\x10\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00\x02\x00\x00\x00"
          "\x02\xAA\xBB\x00\x00\x00\x09\x01\x02",
          30),
      std::string("\x00\x02\x10\x12\x34\xAA", 6),
      std::string("\x30\x03\x00\x01", 4),
  };
  peer::velm::TalkPacket ext;
  ext.flags = 0xFF;
  ext.uid = 7;
  ext.seq = 9;
  ext.extValue = 0xBEEF;
  ext.speakers = {1, 2};
  ext.payloads = {"abc", "de"};
  out.push_back(peer::velm::encodeTalk(ext));
  return out;
}

// A group of three talk packets with its two repairs, as the sender builds it.
std::vector<std::string> ExampleGroup(std::uint16_t first, std::uint32_t uid) {
  std::vector<std::string> talk;
  std::vector<std::uint16_t> seqs;
  for (int i = 0; i < 3; ++i) {
    peer::velm::TalkPacket p;
    p.flags = 0x3F;
    p.uid = uid;
    // The cast wraps the sequence: `first` 65534 gives 65534, 65535 and 0.
    p.seq = static_cast<std::uint16_t>(first + i);
    // Payloads of 8, 9 and 10 bytes make the repairs cover packets of unequal length.
    p.payloads = {std::string(static_cast<size_t>(8 + i), static_cast<char>('k' + i))};
    talk.push_back(peer::velm::encodeTalk(p));
    seqs.push_back(p.seq);
  }
  // Callers rely on this order: indexes 0 to 2 are the talk packets, 3 and 4 the repairs.
  std::vector<std::string> out = talk;
  std::uint16_t wrapper = 1;
  for (const auto& r : peer::velm::groupRepairs(talk, seqs, 2)) {
    out.push_back(peer::velm::wrapRepair(wrapper++, 1000, r));
  }
  return out;
}

}  // namespace

void FuzzFormat(const std::uint8_t* data, std::size_t size) {
  fmt_reader r;
  // The size is capped at 1 MiB so that it fits the int parameter. The calls below run whatever
  // the parse returned.
  fmt_parse_packet(data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), &r);
  fmt_samples_to_time(&r, r.timestamp);
  const std::uint8_t* p = nullptr;
  int n = 0;
  // The bound ends the loop even if the reader keeps reporting payloads.
  for (int i = 0; i < 4096 && fmt_get_payload(&r, &p, &n) == 0; ++i) {
    // Reading the last byte through a volatile lets a sanitizer catch a payload that reaches past
    // the packet; otherwise the compiler could drop the read.
    volatile std::uint8_t sink = n > 0 ? p[n - 1] : 0;
    (void)sink;
  }
}

void FuzzFecDecoder(const std::uint8_t* data, std::size_t size) {
  // Declared before the decoder so that it is destroyed after it, since the decoder keeps a
  // pointer to it.
  velm_test::FakeNotify notify;
  auto dec = std::make_unique<CFECDecParser>();
  dec->SetNotify(&notify);
  dec->StartParser();
  ForEachRecord(data, size, 0, [&](const std::uint8_t*, const std::uint8_t* bytes, std::size_t n) {
    CDatBuf* in =
        velm_test::PacketBuffer(std::string(reinterpret_cast<const char*>(bytes), n), 0x42, 0);
    dec->ProcessInput(0, in);
    in->Release();
    // Drained after every record, so outputs do not pile up across records.
    auto out = velm_test::CollectAll(*dec);
    velm_test::ReleaseAll(&out);
  });
}

void FuzzReceivePath(const std::uint8_t* data, std::size_t size) {
  CDmx dmx;
  dmx.SetChannelCount(6);
  dmx.StartParser();
  struct Chain {
    CFECDecParser fec;
    CPnDec pn;
    velm_test::FakeNotify notify;
  };
  std::vector<std::unique_ptr<Chain>> chains;
  // One chain per demultiplexer channel: the count must match SetChannelCount(6), as the output
  // number indexes `chains` directly.
  for (int i = 0; i < 6; ++i) {
    chains.push_back(std::make_unique<Chain>());
    chains.back()->fec.SetNotify(&chains.back()->notify);
    chains.back()->fec.StartParser();
    chains.back()->pn.StartParser();
  }
  std::int64_t stamp = 0;
  ForEachRecord(data, size, 1,
                [&](const std::uint8_t* h, const std::uint8_t* bytes, std::size_t n) {
                  // Each record gets a later timestamp than the one before, starting at 200000.
                  stamp += 200000;
                  CDatBuf* in = velm_test::PacketBuffer(
                      std::string(reinterpret_cast<const char*>(bytes), n), h[0], stamp);
                  dmx.ProcessInput(0, in);
                  in->Release();
                  const int ch = dmx.CurrentOutput();
                  // A negative output means there is no chain to feed for this record.
                  if (ch < 0) return;
                  auto routed = velm_test::CollectAll(dmx, ch);
                  for (CDatBuf* r : routed) {
                    chains[static_cast<size_t>(ch)]->fec.ProcessInput(0, r);
                    auto talk = velm_test::CollectAll(chains[static_cast<size_t>(ch)]->fec);
                    for (CDatBuf* t : talk) {
                      chains[static_cast<size_t>(ch)]->pn.ProcessInput(0, t);
                      auto coded = velm_test::CollectAll(chains[static_cast<size_t>(ch)]->pn);
                      velm_test::ReleaseAll(&coded);
                    }
                    // The talk buffers stay referenced here until the inner loop has passed them
                    // all to the next node; `routed` is held the same way.
                    velm_test::ReleaseAll(&talk);
                  }
                  velm_test::ReleaseAll(&routed);
                });
}

std::vector<std::string> SeedsFormat() {
  auto out = ExamplePackets();
  // This group's sequence numbers wrap past 65535. Packets go in bare, without a length prefix.
  for (const auto& p : ExampleGroup(65534, 9)) out.push_back(p);
  return out;
}

std::vector<std::string> SeedsFecDecoder() {
  std::vector<std::string> out;
  std::string group, lossy, wrap;
  const auto g = ExampleGroup(1, 5);
  for (size_t i = 0; i < g.size(); ++i) {
    group += Record(g[i]);
    // Leaves out the second talk packet (sequence 2), one loss against two repairs.
    if (i != 1) lossy += Record(g[i]);
  }
  const auto w = ExampleGroup(65534, 5);
  for (size_t i = 0; i < w.size(); ++i) {
    // Drops sequence 65534, so the loss sits in a group that spans the wrap to 0.
    if (i != 0) wrap += Record(w[i]);
  }
  out = {group, lossy, wrap};
  std::string examples;
  for (const auto& p : ExamplePackets()) examples += Record(p);
  out.push_back(examples);
  // The first repair travels merged with talk packet 0, and talk packet 1 is missing from the
  // stream.
  out.push_back(Record(peer::velm::mergeRepair(g[0], g[3])) + Record(g[2]));
  return out;
}

std::vector<std::string> SeedsReceivePath() {
  std::vector<std::string> out;
  std::string seven;
  for (int round = 0; round < 3; ++round) {
    // Seven talkers against six channels, interleaved over three rounds, so the demultiplexer has
    // more users than outputs.
    for (int u = 1; u <= 7; ++u) {
      peer::velm::TalkPacket p;
      p.flags = 0x3F;
      p.uid = static_cast<std::uint32_t>(u);
      p.seq = static_cast<std::uint16_t>(round + 1);
      p.payloads = {"x"};
      seven += Record(peer::velm::encodeTalk(p), u);
    }
  }
  out.push_back(seven);
  std::string group;
  for (const auto& p : ExampleGroup(1, 3)) group += Record(p, 3);
  group += Record(peer::velm::endOfStream(3, 3u, 0u), 3);
  out.push_back(group);
  std::string examples;
  // Uid 0 sends these without a transport id.
  for (const auto& p : ExamplePackets()) examples += Record(p, 0);
  out.push_back(examples);
  return out;
}

}  // namespace velm_fuzz
