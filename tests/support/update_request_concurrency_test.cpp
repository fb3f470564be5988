// Races of cancel and destruction against a running update request, for
// ThreadSanitizer.
#include "support/manifest.h"
#include "support/update_request.h"
#include "tests/support/https_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

namespace zel::updates {
namespace {

using namespace std::chrono_literals;

// Races cancelling and destroying a request against its transfer, so that a thread checker can see
// the accesses overlap. Each test starts requests against the local server, lets a short time pass
// while running the queue, then cancels, destroys or simply waits. Afterwards it runs the queue
// again to show that no late answer arrives. One test swaps the queue for a poster that runs the
// task on the transfer thread.
class RequestRaces : public test::ManifestServerTest {
protected:
    test::MainQueue queue_;
    // A fixed seed gives the same delays in each run. GoogleTest builds a new fixture per test, so
    // the sequence also starts afresh for each.
    std::mt19937 random_{20261220};
};

TEST_F(RequestRaces, CancelAtAnyMomentSilencesTheAnswer) {
    const char* paths[] = {"/v3", "/stall", "/over-stream", "/v2"};
    std::uniform_int_distribution<int> delay(0, 40);
    for (int i = 0; i < 24; ++i) {
        UpdateRequest request(queue_.poster(), server_->url(paths[i % 4]), server_->trustFile());
        // A plain int is enough, because the answer runs only inside runUntil on this thread.
        int calls = 0;
        bool cancelled = false;
        ASSERT_TRUE(request.start([&](int status) {
            EXPECT_FALSE(cancelled);
            EXPECT_GE(status, updateAvailable);
            EXPECT_LE(status, checkFailed);
            ++calls;
        }));
        queue_.runUntil([&] { return calls > 0; }, std::chrono::milliseconds(delay(random_)));
        request.cancel();
        cancelled = true;
        // The condition never holds, so this runs the queue for about 5 ms and gives a late answer
        // the chance to trip the check on cancelled.
        queue_.runUntil([] { return false; }, 5ms);
        EXPECT_LE(calls, 1);
    }
    queue_.drain();
}

TEST_F(RequestRaces, DestroyAtAnyMoment) {
    std::uniform_int_distribution<int> delay(0, 40);
    for (int i = 0; i < 24; ++i) {
        // The callback shares ownership of the counter, so a wrongly delivered answer would show
        // as a changed count and not as a write to a dead local.
        auto calls = std::make_shared<int>(0);
        auto request = std::make_unique<UpdateRequest>(
            queue_.poster(), server_->url(i % 2 ? "/v3" : "/silent"), server_->trustFile());
        ASSERT_TRUE(request->start([calls](int) { ++*calls; }));
        queue_.runUntil([&] { return *calls > 0; }, std::chrono::milliseconds(delay(random_)));
        const int before = *calls;
        request.reset();
        queue_.runUntil([] { return false; }, 5ms);
        EXPECT_EQ(*calls, before);
    }
}

TEST_F(RequestRaces, DestroyFromWithinTheAnswer) {
    for (int i = 0; i < 8; ++i) {
        std::unique_ptr<UpdateRequest> request = std::make_unique<UpdateRequest>(
            queue_.poster(), server_->url("/v3"), server_->trustFile());
        int calls = 0;
        ASSERT_TRUE(request->start([&](int status) {
            ++calls;
            EXPECT_EQ(status, upToDate);
            // Destroys the request while its own callback is running. It stays the last statement
            // because the captures may not outlive it.
            request.reset();
        }));
        EXPECT_TRUE(queue_.runUntil([&] { return calls > 0; }, 9000ms));
        EXPECT_EQ(request, nullptr);
    }
}

TEST_F(RequestRaces, PostThatRunsAtOnceOnTheTransferThread) {
    // A careless host runs posted tasks right away, on the transfer thread;
    // the answer may then even destroy the request there.
    for (int i = 0; i < 8; ++i) {
        // Atomic because here the answer runs on the transfer thread while the test thread reads
        // these values.
        std::atomic<int> calls{0};
        std::atomic<bool> posted{false};
        std::atomic<UpdateRequest*> live{nullptr};
        auto request = std::make_unique<UpdateRequest>(
            [&posted](std::function<void()> task) {
                task();
                // Set after the task returns, so the wait below ends when the answer has finished
                // with the locals it refers to.
                posted = true;
            },
            server_->url("/v3"), server_->trustFile());
        // Ownership moves to live. Whichever side exchanges the pointer for null first deletes the
        // request, and the other deletes null, which does nothing.
        UpdateRequest* raw = request.release();
        live = raw;
        ASSERT_TRUE(raw->start([&](int) {
            ++calls;
            delete live.exchange(nullptr);
        }));
        const auto end = std::chrono::steady_clock::now() + 9s;
        while (!posted.load() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(calls.load(), 1);
        delete live.exchange(nullptr);
    }
    // The detached transfer threads only release their state after posting.
    std::this_thread::sleep_for(200ms);
}

TEST_F(RequestRaces, ManyRequestsAtOnce) {
    std::vector<std::unique_ptr<UpdateRequest>> requests;
    int calls = 0;
    for (int i = 0; i < 6; ++i) {
        requests.push_back(std::make_unique<UpdateRequest>(
            queue_.poster(), server_->url(i % 2 ? "/v2" : "/v3"), server_->trustFile()));
        ASSERT_TRUE(requests.back()->start([&](int) { ++calls; }));
    }
    EXPECT_TRUE(queue_.runUntil([&] { return calls == 6; }, 9000ms));
    // With all requests gone, running what is left in the queue must not raise the count above
    // six.
    requests.clear();
    queue_.drain();
    EXPECT_EQ(calls, 6);
}

} // namespace
} // namespace zel::updates
