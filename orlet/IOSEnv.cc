#include "orlet/IOSEnv.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <thread>

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user.h"
#include "orlet/OrletSettings.h"
#include "orlet/VixInnerPush.h"
#include "orlet/VixManager.h"
#include "orlet/VixSdkServices.h"
#include "platform/Http.h"
#include "platform/MainLoop.h"
#include "platform/ProcessEnd.h"
#include "platform/RunningThreads.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"

namespace orlet {

namespace {

thread_local std::string tCurrentLabel;

std::string homeFolder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

std::optional<std::string> envRealPath(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

bool insideLogFolder(const std::string& path, const std::string& folder) {
  const std::optional<std::string> rp = envRealPath(path), rf = envRealPath(folder);
  if (!rp || !rf) return false;
  const std::string prefix = *rf == "/" ? *rf : *rf + "/";
  return rp->size() > prefix.size() && rp->compare(0, prefix.size(), prefix) == 0;
}

std::string frame(const std::string& body) {
  const uint32_t n = static_cast<uint32_t>(body.size() + 4);
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
  out += body;
  return out;
}

bool userGone(const std::string& identifier) {
  std::shared_ptr<imcore::IMCoreUser> user = imcore::IMCoreCtx::GetInstance().GetUser(identifier);
  return !user || user->IsGuard();
}

// On the bridge queue: a command nothing answers.
void sendUnanswered(const std::string& identifier, const std::string& cmd, const std::string& body,
                    int32_t timeout_s) {
  std::shared_ptr<OrletAccessLayer> access = orletAccessLayer();
  if ((!access || !access->isConnected()) && cmd == "im_open_msg.c2cramble") {
    OrletLog(1, "SSORequest but no network: " + cmd);
    return;
  }
  OrletLog(4, "SSORequest " + cmd);
  if (access) access->sendMsgWithID(identifier, cmd, frame(body), timeout_s);
}

}  // namespace

IOSEnv& IOSEnv::instance() {
  // Kept for the life of the process: closures answered from late threads still find it.
  static IOSEnv* env = new IOSEnv();
  return *env;
}

platform::SerialQueue& IOSEnv::bridgeQueue() {
  static platform::SerialQueue* queue = [] {
    auto* made = new platform::SerialQueue("IMCoreImpl");
    if (!platform::ProcessEnd::process().add(platform::EndStage::kMessaging,
                                             "messaging SDK bridge \"IMCoreImpl\"",
                                             [] { return instance().endForProcess(); })) {
      made->shutdown();
    }
    return made;
  }();
  return *queue;
}

bool IOSEnv::endForProcess() {
  std::lock_guard<std::mutex> once(endMu_);
  if (endRan_) return endJoined_;
  endRan_ = true;
  // The core's queues send through the bridge: they stop first, and with them this
  // environment's threads.
  const bool coreJoined = imcore::IMCoreCtx::GetInstance().EndForProcess();
  ending_.store(true);
  const bool bridgeJoined = bridgeQueue().shutdown();
  for (imcore::EnvRequestClosure* closure : pending_.TakeAll()) {
    closure->OnFailure(err::kNotLogin, err::kNotInitOrNotLoginText);
    closure->Release();
  }
  endJoined_ = coreJoined && bridgeJoined;
  return endJoined_;
}

void IOSEnv::toBridge(std::function<void()> job, std::function<void()> refused) {
  if (!bridgeQueue().post(std::move(job))) refused();
}

void IOSEnv::toMain(std::function<void()> job) {
  if (ending_.load()) {
    job();
  } else {
    platform::MainLoop::postToMain(std::move(job));
  }
}

const std::string& IOSEnv::currentThreadLabel() { return tCurrentLabel; }

size_t IOSEnv::pendingCountForTesting() { return pending_.size(); }

void IOSEnv::flushForTesting() {
  bridgeQueue().postAndWait([] {});
}

bool IOSEnv::HttpRequest(const std::string& identifier, int32_t method, const std::string& url,
                         const std::string& body, imcore::EnvRequestClosure* closure) {
  auto refused = [closure] {
    if (!closure) return;
    closure->OnFailure(err::kNotLogin, err::kNotInitOrNotLoginText);
    closure->Release();
  };
  toBridge(
      [method, url, body, closure] {
        platform::HttpRequest request;
        request.url = url;
        request.timeout = std::chrono::seconds(30);
        // The reply is read into memory: it stops at the bound, whatever the server streams.
        RegisterOrletSettings();
        const std::int64_t bound = platform::Settings::getInt(kHttpMaxBodyBytesSetting);
        request.maxBodyBytes = bound > 0 ? static_cast<std::uint64_t>(bound) : 0;
        if (method == 1) {
          request.method = "POST";
          request.body = body;
        }
        VixInnerHttpsDelegate::sharedInstance().send(
            std::move(request), [](std::function<void()> f) { f(); },
            [closure](platform::HttpResult result) {
              if (!closure) return;
              if (result.error != platform::HttpError::kNone) {
                closure->OnFailure(kHttpFail, result.errorText.empty()
                                                  ? platform::httpErrorText(result.error)
                                                  : result.errorText);
              } else if (result.response.status == 200) {
                closure->OnSuccess(result.response.body);
              } else {
                closure->OnFailure(kHttpFail, std::string(err::kHttpFailText) + " " +
                                                  std::to_string(result.response.status));
              }
              closure->Release();
            });
      },
      refused);
  return true;
}

int32_t IOSEnv::SSORequest(const std::string& identifier, const std::string& cmd,
                           const std::string& body, imcore::EnvRequestClosure* closure,
                           int32_t timeout_s) {
  if (!closure) {
    toBridge(
        [identifier, cmd, body, timeout_s] { sendUnanswered(identifier, cmd, body, timeout_s); },
        [] {});
    return 0;
  }
  // In the table from here on, on the asking thread: a logout's refusal that runs before the hop
  // to the bridge answers it, and the hop then sends nothing.
  const RequestId id = pending_.Add(closure, identifier, cmd);
  if (id == 0) return 0;  // handed over twice: sent once
  toBridge([this, id, identifier, cmd, body,
            timeout_s] { sendSSO(id, identifier, cmd, body, timeout_s); },
           [this, id] {
             if (imcore::EnvRequestClosure* refused = pending_.Take(id)) {
               refused->OnFailure(err::kNotLogin, err::kNotInitOrNotLoginText);
               refused->Release();
             }
           });
  return 0;
}

void IOSEnv::sendSSO(RequestId id, const std::string& identifier, const std::string& cmd,
                     const std::string& body, int32_t timeout_s) {
  // Refused meanwhile (a logout's refusal): its caller has heard 6014, and nothing is sent.
  if (!pending_.Holds(id)) return;
  std::shared_ptr<OrletAccessLayer> access = orletAccessLayer();
  if ((!access || !access->isConnected()) && cmd == "im_open_msg.c2cramble") {
    OrletLog(1, "SSORequest but no network: " + cmd);
    arrive(id, {false, "", kNoNetwork, kNoNetworkText});
    return;
  }
  OrletLog(4, "SSORequest " + cmd);
  std::shared_ptr<VixSdkServices> services = vixSdkServices();
  if (!services) {
    // No SDK request class: answer as it does for a request it cannot send.
    arrive(id, {false, "", err::kNotLogin, err::kNotInitOrNotLoginText});
    return;
  }
  // The link keeps these callbacks until its reply or time-out, maybe long after a logout
  // refused the request: they hold its number, which then finds nothing.
  services->request(
      identifier, cmd, frame(body), timeout_s,
      [this, id](const std::string& reply) {
        arrive(id, {true, reply, 0, ""});
      },
      [this, id](int32_t code, const std::string& text) {
        arrive(id, {false, "", code, text});
      });
}

void IOSEnv::arrive(RequestId id, imcore::PendingAnswers::Answer answer) {
  // A second answer, or one for a request the logout refused, is dropped here.
  if (!pending_.Arrive(id, std::move(answer))) {
    OrletLog(4, "SSORequest answer of request " + std::to_string(id) +
                    " dropped: refused at a logout, or answered already");
    return;
  }
  toMain([this, id] {
    if (std::optional<imcore::PendingAnswers::Arrived> arrived = pending_.TakeArrived(id)) {
      deliver(std::move(*arrived));
    }
  });
}

// The closure has left the table; it is answered and released outside every lock, since an
// answer may start the next request.
void IOSEnv::deliver(imcore::PendingAnswers::Arrived arrived) {
  imcore::EnvRequestClosure* closure = arrived.closure;
  if (userGone(arrived.identifier)) {
    // No user of that identifier is signed in: the request was asked for none, or reached the
    // table only after its user's logout ran out of time. Its caller hears 6014, as for any
    // request without a user. The core's failure jobs find their request by its number or their
    // user by identifier: a task that went with its user is not found and nothing runs, and a
    // job posted to a user that is gone is refused by the null user, whose drop answers the
    // caller 6014, once.
    closure->OnFailure(err::kNotLogin, err::kNotLoginText);
    closure->Release();
    return;
  }
  const imcore::PendingAnswers::Answer& answer = arrived.answer;
  if (!answer.ok) {
    OrletLog(1, arrived.command + " fail SSORequest code=" + std::to_string(answer.code) +
                    " err=" + answer.text);
    closure->OnFailure(answer.code, answer.text);
  } else if (answer.body.size() < 4) {
    OrletLog(1, "SSORequest answer too short: " + std::to_string(answer.body.size()));
    closure->OnFailure(err::kParseRsp, err::kParseRspText);
  } else {
    closure->OnSuccess(answer.body.substr(4));
  }
  closure->Release();
}

size_t IOSEnv::HandOverAnswers(const std::string& identifier) {
  std::vector<imcore::PendingAnswers::Arrived> arrived = pending_.TakeArrivedOf(identifier);
  for (imcore::PendingAnswers::Arrived& a : arrived) deliver(std::move(a));
  return arrived.size();
}

int32_t IOSEnv::RefuseUnanswered(const std::string& identifier, bool with_arrived) {
  std::optional<std::vector<imcore::EnvRequestClosure*>> unanswered =
      pending_.TakeUnansweredOf(identifier, with_arrived);
  if (!unanswered) return -1;
  for (imcore::EnvRequestClosure* closure : *unanswered) {
    closure->OnFailure(err::kNotLogin, err::kNotLoginText);
    closure->Release();
  }
  return static_cast<int32_t>(unanswered->size());
}

bool IOSEnv::StartThread(imcore::Closure<imcore::ThreadEntry>* closure) {
  joinReleasedThreads();
  const uint32_t number = threadCounter_.fetch_add(1);
  const std::string label = kThreadLabelPrefix + std::to_string(number);
  std::unique_lock<std::mutex> lock(threadsMu_);
  if (threadsClosed_) {
    lock.unlock();
    closure->Release();
    return false;
  }
  // The worker reports itself under the same lock, so never before it is listed.
  threads_[number].thread = std::thread([this, number, label, closure] {
    tCurrentLabel = label;
    platform::RunningThread running(label);
    platform::setCurrentThreadName(label);
    closure->Run();
    {
      std::lock_guard<std::mutex> done(threadsMu_);
      auto it = threads_.find(number);
      if (it != threads_.end()) it->second.returned = true;
    }
    closure->Release();
    std::lock_guard<std::mutex> done(threadsMu_);
    releasedThreads_.push_back(number);
    threadsCv_.notify_all();
  });
  return true;
}

bool IOSEnv::holdsThreadForTesting(uint32_t number) {
  std::lock_guard<std::mutex> lock(threadsMu_);
  return threads_.count(number) != 0;
}

std::vector<std::thread> IOSEnv::takeReleasedThreadsLocked() {
  std::vector<std::thread> released;
  for (uint32_t number : releasedThreads_) {
    auto it = threads_.find(number);
    if (it == threads_.end()) continue;
    released.push_back(std::move(it->second.thread));
    threads_.erase(it);
  }
  releasedThreads_.clear();
  return released;
}

size_t IOSEnv::joinReleasedThreads() {
  std::vector<std::thread> released;
  {
    std::lock_guard<std::mutex> lock(threadsMu_);
    released = takeReleasedThreadsLocked();
  }
  // Each has only its return left.
  for (std::thread& t : released) t.join();
  return released.size();
}

void IOSEnv::JoinFinishedThreads() {
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(threadsMu_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (!it->second.returned || it->second.thread.get_id() == std::this_thread::get_id()) {
        ++it;
        continue;
      }
      finished.push_back(std::move(it->second.thread));
      it = threads_.erase(it);
    }
  }
  // Each has at most the release of its closure left (a stopped queue's, or a user's end).
  for (std::thread& t : finished) t.join();
}

bool IOSEnv::EndThreads(std::chrono::milliseconds grace) {
  const std::thread::id self = std::this_thread::get_id();
  std::vector<std::thread> released;
  bool allReleased;
  {
    std::unique_lock<std::mutex> lock(threadsMu_);
    threadsClosed_ = true;
    // Released: only the thread's return is left (the worker lists itself last of all).
    auto allDone = [&] {
      for (const auto& [number, worker] : threads_) {
        if (worker.thread.get_id() == self) continue;
        if (std::find(releasedThreads_.begin(), releasedThreads_.end(), number) ==
            releasedThreads_.end()) {
          return false;
        }
      }
      return true;
    };
    allReleased = threadsCv_.wait_for(lock, grace, allDone);
    released = takeReleasedThreadsLocked();
  }
  for (std::thread& t : released) t.join();
  return allReleased;
}

bool IOSEnv::RunOnMainThread(imcore::Closure<imcore::RunClosure>* closure) {
  if (ending_.load()) {
    closure->Release();  // refused: the core runs an answer itself
    return false;
  }
  platform::MainLoop::postToMain([closure] {
    closure->Run();
    closure->Release();
  });
  return true;
}

int32_t IOSEnv::UploadLogFile(const std::string& identifier,
                              const imcore::UploadLogFileOpts& opts) {
  bridgeQueue().post([identifier, opts] {
    const std::string finalPath =
        opts.relative_path.empty() ? opts.file_path : homeFolder() + "/" + opts.relative_path;
    OrletLog(4, "upload log " + opts.ToString() + "  finalpath: " + finalPath);
    // Whichever path the service's request named, only a file inside the log folder leaves.
    if (!insideLogFolder(finalPath, VixManager::sharedInstance().getLogPath())) {
      OrletLog(2, "upload log: path outside the log folder, skipped");
      return;
    }
    if (auto services = vixSdkServices()) {
      services->uploadLogFile(identifier, finalPath, opts.tag, opts.log_id,
                              opts.log_size == 0 ? 10u : static_cast<uint32_t>(opts.log_size));
    }
  });
  return 0;
}

}  // namespace orlet
