#pragma once
// The message board's seats: how many remote users it serves at once. The
// station has one board, whichever of its links a user reaches it through,
// so every link of the station takes its seats from one count, and the
// number of users shown never passes the maximum. A direct chat to the
// station callsign is no board user and takes no seat.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace vyr {

inline constexpr std::size_t kBoardSeats = 4;

struct BoardSeats {
    std::atomic<std::size_t> taken{0};
};

using BoardSeatsPtr = std::shared_ptr<BoardSeats>;

// One board user's seat, given back when released or destroyed. Only the
// session record in its slot holds it, so it moves and is never copied.
class BoardSeat {
public:
    BoardSeat() = default;
    // A seat of `seats`; none when all kBoardSeats are taken.
    static std::optional<BoardSeat> take(const BoardSeatsPtr& seats);

    ~BoardSeat() { release(); }
    BoardSeat(BoardSeat&& other) noexcept : seats_(std::move(other.seats_)) {}
    BoardSeat& operator=(BoardSeat&& other) noexcept;
    BoardSeat(const BoardSeat&) = delete;
    BoardSeat& operator=(const BoardSeat&) = delete;

    // Gives the seat back; a seat already given back stays so.
    void release();

private:
    explicit BoardSeat(BoardSeatsPtr seats) : seats_(std::move(seats)) {}
    BoardSeatsPtr seats_;
};

}  // namespace vyr
