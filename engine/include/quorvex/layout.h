// The transaction table of a statement as inferred from its header line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvex::layout {

enum class ColumnKind { Date, Kind, Details, In, Out, Amount, Balance };
enum class RowOrder { NewestFirst, OldestFirst, Unknown };

// Display names: the variant names exactly ("Date", "NewestFirst", ...).
std::string_view name(ColumnKind kind);
std::string_view name(RowOrder order);

struct Column {
    std::string name;  // header text as the cells give it
    double x = 0;      // x of the first cell that named the column
    ColumnKind kind = ColumnKind::Details;
};

struct Layout {
    std::vector<Column> columns;  // left to right
    double header_y = 0;
    RowOrder order = RowOrder::Unknown;

    // One line of text describing the layout.
    std::string describe() const;
};

}  // namespace quorvex::layout
