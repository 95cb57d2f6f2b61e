// Placeholder until the reconciliation checks land.
#include "rows.h"

namespace quorvex::rows {

std::string_view name(Confidence c) {
    static constexpr std::string_view names[] = {"reconciled", "chain_only", "totals_and_dates", "dates_only",
                                                 "unverified"};
    return names[static_cast<int>(c)];
}
Confidence Checks::confidence() const { return Confidence::Unverified; }

}  // namespace quorvex::rows
