#pragma once
// The layers of src/ and the directions their includes may take. Each
// folder of src/ belongs to one layer; a file may include its own layer and
// every layer beneath it, never one above. docs/architecture.md shows the
// same table.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::layers {

struct Layer {
    std::string_view name;
    std::vector<std::string_view> folders;  // folders of src/ ("" is src/ itself)
    std::vector<std::string_view> on;       // the layers directly beneath it
};

// The station's layers, from the ground up.
const std::vector<Layer>& station_layers();

// One include that breaks the table, as a sentence naming the file (relative
// to the checked folder's parent) and the include.
struct Violation {
    std::string file;
    std::string include;
    std::string reason;
    std::string text() const { return file + ": #include \"" + include + "\": " + reason; }
};

// Reads every `#include "..."` of every .h and .cpp under `src` (the folder
// whose sub-folders are the layers' folders) and returns, in file order,
// those that climb to a layer above, name a folder of no layer, or sit in
// such a folder.
std::vector<Violation> check_includes(const std::filesystem::path& src, const std::vector<Layer>& layers);

}  // namespace vyr::layers
