/*
 * Fetches the update manifest over HTTPS on its own thread and hands at most one status code to
 * the caller through the post function. start launches run, which calls transfer; there curl calls
 * onHeader, onBody and onProgress, which judge the reply, and an accepted body goes to select. The
 * request and its thread share Context, so either may end first, and a posted task holds just
 * Delivery. cancel withdraws the callback, raises stop and waits briefly for the thread. A request
 * can be started once.
 */
#include "support/update_request.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <utility>

#include <curl/curl.h>

#include "support/manifest.h"
#include "support/running_build.h"
#include "support/site.h"

namespace zel::updates {

namespace {

using Clock = std::chrono::steady_clock;

// Used twice: as curl's limit for connecting and in transfer as the longest silence between two
// pieces of the answer.
constexpr auto connectAndAnswer = std::chrono::milliseconds(4500);
constexpr auto inAll = std::chrono::milliseconds(5000);
// How long cancel waits for the transfer thread before letting it finish alone.
constexpr auto cancelWait = std::chrono::milliseconds(500);
// The same limit as in select, so a body that fits here is not refused there for its size.
constexpr std::size_t maxBody = maxManifestBytes;

bool curlReady() {
    // Initialization of a local static runs once even when threads arrive together, and a failure
    // is kept for later calls.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

char lowerChar(char c) {
    // Converts ASCII letters only, so the result does not depend on the locale the host has set.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = lowerChar(c);
    }
    return out;
}

std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool httpsUrl(std::string_view url) {
    return lower(url.substr(0, 8)) == "https://";
}

// The answer's state, touched only on the transfer thread by curl's callbacks.
struct Reply {
    const std::atomic<bool>* stop = nullptr;
    Clock::time_point lastActivity;
    long status = 0;
    bool typeSeen = false;
    std::string contentType;
    bool encodingSeen = false;
    std::string contentEncoding;
    // Starts true because Content-Length may be absent; one bad value keeps it false until the
    // next status line.
    bool lengthOk = true;
    bool accepted = false;
    bool refused = false;
    std::string body;

    // Called for each status line, so that headers of an interim reply such as 100 do not count
    // for the final one.
    void newResponse() {
        status = 0;
        typeSeen = encodingSeen = false;
        contentType.clear();
        contentEncoding.clear();
        lengthOk = true;
    }

