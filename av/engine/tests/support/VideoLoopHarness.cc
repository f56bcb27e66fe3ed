/*
 * Closes a video loop in one process: pictures are encoded, packed into numbered packets and sent
 * over UDP to the relay, and what comes back is received, decoded and scored against the
 * regenerated source. Frame encodes one picture and then calls Step, which fires the sender's
 * timers, waits for the relay, sorts incoming datagrams between sender and receiver, and ends in
 * the decode loop. The counters in Impl are running totals, because Step compares them with the
 * relay's and the endpoint's totals to know what to wait for.
 */
#include "av/engine/tests/support/VideoLoopHarness.h"

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "MediaEngine/VideoCtrl/CVideoDecoder.h"
#include "MediaEngine/VideoCtrl/CVideoEncoder.h"
#include "MediaEngine/VideoCtrl/CVideoJitterBuf.h"
#include "MediaEngine/tests/support/VideoDecodeLoop.h"
#include "MediaEngine/tests/support/VideoPattern.h"
#include "av/engine/RoomLogic/Network/multi_room_network_impl.h"
#include "av/engine/UDT/common/UDTBase.h"
#include "av/engine/UDT/common/VRefCount.h"
#include "av/engine/UDT/udt/AVGUdtRecv.h"
#include "av/engine/UDT/udt/AVGUdtSend.h"
#include "av/engine/UDT/udt/UDTCodec.h"
#include "av/engine/UDT/udt/UDTInsideParam.h"
#include "av/engine/tests/support/UdtTestEventCallBack.h"
#include "tests/peer/UdpEndpoint.h"
#include "tests/peer/room/UdtRelay.h"

namespace lantrel_test {

namespace udt = morvane::av::udtns;

namespace {

constexpr std::uint64_t kLoopUin = 10001;
constexpr std::uint8_t kLoopVideoSubType = 2;  // the main video stream
constexpr int kLoopStepMs = 10;

// Waits (real time, at most about two seconds) until `done` holds.
template <typename Pred>
bool LoopWaitFor(Pred done) {
  for (int spin = 0; spin < 2000; ++spin) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

std::uint16_t LoopBe16(const std::string& f, std::size_t at) {
  // The casts to unsigned keep a byte of 0x80 or more from being sign-extended into the high byte.
  // The caller checks that at + 1 lies inside the string.
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(f[at]) << 8 |
                                    static_cast<std::uint8_t>(f[at + 1]));
}

}  // namespace

// Owns both ends of the loop and acts as the receiver's callback. It hands its own address to the
// sink, the receiver, the encoder and the decoder, so it must stay at one place in memory; the
// clock and the relay are references and must outlive it.
struct VideoLoopHarness::Impl final : udt::IUDTRecvEventCallBack {
  Impl(platform::ManualClock& c, peer::room::UdtRelay& r, const VideoLoopOptions& o)
      : clock(c),
        relay(r),
        options(o),
        sendCb(c),
        endpoint([](peer::UdpEndpoint&, const peer::Datagram&) {}),
        jitter(true) {
    udt::UDTSetTickCount(udt::UDTProcessTickCount());
    udt::CUDTInsideParam::GetInstance().SetCallback(&params);
    sendCb.SetSink([this](const std::uint8_t* d, std::uint32_t n) {
      endpoint.sendTo(relay.address(), std::string(reinterpret_cast<const char*>(d), n));
    });
    sender = std::make_unique<udt::CAVGUdtSend>(&sendCb);
    // The timer target can be set only now, as the sender itself needs sendCb to be built. It
    // comes before Start so that no timer fires without a target.
    sendCb.SetTarget(sender.get());
    sender->Start();
    receiver = std::make_unique<udt::CAVGUdtRecv>(this);
    receiver->StartWithoutThreadForTesting();

    encoder = std::make_unique<CVideoEncoder>(1);
    encoder->SetSessionCallbacks(this, &Impl::OnPackets, nullptr);
    encoder->Init(3, o.width, o.height, o.fps, o.kbps, o.keyInterval, 51, 0, 0, 30, 1, 0);
    encoder->SetFecInfo(o.fecPercent, o.fecPercent, o.fecPercent, 0, 0, 0, 0, 0, 0, o.cauchy);
    jitter.SetUdtSwitch(1);  // as the session sets it in UDT mode
    decoder.Init(5, 0);
    decoder.SetDecCallBack(this, &Impl::OnPicture);
  }

