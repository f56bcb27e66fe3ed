/*
 * Fills, archives and restores an organization record through one static table that pairs key
 * names with members. Name listing, setting by name, writing and reading all walk that table, so
 * they agree on the keys. The password can be set by name but is kept out of the archive in both
 * directions.
 */
#include "client/OrganizationModel.h"

#include "client/ModelFields.h"

namespace lantrel {

namespace {

// A new text member needs a row here; without one it is neither set by name nor archived.
const detail::TextField<OrganizationModel> kOrganizationModelTexts[] = {
    {"address", &OrganizationModel::address},
    {"city", &OrganizationModel::city},
    {"comment", &OrganizationModel::comment},
    {"country", &OrganizationModel::country},
    {"createTime", &OrganizationModel::createTime},
    {"email", &OrganizationModel::email},
    {"fax", &OrganizationModel::fax},
    {"imageURL", &OrganizationModel::imageURL},
    {"isSign", &OrganizationModel::isSign},
    {"mobile", &OrganizationModel::mobile},
    {"organizationID", &OrganizationModel::organizationID},
    {"organizationName", &OrganizationModel::organizationName},
    {"owner", &OrganizationModel::owner},
    {"password", &OrganizationModel::password},
    {"province", &OrganizationModel::province},
    {"tel", &OrganizationModel::tel},
    {"website", &OrganizationModel::website},
    {"zipCode", &OrganizationModel::zipCode},
    {"interfaceMode", &OrganizationModel::interfaceMode},
};

}  // namespace

const std::vector<std::string>& OrganizationModel::modelFieldNames() {
  static const std::vector<std::string> names = detail::namesOf(kOrganizationModelTexts);
  return names;
}

void OrganizationModel::setValue(const platform::Value& value, const std::string& key) {
  detail::setTextByName(kOrganizationModelTexts, *this, key, value);
}

platform::Value OrganizationModel::toArchive() const {
  platform::ValueMap map;
  // The omitted name must match the table's key exactly, or the password would be written.
  detail::writeTexts(kOrganizationModelTexts, *this, map, "password");
  return map;
}

OrganizationModel OrganizationModel::fromArchive(const platform::Value& archive) {
  OrganizationModel record;
  if (const platform::ValueMap* map = archive.asMap())
    detail::readTexts(kOrganizationModelTexts, record, *map);
  // readTexts also covers the password key, so a password found in an archive is wiped here.
  record.password.clear();
  return record;
}

}  // namespace lantrel
