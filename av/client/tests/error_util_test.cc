// SDK codes: the room-engine and room-server conversions, the main-thread check and formatting.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "av/client/AVUtil.h"

namespace {

using morvane::av::ErrorBase;

TEST(ErrorUtil, RoomLogicCodesMapRowByRow) {
  const struct {
    std::int32_t engine, sdk;
  } rows[] = {{0, 0},       {-1, 0},      {-2, 10007},  {-3, 10008},   {-4, 10009},   {-5, 10010},
              {-6, 10011},  {-7, 10012},  {-8, 1005},   {-9, 10013},   {-10, 10014},  {-11, 10015},
              {-12, 10016}, {-13, 10017}, {-14, 10003}, {-15, 10018},  {-16, 10019},  {-17, 10020},
              {-18, 10021}, {-19, 10022}, {-20, 10023}, {-100, 10024}, {-101, 10025}, {-21, 10001},
              {-99, 10001}, {5, 10001},   {-102, 10001}};
  for (const auto& row : rows) {
    EXPECT_EQ(ErrorBase::ConvertRoomLogicError(row.engine), row.sdk) << row.engine;
  }
}

TEST(ErrorUtil, ServerCodesComposeTheServerText) {
  const struct {
    std::int32_t code;
    std::int32_t sdk;
    const char* message;  // null: the pre-filled message stays
  } rows[] = {
      {0, 0, nullptr},
      {-1, 0, nullptr},
      {-8, 1005, "waiting timeout, please check your network"},
      {-14, 10003, "server response error error = -14 cmd = (0x109_0x10A) message = x"},
      {1, 10001, "server response error error = 1 cmd = (0x109_0x10A) message = x"},
      {-3, 10001, "server response error error = -3 cmd = (0x109_0x10A) message = x"},
  };
  for (const auto& row : rows) {
    std::string message = "pre-filled";
    EXPECT_EQ(ErrorBase::ServerErrorToSdkError(row.code, "(0x109_0x10A)", "x", &message), row.sdk)
        << row.code;
    EXPECT_EQ(message, row.message != nullptr ? row.message : "pre-filled") << row.code;
  }
}

TEST(ErrorUtil, FormatStringKeepsAtMost1023Characters) {
  std::string exact(1023, 'a');
  EXPECT_EQ(morvane::av::FormatString("%s", exact.c_str()), exact);
  std::string over(1024, 'b');
  EXPECT_EQ(morvane::av::FormatString("%s", over.c_str()), std::string(1023, 'b'));
  EXPECT_EQ(morvane::av::ResultFromBool(true), -1);
  EXPECT_EQ(morvane::av::ResultFromBool(false), 0);
}

TEST(ErrorUtil, TimeTextsCarryThreeDigitMilliseconds) {
  const std::uint64_t ms = 1'600'000'000'007ull;
  std::string time = morvane::av::MsTimeToTimeString(ms);
  ASSERT_GE(time.size(), 4u);
  EXPECT_EQ(time.substr(time.size() - 4), ".007");
  EXPECT_EQ(time.size(), std::string("HH:MM:SS.mmm").size());
  std::string dateTime = morvane::av::MsTimeToDateTimeString(ms);
  EXPECT_EQ(dateTime.size(), std::string("YYYY/MM/DD HH:MM:SS.mmm").size());
  EXPECT_EQ(dateTime.substr(dateTime.size() - 4), ".007");
  EXPECT_EQ(morvane::av::MsTimeToDateString(ms).size(), std::string("YYYY/MM/DD").size());
  EXPECT_GT(morvane::av::GetCurrentTimeMs(), ms);
}

TEST(ErrorUtil, MainThreadCheckOffTheMainThreadAnswers1007) {
  std::string message = "untouched";
  std::int32_t code = 0;
  // No main thread recorded in this program: every thread is "off" it.
  std::thread([&] { code = morvane::av::CheckMainThread(&message); }).join();
  EXPECT_EQ(code, 1007);
  EXPECT_EQ(message, "not on the main thread");
}

TEST(ErrorUtil, DeviceDescriptionIsEmptyUntilSet) {
  morvane::av::AVDeviceInfo empty = morvane::av::GetDeviceInfo();
  EXPECT_TRUE(empty.deviceName.empty() && empty.osVersion.empty() && empty.hardware.empty());
  EXPECT_EQ(empty.cpuScore, 0);
  morvane::av::SetDeviceInfo({"desk", "6.1", "x86_64", 7});
  EXPECT_EQ(morvane::av::GetDeviceInfo().hardware, "x86_64");
  EXPECT_EQ(morvane::av::GetDeviceInfo().cpuScore, 7);
}

}  // namespace
