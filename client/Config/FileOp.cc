#include "client/Config/FileOp.h"

#include <sys/stat.h>

#include "client/Config/Config.h"
#include "platform/Paths.h"

namespace lantrel {

namespace {

bool isPlainName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
}

}  // namespace

std::string FileOp::getDocumentPath() { return platform::Paths::dataDir() + "/"; }

std::string FileOp::getClapPath() { return getDocumentPath() + "sound/Clap.mp3"; }

bool FileOp::isFileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void FileOp::createDirectory(const std::string& path) { platform::Paths::makeDirs(path); }

bool FileOp::writeFileToPathWithName(const std::string& name, const std::string& type) {
  if (!isPlainName(name) || !isPlainName(type)) return false;
  std::string content;
  const std::string resource =
      platform::Paths::join(Config::resourcesDirInUse(), name + "." + type);
  if (!platform::Paths::readFile(resource, &content)) return false;
  const std::string clap = getClapPath();
  if (isFileExists(clap)) return false;
  createDirectory(platform::Paths::parentOf(clap));
  return platform::Paths::writeFileAtomically(clap, content, 0644);
}

}  // namespace lantrel
