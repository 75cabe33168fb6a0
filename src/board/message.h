#pragma once
// The board's records: one stored message, the record of "pbbs_data.json"
// and the heard list of "pbbs_heard.json".
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vyr {

struct BbsMessage {
    std::uint32_t id = 0;           // message number ("MSG#"), taken from next_id when begun
    std::string st;                 // "B" bulletin or "P" private; other texts from a file kept
    std::string to;                 // recipient callsign or alias, upper-case ("ALL" when none named)
    std::string from;               // sender's callsign as the board session knows it
    std::string date;               // board time text of saving, e.g. 03/07/25 14:05:09
    std::string subject;            // at most 50 characters when made by the board
    std::string body;               // lines joined with "\n", no line end after the last
    bool read = false;              // set when the recipient reads it
    bool pinned = false;            // set and cleared by a sysop; listed first
    std::vector<std::string> path;  // digipeaters by which the sender came in; empty when direct

    bool operator==(const BbsMessage&) const = default;
};

// The content of "pbbs_data.json".
struct BbsData {
    std::vector<BbsMessage> messages;
    std::uint32_t next_id = 1;  // taken as stored, never recomputed from the messages

    bool operator==(const BbsData&) const = default;
};

// Callsign text -> board time text of its last board connect.
using HeardList = std::unordered_map<std::string, std::string>;

}  // namespace vyr
