// Every web-API endpoint against the loopback stand-in (HTTPS for "User/…" with the test CA,
// plain HTTP for the two admin endpoints), and every way a reply can fail.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/ClientSettings.h"
#include "client/Global.h"
#include "client/HttpManager.h"
#include "client/RoomInfo.h"
#include "client/StringScramble.h"
#include "client/WebApi.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"
#include "platform/Value.h"
#include "tests/peer/HttpServer.h"
#include "tests/peer/webapi/WebApiStandIn.h"

namespace lantrel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One completion's record: how often it ran, where, and with what.
struct Call {
  int count = 0;
  bool onMain = false;
  bool success = false;
  platform::Value object;
  std::string sig;
};

class ApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::filesystem::temp_directory_path() / ("client_api_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    ::setenv("LANTREL_HOME", home_.c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(home_); }

  void SetUp() override {
    peer::WebApiStandIn::Options options;
    options.scramble = [](const std::string& t) { return String::scramble(t); };
    options.unscramble = [](const std::string& t) { return String::unscramble(t); };
    standIn_ = std::make_unique<peer::WebApiStandIn>(std::move(options));
    ASSERT_TRUE(standIn_->ok()) << standIn_->error();
    registerClientSettings();
    platform::Settings::set(kSettingApiBaseUrl, standIn_->apiBaseUrl());
    platform::Settings::set(kSettingAdminBaseUrl, standIn_->adminBaseUrl());

    platform::HttpClient::Options httpOptions;
    httpOptions.extraCaFile = peer::testCaFile();
    client_ = std::make_unique<platform::HttpClient>(httpOptions);
    loop_ = std::make_unique<platform::MainLoop>(clock_);
    loop_->setMainThread();
    http_ = std::make_unique<HttpManager>(*client_, *loop_);
    api_ = std::make_unique<WebApi>(*http_);
  }

  void TearDown() override {
    // Whatever is still in flight ends now; every completion must still have run exactly once.
    standIn_->stop();
    api_.reset();
    http_.reset();
    client_.reset();
    loop_->runPending();
    for (size_t i = 0; i < calls_.size(); ++i) {
      EXPECT_EQ(calls_[i]->count, 1) << "completion " << i << " did not run exactly once";
    }
    loop_.reset();
    platform::Settings::clearOverrides();
  }

  std::shared_ptr<Call> newCall() {
    calls_.push_back(std::make_shared<Call>());
    return calls_.back();
  }

  HttpManager::Completion recorder(const std::shared_ptr<Call>& call) {
    platform::MainLoop* loop = loop_.get();
    return [call, loop](bool success, const platform::Value& object) {
      ++call->count;
      call->onMain = loop->isMainThread();
      call->success = success;
      call->object = object;
    };
  }

  WebApi::SigCompletion sigRecorder(const std::shared_ptr<Call>& call) {
    platform::MainLoop* loop = loop_.get();
    return [call, loop](bool success, const std::string& sig) {
      ++call->count;
      call->onMain = loop->isMainThread();
      call->success = success;
      call->sig = sig;
    };
  }

  // Runs the loop until the call has been answered; then checks it ran once, on the main loop.
  void await(const std::shared_ptr<Call>& call) {
    ASSERT_TRUE(loop_->runUntil([&] { return call->count > 0; }, seconds(20)));
    loop_->runPending();
    EXPECT_EQ(call->count, 1);
    EXPECT_TRUE(call->onMain);
  }

  // The "info" field of the last request a server recorded.
  static std::string lastInfo(peer::HttpServer& server) {
    auto requests = server.requests();
    if (requests.empty()) return "<no request>";
    return requests.back().formFields()["info"];
  }

  static void replaceLogin(peer::HttpServer& server, peer::HttpReply reply) {
    server.route("POST", "/Tolvan30/User/Login",
                 [reply](const peer::HttpRequestRecord&) { return reply; });
  }

  static std::filesystem::path home_;
  platform::ManualClock clock_;
  std::unique_ptr<peer::WebApiStandIn> standIn_;
  std::unique_ptr<platform::HttpClient> client_;
  std::unique_ptr<platform::MainLoop> loop_;
  std::unique_ptr<HttpManager> http_;
  std::unique_ptr<WebApi> api_;
  std::vector<std::shared_ptr<Call>> calls_;
};

