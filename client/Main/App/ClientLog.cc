#include <cstdio>

#include "client/Main/App/AppContext.h"

namespace lantrel {

void clientLog(const std::string& text) { std::fprintf(stderr, "lantrel: %s\n", text.c_str()); }

}  // namespace lantrel
