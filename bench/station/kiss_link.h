#pragma once
// What the in-process benchmarks of a KISS link share: a station as it runs
// (a data folder in /tmp with its log folder and a settings file), a fake TNC
// on 127.0.0.1 and the link "bench" to it. The folder goes with the object;
// the runtime the link runs on is the benchmark's own, made after this
// object so it ends first.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "station/events.h"
#include "station/runtime.h"
#include "commands/tnc_commands.h"
#include "files/data_dir.h"
#include "files/settings_file.h"
#include "support/await_on.h"
#include "support/fake_kiss_tnc.h"

namespace vyr::bench {

class KissBenchStation {
public:
    // `configure` changes the settings file's record before it is written
    // (the callsign is set already).
    explicit KissBenchStation(std::string callsign, const std::function<void(AppSettings&)>& configure = {})
        : callsign_(std::move(callsign)) {
        if (::mkdtemp(folder_) == nullptr) return;
        made_ = true;
        set_data_dir(folder_);
        std::filesystem::create_directories(std::filesystem::path(folder_) / "logs");
        set_log_dir(std::filesystem::path(folder_) / "logs");
        auto settings = default_settings();
        settings.callsign = callsign_;
        if (configure) configure(settings);
        ready_ = !save_settings_file(settings);
    }
    ~KissBenchStation() {
        if (made_) std::filesystem::remove_all(folder_);
    }
    KissBenchStation(const KissBenchStation&) = delete;
    KissBenchStation& operator=(const KissBenchStation&) = delete;

    // The folder and its settings file are in place.
    bool ready() const { return ready_; }

    // Connects the link "bench" on `rt`; false, with a line on stderr, when
    // it does not come up.
    bool connect(Runtime& rt) {
        const auto connected =
            test::await_on(rt, kiss_connect(state, sink, "bench", "", "127.0.0.1", tnc.port(), callsign_, 0));
        if (connected.is_ok() && tnc.wait_for_clients(1)) return true;
        std::fprintf(stderr, "connect failed\n");
        return false;
    }

    test::FakeKissTnc tnc;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppStateRef state = std::make_shared<AppState>();

private:
    std::string callsign_;
    char folder_[32] = "/tmp/vyr-bench-XXXXXX";
    bool made_ = false;
    bool ready_ = false;
};

}  // namespace vyr::bench
