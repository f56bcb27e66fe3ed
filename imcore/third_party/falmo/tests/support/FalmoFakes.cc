#include "imcore/third_party/falmo/tests/support/FalmoFakes.h"

#include <algorithm>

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
