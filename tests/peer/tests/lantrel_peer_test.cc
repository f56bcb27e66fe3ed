// lantrel-peer, the stand-in the run command starts: the class data it serves (the live class
// among the current ones, dated the day it runs).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/Value.h"
#include "tests/peer/detail/Net.h"
#include "tests/peer/webapi/WebApiStandIn.h"

namespace peer {
namespace {

std::string localTime(time_t when, const char* layout) {
  struct tm local {};
  localtime_r(&when, &local);
  char text[32];
  strftime(text, sizeof text, layout, &local);
  return text;
}

// One POST of a form to the stand-in's plain User/ server; the reply's body.
std::string postForm(std::uint16_t port, const std::string& path, const std::string& form) {
  const int fd = detail::connectLoopback(port);
  if (fd < 0) return "";
  detail::writeAll(fd, "POST " + path +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(form.size()) + "\r\n\r\n" + form);
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  const size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? "" : reply.substr(body + 4);
}

// The classes of one tab, as the home window asks for them.
platform::ValueList classesOf(WebApiStandIn& standIn, bool finished) {
  const std::string body =
      postForm(standIn.apiServer().port(), "/Tolvan30/User/GetClass",
               std::string("info=org-1%7C10086%7C") + (finished ? "1" : "0") + "%7C0%7C0%7C1000");
  platform::Value reply;
  if (!platform::Value::fromPlainJson(body, &reply)) return {};
  const platform::ValueList* list = reply["result"]["classes"].asList();
  return list ? *list : platform::ValueList{};
}

std::string field(const platform::Value& v, const char* key) {
  const std::string* s = v[key].asString();
  return s ? *s : "";
}

TEST(LantrelPeerClasses, TheLiveClassIsCurrentAndDatedTheDayTheStandInStarts) {
  const time_t before = time(nullptr);
  WebApiStandIn::Options options;
  options.plainApi = true;
  WebApiStandIn standIn(std::move(options));
  const time_t after = time(nullptr);
  ASSERT_TRUE(standIn.ok()) << standIn.error();

  const platform::ValueList current = classesOf(standIn, false);
  ASSERT_FALSE(current.empty());
  const platform::Value* live = nullptr;
  for (const platform::Value& c : current) {
    EXPECT_EQ(field(c, "isEnd"), "0") << field(c, "classID");
    if (field(c, "classID") == "c-201") live = &c;
  }
  ASSERT_NE(live, nullptr) << "c-201 is not among the current classes";
  EXPECT_EQ(field(*live, "classRoomID"), "1000201");
  EXPECT_EQ(field(*live, "defaultTeacherID"), "t1");
  // The minute the stand-in read its data (a start across a minute's end may take either).
  const std::string at = field(*live, "classTime");
  EXPECT_TRUE(at == localTime(before, "%Y-%m-%d %H:%M:00") ||
              at == localTime(after, "%Y-%m-%d %H:%M:00"))
      << at;

  const platform::ValueList finished = classesOf(standIn, true);
  ASSERT_FALSE(finished.empty());
  for (const platform::Value& c : finished) {
    EXPECT_NE(field(c, "classID"), "c-201");
    EXPECT_EQ(field(c, "isEnd"), "1") << field(c, "classID");
  }
}

}  // namespace
}  // namespace peer