std::filesystem::path ApiTest::home_;

TEST_F(ApiTest, LoginCodesByUser) {
  struct Case {
    const char* user;
    const char* password;
    LoginCode code;
    const char* alert;
  } cases[] = {
      {"13800138000", "secret-pass", LoginCode::kSignedIn, ""},
      {"13800138000", "wrong-pass", LoginCode::kWrongPassword, "手机号或登录密码错误!"},
      {"nobody", "x", LoginCode::kNotRegistered, "登陆账号未注册!"},
      {"locked-account", "locked-pass", LoginCode::kFailed, "登陆失败!"},  // code "004"
      {"  ", "", LoginCode::kNotRegistered, "登陆账号未注册!"},
      {"李雷 & co", "密码=100%", LoginCode::kNotRegistered, "登陆账号未注册!"},
  };
  for (const Case& c : cases) {
    auto call = newCall();
    ASSERT_EQ(api_->login(c.user, c.password, recorder(call)), ApiError::kNone);
    await(call);
    EXPECT_TRUE(call->success) << c.user;
    EXPECT_EQ(lastInfo(standIn_->apiServer()), std::string(c.user) + "|" + c.password + "|3|1.2.0");
    const LoginReply reply = WebApi::readLoginReply(call->success, call->object);
    EXPECT_EQ(reply.code, c.code) << c.user;
    EXPECT_STREQ(loginCodeEntry(reply.code).alert, c.alert) << c.user;
  }
  const auto requests = standIn_->apiServer().requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/Tolvan30/User/Login");
  EXPECT_EQ(requests[0].contentType(), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].formFields().size(), 1u);
  // One form field, its value percent-escaped as UTF-8 ("|" included).
  EXPECT_EQ(requests[0].body, "info=13800138000%7Csecret-pass%7C3%7C1.2.0");
  EXPECT_EQ(requests.back().body.find("&co"), std::string::npos);
  EXPECT_EQ(standIn_->adminServer().requestCount(), 0u);
}

TEST_F(ApiTest, SignedInReplyFillsTheRecords) {
  auto call = newCall();
  ASSERT_EQ(api_->login("13800138000", "secret-pass", recorder(call)), ApiError::kNone);
  await(call);
  const LoginReply reply = WebApi::readLoginReply(call->success, call->object);
  ASSERT_EQ(reply.code, LoginCode::kSignedIn);
  ASSERT_TRUE(reply.user);
  EXPECT_EQ(reply.user->studentID, "10086");
  EXPECT_EQ(reply.user->studentName, "李雷");
  EXPECT_EQ(reply.user->comment, "");  // null in the reply
  EXPECT_FALSE(reply.user->isLogin);   // the reply's "isLogin" is not taken
  ASSERT_TRUE(reply.organization);
  EXPECT_EQ(reply.organization->organizationID, "org-1");
  EXPECT_EQ(reply.organization->organizationName, "蓝山外语学校");

  // Signed in, but no organization: nothing usable to store.
  auto second = newCall();
  ASSERT_EQ(api_->login("hanmeimei", "meimei-pass", recorder(second)), ApiError::kNone);
  await(second);
  const LoginReply noOrg = WebApi::readLoginReply(second->success, second->object);
  EXPECT_EQ(noOrg.code, LoginCode::kSignedIn);
  EXPECT_TRUE(noOrg.user);
  EXPECT_FALSE(noOrg.organization);
}

