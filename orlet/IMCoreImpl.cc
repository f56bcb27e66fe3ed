/*
 * Moves old message stores out of the cache folder, starts the core and runs the logged-in user in
 * it. initTarsk has to come first: it creates the data folder and starts the core that the rest
 * reaches through its singleton. initUser then moves the user's databases, hands over application
 * info and options, and attaches the group sinks; logoutSdk ends that user. Calls work on copies
 * of the configuration, while the notification handler and group sinks hold shared_.
 */
#include "orlet/IMCoreImpl.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user.h"
#include "orlet/IOSEnv.h"
#include "orlet/InitHandler.h"
#include "orlet/ListenerAdapters.h"
#include "orlet/NotifyHandler.h"
#include "orlet/OrletErrors.h"
#include "orlet/VixManagerImpl.h"
#include "orlet/VixSdkServices.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/MainLoop.h"
#include "platform/Paths.h"

namespace orlet {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFriendFlagsDefault = 0xFFFFFFFFull;
constexpr uint64_t kMemberFlagsDefault = 0xFFFFFFFFull;
constexpr uint64_t kGroupFlagsDefault = 0xFFFFFFFFFFFF7FFFull;  // every bit but bit 15
// Seven days: 7 * 86400.
constexpr uint64_t kLogKeepSeconds = 604800;
constexpr int32_t kLogCleanMax = 20;

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void moveFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) {
    // Another file system: copy, the source is removed below.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  }
}

// Moves `name` with its "-shm" and "-wal" files from `from` to `to` when the source exists and
// the target does not; errors leave files in place.
void moveStore(const std::string& from, const std::string& to, const std::string& name,
               bool logMove) {
  const std::string src = from + "/" + name;
  const std::string dst = to + "/" + name;
  // An existing target wins, so the move happens once: later calls find dst and leave whatever is
  // in the cache folder alone.
  if (!exists(src) || exists(dst)) return;
  if (logMove) OrletLog(2, "move db.store from " + src + " to " + dst);
  static constexpr const char* kSuffixes[] = {"", "-shm", "-wal"};
  // SQLite can hold recent commits in "-wal" until a checkpoint, so the database has to travel
  // with its side files or those commits are lost.
  for (const char* s : kSuffixes) {
    if (exists(src + s)) moveFile(src + s, dst + s);
  }
  for (const char* s : kSuffixes) {
    std::error_code ec;
    fs::remove(src + s, ec);
  }
}

std::shared_ptr<imcore::IMCoreUser> userOf(const std::string& identifier) {
  return imcore::IMCoreCtx::GetInstance().GetUser(identifier);
}

}  // namespace

void VixInnerReportItem::BeginEvent() {
  startMs = static_cast<uint64_t>(imcore::IMCoreCtx::GetInstance().clock().wallMs());
}

void VixInnerReportItem::EndEvent() {
  endMs = static_cast<uint64_t>(imcore::IMCoreCtx::GetInstance().clock().wallMs());
}

std::string VixIMCoreImpl::cachesFolder() { return platform::Paths::cacheDir(); }

// Read afresh on each call, so dbPath has to be settled before initTarsk: a later change would
// send the user's databases to a folder the core was not started with.
std::string VixIMCoreImpl::dataFolder() {
  std::shared_ptr<VixSdkServices> services = vixSdkServices();
  std::string dbPath = services ? services->dbPath() : std::string();
  if (!dbPath.empty()) return dbPath;
  return platform::Paths::join(platform::Paths::dataDir(), "com_morvane_orlet_data");
}

int32_t VixIMCoreImpl::initTarsk() {
  const std::string caches = cachesFolder();
  const std::string data = dataFolder();
  std::error_code ec;
  if (!fs::is_directory(data, ec)) fs::create_directories(data, ec);  // errors ignored
  // Has to precede InitTarsk, which is given the same folder: a store already created there would
  // make moveStore skip the old one.
  moveStore(caches, data, "report_v5.msgstore", false);
  const std::string build = std::to_string(kBuild) + "." + std::to_string(kSubBuild);
  imcore::IMCoreCtx::GetInstance().InitTarsk("", data, &IOSEnv::instance(), kSdkVersion, build);
  return 0;
}

std::string VixIMCoreImpl::getVersion() {
  return imcore::IMCoreCtx::GetInstance().GetVersion(kBuild) + "." + std::to_string(kSubBuild);
}

void VixIMCoreImpl::ReportEvent(VixInnerReportItem* item) {
  if (!item) return;
  if (item->endMs == 0) item->EndEvent();
  imcore::SdkReportItem report;
  report.event_id = item->event;
  report.code = item->code;
  report.desc = item->desc;
  report.start_ms = item->startMs;
  report.end_ms = item->endMs;
  imcore::IMCoreCtx::GetInstance().AddEvent(report);
}

