// The embedded client table and the static file route over it.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "embedded/client_files.h"
#include "web/static_files.h"

namespace vyr {
namespace {

// A missing path and a directory both give an empty view. For a file the view points into the
// embedded table itself, which the pointer comparisons further down rely on.
std::string_view file_bytes(std::string_view path) {
    const auto* entry = embedded_entry_lookup(embedded_client_root(), path);
    return entry && !entry->is_directory ? entry->bytes : std::string_view();
}

// Names are compared exactly, including case, and the first match wins. An absent header reads as
// an empty string, so this can only prove a header that has a value.
std::string header(const WebResponse& answer, std::string_view name) {
    for (const auto& [key, value] : answer.headers)
        if (key == name) return value;
    return {};
}

TEST(EmbeddedClientTest, RootHoldsTheFixedTreeInOrder) {
    const auto& root = embedded_client_root();
    ASSERT_TRUE(root.is_directory);
    // The size must be asserted before the loop, which would otherwise index past the end of a
    // shorter list.
    ASSERT_EQ(root.children.size(), 5u);
    // The order is part of the check and is not alphabetical. Paths have no leading slash, and
    // those of nested entries are complete from the root, as in "assets/...".
    const std::array<std::string_view, 5> names{"assets", "index.html", "vyr-logo.png", "redx.png", "vyr-icon.svg"};
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(root.children[i].path, names[i]);
    const auto& assets = root.children[0];
    ASSERT_TRUE(assets.is_directory);
    ASSERT_EQ(assets.children.size(), 2u);
    EXPECT_EQ(assets.children[0].path, "assets/index-BIhMyyXl.js");
    EXPECT_EQ(assets.children[1].path, "assets/index-BIhMyyXl.js.map");
    // Covers the files at the root only; the two under assets have their content checked in the
    // next test.
    for (const auto& entry : root.children) {
        if (!entry.is_directory) {
            EXPECT_FALSE(entry.bytes.empty()) << entry.path;
        }
    }
}

TEST(EmbeddedClientTest, FilesAreTheBuiltClient) {
    // The script's name stands in the page, in the table and, for its map, in the script's last
    // line. These must change together, or the page asks for a file the table does not hold.
    const auto page = file_bytes("index.html");
    EXPECT_NE(page.find("<script type=\"module\" crossorigin src=\"/assets/index-BIhMyyXl.js\"></script>"),
              std::string_view::npos);
    const auto script = file_bytes("assets/index-BIhMyyXl.js");
    std::string_view last = script;
    while (last.ends_with('\n')) last.remove_suffix(1);
    // Without any newline rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken as
    // the last line.
    last = last.substr(last.rfind('\n') + 1);
    EXPECT_EQ(last, "//# sourceMappingURL=index-BIhMyyXl.js.map");
    EXPECT_TRUE(file_bytes("assets/index-BIhMyyXl.js.map").starts_with("{"));
    EXPECT_TRUE(file_bytes("vyr-icon.svg").starts_with("<svg"));

    // PNG signature, then IHDR: width, height, depth 8, colour type 6 (RGBA)
    struct Image {
        std::string_view path;
        unsigned size;
    };
    for (const auto& [path, size] : {Image{"vyr-logo.png", 35}, Image{"redx.png", 128}}) {
        const auto png = file_bytes(path);
        // The highest offset read below is 25, so a shorter file must stop the test here.
        ASSERT_GT(png.size(), 26u) << path;
        EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << path;
        // Reads a big-endian number. The cast matters where char is signed: 128 is stored as 00 00
        // 00 80, and the last byte would otherwise be widened to 0xFFFFFF80 and spoil the result.
        auto be32 = [&](std::size_t at) {
            unsigned v = 0;
            for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
            return v;
        };
        // The 8 signature bytes are followed by a 4-byte chunk length, so the type starts at 12,
        // the width at 16, the height at 20, the depth at 24 and the colour type at 25. One size
        // serves for both sides because the images are square.
        EXPECT_EQ(png.substr(12, 4), "IHDR") << path;
        EXPECT_EQ(be32(16), size) << path;
        EXPECT_EQ(be32(20), size) << path;
        EXPECT_EQ(static_cast<int>(png[24]), 8) << path;
        EXPECT_EQ(static_cast<int>(png[25]), 6) << path;
    }
}

TEST(EmbeddedClientTest, DesktopLookupTakesExactKeysOfFiles) {
    struct Case {
        std::string_view key;
        std::string_view path;  // empty: not found
    };
    // Keys are a file's path with exactly one slash in front. Unlike static_client_file below,
    // this lookup does not tidy slashes and has no page to fall back on, so "/" and "/missing.png"
    // find nothing.
    const Case cases[] = {
        {"/index.html", "index.html"},
        {"/assets/index-BIhMyyXl.js", "assets/index-BIhMyyXl.js"},
        {"/assets/index-BIhMyyXl.js.map", "assets/index-BIhMyyXl.js.map"},
        {"/vyr-logo.png", "vyr-logo.png"},
        {"/redx.png", "redx.png"},
        {"/vyr-icon.svg", "vyr-icon.svg"},
        {"index.html", ""},
        {"/", ""},
        {"/assets", ""},
        {"//index.html", ""},
        {"/assets//index-BIhMyyXl.js", ""},
        {"/INDEX.HTML", ""},
        {"/missing.png", ""},
    };
    for (const auto& c : cases) {
        const auto found = embedded_client_file(c.key);
        if (c.path.empty()) {
            EXPECT_FALSE(found) << c.key;
        } else {
            ASSERT_TRUE(found) << c.key;
            // Comparing addresses instead of content shows that the table's own bytes are returned
            // and not a copy.
            EXPECT_EQ(found->data(), file_bytes(c.path).data()) << c.key;
        }
    }
}

TEST(StaticContentTypeTest, ByTheTextAfterTheLastDot) {
    // Only the last dot counts, so "index-BIhMyyXl.js.map" is judged by "map" and not by "js".
    // Case matters, and a trailing slash becomes part of the extension: "html/" is unknown.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a.js", "text/javascript; charset=utf-8"},
        {"a.mjs", "text/javascript; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},
        {"a.html", "text/html; charset=utf-8"},
        {"a.json", "application/json"},
        {"a.svg", "image/svg+xml"},
        {"a.png", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.ico", "image/x-icon"},
        {"a.woff", "font/woff"},
        {"a.woff2", "font/woff2"},
        {"a.ttf", "font/ttf"},
        {"index-BIhMyyXl.js.map", "application/octet-stream"},
        {"a.htm", "application/octet-stream"},
        {"a.txt", "application/octet-stream"},
        {"a.PNG", "application/octet-stream"},
        {"a.HTML", "application/octet-stream"},
        {"index.html/", "application/octet-stream"},
        {"a.", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"png", "image/png"},  // no dot: the whole name is the extension
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(static_content_type(name), type) << name;
}

TEST(StaticClientFileTest, PathsGiveTheirFileOrThePage) {
    struct Case {
        std::string_view path;
        std::string_view file;  // whose bytes are served
        std::string_view type;
    };
    constexpr std::string_view html = "text/html; charset=utf-8";
    constexpr std::string_view js = "text/javascript; charset=utf-8";
    constexpr std::string_view octets = "application/octet-stream";
    // A file that is found is typed by the requested text, while the fallback is typed as the
    // page. So "/index.html/" is octets, yet "/INDEX.HTML", which matches no file, is html.
    // Percent escapes are not decoded and ".." is not resolved, so both of those rows end at the
    // page. Unknown paths get status 200, not 404.
    const Case cases[] = {
        {"/", "index.html", html},
        {"", "index.html", html},
        {"/index.html", "index.html", html},
        {"/assets/index-BIhMyyXl.js", "assets/index-BIhMyyXl.js", js},
        {"/assets/index-BIhMyyXl.js.map", "assets/index-BIhMyyXl.js.map", octets},
        {"/vyr-logo.png", "vyr-logo.png", "image/png"},
        {"/redx.png", "redx.png", "image/png"},
        {"/vyr-icon.svg", "vyr-icon.svg", "image/svg+xml"},
        // leading, repeated and trailing slashes and an inner "." do not matter
        {"//vyr-logo.png", "vyr-logo.png", "image/png"},
        {"///redx.png", "redx.png", "image/png"},
        {"/assets//index-BIhMyyXl.js", "assets/index-BIhMyyXl.js", js},
        {"/assets/./index-BIhMyyXl.js", "assets/index-BIhMyyXl.js", js},
        // typed by the requested text, so the page with a slash is octets
        {"/index.html/", "index.html", octets},
        // names that are not files: the page, typed as the page
        {"/index-BIhMyyXl.js", "index.html", html},
        {"/assets", "index.html", html},
        {"/assets/", "index.html", html},
        {"/INDEX.HTML", "index.html", html},
        {"/vyr%2Dlogo.png", "index.html", html},
        {"/assets/../index.html", "index.html", html},
        {"/./index.html", "index.html", html},
        {"/api/state/", "index.html", html},
        {"/api/logs/a/b.log", "index.html", html},
        {"/settings/anything", "index.html", html},
    };
    for (const auto& c : cases) {
        const auto answer = static_client_file(c.path);
        EXPECT_EQ(answer.status, 200u) << c.path;
        // The address shows that the embedded bytes are served without a copy; the size is needed
        // as well, since a shortened view would start at the same place.
        EXPECT_EQ(answer.fixed_body.data(), file_bytes(c.file).data()) << c.path;
        EXPECT_EQ(answer.fixed_body.size(), file_bytes(c.file).size()) << c.path;
        EXPECT_EQ(answer.content_type, c.type) << c.path;
        // Holds for the fallback page as well as for files found by name.
        EXPECT_EQ(header(answer, "cache-control"), "no-cache") << c.path;
    }
}

TEST(StaticClientFileTest, NotFoundOnlyWithoutAPageFile) {
    constexpr EmbeddedEntry logo{"logo.png", false, "PNG", {}};
    const EmbeddedEntry no_page_children[] = {logo};
    const EmbeddedEntry no_page{"", true, {}, no_page_children};
    // Here index.html exists but is a directory, so it cannot serve as the fallback page any more
    // than a missing one can.
    const EmbeddedEntry page_dir_children[] = {{"index.html", true, {}, {}}, logo};
    const EmbeddedEntry page_is_a_dir{"", true, {}, page_dir_children};

    // Both roots must give 404 for an unknown path and still serve the file they do hold. The
    // refusal text is in body, while file content is in fixed_body.
    for (const auto* root : {&no_page, &page_is_a_dir}) {
        const auto missing = static_client_file(*root, "/missing");
        EXPECT_EQ(missing.status, 404u);
        EXPECT_EQ(missing.body, "not found");
        const auto logo_answer = static_client_file(*root, "/logo.png");
        EXPECT_EQ(logo_answer.status, 200u);
        EXPECT_EQ(logo_answer.fixed_body, "PNG");
    }
}

TEST(EmbeddedLookupTest, SearchesDirectoriesDepthFirstInOrder) {
    // "a/x" sits in the first directory and, as a stray, at the root after
    // it: the directory's copy is found first.
    const EmbeddedEntry a_children[] = {{"a/x", false, "inner", {}}};
    const EmbeddedEntry children[] = {{"a", true, {}, a_children}, {"a/x", false, "outer", {}}, {"b", false, "b", {}}};
    const EmbeddedEntry root{"", true, {}, children};
    struct Case {
        std::string_view path;
        std::string_view bytes;  // empty: nothing; "(dir)": the directory
    };
    // Repeated and trailing slashes are ignored, so "a//x/" finds "a/x". A leading "." is not
    // dropped, letter case matters, and the empty path finds nothing, not even the root, whose own
    // path is empty.
    const Case cases[] = {
        {"a/x", "inner"}, {"a//x/", "inner"}, {"a", "(dir)"}, {"a/", "(dir)"}, {"b", "b"}, {"./b", ""},
        {"B", ""},        {"a/y", ""},        {"", ""},
    };
    for (const auto& c : cases) {
        const auto* found = embedded_entry_lookup(root, c.path);
        if (c.bytes.empty()) {
            EXPECT_EQ(found, nullptr) << c.path;
        } else {
            ASSERT_NE(found, nullptr) << c.path;
            // Which copy was found shows in the bytes: "inner" is the one inside the directory,
            // "outer" the stray. A directory is reported by the marker, so it cannot pass for a
            // file.
            EXPECT_EQ(found->is_directory ? std::string_view("(dir)") : found->bytes, c.bytes) << c.path;
        }
    }
}

}  // namespace
}  // namespace vyr
