/*
 * Judges quoted includes under a source tree against a layer table and returns the ones the table
 * does not permit. check_includes first has reachable expand the direct `on` links into full sets
 * of permitted layers, then lists and sorts the source files. The first path component of a file
 * and of its include is mapped to a layer by layer_of_folder, and the two layers are compared.
 * Included files are not looked up on disk, so only the spelling of the path counts. Layer names
 * travel as string views, so the text behind the table must outlive the call.
 */
#include "layers/layer_check.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>

namespace vyr::layers {

const std::vector<Layer>& station_layers() {
    static const std::vector<Layer> table = {
        {"text", {"text"}, {}},
        {"embedded", {"embedded"}, {}},
        {"ax25", {"ax25"}, {"text"}},
        {"files", {"files"}, {"text"}},
        {"board", {"board"}, {"files"}},
        {"station", {"station"}, {"ax25", "board"}},
        {"transports", {"kiss", "agw"}, {"station"}},
        {"connected", {"connected"}, {"transports"}},
        {"listeners", {"listeners"}, {"connected"}},
        {"receive", {"receive"}, {"listeners"}},
        {"beacon", {"beacon"}, {"transports"}},
        {"commands", {"commands"}, {"receive", "beacon"}},
        {"front ends", {"web", "desktop", "desktop_core"}, {"commands", "embedded"}},
        {"entry", {"entry", ""}, {"front ends"}},
    };
    return table;
}

namespace {

// For each layer, every layer it may include (itself and all beneath it).
std::map<std::string_view, std::set<std::string_view>> reachable(const std::vector<Layer>& layers) {
    // Holds pointers into `layers`, which must not change while the walk runs.
    std::map<std::string_view, const Layer*> by_name;
    for (const auto& l : layers) by_name[l.name] = &l;
    std::map<std::string_view, std::set<std::string_view>> out;
    for (const auto& l : layers) {
        std::set<std::string_view>& seen = out[l.name];
        std::vector<std::string_view> todo{l.name};
        while (!todo.empty()) {
            const auto name = todo.back();
            todo.pop_back();
            // A failed insert means the name was already expanded, so shared lower layers are
            // walked once and even a cycle ends. From "board" the walk adds "files", then "text",
            // giving {board, files, text}.
            if (!seen.insert(name).second) continue;
            if (const auto it = by_name.find(name); it != by_name.end())
                todo.insert(todo.end(), it->second->on.begin(), it->second->on.end());
        }
    }
    return out;
}

std::optional<std::string_view> layer_of_folder(const std::vector<Layer>& layers, std::string_view folder) {
    for (const auto& l : layers)
        if (std::find(l.folders.begin(), l.folders.end(), folder) != l.folders.end()) return l.name;
    return std::nullopt;
}

std::vector<std::string> quoted_includes(const std::filesystem::path& file) {
    // Anchored at the line start, so an include behind `//` does not match, nor does one in angle
    // brackets. The single capture is the path between the quotes.
    static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, include_line)) out.push_back(m[1]);
    return out;
}

}  // namespace

std::vector<Violation> check_includes(const std::filesystem::path& src, const std::vector<Layer>& layers) {
    namespace fs = std::filesystem;
    const auto may_include = reachable(layers);
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting makes the report the same on every run.
    std::sort(files.begin(), files.end());

    std::vector<Violation> found;
    for (const auto& file : files) {
        const fs::path rel = file.lexically_relative(src);
        const std::string shown = (src.filename() / rel).generic_string();
        // For "web/a/b.h" this is "web", however deep the file lies. A file directly in `src`
        // gives "", which a table can list as a folder.
        const std::string folder = rel.has_parent_path() ? rel.begin()->string() : std::string();
        const auto own = layer_of_folder(layers, folder);
        for (const auto& inc : quoted_includes(file)) {
            const auto slash = inc.find('/');
            if (slash == std::string::npos) {
                if (!own) found.push_back({shown, inc, "the folder \"" + folder + "\" belongs to no layer"});
                continue;  // a file of the same folder
            }
            const std::string target_folder = inc.substr(0, slash);
            const auto target = layer_of_folder(layers, target_folder);
            // The file's own folder is tested first, so when both folders are unknown only that
            // one is reported. The last branch needs both layers present, and its at() finds the
            // key because reachable makes an entry for each layer.
            if (!own) {
                found.push_back({shown, inc, "the folder \"" + folder + "\" belongs to no layer"});
            } else if (!target) {
                found.push_back({shown, inc, "the folder \"" + target_folder + "\" belongs to no layer"});
            } else if (!may_include.at(*own).contains(*target)) {
                found.push_back({shown, inc,
                                 "the " + std::string(*own) + " layer may not include the " + std::string(*target) +
                                     " layer, which is not beneath it"});
            }
        }
    }
    return found;
}

}  // namespace vyr::layers
