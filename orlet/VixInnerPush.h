#pragma once
// The SDK's push handling and inner services:
// - `VixInnerPush::InitPushConfig` registers the listener of "im_open_push.msg_push" (the
//   core-present or the core-less one) and the user-status adapter with its four handlers;
// - the two push listeners (payload: 4-byte big-endian length, then a msg_push ReqBody); a
//   payload that is shorter, does not parse or carries no message is dropped unacknowledged
//   and never reaches the core;
// - `VixInnerRunloop`, the SDK's run-loop thread "VixInnerThread";
// - `VixInnerQuality`, report items into the core's report store;
// - `VixInnerHttpsDelegate`, the trust policy of the SDK's HTTPS requests.
//
// Log-upload push (subtype 0x22, core-less listener): each `days` entry uploads
// "<log folder><tag>_<day>.log"; days and tags are limited to [A-Za-z0-9_-], and a `file_path`
// (under the home folder) is taken only when its real path lies inside the log folder. Entries
// failing these checks are logged and skipped.
//
// Threads: listeners run on "harlsafethread" (the core-present one moves to the core's task
// thread); status handlers on the main loop.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "harl/OMBRASDK/OmbraProtocols.h"

namespace platform {
class RunLoopThread;
class HttpClient;
struct HttpRequest;
struct HttpResult;
}  // namespace platform

namespace orlet {

class VixManager;
struct VixInnerReportItem;

class VixInnerPush {
 public:
  static constexpr const char* kPushCmd = "im_open_push.msg_push";
  static VixInnerPush& sharedInstance();
  void InitPushConfig();

  // The status handlers (main loop).
  static void onRegSucc(const std::string& identifier);
  static void onForceOffline(const std::string& identifier);
  static void onRegFail(const std::string& identifier, int32_t code, const std::string& text);
  static void onUserSigExpired(const std::string& identifier);

 private:
  VixInnerPush() = default;
};

class VixInnerIMAVPushListener final : public harl::OmbraPushListenerProtocol {
 public:
  void onPushSucc(const platform::Bytes& body, const std::string& cmd,
                  const std::optional<std::string>& identifier) override;
  void onPushFail(int reason) override;
};

class VixInnerAVPushListener final : public harl::OmbraPushListenerProtocol {
 public:
  void onPushSucc(const platform::Bytes& body, const std::string& cmd,
                  const std::optional<std::string>& identifier) override;
  void onPushFail(int reason) override;
  // `body`: the ReqBody without the length prefix.
  static void checkUploadLogFileMsg(const std::string& body, const std::string& identifier);
};

// If `payload` is a msg_push of type 734, its body content.
std::optional<std::string> avContentOf(const std::string& reqBody);

class VixInnerRunloop {
 public:
  static constexpr const char* kThreadName = "VixInnerThread";
  // Made and started on first call.
  static VixInnerRunloop& instance();
  // Starts the thread and registers its stop with the process's end (stage kMessaging), unless
  // that stop ran: then nothing starts.
  void start();
  // The stop: the tasks queued run, the thread is joined; true when it ended.
  bool end();
  // Nullptr before `start`.
  platform::RunLoopThread* thread();
  const char* getThreadName() const { return kThreadName; }
  bool post(std::function<void()> task);
  // Inline when called on the thread itself.
  bool postAndWait(std::function<void()> task);

 private:
  VixInnerRunloop() = default;
  std::mutex mu_;
  std::unique_ptr<platform::RunLoopThread> thread_;  // guarded by mu_, never reset
  bool ended_ = false;                               // guarded by mu_
};

class VixInnerQuality {
 public:
  static void ReportEvent(VixInnerReportItem* item);
};

// Requests go to server addresses and carry the real host name in their "host" header. The
// certificate is verified against that name (or the URL's host without the header), with the
// name mapped to the URL's address; verification is always on, and a failed check cancels
// the request (kTls).
class VixInnerHttpsDelegate {
 public:
  struct Plan {
    std::string url;                             // the URL with the name in place of the address
    std::string verifyName;                      // the name the certificate must carry
    std::map<std::string, std::string> hostMap;  // name → address (empty when the same)
  };
  static VixInnerHttpsDelegate& sharedInstance();
  static Plan plan(const platform::HttpRequest& request);

  // Sends through a client trusting the system store plus `extraCaFile`.
  void send(platform::HttpRequest request, std::function<void(std::function<void()>)> poster,
            std::function<void(platform::HttpResult)> completion);
  void setExtraCaFile(const std::string& path);
  // The stop at the process's end (stage kMessaging, registered with the first client): every
  // client goes, its pending requests answered kCancelled through their posters, and its worker
  // is joined; a later send is answered kCancelled at once on the calling thread.
  bool end();

 private:
  VixInnerHttpsDelegate() = default;
  std::mutex mu_;
  std::string extraCa_;                                                   // guarded by mu_
  std::map<std::string, std::unique_ptr<platform::HttpClient>> clients_;  // guarded by mu_
  bool endRegistered_ = false;                                            // guarded by mu_
  bool ended_ = false;                                                    // guarded by mu_
};

}  // namespace orlet
