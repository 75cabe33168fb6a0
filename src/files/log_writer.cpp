#include "files/log_writer.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "files/log_clock.h"
#include "files/file_write.h"
#include "files/regular_file.h"
#include "files/settings_watch.h"

namespace vyr {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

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

// A file's category: its name without the day ("250314_unproto.log" is
// "unproto.log"), so a loss that lasts past midnight stays one.
std::string_view category_of(const std::string& name) {
    const auto cut = name.find('_');
    return cut == std::string::npos ? std::string_view(name) : std::string_view(name).substr(cut + 1);
}

// The entries that could not be written, by category and folder, and when
// each was last told. Shared by the writer thread and the threads whose
// pieces did not fit, each touching it once per batch or drop.
class LossReports {
public:
    void lost(const LogFileName& file, std::uint64_t entries) {
        std::lock_guard lock(mutex_);
        auto& loss = find(file);
        loss.untold += entries;
        loss.written_since = false;
    }

    // The file took a write: a loss of its category is over.
    void written(const LogFileName& file) {
        std::lock_guard lock(mutex_);
        if (losses_.empty()) return;
        for (auto& loss : losses_)
            if (loss.matches(file)) loss.written_since = true;
    }

    bool any() {
        std::lock_guard lock(mutex_);
        return !losses_.empty();
    }

    // The lines due now, each taken off its count; `folder_written` tells
    // whether anything in a folder was written in this batch, which is when
    // a lost "raw" entry is told (the line is then the test of the file).
    struct Line {
        std::shared_ptr<const std::filesystem::path> folder;
        std::string category;
        std::uint64_t entries = 0;
        bool ends = false;  // the loss is over once the line is written
    };
    template <class FolderWritten>
    std::vector<Line> due(LogTime now, FolderWritten&& folder_written) {
        std::lock_guard lock(mutex_);
        std::vector<Line> lines;
        for (auto& loss : losses_) {
            const bool raw = loss.category == "raw.log";
            const bool over = loss.written_since || (raw && folder_written(loss.folder));
            if (!over && now - loss.last_told < kLogLossReport) continue;
            lines.push_back({loss.folder, loss.category, loss.untold, over || raw});
            loss.untold = 0;
        }
        return lines;
    }

    // What became of a line given by due(): told (a loss that is over is
    // forgotten) or not (its entries wait for the next one).
    void told(const Line& line, bool written, LogTime now) {
        std::lock_guard lock(mutex_);
        for (auto it = losses_.begin(); it != losses_.end(); ++it) {
            if (it->category != line.category || *it->folder != *line.folder) continue;
            if (!written) {
                it->untold += line.entries;
            } else if (line.ends && it->untold == 0) {
                losses_.erase(it);
            } else {
                it->last_told = now;
            }
            return;
        }
    }

    void forget() {
        std::lock_guard lock(mutex_);
        losses_.clear();
    }

private:
    struct Loss {
        std::shared_ptr<const std::filesystem::path> folder;
        std::string category;
        std::uint64_t untold = 0;
        LogTime last_told;  // or when the loss began
        bool written_since = false;
        bool matches(const LogFileName& file) const {
            return category == category_of(file.name) && (folder == file.folder || *folder == *file.folder);
        }
    };

    Loss& find(const LogFileName& file) {
        for (auto& loss : losses_)
            if (loss.matches(file)) return loss;
        return losses_.emplace_back(Loss{file.folder, std::string(category_of(file.name)), 0, log_clock_now(), false});
    }

    std::mutex mutex_;
    std::vector<Loss> losses_;
};

LossReports& loss_reports() {
    static LossReports* const reports = new LossReports;
    return *reports;
}

// The files one writer keeps open, each known by its folder and name, so an
// entry costs one write instead of an open, a write and a close. A file
// deleted, moved or replaced by hand is created anew rather than written to
// unseen: its name is looked up again whenever the folder watch
// (files/settings_watch.h) reports a change in or around its folder since
// the last batch, and before every batch when the folder is not watched.
class LogFiles {
public:
    LogFiles() = default;
    LogFiles(const LogFiles&) = delete;
    LogFiles& operator=(const LogFiles&) = delete;
    ~LogFiles() { close_all(); }

