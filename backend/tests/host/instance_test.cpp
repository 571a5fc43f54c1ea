// One running copy per data directory: a later start hands over, another profile runs beside it, and
// neither a crashed copy nor an ending one stops the next start.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>

#include <glib.h>
#include <gtest/gtest.h>

#include "host/instance.hpp"

namespace sondrel::host {
namespace {

using namespace std::chrono_literals;

// Runs claim_profile against real directories, sockets and processes under a temporary directory
// made anew for each fixture test. A claim ends as a ProfileLock, a HandedOver or an error, and
// the tests tell these apart by what the result holds. The claim blocks its caller while it waits
// on a holder, so where the holder must act meanwhile, a second thread plays its part. The crash
// test forks a child to be the holder, and the last test checks children_running against a child
// of its own.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        gchar* dir = g_dir_make_tmp("sondrel-profile-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        base_ = dir;
        g_free(dir);
    }
    void TearDown() override { std::filesystem::remove_all(base_); }

    // SetUp creates base_ alone, so the first claim on a name gets a path whose last two
    // directories do not exist yet.
    [[nodiscard]] std::string profile(const std::string& name) const { return base_ + "/" + name + "/app"; }

    std::string base_;
};

bool waiting(const ProfileLock& lock, std::chrono::milliseconds within) {
    // A time-out gives 0 and an error -1, so both count as not waiting. The request is only
    // noticed, not accepted, and serve_one can still take it afterwards.
    pollfd p{lock.listener(), POLLIN, 0};
    return poll(&p, 1, static_cast<int>(within.count())) == 1;
}

// A later start on `dir` while `running` answers it as the window's loop would: the token the running
// copy was handed, or what the start did instead of handing over.
std::string start_later(const ProfileLock& running, const std::string& dir, const std::string& token) {
    // Differs from the empty string, so a request with an empty token can be told from no request
    // at all.
    std::string token_seen = "(not asked)";
    // The answer has to come from another thread because claim_profile keeps this one busy until
    // it is answered or gives up.
    std::thread server([&] {
        if (waiting(running, 10s)) running.serve_one([&](std::string_view t) { token_seen = t; });
    });
    auto later = claim_profile(dir, {.token = token});
    // The thread writes token_seen, so it must have ended before the value is read. If no request
    // comes, this takes up to the 10 s of the poll.
    server.join();
    if (!later) return "failed: " + later.error();
    return std::holds_alternative<HandedOver>(*later) ? token_seen : "(took the profile)";
}

TEST_F(ProfileTest, ALaterStartOnOneProfileHandsOverWhileAnotherProfileRunsBesideIt) {
    auto first = claim_profile(profile("one"), {});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(std::holds_alternative<ProfileLock>(*first)) << "the first start holds its profile";
    const auto& running = std::get<ProfileLock>(*first);
    ASSERT_GE(running.listener(), 0);

    auto other = claim_profile(profile("two"), {.patience = 0ms});
    ASSERT_TRUE(other) << other.error();
    EXPECT_TRUE(std::holds_alternative<ProfileLock>(*other)) << "another data directory is another profile";

    EXPECT_EQ(start_later(running, profile("one"), "launch-42"), "launch-42")
        << "a later start on the same profile hands its activation token over and ends";
    EXPECT_EQ(start_later(running, profile("one"), ""), "")
        << "a start without a token still asks for the window";
}

