// The media elements' downloads: the URLs are the record's own (download flag 2) or applied
// for through the core user of `selfIdentifier`, then fetched by the resource downloader.
#include <memory>

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user.h"
#include "orlet/CallbackAdapters.h"
#include "orlet/OMCustomLogger.h"
#include "orlet/OrletErrors.h"
#include "orlet/VixElems.h"
#include "orlet/VixIMCoreWapper.h"
#include "orlet/VixMessageResourceDownloader.h"
#include "platform/MainLoop.h"

namespace orlet {

namespace {

constexpr int32_t kElemDownloadIllegal = 6021;
constexpr const char* kElemUuidIllegalText = "uuid illegal, cannot download";
constexpr const char* kElemNoUrlText = "cannot download";
constexpr int32_t kElemUrlsGiven = 2;  // downloadFlag: the record's own URLs are used

// One row of the media kinds: report event, file type applied for, log texts.
struct ElemDownloadKind {
  int32_t event;
  int32_t fileType;
  const char* badUuidLog;
  const char* urlsLog;  // nullptr: none
  int32_t urlsLogLevel;
};

constexpr ElemDownloadKind kSoundToFileKind{6, 3, "get sound err: invalid uuid", nullptr, 3};
constexpr ElemDownloadKind kSoundToDataKind{6, 3, "get sound err: invalid uuid",
                                            "get sound urls to data succ", 4};
constexpr ElemDownloadKind kFileToFileKind{16, 1, "get file err: invalid uuid",
                                           "get file urls to file succ", 3};
constexpr ElemDownloadKind kFileToDataKind{16, 1, "get file err: invalid uuid",
                                           "get file urls to data succ", 3};
constexpr ElemDownloadKind kVideoKind{8, 2, "get video err: invalid uuid",
                                      "get video urls to file succ", 3};
constexpr ElemDownloadKind kSnapshotKind{8, 0, "get snapshot err: invalid uuid",
                                         "get snapshot urls to file succ", 3};

// What one download asks for; exactly one of `toFile` / memory.
struct ElemDownloadAsk {
  std::string uuid;
  std::string self;
  int32_t businessId = 0;
  int32_t downloadFlag = 0;
  std::vector<std::string> urls;
  bool toFile = true;
  std::string path;
};

VixMessageResourceDownloader::ReportItem ElemReportItem(int32_t event) {
  auto item = std::make_shared<VixInnerReportItem>();
  item->event = event;
  item->BeginEvent();
  return item;
}

void ElemStartFetch(const ElemDownloadAsk& ask, std::vector<std::string> urls,
                    const VixMessageResourceDownloader::ReportItem& item, const VixElemSucc& succ,
                    const VixElemDataSucc& dataSucc, const VixElemFail& fail) {
  std::vector<std::string> list = VixMessageResourceDownloader::addHTTPUrl(urls);
  if (ask.toFile) {
    VixMessageResourceDownloader::getToFile(ask.path, std::string(), std::move(list), 0, item,
                                            VixDownloadError{}, succ, fail);
  } else {
    VixMessageResourceDownloader::getData(std::move(list), std::string(), 0, item,
                                          VixDownloadError{}, dataSucc, fail);
  }
}

void ElemDownload(const ElemDownloadKind& kind, ElemDownloadAsk ask, VixElemSucc succ,
                  VixElemDataSucc dataSucc, VixElemFail fail) {
  auto item = ElemReportItem(kind.event);
  if (ask.uuid.empty() || ask.self.empty()) {
    VixLogf(3, "%s", kind.badUuidLog);
    item->code = kElemDownloadIllegal;
    VixIMCoreWapper::ReportEvent(item.get());
    if (fail) fail(kElemDownloadIllegal, kElemUuidIllegalText);
    return;
  }
  if (ask.downloadFlag == kElemUrlsGiven) {
    ElemStartFetch(ask, ask.urls, item, succ, dataSucc, fail);
    return;
  }
  imcore::ApplyDownloadFileReq req;
  req.value1 = ask.businessId;
  req.value2 = ask.downloadFlag;
  req.file_type = kind.fileType;
  req.uuid = ask.uuid;
  auto onUrls = [kind, ask, item, succ, dataSucc, fail](const std::vector<std::string>& urls) {
    if (kind.urlsLog) VixLogf(kind.urlsLogLevel, "%s", kind.urlsLog);
    ElemStartFetch(ask, urls, item, succ, dataSucc, fail);
  };
  // The core answers a failed application on whatever thread finds it: move it to the main loop.
  AdapterFail onFail;
  if (fail) {
    onFail = [fail](int32_t code, const std::string& text) {
      platform::MainLoop::postToMain([fail, code, text] { fail(code, text); });
    };
  }
  std::shared_ptr<imcore::IMCoreUser> user = imcore::IMCoreCtx::GetInstance().GetUser(ask.self);
  auto* cb = new ApplyDownloadFileCallbackImpl(std::move(onUrls), std::move(onFail));
  if (!user) {
    cb->Fail(err::kNotLogin, err::kNotLoginText);
    return;
  }
  user->ApplyDownloadFile(req, cb);
}

VixElemSucc ElemCbSucc(const std::shared_ptr<VixElemCallback>& cb) {
  if (!cb) return nullptr;
  return [cb] { cb->onSucc(); };
}
VixElemDataSucc ElemCbDataSucc(const std::shared_ptr<VixElemDataCallback>& cb) {
  if (!cb) return nullptr;
  return [cb](const std::string& bytes) { cb->onSucc(bytes); };
}
template <typename Cb>
VixElemFail ElemCbFail(const std::shared_ptr<Cb>& cb) {
  if (!cb) return nullptr;
  return [cb](int32_t code, const std::string& msg) { cb->onErr(code, msg); };
}

}  // namespace

void VixSoundElem::getSoundToFile(const std::string& path, VixElemSucc succ,
                                  VixElemFail fail) const {
  ElemDownload(kSoundToFileKind,
               {uuid, selfIdentifier, businessId, downloadFlag, soundUrls, true, path},
               std::move(succ), nullptr, std::move(fail));
}
void VixSoundElem::getSoundToFile(const std::string& path,
                                  std::shared_ptr<VixElemCallback> cb) const {
  getSoundToFile(path, ElemCbSucc(cb), ElemCbFail(cb));
}
void VixSoundElem::getSound(VixElemDataSucc succ, VixElemFail fail) const {
  ElemDownload(kSoundToDataKind,
               {uuid, selfIdentifier, businessId, downloadFlag, soundUrls, false, {}}, nullptr,
               std::move(succ), std::move(fail));
}
void VixSoundElem::getSound(std::shared_ptr<VixElemDataCallback> cb) const {
  getSound(ElemCbDataSucc(cb), ElemCbFail(cb));
}

void VixFileElem::getToFile(const std::string& path, VixElemSucc succ, VixElemFail fail) const {
  ElemDownload(kFileToFileKind,
               {uuid, selfIdentifier, businessId, downloadFlag, fileUrls, true, path},
               std::move(succ), nullptr, std::move(fail));
}
void VixFileElem::getToFile(const std::string& path, std::shared_ptr<VixElemCallback> cb) const {
  getToFile(path, ElemCbSucc(cb), ElemCbFail(cb));
}
void VixFileElem::getFileData(VixElemDataSucc succ, VixElemFail fail) const {
  ElemDownload(kFileToDataKind,
               {uuid, selfIdentifier, businessId, downloadFlag, fileUrls, false, {}}, nullptr,
               std::move(succ), std::move(fail));
}

void VixVideo::getVideo(const std::string& path, VixElemSucc succ, VixElemFail fail) const {
  ElemDownload(kVideoKind, {uuid, selfIdentifier, businessId, downloadFlag, videoUrls, true, path},
               std::move(succ), nullptr, std::move(fail));
}

void VixSnapshot::getImage(const std::string& path, VixElemSucc succ, VixElemFail fail) const {
  ElemDownload(kSnapshotKind,
               {uuid, selfIdentifier, businessId, downloadFlag, snapshotUrls, true, path},
               std::move(succ), nullptr, std::move(fail));
}

void VixImage::getImage(const std::string& path, VixElemSucc succ, VixElemFail fail) const {
  constexpr int32_t kImageEvent = 4;
  auto item = ElemReportItem(kImageEvent);
  if (url.empty()) {
    VixLogf(3, "get image err: invalid url");
    item->code = kElemDownloadIllegal;
    VixIMCoreWapper::ReportEvent(item.get());
    if (fail) fail(kElemDownloadIllegal, kElemNoUrlText);
    return;
  }
  VixLogf(3, "download image from url : %s", url.c_str());
  std::string secure = url;
  for (size_t at = secure.find("http://"); at != std::string::npos;
       at = secure.find("http://", at + 8)) {
    secure.replace(at, 7, "https://");
  }
  const std::string given = url;
  VixMessageResourceDownloader::getToFile(
      path, secure, item, succ,
      [path, given, succ, fail](int32_t code, const std::string& text) {
        if (code == VixMessageResourceDownloader::kHttpFail) {
          VixMessageResourceDownloader::getToFile(path, given, ElemReportItem(kImageEvent), succ,
                                                  fail);
          return;
        }
        if (fail) fail(code, text);
      });
}
void VixImage::getImage(const std::string& path, std::shared_ptr<VixElemCallback> cb) const {
  getImage(path, ElemCbSucc(cb), ElemCbFail(cb));
}

}  // namespace orlet
