// The update request against local HTTPS servers, the running build's
// identity and target, and the image pin.
#include "support/update_request.h"

#include "support/image_pin.h"
#include "support/running_build.h"
#include "support/site.h"
#include "tests/support/https_fixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zel::updates {
namespace {

using namespace std::chrono_literals;

// Drives single requests from start to answer and checks the status each one reports. The fetch
// helper starts a request, runs the main queue until the answer arrives and hands back its status;
// two tables use it, one for server replies and one for addresses and trust. The tests after them
// manage the request themselves to cover cancelling, destroying and starting twice. The rest need
// no server: they check refused addresses, the identity and target of the running build, kernel
// version parsing and the module pin.
class RequestTest : public test::ManifestServerTest {
protected:
    // Runs one request to the end and returns its status, or nothing when
    // no answer came within the limit.
    std::optional<int> fetch(const std::string& url, const std::string& trust) {
        UpdateRequest request(queue_.poster(), url, trust);
        std::vector<int> answers;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(request.start([&](int status) { answers.push_back(status); }));
        queue_.runUntil([&] { return !answers.empty(); }, 9000ms);
        // Runs anything still queued, so that a second answer would show up in the size check.
        queue_.drain();
        EXPECT_LE(answers.size(), 1u);
        if (answers.empty()) {
            // An empty optional compares unequal to any status, so a missing answer fails the
            // caller's check.
            return std::nullopt;
        }
        return answers.front();
    }