  ~Impl() override {
    // Callbacks that point into this object are shut down before its members go. CUDTInsideParam
    // is a process-wide instance and would otherwise keep a pointer to the destroyed params.
    encoder->UnInit();
    receiver->StopWithoutThreadForTesting();
    receiver.reset();
    sender.reset();
    udt::CUDTInsideParam::GetInstance().SetCallback(nullptr);
    endpoint.stop();
  }

  // The encoder's packet callback: each packet becomes a numbered DataOut v2 in the sender.
  static void OnPackets(void* session, uint8_t* area, int count, uint32_t, float) {
    auto* self = static_cast<Impl*>(session);
    for (int i = 0; area && i < count; ++i) {
      int32_t len = 0;
      // The area is a run of records, a 4-byte length in host order and then that many bytes. A
      // length of 100 moves the pointer on by 104; memcpy is used because the next length may be
      // unaligned.
      std::memcpy(&len, area, 4);
      self->SaveMedia(area + 4, static_cast<std::uint32_t>(len));
      area += 4 + len;
    }
  }

  void SaveMedia(const std::uint8_t* media, std::uint32_t len) {
    udt::UDTCodecBaseEncode_V2 rec;
    // Incremented before use, so the first packet carries 7001 and sender sequence 1.
    rec.dwSeq = ++nextSeq;
    rec.wCmd = 0x1A1;
    rec.ddwUin = kLoopUin;
    rec.cSubType = kLoopVideoSubType;
    rec.dwSenderSeq = ++senderSeq;
    rec.ddwSendTime = static_cast<std::uint64_t>(clock.nowMs());
    rec.wDataTime = static_cast<std::uint16_t>(clock.nowMs());
    rec.body.SetBuffer(media, len);
    udt::UDTCodecBase_V2 codec;
    auto* unit = new udt::UDTSendRawData;
    codec.Encode(&rec, &unit->Buffer());
    sender->UDTSaveRawData(unit, unit->GetSize(), rec.dwSeq, kLoopVideoSubType);
    unit->Release();
  }

  static void OnPicture(void* context, uint8_t* picture, int width, int height,
                        const VideoDecFrameInfo& info) {
    const auto realAt = std::chrono::steady_clock::now();  // before the PSNR work
    auto* self = static_cast<Impl*>(context);
    const VideoLoopOptions& o = self->options;
    // Missing pictures and those of another size are dropped without a trace in pictures().
    if (!picture || width != o.width || height != o.height) return;
    if (o.onPicture) o.onPicture(picture, width, height, info.timeStamp);
    // The time stamp gives back the source index, the reverse of TimeStampOf: at 15 fps, (50132 -
    // 50000) / 66 is 2. The source is then made again rather than kept, so a frame passed in by
    // the caller must match the pattern for its index.
    const int index = static_cast<int>((info.timeStamp - o.firstTimeStamp) / self->Interval());
    const std::vector<uint8_t> source = MakePatternFrame(o.width, o.height, index);
    self->pictures.push_back(
        {info.timeStamp, LumaPsnr(picture, source.data(), o.width, o.height), realAt});
  }

  // Whole milliseconds, so 15 fps gives 66. The rate has to be from 1 to 1000, since 0 divides by
  // zero here and a higher one yields an interval of 0, by which OnPicture divides.
  std::uint32_t Interval() const { return static_cast<std::uint32_t>(1000 / options.fps); }

  // ---- the receiver's network-layer side (called from RunPass, on the test's thread) ----
  void OnUDTRecvOutData(udt::IUDTRawData* data, std::uint32_t* playDelay) override {
    if (playDelay) *playDelay = 0;
    // Bytes 10 and 11 are read below, hence the minimum of 12.
    if (!data || !data->GetData() || data->GetSize() < 12) return;
    std::vector<std::uint8_t> packet(data->GetData(), data->GetData() + data->GetSize());
    // Stored as (GOP, frame), the order that incomplete() looks up in decode.left. The set counts
    // a frame once however many of its packets arrive.
    arrived.insert({packet[11], packet[10]});
    jitter.WriteData(kLoopUin + 1, packet.data(), static_cast<int>(packet.size()));
  }

