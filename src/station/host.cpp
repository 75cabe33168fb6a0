/*
 * Passes events to the sink it was given, and settings, folder and log requests to the
 * program-wide functions.
 */
#include "station/host.h"

#include "files/daily_log.h"
#include "files/data_dir.h"

namespace vyr {

// With a null sink the event is dropped silently, so a host without a receiver still works.
void AppHost::emit(std::string_view event, const Json& payload) const noexcept {
    if (sink_) sink_->emit(event, payload);
}

void AppHost::emit_text(std::string_view event, std::string payload_text) const noexcept {
    if (sink_) sink_->emit_text(event, std::move(payload_text));
}

void AppHost::emit_deferred(std::string_view event, DeferredPayloadPtr payload) const noexcept {
    if (sink_) sink_->emit_deferred(event, std::move(payload));
}

SettingsLoad AppHost::load_settings() const { return load_settings_file(); }

// The vyr:: qualifier matters: unqualified, the name would find this member and recurse without
// end.
std::shared_ptr<const SettingsLoad> AppHost::load_settings_shared() const { return vyr::load_settings_shared(); }

std::filesystem::path AppHost::data_dir() const { return vyr::data_dir(); }

void AppHost::log_raw(std::string_view text) const { vyr::log_raw(text); }

AppHostPtr app_host_from_sink(EventSinkPtr sink) { return std::make_shared<const AppHost>(std::move(sink)); }

}  // namespace vyr