    bool acceptable() const {
        if (status != 200 || !typeSeen || !lengthOk) {
            return false;
        }
        const std::string_view type = contentType;
        // Parameters after the semicolon are cut off, so "application/json; charset=utf-8" passes.
        if (lower(trim(type.substr(0, type.find(';')))) != "application/json") {
            return false;
        }
        return !encodingSeen || lower(trim(contentEncoding)) == "identity";
    }
};

void addValue(bool& seen, std::string& to, std::string_view value) {
    // Repeated headers are joined rather than replaced: two plain JSON types become
    // "application/json, application/json", which acceptable refuses.
    if (seen) {
        to += ", ";
    }
    seen = true;
    to += value;
}

bool smallLength(std::string_view value) {
    // Nine digits give at most 999999999, which fits a 32-bit size_t, so the sum below cannot
    // overflow.
    if (value.empty() || value.size() > 9) {
        return false;
    }
    std::size_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n <= maxBody;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    Reply& r = *static_cast<Reply*>(user);
    const std::size_t length = size * count;
    if (r.stop->load()) {
        // curl ends the transfer when a callback reports fewer bytes than it was given; the
        // refusals below rely on this too.
        return 0;
    }
    r.lastActivity = Clock::now();
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    if (r.accepted) {
        return length; // trailers
    }
    if (line.substr(0, 5) == "HTTP/") {
        r.newResponse();
        const std::size_t space = line.find(' ');
        // The code is the three characters after the first space. In "HTTP/1.1 200" the space is
        // at 8, so 12 characters are needed and 9 to 11 are read.
        if (space != std::string_view::npos && line.size() >= space + 4) {
            long code = 0;
            for (std::size_t i = space + 1; i < space + 4; ++i) {
                const char c = line[i];
                if (c < '0' || c > '9') {
                    return length; // status stays 0 and is refused
                }
                code = code * 10 + (c - '0');
            }
            r.status = code;
        }
        return length;
    }
    // An empty line closes a header block, and this is where the reply is judged, before its body
    // is taken.
    if (line.empty()) {
        if (r.status >= 100 && r.status < 200) {
            return length; // an interim reply; the real one follows
        }
        if (!r.acceptable()) {
            r.refused = true;
            return 0;
        }
        r.accepted = true;
        return length;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return length;
    }
    const std::string name = lower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-type") {
        addValue(r.typeSeen, r.contentType, value);
    } else if (name == "content-encoding") {
        addValue(r.encodingSeen, r.contentEncoding, value);
    } else if (name == "content-length") {
        r.lengthOk = r.lengthOk && smallLength(value);
    }
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    Reply& r = *static_cast<Reply*>(user);
    const std::size_t length = size * count;
    if (r.stop->load() || !r.accepted) {
        return 0;
    }
    // Written as a subtraction so that it cannot overflow; the body never exceeds maxBody. With
    // 16000 bytes held, 384 more fit and a chunk of 385 is refused.
    if (length > maxBody - r.body.size()) {
        r.refused = true; // the chunk is dropped and the transfer ends
        return 0;
    }
    r.body.append(data, length);
    r.lastActivity = Clock::now();
    return length;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero result makes curl abort. curl also calls this while no data arrives, so stop is
    // noticed when the other callbacks are silent.
    return static_cast<Reply*>(user)->stop->load() ? 1 : 0;
}

} // namespace

// Who gets the answer; shared by the request, its thread and the posted task.
struct Delivery {
    std::mutex mutex;
    // Taken out under the mutex by the posted task or by cancel, whichever comes first, so it runs
    // at most once.
    std::function<void(int)> done;
    bool cancelled = false;
};

struct UpdateRequest::Context {
    PostToMain post;
    std::string url;
    std::string trustFile;
    CURLM* multi = nullptr;
    std::atomic<bool> stop{false};
    std::shared_ptr<Delivery> delivery = std::make_shared<Delivery>();
    // Held while start() hands the thread object over, so the thread sees it.
    std::mutex launch;
    std::mutex finishMutex;
    std::condition_variable finishSignal;
    bool finished = false;

    // Runs when the last owner lets go, so cancel can still wake multi after the thread has
    // finished.
    ~Context() {
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
    }
};