    // Writes the pieces in order, those of one file together in as few
    // writes as it takes; counts what could not be written as lost and
    // tells the losses that are due.
    void write(const std::vector<LogPiece>& batch) {
        look_at_folders(batch);
        written_folders_.clear();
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
            if (append(file, text)) {
                loss_reports().written(file);
                note_written(file.folder);
            } else if (entries != 0) {
                loss_reports().lost(file, entries);
            }
            i = j;
        }
        if (joined_.capacity() > kJoinedWrite * 2) std::string().swap(joined_);
        if (loss_reports().any()) tell_losses();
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
        std::string path;
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        SteadyTime used;
        bool watched = false;     // its folder's changes are reported by the watch
        bool look_again = false;  // its name must be looked up before the next write
    };

    // Before a batch: the folder watch's news. Pieces made by a thread that
    // had just read the watch (a receive loop) need no read here; others
    // do, so a file moved before their entries were made is seen before
    // they are written.
    void look_at_folders(const std::vector<LogPiece>& batch) {
        if (!std::all_of(batch.begin(), batch.end(), [](const LogPiece& p) { return p.after_watch_read; }))
            read_folder_watch();
        const auto generation = log_watch_generation();
        const auto changes = log_folder_change_count();
        if (generation != watch_generation_) {
            // Every watch was dropped: each open file's folder is watched
            // anew, and its name looked up once that watch is set.
            watch_generation_ = generation;
            watched_folders_.clear();
            for (auto& open : open_) open.watched = watch(open.file.folder);
        }
        const bool changed = changes != seen_changes_;
        seen_changes_ = changes;
        for (auto& open : open_)
            if (changed || !open.watched) open.look_again = true;
    }

    // Whether `folder` is watched, setting the watch up at its first use.
    bool watch(const std::shared_ptr<const std::filesystem::path>& folder) {
        for (const auto& [known, watched] : watched_folders_)
            if (known == folder || *known == *folder) return watched;
        const bool watched = watch_log_folder(*folder);
        watched_folders_.emplace_back(folder, watched);
        return watched;
    }

    bool append(const LogFileName& file, std::string_view text) {
        if (auto* open = get(file); open && write_whole(open->fd, text)) return true;
        // One more try on a fresh descriptor; the text is lost only when
        // that fails too.
        close_file(file);
        if (auto* open = get(file); open && write_whole(open->fd, text)) return true;
        close_file(file);
        return false;
    }

    // The file open for `file`, its name looked up again when due; nullptr
    // when it cannot be opened (missing folder, a planted file).
    OpenFile* get(const LogFileName& file) {
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < open_.size(); ++i) {
            auto& open = open_[i];
            if (!(open.file == file)) continue;
            if (open.look_again) {
                open.look_again = false;
                if (!still_named(open)) {
                    close_at(i);
                    break;
                }
            }
            open.used = now;
            return &open;
        }
        // The folder is watched before the file is opened, so a change
        // made after the opening is always reported.
        const bool watched = watch(file.folder);
        struct stat info {};
        auto path = file.path().string();
        const int fd = open_for_append(path, info);
        if (fd < 0) return nullptr;
        if (open_.size() >= kLogOpenFiles) close_at(least_recently_used());
        open_.push_back({file, std::move(path), fd, info.st_dev, info.st_ino, now, watched, false});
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

    void note_written(const std::shared_ptr<const std::filesystem::path>& folder) {
        for (const auto& known : written_folders_)
            if (known == folder || *known == *folder) return;
        written_folders_.push_back(folder);
    }

