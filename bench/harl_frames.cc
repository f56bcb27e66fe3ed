// SSO frames through the packet module's own code: a keyed request sent on its TCP road (queued,
// taken by the link with its identity, cookie, account lookup, padding drawn, enciphered, framed,
// its log lines at the access layer's level into its log, then marked sent) and a keyed reply read by its decoder (envelope, account key, deciphered,
// block, cookie taken). Each is timed in alternation with its floor in the same program: the
// records' own serialisation plus the cipher itself (`platform::tea`, the fastest chain we have:
// a hand-written bare loop ran 1.8× slower) over the same bytes, and the reverse (the chain back,
// then the records read). Bodies of 100 B and 4 KiB.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "harl/OMBRASDK/OmbraLocalLog.h"
#include "harl/base/HarlIdentity.h"
#include "harl/base/NetSeqIdMgr.h"
#include "harl/net/HarlLastSendRecord.h"
#include "harl/net/HarlParamMgr.h"
#include "harl/net/IHarlDataDelegate.h"
#include "harl/net/IHarlNetworkEnv.h"
#include "harl/net/NetworkRecords.h"
#include "harl/net/PacketModule.h"
#include "harl/net/ResponseMsg.h"
#include "harl/service/CAuthModule.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Tea.h"
#include "tests/peer/sso/SsoPeerCodec.h"

namespace harl {
namespace {

const std::string kUin = "10001";
const std::string kA2(64, 'a');
const std::string kD2(64, 'd');
const std::string kKey = "0123456789abcdef";
const std::string kKsid = "ksid-10001";
const std::string kCommand = "im_open_msg.msg_send";
constexpr int kFramesIterations = 2000;

std::string FramesBody(size_t n) {
  std::string body = peer::sso::BE32(static_cast<std::uint32_t>(n));
  body.resize(n, 'b');
  return body;
}

struct FramesEnv : IHarlNetworkEnv {
  int netStatus() override { return 1; }
  int currentNetWorkType() override { return 1; }
};

// The packet module as the framework makes it, logged in, with the access layer's log installed
// at its default level and file (in the run's LANTREL_HOME). Called on the bench thread only.
class FramesModule {
 public:
  FramesModule() : auth_(clock_), seqMgr_(500) {
    OmbraLocalLog::instance().prepareChannels(platform::Paths::cacheDir() + "/harl_frames_log");
    OmbraLocalLog::instance().installFrameworkHook();
    appId_.appId = 1400000001;
    HarlPacketModule::Deps deps;
    deps.clock = &clock_;
    deps.auth = &auth_;
    deps.seqMgr = &seqMgr_;
    deps.params = &params_;
    deps.networkEnv = &env_;
    deps.lastSend = &lastSend_;
    deps.appId = &appId_;
    module_ = std::make_unique<HarlPacketModule>(deps);
    auth_.notifyLoginSuccess(kUin, kA2, kD2, kKey, kKsid);
    // The cookie the service hands out, as in a session that has had a reply.
    module_->parseRespPacket(Reply(FramesBody(16), 1));
  }
  ~FramesModule() { OmbraLocalLog::instance().flushForTesting(); }

  HarlPacketModule& module() { return *module_; }

  static std::string Reply(const std::string& body, std::int32_t seq) {
    peer::sso::SsoResponseSpec spec;
    spec.seq = seq;
    spec.command = kCommand;
    spec.cookie = "cookie-of-the-next-request";
    spec.body = body;
    spec.account = kUin;
    spec.encryptType = kSsoEncSessionKey;
    spec.key = kKey;
    return peer::sso::EncodeResponse(spec);
  }

