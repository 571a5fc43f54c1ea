// The back end's one error type: a value or the error text that explains why there is none.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace sondrel {

/// An error text carried as a value; no exception crosses a command's boundary. A failure the page
/// must tell apart from all others also carries a code, and is then answered as an object.
struct Err {
    std::string text;
    std::string code = {};
    /// With `kSessionLostCode`: why the session could not be opened again; none when it was.
    std::optional<std::string> reopen_error = {};
    /// With `kSessionLostCode`: the session ended inside the user's transaction block, which the server
    /// rolled back with it.
    bool transaction_lost = false;
    /// The server's SQLSTATE when the failure is the server's error.
    std::string sqlstate = {};
};

/// The failure code of a credential lookup that found nothing under its key.
inline constexpr std::string_view kNotFoundCode = "NOT_FOUND";
/// The failure code of a call that found its server's session closed (the server restarted or dropped
/// it); the text is the call's own reason, and the session was opened again unless `reopen_error` says
/// why not.
inline constexpr std::string_view kSessionLostCode = "SESSION_LOST";

/// Either a value or an error text.
template <class T>
class [[nodiscard]] Result {
public:
    Result() : v_(std::in_place_index<1>) {}  // co_spawn needs a default; reads as an empty error
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(Err err) : v_(std::in_place_index<1>, std::move(err)) {}    // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    [[nodiscard]] const std::string& error() const { return std::get<1>(v_).text; }
    [[nodiscard]] const Err& err() const { return std::get<1>(v_); }
    [[nodiscard]] Err take_error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Err> v_;
};

}  // namespace sondrel
