// Fakes of the header bar's services: a run loop whose clock the test moves,
// windows that only record, a clipboard and a launcher that answer as told.
#pragma once

#include "support/header_bar.h"
#include "support/manifest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {

using namespace zel::issue_ui;

class FakeView final : public HeaderView {
public:
    void redraw() override { ++redraws; }
    bool inWindow() override { return window; }
    int redraws = 0;
    bool window = true;
};

// Timers on a clock the test moves; tasks posted from any thread run when the
// test turns the loop.
class FakeLoop final : public HeaderLoop {
public:
    // Ids count up from 1, so 0 is never handed out. The due time is fixed from the clock at this
    // call: 5 seconds asked for at now = 1 falls due at 6.
    std::uint64_t startTimer(double seconds, Task task) override {
        const std::uint64_t id = ++next_;
        timers_[id] = Timer{now + seconds, std::move(task)};
        return id;
    }
    // Stopping an id that has already fired or was never issued erases nothing.
    void stopTimer(std::uint64_t timer) override { timers_.erase(timer); }
    updates::PostToMain poster() override {
        // The poster holds the queue weakly and does not capture the loop, so a task posted after
        // the loop is gone is dropped. Only the queue has a lock; the timers and the clock belong
        // to the test's own thread.
        std::weak_ptr<Posted> weak = posted_;
        return [weak](std::function<void()> task) {
            if (auto p = weak.lock()) {
                std::lock_guard<std::mutex> lock(p->mutex);
                p->tasks.push_back(std::move(task));
            }
        };
    }

    // Runs posted tasks and the timers due by now.
    void turn() {
        // Each round runs one task: posted ones first, in order, then the timer due earliest. The
        // search restarts after every task, so whatever a task posts, or a timer it starts with no
        // delay, still runs in this turn.
        for (;;) {
            std::function<void()> task;
            {
                // The lock covers only taking the task out. It must be released before the task
                // runs, because a task that posts would lock the same mutex again.
                std::lock_guard<std::mutex> lock(posted_->mutex);
                if (!posted_->tasks.empty()) {
                    task = std::move(posted_->tasks.front());
                    posted_->tasks.pop_front();
                }
            }
            if (!task) {
                auto due = timers_.end();
                for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                    // The strict comparison keeps the first timer found when two are due at the
                    // same moment. The map is ordered by id, so that is the one started first.
                    if (it->second.due <= now &&
                        (due == timers_.end() || it->second.due < due->second.due)) {
                        due = it;
                    }
                }
                if (due == timers_.end()) {
                    return;
                }
                // The timer is taken out of the map before its task runs. It therefore fires once,
                // and the task is free to start or stop timers without disturbing this iterator.
                task = std::move(due->second.task);
                timers_.erase(due);
            }
            task();
        }
    }
    // Moves the clock in steps, turning the loop at each.
    void advance(double seconds, double step = 0.05) {
        const double end = now + seconds;
        // The small slack absorbs the rounding error of adding the step again and again, which
        // could otherwise lose the last full step.
        while (now + step <= end + 1e-9) {
            now += step;
            turn();
        }
        // Covers a remainder shorter than a step: advance(0.12) turns the loop at 0.05 and 0.10,
        // then here at 0.12.
        now = end;
        turn();
    }
    // Like advance, but real time passes too (for real child processes).
    void advanceReal(double seconds, double step = 0.05) {
        const double end = now + seconds;
        // Takes whole steps only, so the clock can end past the time asked for: advanceReal(0.12)
        // stops at 0.15.
        while (now < end - 1e-9) {
            std::this_thread::sleep_for(std::chrono::duration<double>(step));
            now += step;
            turn();
        }
    }
    bool hasPosted() {
        std::lock_guard<std::mutex> lock(posted_->mutex);
        return !posted_->tasks.empty();
    }
    std::size_t timers() const { return timers_.size(); }

    double now = 0;

private:
    struct Timer {
        double due;
        Task task;
    };
    struct Posted {
        std::mutex mutex;
        std::deque<std::function<void()>> tasks;
    };
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, Timer> timers_;
    std::shared_ptr<Posted> posted_ = std::make_shared<Posted>();
};

class FakeWindows final : public HeaderWindows {
public:
    // Shared by the window and the lists below, so a test can still read a record after its window
    // has been destroyed.
    struct Record {
        Surface* surface = nullptr;
        Rect anchor;
        std::string title, role;
        // The fakes only store this. A test calls it to play a close that comes from the window
        // manager.
        std::function<void()> closed;
        int redraws = 0;
        int raises = 0;
        bool open = true;
    };
    class Window final : public HeaderWindow {
    public:
        explicit Window(std::shared_ptr<Record> r) : record(std::move(r)) {}
        // Destroying the window is what marks it closed; the closed callback is not called from
        // here.
        ~Window() override { record->open = false; }
        void redraw() override { ++record->redraws; }
        void raise() override { ++record->raises; }
        std::shared_ptr<Record> record;
    };

