/*
 * Fetches one picture over the network, assembles it in memory and writes it to disk in one go.
 * While the size is unknown, getNextSegment hands out a single opening segment. The first good
 * reply sizes the dot bitmap and the buffer, and from then on the base class picks the segments.
 * handleResponse feeds each reply to onTransProgress, which copies the body into place and, once
 * every dot is marked, writes the file and reports the result. finishTransaction ends every
 * outcome after a successful initTransaction, and the state it sets makes later replies, failures
 * and cancels return at once.
 */
#include "imcore/third_party/falmo/layerFileTransaction/FalmoDownTransaction.h"

#include <fcntl.h>
#include <uv.h>

#include <algorithm>
#include <cstring>

#include "imcore/third_party/falmo/codec/FalmoResponse.h"
#include "imcore/third_party/falmo/config/FalmoSettings.h"
#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "imcore/third_party/falmo/utils/TransReport.h"
#include "imcore/third_party/falmo/utils/UVLoop.h"

namespace openfalmo {
namespace {

constexpr char kDownSource[] =
    "imcore/third_party/falmo/layerFileTransaction/falmoDownTransaction";

}  // namespace

FalmoDownTransaction::FalmoDownTransaction(ITransactionWorker* transWorker,
                                           IRequestWorker* reqWorker, int32_t transId,
                                           std::string url, std::string localPath,
                                           uint32_t busiId, ITransCallback* callback,
                                           uint32_t kind)
    : Transaction(transWorker, reqWorker, transId, busiId, callback),
      url_(std::move(url)),
      localPath_(std::move(localPath)) {
  // Types 3 and 5 exist here only to be refused by initTransaction; a kind that is neither file
  // nor video counts as a picture.
  setTransType(kind == kDownFile ? 3 : kind == kDownVideo ? 5 : kTransPicDown);
}

int FalmoDownTransaction::initTransaction() {
  // Only pictures have a download command; the other kinds would wait for their time-out.
  if (transType_ != kTransPicDown) {
    FALMO_LOG(kDownSource, 1, "download type:%d has no request, transId:%u\n", transType_,
              static_cast<uint32_t>(transId_));
    return -989;
  }
  // No size is known yet, so the bitmap is built for zero bytes and built again from the first
  // reply.
  buildDotBitmap(0);
  return 0;
}

// A return of 0 does not mean there is something to send: the caller must look at the info's ready
// flag, which stays unset while the opening segment is still awaiting its reply.
int FalmoDownTransaction::getNextSegment(DataTransInfo* info) {
  if (info) info->setOwner(this);
  if (sizeKnown_) return Transaction::getNextSegment(info);
  if (!started_) {
    recordStart();
    started_ = true;
  }
  // The size is unknown until a reply names it: ask once for the first segment.
  if (info == nullptr || firstAsked_) return 0;
  // At least 1, because a segment size of 0 would make the last dot below 0 - 1, which wraps to
  // the largest 32-bit value.
  const uint32_t segSize = std::max<uint32_t>(NetSegConf::instance().getSegSize(), 1);
  info->setOffset(0);
  info->setLength(segSize);
  info->setFileSize(0);
  info->setFirstDot(0);
  // Rounds up to whole dots, then turns the count into an index: a segment of exactly two dots
  // covers 0..1, one byte more covers 0..2.
  info->setLastDot((segSize + kDotSize - 1) / kDotSize - 1);
  info->setReady(true);
  firstAsked_ = true;
  return 0;
}

int FalmoDownTransaction::handleResponse(FalmoResponse* rsp, DataTransInfo* info) {
  // A reply may still arrive after the end, when file_ has already been released and has no room
  // for its body.
  if (rsp == nullptr || state_ == kStateFinished) return 0;
  if (rsp->ret != 0) return onTransFail(rsp->ret, rsp->errorMsg);
  return onTransProgress(*rsp, info);
}

int FalmoDownTransaction::onTransProgress(const FalmoResponse& rsp, DataTransInfo* info) {
  if (!sizeKnown_) {
    // The size comes from the network: refuse it before allocating for it.
    if (rsp.picSize > FalmoSettings::Get().max_download_bytes) {
      FALMO_LOG(kDownSource, 1, "download file size:%llu is too big\n",
                static_cast<unsigned long long>(rsp.picSize));
      return onTransFail(-998, "download file too big");
    }
    // Must precede the size comparison below: fileSize_ is not assigned anywhere in this class, so
    // the comparison relies on the bitmap call having recorded it.
    buildDotBitmap(rsp.picSize);
    file_.assign(static_cast<size_t>(rsp.picSize), 0);
    sizeKnown_ = true;
    // The first segment was asked for before the size was known: fit it to the file.
    if (info != nullptr && dotCount_ > 0 &&
        info->getLastDot() >= static_cast<uint32_t>(dotCount_)) {
      // With a 16-dot opening segment and a 3-dot file, the last dot drops from 15 to 2, so
      // marking the segment done stays inside the bitmap.
      info->setLastDot(static_cast<uint32_t>(dotCount_ - 1));
    }
    // Moves the picker past the opening segment so it is not asked for twice; the maximum keeps
    // the position from going backwards.
    if (info != nullptr) nextDot_ = std::max<int32_t>(nextDot_, info->getLastDot() + 1);
  }
  if (fileSize_ != rsp.picSize) {
    FALMO_LOG(kDownSource, 1,
              "download file size inconsistent from server, old size:%u, cur size:%u\n",
              static_cast<uint32_t>(fileSize_), static_cast<uint32_t>(rsp.picSize));
    return onTransFail(-987, "download filesize inconsistent");
  }
  const uint64_t offset = info ? info->getOffset() : 0;
  // The copy below depends on this bound, since file_ holds exactly fileSize_ bytes. For a
  // 1000-byte file, 500 bytes at offset 600 are refused, while 400 bytes end exactly at the limit
  // and pass.
  if (rsp.body.size() > fileSize_ || offset + rsp.body.size() > fileSize_) {
    FALMO_LOG(kDownSource, 1, "download file res data size:%u bigger than total file size:%u\n",
              static_cast<uint32_t>(rsp.body.size()), static_cast<uint32_t>(fileSize_));
    return onTransFail(-986, "response data size bigger than whole file size");
  }
  if (info != nullptr) {
    markSegmentDone(*info, kDownSource);
    if (!rsp.body.empty()) std::memcpy(file_.data() + offset, rsp.body.data(), rsp.body.size());
  }
  const uint32_t done = countDoneDots();
  const uint32_t count = static_cast<uint32_t>(dotCount_);
  if (done < count) {
    // Counts every done dot as full, then corrects for the last one, which may be short. A file of
    // 2.5 dots has 3; with dots 0 and 2 done this gives 2 - 3 + 2.5 = 1.5 dots, or 60 percent. The
    // subtraction may wrap, but adding fileSize_ brings the unsigned value back. With a dot still
    // missing, the result stays below 100.
    uint64_t received = uint64_t{done} * kDotSize;
    if (dotAt(count - 1) != 0) received = received - uint64_t{count} * kDotSize + fileSize_;
    if (callback_ != nullptr) {
      callback_->OnProgress(static_cast<int32_t>(received * 100 / fileSize_));
    }
    return 0;
  }
  std::string message;
  const int r = writeToLocalDisk(&message);
  if (r != 0) return onTransFail(r, message);
  // The callback may delete itself in this final call, so callback_ must not be touched
  // afterwards.
  if (callback_ != nullptr) callback_->OnDownloadSuccess();
  finishTransaction(0, false);
  return 0;
}

// The null callbacks make libuv run each operation synchronously, so the calling thread blocks
// until the file is written. The request object is reused, hence a cleanup after each call.
int FalmoDownTransaction::writeToLocalDisk(std::string* message) {
  UVLoop* l = transWorker_ ? transWorker_->getUVLoop() : nullptr;
  uv_loop_t* loop = l ? l->loop() : nullptr;
  uv_fs_t req;
  const int fd = uv_fs_open(loop, &req, localPath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                            0644, nullptr);
  uv_fs_req_cleanup(&req);
  if (fd < 0) {
    FALMO_LOG(kDownSource, 1, "open file %s error:%d[%s] when download ok to write it.\n",
              localPath_.c_str(), fd, uv_strerror(fd));
    *message = "open file error";
    return -985;
  }
  int result = 0;
  size_t done = 0;
  // A write may take fewer bytes than offered, so the loop goes on from what was accepted. An
  // empty buffer skips it and leaves an empty file.
  while (done < file_.size()) {
    uv_buf_t buf = uv_buf_init(reinterpret_cast<char*>(file_.data() + done),
                               static_cast<unsigned>(file_.size() - done));
    const int n = uv_fs_write(loop, &req, fd, &buf, 1, static_cast<int64_t>(done), nullptr);
    uv_fs_req_cleanup(&req);
    // Zero counts as an error too; otherwise a write that makes no headway would loop forever.
    if (n <= 0) {
      FALMO_LOG(kDownSource, 1, "write download data to file %s error:%d[%s].\n",
                localPath_.c_str(), n, uv_strerror(n));
      *message = "write download file error";
      result = -984;
      break;
    }
    done += static_cast<size_t>(n);
  }
  uv_fs_close(loop, &req, fd, nullptr);
  uv_fs_req_cleanup(&req);
  return result;
}

int FalmoDownTransaction::onTransFail(int code, const std::string& text) {
  // Code -101 leaves the transfer running, with no callback and no change of state.
  if (code == -101 || state_ == kStateFinished) return 0;
  if (callback_ != nullptr) callback_->OnError(code, text);
  finishTransaction(code, false);
  return 0;
}

int FalmoDownTransaction::onTransCancel(bool silent) {
  if (state_ == kStateFinished) return 0;
  if (callback_ != nullptr) callback_->OnError(-997, "task is canceled");
  finishTransaction(-997, silent);
  return 0;
}

int FalmoDownTransaction::getProgress() {
  // Without a size there is nothing to measure, so the answer is 0 while running and 100 once
  // ended, even by a failure.
  if (!sizeKnown_) return state_ == kStateFinished ? 100 : 0;
  if (fileSize_ == 0) return 100;
  // For 20,000 bytes, 3 done dots give 1,228,800 / 20,000 = 61. All 5 would give 102, because the
  // short last dot counts as full, hence the cap.
  return static_cast<int>(
      std::min<uint64_t>(100, uint64_t{countDoneDots()} * 409600 / fileSize_));
}

// Callers make the final callback first and come here once. The state is set before anything else,
// and the cleanup runs for silent endings too; only the report is skipped.
void FalmoDownTransaction::finishTransaction(int result, bool silent) {
  state_ = kStateFinished;
  if (reqWorker_) reqWorker_->removeTransactionRequests(static_cast<uint32_t>(transId_));
  recordEnd();
  // Swapping with an empty vector gives the memory back, which clear() would not guarantee.
  std::vector<uint8_t>().swap(file_);
  if (silent) return;
  TransReportStore::instance().append(
      static_cast<uint32_t>(transId_), 1,
      "[{result:%d,costtime:%llu,event_time:%llu,busi_id:%u,filesize:%u,url:%s,seg_info:",
      result, static_cast<unsigned long long>(endTime_ - firstSendTime_),
      static_cast<unsigned long long>(startTime_), busiId_, static_cast<uint32_t>(fileSize_),
      url_.c_str());
  if (reqWorker_) reqWorker_->sendLog(static_cast<uint32_t>(transId_));
}

}  // namespace openfalmo
