/*
 * Keeps one growing text per transfer id in a process-wide map and, separately, formats log lines
 * for an optional sink. Both formatters keep the slow work outside the mutex: `append` formats
 * before locking, and `string_format` takes only a copy of the sink pointer under the lock.
 */
#include "imcore/third_party/falmo/utils/TransReport.h"

#include <cstdarg>

#include "imcore/third_party/falmo/utils/FalmoLog.h"
#include "platform/StringFormat.h"

namespace openfalmo {

TransReportStore& TransReportStore::instance() {
  // Never destroyed: at exit a user's engine is stopped from the core context's static
  // destructor, after statics made later than the context are gone, and its workers still
  // erase their transfers' lines here.
  static TransReportStore* const store = new TransReportStore;
  return *store;
}

int TransReportStore::append(uint32_t transId, int header, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = platform::stringFormatV(0, fmt, args);
  va_end(args);
  if (text.empty()) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  std::string& record = records_[transId];
  if (header == 0) {
    record += text;
  } else {
    // With "12_0_35_2;" stored and the header "seg_info:", the record becomes
    // "seg_info:12_0_35_2;}]". An entry appended later would land behind the closing mark, so the
    // header call comes last.
    record.insert(0, text);
    record += "}]";
  }
  return static_cast<int>(text.size());
}

std::string TransReportStore::get(uint32_t transId) {
  std::lock_guard<std::mutex> lock(mu_);
  return records_[transId];
}

void TransReportStore::clear(uint32_t transId) {
  std::lock_guard<std::mutex> lock(mu_);
  records_[transId].clear();
}

bool TransReportStore::erase(uint32_t transId) {
  std::lock_guard<std::mutex> lock(mu_);
  return records_.erase(transId) > 0;
}

size_t TransReportStore::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return records_.size();
}

void TransReportStore::setSink(std::shared_ptr<const LogSink> sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = std::move(sink);
}

void TransReportStore::string_format(int32_t level, const char* file, const char* function,
                                     int32_t line, const char* fmt, ...) {
  std::shared_ptr<const LogSink> sink;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The copied pointer keeps the sink alive if `setSink` replaces it during the write, and a
    // sink that calls back into the store cannot deadlock on the non-recursive mutex.
    sink = sink_;
  }
  if (!sink || !sink->write) return;
  va_list args;
  va_start(args, fmt);
  std::string text;
  if (!platform::stringFormatExactV(&text, 10240, fmt, args)) text = "(string_format error)";
  va_end(args);
  sink->write(level, file, function, line, text);
}

}  // namespace openfalmo
