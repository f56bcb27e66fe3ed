#pragma once
// The counted bases live in the AV base library, below the engines that derive from them.
#include "avbase/common/AVObject.h"  // IWYU pragma: export
