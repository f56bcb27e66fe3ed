#pragma once
// The documents folder (the data folder, platform::Paths::dataDir()) and the copy of the clap
// sound into it. Class operations only; main thread.

#include <string>

namespace lantrel {

class FileOp {
 public:
  // The documents folder, ending with "/".
  static std::string getDocumentPath();
  // <documents>/sound/Clap.mp3
  static std::string getClapPath();
  static bool isFileExists(const std::string& path);
  // Creates the folder and its parents; failures are ignored.
  static void createDirectory(const std::string& path);
  // Copies the resource "<name>.<type>" to the clap path unless something is there already.
  // Returns whether a copy was written (failures are otherwise silent; the next call tries
  // again). A name or type holding "/" or starting with "." names no resource.
  static bool writeFileToPathWithName(const std::string& name, const std::string& type);
};

}  // namespace lantrel
