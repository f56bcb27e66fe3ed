// SSO frames: one keyed request built, enciphered and framed, and one keyed reply parsed and
// deciphered, with the framework's records and cipher in the steps the packet module takes,
// against a bare copy of the same bytes. Bodies of 100 B and 4 KiB.

#include <cstdint>
#include <string>

#include "bench/BenchSupport.h"
#include "harl/base/HarlCCrypt.h"
#include "harl/net/NetworkRecords.h"
#include "harl/net/ResponseMsg.h"
#include "tests/peer/sso/SsoPeerCodec.h"

namespace {

const std::string kSessionKey = "0123456789abcdef";
const std::string kUin = "10001";

std::string Body(size_t n) {
  std::string body = peer::sso::BE32(static_cast<std::uint32_t>(n));
  body.resize(n, 'b');
  return body;
}

std::string BuildRequest(const std::string& body, std::int32_t seq) {
  harl::CRequestContent content(harl::CRequestContent::kLayoutRequest);
  content.networkType = 1;
  content.seq = seq;
  content.appId = 1400000001;
  content.command = "im_open_msg.msg_send";
  content.body = body;
  content.imei = "5e0f2c1a-7d4b-4a8e-9c3f-1b2d3e4f5a6b";
  content.extra = "|460001234567890|I1.2.0";
  content.cookie = "cookie-of-the-last-reply";
  content.a2 = std::string(64, 'a');
  content.ksid = "ksid-10001";
  const std::string block = harl::SerializeToString(content);

  harl::CRequestBase base(2000, seq);
  base.encryptType = harl::kSsoEncSessionKey;
  base.ticket = std::string(64, 'd');
  base.uin = harl::CVoUin(20, kUin);
  harl::HarlCCrypt crypt;
  crypt.SetMode(0, 0);
  crypt.SetKey(kSessionKey.data(), kSessionKey.size());
  int length = crypt.EncryptedLength(static_cast<int>(block.size()));
  std::string out(static_cast<size_t>(length), '\0');
  crypt.Encrypt(block.data(), static_cast<int>(block.size()), out.data(), length);
  out.resize(static_cast<size_t>(length));
  base.block = std::move(out);
  return harl::SerializeToString(base);
}

// Returns the body, or an empty string when the reply does not parse.
std::string ParseReply(const std::string& bytes) {
  std::string buffer = bytes;  // the module reads from its own copy
  harl::CResponseBase base;
  harl::CHarlBufStream stream(buffer);
  if (!base.DeSerializeL(stream)) return {};
  harl::HarlCCrypt crypt;
  crypt.SetMode(0, 0);
  crypt.SetKey(kSessionKey.data(), kSessionKey.size());
  std::string plain(base.block.size(), '\0');
  int length = static_cast<int>(plain.size());
  if (!crypt.Decrypt(base.block.data(), static_cast<int>(base.block.size()), plain.data(),
                     length)) {
    return {};
  }
  plain.resize(static_cast<size_t>(length));
  harl::CResponseContent content;
  harl::CHarlBufStream blockStream(plain);
  if (!content.DeSerializeL(blockStream)) return {};
  return std::move(content.body);
}

std::string Reply(size_t bodySize) {
  peer::sso::SsoResponseSpec spec;
  spec.seq = 10000123;
  spec.command = "im_open_msg.msg_send";
  spec.cookie = "cookie-of-the-next-request";
  spec.body = Body(bodySize);
  spec.account = kUin;
  spec.encryptType = harl::kSsoEncSessionKey;
  spec.key = kSessionKey;
  return peer::sso::EncodeResponse(spec);
}

void CopyOf(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    std::string copy = bytes;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void sso_request_copy(benchmark::State& state) {
  CopyOf(state, BuildRequest(Body(static_cast<size_t>(state.range(0))), 1));
}

void sso_request_build(benchmark::State& state) {
  const std::string body = Body(static_cast<size_t>(state.range(0)));
  std::int32_t seq = 10000000;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    std::string frame = BuildRequest(body, ++seq);
    bytes += static_cast<std::int64_t>(frame.size());
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(bytes);
  bench::Versus(state, "sso_request_copy");
}

void sso_reply_copy(benchmark::State& state) {
  CopyOf(state, Reply(static_cast<size_t>(state.range(0))));
}

void sso_reply_parse(benchmark::State& state) {
  const std::string reply = Reply(static_cast<size_t>(state.range(0)));
  if (ParseReply(reply).size() != static_cast<size_t>(state.range(0))) {
    state.SkipWithError("the reply does not parse");
    return;
  }
  for (auto _ : state) {
    std::string body = ParseReply(reply);
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply.size()));
  bench::Versus(state, "sso_reply_copy");
}

BENCHMARK(sso_request_copy)->Arg(100)->Arg(4096);
BENCHMARK(sso_request_build)->Arg(100)->Arg(4096);
BENCHMARK(sso_reply_copy)->Arg(100)->Arg(4096);
BENCHMARK(sso_reply_parse)->Arg(100)->Arg(4096);

}  // namespace
