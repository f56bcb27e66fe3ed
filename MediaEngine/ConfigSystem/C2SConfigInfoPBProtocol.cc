/*
 * Turns the stored account and client details into a serialised report request in the caller's
 * buffer. The setters only store values; packing then fills the head, fills the body, measures the
 * message and writes it out. The head takes its context string from the reply parser at that
 * moment, which ties each request to the replies handled before it. Device type decides both the
 * model and the platform text.
 */
#include "MediaEngine/ConfigSystem/C2SConfigInfoPBProtocol.h"

#include <random>

#include "MediaEngine/ConfigSystem/S2CConfigInfoPBProtocol.h"
#include "MediaEngine/include/LogWriter.h"
#include "proto/mediaengine/hd_video_putinfo.pb.h"

namespace putinfo = morvane::im::cs::longconn::putinfo;

namespace {

constexpr std::uint32_t kC2SProtocolValue = 12009;

struct C2SModelRow {
  int code;
  const char* model;
};

// The service's model names of device types 1..199 (type 0 is never looked up).
constexpr C2SModelRow kC2SModelTable[] = {
    {0, "Apple Unknown"},       {1, "Apple iPhone1G"},       {2, "Apple iPhone3G"},
    {3, "Apple iPhone3GS"},     {4, "Apple iPhone4"},        {5, "Apple iPhone4S"},
    {6, "Apple iPhone5"},       {7, "Apple iPhone5C"},       {8, "Apple iPhone5S"},
    {9, "Apple iPhone6"},       {10, "Apple iPhone6Plus"},   {11, "Apple iPhone6S"},
    {12, "Apple iPhone6SPlus"}, {13, "Apple iPhoneSE"},      {14, "Apple iPhone7"},
    {15, "Apple iPhone7Plus"},  {49, "Apple iPhoneLater"},   {50, "Apple iPodTouch1G"},
    {51, "Apple iPodTouch2G"},  {52, "Apple iPodTouch3G"},   {53, "Apple iPodTouch4G"},
    {54, "Apple iPodTouch5G"},  {99, "Apple iPodTouchLater"}, {100, "Apple iPAD1"},
    {101, "Apple iPAD2"},       {104, "Apple iPadMINI1G"},   {102, "Apple iPAD3"},
    {103, "Apple iPAD4"},       {105, "Apple iPADAIR"},      {106, "Apple iPADMINI2"},
    {107, "Apple iPADMINI3"},   {108, "Apple iPADAIR2"},     {199, "Apple iPADLater"},
};

// Each thread seeds its own engine once and then continues that sequence, so no lock is needed and
// later requests do not go back to the random device.
std::uint64_t C2SRandom() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine();
}

// The range is wider than the table: type 60 counts as an Apple code although no row has it.
bool C2SAppleCode(int code) { return code >= 1 && code <= 199; }

}  // namespace

C2SConfigInfoPBProtocol::C2SConfigInfoPBProtocol() = default;
C2SConfigInfoPBProtocol::~C2SConfigInfoPBProtocol() = default;

// A linear scan, so row order does not matter (104 stands before 102). A code without a row gives
// an empty string, not an error.
std::string C2SConfigInfoPBProtocol::DeviceModelForCode(int code) {
  for (const C2SModelRow& row : kC2SModelTable) {
    if (row.code == code) return row.model;
  }
  return "";
}

// The range test comes before the switch, so 49 gives the iOS text, while 0 falls through to
// "UnKnow". The results are string literals; the caller must not free them.
const char* C2SConfigInfoPBProtocol::PlatformTextForCode(int code) {
  if (C2SAppleCode(code)) return "IOS-UnKnow";
  switch (code) {
    case 201:
      return "Android-UnKnow";
    case 301:
      return "WP8-UnKnow";
    case 500:
      return "Simulator-UnKnow";
    default:
      return "UnKnow";
  }
}