void VixIMCoreImpl::ReportSimulateIDFA(const std::string& idfa) {
  if (idfa.empty()) return;
  imcore::DeviceId id;
  id.id4 = idfa;
  imcore::IMCoreCtx::GetInstance().ReportStoreOp(id);
}

// userConfig_ is declared before shared_, so it is copied from the parameter before the parameter
// is moved from; swapping the two members in the header would leave userConfig_ with a moved-from
// value.
VixIMCoreImpl::VixIMCoreImpl(VixUserConfig userConfig, VixInnerUser user)
    : userConfig_(userConfig),
      shared_(std::make_shared<VixSharedUserConfig>(std::move(userConfig))),
      user_(std::move(user)) {
  VixManagerImpl::sharedInstance();
}

// Has to run before the core opens the user's store. Two names are tried, the plain identifier for
// v4 and its bytes in hex for v5: for "ab" these are "ab_v4.msgstore" and "6162_v5.msgstore".
void VixIMCoreImpl::moveDBToDocDir() {
  const VixUserConfig config = userConfig();
  if (!config.currentUser) return;
  const std::string caches = cachesFolder();
  const std::string data = dataFolder();
  const std::string& id = *config.currentUser;
  moveStore(caches, data, id + "_v4.msgstore", true);
  moveStore(caches, data, platform::crypto::hexLower(id.data(), id.size()) + "_v5.msgstore", true);
}

imcore::UserConfig VixIMCoreImpl::buildUserOptions(const VixUserConfig& c) {
  imcore::UserConfig o;
  o.storage = c.enableStorage;
  o.auto_report = c.enableAutoReport;
  o.read_receipt = c.enableReadReceipt;
  o.recent_contact = c.enableRecnetContact;
  o.recent_contact_notify = c.enableRecnetContactNotify;
  o.friend_enable = c.enableFriendProxy;
  o.friend_flags = kFriendFlagsDefault;
  if (c.frdSetting) {
    o.friend_flags = c.frdSetting->friendFlags;
    o.friend_custom_tags = c.frdSetting->friendCustom;
    // The core takes one tag list: friendCustom {a} and userCustom {b, c} become {a, b, c}.
    o.friend_custom_tags.insert(o.friend_custom_tags.end(), c.frdSetting->userCustom.begin(),
                                c.frdSetting->userCustom.end());
  }
  o.group_enable = c.enableGroupAss;
  o.member_flags = kMemberFlagsDefault;
  o.group_flags = kGroupFlagsDefault;
  if (c.grpSetting) {
    o.member_flags = c.grpSetting->memberFlags;
    o.member_custom_tags = c.grpSetting->memberCustom;
    o.group_flags = c.grpSetting->groupFlags;
    o.group_custom_tags = c.grpSetting->groupCustom;
  }
  // The cache adapters are built on the listeners of this configuration copy, so a listener object
  // set after login does not reach them, unlike what goes through shared_.
  if (c.friendshipProxyListener)
    o.friend_listener = std::make_shared<FriendshipProxyListenerImpl>(c.friendshipProxyListener);
  if (c.groupAssListener)
    o.group_listener = std::make_shared<GroupAssistantCallback>(c.groupAssListener);
  return o;
}

