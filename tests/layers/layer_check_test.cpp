/*
 * Plants small source trees on disk, runs check_includes over them and compares the complete list
 * of report sentences, then checks the order of the real station table. Each case adds one file to
 * the same three valid headers, so an exact match also shows that those headers raise no report.
 * The second test reads no files and works on the table alone.
 */
#include "layers/layer_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/temp_dir.h"

namespace vyr::layers {
namespace {

namespace fs = std::filesystem;

// A small tree of three layers: text at the ground, station on it, and
// listeners on the station.
const std::vector<Layer> kThree = {
    {"text", {"text"}, {}},
    {"station", {"station"}, {"text"}},
    {"listeners", {"listeners"}, {"station"}},
};

struct Planted {
    fs::path root;
    // The root is named "src" because reports start with the checked folder's own name, as the
    // expected sentences do.
    explicit Planted(const fs::path& base) : root(base / "src") {}
    void file(const std::string& rel, const std::string& body) {
        // The stream does not create missing folders, so they are made first.
        fs::create_directories((root / rel).parent_path());
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the check reads it.
        std::ofstream(root / rel) << body;
    }
};

std::vector<std::string> texts(const std::vector<Violation>& found) {
    std::vector<std::string> out;
    for (const auto& v : found) out.push_back(v.text());
    return out;
}

TEST(LayerCheck, IncludesThatLookDownPassAndOnesThatClimbAreNamed) {
    struct Case {
        const char* name;
        std::string file;
        std::string body;
        std::vector<std::string> expected;
    };
    // The upward case also indents and spaces out its `#` and adds a trailing comment, which
    // covers the blanks the include pattern tolerates.
    const std::vector<Case> cases = {
        {"down two layers", "listeners/a.cpp", "#include \"text/t.h\"\n#include \"station/s.h\"\n", {}},
        {"same layer, by folder and by bare name", "station/b.cpp", "#include \"station/s.h\"\n#include \"s.h\"\n",
         {}},
        {"system headers are not read", "text/c.cpp", "#include <vector>\n", {}},
        {"planted upward include", "station/d.h", "#pragma once\n  #  include \"listeners/l.h\"  // up\n",
         {"src/station/d.h: #include \"listeners/l.h\": the station layer may not include the listeners layer, "
          "which is not beneath it"}},
        {"the ground includes nothing above it", "text/e.cpp", "#include \"station/s.h\"\n",
         {"src/text/e.cpp: #include \"station/s.h\": the text layer may not include the station layer, which is "
          "not beneath it"}},
        {"a folder of no layer is named", "text/f.cpp", "#include \"gadgets/g.h\"\n",
         {"src/text/f.cpp: #include \"gadgets/g.h\": the folder \"gadgets\" belongs to no layer"}},
        {"a file in a folder of no layer", "gadgets/g.cpp", "#include \"g.h\"\n",
         {"src/gadgets/g.cpp: #include \"g.h\": the folder \"gadgets\" belongs to no layer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop so that no case sees a file planted by an earlier one.
        test::TempDir dir;
        Planted tree(dir.path());
        tree.file("text/t.h", "#pragma once\n");
        tree.file("station/s.h", "#pragma once\n#include \"text/t.h\"\n");
        tree.file("listeners/l.h", "#pragma once\n#include \"station/s.h\"\n");
        tree.file(c.file, c.body);
        EXPECT_EQ(texts(check_includes(tree.root, kThree)), c.expected);
    }
}

TEST(LayerCheck, TheStationTableIsALadder) {
    // Every layer stands on layers of the table, listed before it, so no two
    // layers may include each other and the table has no gaps.
    const auto& table = station_layers();
    for (std::size_t i = 0; i < table.size(); ++i) {
        for (const auto below : table[i].on) {
            // The search stops before row i, so a layer that names itself fails as well as one
            // that names a later row. For "board" at index 4, rows 0 to 3 are searched and "files"
            // is found at 3.
            const auto it = std::find_if(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(i),
                                         [&](const Layer& l) { return l.name == below; });
            EXPECT_NE(it, table.begin() + static_cast<std::ptrdiff_t>(i))
                << table[i].name << " stands on " << below << ", which is not listed before it";
        }
    }
}

}  // namespace
}  // namespace vyr::layers
