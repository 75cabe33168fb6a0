#pragma once
// What the AX.25 links, the TNC connections and the board need of the
// application: raise an event, find the data folder, log. Settings loading
// joins it with the settings file (load_settings()).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "station/event_sink.h"
#include "files/settings_file.h"

namespace vyr {

class AppHost {
public:
    explicit AppHost(EventSinkPtr sink) : sink_(std::move(sink)) {}

    void emit(std::string_view event, const Json& payload) const noexcept;
    // See EventSink::emit_text.
    void emit_text(std::string_view event, std::string payload_text) const noexcept;
    // See EventSink::emit_deferred.
    void emit_deferred(std::string_view event, DeferredPayloadPtr payload) const noexcept;
    // "settings.json" as load_settings_file() reads (and may repair) it.
    SettingsLoad load_settings() const;
    // The same, shared rather than copied (see load_settings_shared()).
    std::shared_ptr<const SettingsLoad> load_settings_shared() const;
    // The fixed data folder, else the fallback (which is not stored).
    std::filesystem::path data_dir() const;
    void log_raw(std::string_view text) const;

    const EventSinkPtr& sink() const { return sink_; }

private:
    EventSinkPtr sink_;
};

using AppHostPtr = std::shared_ptr<const AppHost>;

AppHostPtr app_host_from_sink(EventSinkPtr sink);

}  // namespace vyr
