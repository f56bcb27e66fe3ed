/*
 * Decodes a server reply in two stages: the head decides whether it counts at all, then the body
 * is translated into a fresh record that replaces the old one in a single step. The protobuf
 * message is only a working area; what is kept is copied out of it. Beside the record, the head's
 * context string goes into process-wide storage under its own mutex, where the request builder
 * reads it.
 */
#include "MediaEngine/ConfigSystem/S2CConfigInfoPBProtocol.h"

#include <cstdio>
#include <mutex>

#include "MediaEngine/include/LogWriter.h"
#include "proto/mediaengine/hd_video_putinfo.pb.h"

namespace putinfo = morvane::im::cs::longconn::putinfo;

namespace {

std::mutex g_s2cContextMutex;

// Guarded by g_s2cContextMutex. Never destroyed: the configuration worker may ask while the
// process exits.
std::string& S2CKeptContext() {
  static auto* const context = new std::string;
  return *context;
}

void S2CSetContext(const std::string& context) {
  std::lock_guard<std::mutex> lock(g_s2cContextMutex);
  S2CKeptContext() = context;
}

// Keeps the bits and changes only the sign reading: 4294967295 becomes -1.
int32_t S2CInt(std::uint32_t v) { return static_cast<int32_t>(v); }

}  // namespace

S2CConfigInfoPBProtocol::S2CConfigInfoPBProtocol() : rsp_(std::make_unique<putinfo::RspBody>()) {
  S2CSetContext("");
}

S2CConfigInfoPBProtocol::~S2CConfigInfoPBProtocol() = default;

// Returns a copy made under the lock; a reference would let the caller read the string while
// another thread replaces it.
std::string S2CConfigInfoPBProtocol::KeptContext() {
  std::lock_guard<std::mutex> lock(g_s2cContextMutex);
  return S2CKeptContext();
}

int S2CConfigInfoPBProtocol::Unpack(const std::uint8_t* data, int length) {
  if (!data || length <= 0) return -1;
  rsp_->Clear();
  if (!rsp_->ParseFromArray(data, length)) return -1;
  if (!rsp_->has_msg_head()) return -1;
  const putinfo::PutinfoHead& head = rsp_->msg_head();
  // An absent result would read as the default 0 and pass for success, so presence is tested
  // before the value.
  if (!head.has_uint32_result()) return -1;
  if (head.uint32_result() != 0) {
    if (head.has_bytes_err_msg()) {
      // The text comes from the wire: written by its length, never read as a C string.
      const std::string& text = head.bytes_err_msg();
      std::fputs("err packet : ", stdout);
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputs("!\n", stdout);
      std::fflush(stdout);
    }
    return -1;
  }
  if (!head.has_enum_body_type() || head.enum_body_type() != putinfo::BODY_TYPE_CONFIG_INFO) {
    return -1;
  }
  // A reply without the field leaves the earlier context in place, while one with an empty field
  // clears it. This happens before the body is examined.
  if (head.has_bytes_context()) S2CSetContext(head.bytes_context());
  return unpackToConfigSysSt();
}

// Works on the message that Unpack has just parsed, so it relies on being called after it. Values
// gather in a local record, and the member stays as it was when the body is missing.
int S2CConfigInfoPBProtocol::unpackToConfigSysSt() {
  if (!rsp_->has_msg_config_body()) {
    AVLOG(1, "unnamed", "unpackToConfigSysSt no config info!");
    return -1;
  }
  const putinfo::CmdToClientConfigInfoRspBody& body = rsp_->msg_config_body();
  ConfigSysSt r;
  // An absent field leaves local logging on, as the record's default; a field present with 0 turns
  // it off.
  if (body.has_uint32_write_local_log()) r.m_bIsWriteLocalLog = body.uint32_write_local_log() != 0;
  if (body.has_msg_camera_info()) {
    const putinfo::AndroidCameraInfo& c = body.msg_camera_info();
    const std::uint32_t v[10] = {c.uint32_value1(), c.uint32_value2(), c.uint32_value3(),
                                 c.uint32_value4(), c.uint32_value5(), c.uint32_value6(),
                                 c.uint32_value7(), c.uint32_value8(), c.uint32_value9(),
                                 c.uint32_value10()};
    for (int i = 0; i < 10; ++i) r.m_cameraInfo.values[i] = S2CInt(v[i]);
    // The flag follows the presence of the whole group, not of its ten values: one left out of a
    // group that was sent takes its protobuf default and still counts as valid.
    r.m_cameraInfo.valid = true;
  }
  if (body.has_msg_nelvo_velm_info()) {
    const putinfo::NelvoVelmInfo& n = body.msg_nelvo_velm_info();
    const std::uint32_t v[8] = {n.uint32_value1(), n.uint32_value2(), n.uint32_value3(),
                                n.uint32_value4(), n.uint32_value5(), n.uint32_value6(),
                                n.uint32_value7(), n.uint32_value8()};
    for (int i = 0; i < 8; ++i) r.m_nelvoVelmInfo.values[i] = S2CInt(v[i]);
    r.m_nelvoVelmInfo.valid = true;
  }
  if (body.has_uint64_switch()) {
    const std::uint64_t word = body.uint64_switch();
    for (int i = 0; i < ConfigSwitchInfo::kCount; ++i) {
      // Position i holds the word's bit kBits[i], not bit i. For 0x40000009 (bits 0, 3 and 30)
      // positions 0, 1 and 7 become true and the other eight false, including those that are on by
      // default. The word must stay 64 bits wide for bits 32 and 33.
      r.m_SwitchInfo.switches[i] = ((word >> ConfigSwitchInfo::kBits[i]) & 1u) != 0;
    }
    r.m_SwitchInfo.bIsBeConfig = true;
  }
  if (body.has_msg_audio_point_info()) {
    const putinfo::AudioSwitchPointInfo& a = body.msg_audio_point_info();
    ConfigAudioPointInfo& p = r.m_audioPointInfo;
    // The reply's numbering has gaps here: after the first four numbers come text 6, numbers 7 to
    // 10 and text 12, and each array starts again at index 0.
    p.values1to4[0] = S2CInt(a.uint32_value1());
    p.values1to4[1] = S2CInt(a.uint32_value2());
    p.values1to4[2] = S2CInt(a.uint32_value3());
    p.values1to4[3] = S2CInt(a.uint32_value4());
    p.text6 = a.bytes_value6();
    p.values7to10[0] = S2CInt(a.uint32_value7());
    p.values7to10[1] = S2CInt(a.uint32_value8());
    p.values7to10[2] = S2CInt(a.uint32_value9());
    p.values7to10[3] = S2CInt(a.uint32_value10());
    p.text12 = a.bytes_value12();
    p.valid = true;
  }
  for (const putinfo::TransBuffer& t : body.rpt_trans_buffer()) {
    // The bytes are copied into the record, because the next Unpack clears the message they come
    // from.
    r.transBufferList.push_back({t.uint32_type(), t.bytes_content()});
  }
  r.loaded = true;
  // Moves into the existing member, so a pointer from Record() keeps its address and shows the new
  // contents. From here on r is moved-from, which is why the print below takes record_.
  record_ = std::move(r);
  applied_ = true;
  PrintRecord(record_);
  return 0;
}

