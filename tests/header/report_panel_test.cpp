/*
 * Drives the issue report panel through HeaderBar with every service faked. Tests open the panel,
 * click its controls by name, by key or by position, and then read the widgets, the recorded
 * windows, the clipboard and the addresses handed to the launcher. Between them they fix the
 * panel's rules: copying needs consent, a link that opens closes the panel, a failed one leaves it
 * up with a message, and a reopened panel starts afresh.
 */
#include "header_fakes.h"

#include <gtest/gtest.h>

namespace zel::test {
namespace {

const char* const browserFailure = "No browser opened. You can open email instead.";
const char* const mailFailure = "No email app opened. Try the private form instead.";

TEST(ReportPanel, Layout) {
    BarRig rig;
    rig.bar->showReport();
    ASSERT_TRUE(rig.bar->reportShown());
    ASSERT_EQ(rig.windows.panels.size(), 1u);
    EXPECT_EQ(rig.windows.panels[0]->title, "Report an issue");
    EXPECT_EQ(rig.windows.panels[0]->role, "zel-issue-panel");
    EXPECT_EQ(rig.windows.panels[0]->raises, 1);
    EXPECT_EQ(rig.bar->report()->width(), 424);
    EXPECT_EQ(rig.bar->report()->height(), 252);
    EXPECT_FALSE(rig.bar->report()->dark());
    struct Row {
        const char* name;
        Rect frame;
        const char* text;
    };
    // A null text is not compared in the loop, as the details are checked on their own below. An
    // empty string is compared, so the status line must start out blank.
    const Row rows[] = {
        {"zel-open-private", {16, 170, 148, 30}, "Open private form"},
        {"zel-public-github", {165, 170, 133, 30}, "Public on GitHub"},
        {"zel-open-email", {299, 170, 109, 30}, "Open email"},
        {"zel-diagnostics-preview", {20, 72, 384, 62}, nullptr},
        {"zel-copy-allow", {19, 42, 215, 24}, "Allow copying these details"},
        {"zel-copy-details", {234, 39, 104, 28}, "Copy details"},
        {"zel-close", {339, 39, 68, 28}, "Close"},
        {"zel-issue-status", {19, 12, 385, 19}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Widget& w = rig.panelWidget(r.name);
        EXPECT_EQ(w.frame, r.frame);
        if (r.text != nullptr) {
            EXPECT_EQ(w.text, r.text);
        }
    }
    const Widget& details = rig.panelWidget("zel-diagnostics-preview");
    EXPECT_EQ(details.text,
              issues::context(issues::Product::brennic, "2.0.0", issues::Format::vst3));
    EXPECT_EQ(details.font.style, FontStyle::mono);
    EXPECT_EQ(details.font.size, 12);
    EXPECT_TRUE(rig.panelWidget("zel-open-private").isDefault);
    EXPECT_TRUE(rig.panelWidget("zel-close").isCancel);
    EXPECT_TRUE(rig.panelWidget("zel-issue-status").secondary);
}

TEST(ReportPanel, ConsentGatesCopy) {
    BarRig rig;
    rig.bar->showReport();
    Widget& copy = rig.panelWidget("zel-copy-details");
    Widget& box = rig.panelWidget("zel-copy-allow");
    EXPECT_FALSE(box.on);
    EXPECT_FALSE(copy.enabled);
    // Goes around the disabled button, so consent has to be checked in the action as well. Since
    // writes also counts refused attempts, zero means the clipboard was not even tried.
    rig.bar->copyDetails(); // the action called anyway
    EXPECT_EQ(rig.clipboard.writes, 0);
    // The status is blank at first, so some text is planted to make the clearing by the box
    // visible.
    rig.panelWidget("zel-issue-status").text = "old";
    rig.clickPanel("zel-copy-allow");
    EXPECT_TRUE(box.on);
    EXPECT_TRUE(copy.enabled);
    EXPECT_TRUE(rig.panelWidget("zel-issue-status").text.empty());
    rig.clickPanel("zel-copy-allow");
    EXPECT_FALSE(box.on);
    EXPECT_FALSE(copy.enabled);
}

TEST(ReportPanel, CopyPutsExactlyTheDetails) {
    BarRig rig("2.0.0", 157, 17, issues::Format::vst3);
    rig.bar->showReport();
    rig.clickPanel("zel-copy-allow");
    rig.clickPanel("zel-copy-details");
    const std::string expected =
        issues::context(issues::Product::brennic, "2.0.0", issues::Format::vst3);
    EXPECT_EQ(rig.clipboard.text, expected);
    // Three lines, no line break at the end.
    std::size_t breaks = 0;
    // Each match moves on by two, the length of the line break, so none is counted twice. Two
    // breaks separate three lines.
    for (std::size_t p = 0; (p = expected.find("\r\n", p)) != std::string::npos; p += 2) {
        ++breaks;
    }
    EXPECT_EQ(breaks, 2u);
    EXPECT_NE(expected.back(), '\n');
    EXPECT_EQ(rig.panelWidget("zel-issue-status").text, "Copied. Paste only where you choose.");
    rig.clipboard.refuse = true;
    rig.clickPanel("zel-copy-details");
    EXPECT_EQ(rig.panelWidget("zel-issue-status").text, "Could not copy these details.");
}

TEST(ReportPanel, LinksCloseThePanelOrShowTheFailure) {
    struct Case {
        const char* button;
        std::string address;
        const char* failure;
    };
    const Case cases[] = {
        {"zel-open-private",
         issues::privateForm(issues::Product::brennic, "2.0.0", issues::Format::vst3),
         browserFailure},
        {"zel-public-github", issues::publicDraft(issues::Product::brennic), browserFailure},
        {"zel-open-email", "mailto:" + std::string(issues::support), mailFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Each case needs its own rig, because the successful second click closes the panel and
        // the list of opened addresses is checked by size.
        BarRig rig;
        rig.bar->showReport();
        rig.launcher.works = false;
        rig.clickPanel(c.button);
        ASSERT_TRUE(rig.bar->reportShown());
        EXPECT_EQ(rig.panelWidget("zel-issue-status").text, c.failure);
        rig.launcher.works = true;
        rig.clickPanel(c.button);
        EXPECT_FALSE(rig.bar->reportShown());
        ASSERT_EQ(rig.launcher.opened.size(), 2u);
        // Entry 0 is the failed try and entry 1 the successful one, so the count of two also shows
        // that a failure does not block another attempt.
        EXPECT_EQ(rig.launcher.opened[1], c.address);
    }
}

TEST(ReportPanel, UnusableAddressShowsTheFailure) {
    BarRig rig;
    rig.bar->showReport();
    rig.bar->openDraft("no scheme here", browserFailure);
    // A different message from the call before, so the status proves that each call shows the text
    // it was given.
    rig.bar->openDraft("", mailFailure);
    EXPECT_TRUE(rig.launcher.opened.empty());
    EXPECT_EQ(rig.panelWidget("zel-issue-status").text, mailFailure);
    rig.bar->closeReport();
    // This address is a usable one, so only the closed panel can be what keeps it from the
    // launcher.
    rig.bar->openDraft("https://x.example/", browserFailure); // no panel: nothing
    EXPECT_TRUE(rig.launcher.opened.empty());
}

TEST(ReportPanel, KeysPressDefaultAndCancel) {
    BarRig rig;
    rig.bar->showReport();
    // key() hands back the action without running it, as a mouse release does; an empty result
    // would mean the key pressed nothing.
    auto enter = rig.bar->report()->key(SurfaceKey::returnKey);
    ASSERT_TRUE(enter);
    enter();
    ASSERT_EQ(rig.launcher.opened.size(), 1u);
    EXPECT_EQ(rig.launcher.opened[0],
              issues::privateForm(issues::Product::brennic, "2.0.0", issues::Format::vst3));
    // Return opened the form successfully and so closed the panel; it has to be shown again before
    // Escape can be tried.
    rig.bar->showReport();
    auto escape = rig.bar->report()->key(SurfaceKey::escape);
    ASSERT_TRUE(escape);
    escape();
    EXPECT_FALSE(rig.bar->reportShown());
}

TEST(ReportPanel, ReopeningResetsTheBox) {
    BarRig rig;
    rig.bar->showReport();
    rig.clickPanel("zel-copy-allow");
    // Leaves a message in the status line as well as a ticked box, so the reopened panel has both
    // to lose.
    rig.clickPanel("zel-copy-details");
    rig.clickPanel("zel-close");
    EXPECT_FALSE(rig.bar->reportShown());
    EXPECT_FALSE(rig.windows.panels[0]->open);
    rig.bar->showReport();
    EXPECT_EQ(rig.windows.panels.size(), 2u);
    EXPECT_FALSE(rig.panelWidget("zel-copy-allow").on);
    EXPECT_FALSE(rig.panelWidget("zel-copy-details").enabled);
    EXPECT_TRUE(rig.panelWidget("zel-issue-status").text.empty());
    // The window manager's close does the same.
    rig.windows.panels[1]->closed();
    EXPECT_FALSE(rig.bar->reportShown());
}

TEST(ReportPanel, ReportWhileOpenBringsItForwardUnchanged) {
    BarRig rig;
    rig.bar->showReport();
    rig.clickPanel("zel-copy-allow");
    rig.bar->showMenu();
    rig.clickMenu("zel-issue-report"); // closes the menu, raises the panel
    EXPECT_FALSE(rig.bar->menuShown());
    ASSERT_EQ(rig.windows.panels.size(), 1u);
    // The first showReport raised the window once and the menu entry raised it again. The window
    // count stays at one, and the ticked box shows that the panel was not rebuilt.
    EXPECT_EQ(rig.windows.panels[0]->raises, 2);
    EXPECT_TRUE(rig.panelWidget("zel-copy-allow").on);
    rig.bar->showReport(); // F1 from the knob view
    EXPECT_EQ(rig.windows.panels[0]->raises, 3);
    EXPECT_EQ(rig.windows.panels.size(), 1u);
}

TEST(ReportPanel, LateLinkAnswerForAClosedPanelIsIgnored) {
    BarRig rig;
    // Keeps the answer back, so it can be given after its panel has been closed and another
    // opened.
    rig.launcher.hold = true;
    rig.bar->showReport();
    rig.clickPanel("zel-open-email");
    rig.clickPanel("zel-close");
    rig.bar->showReport();
    // The same held callback is tried both ways against the new panel: a failure must not write to
    // its status, and a success must not close it.
    rig.launcher.held[0](false);
    EXPECT_TRUE(rig.panelWidget("zel-issue-status").text.empty());
    rig.launcher.held[0](true);
    EXPECT_TRUE(rig.bar->reportShown());
}

TEST(ReportPanel, SurfaceClicksByPosition) {
    BarRig rig;
    rig.bar->showReport();
    Surface& s = *rig.bar->report();
    const Rect box = s.viewFrame(rig.panelWidget("zel-copy-allow"));
    // Widget frames measure y from the bottom and the view measures it from the top. In a panel
    // 252 high, a box at 42 with height 24 therefore starts at 252 - 42 - 24 = 186.
    EXPECT_EQ(box, (Rect{19, 252 - 42 - 24, 215, 24}));
    s.mouseDown(box.x + 5, box.y + 5);
    EXPECT_EQ(s.pressed(), &rig.panelWidget("zel-copy-allow"));
    auto act = s.mouseUp(box.x + 5, box.y + 5);
    ASSERT_TRUE(act);
    act();
    EXPECT_TRUE(rig.panelWidget("zel-copy-details").enabled);
    // Released outside: nothing.
    s.mouseDown(box.x + 5, box.y + 5);
    // The box ends at x = 19 + 215 = 234 and this release is at 319, with y still inside, so it is
    // the horizontal miss that cancels the click.
    EXPECT_FALSE(s.mouseUp(box.x + 300, box.y + 5));
    // Still on from the first click; a second toggle would have turned it off.
    EXPECT_TRUE(rig.panelWidget("zel-copy-allow").on);
}

} // namespace
} // namespace zel::test
