// `OrletInt`'s stream and recording requests and its glue operations.
#include <memory>

#include "orlet/AVGroupInfoReqs.h"
#include "orlet/CommOprFrame.h"
#include "orlet/OMCustomLogger.h"
#include "orlet/OrletInt.h"
#include "orlet/VixGlobalConfig.h"
#include "orlet/VixInnerPush.h"
#include "orlet/VixRecords.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "proto/orlet/commonoperate.pb.h"

namespace orlet {

namespace {

// One member of the stream and recording family: its log texts and constants.
struct CommOprMember {
  // Labels the hex dumps of the request and of the reply.
  const char* dumpTag;  // "VideoStreamStart"
  // Used in the log lines about the reply's outcome.
  const char* what;     // "video streamer start"
  // Used when the frame's head reports an error or the relay fails.
  const char* svr;      // "streamer start"
  // Goes into the operation head, whereas `subCmd` goes into the packet built around head and
  // body.
  uint32_t bodyCmd;
  uint32_t subCmd;
};

// Start and stop share both command numbers. What tells them apart on the wire is the operation
// argument given to the body builder, 1 for start and 2 for stop, so the two rows differ in log
// texts only.
constexpr CommOprMember kStreamerStart{"VideoStreamStart", "video streamer start",
                                       "streamer start", commopr::kStreamBodyCmd,
                                       commopr::kStreamSubCmd};
constexpr CommOprMember kStreamerStop{"VideoStreamStop", "video streamer stop", "streamer stop",
                                      commopr::kStreamBodyCmd, commopr::kStreamSubCmd};
constexpr CommOprMember kRecorderStart{"VideoRecordStart", "video recorder start",
                                       "recorder start", commopr::kRecordBodyCmd,
                                       commopr::kRecordSubCmd};
constexpr CommOprMember kRecorderStop{"VideoRecordStop", "video recorder stop", "recorder stop",
                                      commopr::kRecordBodyCmd, commopr::kRecordSubCmd};

// Takes the `MessageLite` base so that one helper dumps both request and reply bodies.
std::string commOprHex(const google::protobuf::MessageLite& m) {
  const std::string s = m.SerializeAsString();
  return platform::crypto::hexLower(s.data(), s.size());
}

// Sends `body` as `m`; `succeed` gets the reply body once the frame and its head passed. The
// sub-response's own result is checked by the caller through `subResult`.
int32_t sendCommOpr(OrletInt& oi, const CommOprMember& m, const commonoperate::ReqBody& body,
                    const OMAVRoomInfo& room, OrletInt::CodeFail errBlock,
                    std::function<std::pair<uint32_t, std::string>(const commonoperate::RspBody&)>
                        subResult,
                    std::function<void(const commonoperate::RspBody&)> succeed) {
  // The head has to be filled before the packet, which wraps body and head together. From here a
  // request can fail at five points: building, sending, parsing, the head's code and the
  // sub-response's result. Each one calls errBlock once and stops.
  AVGroupInfoReqs reqs;
  commonoperate::GVCommOprHead head;
  reqs.buildMultiVideoCommOprHead(&head, room, m.bodyCmd);
  std::optional<std::string> packet =
      reqs.buildMultiVideoReq(body, head, commopr::kSignature, m.subCmd, room);
  // Captures by reference because it is used only while this call is running. It calls errBlock
  // before the method returns, unlike the reply paths, and its 1 becomes the method's result.
  auto allocFail = [&] {
    if (errBlock) errBlock(orletint_err::kAllocFail, orletint_err::kAllocFailText);
    return 1;
  };
  if (!packet) return allocFail();
  VixLogf(3, "%s req| %s\n", m.dumpTag, commOprHex(body).c_str());
  // Everything is captured by value since the reply comes after this frame is gone. Copying `m` is
  // enough for its texts too, as they point to string literals.
  auto ok = [m, errBlock, subResult, succeed](const OMCommandResp& resp) {
    VixLogf(3, "response request %s succ", m.what);
    commonoperate::RspBody rsp;
    uint32_t code = 0;
    std::string err;
    // Uses a fresh `AVGroupInfoReqs`, because `reqs` above no longer exists when the reply
    // arrives. `code` and `err` come from the frame's head and are separate from the
    // sub-response's own result.
    if (!AVGroupInfoReqs().parseMultiVideoRsp(resp.rspbody, &rsp, &code, &err)) {
      VixLogf(3, "response request %s : parse error", m.what);
      if (errBlock) errBlock(orletint_err::kParseFail, orletint_err::kParseFailText);
      return;
    }
    // Checked before the sub-response: a head error means the body's result is not consulted at
    // all.
    if (code != 0) {
      VixLogf(3, "%s svr return fail: code|%d err|%s", m.svr, static_cast<int>(code), err.c_str());
      if (errBlock) errBlock(static_cast<int32_t>(code), err);
      return;
    }
    VixLogf(3, "%s rsp| %s\n", m.dumpTag, commOprHex(rsp).c_str());
    // The caller supplies this reader because streams answer in `subrsp_0x6` and recordings in
    // `subrsp_0x5`.
    const auto [result, text] = subResult(rsp);
    if (result != 0) {
      VixLogf(3, "request %s failed code|%d errTips|%s", m.what, static_cast<int>(result),
              text.c_str());
      if (errBlock) errBlock(static_cast<int32_t>(result), text);
      return;
    }
    VixLogf(3, "request %s succ", m.what);
    // Called without a test for empty, so a caller must pass a real function; the four methods
    // below pass a lambda that tests its own okBlock.
    succeed(rsp);
  };
  auto fail = [m, errBlock](const OMErrResp& e) {
    VixLogf(3, "response request voideo %s fail : code|%d errTips|%s", m.svr, e.errCode,
            e.errTips.c_str());
    if (errBlock) errBlock(e.errCode, e.errTips);
  };
  // A relay that refuses to send calls no block: answer as a failed build, so the caller
  // hears of it exactly once.
  if (oi.requestMultiVideoInfo(*packet, std::move(ok), std::move(fail)) != 0) return allocFail();
  return 0;
}

// If the reply has no such sub-message, protobuf hands back the default instance, so reading it is
// valid and yields default values.
std::pair<uint32_t, std::string> streamResult(const commonoperate::RspBody& r) {
  return {r.subrsp_0x6().result(), r.subrsp_0x6().err_msg()};
}

std::pair<uint32_t, std::string> recordResult(const commonoperate::RspBody& r) {
  return {r.subrsp_0x5().result(), r.subrsp_0x5().err_msg()};
}

// The results are not consecutive: `RATE_TYPE_10` gives 2 and `RATE_TYPE_20` gives 4, with no 3
// between them. A value outside the three cases leaves the switch and gives 0.
int64_t liveRate(commonoperate::RateType t) {
  switch (t) {
    case commonoperate::RATE_TYPE_ORIGINAL:
      return 1;
    case commonoperate::RATE_TYPE_10:
      return 2;
    case commonoperate::RATE_TYPE_20:
      return 4;
  }
  return 0;
}

}  // namespace

int32_t OrletInt::requestMultiVideoStreamerStart(const OMAVRoomInfo& roomInfo,
                                                 const AVStreamInfo& streamInfo,
                                                 StreamerOk okBlock, CodeFail errBlock) {
  commonoperate::ReqBody body;
  // Operation 1 passes the stream settings and no channel list; the stop request does the reverse.
  AVGroupInfoReqs().buildMultiVideoStreamerReqBody(&body, 1, roomInfo, &streamInfo, nullptr);
  return sendCommOpr(*this, kStreamerStart, body, roomInfo, errBlock, streamResult,
                     [okBlock](const commonoperate::RspBody& r) {
                       if (!okBlock) return;
                       const auto& sub = r.subrsp_0x6();
                       // Without a live URL the caller gets no response record at all, so a
                       // channel id or record task id in the same reply is not passed on.
                       if (sub.live_urls_size() == 0) return okBlock(std::nullopt);
                       AVStreamerResp resp;
                       // Capacity only; more than three URLs are kept as well.
                       resp.urls.reserve(3);
                       for (const auto& u : sub.live_urls()) {
                         AVLiveUrl url;
                         url.type = u.type();
                         url.playUrl = u.play_url();
                         // Translated by `liveRate`, so callers see 0, 1, 2 or 4 and not the
                         // protobuf enum value.
                         url.rateType = liveRate(u.rate_type());
                         resp.urls.push_back(std::move(url));
                       }
                       resp.channelID = sub.channel_id();
                       resp.recordTaskId = sub.record_task_id();
                       okBlock(resp);
                     });
}

int32_t OrletInt::requestMultiVideoStreamerStop(const OMAVRoomInfo& roomInfo,
                                                const std::vector<uint64_t>& channelIDs,
                                                Done okBlock, CodeFail errBlock) {
  commonoperate::ReqBody body;
  // The builder is a temporary that is gone after this statement, and `body` is then serialized
  // before `sendCommOpr` returns, so `channelIDs` need not outlive the call.
  AVGroupInfoReqs().buildMultiVideoStreamerReqBody(&body, 2, roomInfo, nullptr, &channelIDs);
  return sendCommOpr(*this, kStreamerStop, body, roomInfo, errBlock, streamResult,
                     [okBlock](const commonoperate::RspBody&) {
                       if (okBlock) okBlock();
                     });
}

int32_t OrletInt::requestMultiVideoRecorderStart(const OMAVRoomInfo& roomInfo,
                                                 const AVRecordInfo& recordInfo, Done okBlock,
                                                 CodeFail errBlock) {
  commonoperate::ReqBody body;
  AVGroupInfoReqs().buildMultiRecorderReqBody(&body, 1, roomInfo, &recordInfo);
  // `recordResult` has already found result 0 when the lambda runs, so okBlock needs no data.
  return sendCommOpr(*this, kRecorderStart, body, roomInfo, errBlock, recordResult,
                     [okBlock](const commonoperate::RspBody&) {
                       if (okBlock) okBlock();
                     });
}

int32_t OrletInt::requestMultiVideoRecorderStop(const OMAVRoomInfo& roomInfo,
                                                RecorderStopOk okBlock, CodeFail errBlock) {
  commonoperate::ReqBody body;
  AVGroupInfoReqs().buildMultiRecorderReqBody(&body, 2, roomInfo, nullptr);
  return sendCommOpr(*this, kRecorderStop, body, roomInfo, errBlock, recordResult,
                     [okBlock](const commonoperate::RspBody& r) {
                       if (!okBlock) return;
                       const auto& items = r.subrsp_0x5().result_items();
                       // No recorded items is reported as an absent list, not an empty one, so a
                       // caller must test the optional before reading names.
                       if (items.empty()) return okBlock(std::nullopt);
                       std::vector<std::string> names;
                       names.reserve(3);
                       for (const auto& n : items) names.push_back(n);
                       okBlock(names);
                     });
}

void OrletInt::setFennickComponentIdentifier(const std::string& identifier,
                                             const std::string& version) {
  // With crash reporting turned off the identifier is dropped without a log line; `logFennick`
  // below has no such condition.
  if (!VixGlobalConfig::sharedInstance().enableCrashReport()) return;
  VixLogf(3, "AV_SDK_VER=%s", version.c_str());
  VixFennickWapper::setComponentIdentifier(identifier, version);
}

void OrletInt::logFennick(int64_t level, const std::string& tag, const std::string& log) {
  VixFennickWapper::logFennick(level, tag, log);
}

int32_t OrletInt::reportEvent(const VixEventReportItem* item) {
  // The null test must come first, as the event is read through the pointer. Event 99 is refused
  // and 100 goes through.
  if (!item || item->event < 100) return 1;
  VixInnerReportItem report;
  report.event = static_cast<int32_t>(item->event);
  report.code = static_cast<int32_t>(item->code);
  report.desc = item->desc;
  // The item brings only a duration, so the moment of this call is taken as the end and the start
  // is counted back: an end of 1000000 ms with a delay of 250 gives a start of 999750. Call this
  // right after the event finishes, or both times shift.
  report.endMs = static_cast<uint64_t>(platform::Clock::process().wallMs());
  report.startMs = report.endMs - item->delay;
  VixInnerQuality::ReportEvent(&report);
  return 0;
}

int32_t OrletInt::setZuRUVVersion(const std::optional<std::string>&) { return 1; }

}  // namespace orlet
