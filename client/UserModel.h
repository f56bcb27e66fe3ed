#pragma once
// The signed-in student, filled from the login reply's "studentInfo" and kept in the user
// defaults under "UserModel" (see Tool). Main thread (a plain value).

#include <string>
#include <vector>

#include "platform/Value.h"

namespace lantrel {

class UserModel {
 public:
  static constexpr const char* kModelName = "UserModel";
  // The record's fields in declaration order, `isLogin` last.
  static const std::vector<std::string>& modelFieldNames();

  // Text fields take texts; any other name, `isLogin` included, is ignored.
  void setValue(const platform::Value& value, const std::string& key);

  // The archive: every text field under its own name, and "isLogin" as a boolean. The password
  // is never written: the archive is a plain file, and nothing reads the password back.
  platform::Value toArchive() const;
  // Defaults for anything the archive lacks; a value that is not an archive gives a fresh record.
  static UserModel fromArchive(const platform::Value& archive);

  std::string studentID;
  std::string mobile;
  std::string nickName;
  std::string password;
  std::string email;
  std::string tel;
  std::string studentName;
  std::string VO;
  std::string address;
  std::string city;
  std::string comment;
  std::string country;
  std::string createTime;
  std::string province;
  std::string sex;
  std::string stopState;
  std::string weibo;
  std::string pelmora;
  std::string organizationID;
  std::string userPhotoUrl;
  bool isLogin = false;
};

}  // namespace lantrel
