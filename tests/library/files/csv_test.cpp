// load_csv: line ends, quotes, blank lines, byte-order marks and ragged rows,
// the save area before the program folder, and agreement with Python's csv.
#include <json.h>

#include <cstdlib>

#include "FilesTestSupport.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"

namespace {

using Grid = std::vector<std::vector<std::string>>;

// Turns the grid that load_csv makes into rows of text, so that a whole file can be compared in
// one expectation.
class CsvTest : public FilesTest {
protected:
    // The grid as texts ("#0" marks a cell a new grid leaves at 0), or
    // nothing for index -1.
    Grid Load(const char* name) {
        // A failed load still returns a grid reference, with index -1. The table then has no grid
        // for it and the result is an empty Grid.
        Val g = Call("load_csv", {Val(name)});
        EXPECT_EQ(Ref_Tag(&g.v), REFTAG_DS_GRID);
        Grid out;
        const DsGrid* grid = g_DsGrids.Get(Ref_Index(&g.v));
        if (!grid) return out;
        for (int32_t y = 0; y < grid->height; ++y) {
            out.emplace_back();
            for (int32_t x = 0; x < grid->width; ++x) {
                // Cell takes the column first, while the Grid built here is a list of rows.
                const RValue* c = grid->Cell(x, y);
                out.back().push_back(RValue_GetKind(c) == VALUE_STRING ? RValue_GetStringText(c) : "#0");
            }
        }
        return out;
    }
};

TEST_F(CsvTest, TextsGiveTheirGrids) {
    // The first row sets the width: "a,b" then "c,d,e" loses the "e", and "a,b,c" then "d" leaves
    // two cells at 0. The NUL case passes its length of 10 so that the bytes after the NUL really
    // reach the file; the loader must stop there by itself.
    struct Case {
        const char* what;
        std::string bytes;
        Grid grid;
    } cases[] = {
        {"two lines", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"CR LF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"CR only", "a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}},
        {"quoted comma and line break", "\"x,y\",\"1\n2\"\nz,w", {{"x,y", "1\n2"}, {"z", "w"}}},
        {"quoted CR LF kept", "\"p\r\nq\"", {{"p\r\nq"}}},
        {"doubled quotes", "\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
        {"quote inside a field", "ab\"c,d\"e", {{"abc,de"}}},
        {"one quoted column", "\"a\"\n\"b\"\n\"c\"\n", {{"a"}, {"b"}, {"c"}}},
        {"blank lines", "\n\na\n\r\n\rb\n\n", {{"a"}, {"b"}}},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "a,b\nc,d",
         {{"a", "b"}, {"c", "d"}}},
        {"longer second row", "a,b\nc,d,e", {{"a", "b"}, {"c", "d"}}},
        {"shorter second row", "a,b,c\nd", {{"a", "b", "c"}, {"d", "#0", "#0"}}},
        {"numbers stay strings", "12,3.5", {{"12", "3.5"}}},
        {"empty fields", ",,\n,", {{"", "", ""}, {"", "", "#0"}}},
        {"stops at NUL", std::string("a,b\nc\0,d\ne", 10), {{"a", "b"}, {"c", "#0"}}},
        {"unclosed quote", "\"a,b\nc", {{"a,b\nc"}}},
        {"empty", "", {}},
        {"only line ends", "\r\n\n\r", {}},
        {"only a byte-order mark", "\xEF\xBB\xBF", {}},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Each case gets a file of its own, so no result can come from an earlier one.
        const std::string name = "t" + std::to_string(i++) + ".csv";
        Put(bin / name, c.bytes);
        EXPECT_EQ(Load(name.c_str()), c.grid) << c.what;
    }
    EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(CsvTest, SaveAreaComesFirstAndBadNamesGiveMinusOne) {
    Put(bin / "both.csv", "bundle");
    Put(save / "both.csv", "saved");
    EXPECT_EQ(Load("both.csv"), (Grid{{"saved"}}));
    EXPECT_EQ(Load("missing.csv"), Grid{});
    Put(root / "outside" / "secret.csv", "secret");
    // The file exists, but the name climbs out of the program folder, so it loads nothing, just
    // like a missing one.
    EXPECT_EQ(Load("../outside/secret.csv"), Grid{});
    Val bad = Call("load_csv", {Val(3)});
    EXPECT_EQ(Ref_Index(&bad.v), -1);
    // Exactly one message: the missing file and the outside path above raised no script error.
    EXPECT_EQ(TakeErrors(), std::vector<std::string>{"load_csv - parameter should be a filename"});
}

#if !defined(_WIN32)
// Python's csv writes rows with awkward fields; its reader's rows are the
// expected grid.
TEST_F(CsvTest, AgreesWithPythonCsv) {
    const std::string in = (bin / "py.csv").string(), expected = (root / "py.json").string();
    // The fixed seed makes the rows the same on repeated runs with the same Python. Each field
    // joins up to three parts, among them commas, quotes and line breaks. With five fields a row
    // always has its commas, so none is a blank line, which load_csv would skip. newline="" stops
    // Python from translating line ends on either side.
    const std::string script =
        "python3 -c '\n"
        "import csv, json, random\n"
        "random.seed(11)\n"
        "parts = [\"a\", \"b c\", \",\", \"\\\"\", \"\\n\", \"\\r\\n\", \"x\\\"y\", \"\", \"12\"]\n"
        "def field(): return \"\".join(random.choice(parts) for i in range(random.randrange(4)))\n"
        "rows = [[field() for c in range(5)] for r in range(400)]\n"
        "with open(\"" +
        in +
        "\", \"w\", newline=\"\") as f: csv.writer(f).writerows(rows)\n"
        "with open(\"" +
        in +
        "\", newline=\"\") as f: back = list(csv.reader(f))\n"
        "json.dump(back, open(\"" +
        expected + "\", \"w\"))'";
    // Needs python3 on the search path; without it the test fails here rather than comparing
    // against nothing.
    ASSERT_EQ(std::system(script.c_str()), 0);
    json_object* tree = json_tokener_parse(Slurp(expected).c_str());
    ASSERT_NE(tree, nullptr);
    Grid want;
    for (size_t r = 0; r < json_object_array_length(tree); ++r) {
        json_object* row = json_object_array_get_idx(tree, r);
        want.emplace_back();
        for (size_t c = 0; c < json_object_array_length(row); ++c)
            want.back().push_back(json_object_get_string(json_object_array_get_idx(row, c)));
    }
    // Releases the whole tree, rows included; the texts were already copied into want.
    json_object_put(tree);
    // Guards against a short or empty expected file, which could otherwise match an equally short
    // grid.
    ASSERT_EQ(want.size(), 400u);
    EXPECT_EQ(Load("py.csv"), want);
}
#endif

}  // namespace
