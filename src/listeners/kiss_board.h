#pragma once
// The board's side of a board user's connected session on a KISS link: the
// welcome on connecting and the answers to received lines, handed back to
// the link as its answers (queued as I-frames); the board's hang-up sends
// what is left and closes the link. While the board takes no more of the
// user's input (board_takes_input) the session's receiver is busy: the user
// is held back with RNR and let go on with RR, so nothing the link
// acknowledged ever has to be dropped.
#include "connected/link_step.h"

namespace vyr {

// Carries out the board work the step's link asks for, each answer handed
// back into the same step, until the step is done.
void carry_out_board_work(LinkStep& step);

// The TNC is lost: the link acknowledged every line its board users sent,
// so the board takes the lines it still holds for them now (a message
// finished before the loss is stored); the answers have nowhere to go.
void board_users_after_tnc_loss(const ConnectionRef& cell, const AppHostPtr& host);

}  // namespace vyr
