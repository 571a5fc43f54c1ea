// The program: the one place where the window is wired to the command dispatcher. The core (records,
// decoding, runtime, connections, commands, dispatch) links no window; only this file links both.
#include <csignal>
#include <cstdio>
#include <memory>
#include <utility>

#include "commands.hpp"
#include "host/host.hpp"
#include "lib.hpp"

namespace {

int run(int argc, char** argv) {
    using namespace sondrel;
    host::Builder builder;
    builder.arguments(argc, argv);
    builder.plugin(host::opener_plugin());
    builder.plugin(host::updater_plugin());
    auto state = std::make_shared<DbState>();
    builder.invoke_handler([state](Invocation inv) { handle_invocation(state, std::move(inv)); });

    // Built on a thread of its own with a large stack, and joined before the window opens.
    auto context = host::build_context_on_thread();
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return 101;
    }
    if (auto failure = builder.run(*context)) {
        std::fprintf(stderr, "error while running sondrel application: %s\n", failure->c_str());
        return 101;
    }
    // The window is gone: cancel what still runs on the servers and end every session with a goodbye
    // before the process tears down its objects.
    shutdown(state);
    if (const int received = builder.ending_signal()) {
        // Ended by the signal, as far as whoever sent it can tell.
        std::signal(received, SIG_DFL);
        std::raise(received);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
