/*
 * Connects the core to its surroundings by passing events to the sink and the other calls to vyr's
 * own functions; a host without a sink discards events.
 */
#include "app/host.h"

#include "logs/daily_log.h"
#include "logs/data_dir.h"

namespace vyr {

void AppHost::emit(std::string_view event, const Json& payload) const noexcept {
    if (sink_) sink_->emit(event, payload);
}

SettingsLoad AppHost::load_settings() const { return load_settings_file(); }

std::filesystem::path AppHost::data_dir() const { return vyr::data_dir(); }

void AppHost::log_raw(std::string_view text) const { vyr::log_raw(text); }

AppHostPtr app_host_from_sink(EventSinkPtr sink) { return std::make_shared<const AppHost>(std::move(sink)); }

}  // namespace vyr