    std::unique_ptr<HeaderWindow> openMenu(Surface& surface, Rect anchor,
                                           std::function<void()> closed) override {
        auto r = std::make_shared<Record>();
        r->surface = &surface;
        r->anchor = anchor;
        r->closed = std::move(closed);
        // Records are added in opening order and not removed, so the size of the list counts every
        // menu opened, not those still open.
        menus.push_back(r);
        return std::make_unique<Window>(r);
    }
    std::unique_ptr<HeaderWindow> openPanel(Surface& surface, const std::string& title,
                                            const std::string& role,
                                            std::function<void()> closed) override {
        auto r = std::make_shared<Record>();
        r->surface = &surface;
        r->title = title;
        r->role = role;
        r->closed = std::move(closed);
        panels.push_back(r);
        return std::make_unique<Window>(r);
    }
    std::unique_ptr<HeaderWindow> openTip(Surface& surface, const std::string& text, double x,
                                          double y) override {
        auto r = std::make_shared<Record>();
        r->surface = &surface;
        // A tip's text goes into title and its position into an anchor of no size; role and closed
        // stay empty.
        r->title = text;
        r->anchor = Rect{x, y, 0, 0};
        tips.push_back(r);
        return std::make_unique<Window>(r);
    }

    std::vector<std::shared_ptr<Record>> menus, panels, tips;
};

class FakeClipboard final : public Clipboard {
public:
    bool setText(const std::string& t) override {
        // Counted before the refusal, so writes includes refused attempts, while text keeps the
        // last accepted value.
        ++writes;
        if (refuse) {
            return false;
        }
        text = t;
        return true;
    }
    std::string text;
    bool refuse = false;
    int writes = 0;
};

// Answers at once (or holds the answer back when `hold` is set).
class FakeLauncher final : public Launcher {
public:
    void open(const std::string& address, std::function<void(bool)> done) override {
        opened.push_back(address);
        if (hold) {
            held.push_back(std::move(done));
        } else {
            // The answer arrives inside open, before it returns, so a caller sees its callback run
            // while still in its own call. A held callback stays in the list and can be called
            // more than once.
            done(works);
        }
    }
    std::vector<std::string> opened;
    std::vector<std::function<void(bool)>> held;
    bool works = true;
    bool hold = false;
};

// An update check the test answers by hand.
struct FakeChecks {
    struct Check final : public UpdateCheck {
        Check(FakeChecks& o, updates::PostToMain p) : owner(o), post(std::move(p)) {}
        bool start(std::function<void(int)> d) override {
            done = std::move(d);
            ++owner.started;
            // A check becomes the one that answer() speaks for when it is started, not when it is
            // made.
            owner.last = this;
            return true;
        }
        void cancel() override {
            cancelled = true;
            ++owner.cancelled;
        }
        ~Check() override {
            // Cleared only if this is still the newest check, so an older one destroyed late does
            // not wipe the pointer to its successor.
            if (owner.last == this) {
                owner.last = nullptr;
            }
        }
        FakeChecks& owner;
        updates::PostToMain post;
        std::function<void(int)> done;
        bool cancelled = false;
    };

    UpdateCheckFactory factory() {
        // Captures this object's address, so it must stay in place for as long as the factory or
        // any check made by it is in use.
        return [this](updates::PostToMain post) {
            return std::unique_ptr<UpdateCheck>(std::make_unique<Check>(*this, std::move(post)));
        };
    }
    // Posts the answer as the transfer thread would; keeps the done around
    // so a late answer can be tried after the check ended.
    void answer(int status) {
        // A failed assertion returns from this helper only; the calling test carries on.
        ASSERT_NE(last, nullptr);
        auto done = last->done;
        last->post([done, status] { done(status); });
    }

    int started = 0;
    int cancelled = 0;
    Check* last = nullptr;
};

// A bar with all its fakes.
struct BarRig {
    FakeView view;
    FakeLoop loop;
    FakeWindows windows;
    FakeClipboard clipboard;
    FakeLauncher launcher;
    FakeChecks checks;
    bool pin = true;
    // Declared last so that it is destroyed first, while the fakes behind its services still
    // exist. A check's destructor, for one, still reaches into checks.
    std::unique_ptr<HeaderBar> bar;

    explicit BarRig(std::string_view version = "2.0.0", double width = 157, double height = 17,
                    issues::Format format = issues::Format::vst3) {
        // The pin callback reads the field at each call, so a test can change pin after the bar is
        // built.
        bar = std::make_unique<HeaderBar>(width, height, issues::Product::brennic, version, format,
                                          HeaderServices{view, loop, windows, clipboard, launcher,
                                                         checks.factory(), [this] { return pin; }});
    }
    Widget& menuWidget(const char* name) {
        Widget* w = bar->menu() != nullptr ? bar->menu()->find(name) : nullptr;
        if (w == nullptr) {
            // An exception is used because a function returning a reference cannot use the ASSERT
            // macros. GoogleTest reports it as a failure of the running test.
            throw std::runtime_error(std::string("no menu control ") + name);
        }
        return *w;
    }
    Widget& panelWidget(const char* name) {
        Widget* w = bar->report() != nullptr ? bar->report()->find(name) : nullptr;
        if (w == nullptr) {
            throw std::runtime_error(std::string("no panel control ") + name);
        }
        return *w;
    }
    // Clicks a control the way the window does: the action runs last.
    static void click(Surface& surface, Widget& w) {
        // The action may close the surface it came from, so neither the surface nor the widget is
        // touched after it has run.
        auto action = surface.activate(w);
        if (action) {
            action();
        }
    }
    // The menu must already be open, as its pointer is dereferenced here.
    void clickMenu(const char* name) { click(*bar->menu(), menuWidget(name)); }
    void clickPanel(const char* name) { click(*bar->report(), panelWidget(name)); }
};

} // namespace zel::test