// The details are copied, so the caller's struct may go away afterwards. They take effect at the
// next pack; a request already written does not change.
void C2SConfigInfoPBProtocol::SetInfo(std::uint64_t accountId, const ConfigClientInfo& info) {
  accountId_ = accountId;
  info_ = info;
}

void C2SConfigInfoPBProtocol::SetAccountId(std::uint64_t accountId) { accountId_ = accountId; }

// Needs req_ to exist, which Pack sees to before calling. The context is read here rather than
// stored by a setter, so a reply parsed between two requests shows in the second.
void C2SConfigInfoPBProtocol::set_enum_body_type() {
  putinfo::PutinfoHead* head = req_->mutable_msg_head();
  head->set_enum_body_type(putinfo::BODY_TYPE_REPORT_CLIENT_INFO);
  head->set_uint64_uin(accountId_);
  head->set_bytes_identity(info_.identity);
  head->set_uint64_seq(C2SRandom());
  head->set_bytes_context(S2CConfigInfoPBProtocol::KeptContext());
}

void C2SConfigInfoPBProtocol::makeBody() {
  putinfo::CmdReportClientInfoReqBody* body = req_->mutable_msg_report_body();
  const int code = info_.deviceType;
  body->set_uint32_device_type(static_cast<std::uint32_t>(code));
  body->set_uint32_client_value(static_cast<std::uint32_t>(info_.clientValue));
  body->set_uint32_protocol(kC2SProtocolValue);
  body->set_bytes_os_version("ios_" + info_.osVersion);
  // The two sources never mix: type 60 sends an empty model even if the caller supplied one, and
  // type 201 sends the caller's text without looking at the table.
  body->set_bytes_device_model(C2SAppleCode(code) ? DeviceModelForCode(code) : info_.deviceModel);
  putinfo::MobileHardWareValue* hw = body->mutable_msg_hardware();
  hw->set_uint32_value1(static_cast<std::uint32_t>(info_.hardware[0]));
  hw->set_uint32_value2(static_cast<std::uint32_t>(info_.hardware[1]));
  hw->set_uint32_value3(static_cast<std::uint32_t>(info_.hardware[2]));
  hw->set_uint32_value4(0);
  putinfo::VideoHardWareInfo* video = body->mutable_msg_video_hardware();
  video->set_uint32_value1(0);
  video->set_uint32_value2(0);
  video->set_uint32_value3(0);
  video->set_uint32_value4(0);
  body->set_bytes_platform(PlatformTextForCode(code));
  body->set_uint32_sdk_version(static_cast<std::uint32_t>(info_.sdkVersion));
  body->set_uint32_reserved(0);
  body->set_bytes_app_version(info_.appVersion);
  AVLOG(1, "unnamed", "C2SConfigInfoPBProtocol SDK Version = %u.",
        static_cast<unsigned>(info_.sdkVersion));
  AVLOG(1, "unnamed", "C2SConfigInfoPBProtocol APP Version = %s.", info_.appVersion.c_str());
}

// Nothing is allocated for the caller: *buffer must already point to *size writable bytes. On
// failure *size keeps the capacity, so its value alone does not show success.
int C2SConfigInfoPBProtocol::Pack(std::uint8_t** buffer, std::uint32_t* size) {
  if (!buffer || !*buffer || !size) return -1;
  // The message object is kept between calls. That works because the two fill steps set their
  // fields unconditionally; a field set only under a condition would carry over its value from the
  // previous request.
  if (!req_) req_ = std::make_unique<putinfo::ReqBody>();
  req_->mutable_msg_head();
  req_->mutable_msg_report_body();
  set_enum_body_type();
  makeBody();
  // Measured after both fill steps, since the strings decide the length. With a capacity of 100
  // and a length of 120 the call returns -1 before writing anything.
  const std::size_t length = req_->ByteSizeLong();
  if (length > *size) return -1;
  if (!req_->SerializeToArray(*buffer, static_cast<int>(length))) return -1;
  *size = static_cast<std::uint32_t>(length);
  return 0;
}