namespace {

using Context = UpdateRequest::Context;

void deliver(Context& ctx, int status) {
    // The task captures this pointer instead of the context, so it can run after the request and
    // its thread are gone.
    std::shared_ptr<Delivery> delivery = ctx.delivery;
    {
        std::lock_guard<std::mutex> lock(delivery->mutex);
        if (delivery->cancelled) {
            return;
        }
    }
    try {
        ctx.post([delivery, status] {
            std::function<void(int)> done;
            {
                std::lock_guard<std::mutex> lock(delivery->mutex);
                // Checked again because cancel may come between posting the task and running it.
                if (!delivery->cancelled) {
                    done = std::move(delivery->done);
                    delivery->done = nullptr;
                }
            }
            // Called after the lock is released, because done may cancel the request, and cancel
            // takes the same mutex.
            if (done) {
                done(status);
            }
        });
    } catch (...) {
        // Nowhere to deliver to.
    }
}

// curl_easy_setopt is variadic and converts nothing, so the value must already have the type the
// option expects, such as 0L for a long.
template <typename T> bool set(CURL* easy, CURLoption option, T value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

bool configure(CURL* easy, const Context& ctx, curl_slist* headers, Reply& reply) {
    // The chain stops at the first option curl refuses, and the request then fails rather than run
    // without it. Redirects are not followed, so a 302 ends as a status other than 200.
    bool ok =
        set(easy, CURLOPT_URL, ctx.url.c_str()) && set(easy, CURLOPT_PROTOCOLS_STR, "https") &&
        set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") && set(easy, CURLOPT_FOLLOWLOCATION, 0L) &&
        set(easy, CURLOPT_HTTPGET, 1L) && set(easy, CURLOPT_HTTPHEADER, headers) &&
        set(easy, CURLOPT_NOSIGNAL, 1L) &&
        set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectAndAnswer.count())) &&
        set(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(inAll.count())) &&
        set(easy, CURLOPT_SSL_VERIFYPEER, 1L) && set(easy, CURLOPT_SSL_VERIFYHOST, 2L) &&
        // No proxy from the environment, no .netrc, no reused or cached state.
        set(easy, CURLOPT_PROXY, "") &&
        set(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) &&
        set(easy, CURLOPT_FRESH_CONNECT, 1L) && set(easy, CURLOPT_FORBID_REUSE, 1L) &&
        set(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L) &&
        set(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody)) &&
        set(easy, CURLOPT_HEADERFUNCTION, &onHeader) &&
        set(easy, CURLOPT_HEADERDATA, static_cast<void*>(&reply)) &&
        set(easy, CURLOPT_WRITEFUNCTION, &onBody) &&
        set(easy, CURLOPT_WRITEDATA, static_cast<void*>(&reply)) &&
        set(easy, CURLOPT_NOPROGRESS, 0L) && set(easy, CURLOPT_XFERINFOFUNCTION, &onProgress) &&
        set(easy, CURLOPT_XFERINFODATA, static_cast<void*>(&reply));
    // With a certificate file given, the default certificate directory is switched off, so that it
    // does not add further authorities.
    if (ok && !ctx.trustFile.empty()) {
        ok = set(easy, CURLOPT_CAINFO, ctx.trustFile.c_str()) &&
             set(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    return ok;
}

int transfer(Context& ctx) {
    if (!httpsUrl(ctx.url)) {
        return checkFailed;
    }
    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) {
        return checkFailed;
    }
    curl_slist* list = curl_slist_append(nullptr, "Accept: application/json");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(list, &curl_slist_free_all);
    // Appending to a non-empty list returns the same head, so headers still owns it all; on
    // failure the first entry is still freed.
    if (list == nullptr || curl_slist_append(list, "Accept-Encoding: identity") == nullptr) {
        return checkFailed;
    }
    const Clock::time_point begin = Clock::now();
    Reply reply;
    reply.stop = &ctx.stop;
    reply.lastActivity = begin;
    // Reserving the full limit means append in onBody does not allocate, so it cannot throw
    // through curl's C code.
    reply.body.reserve(maxBody);
    if (!configure(easy.get(), ctx, headers.get(), reply)) {
        return checkFailed;
    }
    if (curl_multi_add_handle(ctx.multi, easy.get()) != CURLM_OK) {
        return checkFailed;
    }

    bool complete = false;
    CURLcode result = CURLE_FAILED_INIT;
    while (!ctx.stop.load()) {
        int running = 0;
        if (curl_multi_perform(ctx.multi, &running) != CURLM_OK) {
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(ctx.multi, &left)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy.get()) {
                    complete = true;
                    result = msg->data.result;
                }
            }
            break;
        }
        const Clock::time_point now = Clock::now();
        // Silence and total time are limited separately. At 3000 ms with the last data at 1000 ms,
        // 2500 ms of silence and 2000 ms in total remain, so 2000 counts.
        const auto idleLeft = connectAndAnswer - (now - reply.lastActivity);
        const auto totalLeft = inAll - (now - begin);
        const auto left = std::min(idleLeft, totalLeft);
        if (left <= Clock::duration::zero()) {
            break; // timed out
        }
        // The added millisecond rounds up: with less than 1 ms left the wait would otherwise be 0
        // and the loop would spin.
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
        if (curl_multi_poll(ctx.multi, nullptr, 0,
                            static_cast<int>(std::min<long long>(waitMs, 1000)),
                            nullptr) != CURLM_OK) {
            break;
        }
    }
    // multi lives on in the context, so the easy handle must be detached from it before it is
    // destroyed on return.
    curl_multi_remove_handle(ctx.multi, easy.get());

    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    // A transfer that was stopped or timed out leaves complete false, so a partial body does not
    // reach select.
    if (!complete || result != CURLE_OK || !reply.accepted || reply.refused || code != 200 ||
        reply.body.empty()) {
        return checkFailed;
    }
    return select(reply.body, thisBuild(), runningTarget());
}

