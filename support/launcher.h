// Opens addresses with the desktop's default programs: runs xdg-open with
// the address as its one argument (posix_spawnp, no shell) and tells
// whether it opened, without blocking the UI thread.
#pragma once

#include "support/header_services.h"

#include <memory>
#include <string>
#include <vector>

namespace zel::issue_ui {

class SpawnLauncher final : public Launcher {
public:
    // It opened when the program started and did not exit with a failure
    // within `patience` seconds.
    static constexpr double patience = 2.0;

    explicit SpawnLauncher(HeaderLoop& loop, std::string program = "xdg-open");
    // Answers still pending are dropped; the programs run on.
    ~SpawnLauncher();
    SpawnLauncher(const SpawnLauncher&) = delete;
    SpawnLauncher& operator=(const SpawnLauncher&) = delete;

    void open(const std::string& address, std::function<void(bool)> done) override;

    struct Launch;

private:
    void watch(const std::shared_ptr<Launch>& launch);

    HeaderLoop& loop_;
    std::string program_;
    std::vector<std::shared_ptr<Launch>> pending_;
};

} // namespace zel::issue_ui
