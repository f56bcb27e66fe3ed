/*
 * Converts between the room engine's records and protobuf messages, in both directions. Going out,
 * the Code functions write a value into its field first and range-check it afterwards, so a failed
 * check changes neither the message nor the result. Reports nest: the audio report codes its
 * channels, the video report its encoder and decoder states, and a child's failure is passed up.
 * Coming in, the Decode functions treat absent fields differently: some refuse the message, some
 * keep what the output holds, and some take a default. Nothing is remembered between calls, so no
 * call order is needed.
 */
#include "av/engine/RoomLogic/AVGAccessCodec.h"

#include <cinttypes>
#include <type_traits>

#include "MediaEngine/include/LogWriter.h"
#include "av/engine/RoomLogic/AVGCsCmdData.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/VideoFastCtrlBody.h"
#include "av/engine/RoomLogic/HelloData.h"
#include "proto/avengine/groupvideo_access.pb.h"
#include "proto/avengine/groupvideo_body.pb.h"

namespace morvane::av::AVGAccessCodec {

namespace {

// Module tag passed with the log lines written here, so range failures and the UDT send notes
// appear under the same name.
constexpr const char* kAccessModule = "ZERIZA";

// The line carries the field, the relation that should hold and the bound as text, but not the
// offending value.
void CheckFailed(const char* field, const char* op, const char* bound) {
  AVLOG(1, kAccessModule, "Check failed: %s %s %s\n", field, op, bound);
}
// Range checks on the value as stored (signed values compare as signed); they only log.
template <typename T>
void CheckLE(T v, std::int64_t bound, const char* field, const char* boundText) {
  // Widening to 64 bits keeps signed and unsigned 32-bit values exact: an unsigned 0xFFFFFFFF
  // compares as 4294967295, not as -1, and so fails a bound of 500.
  if (!(static_cast<std::int64_t>(v) <= bound)) CheckFailed(field, "<=", boundText);
}
template <typename T>
void CheckLT(T v, std::int64_t bound, const char* field, const char* boundText) {
  if (!(static_cast<std::int64_t>(v) < bound)) CheckFailed(field, "<", boundText);
}
template <typename T>
void CheckGE(T v, std::int64_t bound, const char* field, const char* boundText) {
  if (!(static_cast<std::int64_t>(v) >= bound)) CheckFailed(field, ">=", boundText);
}
// With a bound of 0 or more, one value can break only one side, so at most one line is logged: -5
// against 10000 fails just the >= 0 check.
template <typename T>
void CheckRange(T v, std::int64_t high, const char* field, const char* highText) {
  CheckGE(v, 0, field, "0");
  CheckLE(v, high, field, highText);
}

// A negative value wraps modulo 2^32, so -1 goes out as 4294967295. The range checks therefore
// take the signed original, where the sign is still visible.
std::uint32_t U(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Shared by both kinds of fast control entry. The record has one layout for the two, and its last
// two values go to differently named fields depending on the message type.
template <typename Msg>
void FillFastCtrlEntry(const tagVideoFastCtrlEntry& e, Msg* msg) {
  msg->set_uint64_tiny_id(e.uint64_tiny_id);
  msg->set_uint32_stream_type(e.uint32_stream_type);
  msg->set_uint32_gop_index(e.uint32_gop_index);
  // The choice is made at compile time because the setters differ by type: the branch not taken is
  // not instantiated, so a message needs only the setters of its own branch.
  if constexpr (std::is_same_v<Msg, pb::VideoFastUpdateMsg>) {
    msg->set_uint32_last_valid_frame(e.uint32_frame);
    msg->set_uint32_reason(e.uint32_reason_or_status);
  } else {
    msg->set_uint32_frame_index(e.uint32_frame);
    msg->set_uint32_status(e.uint32_reason_or_status);
  }
}

}  // namespace

// The record's values are signed and the message's unsigned, so each is converted with U while its
// check sees the signed original. Checks do not affect the result; only a null output returns
// false.
bool CodeChannelInfo(const tagChannelInfoState& c, pb::ChannelInfo* out) {
  if (out == nullptr) return false;
  out->set_uint32_value1(U(c.nValue1));
  out->set_uint32_value2(U(c.nValue2));
  out->set_uint32_value3(U(c.ucLossCnt));
  CheckRange(c.ucLossCnt, 10000, "oCiIn.ucLossCnt", "10000");
  out->set_uint32_value4(U(c.ucLossTimes));
  CheckRange(c.ucLossTimes, 2000, "oCiIn.ucLossTimes", "2000");
  out->set_uint32_value5(U(c.nJitterms));
  CheckRange(c.nJitterms, 10000, "oCiIn.nJitterms", "10000");
  // This value and the next two are checked against an upper bound only, so a negative one is sent
  // in its wrapped form without a log line.
  out->set_uint32_value6(U(c.audio_quality));
  CheckLE(c.audio_quality, 50, "oCiIn.audio_quality", "50");
  out->set_uint32_value7(U(c.audio_qualityeva));
  CheckLE(c.audio_qualityeva, 50, "oCiIn.audio_qualityeva", "50");
  out->set_uint32_value8(U(c.nAudQualityLow));
  CheckLE(c.nAudQualityLow, 8, "oCiIn.nAudQualityLow", "8");
  // Pairs a value with the setter of its target field and the name to log. It suits the values
  // below because they share the range 0 to 10000; one with another range needs its own check.
  struct Row {
    std::int32_t v;
    void (pb::ChannelInfo::*set)(std::uint32_t);
    const char* name;
  };
  const Row rows[] = {
      {c.nEstJitterMs, &pb::ChannelInfo::set_uint32_value9, "oCiIn.nEstJitterMs"},
      {c.nTgtJitterMs, &pb::ChannelInfo::set_uint32_value10, "oCiIn.nTgtJitterMs"},
      {c.nCurBufferMs, &pb::ChannelInfo::set_uint32_value11, "oCiIn.nCurBufferMs"},
      {c.nAcceRate, &pb::ChannelInfo::set_uint32_value12, "oCiIn.nAcceRate"},
      {c.nPreemRate, &pb::ChannelInfo::set_uint32_value13, "oCiIn.nPreemRate"},
      {c.nPlcRate, &pb::ChannelInfo::set_uint32_value14, "oCiIn.nPlcRate"},
      {c.nLossRate, &pb::ChannelInfo::set_uint32_value15, "oCiIn.nLossRate"},
      {c.nFECOkRate, &pb::ChannelInfo::set_uint32_value16, "oCiIn.nFECOkRate"},
      {c.nFECUseRate, &pb::ChannelInfo::set_uint32_value17, "oCiIn.nFECUseRate"},
      {c.nFECLossRate, &pb::ChannelInfo::set_uint32_value18, "oCiIn.nFECLossRate"},
  };
  for (const Row& row : rows) {
    (out->*row.set)(U(row.v));
    // For example, an nLossRate of 10001 is already in the message as 10001 when this logs
    // "oCiIn.nLossRate <= 10000".
    CheckRange(row.v, 10000, row.name, "10000");
  }
  return true;
}

// Fills the scalar fields in number order, with the channel list written between fields 10 and 12.
// If a channel fails, the function returns at once and the fields after the list stay unwritten,
// so the message must not be used after false.
bool CodeAudioReportState(const tagAudioReportState& a, pb::AudioReportState* out) {
  if (out == nullptr) return false;
  out->set_uint32_value1(a.dwRecvExpect);
  CheckLE(a.dwRecvExpect, 500, "oAudioRsIn.dwRecvExpect", "500");
  out->set_uint32_value2(a.dwRecved);
  CheckLE(a.dwRecved, 500, "oAudioRsIn.dwRecved", "500");
  out->set_uint32_value3(a.dwLossTime);
  CheckLE(a.dwLossTime, 10000, "oAudioRsIn.dwLossTime", "10000");
  out->set_uint32_value4(a.dwLossModel);
  CheckLE(a.dwLossModel, 10000, "oAudioRsIn.dwLossModel", "10000");
  out->set_uint32_value5(a.dwDelay);
  CheckLE(a.dwDelay, 20000, "oAudioRsIn.dwDelay", "20000");
  out->set_uint32_value6(a.dwBytes);
  CheckLE(a.dwBytes, 200, "oAudioRsIn.dwBytes", "200");
  out->set_uint32_value7(a.dwJitter);
  CheckLE(a.dwJitter, 20000, "oAudioRsIn.dwJitter", "20000");
  out->set_uint32_value8(a.dwMicStatus);
  // The accepted values are 1 to 3, so unlike its neighbours this one also needs a lower bound: 0
  // is logged as failing >= 1.
  CheckGE(a.dwMicStatus, 1, "oAudioRsIn.dwMicStatus", "1");
  CheckLE(a.dwMicStatus, 3, "oAudioRsIn.dwMicStatus", "3");
  out->set_uint32_value9(a.dwQuality0);
  CheckLE(a.dwQuality0, 50, "oAudioRsIn.dwQuality0", "50");
  out->set_uint32_value10(a.dwQuality1);
  CheckLE(a.dwQuality1, 50, "oAudioRsIn.dwQuality1", "50");
  // Adding appends to a repeated field, so without this clear a reused message would keep the
  // channels of the previous report in front of the new ones.
  out->clear_msg_channel_info();
  for (const tagChannelInfoState& c : a.vecChannels) {
    // The new element belongs to the message, so there is nothing to free here, even when coding
    // it fails.
    if (!CodeChannelInfo(c, out->add_msg_channel_info())) return false;
  }
  out->set_uint32_value12(a.dwEncBr);
  CheckLE(a.dwEncBr, 200, "oAudioRsIn.dwEncBr", "200");
  out->set_uint32_value13(a.dwEncPktBr);
  CheckLE(a.dwEncPktBr, 200, "oAudioRsIn.dwEncPktBr", "200");
  // Sent as it is: this value and dwValue17 have no range check.
  out->set_uint32_value14(a.dwValue14);
  out->set_uint32_value15(a.dwInDevMeterVal);
  CheckLE(a.dwInDevMeterVal, 65536, "oAudioRsIn.dwInDevMeterVal", "65536");
  out->set_uint32_value16(a.dwOutDevMeterVal);
  CheckLE(a.dwOutDevMeterVal, 65536, "oAudioRsIn.dwOutDevMeterVal", "65536");
  out->set_uint32_value17(a.dwValue17);
  return true;
}

// Fills one encoder element of the video report; the caller has already appended the element and
// passes it in as the output.
bool CodeVideoEncState(const tagVideoEncState& e, pb::VideoEncState* out) {
  if (out == nullptr) return false;
  out->set_uint32_value1(e.video_strtype);
  CheckLE(e.video_strtype, 2, "oVESIn.video_strtype", "2");
  out->set_uint32_value2(e.enc_width);
  CheckLE(e.enc_width, 10000, "oVESIn.enc_width", "10000");
  out->set_uint32_value3(e.enc_height);
  CheckLE(e.enc_height, 10000, "oVESIn.enc_height", "10000");
  out->set_uint32_value4(e.capture_fps);
  CheckLE(e.capture_fps, 10000, "oVESIn.capture_fps", "10000");
  out->set_uint32_value5(e.enc_fps);
  CheckLE(e.enc_fps, 10000, "oVESIn.enc_fps", "10000");
  out->set_uint32_value6(e.enc_br);
  CheckLE(e.enc_br, 100000, "oVESIn.enc_br", "100000");
  out->set_uint32_value7(e.enc_pkg_br);
  CheckLE(e.enc_pkg_br, 100000, "oVESIn.enc_pkg_br", "100000");
  out->set_uint32_value8(e.cpu_info);
  CheckLE(e.cpu_info, 100000, "oVESIn.cpu_info", "100000");
  out->set_uint32_value9(e.hwenc_state);
  CheckLE(e.hwenc_state, 10000, "oVESIn.hwenc_state", "10000");
  // The field number jumps from 9 to 20 here, so the setter numbers do not simply follow the order
  // of the values.
  out->set_uint32_value20(e.enc_raw_br);
  CheckLE(e.enc_raw_br, 100000, "oVESIn.enc_raw_br", "100000");
  return true;
}

// Codes one decoder element from a table. The user id is set apart from the table because it is 64
// bits wide and the row setters take 32-bit values.
bool CodeVideoDecState(const tagVideoDecState& d, pb::VideoDecState* out) {
  if (out == nullptr) return false;
  out->set_uint64_user_id(d.ddwUin);
  // The bound is held twice, as a number for the comparison and as text for the log, so a change
  // to one must be made to the other or the log will name the wrong limit.
  struct Row {
    std::uint32_t v;
    void (pb::VideoDecState::*set)(std::uint32_t);
    std::uint32_t bound;  // 0: no check
    const char* name;
    const char* boundText;
  };
  const Row rows[] = {
      {d.uint32_video_strtype, &pb::VideoDecState::set_uint32_value2, 2,
       "oVDSIn.uint32_video_strtype", "2"},
      {d.uint32_dec_width, &pb::VideoDecState::set_uint32_value3, 10000,
       "oVDSIn.uint32_dec_width", "10000"},
      {d.uint32_dec_height, &pb::VideoDecState::set_uint32_value4, 10000,
       "oVDSIn.uint32_dec_height", "10000"},
      {d.uint32_video_expect_recv_pkg, &pb::VideoDecState::set_uint32_value5, 100000,
       "oVDSIn.uint32_video_expect_recv_pkg", "100000"},
      {d.uint32_video_real_recv_pkg, &pb::VideoDecState::set_uint32_value6, 100000,
       "oVDSIn.uint32_video_real_recv_pkg", "100000"},
      {d.uint32_video_max_oncelost_pkg_num, &pb::VideoDecState::set_uint32_value7, 10000,
       "oVDSIn.uint32_video_max_oncelost_pkg_num", "10000"},
      {d.uint32_video_loss_times, &pb::VideoDecState::set_uint32_value8, 10000,
       "oVDSIn.uint32_video_loss_times", "10000"},
      {d.uint32_video_jitter, &pb::VideoDecState::set_uint32_value9, 100000,
       "oVDSIn.uint32_video_jitter", "100000"},
      {d.uint32_video_freeze_count, &pb::VideoDecState::set_uint32_value10, 10000,
       "oVDSIn.uint32_video_freeze_count", "10000"},
      {d.uint32_video_recv_br, &pb::VideoDecState::set_uint32_value11, 100000,
       "oVDSIn.uint32_video_recv_br", "100000"},
      {d.uint32_video_recv_fps, &pb::VideoDecState::set_uint32_value12, 1000,
       "oVDSIn.uint32_video_recv_fps", "1000"},
      {d.uint32_video_befdec_br, &pb::VideoDecState::set_uint32_value13, 100000,
       "oVDSIn.uint32_video_befdec_br", "100000"},
      {d.uint32_video_befdec_fps, &pb::VideoDecState::set_uint32_value14, 10000,
       "oVDSIn.uint32_video_befdec_fps", "10000"},
      {d.uint32_video_aftdec_br, &pb::VideoDecState::set_uint32_value15, 1000000,
       "oVDSIn.uint32_video_aftdec_br", "1000000"},
      {d.uint32_video_aftdec_fps, &pb::VideoDecState::set_uint32_value16, 10000,
       "oVDSIn.uint32_video_aftdec_fps", "10000"},
      {d.uint32_hwdec_state, &pb::VideoDecState::set_uint32_value17, 10000,
       "oVDSIn.uint32_hwdec_state", "10000"},
      {d.uint32_eva_grade, &pb::VideoDecState::set_uint32_value18, 50, "oVDSIn.uint32_eva_grade",
       "50"},
      {d.uint32_eva_grade_new, &pb::VideoDecState::set_uint32_value19, 50,
       "oVDSIn.uint32_eva_grade_new", "50"},
      {d.uint32_vid_quality_low, &pb::VideoDecState::set_uint32_value20, 8,
       "oVDSIn.uint32_vid_quality_low", "8"},
  };
  for (const Row& row : rows) {
    (out->*row.set)(row.v);
    // A jitter of 120000, for example, stays in the message as 120000 and logs
    // "oVDSIn.uint32_video_jitter <= 100000".
    CheckLE(row.v, row.bound, row.name, row.boundText);
  }
  return true;
}

// Takes the record by pointer, so a null input is refused before anything is written. A later
// failure comes from an encoder or decoder element and leaves the message partly filled.
bool CodeVideoReportState(const tagVideoReportState* in, pb::VideoReportState* out) {
  if (in == nullptr || out == nullptr) return false;
  const tagVideoReportState& v = *in;
  out->set_uint32_value1(v.uint32_video_total_br);
  CheckLE(v.uint32_video_total_br, 100000, "pVideoRsIn->uint32_video_total_br", "100000");
  out->set_uint32_value2(v.uint32_video_total_expect_recv_pkg);
  CheckLE(v.uint32_video_total_expect_recv_pkg, 100000,
          "pVideoRsIn->uint32_video_total_expect_recv_pkg", "100000");
  out->set_uint32_value3(v.uint32_video_total_real_recv_pkg);
  CheckLE(v.uint32_video_total_real_recv_pkg, 100000,
          "pVideoRsIn->uint32_video_total_real_recv_pkg", "100000");
  // Field 4 and, further down, field 13 (ifrmpkg) are copied without a range check.
  out->set_uint32_value4(v.dwValue4);
  out->set_uint32_value5(v.uint32_video_delay);
  CheckLE(v.uint32_video_delay, 100000, "pVideoRsIn->uint32_video_delay", "100000");
  out->set_uint32_value6(v.uint32_video_flow);
  CheckLE(v.uint32_video_flow, 100000, "pVideoRsIn->uint32_video_flow", "100000");
  out->set_uint32_value7(v.uint32_jitter);
  CheckLE(v.uint32_jitter, 100000, "pVideoRsIn->uint32_jitter", "100000");
  out->set_uint32_value8(v.uint32_up_lost);
  CheckLE(v.uint32_up_lost, 10000, "pVideoRsIn->uint32_up_lost", "10000");
  // Both repeated fields are emptied before they are filled, so a message used for a second report
  // does not carry over elements of the first.
  out->clear_msg_enc_state();
  for (const tagVideoEncState& e : v.vecEncStates) {
    if (!CodeVideoEncState(e, out->add_msg_enc_state())) return false;
  }
  out->clear_msg_dec_state();
  for (const tagVideoDecState& d : v.vecDecStates) {
    if (!CodeVideoDecState(d, out->add_msg_dec_state())) return false;
  }
  out->set_uint32_value11(v.uint32_data_unsend_tick);
  CheckLE(v.uint32_data_unsend_tick, 10000, "pVideoRsIn->uint32_data_unsend_tick", "10000");
  // A second, much lower threshold than the range check: a tick of 11 to 10000 passes the check
  // and logs only this line, while one above 10000 logs both.
  if (v.uint32_data_unsend_tick > 10) {
    AVLOG(1, kAccessModule, "udt data unsend tick:%lu",
          static_cast<unsigned long>(v.uint32_data_unsend_tick));
  }
  out->set_uint32_value12(v.uint32_send_lost);
  CheckLE(v.uint32_send_lost, 10000, "pVideoRsIn->uint32_send_lost", "10000");
  out->set_uint32_value13(v.ifrmpkg);
  out->set_uint32_value14(v.uint32_udt_send_cwnd);
  CheckLE(v.uint32_udt_send_cwnd, 10000, "pVideoRsIn->uint32_udt_send_cwnd", "10000");
  out->set_uint32_value15(v.uint32_send_total_pkg);
  CheckLE(v.uint32_send_total_pkg, 10000, "pVideoRsIn->uint32_send_total_pkg", "10000");
  out->set_uint32_value16(v.uint32_send_real_pkg);
  CheckLE(v.uint32_send_real_pkg, 10000, "pVideoRsIn->uint32_send_real_pkg", "10000");
  // Logs the send counters together whenever anything was lost, so the loss can be read against
  // the window and the packet totals. A loss of 0 logs nothing.
  if (v.uint32_send_lost != 0) {
    AVLOG(2, kAccessModule, "udt send cwnd:%lu total:%lu real:%lu sendlost:%lu ifrmpkg 0x%08x",
          static_cast<unsigned long>(v.uint32_udt_send_cwnd),
          static_cast<unsigned long>(v.uint32_send_total_pkg),
          static_cast<unsigned long>(v.uint32_send_real_pkg),
          static_cast<unsigned long>(v.uint32_send_lost), v.ifrmpkg);
  }
  return true;
}

// Carries presence over to the message: a value whose bit is clear is not set at all, which a
// receiver can tell from a value sent as 0. Fields are not cleared either, so a reused message
// keeps its earlier values.
bool CodeSimpleBodyExt(const tagSimpleBodyExt* in, pb::SimpleBodyExt* out) {
  if (in == nullptr || out == nullptr) return false;
  // Bits and array slots count from 0 while field numbers count from 1, so slot 0 goes to field 1.
  if (in->Has(0)) out->set_uint32_value1(in->dwValue[0]);
  if (in->Has(1)) out->set_uint32_value2(in->dwValue[1]);
  if (in->Has(2)) out->set_uint32_value3(in->dwValue[2]);
  return true;
}

std::uint32_t NetTypeToAccessType(std::uint32_t netType) {
  static constexpr std::uint32_t kAccessTypes[14] = {0, 1, 3, 3, 3, 3, 3, 3, 2, 2, 2, 4, 4, 4};
  // The comparison keeps the index inside the 14 entries: 7 gives 3, 8 gives 2, and 14 gives 0
  // without touching the table.
  return netType < 14 ? kAccessTypes[netType] : 0;
}

// Both required fields are tested before any output is written, so a refused message leaves the
// caller's variables unchanged.
bool DecodeInRoomUserInfo(const pb::InRoomUserInfo& in, std::uint64_t* uin, std::uint8_t* flag,
                          std::uint8_t* third) {
  if (uin == nullptr || flag == nullptr || third == nullptr) return false;
  if (!in.has_uint64_user_id() || !in.has_uint32_flag()) return false;
  *uin = in.uint64_user_id();
  *flag = static_cast<std::uint8_t>(in.uint32_flag());
  // When the field is absent, *third keeps the caller's value and the call still succeeds, so set
  // it beforehand. Like the flag, it is cut to its low byte: 0x101 is stored as 1.
  if (in.has_uint32_client_type()) *third = static_cast<std::uint8_t>(in.uint32_client_type());
  return true;
}

// Presence is checked first, so on failure the string and the number are unchanged.
bool DecodeMemberIdentity(const pb::MemberIdentity& in, std::string* text, std::uint32_t* value) {
  if (text == nullptr || value == nullptr) return false;
  if (!in.has_str_identifier() || !in.has_uint32_value()) return false;
  // Appends instead of assigning, so existing text stays in front: a string holding "ab" and an
  // identifier "cd" give "abcd". Pass an empty string to get the identifier alone.
  text->append(in.str_identifier());
  *value = in.uint32_value();
  return true;
}

// The kind decides which array and count are read; the other pair is ignored. A kind other than 1
// or 2 yields a request with only the kind set, and still succeeds. Entries are appended, so start
// with an empty request.
bool FillVideoFastCtrlReq(const tagVideoFastCtrl& record, pb::VideoFastCtrlReq* req) {
  if (req == nullptr) return false;
  req->set_uint32_opt_type(record.optType);
  if (record.optType == 1) {
    // Checked before the loop so that a wrong count cannot read past the array. The kind is
    // already set when this refuses, so drop the request on false.
    if (record.vfuCnt > tagVideoFastCtrl::kMaxVfu) return false;
    for (std::uint32_t i = 0; i < record.vfuCnt; ++i)
      FillFastCtrlEntry(record.vfu[i], req->add_msg_vfu());
  } else if (record.optType == 2) {
    if (record.dpbCount > tagVideoFastCtrl::kMaxDpb) return false;
    for (std::uint32_t i = 0; i < record.dpbCount; ++i)
      FillFastCtrlEntry(record.dpbs[i], req->add_msg_dpb());
  }
  return true;
}

// The reverse of FillVideoFastCtrlReq, but lenient about size: a list that is too long is cut to
// what fits and the call still succeeds.
bool DecodeS2CVideoFastCtrl(const pb::S2CVideFastCtrlReq& in, tagVideoFastCtrl* out) {
  if (out == nullptr) return false;
  *out = tagVideoFastCtrl{};
  out->optType = in.uint32_opt_type();
  // As in the request, only the list matching the kind is read; with a different kind both counts
  // stay as the reset left them.
  if (out->optType == 1) {
    for (const pb::VideoFastUpdateMsg& m : in.msg_vfu()) {
      // Tested before the count is raised, so the count doubles as the next free index and never
      // passes the array size.
      if (out->vfuCnt >= tagVideoFastCtrl::kMaxVfu) break;
      tagVideoFastCtrlEntry& e = out->vfu[out->vfuCnt++];
      e.uint64_tiny_id = m.uint64_tiny_id();
      e.uint32_stream_type = m.uint32_stream_type();
      e.uint32_gop_index = m.uint32_gop_index();
      // An absent frame or reason leaves the value a fresh record starts with, not the protobuf
      // default. The reference slots below are read without this distinction.
      if (m.has_uint32_last_valid_frame()) e.uint32_frame = m.uint32_last_valid_frame();
      if (m.has_uint32_reason()) e.uint32_reason_or_status = m.uint32_reason();
    }
  } else if (out->optType == 2) {
    for (const pb::DpbSlotMsg& m : in.msg_dpb()) {
      if (out->dpbCount >= tagVideoFastCtrl::kMaxDpb) break;
      tagVideoFastCtrlEntry& e = out->dpbs[out->dpbCount++];
      e.uint64_tiny_id = m.uint64_tiny_id();
      e.uint32_stream_type = m.uint32_stream_type();
      e.uint32_gop_index = m.uint32_gop_index();
      e.uint32_frame = m.uint32_frame_index();
      e.uint32_reason_or_status = m.uint32_status();
    }
  }
  return true;
}

// Reads the fields into a flat array first, where index i holds field i + 1, and then spreads them
// over the record's groups.
bool DecodeAudioControl(const pb::AudioControl& in, tagAudioControlParam* out) {
  if (out == nullptr) return false;
  const std::uint32_t v[21] = {
      in.uint32_value1(),  in.uint32_value2(),  in.uint32_value3(),  in.uint32_value4(),
      in.uint32_value5(),  in.uint32_value6(),  in.uint32_value7(),  in.uint32_value8(),
      in.uint32_value9(),  in.uint32_value10(), in.uint32_value11(), in.uint32_value12(),
      in.uint32_value13(), in.uint32_value14(), in.uint32_value15(), in.uint32_value16(),
      in.uint32_value17(), in.uint32_value18(), in.uint32_value19(), in.uint32_value20(),
      in.uint32_value21()};
  for (int i = 0; i < 10; ++i) out->dwValue1To10[i] = v[i];
  // Fields 11 to 16 keep only their low byte: a field 11 of 300 is stored as 44.
  for (int i = 0; i < 6; ++i) out->cValue11To16[i] = static_cast<std::uint8_t>(v[10 + i]);
  for (int i = 0; i < 4; ++i) out->dwValue17To20[i] = v[16 + i];
  out->cValue21 = static_cast<std::uint8_t>(v[20]);
  return true;
}

namespace {

// Builds one entry on the heap and hands its ownership to the caller. Slots follow the record's
// order, so past the first 30 the slot number no longer gives the field number.
std::unique_ptr<tagVideoControlEntry> ViewEntry(const pb::ViewStruct& m) {
  auto e = std::make_unique<tagVideoControlEntry>();
  const std::uint32_t first30[30] = {
      m.uint32_value1(),  m.uint32_value2(),  m.uint32_value3(),  m.uint32_value4(),
      m.uint32_value5(),  m.uint32_value6(),  m.uint32_value7(),  m.uint32_value8(),
      m.uint32_value9(),  m.uint32_value10(), m.uint32_value11(), m.uint32_value12(),
      m.uint32_value13(), m.uint32_value14(), m.uint32_value15(), m.uint32_value16(),
      m.uint32_value17(), m.uint32_value18(), m.uint32_value19(), m.uint32_value20(),
      m.uint32_value21(), m.uint32_value22(), m.uint32_value23(), m.uint32_value24(),
      m.uint32_value25(), m.uint32_value26(), m.uint32_value27(), m.uint32_value28(),
      m.uint32_value29(), m.uint32_value30()};
  for (int i = 0; i < 30; ++i) e->dwValue[i] = first30[i];
  // Fields 31 and 32 are not read, so slots 30 and 31 take fields 33 and 34. Slot 32 is the
  // switch, and field 37 follows it in slot 33.
  e->dwValue[30] = m.uint32_value33();
  e->dwValue[31] = m.uint32_value34();
  e->dwValue[tagVideoControlEntry::kUDTSwitch] = 0;
  e->dwValue[33] = m.uint32_value37();
  return e;
}

}  // namespace

// A null pointer in a fresh record means the view was not sent. An absent view leaves its pointer
// alone, so a reused record keeps the old entry, while a present one replaces and frees it.
bool DecodeVideoControl(const pb::VideoControl& in, tagVideoControl* out) {
  if (out == nullptr) return false;
  if (in.has_msg_big_view()) out->pBigVideo = ViewEntry(in.msg_big_view());
  if (in.has_msg_small_view()) out->pSmallVideo = ViewEntry(in.msg_small_view());
  if (in.has_msg_sub_view()) out->pSubVideo = ViewEntry(in.msg_sub_view());
  return true;
}

// Assigns every member of the record once the null checks pass, so nothing from an earlier push
// survives. Setters follow the record's order, not the field numbers.
bool DecodeUDTParam(const pb::UDTParam* in, tagNetControlParam* out) {
  if (in == nullptr || out == nullptr) return false;
  const pb::UDTParam& m = *in;
  // The default depends on presence, not on the value: a field 13 sent as 0 gives a CwndLossRate
  // of 0, while an absent one gives 500.
  auto orDefault = [](bool has, std::uint32_t value, std::uint32_t fallback) {
    return has ? value : fallback;
  };
  out->sendq = m.uint32_value1();
  out->min_resend = m.uint32_value2();
  out->max_resend = m.uint32_value3();
  out->RTTDelta = m.uint32_value4();
  out->reget1 = m.uint32_value5();
  out->reget2 = m.uint32_value6();
  out->get_timeout = m.uint32_value7();
  out->recvq = m.uint32_value8();
  // Field 38 is read here, between 8 and 9, because NormalDelay sits at this place in the record.
  out->NormalDelay = orDefault(m.has_uint32_value38(), m.uint32_value38(), 0);
  out->Enable = static_cast<std::uint8_t>(m.uint32_value9());
  out->send_max_resend_cnt = m.uint32_value10();
  out->timer_resend_cnt = m.uint32_value11();
  out->bCongestion = orDefault(m.has_uint32_value12(), m.uint32_value12(), 1);
  out->CwndLossRate = orDefault(m.has_uint32_value13(), m.uint32_value13(), 500);
  // The record holds 16 bits, so only the low half of a sent value is kept: 65537 becomes 1.
  // RTOFactor is narrowed in the same way.
  out->CwndDownFactor =
      static_cast<std::uint16_t>(orDefault(m.has_uint32_value14(), m.uint32_value14(), 80));
  // Written out instead of using orDefault, which works in 32 bits: the default needs 33 and would
  // be cut to 0x1040A14.
  out->CwndUpTable = m.has_uint64_value15() ? m.uint64_value15() : 0x101040A14ull;
  out->CwndMin = orDefault(m.has_uint32_value16(), m.uint32_value16(), 5);
  out->minCwndMax = orDefault(m.has_uint32_value17(), m.uint32_value17(), 20);
  out->RTOFactor =
      static_cast<std::uint16_t>(orDefault(m.has_uint32_value18(), m.uint32_value18(), 4));
  out->OutDelay = m.uint32_value19();
  out->MinDelay = m.uint32_value20();
  out->Mode = m.uint32_value21();
  out->PushGopN = m.uint32_value22();
  out->CongestinLen = orDefault(m.has_uint32_value23(), m.uint32_value23(), 4000);
  out->CwndLossRateAfterUDT = orDefault(m.has_uint32_value24(), m.uint32_value24(), 0);
  // Absent gives the largest 32-bit value here, not 0, so the two stay distinct for whoever reads
  // the record.
  out->recv_max_resend_cnt = orDefault(m.has_uint32_value25(), m.uint32_value25(), 0xFFFFFFFF);
  out->scan_time = orDefault(m.has_uint32_value26(), m.uint32_value26(), 0);
  out->time_delta = orDefault(m.has_uint32_value27(), m.uint32_value27(), 0);
  out->minLoss_resend = orDefault(m.has_uint32_value28(), m.uint32_value28(), 0);
  out->resend_ctrl = orDefault(m.has_uint32_value29(), m.uint32_value29(), 0xFFFFFFFF);
  out->change_range = orDefault(m.has_uint32_value30(), m.uint32_value30(), 0);
  out->change_val = orDefault(m.has_uint32_value31(), m.uint32_value31(), 0);
  out->ext_big = orDefault(m.has_uint32_value32(), m.uint32_value32(), 0);
  out->ext_small = orDefault(m.has_uint32_value33(), m.uint32_value33(), 0);
  out->jitt_factor = orDefault(m.has_uint32_value34(), m.uint32_value34(), 0);
  out->exWaitFactor = orDefault(m.has_uint32_value35(), m.uint32_value35(), 0xFFFFFFFF);
  out->step_factor = orDefault(m.has_uint32_value36(), m.uint32_value36(), 0xFFFFFFFF);
  out->reset_tl_val = orDefault(m.has_uint32_value37(), m.uint32_value37(), 0);
  return true;
}

}  // namespace morvane::av::AVGAccessCodec
