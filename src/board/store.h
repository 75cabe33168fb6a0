#pragma once
// The board's persistent state in memory and its two files in the data
// folder. A BoardStore is plain data; the process shares one per data folder
// behind a lock (board/shared_store.h), and every operation here expects the
// caller to hold that lock.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "board/message.h"
#include "files/atomic_file.h"
#include "files/fault_line.h"

namespace vyr {

inline constexpr std::string_view kBoardDataFileName = "pbbs_data.json";
inline constexpr std::string_view kBoardHeardFileName = "pbbs_heard.json";

struct BoardStore {
    std::filesystem::path data_file;   // "pbbs_data.json" in the data folder
    std::filesystem::path heard_file;  // "pbbs_heard.json" in the data folder
    std::vector<BbsMessage> messages;  // file order; new messages appended
    std::uint32_t next_id = 1;         // number the next message gets
    HeardList heard;                   // callsign -> time of its last board connect
    // Each file as this store last read or wrote it (none: there was no
    // file). Another identity on disk means someone else changed the file.
    std::optional<FileIdentity> data_seen, heard_seen;
    std::uint64_t heard_seen_version = 0;  // the heard snapshot heard_seen comes from
    std::uint64_t data_seen_version = 0;   // the data snapshot data_seen comes from
    // Data snapshots taken and not yet written: the file on disk may lag
    // behind the store for them, which is no change by someone else.
    std::uint32_t data_saves_pending = 0;
};

// Error text of a failed write; none on success.
using BoardWriteError = std::optional<std::string>;

// The log lines of failed data saves (a full disk fails every user's save):
// each written once a minute at most, until a data save works again.
FaultLine& board_save_failure_lines();

// The companion files: "<file>.bak" and "<file>.tmp".
std::filesystem::path board_backup_path(const std::filesystem::path& file);
std::filesystem::path board_temp_path(const std::filesystem::path& file);

// A board file or one of its copies, whole; none when it cannot be read. A
// name that holds no regular file (a FIFO, a folder) is never waited on:
// it is skipped like a copy that cannot be read, and the raw log tells
// which and why, once a minute while it lasts.
std::optional<std::string> read_board_file(const std::filesystem::path& path);

// Atomic writes through the ".tmp" file, under the file's process-wide write lock.
BoardWriteError write_board_data(const std::filesystem::path& path, const BbsData& data);
BoardWriteError write_heard_list(const std::filesystem::path& path, const HeardList& heard);

// Copies the data file to its ".bak" (when it is a regular file: what else
// holds its name keeps nothing of the board's, and the write takes its
// place), then writes the store's messages and next_id. A failed copy writes nothing. Either way the store
// notes the file as it is now, so its own save never reads as a change.
// Holds the store (the caller's lock) across the write; a board user's save
// goes through a snapshot instead (below).
BoardWriteError save_board_data(BoardStore& store);

// The messages as one change left them, to be written after every lock on
// the store is released (write_data_snapshot), so a board user's save never
// holds a link or the shared store across the disk write.
struct DataSnapshot {
    std::filesystem::path file;
    std::string text;   // the serialized data; empty when serializing failed
    std::string error;  // why it could not be serialized
    std::uint64_t version = 0;
};

// Takes the snapshot of the (locked) store and counts it as pending.
DataSnapshot note_data_change(BoardStore& store);

struct DataWriteOutcome {
    BoardWriteError error;
    std::optional<FileIdentity> written_as;  // none when a newer snapshot was on disk already
    // The write itself failed (not refused): the store has to go back to the
    // file (note_data_written).
    bool failed = false;
};

// Backs up and writes a snapshot under the file's lock. A snapshot older
// than one already written with success is not written (its change is in
// that one) and counts as saved, so writers that finish out of order never
// put older data back. When a write fails, no later write of the file is
// made until the store has gone back to the file, and snapshots taken
// before that are refused with an error: they may hold the failed change.
DataWriteOutcome write_data_snapshot(const DataSnapshot& snapshot);

// The (locked) store takes note that the snapshot's write is over, and of
// the file as it left it unless a newer snapshot was noted already. After a
// failed write the store's messages go back to what is on disk (the main
// file, else its ".tmp", else its ".bak"), so a change answered as failed is
// neither listed nor written by a later save; message numbers handed out
// are kept.
void note_data_written(BoardStore& store, const DataSnapshot& snapshot, const DataWriteOutcome& outcome);

// The same end of a failed write when no store is left to go back: later
// writes of the file are made again.
void note_data_write_failed_without_store(const DataSnapshot& snapshot);

// Records that the station connected now and saves the heard list the same
// way; failures are logged to the "raw" log.
void record_heard(BoardStore& store, std::string_view callsign);

// The heard list keeps the stations of this many latest connects: anyone can
// transmit any callsign, and every entry is kept in memory, written to the
// file and sent in full to every "J".
inline constexpr std::size_t kHeardListLimit = 5000;

// The heard list at one moment, to be written after every lock on the store
// is released (write_heard_snapshot), so a board connect never holds a link
// or the shared store across a disk write.
struct HeardSnapshot {
    std::filesystem::path file;
    std::string text;          // the serialized list; empty when serializing failed
    std::string error;         // why it could not be serialized
    std::uint64_t version = 0;
};

// record_heard's change in memory: the callsign's time set to now, then the
// stations of the oldest connects dropped past kHeardListLimit (a time text
// that does not read as board time counts as the oldest). The caller holds
// the store's lock.
void note_heard(BoardStore& store, std::string_view callsign);

// The (locked) store's heard list serialized, with a version newer than
// every snapshot taken before it.
HeardSnapshot heard_snapshot(const BoardStore& store);

// Backs up and writes a snapshot under the file's lock, unless a newer
// snapshot of the same file was written already (writers that finish out of
// order never put an older list back). Failures are logged to the "raw" log.
// The file as it is after the write; none when the snapshot was skipped.
std::optional<FileIdentity> write_heard_snapshot(const HeardSnapshot& snapshot);

// Notes in the (locked) store the heard file as a snapshot's write left it,
// so its own save never reads as a change on disk; an older snapshot than
// the one already noted changes nothing.
void note_heard_written(BoardStore& store, const HeardSnapshot& snapshot, const FileIdentity& written_as);

// The current local time as "%m/%d/%y %H:%M:%S".
std::string board_timestamp();

}  // namespace vyr
