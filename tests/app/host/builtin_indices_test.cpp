// Saved games and compiled code name builtins by their function index: the
// programs give every builtin the index it had when the list in
// data/builtin_indices.txt was taken. A builtin added later takes an index
// after them and does not change theirs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/GameHost.h"
#include "vm/Function.h"

namespace {

struct Listed {
    int32_t index;
    std::string name;
};

std::vector<Listed> ReadList() {
    std::vector<Listed> list;
    std::ifstream in(std::string(VORREL_TEST_DATA) + "/builtin_indices.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Listed l;
        if (fields >> l.index >> l.name) list.push_back(l);
    }
    return list;
}

TEST(BuiltinIndices, EveryNameKeepsItsIndex) {
    Host_RegisterBuiltins();
    const std::vector<Listed> list = ReadList();
    ASSERT_EQ(list.size(), 2648u);
    ASSERT_GE(g_BuiltinFunctionCount, int32_t(list.size()));
    for (const Listed& l : list) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(l.name.c_str(), &index)) << l.name;
        EXPECT_EQ(index, l.index) << l.name;
        const BuiltinFunctionEntry* entry = Function_GetEntry(l.index);
        ASSERT_NE(entry, nullptr) << l.index;
        EXPECT_STREQ(entry->name, l.name.c_str()) << l.index;
    }
}

}  // namespace
