#pragma once
// The installed tree the install tests look at: staged by CTest's fixture
// (tests/install/stage.cmake) with `cmake --install` under a DESTDIR and a
// prefix of its own, both fixed by the build. Also the small
// readers the tests share: a desktop entry's keys, a PNG's size, and a
// command's output.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace vyr::test {

struct InstalledTree {
    std::filesystem::path destdir = VYR_INSTALL_DESTDIR;
    std::filesystem::path prefix = VYR_INSTALL_PREFIX;  // absolute

    // Where an absolute path of the installed system lies in the staged tree.
    std::filesystem::path staged(const std::filesystem::path& absolute) const {
        return destdir / absolute.relative_path();
    }
    std::filesystem::path under_prefix(const std::string& relative) const { return staged(prefix / relative); }

    // The one desktop entry in share/applications, or nothing when there is
    // not exactly one.
    std::optional<std::filesystem::path> entry_file() const {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(under_prefix("share/applications"), ec))
            if (e.path().extension() == ".desktop") found.push_back(e.path());
        if (found.size() != 1) return std::nullopt;
        return found.front();
    }
};

// The keys of the "[Desktop Entry]" group.
inline std::map<std::string, std::string> desktop_entry_keys(const std::filesystem::path& file) {
    std::map<std::string, std::string> keys;
    std::istringstream in(read_file(file));
    std::string line;
    bool in_group = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (in_group && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

inline std::vector<std::string> split_on(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// Width and height from a PNG's header, or nothing when it is not a PNG.
inline std::optional<std::pair<unsigned, unsigned>> png_size(const std::filesystem::path& file) {
    const std::string bytes = read_file(file);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto be32 = [&](std::size_t at) {
        unsigned v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return std::make_pair(be32(16), be32(20));
}

struct CommandOutput {
    int status = -1;
    std::string text;  // standard output and standard error together
};

inline std::string shell_quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a command through the shell, words quoted, and collects its output.
inline CommandOutput run_command(const std::vector<std::string>& words, const std::string& redirect = "2>&1") {
    std::string line;
    for (const auto& w : words) line += shell_quoted(w) + " ";
    line += redirect;
    CommandOutput out;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.text.append(buf, n);
    const int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

inline bool on_path(const std::string& tool) {
    return run_command({"sh", "-c", "command -v \"$0\"", tool}, ">/dev/null 2>&1").status == 0;
}

// Runs of white space made one blank, ends trimmed.
inline std::string squeezed(const std::string& text) {
    std::istringstream in(text);
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

}  // namespace vyr::test
