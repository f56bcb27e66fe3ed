// The HTTP client's text side: URLs, the request head, and the reading of the response head.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "avbase/common/XPHttpClientImpl.h"
#include "avbase/common/xplog.h"
#include "avbase/tests/test_support.h"

namespace morvane::av {
namespace {

using avbase_test::LogCapture;

// Checks how the client splits URLs, writes a request head and reads a response head, all without
// a connection. Each test makes a client with no owner task, plants a body or a response head
// through the ForTesting hooks, and compares the text or fields that come back. CrackUrl comes
// before BuildRqHead, which takes the path and Host from it, and before AnalyseLocation, which
// resolves against the current URL. State stays in the client between calls, so several checks
// depend on the ones above them.
std::unique_ptr<CXPHttpClient> newClient() { return std::make_unique<CXPHttpClient>(nullptr); }

// An accepted URL gives its host without IPv6 brackets, port 80 when none is written, and "/" for
// a missing path; the query stays in the path. The scheme is matched without regard to case, and
// anything but http, or an empty host, is refused.
TEST(HttpHead, CrackUrlTable) {
  struct Row {
    const char* url;
    bool ok;
    const char* host;
    std::uint16_t port;
    const char* path;
  } rows[] = {
      {"http://[::1]:8080/a?b", true, "::1", 8080, "/a?b"},
      {"http://[::1]/x", true, "::1", 80, "/x"},
      {"http://h", true, "h", 80, "/"},
      {"HTTP://h:81", true, "h", 81, "/"},
      {"http://h:8080/p?q", true, "h", 8080, "/p?q"},
      {"h/p", false, "", 0, ""},
      {"http:///p", false, "", 0, ""},
      {"https://h/p", false, "", 0, ""},
      {"ftp://h/p", false, "", 0, ""},
      {"//h/p", false, "", 0, ""},
  };
  for (const auto& r : rows) {
    // A new client for each row, so no field can be left over from the previous URL.
    auto c = newClient();
    EXPECT_EQ(c->CrackUrl(r.url), r.ok) << r.url;
    // The expected fields of refused URLs are only fillers and are not compared.
    if (!r.ok) continue;
    const tagHttpRequestInfo& info = c->RequestInfoForTesting();
    EXPECT_EQ(info.host, r.host) << r.url;
    EXPECT_EQ(info.port, r.port) << r.url;
    EXPECT_EQ(info.path, r.path) << r.url;
    EXPECT_EQ(info.lstHosts, std::vector<std::string>{r.host}) << r.url;
  }
  auto c = newClient();
  EXPECT_FALSE(c->CrackUrl("/p", "80", {}));
  // The form with a path, a port and a host list: the first host makes the URL, while both stay in
  // the list. An empty list, as in the call above, is refused.
  ASSERT_TRUE(c->CrackUrl("", "8080", {"a", "b"}));
  EXPECT_EQ(c->RequestInfoForTesting().url, "http://a:8080");
  EXPECT_EQ(c->RequestInfoForTesting().path, "/");
  EXPECT_EQ(c->RequestInfoForTesting().lstHosts.size(), 2u);
}

// A relative path replaces what follows the last slash of the base path: "../b" on /x/y/z starts
// from /x/y/, goes up to /x/ and gives /x/b. Surplus ".." steps stop at the root. A reference of
// only "?q" keeps the path, and a slash inside the base query does not count as part of the path.
TEST(HttpHead, ResolveRelativeUrlTable) {
  struct Row {
    const char* base;
    const char* ref;
    const char* want;
  } rows[] = {
      {"http://h/x/y/z", "../b", "http://h/x/b"},
      {"http://h/x/y/z", "../../../../b", "http://h/b"},
      {"http://h/x/y?old", "?q", "http://h/x/y?q"},
      {"http://h/x/y", "./a", "http://h/x/a"},
      {"http://h/x/y", "a", "http://h/x/a"},
      {"http://h/x/y?k=/v", "/root", "http://h/root"},
      {"http://h?k", "/root", "http://h/root"},
      {"http://h", "a", "http://h/a"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ResolveRelativeUrl(r.base, r.ref), r.want) << r.base << " + " << r.ref;
  }
}

TEST(HttpHead, GoldenResumedGetAndOneShotHeaders) {
  auto c = newClient();
  ASSERT_TRUE(c->CrackUrl("http://h:8080/p?q"));
  auto* writer = new HttpResponseDataWriter(0);
  ASSERT_TRUE(writer->Open(false, nullptr));
  std::string held(100, 'x');
  // The 100 bytes already held turn the request into a resumed one, which is where "Range:
  // bytes=100-" comes from.
  ASSERT_TRUE(writer->Write(reinterpret_cast<const std::uint8_t*>(held.data()), 100));
  c->SetBodiesForTesting(writer, nullptr, "GET");
  std::string head;
  ASSERT_TRUE(c->BuildRqHead(&head));
  // Compared byte for byte, so the header order and the missing blank after "Connection:" are
  // fixed as well.
  EXPECT_EQ(head,
            "GET /p?q HTTP/1.1\r\nAccept: */*\r\nConnection:Keep-Alive\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\r\n"
            "Host: h:8080\r\nPragma: no-cache\r\nRange: bytes=100-\r\n\r\n");

  // A custom Accept goes out once; a head built again carries the default.
  ASSERT_TRUE(c->AddHeader(xp::strutf16("Accept"), xp::strutf16("text/json")));
  // Blanks around the name and value are trimmed while the one inside is kept, giving "X-Trace:a
  // b".
  ASSERT_TRUE(c->AddHeader(xp::strutf16(" X-Trace "), xp::strutf16("  a b  ")));
  ASSERT_TRUE(c->AddHeader(xp::strutf16("X-N"), 7u));
  ASSERT_TRUE(c->BuildRqHead(&head));
  EXPECT_NE(head.find("Accept: text/json\r\n"), std::string::npos);
  // Added headers keep their order and go between Connection and User-Agent.
  EXPECT_NE(head.find("Connection:Keep-Alive\r\nX-Trace:a b\r\nX-N:7\r\nUser-Agent"),
            std::string::npos);
  ASSERT_TRUE(c->BuildRqHead(&head));
  EXPECT_NE(head.find("Accept: */*\r\n"), std::string::npos);

  // Header text that would split the head is refused.
  struct Row {
    const char* name;
    const char* value;
  } bad[] = {{"X-A", "v\r\nInjected: 1"}, {"X-B\n", "v"}, {"X-C", "v\rw"}, {"", "v"}, {"X", ""}};
  // Besides line breaks in either part, an empty name and an empty value are refused.
  for (const auto& b : bad) {
    EXPECT_FALSE(c->AddHeader(xp::strutf16(b.name), xp::strutf16(b.value))) << b.name;
  }
  EXPECT_FALSE(c->AddHeaderLine(xp::strutf16("X-D: 1\r\nX-E: 2")));
  EXPECT_TRUE(c->AddHeaderLine(xp::strutf16("X-F: 1")));
  c->ClearHeaders();
  ASSERT_TRUE(c->BuildRqHead(&head));
  // X-Trace, X-N and X-F were all accepted before, so this shows that ClearHeaders drops every
  // kind of added header.
  EXPECT_EQ(head.find("X-"), std::string::npos);
}

TEST(HttpHead, LoggedHeadHidesCredentials) {
  int rc = xplog_set_sink(&LogCapture::sink);
  // EEXIST is accepted because another test in the same process may have set a sink already.
  ASSERT_TRUE(rc == 0 || rc == EEXIST);
  auto c = newClient();
  ASSERT_TRUE(c->CrackUrl("http://h/p"));
  c->SetBodiesForTesting(nullptr, nullptr, "GET");
  ASSERT_TRUE(c->AddHeader(xp::strutf16("Authorization"), xp::strutf16("Basic c2VjcmV0")));
  // Added as a whole line this time, so that the masking is checked for both ways of adding a
  // header.
  ASSERT_TRUE(c->AddHeaderLine(xp::strutf16("Proxy-Authorization: Basic cHJveHk=")));
  ASSERT_TRUE(c->AddHeaderLine(xp::strutf16("Cookie: sid=abcdef")));
  std::string head;
  ASSERT_TRUE(c->BuildRqHead(&head));
  EXPECT_NE(head.find("Authorization:Basic c2VjcmV0"), std::string::npos);
  // Without this check the search for secrets below would also pass if the head were not logged at
  // all.
  EXPECT_TRUE(LogCapture::instance().contains("BuildRqHead strRqHead["));
  EXPECT_TRUE(LogCapture::instance().contains("Authorization: ***"));
  for (const char* secret : {"c2VjcmV0", "cHJveHk=", "abcdef"}) {
    EXPECT_FALSE(LogCapture::instance().contains(secret)) << secret;
  }
}

TEST(HttpHead, MultipartAndBodyLengths) {
  auto c = newClient();
  c->AddFormData(xp::strutf16("a"), xp::strutf16("1"));
  // The boundary exists as soon as the first field is added, before any request is built.
  std::string boundary = c->RequestInfoForTesting().boundary;
  ASSERT_EQ(boundary.size(), 6u);
  std::string form = c->RequestInfoForTesting().strFormDatas;
  EXPECT_EQ(form, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n");
  ASSERT_TRUE(c->CrackUrl("http://h/up"));
  auto* reader = new CDataReader(0);
  ASSERT_TRUE(reader->SetBuffer(reinterpret_cast<const std::uint8_t*>("12345"), 5));
  // A form field is still held, but this POST sends the reader's bytes only: the length is 5, and
  // no multipart Content-Type may appear.
  c->SetBodiesForTesting(nullptr, reader, "POST");
  std::string head;
  ASSERT_TRUE(c->BuildRqHead(&head));
  // Plain POST: the reader's bytes.
  EXPECT_NE(head.find("Content-Length: 5\r\n\r\n"), std::string::npos);
  EXPECT_EQ(head.find("Content-Type"), std::string::npos);

  // Form names and values travel in GBK when asked.
  auto g = newClient();
  g->SetUseGBK(true);
  // The three UTF-8 bytes become the two GBK bytes D6 D0.
  g->AddFormData(xp::strutf16("k"), xp::strutf16("\xE4\xB8\xAD"));  // U+4E2D
  EXPECT_NE(g->RequestInfoForTesting().strFormDatas.find("\r\n\r\n\xD6\xD0\r\n"),
            std::string::npos);

  tagHttpTime t;
  t.wYear = 2026;
  t.wMonth = 3;
  // Counted from Sunday as 0, so 2 prints "Tue". The name comes from this field as it stands and
  // is not worked out from the date.
  t.wDayOfWeek = 2;
  t.wDay = 4;
  t.wHour = 5;
  t.wMinute = 6;
  t.wSecond = 7;
  c->BuildIfModifiedSince(t);
  ASSERT_TRUE(c->BuildRqHead(&head));
  EXPECT_NE(head.find("If-Modified-Since: Tue, 04 Mar 2026 05:06:07 GMT\r\n"), std::string::npos);
  // Months run from 1 to 12 and weekdays from 0 to 6. The values just outside, 0, 13 and 7, must
  // leave the field empty, so no such header is sent.
  for (auto [month, dow] : {std::pair<int, int>{0, 1}, {13, 1}, {5, 7}}) {
    auto d = newClient();
    t.wMonth = static_cast<std::uint16_t>(month);
    t.wDayOfWeek = static_cast<std::uint16_t>(dow);
    d->BuildIfModifiedSince(t);
    EXPECT_TRUE(d->RequestInfoForTesting().ifModifiedSince.empty()) << month << "/" << dow;
  }
}

TEST(HttpHead, ResponseHeadReading) {
  auto c = newClient();
  ASSERT_TRUE(c->CrackUrl("http://h/dir/file?x=1"));
  // The status line has no reason phrase, and one header name is in lower case; both must be
  // accepted.
  c->SetResponseHeadForTesting(
      "HTTP/1.1 206\r\ncontent-length: 12\r\nX-Empty:   \r\nX-Pad :  v  \r\n"
      "Content-Disposition: attachment; filename=\"../../evil.sh\"\r\n"
      "Last-Modified: Wed, 21 Oct 2015 07:28:00 GMT\r\n\r\n");
  ASSERT_TRUE(c->AnalyseCodeHead());
  EXPECT_EQ(c->GetStatusCode(), 206u);
  std::uint32_t n = 0;
  ASSERT_TRUE(c->QueryInfo(xp::strutf16("Content-Length"), &n));
  EXPECT_EQ(n, 12u);
  std::string v;
  // A header with nothing but blanks as its value counts as not found.
  EXPECT_FALSE(c->QueryInfoText("X-Empty", &v, true));
  v.clear();
  ASSERT_TRUE(c->QueryInfoText("X-Pad", &v, true));
  EXPECT_EQ(v, "v");
  xp::strutf16 name;
  // Only the part after the last slash of the offered name is kept, so "../../evil.sh" cannot lead
  // out of the chosen directory.
  ASSERT_TRUE(c->GetResponseFileName(xp::strutf16("Content-Disposition"), &name));
  EXPECT_STREQ(xp::strutf8(name).c_str(), "evil.sh");
  // When the header is absent the current URL without its query serves as the name, and the call
  // still succeeds.
  ASSERT_TRUE(c->GetResponseFileName(xp::strutf16("X-None"), &name));
  EXPECT_STREQ(xp::strutf8(name).c_str(), "http://h/dir/file");
  tagHttpTime t;
  ASSERT_TRUE(c->GetLastModifyTime(&t));
  EXPECT_EQ(t.wYear, 2015);
  EXPECT_EQ(t.wMonth, 10);
  // Months count from 1 and weekdays from Sunday as 0, so October is 10 and Wednesday is 3.
  EXPECT_EQ(t.wDayOfWeek, 3);
  EXPECT_EQ(t.wMinute, 28);

  // A different protocol name and a status line without a code are both refused.
  struct Row {
    const char* head;
    bool ok;
  } lines[] = {{"FTP 200 OK\r\n\r\n", false}, {"HTTP/1.1\r\n\r\n", false}};
  for (const auto& l : lines) {
    c->SetResponseHeadForTesting(l.head);
    EXPECT_EQ(c->AnalyseCodeHead(), l.ok) << l.head;
  }
  // Locations: absolute, relative, the same URL.
  c->SetResponseHeadForTesting("HTTP/1.1 302 Found\r\nLocation: ../b\r\n\r\n");
  // The base is /dir/file, so "../b" leaves /dir/ and becomes /b. Success also replaces the
  // current URL, which the next check relies on.
  ASSERT_TRUE(c->AnalyseLocation());
  EXPECT_EQ(c->RequestInfoForTesting().url, "http://h/b");
  c->SetResponseHeadForTesting("HTTP/1.1 302 Found\r\nLocation: http://h/b\r\n\r\n");
  // The target equals the URL set by the previous step, so it is refused, as following it would
  // only repeat the same request.
  EXPECT_FALSE(c->AnalyseLocation());
  c->SetResponseHeadForTesting("HTTP/1.1 302 Found\r\nLocation: http://o:81/c\r\n\r\n");
  ASSERT_TRUE(c->AnalyseLocation());
  EXPECT_EQ(c->RequestInfoForTesting().url, "http://o:81/c");
  c->SetResponseHeadForTesting("HTTP/1.1 302 Found\r\n\r\n");
  // A redirect without a Location offers nowhere to go and is refused as well.
  EXPECT_FALSE(c->AnalyseLocation());
}

}  // namespace
}  // namespace morvane::av
