#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"

#include <turbojpeg.h>

#include <algorithm>
#include <filesystem>

#include "imcore/third_party/falmo/utils/MD5.h"

namespace openfalmo::testing {

CapturingSink::CapturingSink(int32_t maxLevel) : state_(std::make_shared<State>()) {
  auto sink = std::make_shared<LogSink>();
  sink->enabled = [maxLevel](int32_t level) { return level <= maxLevel; };
  sink->write = [state = state_](int32_t level, const char* file, const char* function, int32_t,
                                 const std::string& text) {
    std::lock_guard<std::mutex> lock(state->mu);
    state->lines.push_back({level, file ? file : "", function ? function : "", text});
  };
  setLogSink(sink);
}

CapturingSink::~CapturingSink() { setLogSink(nullptr); }

std::vector<CapturedLine> CapturingSink::lines() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->lines;
}

bool CapturingSink::contains(const std::string& needle) const {
  return all().find(needle) != std::string::npos;
}

std::string CapturingSink::all() const {
  std::string out;
  for (const auto& l : lines()) out += l.text;
  return out;
}

int64_t RecordingTransactionWorker::getFileSize(const std::string& path) {
  sizeQueries.push_back(path);
  if (!realSizes) return fileSize;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1000 : static_cast<int64_t>(size);
}

void RecordingCallback::OnError(int32_t code, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back("error:" + std::to_string(code) + ":" + text);
}
void RecordingCallback::OnSuccess(const std::vector<TransResultEntry>& entries) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_ = entries;
  events_.push_back("success:" + std::to_string(entries.size()));
}
void RecordingCallback::OnDownloadSuccess() {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back("download");
}
void RecordingCallback::OnPassThroughSuccess(const std::string& body) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back("pass:" + body);
}
void RecordingCallback::OnProgress(int32_t percent) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back("progress:" + std::to_string(percent));
}
std::vector<std::string> RecordingCallback::events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}
size_t RecordingCallback::finals() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& e : events_) n += e.rfind("progress:", 0) == 0 ? 0 : 1;
  return n;
}
std::vector<TransResultEntry> RecordingCallback::lastEntries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

std::vector<uint8_t> makeJpeg(int w, int h, int quality) {
  std::vector<unsigned char> bgr(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &bgr[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>(x * 255 / w);
      p[1] = static_cast<unsigned char>(y * 255 / h);
      p[2] = static_cast<unsigned char>((x + y) & 0xFF);
    }
  }
  tjhandle enc = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> jpeg;
  if (tjCompress2(enc, bgr.data(), w, w * 3, h, TJPF_BGR, &out, &size, TJSAMP_420, quality, 0) ==
      0) {
    jpeg.assign(out, out + size);
  }
  tjFree(out);
  tjDestroy(enc);
  return jpeg;
}

MemoryTransaction::MemoryTransaction(ITransactionWorker* tw, IRequestWorker* rw, int32_t transId,
                                     uint32_t busiId, int32_t transType, std::string content)
    : Transaction(tw, rw, transId, busiId, nullptr), content(std::move(content)) {
  setTransType(transType);
}

int MemoryTransaction::initTransaction() {
  buildDotBitmap(content.size());
  const auto md5 = MD5::ofBuffer(content.data(), content.size());
  fileMd5_.assign(reinterpret_cast<const char*>(md5.data()), md5.size());
  return 0;
}

int MemoryTransaction::getData(DataTransInfo* info) {
  ++dataCalls;
  if (dataError < 0) return dataError;
  const uint64_t off = std::min<uint64_t>(info->getOffset(), content.size());
  const uint64_t len = std::min<uint64_t>(info->getLength(), content.size() - off);
  info->dataBuffer().assign(content.begin() + static_cast<long>(off),
                            content.begin() + static_cast<long>(off + len));
  info->setLength(len);
  const auto md5 = MD5::ofBuffer(content.data() + off, len);
  info->setSegMd5(std::string(reinterpret_cast<const char*>(md5.data()), md5.size()));
  return 0;
}

}  // namespace openfalmo::testing
