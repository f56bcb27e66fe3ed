// The app packet of the signalling channel: a full server-list request (command 0x01) encoded
// into its packet, and a server-list reply (0x02) listing 8 servers decoded, each beside the
// same fields moved by hand through memcpy and the byte-order functions on a fixed array.

#include <benchmark/benchmark.h>
#include <endian.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "av/client/AppLogic/Multi/AVMultiAppCsCmd0x01_0x02.h"
#include "av/client/AppLogic/Multi/CsCmdPacket.h"

namespace {

using morvane::av::CBIBuffer;
using namespace morvane::av::multi::app;  // bench only

// The request as room entry fills it (business type 7, authority buffer and signature).
void FillRequest(CsCmd0x01_0x02::Request& req) {
  req.relationType = 6;
  req.tick = 123456;
  req.SetElementU8(1, 1);
  req.SetElementU32(3, 1234);
  req.SetElementU8(4, 7);
  req.SetElementU8(5, 1);
  req.SetElementU32(11, 1400012345);
  req.SetElementU64(12, ~std::uint64_t{0});
  req.SetElementU8(14, 0);
  req.SetElement(15, std::vector<std::uint8_t>(32, 0xAB));
  req.SetElementU8(21, 0);
  req.SetElementU32(22, 0x01950392);
  req.SetElement(29, std::vector<std::uint8_t>(24, 0xCD));
  req.requestNumber = 3;
}

void BM_AppPacketEncode(benchmark::State& state) {
  auto* req = new CsCmd0x01_0x02::Request;
  FillRequest(*req);
  const std::vector<std::uint8_t> access(5, 0x11);
  for (auto _ : state) {
    CBIBuffer body;
    CsCmd0x01_0x02::Codec codec;
    codec.Encode(req, &body);
    auto* packet = new CsCmdPacketRequest;
    packet->seq = 1;
    packet->cmd = 1;
    packet->tinyId = 424242;
    packet->access = access;
    packet->roomId = 5678;
    packet->body.assign(body.GetNativeBuf(), body.GetNativeBuf() + body.GetSize());
    CBIBuffer bytes;
    CsCmdPacketCodec packetCodec;
    packetCodec.Encode(packet, &bytes);
    benchmark::DoNotOptimize(bytes.GetNativeBuf());
    packet->Release();
  }
  req->Release();
  state.SetLabel("vs BM_AppPacketEncodeAnchor");
}
BENCHMARK(BM_AppPacketEncode);

// The same bytes written field by field into a fixed array.
void BM_AppPacketEncodeAnchor(benchmark::State& state) {
  std::uint8_t out[512];
  const std::uint8_t auth[32] = {0xAB};
  const std::uint8_t sig[24] = {0xCD};
  const std::uint8_t access[5] = {0x11};
  for (auto _ : state) {
    std::uint8_t* p = out;
    auto u16 = [&p](std::uint16_t v) {
      v = htobe16(v);
      std::memcpy(p, &v, 2);
      p += 2;
    };
    auto u32 = [&p](std::uint32_t v) {
      v = htobe32(v);
      std::memcpy(p, &v, 4);
      p += 4;
    };
    auto u64 = [&p](std::uint64_t v) {
      v = htobe64(v);
      std::memcpy(p, &v, 8);
      p += 8;
    };
    auto bytes = [&p](const void* b, std::size_t n) {
      std::memcpy(p, b, n);
      p += n;
    };
    u16(0), u16(462), u16(1), u32(0), u16(1), u64(424242);
    *p++ = 5;
    bytes(access, 5);
    u32(5678);
    u16(6), u32(123456), u16(12);
    u16(1), u16(1), *p++ = 1;
    u16(3), u16(4), u32(1234);
    u16(4), u16(1), *p++ = 7;
    u16(5), u16(1), *p++ = 1;
    u16(11), u16(4), u32(1400012345);
    u16(12), u16(8), u64(~std::uint64_t{0});
    u16(14), u16(1), *p++ = 0;
    u16(15), u16(32), bytes(auth, 32);
    u16(21), u16(1), *p++ = 0;
    u16(22), u16(4), u32(0x01950392);
    u16(29), u16(24), bytes(sig, 24);
    u32(3);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AppPacketEncodeAnchor);

std::string ReplyWithServers(int n) {
  std::string body;
  body.push_back(5);
  body.append("\x01\x02\x03\x04\x05", 5);
  body.append(6, '\0');
  body.push_back(static_cast<char>(n));
  for (int i = 0; i < n; ++i) body.append("\x7f\x00\x00\x01\x23\x28\x01", 7);
  body.append(4, '\0');
  std::string packet("\x00\x00\x01\xce\x00\x01\x00\x00\x00\x00\x00\x02", 12);
  packet.append("\x00\x00\x00\x00\x00\x00", 6);  // result 0, no text
  return packet + body;
}

void BM_ServerListDecode(benchmark::State& state) {
  const std::string reply = ReplyWithServers(8);
  const auto* data = reinterpret_cast<const std::uint8_t*>(reply.data());
  for (auto _ : state) {
    CsCmdPacketCodec packetCodec;
    CsCmdPacketResponse* packet = nullptr;
    packetCodec.DecodeNew(data, static_cast<std::uint32_t>(reply.size()), &packet);
    CsCmd0x01_0x02::Codec codec;
    CsCmd0x01_0x02::Response* response = nullptr;
    codec.DecodeNew(packet->body.data(), static_cast<std::uint32_t>(packet->body.size()),
                    &response);
    benchmark::DoNotOptimize(response->servers.data());
    response->Release();
    packet->Release();
  }
  state.SetLabel("vs BM_ServerListDecodeAnchor");
}
BENCHMARK(BM_ServerListDecode);

struct AnchorServer {
  std::uint32_t ip;
  std::uint16_t port;
  std::uint8_t tcp;
};

// The same fields read by hand, bounds checked, into a fixed array.
void BM_ServerListDecodeAnchor(benchmark::State& state) {
  const std::string reply = ReplyWithServers(8);
  const auto* data = reinterpret_cast<const std::uint8_t*>(reply.data());
  const std::size_t size = reply.size();
  AnchorServer servers[255];
  std::uint8_t buffer[255];
  for (auto _ : state) {
    std::size_t at = 12;
    std::uint32_t result;
    std::uint16_t textLen;
    std::memcpy(&result, data + at, 4);
    result = be32toh(result);
    std::memcpy(&textLen, data + at + 4, 2);
    at += 6 + be16toh(textLen);
    const std::uint8_t len = data[at++];
    std::memcpy(buffer, data + at, len);
    at += len + 6;
    const std::uint8_t n = data[at++];
    if (at + n * 7u + 4 > size) state.SkipWithError("short");
    for (std::uint8_t i = 0; i < n; ++i, at += 7) {
      std::memcpy(&servers[i].ip, data + at, 4);
      std::uint16_t port;
      std::memcpy(&port, data + at + 4, 2);
      servers[i].port = be16toh(port);
      servers[i].tcp = data[at + 6];
    }
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(servers);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_ServerListDecodeAnchor);

}  // namespace
