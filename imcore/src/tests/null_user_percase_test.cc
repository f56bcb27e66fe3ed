/*
 * Checks what callers get when they use an account that never logged in, and how error codes are
 * translated per API. The first case asks the context for an unknown user, receives a guard object
 * and runs a table of operations against it. Each row judges the returned value and any callback,
 * and the loop then looks for the matching log line. The second case swaps rows into the error
 * table and compares codes and texts before and after translation.
 */
#include <gtest/gtest.h>

#include <functional>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_guard.h"
#include "imcore/src/tests/support/log_capture.h"
#include "imcore/src/tests/support/scripted_env.h"
#include "platform/MainLoop.h"

namespace imcore {
namespace {

using testing::CountingClosure;

// Keeps the last code and text but counts every failure, so a row can tell one report from a
// repeated one.
struct Failures {
  int count = 0;
  int32_t code = 0;
  std::string text;
  void Add(int32_t c, const std::string& t) {
    ++count;
    code = c;
    text = t;
  }
};

// Forwards failures to a Failures object it does not own, which must outlive the callback. Done
// records nothing, so an operation that wrongly succeeded leaves count at 0 and its row fails.
class UploadCb final : public IImageUploadCallback {
 public:
  explicit UploadCb(Failures* f) : f_(f) {}
  void Done(const ImageUploadResult&) override {}
  void Fail(int32_t code, const std::string& text) override { f_->Add(code, text); }
  Failures* f_;
};

class DownloadCb final : public IApplyDownloadFileCallback {
 public:
  explicit DownloadCb(Failures* f) : f_(f) {}
  void Done(const std::vector<std::string>&) override {}
  void Fail(int32_t code, const std::string& text) override { f_->Add(code, text); }
  Failures* f_;
};

// Same scheme as UploadCb; the per-user detail is ignored, so rows see the code and text alone.
class BatchCb final : public IBatchOprCallback {
 public:
  explicit BatchCb(Failures* f) : f_(f) {}
  void Done() override {}
  void Fail(int32_t code, const std::string& text, const BatchOprDetail&) override {
    f_->Add(code, text);
  }
  Failures* f_;
};

TEST(NullUser, RefusesEveryOperation) {
  // Allocated once and never deleted, so the environment stays valid for as long as the
  // process-wide context may use it.
  static testing::ScriptedEnv* env = new testing::ScriptedEnv;
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  ctx.InitTarsk("", "", env, "2.5.4", "10421.10420");
  // Capture has to start before the lookup below, because the lookup itself writes the error line
  // being checked.
  auto log = testing::CaptureLog();
  std::shared_ptr<UserImp> guard = ctx.GetUserImp("never-logged-in");
  ASSERT_TRUE(guard->IsGuard());
  EXPECT_TRUE(log->WaitContains("GetUserImpl error: id=never-logged-in"));

  struct Row {
    const char* op;
    // Runs the operation; true when its answer is the null user's.
    std::function<bool(UserImp&)> check;
    // Function name of the "current user not login" line, or null when the operation is silent.
    const char* logged_as;
  };
  // Shared by the jobs of several rows and captured by reference, so it must outlive the table and
  // anything still queued. It is checked once more after the loop, which also covers PostIOTask,
  // whose row looks at the return value alone.
  bool job_ran = false;
  const Row rows[] = {
      {"ManualPush", [](UserImp& u) { return u.ManualPush("payload") == true; }, nullptr},
      {"CompressPic", [](UserImp& u) { return u.CompressPic("a", "b", 1) == 1; }, nullptr},
      {"PostTask",
       [&](UserImp& u) {
         return !u.PostTask(UserJob::Detached([&] { job_ran = true; })) && !job_ran;
       },
       "PostTask"},
      {"RunOnMainThread",
       [&](UserImp& u) { return !u.RunOnMainThread([&] { job_ran = true; }) && !job_ran; },
       "RunOnMainThread"},
      {"PostIOTask",
       [&](UserImp& u) { return !u.PostIOTask(UserJob::Detached([&] { job_ran = true; })); },
       nullptr},
      {"SubmitUploadTask",
       [](UserImp& u) {
         Failures f;
         UploadCb cb(&f);
         // Refusal is reported twice over: the return value 0 and exactly one Fail. The last call
         // passes no callback and must still return 0.
         return u.SubmitUploadTask("/tmp/p.png", &cb, 1) == 0 && f.count == 1 &&
                f.code == err::kNotLogin && f.text == "current user not login" &&
                u.SubmitUploadTask("/tmp/p.png", nullptr, 1) == 0;
       },
       "SubmitUploadTask"},
      {"ApplyDownloadFile",
       [](UserImp& u) {
         Failures f;
         DownloadCb cb(&f);
         return !u.ApplyDownloadFile(ApplyDownloadFileReq(), &cb) && f.count == 1 &&
                f.code == err::kNotLogin && f.text == "current user not login";
       },
       "ApplyDownloadFile"},
      {"SendMsgToMultiUsers",
       [](UserImp& u) {
         Failures f;
         BatchCb cb(&f);
         u.SendMsgToMultiUsers({"a", "b"}, nullptr, &cb);
         return f.count == 1 && f.code == err::kNotLogin;
       },
       "SendMsgToMultiUsers"},
      {"SSORequest",
       [](UserImp& u) {
         // The closure is handed over with new and not deleted here, so the row expects both one
         // failure and one release. Two releases, or none, would fail it.
         CountingClosure::Counts c;
         return !u.SSORequest("cmd", "", new CountingClosure(&c), 5) && c.failure == 1 &&
                c.code == err::kNotLogin && c.text == "current user not login" && c.release == 1;
       },
       "SSORequest"},
      {"HttpRequest",
       [](UserImp& u) {
         CountingClosure::Counts c;
         return !u.HttpRequest(1, "http://x", "", new CountingClosure(&c)) && c.failure == 1 &&
                c.code == err::kNotLogin && c.release == 1;
       },
       "HttpRequest"},
      {"sdk_app_id", [](UserImp& u) { return u.sdk_app_id() == 0; }, "sdk_app_id"},
      {"set_ip",
       [](UserImp& u) {
         // The setter must have no effect: the address is still empty when read back.
         u.set_ip("1.2.3.4");
         return u.ip().empty();
       },
       "set_ip"},
      {"set_a2",
       [](UserImp& u) {
         u.set_a2("secret");
         return u.a2().empty();
       },
       "set_a2"},
      {"SetAvInviteCallBack",
       [](UserImp& u) {
         // The guard has an invite callback of its own. After the attempt to replace it, the
         // getter must return that same object.
         auto own = u.GetAvInviteCallBack();
         u.SetAvInviteCallBack(new IAvInviteCallBack);
         return own && u.GetAvInviteCallBack() == own;
       },
       "SetAvInviteCallBack"},
      {"callbacks and getters",
       [](UserImp& u) {
         // The getters differ: notify, group update, id conversion and status manager are present
         // even for the guard, while the tips callback, own profile and file transfer are null.
         // The tips callback stays null although one was just set.
         u.SetGroupTipsEventCallback(new IGroupTipsEventCallback);
         return u.GetNotify() && u.GetGroupUpdateCallback() && !u.GetGroupTipsEventCallback() &&
                !u.GetSelfProfile() && !u.GetFileTranser() && u.GetIdCvt() && u.GetStatusMgr();
       },
       nullptr},
      {"sessions",
       [](UserImp& u) {
         return u.GetSessions().empty() && u.GetSessionCount() == 0 && !u.GetSession(0u) &&
                !u.GetSession(1, "p") && !u.NewSession(1, "p") && !u.DeleteSession(1, "p") &&
                !u.DeleteSessionAndMsgs(1, "p") && !u.DeleteGroupMsgs("g", 0, 1);
       },
       nullptr},
      {"transfers",
       [](UserImp& u) {
         u.CancelUploadTask(3);
         return u.CancelAllFalmoTask() == 0 && u.GetUploadProgress(3) == 0;
       },
       nullptr},
      {"InitUser",
       [](UserImp& u) {
         UserConfig config;
         return !u.InitUser(1, "t", "a", "x", "1", "", "", "", config, nullptr);
       },
       nullptr},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(row.check(*guard)) << row.op;
    if (row.logged_as) {
      // The brackets on both sides pin the whole function name, so a longer name ending in the
      // same word does not match. Rows with a null name are judged by their answer alone.
      EXPECT_TRUE(log->WaitContains("][" + std::string(row.logged_as) +
                                    "][IMCore]current user not login\n"))
          << row.op;
    }
  }
  // ManualPush answers true and writes a different line from the other operations, so it is looked
  // for here instead of through logged_as.
  EXPECT_TRUE(log->WaitContains("[ManualPush][IMCore]RecvMsg|2-IMBegin|Fail|msg=user not found"));
  EXPECT_TRUE(log->WaitContains("[imcore_user_guard:"));
  // A job posted to the main loop would not run until the loop does, so the checks inside the rows
  // cannot rule that out. Running the pending work first makes the final check meaningful.
  platform::MainLoop::instance().runPending();
  EXPECT_FALSE(job_ran);
}

TEST(ErrorTranslation, EmptyTableAndTestRows) {
  int32_t code = 10004;
  std::string text = "server text";
  // With no row for the API the call still returns true and leaves code and text as they were.
  EXPECT_TRUE(TranslateError("GroupCreate", &code, &text));
  EXPECT_EQ(code, 10004);
  EXPECT_EQ(text, "server text");

  // Rows are keyed by API name, then by incoming code, and give the new code and text. A code
  // missing under a listed API, such as 99 for GroupJoin, becomes 7000, whereas an API missing
  // altogether passes its code through.
  GetErrorTable().SetRowsForTesting(
      {{"GroupJoin", {{10013, {6100, "already member"}}, {10015, {6101, ""}}}}});
  struct {
    const char* api;
    int32_t code_in;
    int32_t code_out;
    const char* text_out;
  } rows[] = {
      {"GroupJoin", 10013, 6100, "already member"},
      {"GroupJoin", 10015, 6101, "server text"},  // an empty row text keeps the text
      {"GroupJoin", 99, 7000, "Unknown ERROR"},
      {"GroupQuit", 10013, 10013, "server text"},  // API without a row: unchanged
  };
  for (const auto& row : rows) {
    // Fresh copies for each row, because TranslateError rewrites both arguments in place.
    int32_t c = row.code_in;
    std::string t = "server text";
    EXPECT_TRUE(TranslateError(row.api, &c, &t));
    EXPECT_EQ(c, row.code_out) << row.api << " " << row.code_in;
    EXPECT_EQ(t, row.text_out) << row.api << " " << row.code_in;
  }
  // Puts the table back to empty, so these rows do not affect a later test in the same process.
  GetErrorTable().SetRowsForTesting({});
}

}  // namespace
}  // namespace imcore
