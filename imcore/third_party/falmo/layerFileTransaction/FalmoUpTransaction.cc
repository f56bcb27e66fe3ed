/*
 * Sends one local file to the server in segments and tracks what has been acknowledged in the dot
 * bitmap. initTransaction has to succeed first: it settles which file is sent, opens it, hashes it
 * and builds the bitmap that the base class picks segments from. getData then reads and hashes
 * each segment from the open descriptor. handleResponse turns each reply into a failure, a success
 * or progress; only the server's finished flag completes the upload, so a full bitmap without it
 * reopens dots. Failure, success and cancel all end in finishTrans, which closes the file and
 * blocks any second final callback.
 */
#include "imcore/third_party/falmo/layerFileTransaction/FalmoUpTransaction.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "imcore/third_party/falmo/codec/FalmoResponse.h"
#include "imcore/third_party/falmo/config/TransferConfig.h"
#include "imcore/third_party/falmo/layerFileTransaction/DataTransInfo.h"
#include "imcore/third_party/falmo/utils/ByteStream.h"
#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "imcore/third_party/falmo/utils/MD5.h"
#include "imcore/third_party/falmo/utils/PicCompressor.h"
#include "imcore/third_party/falmo/utils/TransReport.h"
#include "imcore/third_party/falmo/utils/UVLoop.h"

