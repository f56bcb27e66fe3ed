#include "tests/peer/sso/ReportPeer.h"

#include "tests/peer/detail/ProtoWire.h"

namespace peer::sso {
namespace {

using peer::detail::ForEachField;
using peer::detail::LockedCopy;
using peer::detail::ProtoReader;

bool ParseMsgStat(const std::string& message, ReportPeer::MsgStat* out) {
  return ForEachField(message,
                      [&](std::uint32_t number, int, std::uint64_t v, const std::string& bytes) {
                        if (number == 1) out->type = static_cast<std::uint32_t>(v);
                        if (number == 2) out->delay = static_cast<std::uint32_t>(v);
                        if (number == 3) out->count = static_cast<std::uint32_t>(v);
                        return true;
                      });
}

bool ParseItem(const std::string& message, ReportPeer::Item* out) {
  return ForEachField(message, [&](std::uint32_t number, int, std::uint64_t v,
                                   const std::string& bytes) {
    switch (number) {
      case 1:
        out->uid = bytes;
        break;
      case 2:
        out->eventId = static_cast<std::uint32_t>(v);
        break;
      case 3:
        out->reportTime = static_cast<std::uint32_t>(v);
        break;
      case 4:
        out->hasResult = true;
        return ForEachField(bytes,
                            [&](std::uint32_t n, int, std::uint64_t iv, const std::string& ib) {
                              if (n == 1) out->code = static_cast<std::uint32_t>(iv);
                              if (n == 2) out->text = ib;
                              return true;
                            });
      case 5:
        out->hasCost = true;
        out->cost = static_cast<std::uint32_t>(v);
        break;
      case 6: {
        ReportPeer::MsgStat stat;
        if (!ParseMsgStat(bytes, &stat)) return false;
        out->stats.push_back(stat);
        break;
      }
      case 7:
        out->hasDeviceId = true;
        return ForEachField(bytes, [&](std::uint32_t n, int, std::uint64_t, const std::string& ib) {
          if (n >= 1 && n <= 4) out->deviceIds[n - 1] = ib;
          return true;
        });
      default:
        break;
    }
    return true;
  });
}

}  // namespace

ReportPeer::ReportPeer(SsoCommandRouter& router) : router_(router) {
  router_.Register("imopenstat.report", [this](const SsoRequestFrame& r) { return OnReport(r); });
  router_.Register("CliLogSvc.OmbraUpload", [this](const SsoRequestFrame& r) {
    ConnUpload upload;
    std::lock_guard<std::mutex> lock(mu_);
    if (ParseConnUpload(r.body, &upload)) {
      upload.account = r.account;
      uploads_.push_back(std::move(upload));
    } else {
      errors_.push_back("CliLogSvc.OmbraUpload: malformed body");
    }
    return SsoAnswer{};
  });
}

std::vector<ReportPeer::ConnUpload> ReportPeer::uploads() const {
  return LockedCopy(mu_, uploads_);
}

bool ReportPeer::ParseConnUpload(const std::string& body, ConnUpload* out) {
  std::string message;
  if (!detail::Unframe(body, &message)) return false;
  detail::ProtoReader reader(message);
  while (!reader.done()) {
    std::uint32_t number = 0;
    int type = 0;
    std::uint64_t v = 0;
    std::string bytes;
    if (!reader.field(&number, &type, &v, &bytes)) return false;
    if (number == 1 && type == 0) out->seqno = static_cast<std::uint32_t>(v);
    if (number != 2 || type != 2) continue;
    detail::ProtoReader conn(bytes);
    std::uint32_t timestamp = 0;
    std::string server;
    while (!conn.done()) {
      std::uint32_t n = 0;
      int t = 0;
      std::uint64_t cv = 0;
      std::string cb;
      if (!conn.field(&n, &t, &cv, &cb)) return false;
      if (n == 1 && t == 0) timestamp = static_cast<std::uint32_t>(cv);
      if (n == 10 && t == 2) server = cb;
    }
    out->timestamps.push_back(timestamp);
    out->serverIpPorts.push_back(server);
  }
  return true;
}

void ReportPeer::SetAnswer(Answer answer, std::int32_t code, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_ = answer;
  code_ = code;
  text_ = text;
}

std::vector<std::string> ReportPeer::TakeLate() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  out.swap(late_);
  return out;
}

std::vector<ReportPeer::Report> ReportPeer::reports() const { return LockedCopy(mu_, reports_); }

std::vector<std::string> ReportPeer::errors() const { return LockedCopy(mu_, errors_); }

bool ReportPeer::ParseReport(const std::string& message, Report* out) {
  return ForEachField(message,
                      [&](std::uint32_t number, int, std::uint64_t v, const std::string& bytes) {
                        switch (number) {
                          case 1:
                            out->msgItems.push_back(bytes);
                            break;
                          case 2: {
                            Item item;
                            if (!ParseItem(bytes, &item)) return false;
                            out->items.push_back(std::move(item));
                            break;
                          }
                          case 3:
                            out->hasSdkVersion = true;
                            out->sdkVersion = bytes;
                            break;
                          case 4:
                            out->hasBuildVersion = true;
                            out->buildVersion = bytes;
                            break;
                          default:
                            break;
                        }
                        return true;
                      });
}

SsoAnswer ReportPeer::OnReport(const SsoRequestFrame& request) {
  Report report;
  report.account = request.account;
  std::string message;
  const bool ok = peer::detail::Unframe(request.body, &message) && ParseReport(message, &report);
  Answer answer;
  SsoScript script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!ok) {
      errors_.push_back("undecodable request of " + std::to_string(request.body.size()) + " bytes");
    } else {
      for (const auto& item : report.items) {
        if (item.uid.size() != 12) {
          errors_.push_back("uid of " + std::to_string(item.uid.size()) + " bytes");
        } else if (!uids_.insert(item.uid).second) {
          errors_.push_back("uid sent twice");
        }
      }
      reports_.push_back(report);
    }
    answer = answer_;
    script.retCode = answer == Answer::kFailure ? code_ : 0;
    script.errMsg = answer == Answer::kFailure ? text_ : "";
  }
  script.body = peer::detail::Frame("");
  switch (answer) {
    case Answer::kNone:
      return SsoAnswer{};
    case Answer::kLate: {
      std::string reply = router_.Reply(request, script);
      std::lock_guard<std::mutex> lock(mu_);
      late_.push_back(std::move(reply));
      return SsoAnswer{};
    }
    default:
      return SsoAnswer{{router_.Reply(request, script)}, 0};
  }
}

}  // namespace peer::sso
