#include "files/log_writer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "files/daily_log.h"
#include "files/file_write.h"
#include "files/regular_file.h"

namespace vyr {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

std::atomic<std::uint64_t> lost_entries{0};

// Pieces of one file written together are joined up to this size; a larger
// piece is written on its own.
constexpr std::size_t kJoinedWrite = std::size_t{256} << 10;
// A resting writer is woken early once this much waits, well before the
// queue is full.
constexpr std::size_t kWakeBytes = kLogQueueBytes / 4;
// The writer thread's nice value.
constexpr int kWriterNice = 10;

// O_NONBLOCK: a FIFO named like a log opens (or fails) at once instead of
// waiting for a reader; then only a regular file of one name is kept.
// O_NOFOLLOW: a symbolic link in the file's place is refused, so an entry
// never lands outside the log folder.
int open_for_append(const std::string& path, struct stat& info) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    if (::fstat(fd, &info) != 0 || single_regular_file_error(info) != 0) {
        ::close(fd);
        return -1;
    }
    // Linux ignores the flag for a regular file; it is cleared all the same,
    // so an append can never be cut short as "would block".
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// One write() with O_APPEND, so the text lands whole after whatever another
// process appended. A write cut short (a full disk) is taken back to where
// the text began, so the file never holds part of an entry for the next one
// to be glued to.
bool write_whole(int fd, std::string_view text) {
    if (text.empty()) return true;
    ssize_t n = 0;
    do {
        n = file_write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(text.size())) return true;
    if (n > 0) {
        // With O_APPEND the offset is now the end of the part just written.
        // It is cut off only while it is still the end of the file: what
        // another writer appended since is not ours to take away.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        struct stat st {};
        if (end >= n && ::fstat(fd, &st) == 0 && st.st_size == end && ::ftruncate(fd, end - n) != 0) {
            // Nothing more to try: the text counts as lost either way.
        }
    }
    return false;
}

std::size_t piece_cost(const LogPiece& piece) {
    // The text, the name and the record around them.
    return piece.text.size() + piece.file.name.size() + sizeof(LogPiece);
}

// The files one writer keeps open, each known by its folder and name, so an
// entry costs one write instead of an open, a write and a close. A file's
// name is looked up again once per batch before it is written, so a file
// deleted, moved or replaced by hand is created anew rather than written to
// unseen.
class LogFiles {
public:
    LogFiles() = default;
    LogFiles(const LogFiles&) = delete;
    LogFiles& operator=(const LogFiles&) = delete;
    ~LogFiles() { close_all(); }

    // Writes the pieces in order, those of one file together in as few
    // writes as it takes; counts what could not be written as lost and
    // tells the losses after the next write that works.
    void write(const std::vector<LogPiece>& batch) {
        ++round_;
        for (std::size_t i = 0; i < batch.size();) {
            const auto& file = batch[i].file;
            std::size_t j = i + 1;
            std::uint64_t entries = batch[i].entries;
            std::string_view text = batch[i].text;
            if (j < batch.size() && batch[j].file == file && batch[i].text.size() < kJoinedWrite) {
                joined_.assign(batch[i].text);
                while (j < batch.size() && batch[j].file == file &&
                       joined_.size() + batch[j].text.size() <= kJoinedWrite) {
                    joined_ += batch[j].text;
                    entries += batch[j].entries;
                    ++j;
                }
                text = joined_;
            }
            if (append(file, text))
                report_lost(file.folder);
            else if (entries != 0)
                note_log_entries_lost(entries);
            i = j;
        }
        if (joined_.capacity() > kJoinedWrite * 2) std::string().swap(joined_);
    }

    bool any_open() const { return !open_.empty(); }

    void close_idle(SteadyTime now) {
        for (std::size_t i = open_.size(); i-- > 0;)
            if (now - open_[i].used >= kLogIdleClose) close_at(i);
    }

    void close_all() {
        while (!open_.empty()) close_at(open_.size() - 1);
    }

private:
    struct OpenFile {
        LogFileName file;
        std::string path;  // the file's path, looked up again once per batch
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        SteadyTime used;
        std::uint64_t checked_round = 0;
    };

