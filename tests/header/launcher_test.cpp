/*
 * Runs SpawnLauncher against real child processes, using small shell scripts in place of the
 * system's opener. Each script records its arguments and then exits, dies or lingers. The fake
 * loop sleeps for real while it moves its clock, so the child and the launcher's timers advance
 * together until the callback reports whether the address opened.
 */
#include "header_fakes.h"
#include "support/launcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace zel::test {
namespace {

// A stand-in for xdg-open: a script that records its arguments and acts.
class FakeOpener {
public:
    explicit FakeOpener(const std::string& body) {
        char dir[] = "/tmp/zel-opener-XXXXXX";
        dir_ = mkdtemp(dir) != nullptr ? dir : "";
        path_ = dir_ + "/opener";
        // The script writes the argument count and then each argument, with a bar after each, so
        // the single argument abc gives 1|abc|. The test's own body follows and decides how the
        // process ends.
        std::ofstream(path_) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << dir_ << "/args'\n"
                             << body << "\n";
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }
    ~FakeOpener() {
        std::error_code ec;
        // The error_code overload reports a failure without throwing, which a destructor needs.
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& path() const { return path_; }
    std::string args() const {
        std::ifstream in(dir_ + "/args");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string dir_, path_;
};

std::optional<bool> run(FakeLoop& loop, SpawnLauncher& launcher, const std::string& address,
                        double seconds = 4) {
    std::optional<bool> result;
    launcher.open(address, [&](bool opened) { result = opened; });
    // Stops at the first answer. An empty result means none came in time, which matches neither
    // true nor false in the tests.
    for (double t = 0; t < seconds && !result; t += 0.05) {
        loop.advanceReal(0.05);
    }
    return result;
}

TEST(Launcher, PassesTheAddressAsItsOneArgument) {
    FakeOpener opener("exit 0");
    FakeLoop loop;
    SpawnLauncher launcher(loop, opener.path());
    // Spaces, quotes and shell operators would be split or expanded if a shell read the address; a
    // count of 1 and unchanged text show that none did.
    const std::string address = "https://x.example/a b;$(rm -rf /)?q='1'";
    EXPECT_EQ(run(loop, launcher, address), std::optional<bool>(true));
    EXPECT_EQ(opener.args(), "1|" + address + "|");
}

TEST(Launcher, Outcomes) {
    struct Case {
        const char* body;
        bool opened;
    };
    const Case cases[] = {
        {"exit 0", true},
        {"exit 3", false},
        {"kill -9 $$", false},
        {"sleep 3; exit 1", true}, // still running after two seconds: it opened
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        FakeOpener opener(c.body);
        FakeLoop loop;
        SpawnLauncher launcher(loop, opener.path());
        EXPECT_EQ(run(loop, launcher, "https://x.example/"), std::optional<bool>(c.opened));
    }
}

TEST(Launcher, MissingProgramFailsAtOnce) {
    FakeLoop loop;
    SpawnLauncher launcher(loop, "zel-no-such-opener-program");
    std::optional<bool> result;
    launcher.open("https://x.example/", [&](bool opened) { result = opened; });
    loop.turn();
    EXPECT_EQ(result, std::optional<bool>(false));
}

TEST(Launcher, EndedLauncherDropsItsAnswer) {
    FakeOpener opener("sleep 1");
    FakeLoop loop;
    bool called = false;
    {
        SpawnLauncher launcher(loop, opener.path());
        launcher.open("https://x.example/", [&](bool) { called = true; });
    }
    // Outlasts the child's one second of sleep, so its exit falls within the wait. The empty timer
    // list shows that the launcher left no polling behind.
    loop.advanceReal(1.5);
    EXPECT_FALSE(called);
    EXPECT_EQ(loop.timers(), 0u);
}

} // namespace
} // namespace zel::test
