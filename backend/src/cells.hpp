// Result cells and rows as JSON text: each type's JSON value, json and jsonb documents re-written the way
// answers write JSON, and row objects keyed by column name.
#pragma once

#include <string>
#include <vector>

#include <libpq-fe.h>

#include "types.hpp"

namespace sondrel {

/// Appends the JSON value of the cell at (`row`, `col`) of a text-format result. A position the row
/// lacks and SQL NULL give null.
void row_value_to_json(std::string& out, const PGresult* result, int row, int col);

/// The member order of row objects for one list of column names, worked out once per statement:
/// each distinct name once, in byte order of the names, taken from the last position that carries it.
class RowLayout {
public:
    explicit RowLayout(const std::vector<std::string>& names);

    struct Member {
        std::string key;  // the name already written as a JSON string followed by ':'
        int position = 0;
    };
    [[nodiscard]] const std::vector<Member>& members() const { return members_; }

private:
    std::vector<Member> members_;
};

/// Appends one result row as a JSON object keyed by the layout's names, each value the cell at its position.
void append_row_object(std::string& out, const PGresult* result, int row, const RowLayout& layout);

}  // namespace sondrel
