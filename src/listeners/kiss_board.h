#pragma once
// A board user on a KISS link: the station's own AX.25 link carries its
// answers (queued as I-frames) and holds it back (RNR while the board takes
// no more of its input, RR when it does again), so nothing the link
// acknowledged ever has to be dropped. The board work the link asks for
// (a welcome, received text, room after an acknowledgement, the TNC lost)
// goes to the board user's flow (listeners/board_user.h), whose answers go
// back into the same step.
#include "connected/link_step.h"

namespace vyr {

// Carries out the board work the step's link asks for, each answer handed
// back into the same step, until the step is done.
void carry_out_board_work(LinkStep& step);

}  // namespace vyr