TEST_F(ApiTest, ClassListsCurrentAndFinished) {
  auto current = newCall();
  ASSERT_EQ(api_->getClass("org-1", "10086", false, recorder(current)), ApiError::kNone);
  await(current);
  EXPECT_EQ(lastInfo(standIn_->apiServer()), "org-1|10086|0|0|0|1000");
  ASSERT_TRUE(current->success);
  const auto classes = WebApi::classesFromReply(current->object);
  ASSERT_GE(classes.size(), 2u);
  EXPECT_EQ(classes[0].classID, "c-101");
  EXPECT_EQ(classes[0].classNameTxt, "三年级英语 A 班");  // copied from "className"
  EXPECT_EQ(classes[0].classRoomID, "1234567");
  EXPECT_EQ(classes[0].enableStudentCamera, "1");
  EXPECT_EQ(classes[0].chargeTeacherID, "t-1");
  EXPECT_EQ(classes[1].classRoomID, "2147483647");

  UserModel user;
  user.studentID = "10086";
  auto room = RoomInfo::fromClass(classes[0], "sig", user);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->classRoomID, 1234567);

  // Finished classes, with an empty organization id: the value starts with "|".
  auto finished = newCall();
  ASSERT_EQ(api_->getClass("", "10086", true, recorder(finished)), ApiError::kNone);
  await(finished);
  EXPECT_EQ(lastInfo(standIn_->apiServer()), "|10086|1|0|0|1000");
  const auto done = WebApi::classesFromReply(finished->object);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].classID, "c-202");
  EXPECT_EQ(done[0].isEnd, "1");
  EXPECT_EQ(standIn_->apiServer().requests().back().path, "/Tolvan30/User/GetClass");
}

TEST_F(ApiTest, ClassStudentsAndRecordings) {
  auto students = newCall();
  ASSERT_EQ(api_->getClassStudent("c-101", recorder(students)), ApiError::kNone);
  await(students);
  EXPECT_EQ(lastInfo(standIn_->apiServer()), "c-101");
  EXPECT_EQ(standIn_->apiServer().requests().back().path, "/Tolvan30/User/GetClassStudent");
  auto result = WebApi::resultOf(students->object);
  ASSERT_TRUE(result);
  RoomInfo room;
  const PersonDictionary byId = room.configDic(platform::Value(*result));
  ASSERT_EQ(byId.size(), 3u);
  EXPECT_EQ(byId.at("10087").at("studentName"), "韩梅梅");
  EXPECT_EQ(byId.at("10088").at("userPhotoURL"), "");  // sent under "userPhotoUrl"
  EXPECT_EQ(room.studentList.size(), 3u);

  auto videos = newCall();
  ASSERT_EQ(api_->getClassVideo("c-201", "10086", recorder(videos)), ApiError::kNone);
  await(videos);
  EXPECT_EQ(lastInfo(standIn_->apiServer()), "c-201|10086");
  EXPECT_EQ(standIn_->apiServer().requests().back().path, "/Tolvan30/User/GetClassVideo");
  const auto recordings = WebApi::classVideosFromReply(videos->object);
  ASSERT_EQ(recordings.size(), 4u);  // the element that is not an object is left out
  EXPECT_EQ(recordings[0].videoUrl, standIn_->apiServer().baseUrl() + "/Videos/lesson.mp4");
  EXPECT_EQ(recordings[0].classNameTxt, "二年级英语");
  EXPECT_EQ(recordings[1].lessonID, "2");
  EXPECT_EQ(recordings[3].classNameTxt, "");

  auto none = newCall();
  ASSERT_EQ(api_->getClassVideo("c-unknown", "10086", recorder(none)), ApiError::kNone);
  await(none);
  EXPECT_TRUE(none->success);
  EXPECT_TRUE(WebApi::classVideosFromReply(none->object).empty());
}

TEST_F(ApiTest, ProductVersionOverPlainHttp) {
  auto call = newCall();
  ASSERT_EQ(api_->getProductVersion(recorder(call)), ApiError::kNone);
  await(call);
  ASSERT_TRUE(call->success);
  auto requests = standIn_->adminServer().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/LnAdmin/GetProductVersion");
  EXPECT_EQ(requests[0].formFields()["info"], "RuDedaved|5|1.2.0");
  EXPECT_FALSE(standIn_->adminServer().isTls());
  const auto offer = WebApi::productVersionFromReply(call->object);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->version, "1.3.0");
  EXPECT_EQ(offer->downloadURL, "https://download.lantrel.invalid/lantrel-1.3.0.tar.gz");

  // The replies that offer nothing.
  for (const char* text :
       {R"({"result": {"version": "", "downloadURL": "https://x"}})",
        R"({"result": {"version": "2.0"}})", R"({"result": "2.0"})", R"(["2.0"])",
        R"({"result": {"version": 2, "downloadURL": "https://x"}})"}) {
    platform::Value v;
    ASSERT_TRUE(platform::Value::fromPlainJson(text, &v));
    EXPECT_FALSE(WebApi::productVersionFromReply(v)) << text;
  }
}

