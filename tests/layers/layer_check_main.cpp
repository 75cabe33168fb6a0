// Checks that every include of src/ looks down the layer table
// (layers/layer_check.h); run by the test suite on the program's own tree.
#include <iostream>

#include "layers/layer_check.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vyr_layer_check SRC_FOLDER\n";
        return 2;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(argv[1], ec)) {
        std::cerr << "vyr_layer_check: " << argv[1] << " is not a folder\n";
        return 2;
    }
    const auto found = vyr::layers::check_includes(argv[1], vyr::layers::station_layers());
    for (const auto& v : found) std::cerr << v.text() << '\n';
    if (!found.empty()) {
        std::cerr << found.size() << " include(s) climb the layer table\n";
        return 1;
    }
    std::cout << "every include of " << argv[1] << " looks down the layer table\n";
    return 0;
}