    bool append(const LogFileName& file, std::string_view text) {
        if (auto* open = get(file); open && write_whole(open->fd, text)) return true;
        // One more try on a fresh descriptor; the text is lost only when
        // that fails too.
        close_file(file);
        if (auto* open = get(file); open && write_whole(open->fd, text)) return true;
        close_file(file);
        return false;
    }

    // The file open for `file`, its name checked in this round; nullptr
    // when it cannot be opened (missing folder, a planted file).
    OpenFile* get(const LogFileName& file) {
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < open_.size(); ++i) {
            auto& open = open_[i];
            if (!(open.file == file)) continue;
            if (open.checked_round != round_ && !still_named(open)) {
                close_at(i);
                break;
            }
            open.checked_round = round_;
            open.used = now;
            return &open;
        }
        struct stat info {};
        auto path = file.path().string();
        const int fd = open_for_append(path, info);
        if (fd < 0) return nullptr;
        if (open_.size() >= kLogOpenFiles) close_at(least_recently_used());
        open_.push_back({file, std::move(path), fd, info.st_dev, info.st_ino, now, round_});
        return &open_.back();
    }

    // The name still leads to the open file, and nobody gave it a second one.
    static bool still_named(const OpenFile& open) {
        struct stat info {};
        return ::lstat(open.path.c_str(), &info) == 0 && single_regular_file_error(info) == 0 &&
               info.st_dev == open.device && info.st_ino == open.inode;
    }

    std::size_t least_recently_used() const {
        std::size_t oldest = 0;
        for (std::size_t i = 1; i < open_.size(); ++i)
            if (open_[i].used < open_[oldest].used) oldest = i;
        return oldest;
    }

    void close_file(const LogFileName& file) {
        for (std::size_t i = 0; i < open_.size(); ++i)
            if (open_[i].file == file) return close_at(i);
    }

    void close_at(std::size_t i) {
        ::close(open_[i].fd);
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // Once a write has worked, the entries lost before it are told in that
    // folder's "raw" log, with the time of telling.
    void report_lost(const std::shared_ptr<const std::filesystem::path>& folder) {
        if (lost_entries.load(std::memory_order_relaxed) == 0) return;
        const auto lost = lost_entries.exchange(0);
        if (lost == 0) return;
        const auto at = log_clock_now();
        const std::string line = "[" + local_time_millis(at) + "] log: " +
                                 (lost == 1 ? std::string("1 entry") : std::to_string(lost) + " entries") +
                                 " could not be written\n";
        // Not counted itself: the lost ones wait for the next write that works.
        if (!append({folder, log_day_text(at) + "_raw.log"}, line)) lost_entries.fetch_add(lost);
    }

    std::vector<OpenFile> open_;
    std::uint64_t round_ = 0;
    std::string joined_;
};

// The queue and its thread. Made at the first entry and never destroyed, so
// a thread that logs while the process ends never finds it gone; at exit it
// writes what is queued and stops, and entries made after that are written
// by their callers.
class Writer {
public:
    static Writer& get() {
        static Writer* const writer = new Writer;
        return *writer;
    }

    void submit(std::vector<LogPiece>& pieces) {
        std::uint64_t dropped = 0;
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                if (!started_) start();
                for (auto& piece : pieces) {
                    const auto cost = piece_cost(piece);
                    if (queued_bytes_ != 0 && queued_bytes_ + cost > kLogQueueBytes) {
                        dropped += piece.entries;
                        continue;
                    }
                    queued_bytes_ += cost;
                    queue_.push_back(std::move(piece));
                    ++submitted_;
                }
                pieces.clear();
                // The writer is woken when it waits for work, or when it
                // rests and the queue has grown large; otherwise it takes the
                // pieces when its rest ends.
                wake = !queue_.empty() && (idle_ || (resting_ && queued_bytes_ >= kWakeBytes));
            }
        }
        if (!pieces.empty()) {
            // The writer has stopped: the process is ending.
            LogFiles files;
            files.write(pieces);
            pieces.clear();
        }
        if (dropped != 0) note_log_entries_lost(dropped);
        if (wake) work_.notify_one();
    }

    bool flush(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!started_) return true;
        const auto target = submitted_;
        ++flushes_waiting_;  // ends the writer's rest
        work_.notify_one();
        const bool done = done_.wait_for(lock, limit, [&] { return written_ >= target || stopped_; });
        --flushes_waiting_;
        return done;
    }

    void hold(bool held) {
        {
            std::lock_guard lock(mutex_);
            held_ = held;
        }
        work_.notify_one();
    }

