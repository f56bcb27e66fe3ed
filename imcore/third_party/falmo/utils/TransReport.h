#pragma once
// The engine's mutex and the per-transfer report records.
//
// A transfer's report text grows in three steps: the request worker appends one entry per reply
// ("12_0_35_2;" = seq, ret, ms, ms), the transfer's finish puts its header (ending "seg_info:")
// in front and closes it with "}]", and the transfer's "IMFALMO.LogUp" request carries the text
// until the log reply arrives and the record is erased. A transfer that sends no report (an
// apply-download, a pass-through, a silent cancel) or whose report upload is abandoned has its
// record erased by the request worker when it ends, so the store holds only live transfers.
//
// Thread safety: `TransReportStore` from any thread (each manager runs its own engine thread):
// one mutex guards the map, and formatting happens before it is taken.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace openfalmo {

struct LogSink;

// A non-recursive mutex. The standard one, not libuv's: what it orders must be seen by the
// race checker, which cannot see the locks libuv takes for us.
class CMutex {
 public:
  CMutex() = default;
  virtual ~CMutex() = default;
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class CMutexGuard {
 public:
  explicit CMutexGuard(CMutex& m) : m_(m) { m_.lock(); }
  ~CMutexGuard() { m_.unlock(); }
  CMutexGuard(const CMutexGuard&) = delete;
  CMutexGuard& operator=(const CMutexGuard&) = delete;

 private:
  CMutex& m_;
};

class TransReportStore {
 public:
  static TransReportStore& instance();

  // Formats the text (no length cap); when it is not empty, appends it to the record of
  // `transId` (created empty if missing), or with a non-zero `header` puts it in front and
  // appends "}]". Returns the formatted length (0 for an empty or failed format, nothing stored).
  int append(uint32_t transId, int header, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));
  // A copy of the record; an empty record is created for an id without one.
  std::string get(uint32_t transId);
  // The record becomes empty (created if missing).
  void clear(uint32_t transId);
  // Removes the record; true when there was one.
  bool erase(uint32_t transId);
  // Number of records kept.
  size_t size();

  // An optional sink of its own and a formatter that writes through it.
  void setSink(std::shared_ptr<const LogSink> sink);
  void string_format(int32_t level, const char* file, const char* function, int32_t line,
                     const char* fmt, ...) __attribute__((format(printf, 6, 7)));

 private:
  TransReportStore() = default;

  std::mutex mu_;
  std::map<uint32_t, std::string> records_;  // guarded by mu_
  std::shared_ptr<const LogSink> sink_;      // guarded by mu_
};

}  // namespace openfalmo