    test::MainQueue queue_;
};

struct ReplyCase {
    const char* path;
    int expected;
};

// The parameter interface is added separately because RequestTest is already a GoogleTest fixture;
// TestWithParam would bring in the test base a second time.
class RequestReplies : public RequestTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(RequestReplies, GiveTheExpectedStatus) {
    const ReplyCase& c = GetParam();
    EXPECT_EQ(fetch(server_->url(c.path), server_->trustFile()), c.expected) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Server, RequestReplies,
    ::testing::Values(ReplyCase{"/v3", upToDate}, ReplyCase{"/v2", updateAvailable},
                      ReplyCase{"/headers", upToDate}, ReplyCase{"/charset", upToDate},
                      ReplyCase{"/upper-type", upToDate}, ReplyCase{"/text", checkFailed},
                      ReplyCase{"/no-type", checkFailed}, ReplyCase{"/gzip", checkFailed},
                      ReplyCase{"/identity", upToDate}, ReplyCase{"/exact", upToDate},
                      ReplyCase{"/over", checkFailed}, ReplyCase{"/exact-stream", upToDate},
                      ReplyCase{"/over-stream", checkFailed}, ReplyCase{"/redirect", checkFailed},
                      ReplyCase{"/not-found", checkFailed}, ReplyCase{"/empty", checkFailed},
                      ReplyCase{"/invalid", checkFailed}),
    [](const auto& info) {
        // Test names may not contain slashes or hyphens, so the first character is skipped and
        // hyphens become underscores: "/over-stream" gives "over_stream".
        std::string name;
        for (const char* p = info.param.path + 1; *p; ++p) {
            name += (*p == '-') ? '_' : *p;
        }
        return name;
    });

// An address (and trust store) the request must answer in one way.
struct AddressCase {
    const char* name;
    // A function and not a finished string, because the table is built before the suite starts its
    // server and the ports are known. Lambdas without captures convert to this pointer type.
    std::string (*url)(const test::ManifestServer& server);
    // With the test CA's trust file; otherwise the system's store, which
    // does not know the throw-away test CA.
    bool testTrust;
    int expected;
};

class RequestAddresses : public RequestTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(RequestAddresses, GiveTheExpectedStatus) {
    const AddressCase& c = GetParam();
    EXPECT_EQ(fetch(c.url(*server_), c.testTrust ? server_->trustFile() : ""), c.expected);
}

using Server = test::ManifestServer;

INSTANTIATE_TEST_SUITE_P(
    Address, RequestAddresses,
    ::testing::Values(
        AddressCase{"CertificateForAnotherHostName",
                    [](const Server& s) { return s.wrongNameUrl("/v3"); }, true, checkFailed},
        AddressCase{"CertificateOutsideTheTrustStore", [](const Server& s) { return s.url("/v3"); },
                    false, checkFailed},
        AddressCase{"PlainHttp", [](const Server& s) { return s.plainUrl("/v3"); }, true,
                    checkFailed},
        AddressCase{"PlainHttpToTheTlsPort",
                    [](const Server& s) { return s.url("/v3").replace(0, 5, "http"); }, true,
                    checkFailed},
        AddressCase{"CredentialsInTheAddress",
                    [](const Server& s) { return s.url("/headers").insert(8, "user:secret@"); },
                    true, checkFailed},
        AddressCase{"UpperCaseScheme",
                    [](const Server& s) { return s.url("/v3").replace(0, 5, "HTTPS"); }, true,
                    upToDate},
        AddressCase{"ServerThatNeverAnswers", [](const Server& s) { return s.url("/silent"); },
                    true, checkFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestTest, IgnoresProxySettingsOfTheEnvironment) {
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names) {
        // Sends any client that honours these variables to port 9 on this machine instead of the
        // test server, so the expected upToDate shows that they were ignored.
        setenv(name, "http://127.0.0.1:9", 1);
    }
    const auto status = fetch(server_->url("/v3"), server_->trustFile());
    // Cleared before the result is checked, so the settings do not reach later tests. The fetch
    // has ended by then, so they were in place for the whole transfer.
    for (const char* name : names) {
        unsetenv(name);
    }
    EXPECT_EQ(status, upToDate);
}

TEST_F(RequestTest, AnswersOnTheMainThreadOnce) {
    UpdateRequest request(queue_.poster(), server_->url("/v2"), server_->trustFile());
    int calls = 0;
    std::thread::id where;
    ASSERT_TRUE(request.start([&](int status) {
        ++calls;
        where = std::this_thread::get_id();
        EXPECT_EQ(status, updateAvailable);
    }));
    // A request starts once. The second call returns false and its callback must not run, which
    // the final count of 1 confirms.
    EXPECT_FALSE(request.start([&](int) { ++calls; })); // started already
    EXPECT_TRUE(queue_.runUntil([&] { return calls > 0; }, 9000ms));
    request.cancel(); // after the answer: harmless
    // Keeps the queue running for another 100 ms to catch a second answer.
    queue_.runUntil([] { return false; }, 100ms);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST_F(RequestTest, CancelMidTransferSuppressesTheAnswer) {
    UpdateRequest request(queue_.poster(), server_->url("/stall"), server_->trustFile());
    int calls = 0;
    ASSERT_TRUE(request.start([&](int) { ++calls; }));
    queue_.runUntil([] { return false; }, 400ms); // headers and part of the body arrive
    // The cancel falls between the first part of the body and its end, when no answer has been
    // posted yet.
    request.cancel();
    queue_.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(calls, 0);
    // Cancelling is final: the same object cannot be started again.
    EXPECT_FALSE(request.start([&](int) { ++calls; }));
}

TEST_F(RequestTest, DestroyingMidTransferSuppressesTheAnswer) {
    int calls = 0;
    auto request = std::make_unique<UpdateRequest>(queue_.poster(), server_->url("/silent"),
                                                   server_->trustFile());
    ASSERT_TRUE(request->start([&](int) { ++calls; }));
    queue_.runUntil([] { return false; }, 200ms);
    // Destroying the request has to silence it just as cancel() does. The callback refers to the
    // local counter, so a late answer would be counted.
    request.reset();
    queue_.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(calls, 0);
}

TEST_F(RequestTest, CancelAfterTheAnswerWasPostedSuppressesIt) {
    UpdateRequest request(queue_.poster(), server_->url("/v3"), server_->trustFile());
    int calls = 0;
    ASSERT_TRUE(request.start([&](int) { ++calls; }));
    // Wait without running tasks until the answer is queued, then cancel.
    EXPECT_TRUE(queue_.waitForTask(9000ms));
    // The answer is already in the queue and cannot be taken back, so the queued task itself has
    // to notice the cancel when drain() runs it.
    request.cancel();
    queue_.drain();
    EXPECT_EQ(calls, 0);
}

TEST(Request, RefusesNonHttpsWithoutNetwork) {
    test::MainQueue queue;
    for (const char* url : {"http://127.0.0.1:9/x", "ftp://127.0.0.1/x", "file:///etc/hostname", "",
                            "127.0.0.1/updates"}) {
        UpdateRequest request(queue.poster(), url);
        std::vector<int> answers;
        // start() still returns true for an address it will not fetch. The refusal arrives as
        // checkFailed through the queue, so callers have one path for all failures.
        ASSERT_TRUE(request.start([&](int s) { answers.push_back(s); }));
        queue.runUntil([&] { return !answers.empty(); }, 5000ms);
        // Fatal, because front() on an empty vector would be undefined.
        ASSERT_EQ(answers.size(), 1u) << url;
        EXPECT_EQ(answers.front(), checkFailed) << url;
    }
}

TEST(Request, CancelBeforeStartAndDestroyUnstarted) {
    test::MainQueue queue;
    int calls = 0;
    { UpdateRequest unstarted(queue.poster(), "https://127.0.0.1:9/x"); }
    UpdateRequest request(queue.poster(), "https://127.0.0.1:9/x");
    // A cancel before the start counts as well: start() then returns false and the callback is
    // never called.
    request.cancel();
    EXPECT_FALSE(request.start([&](int) { ++calls; }));
    queue.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(calls, 0);
}

TEST(Request, SiteRequestUsesTheBuiltInManifest) {
    EXPECT_EQ(site::manifestUrl(), std::string(site::vendorSite) + "/updates/v1/brennic.json");
    test::MainQueue queue;
    auto request = makeSiteRequest(queue.poster());
    ASSERT_NE(request, nullptr); // never started: no network in tests
}

TEST(RunningBuild, IdentityAndTarget) {
    const Identity id = thisBuild();
    EXPECT_EQ(id.product, "brennic");
    // The parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(id.version, (Triplet{2, 0, 0}));
    EXPECT_EQ(id.sequence, 2u);
    EXPECT_FALSE(id.beta);
    const Target t = runningTarget();
    // These values hold where the tests run on x86_64 Linux. The OS version depends on the
    // machine, so only a non-zero major number is required.
    EXPECT_EQ(t.os, "linux");
    EXPECT_EQ(t.format, "vst3");
    EXPECT_EQ(t.arch, "x86_64");
    EXPECT_GT(t.osVersion[0], 0u);
}

TEST(RunningBuild, KernelVersion) {
    struct Case {
        const char* release;
        Triplet expected;
    };
    // Up to three numbers are read from the front, and those not found stay 0. Reading stops where
    // the pattern breaks, so "6..1" gives 6.0.0 and "6.8-rc3" gives 6.8.0. Large numbers wrap at
    // 32 bits: 4294967297 is 4294967296 + 1 and becomes 1.
    const Case cases[] = {
        {"6.1.0-18-amd64", {6, 1, 0}},
        {"5.15.133.1-microsoft-standard-WSL2", {5, 15, 133}},
        {"6.7", {6, 7, 0}},
        {"6.8-rc3", {6, 8, 0}},
        {"4", {4, 0, 0}},
        {"", {0, 0, 0}},
        {"abc", {0, 0, 0}},
        {"6..1", {6, 0, 0}},
        {"4294967297.2.3", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kernelVersion(c.release), c.expected) << c.release;
    }
}

TEST(ImagePin, PinsTheLoadedModuleOnce) {
    // The module carries its own copy of the pin, so the call has to find the image it was loaded
    // from, not the test program.
    void* module = dlopen(ZEL_TEST_PIN_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Fn = bool (*)();
    auto pin = reinterpret_cast<Fn>(dlsym(module, "zelTestPinFromModule"));
    ASSERT_NE(pin, nullptr);
    EXPECT_TRUE(pin());
    EXPECT_TRUE(pin()); // cached
    // Gives up the only handle the test holds. Without the pin, the loader would be free to unmap
    // the module here.
    dlclose(module);
    // The pin keeps the module mapped after its last handle closed.
    void* again = dlopen(ZEL_TEST_PIN_MODULE, RTLD_NOW | RTLD_NOLOAD);
    // With RTLD_NOLOAD, dlopen loads nothing and returns a handle only if the module is still in
    // memory.
    EXPECT_NE(again, nullptr);
    if (again != nullptr) {
        // That successful dlopen added a reference of its own, which is released here.
        dlclose(again);
    }
    // In the test program itself the answer is merely stable.
    EXPECT_EQ(zelBrennicKeepRequestImageMapped(), zelBrennicKeepRequestImageMapped());
}

} // namespace
} // namespace zel::updates
