// The JSON text of each answer record.
#pragma once

#include <string>

#include "types.hpp"

namespace sondrel {

/// Compact JSON text of an answer record, members in declared order, absent optionals left out.
[[nodiscard]] std::string to_json(const ConnectResponse& r);
[[nodiscard]] std::string to_json(const DisconnectResponse& r);
[[nodiscard]] std::string to_json(const TestConnectionResponse& r);
[[nodiscard]] std::string to_json(const ListSchemasResponse& r);
[[nodiscard]] std::string to_json(const ListTablesResponse& r);
[[nodiscard]] std::string to_json(const GetColumnsResponse& r);
[[nodiscard]] std::string to_json(const GetTableDataResponse& r);
[[nodiscard]] std::string to_json(const ExecuteQueryResponse& r);
[[nodiscard]] std::string to_json(const CancelQueryResponse& r);
[[nodiscard]] std::string to_json(const UpdateRowResponse& r);
[[nodiscard]] std::string to_json(const ListUsersResponse& r);
[[nodiscard]] std::string to_json(const ListFunctionsResponse& r);
[[nodiscard]] std::string to_json(const ListIndexesResponse& r);
[[nodiscard]] std::string to_json(const GetStatsResponse& r);
[[nodiscard]] std::string to_json(const GetFunctionSourceResponse& r);
[[nodiscard]] std::string to_json(const StoreCredentialResponse& r);
[[nodiscard]] std::string to_json(const GetCredentialResponse& r);
[[nodiscard]] std::string to_json(const DeleteCredentialResponse& r);

/// The JSON value a failure is answered with: its text as a JSON string, or, for a failure with a
/// code, the object {"code":…,"message":…}.
[[nodiscard]] std::string rejection_json(const Err& err);

}  // namespace sondrel
