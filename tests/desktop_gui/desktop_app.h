#pragma once
// The built program started as the desktop window, with its own data folder
// and optionally a script for the page (the test hook of the shell), and
// found on the display by its title.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_gui/x11_probe.h"
#include "e2e/web_process.h"
#include "embedded/version.h"
#include "support/temp_dir.h"

namespace vyr::test {

inline const std::string window_title = "Vyr Packet Desktop  v" VYR_VERSION;

class DesktopApp {
public:
    // `home` is XDG_DATA_HOME; the data folder is its "VyrDesktop".
    explicit DesktopApp(const std::filesystem::path& home, const std::optional<std::string>& page_script = std::nullopt) {
        std::vector<std::string> env{"XDG_DATA_HOME=" + home.string(), "NO_AT_BRIDGE=1", "GTK_USE_PORTAL=0"};
        if (page_script) {
            write_file(scripts_.path() / "probe.js", *page_script);
            env.push_back("VYR_DESKTOP_TEST_SCRIPT=" + (scripts_.path() / "probe.js").string());
            env.push_back("VYR_DESKTOP_TEST_REPORT=" + report_path().string());
        }
        run_.emplace(std::vector<std::string>{}, env);
    }

    ProgramRun& run() { return *run_; }
    std::filesystem::path report_path() const { return scripts_.path() / "report.txt"; }

    // The page script's result once it has ended.
    std::optional<std::string> wait_report(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (std::filesystem::exists(report_path())) return read_file(report_path());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

private:
    TempDir scripts_;
    std::optional<ProgramRun> run_;
};

}  // namespace vyr::test