  bool OnUDTRecvRequestPkg(std::uint16_t refuse, const udt::UDTReqEntry* entries,
                           std::uint32_t count, std::uint32_t, bool) override {
    if (refuse != 0 || count == 0) return false;
    udt::UDTReqBody body;
    body.vecEntry.assign(entries, entries + count);
    body.wCount = static_cast<std::uint16_t>(count);
    udt::UDTCodecBaseEncode_V2 out;
    out.wCmd = 0x1A5;
    out.dwSeq = 1;
    if (!body.BuildRequest(true, &out.body)) return false;
    morvane::av::CBIBuffer frame;
    udt::UDTCodecBase_V2 codec;
    if (!codec.Encode(&out, &frame)) return false;
    endpoint.sendTo(
        relay.address(),
        std::string(reinterpret_cast<const char*>(frame.GetNativeBuf()), frame.GetSize()));
    // Counts entries, not request frames, and only once the request has been sent; Step waits for
    // the relay to have seen this many.
    reGetEntries += count;
    return true;
  }

  int GetUDTRecvPkgInfo(udt::IUDTRawData* data, udt::UDTMediaHead* head) override {
    if (!data || !data->GetData()) return -1;
    return morvane::av::multi::room::NetworkImpl::ReadMediaHead(data->GetData(), data->GetSize(),
                                                                head);
  }

  void OnUDTRecvNoPacket(std::uint64_t, std::uint8_t) override {}

  // ---- the loop ----
  std::size_t DataOutsSent() const {
    std::size_t n = 0;
    for (const auto& p : sendCb.Sent()) n += p.cmd == 0x1A1 ? 1 : 0;
    return n;
  }

  // Hands every datagram that arrived to the sender (acknowledgements) or the receiver.
  void TakeDatagrams() {
    // Only the datagrams not taken yet are copied out of the endpoint.
    const std::vector<peer::Datagram> fresh = endpoint.receivedFrom(taken);
    for (const peer::Datagram& d : fresh) {
      // Counted before any check, so a datagram that is skipped below is not fetched again next
      // time.
      ++taken;
      const std::string& f = d.data;
      if (f.size() < 42) continue;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(f.data());
      const std::uint16_t cmd = LoopBe16(f, 7);
      if (cmd == 0x1A2) {
        udt::UDTDataOutCodec_V2 codec;
        udt::UDTCodecBaseDecode_V2 head;
        if (!codec.Decode(bytes, static_cast<std::uint32_t>(f.size()), &head)) continue;
        // The resend switch of an acknowledgement is applied before its sequences, and also when
        // it lists none.
        sender->UDTEnableResend(codec.m_ack.wResendSwitch != 0);
        const auto& seqs = codec.m_ack.vecSeq;
        if (!seqs.empty()) {
          sender->UDTRecvACK(seqs.data(), static_cast<std::uint16_t>(seqs.size()));
        }
      } else if (cmd == 0x1A4 || cmd == 0x1A8) {
        udt::UDTCodecBaseDecode_V2 in;
        udt::UDTCodecBase_V2 codec;
        if (!codec.Decode(bytes, static_cast<std::uint32_t>(f.size()), &in)) continue;
        // The unit is made from the decoded body, while the size passed along is that of the whole
        // frame. The reference from new is dropped after the call.
        auto* unit = new udt::UDTSendRawData(in.body.GetNativeBuf(), in.body.GetSize());
        receiver->UDTReceiveNetData(in.dwSenderSeq, in.ddwUin, in.dwSeq, in.wDataTime, in.cSubType,
                                    unit, static_cast<std::uint32_t>(f.size()));
        unit->Release();
      }
    }
  }

  // The order matters: packets must go out before the relay can answer, answers must be taken
  // before RunPass can release them, and only then does the decode loop have new input. The waits
  // use real time, and their results are ignored, so a lost datagram delays a step but does not
  // stop the loop.
  void Step() {
    sendCb.RunFor(kLoopStepMs);  // the clock moves; the sender's timers send
    relay.waitForDataOuts(DataOutsSent(), 2000);
    ackFrames += relay.releaseAcks();
    // The relay has counted the data-ins of every data-out it answered.
    endpoint.waitForDatagrams(ackFrames + relay.dataInSent(), std::chrono::seconds(2));
    TakeDatagrams();
    // RunPass may ask for packets again through OnUDTRecvRequestPkg. A changed total shows that it
    // did, and the step then waits until the relay has the requests, so that they don't slip into
    // a later step.
    const std::size_t before = reGetEntries;
    receiver->RunPass();
    if (reGetEntries != before) {
      LoopWaitFor([&] { return relay.regets().size() >= reGetEntries; });
    }
    DecodeLoop();
  }

  void DecodeLoop() { RunVideoDecodeLoop(jitter, decoder, *encoder, &decode); }

