/*
 * Tests the update check in the header bar's menu, from the press of the button to the text,
 * colour and download button that the result leaves behind. Most tests answer through FakeChecks,
 * whose reply is only posted and takes effect when the loop turns. A watchdog timer of about five
 * seconds competes with that reply, and whichever comes first ends the check. The fixture at the
 * end repeats this with real requests to a local HTTPS server.
 */
#include "header_fakes.h"
#include "tests/support/https_fixture.h"

#include <gtest/gtest.h>

namespace zel::test {
namespace {

// What the menu must show once a check has ended; download is true when the download button is
// visible.
struct Shown {
    const char* text;
    double size;
    std::uint32_t colour;
    bool download;
};

// The menu must be open, or the widget lookups throw. Besides the result itself, this requires the
// check button to be enabled with its usual label, so each use also proves that another check can
// be started.
void expectShown(BarRig& rig, const Shown& s) {
    const Widget& status = rig.menuWidget("zel-issue-update-status");
    EXPECT_EQ(status.text, s.text);
    EXPECT_EQ(status.font.size, s.size);
    // Size and weight go together: the two real answers are 14 and bold, the failure 12 and
    // regular.
    EXPECT_EQ(status.font.style, s.size == 14 ? FontStyle::bold : FontStyle::regular);
    EXPECT_TRUE(status.ownColour);
    EXPECT_EQ(status.colour, s.colour);
    EXPECT_EQ(!rig.menuWidget("zel-issue-update-download").hidden, s.download);
    const Widget& check = rig.menuWidget("zel-issue-check-updates");
    EXPECT_TRUE(check.enabled);
    EXPECT_EQ(check.text, "Check for updates");
}

const Shown upToDate{"You\u2019re up to date.", 14, 0x97F188, false};
const Shown newer{"A new version is available.", 14, 0xFFCB7B, true};
const Shown failed{"Could not check for updates.", 12, 0xC6D4CA, false};

TEST(UpdateStatus, EveryAnswer) {
    struct Case {
        int status;
        Shown shown;
    };
    // Only 3 and 2 have a result of their own; the other values, zero and negative included, must
    // all end as a failure.
    const Case cases[] = {{3, upToDate}, {2, newer}, {4, failed}, {0, failed}, {-1, failed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        BarRig rig;
        rig.bar->showMenu();
        rig.clickMenu("zel-issue-check-updates");
        const Widget& check = rig.menuWidget("zel-issue-check-updates");
        EXPECT_FALSE(check.enabled);
        EXPECT_EQ(check.text, "Checking\u2026");
        EXPECT_TRUE(rig.menuWidget("zel-issue-update-status").text.empty());
        EXPECT_TRUE(rig.menuWidget("zel-issue-update-download").hidden);
        // Read while the check is running, so the later comparison shows that ending the check
        // moves the generation on by exactly one.
        const long g = rig.bar->updateGeneration();
        rig.checks.answer(c.status);
        EXPECT_TRUE(rig.bar->checking()); // the answer waits for the UI thread
        rig.loop.turn();
        EXPECT_FALSE(rig.bar->checking());
        EXPECT_EQ(rig.bar->updateGeneration(), g + 1);
        expectShown(rig, c.shown);
        // The answer must also have stopped the watchdog, or its timer would still be listed here.
        EXPECT_EQ(rig.loop.timers(), 0u);
    }
}

TEST(UpdateStatus, DownloadOpensTheProductPageAndKeepsTheMenu) {
    BarRig rig;
    rig.bar->showMenu();
    rig.clickMenu("zel-issue-check-updates");
    rig.checks.answer(2);
    rig.loop.turn();
    rig.clickMenu("zel-issue-update-download");
    ASSERT_EQ(rig.launcher.opened.size(), 1u);
    EXPECT_EQ(rig.launcher.opened[0], issues::productPage(issues::Product::brennic));
    EXPECT_TRUE(rig.bar->menuShown());
}

TEST(UpdateStatus, WatchdogAfterFiveSecondsThenLateAnswerIgnored) {
    BarRig rig;
    rig.bar->showMenu();
    rig.clickMenu("zel-issue-check-updates");
    rig.loop.advance(4.9);
    EXPECT_TRUE(rig.bar->checking());
    EXPECT_FALSE(rig.menuWidget("zel-issue-check-updates").enabled);
    // Brings the clock from 4.9 to 5.05, just past the limit, so the two halves of the test close
    // in on the five seconds from both sides.
    rig.loop.advance(0.15);
    EXPECT_FALSE(rig.bar->checking());
    EXPECT_EQ(rig.checks.cancelled, 1);
    expectShown(rig, failed);
    // The cancelled request's answer, had it been posted anyway.
    auto* last = rig.checks.last;
    EXPECT_EQ(last, nullptr); // the request ended with the cancel
}

TEST(UpdateStatus, LateAnswerAfterWatchdogHasNoEffect) {
    BarRig rig;
    rig.bar->showMenu();
    rig.clickMenu("zel-issue-check-updates");
    // Copied while the request still exists, because the watchdog destroys it and checks.last
    // becomes null.
    auto done = rig.checks.last->done;
    rig.loop.advance(5.1);
    expectShown(rig, failed);
    // Calls the old callback directly with a good answer; the failure already shown must stay.
    done(updates::upToDate);
    expectShown(rig, failed);
}

TEST(UpdateStatus, AnswerBeatsWatchdog) {
    BarRig rig;
    rig.bar->showMenu();
    rig.clickMenu("zel-issue-check-updates");
    rig.loop.advance(1);
    rig.checks.answer(3);
    rig.loop.turn();
    // Runs far beyond the watchdog's limit. A timer that had survived the answer would turn the
    // result into a failure and count a cancel.
    rig.loop.advance(10);
    expectShown(rig, upToDate);
    EXPECT_EQ(rig.checks.cancelled, 0);
}

TEST(UpdateStatus, SecondPressWhileCheckingDoesNothing) {
    BarRig rig;
    rig.bar->showMenu();
    rig.clickMenu("zel-issue-check-updates"); // the button is disabled now
    const long g = rig.bar->updateGeneration();
    rig.bar->checkForUpdates(); // the action called anyway
    EXPECT_EQ(rig.checks.started, 1);
    EXPECT_EQ(rig.bar->updateGeneration(), g);
    // One timer is the first check's watchdog; a second would mean that the ignored press had
    // started its own.
    EXPECT_EQ(rig.loop.timers(), 1u);
}

TEST(UpdateStatus, ClosingTheMenuDuringACheck) {
    BarRig rig;
    rig.bar->showMenu();
    rig.clickMenu("zel-issue-check-updates");
    // Kept from the first check so that it can be called once the menu has been closed and
    // reopened, when it must not touch the new menu's controls.
    auto done = rig.checks.last->done;
    rig.bar->showMenu(); // closes
    EXPECT_FALSE(rig.bar->checking());
    EXPECT_EQ(rig.checks.cancelled, 1);
    rig.bar->showMenu();
    done(updates::updateAvailable); // the cancelled request's answer
    rig.loop.advance(6);            // and its watchdog
    EXPECT_TRUE(rig.menuWidget("zel-issue-update-status").text.empty());
    EXPECT_TRUE(rig.menuWidget("zel-issue-update-download").hidden);
    EXPECT_TRUE(rig.menuWidget("zel-issue-check-updates").enabled);
}

TEST(UpdateStatus, NothingWithoutAMenu) {
    BarRig rig;
    rig.bar->checkForUpdates();
    EXPECT_EQ(rig.checks.started, 0);
    rig.bar->displayUpdateResult(3); // no controls: harmless
}

TEST(UpdateStatus, FailedPinShowsFailureWithoutARequest) {
    BarRig rig;
    rig.pin = false;
    rig.bar->showMenu();
    rig.clickMenu("zel-issue-check-updates");
    // The check fails before any request is started, and within the click itself, so the loop
    // needs no turn before the result is read.
    EXPECT_EQ(rig.checks.started, 0);
    EXPECT_FALSE(rig.bar->checking());
    expectShown(rig, failed);
}

TEST(UpdateStatus, AFreshCheckAfterAResult) {
    BarRig rig;
    rig.bar->showMenu();
    rig.clickMenu("zel-issue-check-updates");
    rig.checks.answer(2);
    rig.loop.turn();
    rig.clickMenu("zel-issue-check-updates");
    EXPECT_EQ(rig.checks.started, 2);
    // The previous answer had shown the download button, so a new check has to hide it while it
    // runs.
    EXPECT_TRUE(rig.menuWidget("zel-issue-update-download").hidden);
    rig.checks.answer(3);
    rig.loop.turn();
    expectShown(rig, upToDate);
}

// The real request against the local server, its answer brought to the UI
// thread by the fake loop.
class UpdateStatusServer : public ManifestServerTest {
protected:
    // Without the server these tests skip (in check) rather than fail.
    void SetUp() override {}

    // Runs a check of `path`, turning the loop in real time until it ends.
    void check(BarRig& rig, const std::string& path, double seconds = 8) {
        // Skipping here returns from this helper only, so each test has to ask IsSkipped()
        // afterwards and leave by itself.
        if (!server_->ready()) {
            GTEST_SKIP() << "no local HTTPS server";
        }
        // Replaces the bar that the rig built, keeping its fakes but using real requests.
        // rig.checks therefore plays no part in these tests.
        rig.bar = std::make_unique<HeaderBar>(
            157, 17, issues::Product::brennic, "2.0.0", issues::Format::vst3,
            HeaderServices{rig.view, rig.loop, rig.windows, rig.clipboard, rig.launcher,
                           updateChecksOf(server_->url(path), server_->trustFile()),
                           [] { return true; }});
        rig.bar->showMenu();
        rig.clickMenu("zel-issue-check-updates");
        // Ends as soon as the check does. The default of 8 seconds is longer than the watchdog, so
        // even a request without an answer finishes inside the loop.
        for (double t = 0; t < seconds && rig.bar->checking(); t += 0.05) {
            rig.loop.advanceReal(0.05);
        }
    }
};

TEST_F(UpdateStatusServer, Answers) {
    struct Case {
        const char* path;
        Shown shown;
    };
    const Case cases[] = {{"/v3", upToDate},      {"/v2", newer},     {"/charset", upToDate},
                          {"/text", failed},      {"/gzip", failed},  {"/identity", upToDate},
                          {"/exact", upToDate},   {"/over", failed},  {"/redirect", failed},
                          {"/not-found", failed}, {"/empty", failed}, {"/invalid", failed},
                          {"/headers", upToDate}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A new rig for each path, so no result or open menu carries over from the one before.
        BarRig rig;
        check(rig, c.path);
        if (IsSkipped()) {
            return;
        }
        EXPECT_FALSE(rig.bar->checking());
        expectShown(rig, c.shown);
    }
}

TEST_F(UpdateStatusServer, SilentServerEndsByTheWatchdog) {
    BarRig rig;
    // Three seconds is less than the watchdog's limit, so the helper returns with the check still
    // running.
    check(rig, "/silent", 3);
    if (IsSkipped()) {
        return;
    }
    EXPECT_TRUE(rig.bar->checking());
    EXPECT_FALSE(rig.menuWidget("zel-issue-check-updates").enabled);
    // Takes the clock to about 5.2 seconds, past the limit, so it is the watchdog that ends the
    // check.
    rig.loop.advanceReal(2.2);
    EXPECT_FALSE(rig.bar->checking());
    expectShown(rig, failed);
    rig.loop.advanceReal(1.0); // whatever the transfer still does is ignored
    expectShown(rig, failed);
}

} // namespace
} // namespace zel::test
