/*
 * Wraps the update request in the header bar's check interface and supplies factories that build a
 * fresh request, with the caller's poster, for each check.
 */
#include "support/header_services.h"

#include "support/site.h"

namespace zel::issue_ui {

namespace {

class RequestCheck final : public UpdateCheck {
public:
    explicit RequestCheck(std::unique_ptr<updates::UpdateRequest> request)
        : request_(std::move(request)) {}
    bool start(std::function<void(int)> done) override { return request_->start(std::move(done)); }
    void cancel() override { request_->cancel(); }

private:
    std::unique_ptr<updates::UpdateRequest> request_;
};

} // namespace

UpdateCheckFactory siteUpdateChecks() {
    return updateChecksOf(site::manifestUrl(), {});
}

UpdateCheckFactory updateChecksOf(std::string url, std::string trustFile) {
    // The lambda owns both strings and passes them on unmoved, so one factory can serve repeated
    // checks; only the poster is moved.
    return [url = std::move(url), trustFile = std::move(trustFile)](updates::PostToMain post) {
        return std::unique_ptr<UpdateCheck>(std::make_unique<RequestCheck>(
            std::make_unique<updates::UpdateRequest>(std::move(post), url, trustFile)));
    };
}

} // namespace zel::issue_ui
