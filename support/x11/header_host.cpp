/*
 * Builds the header bar on top of its services and takes them apart in reverse.
 */
#include "support/x11/header_host.h"

namespace zel::issue_ui::x11 {

// The bar is the last member because it is handed references to the windows and the launcher.
EditorHeader::EditorHeader(RunLoopBridge& loop, unsigned long container, double width,
                           double height, issues::Format format, std::function<void()> redraw,
                           UpdateCheckFactory checks)
    : redraw_(std::move(redraw)), bridge_(loop),
      windows_(std::make_unique<HeaderWindowsX11>(bridge_, container)),
      launcher_(std::make_unique<SpawnLauncher>(bridge_)),
      bar_(std::make_unique<HeaderBar>(
          width, height, issues::Product::brennic, ZEL_VERSION, format,
          HeaderServices{
              *this, bridge_, *windows_, *windows_, *launcher_, std::move(checks), {}})) {}

EditorHeader::~EditorHeader() {
    // Dismissed while the windows object that its menu and panel refer to still exists.
    bar_->dismiss();
    bar_.reset();
    launcher_.reset();
    windows_.reset();
}

} // namespace zel::issue_ui::x11
