// The statement's own arithmetic: which way its rows run, whether the running
// balance chains, whether the printed totals and balances agree with the rows,
// and the one grade that condenses it all. A check whose figures are missing
// is absent, never true, so a statement cannot pass on what it does not show.
#include <algorithm>
#include <cmath>

#include "rows.h"
#include "rows_detail.h"

namespace quorvex::rows {

namespace {

// Two figures agree when they differ by less than half a cent, so 10.004 and 10.00 agree while
// 10.01 and 10.00 do not.
constexpr double kTolerance = 0.005;
// Date keys are year*10000 + month*100 + day, so a date without a year is at most 1231 and any
// date with a year is above 9999.
constexpr std::uint32_t kNoYear = 9999;

bool agree(double a, double b) { return std::fabs(a - b) < kTolerance; }

// is_true wants a check that was made and passed; not_false also lets through a check that could
// not be made.
bool is_true(const std::optional<bool>& b) { return b.has_value() && *b; }
bool not_false(const std::optional<bool>& b) { return !b.has_value() || *b; }

}  // namespace

// The enum's underlying value indexes this list, so the names must follow the enumerators' order.
std::string_view name(Confidence c) {
    static constexpr std::string_view names[] = {"reconciled", "chain_only", "totals_and_dates", "dates_only",
                                                 "unverified"};
    return names[static_cast<int>(c)];
}

// Grades run from strictest to loosest and the first that holds wins. With fewer than two rows
// there are no pairs, so `chain` is trivially true.
Confidence Checks::confidence() const {
    bool chain = chain_pairs_ok == chain_pairs;
    if (rows >= 1 && chain && is_true(totals_in_match) && is_true(totals_out_match) && is_true(header_arithmetic) &&
        is_true(ends_meet_header))
        return Confidence::Reconciled;
    if (rows >= 2 && chain && not_false(totals_in_match) && not_false(totals_out_match) &&
        not_false(header_arithmetic) && not_false(ends_meet_header))
        return Confidence::ChainOnly;
    if (is_true(totals_in_match) && is_true(totals_out_match) && is_true(dates_in_order))
        return Confidence::TotalsAndDates;
    if (rows >= 1 && is_true(dates_in_order)) return Confidence::DatesOnly;
    return Confidence::Unverified;
}

namespace detail {

// Rows whose date does not parse are skipped, so keys can be shorter than rows and their indices
// need not line up.
std::vector<std::uint32_t> row_date_keys(std::span<const Row> rows) {
    std::vector<std::uint32_t> keys;
    keys.reserve(rows.size());
    for (const auto& row : rows)
        if (auto d = date(row.date)) keys.push_back(d->second);
    return keys;
}

// Counts pairs (rows i, i+1) for i in [first_pair, end_pair), with end_pair clamped to the last
// pair. A pair missing either balance is skipped rather than counted. Oldest first: 100 then in 20
// and out 5 must give 115. Newest first: the upper row's balance is the lower's plus the upper's
// movement.
std::size_t count_chain_pairs(std::span<const Row> rows, layout::RowOrder direction, std::size_t first_pair,
                              std::size_t end_pair) {
    if (rows.size() < 2) return 0;
    end_pair = std::min(end_pair, rows.size() - 1);
    bool oldest_first = direction == layout::RowOrder::OldestFirst;
    std::size_t ok = 0;
    for (std::size_t i = first_pair; i < end_pair; ++i) {
        const Row& a = rows[i];
        const Row& b = rows[i + 1];
        if (!a.balance || !b.balance) continue;
        bool chains = oldest_first
                          ? agree((b.paid_in.value_or(0) + *a.balance) - b.paid_out.value_or(0), *b.balance)
                          : agree((*b.balance - a.paid_out.value_or(0)) + a.paid_in.value_or(0), *a.balance);
        if (chains) ++ok;
    }
    return ok;
}

// Dated keys decide only when there are two or more and every one carries a year. Equal end dates
// fall through to a vote on which direction chains more pairs, and a tied vote goes to
// NewestFirst.
layout::RowOrder row_order(std::span<const Row> rows) {
    auto keys = row_date_keys(rows);
    bool all_years = std::all_of(keys.begin(), keys.end(), [](std::uint32_t k) { return k > kNoYear; });
    if (keys.size() >= 2 && all_years) {
        if (keys.front() > keys.back()) return layout::RowOrder::NewestFirst;
        if (keys.front() < keys.back()) return layout::RowOrder::OldestFirst;
    }
    if (rows.size() < 2) return layout::RowOrder::Unknown;
    std::size_t pairs = rows.size() - 1;
    std::size_t oldest = count_chain_pairs(rows, layout::RowOrder::OldestFirst, 0, pairs);
    std::size_t newest = count_chain_pairs(rows, layout::RowOrder::NewestFirst, 0, pairs);
    return oldest > newest ? layout::RowOrder::OldestFirst : layout::RowOrder::NewestFirst;
}

// The order found is written back into the caller's layout.
Checks check(std::span<const Row> rows, const Figures& figures, std::optional<layout::Layout>& layout) {
    layout::RowOrder order = row_order(rows);
    if (layout) layout->order = order;
    bool oldest_first = order == layout::RowOrder::OldestFirst;

    Checks c;
    c.rows = rows.size();
    for (const auto& r : rows)
        if (r.balance && (r.paid_in || r.paid_out)) ++c.rows_complete;
    c.chain_pairs = rows.empty() ? 0 : rows.size() - 1;
    c.chain_pairs_ok = count_chain_pairs(rows, order, 0, c.chain_pairs);

    // With no figures the sum stays -0.0, which agree compares like 0.
    double sum_in = -0.0;
    double sum_out = -0.0;
    for (const auto& r : rows) {
        if (r.paid_in) sum_in += *r.paid_in;
        if (r.paid_out) sum_out += *r.paid_out;
    }
    if (figures.total_in) c.totals_in_match = agree(*figures.total_in, sum_in);
    if (figures.total_out) c.totals_out_match = agree(*figures.total_out, sum_out);
    // Opening plus paid in minus paid out must give closing: 100 + 50 - 30 = 120.
    if (figures.opening && figures.closing && figures.total_in && figures.total_out)
        c.header_arithmetic = agree((*figures.total_in + *figures.opening) - *figures.total_out, *figures.closing);

    if (figures.opening && figures.closing && !rows.empty()) {
        const Row& newest = oldest_first ? rows.back() : rows.front();
        const Row& oldest = oldest_first ? rows.front() : rows.back();
        // The closing balance is printed from the same figure as the newest
        // row's balance, so it must be the very same number.
        if (!newest.balance || *newest.balance != *figures.closing) {
            c.ends_meet_header = false;
        } else {
            // This undoes the oldest row to recover the balance before it. A balance of 130 with
            // 50 paid in and 20 paid out gives 100.
            double before = (oldest.balance.value_or(0) - oldest.paid_in.value_or(0)) + oldest.paid_out.value_or(0);
            c.ends_meet_header = agree(before, *figures.opening);
        }
    }

    auto keys = row_date_keys(rows);
    bool all_years = std::all_of(keys.begin(), keys.end(), [](std::uint32_t k) { return k > kNoYear; });
    // Equal neighbouring dates count as in order in either direction.
    if (keys.size() >= 2 && all_years) {
        bool in_order = true;
        for (std::size_t i = 1; i < keys.size() && in_order; ++i)
            in_order = oldest_first ? keys[i] >= keys[i - 1] : keys[i] <= keys[i - 1];
        c.dates_in_order = in_order;
    }
    return c;
}

}  // namespace detail

}  // namespace quorvex::rows