// Groups without their valid flag leave no line, so a missing line means that the reply did not
// send that group, not that its values were zero.
void S2CConfigInfoPBProtocol::PrintRecord(const ConfigSysSt& r) {
  AVLOG(1, "unnamed", "=========ConfigSystem print begin=========");
  AVLOG(1, "unnamed", "m_ConfigInfo.m_bIsWriteLocalLog:%d \n", r.m_bIsWriteLocalLog ? 1 : 0);
  if (r.m_cameraInfo.valid) {
    const std::int32_t* v = r.m_cameraInfo.values;
    AVLOG(1, "unnamed", "m_ConfigInfo.m_cameraInfo:[%d][%d][%d][%d][%d][%d][%d][%d][%d][%d]", v[0],
          v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
  }
  if (r.m_nelvoVelmInfo.valid) {
    const std::int32_t* v = r.m_nelvoVelmInfo.values;
    AVLOG(1, "unnamed", "m_ConfigInfo.m_nelvoVelmInfo:[%d][%d][%d][%d][%d][%d][%d][%d]", v[0],
          v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  }
  if (r.m_SwitchInfo.bIsBeConfig) {
    const ConfigSwitchInfo& s = r.m_SwitchInfo;
    // Printed by rising bit number through Bit(), which differs from array order: position 1 of
    // the array holds bit 3, yet the second number shown is bit 1.
    AVLOG(1, "unnamed", "m_ConfigInfo.m_SwitchInfo:[%d][%d][%d][%d][%d][%d][%d][%d][%d][%d][%d]",
          s.Bit(0), s.Bit(1), s.Bit(2), s.Bit(3), s.Bit(4), s.Bit(5), s.Bit(6), s.Bit(30),
          s.Bit(31), s.Bit(32), s.Bit(33));
  }
  if (r.m_audioPointInfo.valid) {
    const ConfigAudioPointInfo& a = r.m_audioPointInfo;
    // The precision argument must be an int, hence the casts. It stops the print at the text's
    // size, and a zero byte inside the text ends it sooner, so the log can show less than the
    // record holds.
    AVLOG(1, "unnamed", "m_ConfigInfo.m_audioPointInfo:[%d][%d][%d][%d][%.*s][%d][%d][%d][%d][%.*s]",
          a.values1to4[0], a.values1to4[1], a.values1to4[2], a.values1to4[3],
          static_cast<int>(a.text6.size()), a.text6.data(), a.values7to10[0], a.values7to10[1],
          a.values7to10[2], a.values7to10[3], static_cast<int>(a.text12.size()), a.text12.data());
  }
  int index = 0;
  // Entries are numbered from 0 in the order the reply sent them; an empty list prints nothing
  // between the neighbouring lines.
  for (const ConfigTransBuffer& t : r.transBufferList) {
    // Content bytes carry no terminator: printed by their length.
    AVLOG(1, "unnamed", "transBufferList[%d]:[type:%d][content:%.*s]", index++,
          static_cast<int>(t.type), static_cast<int>(t.content.size()), t.content.data());
  }
  AVLOG(1, "unnamed", "=========ConfigSystem print end=========");
}