TEST_F(ProfileTest, ACopyThatCrashedNeverStopsTheNextStart) {
    const std::string dir = profile("one");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The claim is made in the child, so that killing that process ends the holder.
    const pid_t crashed = fork();
    ASSERT_GE(crashed, 0);
    if (crashed == 0) {
        auto claim = claim_profile(dir, {});
        const char held = claim && std::holds_alternative<ProfileLock>(*claim) ? 'y' : 'n';
        (void)!write(ready[1], &held, 1);
        // Keeps claim, and with it the lock, alive until SIGKILL, which runs no destructors and so
        // leaves the socket file in place.
        pause();
        _exit(0);
    }
    char held = 0;
    // Blocks until the child has finished its claim, so the claim below cannot get there first.
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(held, 'y');
    auto busy = claim_profile(dir, {.hand_over = false, .patience = 0ms});
    EXPECT_FALSE(busy) << "the profile is held while its copy runs";

    kill(crashed, SIGKILL);
    // Once the child is reaped its descriptors are closed, so the next claim can be expected to
    // succeed with no patience at all.
    waitpid(crashed, nullptr, 0);
    ASSERT_TRUE(std::filesystem::exists(dir + "/instance.socket")) << "a crash leaves its socket behind";
    auto next = claim_profile(dir, {.patience = 0ms});
    ASSERT_TRUE(next) << next.error();
    ASSERT_TRUE(std::holds_alternative<ProfileLock>(*next)) << "the next start takes over the profile";

    EXPECT_EQ(start_later(std::get<ProfileLock>(*next), dir, "t"), "t")
        << "the left-over socket was replaced by a live one";
}

TEST_F(ProfileTest, AStartWhileTheRunningCopyEndsWaitsAndTakesTheProfile) {
    const std::string dir = profile("one");
    auto first = claim_profile(dir, {});
    ASSERT_TRUE(first && std::holds_alternative<ProfileLock>(*first));
    // On the heap the lock can be ended at a chosen moment, by the reset in the thread below.
    auto ending = std::make_unique<ProfileLock>(std::move(std::get<ProfileLock>(*first)));
    ending->stop_listening();  // its window has closed; the process still finishes
    std::thread finish([&ending] {
        // The delay lets the claim below meet a profile that is still held.
        std::this_thread::sleep_for(300ms);
        ending.reset();
    });
    auto next = claim_profile(dir, {});
    // Joined before the assertion, because a failed ASSERT returns at once and destroying a
    // joinable thread terminates the program.
    finish.join();
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(std::holds_alternative<ProfileLock>(*next))
        << "a start must not hand over to a copy whose window is gone, nor give up on it";
}

TEST_F(ProfileTest, AHolderThatDoesNotAnswerEndsTheStartWithItsReason) {
    const std::string dir = profile("one");
    auto first = claim_profile(dir, {});
    ASSERT_TRUE(first && std::holds_alternative<ProfileLock>(*first));
    const auto& running = std::get<ProfileLock>(*first);

    struct Case {
        bool hand_over;
        const char* reason;
        bool asked;
    };
    for (const Case& c : {Case{true, ", which did not answer", true}, Case{false, "", false}}) {
        auto later = claim_profile(dir, {.hand_over = c.hand_over, .patience = 200ms});
        ASSERT_FALSE(later) << "hand_over=" << c.hand_over << ": two copies must never share a profile";
        EXPECT_EQ(later.error(),
                  "the data directory " + dir + " is in use by another copy of the program" + c.reason);
        EXPECT_EQ(waiting(running, 0ms), c.asked)
            << (c.asked ? "the later start asked for the window"
                        : "a start that may not hand over (automation) never asks for the window");
        // Left pending, this request would make waiting() true in the second case, which expects
        // none.
        if (c.asked) running.serve_one([](std::string_view) {});  // drops the request it gave up on
    }
}

TEST(Helpers, AChildCountsAsRunningUntilItEnds) {
    ASSERT_FALSE(children_running()) << "the test starts no process before this";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    EXPECT_TRUE(children_running()) << "a started child runs";
    kill(child, SIGKILL);
    siginfo_t info{};
    // WNOWAIT leaves the ended child as a zombie, the state the next check needs; the waitpid
    // after it does the reaping.
    waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);  // ended, not yet reaped
    EXPECT_FALSE(children_running()) << "a child that ended no longer counts, reaped or not";
    waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace sondrel::host
