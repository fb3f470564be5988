// The update check's transfer: fetches the update manifest over HTTPS on a
// thread of its own and hands the verdict of the manifest selection to the
// caller's main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zel::updates {

// Hands a task to the caller's main thread, which runs it later. Called on
// the transfer thread.
using PostToMain = std::function<void(std::function<void()>)>;

// One check: GET of the manifest with HTTPS only, verified certificates, no
// redirects, no cookies or stored credentials, a 200 JSON reply of at most
// 16384 bytes without content encoding, 4.5 s to connect and answer and 5 s
// in all. Create, start, cancel and destroy it on the main thread. The
// plug-in pins its image first (image_pin.h), since answers may still be
// queued on the host's main thread when the host releases the plug-in.
class UpdateRequest {
public:
    // url: the manifest's https address. trustFile: a PEM file holding the
    // only certificates to trust; empty for the system's trust store.
    UpdateRequest(PostToMain post, std::string url, std::string trustFile = {});
    // Cancels a running transfer.
    ~UpdateRequest();

    UpdateRequest(const UpdateRequest&) = delete;
    UpdateRequest& operator=(const UpdateRequest&) = delete;

    // Starts the transfer. done(status) then runs exactly once on the main
    // thread with a status of select (checkFailed for any failure), unless
    // cancel comes first. Returns false, doing nothing, when the request was
    // started or cancelled before.
    bool start(std::function<void(int)> done);

    // Stops the transfer within a fraction of a second; done does not run
    // after this returns. Harmless when nothing runs.
    void cancel();

    struct Context;

private:
    std::shared_ptr<Context> context_;
    std::thread thread_;
    bool used_ = false;
};

// The built-in request of the plug-in: the vendor site's manifest, checked
// against the system's trust store.
std::unique_ptr<UpdateRequest> makeSiteRequest(PostToMain post);

} // namespace zel::updates
