/*
 * Counts board seats in one shared atomic; a handle's pointer is its claim, so emptying it gives
 * the seat back just once.
 */
#include "station/board_seats.h"

namespace vyr {

std::optional<BoardSeat> BoardSeat::take(const BoardSeatsPtr& seats) {
    auto taken = seats->taken.load();
    // A failed exchange reloads taken, so the limit is tested again before each retry.
    do {
        if (taken >= kBoardSeats) return std::nullopt;
    } while (!seats->taken.compare_exchange_weak(taken, taken + 1));
    return BoardSeat(seats);
}

BoardSeat& BoardSeat::operator=(BoardSeat&& other) noexcept {
    if (this != &other) {
        release();
        seats_ = std::move(other.seats_);
    }
    return *this;
}

void BoardSeat::release() {
    if (const auto seats = std::move(seats_)) seats->taken.fetch_sub(1);
}

}  // namespace vyr
