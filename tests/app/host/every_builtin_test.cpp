// Every builtin of the language and its library is there: a game that
// names each of them (in code that never runs) loads, and no name is
// refused with "unable to find function".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"
#include "app/GameHost.h"
#include "vm/Function.h"

namespace {

// The builtins of the language, the data structures, the string, maths,
// array and date libraries, the variable and struct access, the collector's
// controls, events, debug output, external calls, alarms, the game speed
// and extension options.
const char* const kBuiltins[] = {
    "$ERROR", "$FAIL", "$PRINT", "@@CopyStatic@@", "@@GetInstance@@", "@@Global@@", "@@GlobalScope@@",
    "@@NewLKLArray@@", "@@NewLKLObject@@", "@@NewObject@@", "@@Null@@", "@@NullObject@@", "@@Other@@",
    "@@SetStatic@@", "@@This@@", "@@array_get@@", "@@array_get_2D@@", "@@array_set_owner@@", "@@delete@@",
    "@@finish_catch@@", "@@finish_finally@@", "@@instanceof@@", "@@new@@", "@@string@@", "@@throw@@", "@@try_hook@@",
    "@@try_unhook@@", "@@typeof@@", "abs", "alarm_get", "alarm_set", "angle_difference", "ansi_char", "arccos",
    "arcsin", "arctan", "arctan2", "array_all", "array_any", "array_concat", "array_contains", "array_contains_ext",
    "array_copy", "array_copy_while", "array_create", "array_create_ext", "array_delete", "array_equals",
    "array_filter", "array_filter_ext", "array_find_index", "array_first", "array_foreach", "array_get",
    "array_get_index", "array_height_2d", "array_insert", "array_intersection", "array_last", "array_length",
    "array_length_1d", "array_length_2d", "array_map", "array_map_ext", "array_pop", "array_push", "array_reduce",
    "array_resize", "array_reverse", "array_reverse_ext", "array_set", "array_set_2D", "array_set_2D_post",
    "array_set_2D_pre", "array_set_post", "array_set_pre", "array_shift", "array_shuffle", "array_shuffle_ext",
    "array_sort", "array_union", "array_unique", "array_unique_ext", "bool", "ceil", "choose", "chr", "clamp",
    "colour_get_hue", "colour_get_saturation", "colour_get_value", "cos", "darccos", "darcsin", "darctan",
    "darctan2", "date_compare_date", "date_compare_datetime", "date_compare_time", "date_create_datetime",
    "date_current_datetime", "date_date_of", "date_date_string", "date_datetime_string", "date_day_span",
    "date_days_in_month", "date_days_in_year", "date_get_day", "date_get_day_of_year", "date_get_hour",
    "date_get_hour_of_year", "date_get_minute", "date_get_minute_of_year", "date_get_month", "date_get_second",
    "date_get_second_of_year", "date_get_timezone", "date_get_week", "date_get_weekday", "date_get_year",
    "date_hour_span", "date_inc_day", "date_inc_hour", "date_inc_minute", "date_inc_month", "date_inc_second",
    "date_inc_week", "date_inc_year", "date_is_today", "date_leap_year", "date_minute_span", "date_month_span",
    "date_second_span", "date_set_timezone", "date_time_of", "date_time_string", "date_valid_datetime",
    "date_week_span", "date_year_span", "dcos", "debug_event", "degtorad", "dot_product", "dot_product_3d",
    "dot_product_3d_normalised", "dot_product_3d_normalized", "dot_product_normalised", "dot_product_normalized",
    "ds_exists", "ds_grid_add", "ds_grid_add_disk", "ds_grid_add_grid_region", "ds_grid_add_region", "ds_grid_clear",
    "ds_grid_copy", "ds_grid_create", "ds_grid_destroy", "ds_grid_get", "ds_grid_get_disk_max",
    "ds_grid_get_disk_mean", "ds_grid_get_disk_min", "ds_grid_get_disk_sum", "ds_grid_get_max", "ds_grid_get_mean",
    "ds_grid_get_min", "ds_grid_get_sum", "ds_grid_height", "ds_grid_multiply", "ds_grid_multiply_disk",
    "ds_grid_multiply_grid_region", "ds_grid_multiply_region", "ds_grid_read", "ds_grid_resize", "ds_grid_set",
    "ds_grid_set_disk", "ds_grid_set_grid_region", "ds_grid_set_post", "ds_grid_set_pre", "ds_grid_set_region",
    "ds_grid_shuffle", "ds_grid_sort", "ds_grid_to_mp_grid", "ds_grid_value_disk_exists", "ds_grid_value_disk_x",
    "ds_grid_value_disk_y", "ds_grid_value_exists", "ds_grid_value_x", "ds_grid_value_y", "ds_grid_width",
    "ds_grid_write", "ds_list_clear", "ds_list_create", "ds_list_mark_as_map", "ds_map_add_list", "ds_map_clear",
    "ds_map_destroy", "ds_priority_add", "ds_priority_change_priority", "ds_priority_clear", "ds_priority_copy",
    "ds_priority_create", "ds_priority_delete_max", "ds_priority_delete_min", "ds_priority_delete_value",
    "ds_priority_destroy", "ds_priority_empty", "ds_priority_find_max", "ds_priority_find_min",
    "ds_priority_find_priority", "ds_priority_read", "ds_priority_size", "ds_priority_write", "ds_queue_clear",
    "ds_queue_copy", "ds_queue_create", "ds_queue_dequeue", "ds_queue_destroy", "ds_queue_empty", "ds_queue_enqueue",
    "ds_queue_head", "ds_queue_read", "ds_queue_size", "ds_queue_tail", "ds_queue_write", "ds_set_precision", "dsin",
    "dtan", "event_inherited", "event_perform", "event_perform_async", "event_perform_object", "event_user",
    "exception_unhandled_handler", "exp", "extension_exists", "extension_get_option_count",
    "extension_get_option_names", "extension_get_option_value", "extension_get_options", "extension_get_version",
    "external_call", "external_define", "external_free", "floor", "frac", "game_change", "game_get_speed",
    "game_set_speed", "gc_collect", "gc_enable", "gc_get_stats", "gc_get_target_frame_time", "gc_is_enabled",
    "gc_target_frame_time", "handle_parse", "instanceof", "int64", "irandom", "irandom_range", "is_array", "is_bool",
    "is_callable", "is_debug_overlay_open", "is_handle", "is_infinity", "is_instanceof", "is_int32", "is_int64",
    "is_method", "is_nan", "is_numeric", "is_ptr", "is_real", "is_string", "is_struct", "is_undefined",
    "lengthdir_x", "lengthdir_y", "lerp", "ln", "log10", "log2", "logn", "make_colour_hsv", "math_get_epsilon",
    "math_set_epsilon", "max", "mean", "median", "merge_colour", "method", "method_call", "method_get_index",
    "method_get_self", "min", "ord", "point_direction", "point_distance", "point_distance_3d", "power", "ptr",
    "radtodeg", "random", "random_get_seed", "random_range", "random_set_seed", "randomise", "randomize", "real",
    "round", "show_debug_log", "show_debug_message", "show_debug_message_ext", "show_debug_overlay", "sign", "sin",
    "sqr", "sqrt", "static_get", "static_set", "string", "string_byte_at", "string_byte_length", "string_char_at",
    "string_concat", "string_concat_ext", "string_copy", "string_count", "string_delete", "string_digits",
    "string_ends_with", "string_ext", "string_foreach", "string_format", "string_hash_to_newline", "string_insert",
    "string_join", "string_join_ext", "string_last_pos", "string_last_pos_ext", "string_length", "string_letters",
    "string_lettersdigits", "string_lower", "string_ord_at", "string_pos", "string_pos_ext", "string_repeat",
    "string_replace", "string_replace_all", "string_set_byte_at", "string_split", "string_split_ext",
    "string_starts_with", "string_trim", "string_trim_end", "string_trim_start", "string_upper", "struct_exists",
    "struct_exists_from_hash", "struct_foreach", "struct_get", "struct_get_from_hash", "struct_get_names",
    "struct_names_count", "struct_remove", "struct_remove_from_hash", "struct_set", "struct_set_from_hash", "tan",
    "testFailed", "typeof", "variable_clone", "variable_get_hash", "variable_global_exists", "variable_global_get",
    "variable_global_set", "variable_instance_exists", "variable_instance_get", "variable_instance_get_names",
    "variable_instance_names_count", "variable_instance_set", "variable_struct_exists", "variable_struct_get",
    "variable_struct_get_names", "variable_struct_names_count", "variable_struct_remove", "variable_struct_set",
    "variable_struct_set_post", "variable_struct_set_pre", "weak_ref_alive", "weak_ref_any_alive", "weak_ref_create",
    "window_post_message",
};

// Looks each name up in the function table of this process, with no game built or run. A failure
// here therefore concerns registration alone, while the next test takes the same names through the
// real program and its loader.
TEST(EveryBuiltin, IsRegistered) {
    // Has to come before the lookups below, which are meant to find what this call registers.
    Host_RegisterBuiltins();
    // Absent names are gathered instead of asserted one by one, so a single run reports all of
    // them and not just the first.
    std::vector<std::string> missing;
    for (const char* name : kBuiltins) {
        // Function_Find takes a place to put the index, but the test never looks at it: the
        // returned bool alone decides whether a name counts as missing. It is declared inside the
        // loop, so no name sees the index left by the one before.
        int32_t index = -1;
        if (!Function_Find(name, &index)) missing.push_back(name);
    }
    // Joins the names for the failure message, each followed by a space. If ln and log2 were
    // absent the text would be "ln log2 ", and with nothing missing it stays empty.
    std::string list;
    for (const std::string& name : missing) list += name + " ";
    EXPECT_TRUE(missing.empty()) << list;
}

// Puts a call to each name into one code entry and runs the real program on the built game as a
// child process. The calls are there to be resolved when the game loads, not to be executed, so
// the result is read from the program's output and exit status.
TEST(EveryBuiltin, AGameNamingThemAllLoads) {
    std::string code = "[code c_names]\n";
    // The number in brackets is the argument count, so "abs" becomes "call.i abs(0)" followed by
    // "popz.v", which drops the result and leaves the stack as it was. Zero arguments is wrong for
    // many of these builtins, which does not matter as long as the entry is never run. Binding
    // c_names to an event would break that.
    for (const char* name : kBuiltins) code += std::string("call.i ") + name + "(0)\npopz.v\n";
    // Only c_hello is bound to an event, the create event of the single instance in r0, and no
    // object or script refers to c_names. The generated calls end in a newline, so the next
    // section header starts on a line of its own. c_hello pushes a string, converts it to a
    // variable value and prints it, which gives the test a sign that the game got as far as
    // running code.
    const std::string text = "[game]\nname = names\n" + code +
                             "[code c_hello]\npush.s \"loaded\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n"
                             "[object o]\nevent create = c_hello\n[room r0]\ninstance o 0 0\n";
    const std::string path = ::testing::TempDir() + "/vorrel_every_builtin.win";
    vtest::WriteFile(path, vtest::BuildGame(text).bytes);
    // Starts at a value that the check for 0 below refuses, so a status that was never filled in
    // cannot pass for success.
    int status = -1;
    // The game never calls game_end, so the frame limit is what ends the run, and one frame is
    // enough because the create event needs no later step. Standard error is merged into standard
    // output, so the checks below see a message whichever stream it was written to.
    const std::string out = vtest::RunCommand(std::string(VORREL_APP) + " -windowless -frames 1 -game " + path + " 2>&1", &status);
    // The first letter is left out of the search text on purpose, so that it matches both "Unable
    // to find function" and "unable to find function".
    EXPECT_EQ(out.find("nable to find function"), std::string::npos) << out;
    // The check above also holds when the program prints nothing at all, for example because it
    // could not be started or the file was not read. Finding the word printed by c_hello rules
    // that out.
    EXPECT_NE(out.find("loaded"), std::string::npos) << out;
    // Catches a run that printed the word but then ended with an error, which the two text checks
    // would let through.
    EXPECT_EQ(status, 0) << out;
}

}  // namespace