TEST_F(ApiTest, UserSignatureIsScrambledBothWays) {
  struct Case {
    const char* studentID;
    bool success;
    const char* sig;
  } cases[] = {
      {"10086", true, "eJyrVgrxCdYrSy1SslIyUqoFAC0qBao-10086"},
      {"10087", true, "签名-10087-sig"},
      {"99999", true, ""},  // unknown: empty body, handed on as an empty signature
  };
  for (const Case& c : cases) {
    auto call = newCall();
    ASSERT_EQ(api_->getUserSig(c.studentID, sigRecorder(call)), ApiError::kNone);
    await(call);
    EXPECT_EQ(call->success, c.success) << c.studentID;
    EXPECT_EQ(call->sig, c.sig) << c.studentID;
    const auto request = standIn_->adminServer().requests().back();
    EXPECT_EQ(request.path, "/LnAdmin/GetMorvaneUserSig");
    EXPECT_EQ(request.formFields()["info"], String::scramble(c.studentID));
  }
}

TEST_F(ApiTest, UserSignatureFailures) {
  peer::HttpFaults status;
  status.status = 500;
  standIn_->adminServer().setFaults(status);
  auto failed = newCall();
  ASSERT_EQ(api_->getUserSig("10086", sigRecorder(failed)), ApiError::kNone);
  await(failed);
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->sig, "");
  standIn_->resetRoutes();

  // A body that is not UTF-8, and one whose unscrambled bytes are not.
  const std::string badUnscrambled = str_scramble("\xff\xfe", ScrambleConstants::fromSettings());
  for (const std::string& body : {std::string("\xff\xfe"), badUnscrambled}) {
    standIn_->adminServer().route("POST", "/LnAdmin/GetMorvaneUserSig",
                                  [body](const peer::HttpRequestRecord&) {
                                    return peer::HttpReply::text(body, "application/octet-stream");
                                  });
    auto call = newCall();
    ASSERT_EQ(api_->getUserSig("10086", sigRecorder(call)), ApiError::kNone);
    await(call);
    EXPECT_FALSE(call->success) << body;
  }
}