    // The lines of the losses that are due, each in its folder's "raw" log
    // with the time of telling; a line that cannot be written leaves its
    // count for the next one.
    void tell_losses() {
        const auto at = log_clock_now();
        const auto lines = loss_reports().due(at, [&](const std::shared_ptr<const std::filesystem::path>& folder) {
            return std::any_of(written_folders_.begin(), written_folders_.end(),
                               [&](const auto& known) { return known == folder || *known == *folder; });
        });
        for (const auto& line : lines) {
            bool written = true;
            if (line.entries != 0) {
                const std::string text = "[" + local_time_millis(at) + "] log: " +
                                         (line.entries == 1 ? std::string("1 entry")
                                                            : std::to_string(line.entries) + " entries") +
                                         " could not be written\n";
                written = append({line.folder, log_day_text(at) + "_raw.log"}, text);
            }
            loss_reports().told(line, written, at);
        }
    }

    std::vector<OpenFile> open_;
    std::string joined_;
    std::vector<std::pair<std::shared_ptr<const std::filesystem::path>, bool>> watched_folders_;
    std::uint64_t watch_generation_ = 0;
    std::uint64_t seen_changes_ = 0;
    std::vector<std::shared_ptr<const std::filesystem::path>> written_folders_;  // in this batch
};

// The word the writer sleeps on. A futex of its own rather than a condition
// variable: glibc's condition variable hands its mutex back marked
// contended, so every wake-up cost the writer one more system call (a futex
// wake on unlock) although nobody waited for the mutex.
class WakeWord {
public:
    std::uint32_t seen() const { return word_.load(std::memory_order_acquire); }

    // Sleeps unless the word moved since `seen` was read, until woken or
    // `limit` passed; false when it passed.
    bool sleep(std::uint32_t seen, std::optional<std::chrono::nanoseconds> limit) {
        timespec timeout{};
        if (limit) {
            const auto ns = std::max<std::int64_t>(limit->count(), 0);
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        const long r = ::syscall(SYS_futex, word(), FUTEX_WAIT_PRIVATE, seen, limit ? &timeout : nullptr, nullptr, 0);
        return !(r != 0 && errno == ETIMEDOUT);
    }

    void wake() {
        word_.fetch_add(1, std::memory_order_acq_rel);
        (void)::syscall(SYS_futex, word(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

private:
    std::uint32_t* word() { return reinterpret_cast<std::uint32_t*>(&word_); }
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free);
    std::atomic<std::uint32_t> word_{0};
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

    void submit(std::vector<LogPiece>& pieces, LogSource source) {
        std::vector<std::pair<LogFileName, std::uint64_t>> dropped;
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                if (!started_) start();
                auto queued = queued_bytes_.load(std::memory_order_relaxed);
                for (auto& piece : pieces) {
                    const auto cost = piece_cost(piece);
                    if (source == LogSource::other && queued != 0 && queued + cost > kLogQueueCeiling) {
                        dropped.emplace_back(piece.file, piece.entries);
                        continue;
                    }
                    queued += cost;
                    queue_.push_back(std::move(piece));
                    ++submitted_;
                }
                queued_bytes_.store(queued, std::memory_order_relaxed);
                pieces.clear();
                // The writer is woken when it waits for work, or when it
                // rests and the queue has grown large; otherwise it takes the
                // pieces when its rest ends. Woken once: the pieces that
                // come before it runs need no wake of their own.
                if (!queue_.empty() && (idle_ || (resting_ && queued >= kWakeBytes))) {
                    idle_ = resting_ = false;
                    wake = true;
                }
            }
        }
        if (!pieces.empty()) {
            // The writer has stopped: the process is ending.
            LogFiles files;
            files.write(pieces);
            pieces.clear();
        }
        for (const auto& [file, entries] : dropped) loss_reports().lost(file, entries);
        if (wake) wake_.wake();
    }

    bool full() const { return queued_bytes_.load(std::memory_order_relaxed) >= kLogQueueBytes; }

    bool flush(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!started_) return true;
        const auto target = submitted_;
        ++flushes_waiting_;  // ends the writer's rest
        wake_.wake();
        const bool done = done_.wait_for(lock, limit, [&] { return written_ >= target || stopped_; });
        --flushes_waiting_;
        return done;
    }

    void hold(bool held) {
        {
            std::lock_guard lock(mutex_);
            held_ = held;
        }
        wake_.wake();
    }

private:
    Writer() = default;

    void start() {
        started_ = true;
        owner_ = ::getpid();
        thread_ = std::thread([this] { run(); });
        std::atexit([] { Writer::get().stop(); });
    }

