/*
 * Builds and reads two kinds of message: framed requests made of a protobuf head and body, and
 * speed-test packets with a 14-byte big-endian prefix. For a request, the caller fills a body and
 * a head, then `buildMultiVideoReq` serialises both into a frame, and `parseMultiVideoRsp` takes
 * the answer apart. For a speed test, `buildSpeedTestPkgHead` fills the head, `buildSpeedTestPkg`
 * packs it, and `parseSpeedTestRsp` reads the same layout back. The methods keep no state between
 * calls; account and app ids come from shared objects at the time of the call.
 */
#include "kivra/BuildReqBody.h"

#include "kivra/KivraSDK.h"
#include "orlet/CommOprFrame.h"
#include "orlet/OrletInt.h"
#include "proto/orlet/commonoperate.pb.h"

namespace kivra {

void BuildReqBody::buildMultiVideoCommOprHead(commonoperate::GVCommOprHead* head,
                                              uint32_t relationId, uint32_t bodyCmd) {
  head->set_body_cmd(bodyCmd);
  head->set_head_field3(orlet::commopr::kHeadField3);
  head->set_head_field4(orlet::commopr::kHeadField4);
  head->set_relation_id(relationId);
  // `buildMultiVideoReq` reads this id again for the frame, so head and frame agree only if it
  // does not change between the two calls.
  head->set_tiny_id(orlet::OrletInt::sharedInstance().getTinyId());
  head->set_sdk_app_id(static_cast<uint32_t>(KivraSDK::sharedInstance().getAppId()));
}

std::optional<std::string> BuildReqBody::buildMultiVideoReq(
    const commonoperate::ReqBody& body, const commonoperate::GVCommOprHead& head,
    const std::string& signature, uint32_t subCmd, uint32_t roomId) {
  std::string h, b;
  // Both parts are serialised before a sequence number is asked for, so a failure here ends the
  // call without requesting one.
  if (!head.SerializeToString(&h) || !body.SerializeToString(&b)) return std::nullopt;
  return orlet::buildCommOprFrame(h, b, signature, subCmd,
                                  orlet::OrletInt::sharedInstance().getTinyId(), roomId,
                                  orlet::commOprSequence());
}

bool BuildReqBody::parseMultiVideoRsp(const std::string& data, commonoperate::RspBody* body,
                                      uint32_t* code, std::string* err) {
  commonoperate::GVCommOprHead head;
  const bool ok = orlet::readCommOprFrame(
      data,
      [&](const std::string& h) {
        if (head.ParseFromString(h)) return true;
        // Drops whatever a failed parse left behind, so the code and text read below are the field
        // defaults and not half-read values.
        head.Clear();
        return false;
      },
      [&](const std::string& b) { return body->ParseFromString(b); });
  // Both outputs are filled on failure too, so the caller has to check the return value before it
  // reads anything into the code.
  if (code) *code = head.result();
  if (err) *err = head.err_msg();
  return ok;
}

}  // namespace kivra

namespace kivra {

void BuildReqBody::buildSpeedTestReqBody(commonoperate::ReqBody* body, uint32_t callType,
                                         uint32_t roomId, uint32_t testPurpose) {
  auto* req = body->mutable_speed_test_req_0x8();
  // Widens with the sign: room 5 stays 5, but 0x80000001 becomes 0xFFFFFFFF80000001. A plain
  // widening would send a different number for ids with the top bit set.
  req->set_room_id(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(roomId))));
  req->set_call_type(callType);
  req->set_net_type(KivraTools::getNetType());
  req->set_client_type(KivraTools::getClientType());
  req->set_field5(1);
  req->set_test_purpose(testPurpose);
  req->set_field7(4);
  req->set_os_version(KivraTools::systemVersion());
}

