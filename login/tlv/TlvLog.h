#pragma once
// Log lines of the field layer go through the login SDK's log line. Levels: 1 errors to 4 the
// most detailed. Lines carry tags, offsets and lengths, never the bytes of tickets, keys or
// deciphered replies.

#include "login/TesselLog.h"

#define GANT_TLV_LOG(level, ...) TESSEL_LOG((level), __VA_ARGS__)
