#pragma once
// What the interpreter and the listings know about the board, built from
// the settings by board_load (board/board_load.h).
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

struct BoardConfig {
    std::string name;                         // in the greeting and the help header
    std::vector<std::string> sysops;          // upper-case; compared byte for byte
    std::vector<std::string> public_aliases;  // upper-case recipients anyone may read; holds "ALL"
    bool privacy = false;                     // when set, the read right applies
};

// True when the callsign equals an entry of the sysop list exactly.
bool is_sysop(std::string_view callsign, const std::vector<std::string>& sysops);

}  // namespace vyr