SpeedTestPbPkg BuildReqBody::buildSpeedTestPkgHead(commonoperate::SpeedTestHeadPkt* head,
                                                   uint64_t testId, uint32_t seq,
                                                   int16_t bussType, uint32_t accessIp,
                                                   uint64_t nowMs) {
  head->set_test_id(testId);
  head->set_uin(orlet::OrletInt::sharedInstance().getTinyId());
  head->set_sdkappid(static_cast<uint32_t>(KivraSDK::sharedInstance().getAppId()));
  head->set_seq(seq);
  head->set_send_timestamp(nowMs);
  // A negative type is sign-extended to 32 bits, so -1 goes out as 0xFFFFFFFF.
  head->set_buss_type(static_cast<uint32_t>(static_cast<int32_t>(bussType)));
  head->set_access_client_ip(accessIp);
  SpeedTestPbPkg p;
  // The plain copy is read back from the message and not from the arguments, so it shows the
  // values as the message fields hold them.
  p.test_id = head->test_id();
  p.uin = head->uin();
  p.sdkappid = head->sdkappid();
  p.seq = head->seq();
  p.send_timestamp = head->send_timestamp();
  p.buss_type = head->buss_type();
  p.access_client_ip = head->access_client_ip();
  return p;
}

std::optional<std::string> BuildReqBody::buildSpeedTestPkg(
    const commonoperate::SpeedTestHeadPkt& head, uint16_t* testPkgSize) {
  std::string pb;
  // Keeps the prefix and protobuf together within 16 bits: the largest accepted protobuf is 65521
  // bytes, which makes a packet of 65535.
  if (!head.SerializeToString(&pb) || pb.size() > 0xFFFF - 14) return std::nullopt;
  // Without a size pointer the request counts as 0, so no padding is added and no size is reported
  // back.
  const uint16_t requested = testPkgSize ? *testPkgSize : 0;
  std::string out;
  out.push_back(static_cast<char>(0x95));
  out.push_back(0x01);
  out.push_back(static_cast<char>(requested >> 8));
  out.push_back(static_cast<char>(requested & 0xFF));
  out.push_back(static_cast<char>(pb.size() >> 8));
  out.push_back(static_cast<char>(pb.size() & 0xFF));
  // The test id fills bytes 6 to 13, highest byte first, so a receiver can read it without parsing
  // the protobuf.
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((head.test_id() >> (8 * i)) & 0xFF));
  out += pb;
  // A 30-byte protobuf makes 44 bytes. With 100 requested, 56 filler bytes follow; with 40
  // requested, nothing is cut and the caller's size is raised to 44.
  if (out.size() < requested) {
    out.append(requested - out.size(), '\x01');
  } else if (testPkgSize && out.size() > requested) {
    *testPkgSize = static_cast<uint16_t>(out.size());
  }
  return out;
}

std::optional<SpeedTestPkg> BuildReqBody::parseSpeedTestRsp(const std::string& d) {
  // The fixed-offset reads below and the subtraction `d.size() - 14` both depend on this check; a
  // shorter input would make the unsigned result wrap.
  if (d.size() < 14) return std::nullopt;
  const auto byte = [&d](size_t i) { return static_cast<uint8_t>(d[i]); };
  SpeedTestPkg p;
  p.headsign = byte(0);
  p.ver = byte(1);
  p.pkt_len = static_cast<uint16_t>((byte(2) << 8) | byte(3));
  p.pb_len = static_cast<uint16_t>((byte(4) << 8) | byte(5));
  // Shifts the earlier bytes up on each turn, so six zero bytes followed by 0x12 and 0x34 give
  // 0x1234.
  for (int i = 0; i < 8; ++i) p.test_id = (p.test_id << 8) | byte(6 + i);
  // Filler may follow the protobuf, so a longer packet is accepted and only a truncated one is
  // refused: in 44 bytes a `pb_len` of 30 passes and 31 fails.
  if (d.size() - 14 < p.pb_len) return std::nullopt;
  commonoperate::SpeedTestHeadPkt head;
  if (!head.ParseFromString(d.substr(14, p.pb_len))) return std::nullopt;
  p.pbPkg.test_id = head.test_id();
  p.pbPkg.uin = head.uin();
  p.pbPkg.sdkappid = head.sdkappid();
  p.pbPkg.seq = head.seq();
  p.pbPkg.send_timestamp = head.send_timestamp();
  p.pbPkg.buss_type = head.buss_type();
  p.pbPkg.access_client_ip = head.access_client_ip();
  p.pbPkg.up_seqs.assign(head.up_seqs().begin(), head.up_seqs().end());
  return p;
}