  platform::ManualClock& clock;
  peer::room::UdtRelay& relay;
  VideoLoopOptions options;
  // Declared before the sender, which holds a pointer to it, so it is destroyed after it.
  udt::testing::UdtTestEventCallBack sendCb;
  udt::testing::UdtRecordingParamCallback params;
  peer::UdpEndpoint endpoint;
  std::unique_ptr<udt::CAVGUdtSend> sender;
  std::unique_ptr<udt::CAVGUdtRecv> receiver;
  std::unique_ptr<CVideoEncoder> encoder;
  CVideoJitterBuf jitter;
  CVideoDecoder decoder;
  std::uint32_t nextSeq = 7000;
  std::uint32_t senderSeq = 0;
  std::size_t ackFrames = 0;
  std::size_t taken = 0;
  std::size_t reGetEntries = 0;
  VideoDecodeLoopState decode;
  std::vector<VideoLoopPicture> pictures;
  std::set<std::pair<int, int>> arrived;
};

VideoLoopHarness::VideoLoopHarness(platform::ManualClock& clock, peer::room::UdtRelay& relay,
                                   const VideoLoopOptions& options)
    : impl_(std::make_unique<Impl>(clock, relay, options)) {}

VideoLoopHarness::~VideoLoopHarness() = default;

std::uint32_t VideoLoopHarness::FrameInterval() const { return impl_->Interval(); }

std::uint32_t VideoLoopHarness::TimeStampOf(int index) const {
  // At 15 fps, index 3 gives 50000 + 3 × 66 = 50198 with the default first time stamp.
  return impl_->options.firstTimeStamp + static_cast<std::uint32_t>(index) * FrameInterval();
}

void VideoLoopHarness::Frame(int index) {
  const VideoLoopOptions& o = impl_->options;
  Frame(index, MakePatternFrame(o.width, o.height, index));
}

void VideoLoopHarness::Frame(int index, const std::vector<std::uint8_t>& source) {
  const VideoLoopOptions& o = impl_->options;
  impl_->encoder->EncodeFrame(0, source.data(), o.width, o.height, TimeStampOf(index), 0, 0);
  // The frame interval in 10 ms steps, the remainder in the last one.
  for (std::uint32_t done = 0; done + kLoopStepMs <= FrameInterval(); done += kLoopStepMs) {
    impl_->Step();
  }
  // For a 66 ms interval, six steps cover 60 ms and the last 6 only move the clock. A sender timer
  // that falls due within them fires in the next RunFor.
  if (const std::uint32_t rest = FrameInterval() % kLoopStepMs; rest != 0) {
    impl_->clock.advanceMs(rest);
  }
}

void VideoLoopHarness::Drain(int ms) {
  // Rounds up to whole steps: 25 ms runs three, and zero or less runs none.
  for (int done = 0; done < ms; done += kLoopStepMs) impl_->Step();
}

const std::vector<VideoLoopPicture>& VideoLoopHarness::pictures() const { return impl_->pictures; }
const std::set<std::pair<int, int>>& VideoLoopHarness::reported() const {
  return impl_->decode.reported;
}
int VideoLoopHarness::badReports() const { return impl_->decode.badReports; }
int VideoLoopHarness::keyRequests() const { return impl_->decode.keyRequests; }
std::size_t VideoLoopHarness::framesReached() const { return impl_->arrived.size(); }
std::size_t VideoLoopHarness::framesLeft() const { return impl_->decode.left.size(); }
std::size_t VideoLoopHarness::reGetEntriesSent() const { return impl_->reGetEntries; }

std::set<std::pair<int, int>> VideoLoopHarness::incomplete() const {
  std::set<std::pair<int, int>> out;
  for (const auto& f : impl_->arrived) {
    // A frame with some packets in but never handed to the decoder, whether it lacks packets or is
    // still waiting in the buffer.
    if (!impl_->decode.left.count(f)) out.insert(f);
  }
  return out;
}

std::set<std::pair<int, int>> VideoLoopHarness::incompleteFollowed() const {
  std::set<std::pair<int, int>> out;
  for (const auto& f : incomplete()) {
    for (const auto& other : impl_->arrived) {
      // Only a later frame of the same GOP counts. If (1,4), (1,5) and (1,6) arrived and just
      // (1,5) left the buffer, (1,4) is returned and (1,6) is not, even if GOP 2 has begun.
      if (other.first == f.first && other.second > f.second) {
        out.insert(f);
        break;
      }
    }
  }
  return out;
}

}  // namespace lantrel_test
