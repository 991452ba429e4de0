/*
 * Fills the script function table with the library's builtins, mapping each script name to a
 * native function and an argument count. Library_RegisterAll is the single entry point: it runs
 * the data structure and object-model registrars, then the language group and the miscellaneous
 * group. Both groups can also be registered alone, because each first looks for one of its own
 * names in the table and returns if it is there. Names are added either from the row tables here
 * or by registrars that belong to other parts of the library.
 */
#include "library/Registrars.h"

#include "gamedata/GameHeader.h"
#include "library/ArrayBuiltins.h"
#include "library/DateBuiltins.h"
#include "library/DebugBuiltins.h"
#include "library/GCBuiltins.h"
#include "library/GeometryBuiltins.h"
#include "library/MathsBuiltins.h"
#include "library/MiscBuiltins.h"
#include "library/StringBuiltins.h"
#include "library/ds/Ds.h"
#include "platform/CommandLine.h"
#include "runtime/Game.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/TypeNameBuiltins.h"
#include "vm/TypeTestBuiltins.h"
#include "vm/VariableBuiltins.h"
#include "vm/VariableClone.h"

namespace {

// An argumentCount of -1 marks a function that takes a varying number of arguments and looks at
// argc itself, as F_ExternalDefine does.
struct BuiltinRow {
    const char* name;
    BuiltinFunction function;
    int32_t argumentCount;
};

// The array is taken by reference so that its length N is deduced; a row added to a table is
// registered with no count to update.
template <size_t N>
void AddRows(const BuiltinRow (&rows)[N]) {
    for (const BuiltinRow& r : rows) Function_Add(r.name, r.function, r.argumentCount);
}

// variable_instance_*, variable_struct_* and struct_* share one
// implementation per verb.
constexpr BuiltinRow kVariableRows[] = {
    {"variable_global_exists", F_VariableGlobalExists, 1},
    {"variable_global_get", F_VariableGlobalGet, 1},
    {"variable_global_set", F_VariableGlobalSet, 2},
    {"variable_instance_exists", F_VariableStructExists, 2},
    {"variable_instance_get", F_VariableStructGet, 2},
    {"variable_instance_set", F_VariableStructSet, 3},
    {"variable_instance_get_names", F_VariableStructGetNames, 1},
    {"variable_instance_names_count", F_VariableStructNamesCount, 1},
    {"variable_struct_exists", F_VariableStructExists, 2},
    {"variable_struct_get", F_VariableStructGet, 2},
    {"variable_struct_set", F_VariableStructSet, 3},
    {"variable_struct_set_pre", F_VariableStructSetPre, 3},
    {"variable_struct_set_post", F_VariableStructSetPost, 3},
    {"variable_struct_get_names", F_VariableStructGetNames, 1},
    {"variable_struct_names_count", F_VariableStructNamesCount, 1},
    {"variable_struct_remove", F_VariableStructRemove, 2},
};

constexpr BuiltinRow kStructRows[] = {
    {"variable_get_hash", F_VariableGetHash, 1},
    {"struct_exists", F_VariableStructExists, 2},
    {"struct_exists_from_hash", F_StructExistsFromHash, 2},
    {"struct_get", F_VariableStructGet, 2},
    {"struct_get_from_hash", F_StructGetFromHash, 2},
    {"struct_set", F_VariableStructSet, 3},
    {"struct_set_from_hash", F_StructSetFromHash, 3},
    {"struct_get_names", F_VariableStructGetNames, 1},
    {"struct_names_count", F_VariableStructNamesCount, 1},
    {"struct_remove", F_VariableStructRemove, 2},
    {"struct_remove_from_hash", F_StructRemoveFromHash, 2},
    {"struct_foreach", F_StructForeach, 2},
    {"static_get", F_StaticGet, 1},
    {"static_set", F_StaticSet, 2},
};

// Kept in a table of their own because a store build leaves the whole set out.
constexpr BuiltinRow kExternalRows[] = {
    {"external_define", F_ExternalDefine, -1},
    {"external_call", F_ExternalCall, -1},
    {"external_free", F_ExternalFree, 1},
};

constexpr BuiltinRow kSpeedRows[] = {
    {"game_set_speed", F_GameSetSpeed, 2},
    {"game_get_speed", F_GameGetSpeed, 2},
};

// Either source is enough: the command line or the flag in the game's header.
bool StorePlatform() { return g_CommandLine.storeBuild || g_GameHeader.storeFlag; }

}  // namespace

void Function_RegisterMath() {
    // One name stands for the whole group. If typeof is already in the table, none of the
    // registrars below run, so it must not be added separately beforehand.
    if (Function_IsRegistered("typeof")) return;
    TypeTest_RegisterBuiltins();
    TypeName_RegisterBuiltins();
    Library_RegisterArrayBuiltins();
    // Random numbers, maths and the conversions.
    Library_RegisterMathsBuiltins();
    Library_RegisterStringBuiltins();
    Library_RegisterGeometryBuiltins();
    WeakRef_RegisterBuiltins();
}

void Misc_RegisterBuiltins() {
    // This name comes from kVariableRows, which is added further down, so its presence means an
    // earlier call got at least that far.
    if (Function_IsRegistered("variable_global_exists")) return;
    Library_RegisterEventBuiltins();
    // On a store platform the three external names stay out of the table, while the rest of the
    // group is still registered.
    if (!StorePlatform()) AddRows(kExternalRows);
    // window_handle and window_device belong to the window's builtins.
    Function_Add("window_post_message", F_WindowPostMessage, 1);
    Library_RegisterDebugOutputBuiltins();
    // debug_get_callstack (the debugger's records) and gif_* (image saving)
    // are registered by their owners.
    Function_Add("debug_get_callstack", F_DebugGetCallstack, 0);
    Library_RegisterAlarmBuiltins();
    AddRows(kVariableRows);
    // Guarded separately from the group, so an entry for variable_clone that is already in the
    // table is kept.
    if (!Function_IsRegistered("variable_clone")) Function_Add("variable_clone", F_VariableClone, -1);
    AddRows(kStructRows);
    Library_RegisterGCBuiltins();
    // The clipboard builtins belong to the window's builtins.
    Library_RegisterDateBuiltins();
    AddRows(kSpeedRows);
}

void Library_RegisterAll() {
    // Once per function table: a program that empties the table and
    // registers again gets the library's builtins again.
    static bool done = false;
    // Both tests are needed. The flag alone would block a second registration after the table was
    // emptied; the name alone would skip the whole library if show_debug_message had been added
    // before the first call.
    if (done && Function_IsRegistered("show_debug_message")) return;
    done = true;
    // The Game group (rooms, instances, motion) is registered by the
    // collision subsystem's record, which reaches every member.
    Ds_RegisterBuiltins();
    ObjectModel_RegisterBuiltins();
    Function_RegisterMath();
    Misc_RegisterBuiltins();
}
