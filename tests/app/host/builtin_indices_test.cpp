// Saved games and compiled code name builtins by their function index:
// data/builtin_indices.txt holds the index of every name of the builtin
// order, so a name added, dropped or moved in the order shows here. Every
// listed name has its routine but the few this build lacks, and a name the
// builtin order does not list is an error at start-up.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/GameHost.h"
#include "app/Modules.h"
#include "runtime/GameRun.h"
#include "vm/Error.h"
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
    ASSERT_EQ(int32_t(list.size()), Function_ListedCount()) << "the file holds every name of the order";
    ASSERT_GE(g_BuiltinFunctionCount, int32_t(list.size()));
    for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i].index, int32_t(i)) << list[i].name;
    for (const Listed& l : list) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(l.name.c_str(), &index)) << l.name;
        EXPECT_EQ(index, l.index) << l.name;
        const BuiltinFunctionEntry* entry = Function_GetEntry(l.index);
        ASSERT_NE(entry, nullptr) << l.index;
        EXPECT_STREQ(entry->name, l.name.c_str()) << l.index;
    }
}

TEST(BuiltinIndices, OnlyTheNamesWithoutARoutineInThisBuildAreStandIns) {
    Host_RegisterBuiltins();
    std::vector<std::string> standIns;
    for (int32_t i = 0; i < Function_ListedCount(); ++i)
        if (Function_IsStandIn(Function_GetEntry(i))) standIns.emplace_back(Function_GetEntry(i)->name);
    EXPECT_EQ(standIns, std::vector<std::string>{});
    EXPECT_EQ(g_BuiltinFunctionCount, Function_ListedCount()) << "the programs register no unlisted name";
}

void RegisterStray() {
    Function_Add(
        "stray_builtin_of_a_record",
        [](RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_MakeUndefined(); }, 0);
}

TEST(BuiltinIndices, ANameTheOrderDoesNotListIsAnErrorAtStartUp) {
    Host_RegisterBuiltins();
    const Module stray = {.name = "stray", .registerBuiltins = RegisterStray};
    const Module* const modules[] = {&stray};
    Error_ResetState();
    g_ErrorState.headless = true;
    Runtime_RegisterModuleBuiltins(modules, true);
    EXPECT_NE(std::string(Error_LastText())
                  .find("Function_Add: stray_builtin_of_a_record is not in the builtin order (vm/BuiltinOrder.cpp)"),
              std::string::npos)
        << Error_LastText();
    int32_t index = -1;
    ASSERT_TRUE(Function_Find("stray_builtin_of_a_record", &index));
    EXPECT_EQ(index, Function_ListedCount()) << "it takes the index after the order's";
}

}  // namespace
