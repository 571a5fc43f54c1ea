// Result cells and rows as JSON text: each type's JSON value, json and jsonb objects and arrays re-written
// the way answers write JSON (their scalars as JSON text), and row objects keyed by column name.
#pragma once

#include <string>
#include <vector>

#include <libpq-fe.h>

#include "types.hpp"

namespace sondrel {

/// Appends the JSON value of the cell at (`row`, `col`) of a text-format result. A position the row
/// lacks and SQL NULL give null; a json or jsonb scalar gives a string holding its JSON text.
void row_value_to_json(std::string& out, const PGresult* result, int row, int col);

/// One key per column, by position, so that columns sharing a name keep their own values. A name's first
/// position keeps the name; each later one gets "name (k)" with the smallest k from 2 on that no other
/// column's name and no key already given takes ("a", "a", "a (2)" give "a", "a (3)", "a (2)").
[[nodiscard]] std::vector<std::string> column_keys(const std::vector<std::string>& names);

/// The member order of row objects for one list of column names, worked out once per statement:
/// each column under its key (`column_keys`), in byte order of the keys.
class RowLayout {
public:
    explicit RowLayout(const std::vector<std::string>& names);

    /// The key of each column, by position: what `columns` must name for the rows to match.
    [[nodiscard]] const std::vector<std::string>& keys() const { return keys_; }

    struct Member {
        std::string key;  // the name already written as a JSON string followed by ':'
        int position = 0;
    };
    [[nodiscard]] const std::vector<Member>& members() const { return members_; }

private:
    std::vector<std::string> keys_;
    std::vector<Member> members_;
};

/// Appends one result row as a JSON object keyed by the layout's names, each value the cell at its position.
void append_row_object(std::string& out, const PGresult* result, int row, const RowLayout& layout);

}  // namespace sondrel