private:
    Writer() = default;

    void start() {
        started_ = true;
        owner_ = ::getpid();
        thread_ = std::thread([this] { run(); });
        std::atexit([] { Writer::get().stop(); });
    }

    void run() {
#ifdef __linux__
        // Background work: woken by a receive loop, the writer should run
        // when that thread sleeps again, not take its processor at once
        // (which cost the loop a second slice per frame). It still gets
        // far more time than logs need, and falling behind only fills the
        // bounded queue.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWriterNice);
#endif
        std::vector<LogPiece> batch;
        std::unique_lock lock(mutex_);
        const auto cut_short = [&] { return stopping_ || flushes_waiting_ > 0 || queued_bytes_ >= kWakeBytes; };
        // Whether entries keep coming: the last write took entries that had
        // waited out a rest.
        bool steady = false;
        auto last_write = std::chrono::steady_clock::time_point{};
        for (;;) {
            if (queue_.empty() || (held_ && !stopping_)) {
                if (stopping_ && queue_.empty()) break;
                steady = false;
                idle_ = true;
                if (!files_.any_open() || held_) {
                    work_.wait(lock);
                } else if (work_.wait_for(lock, kLogIdleClose) == std::cv_status::timeout) {
                    lock.unlock();
                    files_.close_idle(std::chrono::steady_clock::now());
                    lock.lock();
                }
                idle_ = false;
                continue;
            }
            // Entries that come within a rest of the last write wait for the
            // rest's end and go out together.
            if (!cut_short() && std::chrono::steady_clock::now() < last_write + kLogRest) {
                resting_ = true;
                work_.wait_until(lock, last_write + kLogRest, cut_short);
                resting_ = false;
                steady = true;
                continue;
            }
            batch.swap(queue_);
            const auto through = submitted_;
            lock.unlock();
            last_write = std::chrono::steady_clock::now();
            std::size_t bytes = 0;
            for (const auto& piece : batch) bytes += piece_cost(piece);
            files_.write(batch);
            batch.clear();
            lock.lock();
            queued_bytes_ -= bytes;
            written_ = through;
            done_.notify_all();
            if (steady) {
                // A busy channel: rest now rather than be woken by the next
                // entry, so it costs one wake-up per rest, not one per read.
                resting_ = true;
                work_.wait_for(lock, kLogRest, cut_short);
                resting_ = false;
            }
        }
        lock.unlock();
        files_.close_all();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            // A child forked without exec has no writer thread to wait for.
            if (!started_ || stopping_ || ::getpid() != owner_) return;
            stopping_ = true;
        }
        work_.notify_one();
        thread_.join();
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable work_;  // the writer waits here for pieces
    std::condition_variable done_;  // flushes wait here for the writer
    std::vector<LogPiece> queue_;
    std::size_t queued_bytes_ = 0;  // of the pieces queued and being written
    std::uint64_t submitted_ = 0;   // pieces queued so far
    std::uint64_t written_ = 0;     // of those, the ones written or given up
    bool started_ = false;
    pid_t owner_ = 0;  // the process whose thread writes
    bool stopping_ = false;
    bool stopped_ = false;
    bool held_ = false;
    bool idle_ = false;            // the writer waits for work: a piece wakes it
    bool resting_ = false;         // the writer rests after a write
    int flushes_waiting_ = 0;
    std::thread thread_;
    LogFiles files_;  // the writer thread's alone
};

}  // namespace

void submit_log_pieces(std::vector<LogPiece>& pieces) {
    if (!pieces.empty()) Writer::get().submit(pieces);
}

void submit_log_piece(LogPiece piece) {
    std::vector<LogPiece> pieces;
    pieces.push_back(std::move(piece));
    Writer::get().submit(pieces);
}

bool flush_logs(std::chrono::milliseconds limit) { return Writer::get().flush(limit); }

void note_log_entries_lost(std::uint64_t count) { lost_entries.fetch_add(count, std::memory_order_relaxed); }

namespace testing_only {
void forget_lost_log_entries() { lost_entries.store(0); }
void hold_log_writer(bool held) { Writer::get().hold(held); }
}  // namespace testing_only

}  // namespace vyr
