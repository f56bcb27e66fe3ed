#include "kivra/KivraSDK.h"

namespace kivra {

KivraSDK& KivraSDK::sharedInstance() {
  static KivraSDK* instance = new KivraSDK();
  return *instance;
}

}  // namespace kivra
