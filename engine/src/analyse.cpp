// Placeholder until the whole-document analysis lands.
#include "quorvex/analyse.h"

namespace quorvex {

Expected<Analysis, std::string> analyse(ByteView, std::string_view) { return Analysis{}; }

}  // namespace quorvex
