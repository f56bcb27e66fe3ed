#pragma once
// The counted holders live in the AV base library, below the engines that use them.
#include "avbase/common/AVObjectPtr.h"  // IWYU pragma: export