    // Background work: woken by a receive loop, the writer should run when
    // that thread sleeps again, never take its processor at once. A batch
    // thread is never let preempt the thread that woke it (the wake-up
    // preempted the network thread about every other frame), and nice 10
    // gives way to the program's other threads under load. It still gets
    // far more time than logs need; falling behind fills the queue, which
    // holds the receive loops back.
    static void lower_priority() {
        sched_param param{};
        (void)::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &param);
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWriterNice);
    }

    bool cut_short() const {
        return stopping_ || flushes_waiting_ > 0 || queued_bytes_.load(std::memory_order_relaxed) >= kWakeBytes;
    }

    // Sleeps with the lock let go; false when `limit` passed.
    bool sleep(std::unique_lock<std::mutex>& lock, std::optional<std::chrono::nanoseconds> limit) {
        const auto seen = wake_.seen();
        lock.unlock();
        const bool woken = wake_.sleep(seen, limit);
        lock.lock();
        return woken;
    }

    // Rests until `until`, unless something cuts the rest short.
    void rest(std::unique_lock<std::mutex>& lock, SteadyTime until) {
        resting_ = true;
        for (;;) {
            if (cut_short()) break;
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds::zero() || !sleep(lock, left)) break;
        }
        resting_ = false;
    }

    void run() {
        lower_priority();
        std::vector<LogPiece> batch;
        std::unique_lock lock(mutex_);
        // Whether entries keep coming: the last write took entries that had
        // waited out a rest.
        bool steady = false;
        auto last_write = SteadyTime{};
        for (;;) {
            if (queue_.empty() || (held_ && !stopping_)) {
                if (stopping_ && queue_.empty()) break;
                steady = false;
                idle_ = true;
                // With files open, it wakes once more to close them.
                const bool timed = files_.any_open() && !held_;
                if (!sleep(lock, timed ? std::optional<std::chrono::nanoseconds>(kLogIdleClose) : std::nullopt)) {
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
                rest(lock, last_write + kLogRest);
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
            queued_bytes_.store(queued_bytes_.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
            written_ = through;
            done_.notify_all();
            if (steady) {
                // A busy channel: rest now rather than be woken by the next
                // entry, so it costs one wake-up per rest, not one per read.
                rest(lock, std::chrono::steady_clock::now() + kLogRest);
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
        wake_.wake();
        thread_.join();
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        done_.notify_all();
    }

    std::mutex mutex_;
    WakeWord wake_;                 // the writer sleeps here
    std::condition_variable done_;  // flushes wait here for the writer
    std::vector<LogPiece> queue_;
    // Of the pieces queued and being written; changed under the lock, read
    // without it by log_queue_full().
    std::atomic<std::size_t> queued_bytes_{0};
    std::uint64_t submitted_ = 0;  // pieces queued so far
    std::uint64_t written_ = 0;    // of those, the ones written or given up
    bool started_ = false;
    pid_t owner_ = 0;  // the process whose thread writes
    bool stopping_ = false;
    bool stopped_ = false;
    bool held_ = false;
    bool idle_ = false;     // the writer waits for work: a piece wakes it
    bool resting_ = false;  // the writer rests after a write
    int flushes_waiting_ = 0;
    std::thread thread_;
    LogFiles files_;  // the writer thread's alone
};

}  // namespace

void submit_log_pieces(std::vector<LogPiece>& pieces, LogSource source) {
    if (!pieces.empty()) Writer::get().submit(pieces, source);
}

void submit_log_piece(LogPiece piece) {
    std::vector<LogPiece> pieces;
    pieces.push_back(std::move(piece));
    Writer::get().submit(pieces, LogSource::other);
}

bool log_queue_full() { return Writer::get().full(); }

bool flush_logs(std::chrono::milliseconds limit) { return Writer::get().flush(limit); }

namespace testing_only {
void forget_lost_log_entries() { loss_reports().forget(); }
void hold_log_writer(bool held) { Writer::get().hold(held); }
}  // namespace testing_only

}  // namespace vyr
