// libFuzzer target for the request path the driver and the window's bridge share: the nesting check and
// the JSON reader (through the bridge message), every command's argument decoding, dispatch, and the
// writing of answers. Nothing is ever connected, so no command reaches a server.
//   cmake -S backend -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DSONDREL_FUZZ=ON -DSONDREL_WITH_HOST=OFF \
//     -DSONDREL_SANITIZE=address,undefined && cmake --build build/fuzz --target sondrel_request_fuzz
//   build/fuzz/sondrel_request_fuzz -max_total_time=600 build/fuzz/corpus backend/fuzz/corpus
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>

#include "args.hpp"
#include "commands.hpp"
#include "host/rules.hpp"
#include "json_writer.hpp"
#include "lib.hpp"
#include "types.hpp"

namespace {

using namespace sondrel;

/// Every answer must reach the page as the JSON text the bridge script reads.
void check_reply(const Answer& answer) {
    if (nlohmann::json::parse(host::bridge_reply(answer), nullptr, false).is_discarded()) __builtin_trap();
}

Answer dispatch(const StatePtr& state, std::string command, const nlohmann::json& args, bool bytes) {
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    handle_invocation(state, Invocation{std::move(command), args,
                                        [&answered](Answer a) { answered.set_value(std::move(a)); }, bytes});
    return answer.get();
}

/// The two connection commands are decoded but never run: with good arguments they would connect to
/// whatever the input names.
bool connects(std::string_view command) {
    return command == "db_connect" || command == "db_test_connection";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto state = std::make_shared<DbState>();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto call = host::parse_bridge_message(text);
    if (!call) {
        check_reply({false, nlohmann::json(call.error()).dump()});
        return 0;
    }

    // An argument value written the way answers carry JSON values must read back as the same value.
    std::string written;
    write_json_value(written, call->args);
    const auto reread = nlohmann::json::parse(written, nullptr, false);
    if (reread.is_discarded() || reread != call->args) __builtin_trap();

    const Args args{call->command, call->args, call->bytes_payload};
    auto request = arg_connect_request(args, "request");
    if (!request) check_reply({false, nlohmann::json(request.error()).dump()});
    for (std::string_view name : command_names()) {
        if (!connects(name)) check_reply(dispatch(state, std::string(name), call->args, call->bytes_payload));
    }
    if (!connects(call->command)) {
        check_reply(dispatch(state, call->command, call->args, call->bytes_payload));
    }
    return 0;
}
