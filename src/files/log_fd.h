#pragma once
// The file operations every log entry goes through, shared by the
// open-per-entry writer and the kept-open one so both write the same way.
#include <filesystem>
#include <string_view>

namespace vyr {

// O_APPEND, created when missing; -1 when it cannot be opened. A symbolic
// link in the file's place is refused (O_NOFOLLOW): a log entry never lands
// outside the log folder.
int open_log_for_append(const std::filesystem::path& path);
// One entry with one write(): true when it is all in the file. A write cut
// short (a full disk) is taken back to where the entry began, so the file
// never holds part of an entry for the next one to be glued to.
bool write_log_entry(int fd, std::string_view entry);

// An entry that could not be written is counted; the next entry that is
// written brings one line to the "raw" log telling how many were lost.
void note_log_entry_lost();
void report_lost_log_entries();

namespace testing_only {
// Forgets the entries counted as lost, so one test's losses are not reported
// in the next test's log.
void forget_lost_log_entries();
}  // namespace testing_only

}  // namespace vyr
