#include "harl/service/CAuthModule.h"

#include <algorithm>

#include "harl/base/HarlDataFiles.h"
#include "harl/base/HarlLog.h"
#include "platform/Clock.h"

namespace harl {

CAuthModule::CAuthModule(platform::Clock& clock) : clock_(clock) {}

std::int32_t CAuthModule::NowSec() const {
  return static_cast<std::int32_t>(clock_.wallMs() / 1000);
}

void CAuthModule::loadAllUins() {
  LANTREL_DCHECK_ON(checker_);
  historyUins_.clear();
  std::string content;
  if (!DeSerialize(GetAuthUinsPath(), &content, false)) content.clear();
  size_t start = 0;
  int examined = 0;
  while (examined < kMaxLoadedUins) {
    size_t comma = content.find(',', start);
    if (comma == std::string::npos) break;  // text after the last comma is ignored
    ++examined;
    if (comma > start) historyUins_.push_back(content.substr(start, comma - start));
    start = comma + 1;
  }
  HARL_LOG(1, "@XX", "histroy uins(%u):", static_cast<unsigned>(historyUins_.size()));
  for (const auto& uin : historyUins_) HARL_LOG(1, "@XX", "%s", uin.c_str());
}

void CAuthModule::WriteRecord(const std::string& uin, const std::string& a2, const std::string& d2,
                              const std::string& key, const std::string& ksid,
                              std::int32_t refreshTime) {
  AuthAccount record;
  auto it = accounts_.find(uin);
  if (it != accounts_.end()) {
    record.oldKey = it->second.d2 == d2 ? it->second.oldKey : it->second.key;
  }
  record.a2 = a2;
  record.d2 = d2;
  record.key = key;
  record.ksid = ksid;
  record.refreshTime = refreshTime;
  accounts_[uin] = std::move(record);
}

void CAuthModule::MoveToFront(const std::string& uin) {
  auto it = std::find(historyUins_.begin(), historyUins_.end(), uin);
  if (it != historyUins_.end()) historyUins_.erase(it);
  historyUins_.insert(historyUins_.begin(), uin);
  std::string content;
  for (const auto& u : historyUins_) content += u + ",";
  Serialize(GetAuthUinsPath(), content, false);
}

void CAuthModule::notifyLoginSuccess(const std::string& uin, const std::string& a2,
                                     const std::string& d2, const std::string& key,
                                     const std::string& ksid) {
  LANTREL_DCHECK_ON(checker_);
  currentUin_ = uin;
  WriteRecord(uin, a2, d2, key, ksid, 0);
  MoveToFront(uin);
}

void CAuthModule::notifyRefreshSigs(const std::string& uin, const std::string& a2,
                                    const std::string& d2, const std::string& key) {
  LANTREL_DCHECK_ON(checker_);
  auto it = accounts_.find(uin);
  std::string ksid;
  if (it != accounts_.end()) {
    std::uint32_t elapsed =
        static_cast<std::uint32_t>(NowSec()) - static_cast<std::uint32_t>(it->second.refreshTime);
    if (elapsed <= kRefreshMinIntervalSec) {
      HARL_LOG(1, "@XX", "not refresh");
      return;
    }
    ksid = it->second.ksid;
  }
  WriteRecord(uin, a2, d2, key, ksid, NowSec());
}

void CAuthModule::notifyClearSigs(const std::string& uin) {
  LANTREL_DCHECK_ON(checker_);
  if (uin == currentUin_) currentUin_.clear();
  accounts_.erase(uin);
}

void CAuthModule::notifyLogout() {
  LANTREL_DCHECK_ON(checker_);
  currentUin_.clear();
}

void CAuthModule::setSendAuth(const std::string& uin, const std::string& a2, const std::string& d2,
                              const std::string& key) {
  LANTREL_DCHECK_ON(checker_);
  if (uin.empty() || a2.empty() || d2.empty() || key.empty()) return;
  WriteRecord(uin, a2, d2, key, "", 0);
}

const AuthAccount* CAuthModule::FindAccount(const std::string& uin) const {
  LANTREL_DCHECK_ON(checker_);
  auto it = accounts_.find(uin);
  return it == accounts_.end() ? nullptr : &it->second;
}

}  // namespace harl