namespace openfalmo {
namespace {

constexpr char kUpSource[] = "imcore/third_party/falmo/layerFileTransaction/falmoUpTransaction";
// Bounds the read buffer, so hashing a large file never needs the whole of it in memory.
constexpr size_t kMd5Block = 16384;

// Reads exactly `len` bytes at `offset` (short reads resumed); false on error or end of file.
bool readFully(int fd, uint8_t* buf, size_t len, uint64_t offset) {
  size_t done = 0;
  while (done < len) {
    // pread takes its own offset and leaves the descriptor's position alone, so segments can be
    // read in any order, and again for a resend.
    const ssize_t n = pread(fd, buf + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file does not set errno, yet the callers log it, so a definite value is put there.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// uploadPath_ copies sourcePath_ because path has already been moved from; this relies on
// sourcePath_ being declared first in the class. A nonzero level drops the resume offset, as an
// offset into earlier bytes need not match a recompressed file.
FalmoUpTransaction::FalmoUpTransaction(ITransactionWorker* transWorker, IRequestWorker* reqWorker,
                                       int32_t transId, std::string path, uint32_t busiId,
                                       ITransCallback* callback, uint32_t kind, uint32_t level,
                                       uint64_t resumeOffset, const VideoUploadParam* video)
    : Transaction(transWorker, reqWorker, transId, busiId, callback),
      sourcePath_(std::move(path)),
      uploadPath_(sourcePath_),
      resumeOffset_(level != 0 ? 0 : resumeOffset),
      level_(level) {
  switch (kind) {
    case kUpPicture:
      setTransType(kTransPicUp);
      break;
    case kUpFile:
      setTransType(kTransFileUp);
      break;
    case kUpVideo:
      setTransType(kTransVideoUp);
      // Without parameters the sizes stay 0, and a zero thumbnail size turns off the size check in
      // initTransaction.
      if (video != nullptr) {
        thumbSize_ = video->getThumbSize();
        videoSize_ = video->getVideoSize();
        action_ = video->getAction();
        region_ = video->getRegion();
        timestamp_ = video->getTimestamp();
        nonce_ = video->getNonce();
        secretId_ = video->getSecretId();
        signature_ = video->getSignature();
        tags_ = video->getTags();
        classId_ = video->getClassId();
        isTranscode_ = video->getIsTranscode();
        isScreenshot_ = video->getIsScreenshot();
        isWatermark_ = video->getIsWatermark();
        notifyUrl_ = video->getNotifyUrl();
      }
      break;
    case kUpVoice:
      setTransType(kTransPttUp);
      break;
    default:
      FALMO_LOG(kUpSource, 1, "invalid falmo_type:%d\n", static_cast<int>(kind));
      break;
  }
  // Starts the report for this id empty, so finishTrans does not append to lines left under the
  // same number.
  TransReportStore::instance().clear(static_cast<uint32_t>(transId));
}

// Covers the endings that skip finishTrans, such as an initTransaction that fails after the file
// was opened.
FalmoUpTransaction::~FalmoUpTransaction() { closeFile(); }

// Resetting fd_ makes a second call harmless: finishTrans and then the destructor close the
// descriptor just once.
void FalmoUpTransaction::closeFile() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Uses the source path, so a recompressed picture keeps its original name. Both separators count:
// "a/b\c.jpg" gives "c.jpg", and a path without either is returned whole.
std::string FalmoUpTransaction::getName() {
  const size_t cut = sourcePath_.find_last_of("/\\");
  return cut == std::string::npos ? sourcePath_ : sourcePath_.substr(cut + 1);
}

// Returns 0 when the upload is ready, otherwise a negative code. It makes no callback and does not
// call finishTrans, so reporting the failure is left to the caller.
int FalmoUpTransaction::initTransaction() {
  const int64_t size = transWorker_ ? transWorker_->getFileSize(sourcePath_) : -1000;
  // A negative size is itself the error code and is passed on unchanged.
  if (size < 0) return static_cast<int>(size);
  // An empty file would yield no segment and wait for the transfer's time-out.
  if (size == 0) {
    FALMO_LOG(kUpSource, 1, "file %s is empty.\n", sourcePath_.c_str());
    return -999;
  }
  fileSize_ = static_cast<uint64_t>(size);
  bool tooBig = false;
  switch (transType_) {
    case kTransPicUp:
      compressPic();  // a failed compression sends the source
      // Measured after compression, which may have lowered fileSize_: a 25,000,000-byte picture
      // passes if its compressed copy is at most 19,922,944 bytes.
      tooBig = fileSize_ > kMaxPictureBytes;
      break;
    case kTransFileUp:
      tooBig = fileSize_ > kMaxFileBytes;
      break;
    case kTransVideoUp:
      // The two parts must fill the file exactly: a 20,000-byte thumbnail and a 5,000,000-byte
      // video need a file of 5,020,000 bytes.
      if (thumbSize_ != 0 && static_cast<uint32_t>(thumbSize_ + videoSize_) != fileSize_) {
        FALMO_LOG(kUpSource, 1,
                  "thunmbnail and video together, but size not correct. thumbsize:%u "
                  "videosize:%u filesize:%u\n",
                  thumbSize_, videoSize_, static_cast<uint32_t>(fileSize_));
        return -989;
      }
      tooBig = fileSize_ > kMaxFileBytes;
      break;
    case kTransPttUp:
      tooBig = fileSize_ > kMaxVoiceBytes;
      break;
    default:
      break;
  }
  if (tooBig) {
    FALMO_LOG(kUpSource, 1, "file %s is too big, type:%u, size:%u.\n", sourcePath_.c_str(),
              static_cast<uint32_t>(transType_), static_cast<uint32_t>(fileSize_));
    return -998;
  }
  return prepareFile();
}

// Tries to replace the source with a smaller JPEG. Level 0 or no cache directory leaves the source
// in place and returns 0. The caller ignores the result, because uploadPath_ and fileSize_ change
// only on success and otherwise still describe the source.
int FalmoUpTransaction::compressPic() {
  compressStart_ = loopNow();
  int result = 0;
  const std::string dir = UserConf::instance().getCompressCacheDir();
  if (level_ != 0 && !dir.empty()) {
    // Named after the session id, so uploads with different sessions do not overwrite each other's
    // copy.
    compressedPath_ = dir + "/" + std::to_string(sessionId_) + ".jpg";
    const int r =
        compressJpegFile(sourcePath_.c_str(), fileSize_, level_, compressedPath_.c_str());
    if (r != 0) {
      FALMO_LOG(kUpSource, 1, "compress pic[%s] error:%d[%s]\n", sourcePath_.c_str(), r,
                getCompressError());
      result = -994;
    } else {
      // The worker cannot be null here: initTransaction would already have returned -1000 without
      // one.
      const int64_t after = transWorker_->getFileSize(compressedPath_);
      if (after < 0) {
        FALMO_LOG(kUpSource, 1, "get compressed file size error:%d, origal:%s, compressed:%s\n",
                  static_cast<int>(after), sourcePath_.c_str(), compressedPath_.c_str());
        result = -999;
      } else {
        FALMO_LOG(kUpSource, 3,
                  "compress file %s to %s, before size:%u, after size:%u, transId:%u\n",
                  sourcePath_.c_str(), compressedPath_.c_str(), static_cast<uint32_t>(fileSize_),
                  static_cast<uint32_t>(after), static_cast<uint32_t>(transId_));
        // The copy is used only if it is smaller and not empty; an 800,000-byte picture that grows
        // to 900,000 is sent as it was. Path and size must change together, since prepareFile
        // opens the one and calcMD5 reads as many bytes as the other says.
        if (static_cast<uint64_t>(after) < fileSize_ && after > 0) {
          uploadPath_ = compressedPath_;
          fileSize_ = static_cast<uint64_t>(after);
        }
        // libuv caches its loop time, and compression has just blocked the thread, so the clock is
        // refreshed before the end time is taken.
        if (UVLoop* loop = transWorker_->getUVLoop()) loop->updateTime();
      }
    }
  }
  compressEnd_ = loopNow();
  return result;
}

int FalmoUpTransaction::prepareFile() {
  fd_ = open(uploadPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return -1000;
  // One failed read is retried from the start of the file with a fresh hash; only a second failure
  // ends the upload.
  if (calcMD5() != 0 && calcMD5() != 0) return -980;
  // Rounds down, so a dot the server holds only in part is sent again: an offset of 2.5 dots
  // resumes at dot 2.
  const uint64_t resumeDots = resumeOffset_ / kDotSize;
  buildDotBitmap(fileSize_);
  // An offset past the end of this file cannot belong to it, so the upload starts from the
  // beginning.
  const uint32_t done = resumeDots <= static_cast<uint64_t>(dotCount_)
                            ? static_cast<uint32_t>(resumeDots)
                            : 0;
  // The test keeps done - 1 from wrapping when nothing is resumed.
  if (done > 0) setDots(0, done - 1, 1);
  nextDot_ = static_cast<int32_t>(done);
  return 0;
}

// Hashes the fileSize_ bytes block by block: 40,000 bytes are read as 16,384, 16,384 and 7,232.
// fileMd5_ is assigned only after every read succeeded.
int FalmoUpTransaction::calcMD5() {
  MD5 md5;
  std::vector<uint8_t> block(kMd5Block);
  uint64_t offset = 0;
  while (offset < fileSize_) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(fileSize_ - offset, kMd5Block));
    if (!readFully(fd_, block.data(), n, offset)) {
      FALMO_LOG(kUpSource, 1,
                "read file error[%d] when calcMD5, sessionId:%llu, filesize:%u, remain "
                "length:%u\n",
                errno, static_cast<unsigned long long>(sessionId_),
                static_cast<uint32_t>(fileSize_), static_cast<uint32_t>(fileSize_ - offset));
      return -1;
    }
    md5.update(block.data(), n);
    offset += n;
  }
  md5.finalize();
  fileMd5_ = md5.digest();
  return 0;
}

int FalmoUpTransaction::getNextSegment(DataTransInfo* info) {
  // Set before the picker runs, because the request later reaches getData and the head values
  // through this owner.
  if (info) info->setOwner(this);
  return Transaction::getNextSegment(info);
}

// Fills the request's own buffer for the range the picker chose and adds the segment's MD5.
// Reading only at this point keeps no more in memory than the segments in use.
int FalmoUpTransaction::getData(DataTransInfo* info) {
  if (info == nullptr) return -996;
  std::vector<uint8_t>& buf = info->dataBuffer();
  const uint64_t len = info->getLength();
  if (buf.size() != len) buf.assign(static_cast<size_t>(len), 0);
  // After finishTrans the descriptor is -1, so a request that asks late gets -996 instead of data.
  if (fd_ < 0 || !readFully(fd_, buf.data(), buf.size(), info->getOffset())) {
    std::vector<uint8_t>().swap(buf);
    FALMO_LOG(kUpSource, 1, "read file error[%d], transId:%u, path:%s, compressed path:%s\n",
              errno, static_cast<uint32_t>(transId_), sourcePath_.c_str(),
              compressedPath_.c_str());
    return -996;
  }
  const auto md5 = MD5::ofBuffer(buf.data(), buf.size());
  // These are the raw digest bytes, not hex text; passing the length keeps any zero bytes among
  // them.
  info->setSegMd5(std::string(reinterpret_cast<const char*>(md5.data()), md5.size()));
  return 0;
}

// An error code outweighs the finished flag, and a reply that has neither counts as an
// acknowledgement of its segment.
int FalmoUpTransaction::handleResponse(FalmoResponse* rsp, DataTransInfo* info) {
  if (rsp == nullptr || state_ == kStateFinished) return 0;
  if (rsp->ret != 0) {
    onTransFail(rsp->ret, rsp->errorMsg);
  } else if (rsp->finished) {
    onTransSuccess(rsp->urls);
  } else {
    onTransProgress(info, static_cast<uint32_t>(rsp->nextDataOffset));
  }
  return 0;
}

int FalmoUpTransaction::onTransProgress(DataTransInfo* info, uint32_t nextOffset) {
  if (info != nullptr) markSegmentDone(*info, kUpSource);
  // Counted before the resend branch clears dots, so the progress reported below does not fall
  // back when bytes are sent again.
  const uint32_t done = countDoneDots();
  const uint32_t count = static_cast<uint32_t>(dotCount_);
  if (count > 0 && done == count) {
    // The client sent everything, yet the server still misses bytes: send them again.
    if (nextOffset < fileSize_) {
      const uint64_t segSize = NetSegConf::instance().getSegSize();
      // Reopens about one segment from the server's offset, capped at the last dot. With 12 dots,
      // a four-dot segment and an offset of 10 dots, this is min(11, 14) = 11, so dots 10 and 11
      // go out again.
      const uint64_t last =
          std::min<uint64_t>(count - 1, (nextOffset + segSize + kDotSize - 1) / kDotSize);
      setDots(nextOffset / kDotSize, static_cast<uint32_t>(last), 0);
      nextDot_ = static_cast<int32_t>(nextOffset / kDotSize);
    } else {
      // The server names no gap but has not finished either. Reopening the last dot gives the
      // picker something to send, and so brings another reply.
      setDots(count - 1, count - 1, 0);
      nextDot_ = static_cast<int32_t>(count - 1);
    }
    FALMO_LOG(kUpSource, 2, "client send all, but server not got all. resend from %u\n",
              static_cast<uint32_t>(nextDot_));
  }
  if (callback_ != nullptr && fileSize_ > 0) {
    uint64_t bytes = uint64_t{done} * kDotSize;
    if (count > 0 && dotAt(count - 1) != 0) bytes = bytes - uint64_t{count} * kDotSize + fileSize_;
    // The cap matters after a resend: with the last dot reopened, the correction above is skipped,
    // and 3 full dots of a 2.5-dot file would give 120.
    callback_->OnProgress(static_cast<int32_t>(std::min<uint64_t>(100, bytes * 100 / fileSize_)));
  }
  return 0;
}

// One entry without an address fails the whole result: if the second of three is empty, the caller
// gets OnError and none of the addresses. The loop still runs to its end, so each entry is logged.
int FalmoUpTransaction::onTransSuccess(const std::vector<DownloadUrlEntry>& entries) {
  int result = 0;
  if (entries.empty()) {
    FALMO_LOG(kUpSource, 1, "[falmo]upload success, but no download url. transId:%u, sessionId:%llu\n",
              static_cast<uint32_t>(transId_), static_cast<unsigned long long>(sessionId_));
    result = -983;
  }
  for (const DownloadUrlEntry& e : entries) {
    if (!e.url.empty()) {
      FALMO_LOG(kUpSource, 3,
                "[falmo]type:%u, uuid:%s, url:%s, size:%u, width:%u, height:%u, "
                "download_flag:%u\n",
                e.type, e.uuid.c_str(), e.url.c_str(), e.size, e.width, e.height,
                static_cast<uint32_t>(e.download_flag));
    } else {
      FALMO_LOG(kUpSource, 1,
                "[falmo]upload success, but type:%u has no url. transId:%u, sessionId:%llu\n",
                e.type, static_cast<uint32_t>(transId_),
                static_cast<unsigned long long>(sessionId_));
      result = -983;
    }
  }
  if (callback_ != nullptr) {
    if (result == -983) {
      callback_->OnError(-983, "upload success but url is empty");
    } else {
      // Earlier replies need not have reached 100, so it is reported here, before the final call.
      callback_->OnProgress(100);
      callback_->OnSuccess(entries);
    }
  }
  finishTrans(result, false);
  return 0;
}

// Unlike the download, this ends the upload for every code, -101 included.
int FalmoUpTransaction::onTransFail(int code, const std::string& text) {
  if (state_ == kStateFinished) return 0;  // its one final call was made
  if (callback_ != nullptr) callback_->OnError(code, text);
  finishTrans(code, false);
  return 0;
}

int FalmoUpTransaction::onTransCancel(bool silent) {
  if (state_ == kStateFinished) return 0;
  // A silent cancel (the manager going away) still answers the caller; it only skips the report.
  if (callback_ != nullptr) callback_->OnError(-997, "task is canceled");
  finishTrans(-997, silent);
  return 0;
}

int FalmoUpTransaction::getProgress() {
  // No bitmap means nothing is left to measure, and the size test keeps the division below from
  // dividing by zero.
  if (dots_.empty() || fileSize_ == 0) return 100;
  // For 10,000 bytes, 2 done dots give 819,200 / 10,000 = 81; all 3 would give 122, so the value
  // is capped.
  return static_cast<int>(
      std::min<uint64_t>(100, uint64_t{countDoneDots()} * 409600 / fileSize_));
}

// Runs after the final callback. Closing the file, setting the state and dropping the requests
// happen for silent endings too; recordEnd comes before the report, which needs the end time.
void FalmoUpTransaction::finishTrans(int result, bool silent) {
  closeFile();
  state_ = kStateFinished;
  if (reqWorker_) reqWorker_->removeTransactionRequests(static_cast<uint32_t>(transId_));
  recordEnd();
  if (silent) return;
  // For kinds other than pictures both compression times are still 0, so compress_time is 0. The
  // file MD5 is kept as raw bytes and turned into hex only here.
  TransReportStore::instance().append(
      static_cast<uint32_t>(transId_), 1,
      "[{result:%d,costtime:%llu,compress_time:%llu,event_time:%llu,filetype:%d,busi_id:%u,"
      "session_id:%llu,filesize:%u,filemd5:%s,apn:%d,file_path:%s,seg_info:",
      result, static_cast<unsigned long long>(endTime_ - firstSendTime_),
      static_cast<unsigned long long>(compressEnd_ - compressStart_),
      static_cast<unsigned long long>(startTime_), transType_, busiId_,
      static_cast<unsigned long long>(sessionId_), static_cast<uint32_t>(fileSize_),
      bytes::hexUpper(fileMd5_).c_str(), static_cast<int>(NetSegConf::instance().getNetType()),
      sourcePath_.c_str());
  if (reqWorker_) reqWorker_->sendLog(static_cast<uint32_t>(transId_));
}

}  // namespace openfalmo