// The test id, client address and test type are taken from the server's test reply, which ties the
// report to that test. Use a fresh body for each report: a second call on the same one overwrites
// the single fields but adds its results behind the earlier ones.
void BuildReqBody::buildReportReqBody(commonoperate::ReqBody* body, const SpeedTestRsp_0x8& rsp,
                                      uint32_t callType, uint64_t testTime,
                                      const std::vector<SpeedTestResultItem>& results,
                                      uint32_t netChangeCnt, uint32_t accessIp,
                                      uint32_t accessPort) {
  auto* r = body->mutable_speed_result_report_req_0x9();
  r->set_test_id(rsp.test_id);
  r->set_test_time(testTime);
  r->set_field3(0);
  r->set_client_type(KivraTools::getClientType());
  r->set_net_type(KivraTools::getNetType());
  r->set_client_ip(rsp.client_ip);
  r->set_call_type(callType);
  r->set_sdk_app_id(static_cast<uint32_t>(KivraSDK::sharedInstance().getAppId()));
  r->set_test_type(rsp.test_type);
  r->set_net_change_count(netChangeCnt);
  r->set_access_ip(accessIp);
  r->set_access_port(accessPort);
  // Statistics are copied as the caller computed them, with no check or recalculation. The order
  // of the items is kept, and an empty list gives a report without results.
  for (const SpeedTestResultItem& i : results) {
    auto* o = r->add_results();
    o->set_accessip(i.accessIp);
    o->set_accessport(i.accessPort);
    o->set_clientip(i.clientIp);
    o->set_testcnt(i.testCnt);
    o->set_testpkgsize(i.testPkgSize);
    o->set_avgrtt(i.avgRtt);
    o->set_maxrtt(i.maxRtt);
    o->set_minrtt(i.minRtt);
    o->set_rtt0_50(i.rtt0_50);
    o->set_rtt50_100(i.rtt50_100);
    o->set_rtt100_200(i.rtt100_200);
    o->set_rtt200_300(i.rtt200_300);
    o->set_rtt300_700(i.rtt300_700);
    o->set_rtt700_1000(i.rtt700_1000);
    o->set_rtt1000(i.rtt1000);
    o->set_jitter0_20(i.jitter0_20);
    o->set_jitter20_50(i.jitter20_50);
    o->set_jitter50_100(i.jitter50_100);
    o->set_jitter100_200(i.jitter100_200);
    o->set_jitter200_300(i.jitter200_300);
    o->set_jitter300_500(i.jitter300_500);
    o->set_jitter500_800(i.jitter500_800);
    o->set_jitter800(i.jitter800);
    o->set_uploss(i.upLoss);
    o->set_dwloss(i.dwLoss);
    o->set_upconsloss0(i.upConsLoss0);
    o->set_upconsloss1(i.upConsLoss1);
    o->set_upconsloss2(i.upConsLoss2);
    o->set_upconsloss3(i.upConsLoss3);
    o->set_upconslossb3(i.upConsLossb3);
    o->set_dwconsloss0(i.dwConsLoss0);
    o->set_dwconsloss1(i.dwConsLoss1);
    o->set_dwconsloss2(i.dwConsLoss2);
    o->set_dwconsloss3(i.dwConsLoss3);
    o->set_dwconslossb3(i.dwConsLossb3);
    o->set_updisorder(i.upDisorder);
    o->set_dwdisorder(i.dwDisorder);
    // Sequence numbers are added one by one in their given order, duplicates included.
    for (uint32_t v : i.upSeqs) o->add_upseqs(v);
    for (uint32_t v : i.dwSeqs) o->add_dwseqs(v);
  }
}

}  // namespace kivra
