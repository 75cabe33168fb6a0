#pragma once
// The headers every answer of web mode carries, whatever route, refusal or
// handshake it comes from: no other site may show the page in a frame (an
// invisible one would have the operator click its buttons, with full
// command access; the page frames nothing of its own), and no browser may
// take a body for another type than the one given.

namespace vyr {

template <class Fields>
void set_guard_headers(Fields& fields) {
    fields.set("content-security-policy", "frame-ancestors 'none'");
    fields.set("x-frame-options", "DENY");
    fields.set("x-content-type-options", "nosniff");
}

}  // namespace vyr
