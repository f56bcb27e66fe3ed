#include "login/GantRecords.h"

#include <cstdio>

namespace gant {

std::string GantUserInfo::description() const {
  return "acctype:" + std::to_string(accountType) + " userid:" + identifier;
}

std::string GantErrInfo::description() const {
  return "errcode:" + std::to_string(dwErrorCode) + " title:" + sErrorTitle + " msg:" + sErrorMsg +
         " extra:" + sExtraMsg;
}

}  // namespace gant
