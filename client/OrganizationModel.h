#pragma once
// The signed-in student's organization: element 0 of the login reply's "organizations", kept in
// the user defaults under "OrganizationModel" (see Tool). Main thread (a plain value).

#include <string>
#include <vector>

#include "platform/Value.h"

namespace lantrel {

class OrganizationModel {
 public:
  static constexpr const char* kModelName = "OrganizationModel";
  static const std::vector<std::string>& modelFieldNames();

  // Text fields take texts; any other name is ignored.
  void setValue(const platform::Value& value, const std::string& key);

  // The archive: every field under its own name, as a text, except the password, which is
  // never written (nothing reads it back).
  platform::Value toArchive() const;
  static OrganizationModel fromArchive(const platform::Value& archive);

  std::string address;
  std::string city;
  std::string comment;
  std::string country;
  std::string createTime;
  std::string email;
  std::string fax;
  std::string imageURL;
  std::string isSign;
  std::string mobile;
  std::string organizationID;
  std::string organizationName;
  std::string owner;
  std::string password;
  std::string province;
  std::string tel;
  std::string website;
  std::string zipCode;
  std::string interfaceMode;
};

}  // namespace lantrel
