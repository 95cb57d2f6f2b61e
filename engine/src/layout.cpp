// Placeholder until layout inference lands.
#include "layout.h"

namespace quorvex::layout {

std::string_view name(ColumnKind kind) {
    static constexpr std::string_view names[] = {"Date", "Kind", "Details", "In", "Out", "Amount", "Balance"};
    return names[static_cast<int>(kind)];
}
std::string_view name(RowOrder order) {
    static constexpr std::string_view names[] = {"NewestFirst", "OldestFirst", "Unknown"};
    return names[static_cast<int>(order)];
}
std::string Layout::describe() const { return {}; }

}  // namespace quorvex::layout