TEST_F(ApiTest, ValuesHoldingTheSeparatorAreRefusedBeforeSending) {
  struct Case {
    const char* user;
    const char* password;
  } cases[] = {{"a|b", "pw"}, {"user", "pass|word"}, {"|", ""}};
  std::vector<std::shared_ptr<Call>> refused;
  for (const Case& c : cases) {
    refused.push_back(newCall());
    EXPECT_EQ(api_->login(c.user, c.password, recorder(refused.back())),
              ApiError::kSeparatorInValue);
  }
  refused.push_back(newCall());
  EXPECT_EQ(api_->getClass("org|1", "s", false, recorder(refused.back())),
            ApiError::kSeparatorInValue);
  refused.push_back(newCall());
  EXPECT_EQ(api_->getClassStudent("c|1", recorder(refused.back())), ApiError::kSeparatorInValue);
  refused.push_back(newCall());
  EXPECT_EQ(api_->getClassVideo("c", "s|1", recorder(refused.back())), ApiError::kSeparatorInValue);
  EXPECT_STRNE(apiErrorText(ApiError::kSeparatorInValue), "");
  // Never answered inside the call: the completion comes later, from the main loop.
  for (size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(refused[i]->count, 0) << i;

  // A separator in the student id is harmless for the signature: it travels scrambled.
  auto sig = newCall();
  EXPECT_EQ(api_->getUserSig("10|086", sigRecorder(sig)), ApiError::kNone);
  await(sig);
  EXPECT_TRUE(sig->success);

  loop_->runPending();
  for (size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(refused[i]->count, 1);
    EXPECT_TRUE(refused[i]->onMain);
    EXPECT_FALSE(refused[i]->success);
    EXPECT_EQ(apiErrorOf(refused[i]->object), ApiError::kSeparatorInValue);
  }
  EXPECT_EQ(standIn_->apiServer().requestCount(), 0u);
}

// A reply nested past any sane depth (2,002 bytes) is an unreadable reply like any other, over
// HTTPS and plain HTTP alike; the version check it answers offers nothing.
TEST_F(ApiTest, DeeplyNestedReplyIsAFailureNotACrash) {
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  ASSERT_EQ(deep.size(), 2002u);
  replaceLogin(standIn_->apiServer(), peer::HttpReply::json(deep));
  standIn_->adminServer().route(
      "POST", "/LnAdmin/GetProductVersion",
      [deep](const peer::HttpRequestRecord&) { return peer::HttpReply::json(deep); });

  auto login = newCall();
  ASSERT_EQ(api_->login("13800138000", "secret-pass", recorder(login)), ApiError::kNone);
  await(login);
  EXPECT_FALSE(login->success);
  EXPECT_EQ(apiErrorOf(login->object), ApiError::kBadJson) << login->object.toJson();
  EXPECT_EQ(WebApi::readLoginReply(login->success, login->object).code, LoginCode::kRequestFailed);

  auto version = newCall();
  ASSERT_EQ(api_->getProductVersion(recorder(version)), ApiError::kNone);
  await(version);
  EXPECT_FALSE(version->success);
  EXPECT_EQ(apiErrorOf(version->object), ApiError::kBadJson) << version->object.toJson();
  EXPECT_FALSE(WebApi::productVersionFromReply(version->object));
  EXPECT_EQ(standIn_->adminServer().requestCount(), 1u);

  // Archive markers in a reply are ordinary members: a bad "$bytes" in an ignored field spoils
  // nothing, and a repeated key takes its last value.
  replaceLogin(standIn_->apiServer(),
               peer::HttpReply::json(R"({"errorMsg": {"$bytes": "not base64!"},)"
                                     R"( "result": {"result": "002", "result": "001"}})"));
  auto marked = newCall();
  ASSERT_EQ(api_->login("13800138000", "secret-pass", recorder(marked)), ApiError::kNone);
  await(marked);
  EXPECT_TRUE(marked->success);
  EXPECT_EQ(WebApi::readLoginReply(marked->success, marked->object).code, LoginCode::kSignedIn);
}

TEST_F(ApiTest, JsonFaultsEndInTheDocumentedFailure) {
  struct Case {
    const char* name;
    peer::HttpFaults faults;
    bool replace;
    peer::HttpReply reply;
    bool success;
    ApiError error;       // for failures other than "nil"
    bool nil;             // (false, "nil")
    LoginCode loginCode;  // what the login reader makes of it
  };
  auto faults = [](auto set) {
    peer::HttpFaults f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"non-dictionary JSON",
       {},
       true,
       peer::HttpReply::json("[1, 2, 3]"),
       true,
       ApiError::kNone,
       false,
       LoginCode::kUnreadable},
      {"JSON text",
       {},
       true,
       peer::HttpReply::json("\"001\""),
       true,
       ApiError::kNone,
       false,
       LoginCode::kUnreadable},
      {"missing result",
       {},
       true,
       peer::HttpReply::json(R"({"reqParam": "", "errorCode": ""})"),
       true,
       ApiError::kNone,
       false,
       LoginCode::kUnreadable},
      {"result without a code",
       {},
       true,
       peer::HttpReply::json(R"({"result": {}})"),
       true,
       ApiError::kNone,
       false,
       LoginCode::kUnreadable},
      {"code not a text",
       {},
       true,
       peer::HttpReply::json(R"({"result": {"result": 1}})"),
       true,
       ApiError::kNone,
       false,
       LoginCode::kFailed},
      {"code with blanks",
       {},
       true,
       peer::HttpReply::json(R"({"result": {"result": " 001"}})"),
       true,
       ApiError::kNone,
       false,
       LoginCode::kFailed},
      {"empty body",
       faults([](auto& f) { f.emptyBody = true; }),
       false,
       {},
       false,
       ApiError::kNone,
       true,
       LoginCode::kRequestFailed},
      {"one blank",
       {},
       true,
       peer::HttpReply::json(" "),
       false,
       ApiError::kNone,
       true,
       LoginCode::kRequestFailed},
      {"HTTP 500",
       faults([](auto& f) { f.status = 500; }),
       false,
       {},
       false,
       ApiError::kBadStatus,
       false,
       LoginCode::kRequestFailed},
      {"HTTP 404 with JSON",
       faults([](auto& f) { f.status = 404; }),
       false,
       {},
       false,
       ApiError::kBadStatus,
       false,
       LoginCode::kRequestFailed},
      {"text/plain",
       faults([](auto& f) { f.contentType = "text/plain"; }),
       false,
       {},
       false,
       ApiError::kBadContentType,
       false,
       LoginCode::kRequestFailed},
      {"application/octet-stream",
       faults([](auto& f) { f.contentType = "application/octet-stream"; }),
       false,
       {},
       false,
       ApiError::kBadContentType,
       false,
       LoginCode::kRequestFailed},
      {"not JSON",
       faults([](auto& f) { f.nonJsonBody = true; }),
       false,
       {},
       false,
       ApiError::kBadJson,
       false,
       LoginCode::kRequestFailed},
      {"closed without reply",
       faults([](auto& f) { f.closeWithoutReply = true; }),
       false,
       {},
       false,
       ApiError::kTransport,
       false,
       LoginCode::kRequestFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standIn_->resetRoutes();
    if (c.replace) {
      replaceLogin(standIn_->apiServer(), c.reply);
    } else {
      standIn_->apiServer().setFaults(c.faults);
    }
    auto call = newCall();
    ASSERT_EQ(api_->login("13800138000", "secret-pass", recorder(call)), ApiError::kNone);
    await(call);
    EXPECT_EQ(call->success, c.success);
    if (c.nil) {
      ASSERT_TRUE(call->object.asString());
      EXPECT_EQ(*call->object.asString(), "nil");
    } else if (!c.success) {
      const ApiError got = apiErrorOf(call->object);
      // A connection closed without a reply may surface as any transport failure.
      if (c.error == ApiError::kTransport) {
        EXPECT_TRUE(got == ApiError::kTransport || got == ApiError::kConnect)
            << call->object.toJson();
      } else {
        EXPECT_EQ(got, c.error) << call->object.toJson();
      }
    }
    EXPECT_EQ(WebApi::readLoginReply(call->success, call->object).code, c.loginCode);
  }
  EXPECT_EQ(apiErrorOf(platform::Value("nil")), ApiError::kNone);
}

TEST_F(ApiTest, EveryAcceptedContentTypeParsesAsJson) {
  for (const char* type : {"application/json", "text/json", "text/javascript", "text/html",
                           "text/xml", "text/html; charset=utf-8"}) {
    SCOPED_TRACE(type);
    peer::HttpFaults f;
    f.contentType = type;
    standIn_->apiServer().setFaults(f);
    auto call = newCall();
    ASSERT_EQ(api_->login("13800138000", "secret-pass", recorder(call)), ApiError::kNone);
    await(call);
    EXPECT_TRUE(call->success);
    EXPECT_EQ(WebApi::readLoginReply(call->success, call->object).code, LoginCode::kSignedIn);
  }
}

TEST_F(ApiTest, PostStringTakesAnyContentTypeAndHandsBytesOver) {
  standIn_->adminServer().route("POST", "/LnAdmin/raw", [](const peer::HttpRequestRecord& r) {
    return peer::HttpReply::text(std::string("\x00\x01raw", 5), "application/octet-stream");
  });
  auto call = newCall();
  http_->postString(standIn_->adminBaseUrl() + "raw", {{"info", "x"}}, recorder(call));
  await(call);
  ASSERT_TRUE(call->success);
  ASSERT_TRUE(call->object.asBytes());
  EXPECT_EQ(*call->object.asBytes(), (platform::Bytes{0, 1, 'r', 'a', 'w'}));
  EXPECT_EQ(lastInfo(standIn_->adminServer()), "x");

  auto refused = newCall();
  http_->postString(standIn_->adminBaseUrl() + "missing", {{"info", "x"}}, recorder(refused));
  await(refused);
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(apiErrorOf(refused->object), ApiError::kBadStatus);
  EXPECT_EQ(*refused->object["status"].asInt(), 404);
}

// A reply over "client.api_max_body_bytes" fails as a transport failure. The route sends a
// quarter of its body and then stalls: only a client that stops at the bound answers before
// the stand-in stops.
TEST_F(ApiTest, AReplyOverTheBodyBoundFailsAtTheBound) {
  platform::Settings::set(kSettingApiMaxBodyBytes, "65536");
  HttpManager bounded(*client_, *loop_);
  standIn_->adminServer().route("POST", "/LnAdmin/endless", [](const peer::HttpRequestRecord&) {
    return peer::HttpReply::stalling("application/json", 1024 * 1024, 256 * 1024);
  });
  auto call = newCall();
  bounded.post(standIn_->adminBaseUrl() + "endless", {{"info", "x"}}, recorder(call));
  await(call);
  EXPECT_FALSE(call->success);
  EXPECT_EQ(apiErrorOf(call->object), ApiError::kTransport);
}

TEST_F(ApiTest, SlowReplyEndsInTimeOutOnTheLoopClock) {
  EXPECT_EQ(http_->timeoutInterval(), milliseconds(20000));
  peer::HttpFaults slow;
  slow.delay = std::chrono::minutes(5);  // cut short when the stand-in stops
  standIn_->apiServer().setFaults(slow);
  auto call = newCall();
  ASSERT_EQ(api_->getClassStudent("c-101", recorder(call)), ApiError::kNone);
  ASSERT_TRUE(standIn_->apiServer().waitForRequests(1));
  clock_.advance(milliseconds(19999));
  loop_->runPending();
  EXPECT_EQ(call->count, 0);
  clock_.advance(milliseconds(1));
  await(call);
  EXPECT_FALSE(call->success);
  EXPECT_EQ(apiErrorOf(call->object), ApiError::kTimeout);
}

TEST_F(ApiTest, ShortenedTimeOutAndTransportFailures) {
  http_->setTimeoutIntervalForTesting(milliseconds(500));
  peer::HttpFaults slow;
  slow.delay = std::chrono::minutes(5);
  standIn_->adminServer().setFaults(slow);
  auto call = newCall();
  ASSERT_EQ(api_->getProductVersion(recorder(call)), ApiError::kNone);
  ASSERT_TRUE(standIn_->adminServer().waitForRequests(1));
  clock_.advance(milliseconds(500));
  await(call);
  EXPECT_EQ(apiErrorOf(call->object), ApiError::kTimeout);

  // Nobody listening.
  const std::string gone = standIn_->adminBaseUrl();
  standIn_->stop();
  auto refused = newCall();
  http_->post(gone + "GetProductVersion", {{"info", "x"}}, recorder(refused));
  await(refused);
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(apiErrorOf(refused->object), ApiError::kConnect);
}

TEST_F(ApiTest, UnknownCertificateAuthorityIsRefused) {
  platform::HttpClient strict;  // without the test CA
  HttpManager manager(strict, *loop_);
  WebApi api(manager);
  auto call = newCall();
  ASSERT_EQ(api.login("13800138000", "secret-pass", recorder(call)), ApiError::kNone);
  await(call);
  EXPECT_FALSE(call->success);
  EXPECT_EQ(apiErrorOf(call->object), ApiError::kTls);
}

// The shared Global on the process's HTTP client and main loop, configured through settings.
TEST_F(ApiTest, SharedGlobalReachesTheStandIn) {
  platform::Settings::set("platform.http_ca_file", peer::testCaFile());
  platform::MainLoop& main = platform::MainLoop::instance();
  main.setMainThread();
  WebApi api;
  int count = 0;
  bool onMain = false;
  LoginReply reply;
  ASSERT_EQ(api.login("13800138000", "secret-pass",
                      [&](bool success, const platform::Value& object) {
                        ++count;
                        onMain = main.isMainThread();
                        reply = WebApi::readLoginReply(success, object);
                      }),
            ApiError::kNone);
  ASSERT_TRUE(main.runUntil([&] { return count > 0; }, seconds(20)));
  main.runPending();
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(reply.code, LoginCode::kSignedIn);
}

}  // namespace
}  // namespace lantrel