// Passing through launch first ensures thread_ is set before done can run; otherwise cancel called
// from done could miss that it is on this thread.
void run(std::shared_ptr<Context> ctx) {
    { std::lock_guard<std::mutex> lock(ctx->launch); }
    int status = checkFailed;
    try {
        // An exception that left the thread function would end the whole process, so it becomes
        // checkFailed here.
        status = transfer(*ctx);
    } catch (...) {
        status = checkFailed;
    }
    if (!ctx->stop.load()) {
        deliver(*ctx, status);
    }
    // finished is set last and under the mutex, so cancel cannot miss the signal between its test
    // and its wait.
    std::lock_guard<std::mutex> lock(ctx->finishMutex);
    ctx->finished = true;
    ctx->finishSignal.notify_all();
}

} // namespace

UpdateRequest::UpdateRequest(PostToMain post, std::string url, std::string trustFile)
    : context_(std::make_shared<Context>()) {
    context_->post = std::move(post);
    context_->url = std::move(url);
    context_->trustFile = std::move(trustFile);
}

UpdateRequest::~UpdateRequest() {
    cancel();
}

// False means the request was already started or cancelled, and done is then not kept. True also
// covers failures to start, which are reported through post as checkFailed.
bool UpdateRequest::start(std::function<void(int)> done) {
    if (used_) {
        return false;
    }
    used_ = true;
    Context& ctx = *context_;
    ctx.delivery->done = std::move(done);
    // multi is created last, after the other conditions hold, and before the thread exists, so the
    // thread finds it set.
    if (!ctx.post || !curlReady() || !httpsUrl(ctx.url) ||
        (ctx.multi = curl_multi_init()) == nullptr) {
        deliver(ctx, checkFailed);
        return true;
    }
    try {
        std::lock_guard<std::mutex> lock(ctx.launch);
        thread_ = std::thread(run, context_);
    } catch (...) {
        deliver(ctx, checkFailed);
    }
    return true;
}

void UpdateRequest::cancel() {
    // Marks the request as used, so one cancelled before its start cannot be started later.
    // Calling cancel again does no harm: the thread is no longer joinable by then.
    used_ = true;
    Context& ctx = *context_;
    // Receives the callback so that it is destroyed after the lock is released; destroying what it
    // captured may run other code.
    std::function<void(int)> dropped;
    {
        std::lock_guard<std::mutex> lock(ctx.delivery->mutex);
        ctx.delivery->cancelled = true;
        dropped = std::move(ctx.delivery->done);
        ctx.delivery->done = nullptr;
    }
    // stop must be set before the wake-up, or the loop could wake, find it still false and go back
    // to waiting.
    ctx.stop.store(true);
    if (ctx.multi != nullptr) {
        curl_multi_wakeup(ctx.multi);
    }
    if (!thread_.joinable()) {
        return;
    }
    // This happens when post runs the task directly on the transfer thread; a thread cannot join
    // itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach(); // cancelled from within its own delivery
        return;
    }
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(ctx.finishMutex);
        finished = ctx.finishSignal.wait_for(lock, cancelWait, [&] { return ctx.finished; });
    }
    // A thread stuck in name resolution ends on its own; it holds its context.
    if (finished) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

std::unique_ptr<UpdateRequest> makeSiteRequest(PostToMain post) {
    return std::make_unique<UpdateRequest>(std::move(post), site::manifestUrl());
}

} // namespace zel::updates