// Returns 0 on every path; the outcome comes only through succ or fail.
int32_t VixIMCoreImpl::initUser(const std::string& tinyid, Success succ, Failure fail) {
  const VixUserConfig config = userConfig();
  const VixInnerUser inner = user();
  if (!config.currentUser) {
    platform::MainLoop::postToMain([fail] {
      if (fail) fail(err::kNotLogin, err::kNotLoginText);
    });
    return 0;
  }
  moveDBToDocDir();

  std::shared_ptr<VixSdkServices> services = vixSdkServices();
  std::shared_ptr<OrletAccessLayer> access = orletAccessLayer();
  imcore::IMCoreCtx& ctx = imcore::IMCoreCtx::GetInstance();

  imcore::AppInfo info;
  info.platform = 3;
  if (access) {
    const std::string appid = access->getHarlAppid();
    char* end = nullptr;
    // The whole text has to parse: "1400" gives 1400, while "14x" stops at the x and gives 0, as
    // does an empty one.
    unsigned long v = std::strtoul(appid.c_str(), &end, 10);
    info.framework_app_id = (!appid.empty() && end && *end == '\0') ? static_cast<uint32_t>(v) : 0;
    info.time_offset_s = static_cast<int64_t>(access->getServerTimeDiff());
  }
  const std::string logPath = services ? services->getLogPath() : std::string();
  info.log_path = logPath;
  info.image_cache_dir = cachesFolder() + "/image/";
  platform::Paths::makeDirs(info.image_cache_dir);
  info.print_log = services && services->getIsLogPrintEnabled();
  ctx.SetAppInfo(info);

  if (services) {
    const std::string video = services->getVideoCachePath();
    if (!video.empty()) {
      std::error_code ec;
      // The folder is emptied at each login, subfolders included, so nothing that must outlast a
      // session may be kept under this path.
      fs::remove_all(video, ec);
      fs::create_directories(video, ec);
    }
  }

  const std::string identifier = *config.currentUser;
  imcore::UserConfig options = buildUserOptions(config);
  // Takes shared_ rather than the copy, so that a configuration set through setUserConfig while
  // the user is running reaches the handler.
  options.notify = NotifyHandler::make(shared_, identifier);
  auto* handler = new InitHandler(
      [succ, logPath] {
        if (succ) succ();
        imcore::IMCoreCtx& c = imcore::IMCoreCtx::GetInstance();
        c.ClearLog(logPath, static_cast<uint64_t>(c.clock().wallMs() / 1000), kCoreLogPrefix,
                   kLogKeepSeconds, kLogCleanMax);
      },
      [fail](int32_t code, const std::string& text) {
        if (fail) fail(code, text);
      });
  // The user is started with inner.identifier, while the lookup below and logoutSdk use
  // currentUser, so the two have to be equal for the sinks to reach this user.
  bool ok = ctx.InitUser(inner.sdkAppId, inner.accoutType, inner.appidAt3rd, inner.identifier,
                         tinyid, inner.a2, "", cachesFolder(), options, handler);
  // Whatever InitUser answered: a user that did start gets the group-event sinks and its video
  // cache (the null user drops them).
  std::shared_ptr<imcore::IMCoreUser> user = userOf(identifier);
  user->SetGroupUpdateCallback(new VixInnerGroupUpdateCallback(shared_));
  user->SetGroupTipsEventCallback(new VixInnerGroupTipsEventCallback(shared_));
  user->SetVideoCachePath(services ? services->getVideoCachePath() : std::string());
  // Cache files of uploads (a voice or file given as bytes, a video joined with its snapshot)
  // are written in a folder only this account can read.
  if (std::shared_ptr<imcore::IFileTransfer> transfer = user->GetFileTranser()) {
    const std::string uploads = cachesFolder() + "/upload/";
    platform::Paths::makeDirs(uploads, 0700);
    transfer->SetCacheDir(uploads);
  }
  // The handler is still used in this case, so it must outlive a refused InitUser; the failure
  // goes through it to the caller's fail.
  if (!ok) {
    // The core reports nothing when the user's store cannot be opened.
    platform::MainLoop::postToMain([handler] { handler->Fail(kDbFailed, kDbFailedText); });
  }
  return 0;
}

void VixIMCoreImpl::loginSyncMsg() { userOf(currentIdentifier())->LoginSyncMsg(); }

// Passes on what follows the 4-byte prefix without comparing the prefix to the size: 10 bytes give
// a 6-byte body, exactly 4 an empty one. Returns 1 when the core takes it, 0 when it refuses or
// the packet is short.
int32_t VixIMCoreImpl::manualPush(const std::string& packet) {
  if (packet.size() < 4) {
    OrletLog(1,
             "manualPush: packet shorter than its length prefix: " + std::to_string(packet.size()));
    return 0;
  }
  return userOf(currentIdentifier())->ManualPush(packet.substr(4)) ? 1 : 0;
}

void VixIMCoreImpl::runOnTaskThread(std::function<void()> block) {
  // The block answers nobody: dropped at logout, it is simply not run.
  userOf(currentIdentifier())->PostTask(imcore::UserJob::Detached(block ? std::move(block) : [] {
  }));
}

// Does nothing without a current user. Tasks are cancelled and the friend list cleared before
// UnInitUser, while the core still has the user. The configuration keeps its currentUser until
// setUserConfig changes it.
void VixIMCoreImpl::logoutSdk() {
  const std::string identifier = currentIdentifier();
  if (identifier.empty()) return;
  std::shared_ptr<imcore::IMCoreUser> user = userOf(identifier);
  user->CancelAllFalmoTask();
  if (imcore::IFriendshipManager* fm = user->GetFriendShipMgr()) fm->ClearFriendList();
  imcore::IMCoreCtx::GetInstance().UnInitUser(identifier);
}

}  // namespace orlet
