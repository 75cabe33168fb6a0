// The data files as any bytes on disk could make them: settings, input
// history and the two board files. What one reads must write back and read
// again the same.
#include <variant>

#include "board/board_json.h"
#include "fuzz/fuzz_entries.h"
#include "files/history_store.h"
#include "text/json_text.h"
#include "files/normalize.h"
#include "files/settings.h"

namespace vyr::fuzz {
namespace {

void settings_file(Input input) {
    const auto parsed = parse_json_text(as_text(input));
    const auto* value = std::get_if<ParsedJson>(&parsed);
    if (value == nullptr) return;
    auto read = settings_from_value(*value);
    auto* settings = std::get_if<AppSettings>(&read);
    if (settings == nullptr) return;
    normalize_after_read(*settings);
    // Invalid UTF-8 inside a string is replaced on output; the default handler would throw and end
    // the run on text the reader had accepted.
    const auto text = settings_to_json(*settings).dump(2, ' ', false, Json::error_handler_t::replace);
    const auto again = parse_json_text(text);
    // The first test guards std::get, which would throw on a failed parse. Only readability is
    // checked here, not that the settings have equal values.
    if (!std::holds_alternative<ParsedJson>(again) ||
        !std::holds_alternative<AppSettings>(settings_from_value(std::get<ParsedJson>(again))))
        fuzz_fail("settings_file", "a record read does not read back", input);
}

void history_file(Input input) {
    const auto read = history::history_store_from_text(as_text(input));
    if (const auto* error = std::get_if<history::HistoryReadError>(&read)) {
        // The text comes from memory, so no disk error is possible and a refusal has to be marked
        // malformed.
        if (!error->malformed) fuzz_fail("history_file", "text reported as an I/O error", input);
        return;
    }
}

// Both readers get the same bytes independently, so a refusal by one does not skip the other.
void board_files(Input input) {
    if (const auto data = board_data_from_text(as_text(input))) {
        const auto text = board_data_to_text(data->messages, data->next_id);
        const auto again = board_data_from_text(text);
        // Testing again first keeps the later accesses valid. Message count and next_id are
        // compared, while a changed message body would pass.
        if (!again || again->messages.size() != data->messages.size() || again->next_id != data->next_id)
            fuzz_fail("board_files", "board data does not read back", input);
    }
    if (const auto heard = heard_list_from_text(as_text(input))) {
        const auto again = heard_list_from_text(heard_list_to_text(*heard));
        if (!again || again->size() != heard->size()) fuzz_fail("board_files", "heard list does not read back", input);
    }
}

VYR_FUZZ_ENTRY("settings_file", settings_file, {});
VYR_FUZZ_ENTRY("history_file", history_file, {});
// When these three entries are linked into the coverage-guided driver, the first byte modulo 3
// picks one, so a seed file needs one byte ahead of its text.
VYR_FUZZ_ENTRY("board_files", board_files, {});

}  // namespace
}  // namespace vyr::fuzz