 private:
  platform::ManualClock clock_;
  CAuthModule auth_;
  NetSeqIdMgr seqMgr_;
  HarlParamMgr params_;
  FramesEnv env_;
  HarlLastSendRecord lastSend_;
  HarlAppId appId_;
  std::unique_ptr<HarlPacketModule> module_;
};

FramesModule& Frames() {
  static FramesModule* frames = new FramesModule;  // lives for the program
  return *frames;
}

const std::uint8_t* KeyBytes() { return reinterpret_cast<const std::uint8_t*>(kKey.data()); }

// The floor of a request: the same two records serialised, the block enciphered by the cipher
// the module uses (the fastest chain we have; the pad bytes fixed instead of drawn), the envelope
// serialised.
std::string RequestFloor(const CRequestContent& content, CRequestBase base,
                         std::vector<std::uint8_t>& padded, std::string& cipher) {
  (void)padded;
  const std::string block = SerializeToString(content);
  const size_t len = platform::tea::encryptedLength(block.size());
  cipher.resize(len);
  static const platform::tea::RandomSource fixedPad = [] { return std::uint8_t{0x5a}; };
  platform::tea::encrypt(reinterpret_cast<const std::uint8_t*>(block.data()), block.size(),
                         KeyBytes(), reinterpret_cast<std::uint8_t*>(cipher.data()), fixedPad);
  base.block = cipher;
  return SerializeToString(base);
}

void sso_request_build(benchmark::State& state) {
  HarlPacketModule& module = Frames().module();
  const std::string body = FramesBody(static_cast<size_t>(state.range(0)));
  // The floor's records carry what the module's carry.
  CRequestContent content(CRequestContent::kLayoutRequest);
  content.networkType = 1;
  content.seq = 10000000;
  content.appId = 1400000001;
  content.command = kCommand;
  content.body = body;
  content.imei = GetIMEI();
  content.extra = "|00000|I" + std::string(GetHostAppVersion());
  content.cookie = "cookie-of-the-next-request";
  content.a2 = kA2;
  content.ksid = kKsid;
  CRequestBase base(2000, 10000000);
  base.encryptType = kSsoEncSessionKey;
  base.ticket = kD2;
  base.uin = CVoUin(20, kUin);

  std::string floorFrame, cipher;
  std::vector<std::uint8_t> padded;
  // The send road of a request that awaits no answer, as the TCP link drives it: queued by the
  // framework, taken by the link (`onToSendPacket`: the frame built and enciphered, its log line
  // formatted), and marked sent once written (`OnPacketSent`: out of the queue, reported done).
  IHarlDataDelegate::OutPacket out;
  auto send = [&] {
    auto request = std::make_unique<CNetworkRequestSO>();
    request->event.serviceCmd = kCommand;
    request->event.uin = CVoUin(20, kUin);
    request->event.data = body;
    request->answerFlag = 0;
    module.QueueRequest(std::move(request));
    if (!module.onToSendPacket(kHarlChannelTcp, &out)) return false;
    module.OnPacketSent(kHarlChannelTcp, out.ticket, static_cast<std::uint32_t>(out.frame.size()));
    return true;
  };
  if (!send() || module.HasPacketToSend() != nullptr) {
    state.SkipWithError("the module sends no frame, or keeps it queued");
    return;
  }
  const std::string frame = out.frame;
  if (RequestFloor(content, base, padded, cipher).size() != frame.size()) {
    state.SkipWithError("the floor's frame differs in size from the module's");
    return;
  }
  bench::RunInterleaved(
      state, static_cast<std::int64_t>(frame.size()),
      [&] {
        send();
        benchmark::DoNotOptimize(out.frame.data());
      },
      [&] {
        ++content.seq;
        ++base.seq;
        floorFrame = RequestFloor(content, base, padded, cipher);
        benchmark::DoNotOptimize(floorFrame.data());
      },
      8);
  bench::Versus(state, "sso_request_floor");
}

void sso_request_floor(benchmark::State& state) {
  // Only a row for the table: the case above times its floor beside itself.
  CRequestContent content(CRequestContent::kLayoutRequest);
  content.command = kCommand;
  content.body = FramesBody(static_cast<size_t>(state.range(0)));
  content.imei = GetIMEI();
  content.cookie = "cookie-of-the-next-request";
  content.a2 = kA2;
  content.ksid = kKsid;
  CRequestBase base(2000, 1);
  base.encryptType = kSsoEncSessionKey;
  base.ticket = kD2;
  base.uin = CVoUin(20, kUin);
  std::string cipher;
  std::vector<std::uint8_t> padded;
  for (auto _ : state) {
    ++content.seq;
    std::string frame = RequestFloor(content, base, padded, cipher);
    benchmark::DoNotOptimize(frame.data());
  }
}

// The floor of a reply: the envelope read, its block deciphered by the module's cipher, the
// block's records read.
bool ReplyFloor(const std::string& bytes, std::string& plain, std::string* body) {
  std::string buffer = bytes;  // the module reads from its own copy too
  CResponseBase base;
  CHarlBufStream stream(buffer);
  if (!base.DeSerializeL(stream)) return false;
  plain.resize(base.block.size());
  size_t plainLen = plain.size();
  if (!platform::tea::decrypt(reinterpret_cast<const std::uint8_t*>(base.block.data()),
                              base.block.size(), KeyBytes(),
                              reinterpret_cast<std::uint8_t*>(plain.data()), &plainLen)) {
    return false;
  }
  std::string block = plain.substr(0, plainLen);
  CResponseContent content;
  CHarlBufStream blockStream(block);
  if (!content.DeSerializeL(blockStream)) return false;
  *body = std::move(content.body);
  return true;
}

void sso_reply_parse(benchmark::State& state) {
  HarlPacketModule& module = Frames().module();
  const std::string body = FramesBody(static_cast<size_t>(state.range(0)));
  const std::string reply = FramesModule::Reply(body, 10000123);
  std::string plain, floorBody;
  if (module.parseRespPacket(reply).event.data != body || !ReplyFloor(reply, plain, &floorBody) ||
      floorBody != body) {
    state.SkipWithError("the reply does not parse");
    return;
  }
  bench::RunInterleaved(
      state, static_cast<std::int64_t>(reply.size()),
      [&] {
        CNetworkResponseSO response = module.parseRespPacket(reply);
        benchmark::DoNotOptimize(response.event.data.data());
      },
      [&] {
        ReplyFloor(reply, plain, &floorBody);
        benchmark::DoNotOptimize(floorBody.data());
      },
      8);
  bench::Versus(state, "sso_reply_floor");
}

void sso_reply_floor(benchmark::State& state) {
  const std::string reply =
      FramesModule::Reply(FramesBody(static_cast<size_t>(state.range(0))), 10000123);
  std::string plain, body;
  for (auto _ : state) {
    ReplyFloor(reply, plain, &body);
    benchmark::DoNotOptimize(body.data());
  }
}

BENCHMARK(sso_request_floor)->Arg(100)->Arg(4096);
BENCHMARK(sso_request_build)->Arg(100)->Arg(4096)->Iterations(kFramesIterations)->UseManualTime();
BENCHMARK(sso_reply_floor)->Arg(100)->Arg(4096);
BENCHMARK(sso_reply_parse)->Arg(100)->Arg(4096)->Iterations(kFramesIterations)->UseManualTime();

}  // namespace
}  // namespace harl
