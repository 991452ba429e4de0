/*
 * Writes small games as text for the builder: assembler pieces are joined into code entries, which
 * objects and rooms in the same text then run as events. Two whole games come out of this, one
 * that probes files and folders and one that wraps a single case of the fault table. The games
 * report by printing lines, and LineAfter picks a value out of that output by the marker printed
 * before it. In the assembler text a call's arguments are pushed last to first, so the first
 * argument is the one pushed just before the call.
 */
#include "TestGames.h"

namespace vtest {

vorrel::builder::GameImage BuildGame(std::string_view text, const std::string& origin) {
    return vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(text, origin));
}

// The text goes between the quotes as it stands, so one with a quote or a backslash has to pass
// through AsmEscaped first. The blank line at the end lets the next section follow directly.
std::string LogCode(const std::string& name, const std::string& text, const std::string& builtin) {
    return "[code " + name + "]\npush.s \"" + text + "\"\nconv.s.v\ncall.i " + builtin + "(1)\npopz.v\n\n";
}

namespace {

// `pushes` has to leave exactly one value on the stack: the call takes it as its only argument,
// and popz drops the result so that the stack is level again.
std::string Show(const std::string& pushes) { return pushes + "call.i show_debug_message(1)\npopz.v\n"; }
std::string ShowText(const std::string& text) { return Show("push.s \"" + text + "\"\nconv.s.v\n"); }
std::string ShowVariable(const std::string& name) { return Show("push.v builtin.$" + name + "$\n"); }

}  // namespace

// Escapes byte by byte, so a path such as C:\a comes out as C:\\a and an empty text stays empty.
std::string AsmEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Grows the text section by section, and the order matters: a line belongs to the header above it,
// so the sandbox option has to be added before the c_create header. All the code up to the folder
// lines lands in that one entry and runs in order in the Create event.
std::string FileProbeGame(const std::string& outside, bool sandboxOff) {
    std::string text = "[game]\nname = probe_game\ndebugger_disabled = true\n\n[options]\n";
    if (sandboxOff) text += "file_sandbox_off = true\n";
    text += "\n[code c_create]\n";
    // b = buffer_create(64, buffer_grow, 1); buffer_write(b, buffer_string, "saved text")
    text +=
        "push.i.e 1\nconv.i.v\npush.i.e 1\nconv.i.v\npush.i.e 64\nconv.i.v\ncall.i buffer_create(3)\n"
        "pop.v.v self.$b$\n"
        "push.s \"saved text\"\nconv.s.v\npush.i.e 11\nconv.i.v\npush.v self.$b$\ncall.i buffer_write(3)\npopz.v\n";
    // buffer_save(b, "probe.txt"); c = buffer_load("probe.txt"); show buffer_read(c, buffer_string)
    text +=
        "push.s \"probe.txt\"\nconv.s.v\npush.v self.$b$\ncall.i buffer_save(2)\npopz.v\n"
        "push.s \"probe.txt\"\nconv.s.v\ncall.i buffer_load(1)\npop.v.v self.$c$\n" +
        Show("push.i.e 11\nconv.i.v\npush.v self.$c$\ncall.i buffer_read(2)\n");
    // The path comes from the caller and may hold backslashes, so it is escaped here, unlike the
    // fixed names around it. It is the first buffer, self.b, that is saved again, not the one
    // loaded from probe.txt.
    text += "push.s \"" + AsmEscaped(outside) + "\"\nconv.s.v\npush.v self.$b$\ncall.i buffer_save(2)\npopz.v\n";
    text +=
        "push.s \"x.sav\"\nconv.s.v\ncall.i game_save(1)\npopz.v\n"
        "push.s \"x.sav\"\nconv.s.v\ncall.i game_load(1)\npopz.v\n";
    // Each marker is printed on a line of its own and the variable's value on the next, which is
    // the layout LineAfter reads. The markers have to match the ones the tests look for.
    const struct {
        const char* marker;
        const char* variable;
    } folders[] = {{"working:", "working_directory"},
                   {"save:", "game_save_id"},
                   {"cache:", "cache_directory"},
                   {"temp:", "temp_directory"},
                   {"program:", "program_directory"}};
    for (const auto& f : folders) text += ShowText(f.marker) + ShowVariable(f.variable);
    // The room holds one o_probe, so the Create code runs once, and the step event then ends the
    // game without waiting for input.
    text +=
        "\n[code c_step]\ncall.i game_end(0)\npopz.v\n\n"
        "[object o_probe]\nevent create = c_create\nevent step 0 = c_step\n\n[room r0]\ninstance o_probe 0 0\n";
    return text;
}

// Looks for the marker with a plain line end first and with a carriage return only when that
// fails. With the output "save:\r\nabc\r\n" and the marker "save:", the second search finds
// position 0, skip is 5 + 2 = 7, and the line read is "abc" once its carriage return is dropped.
// The marker is matched wherever it ends a line, and the first match counts.
std::string LineAfter(const std::string& output, const std::string& marker) {
    size_t at = output.find(marker + "\n");
    size_t skip = marker.size() + 1;
    if (at == std::string::npos) {
        at = output.find(marker + "\r\n");
        skip = marker.size() + 2;
    }
    if (at == std::string::npos) return "(no " + marker + ")";
    const size_t start = at + skip;
    // When no line end follows, find gives npos and the length becomes huge; substr cuts it to
    // what is left, so an unfinished last line is returned whole.
    std::string line = output.substr(start, output.find('\n', start) - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

namespace {

// method(undefined, string_copy): a method value over a builtin that reads
// three arguments.
const std::string kStringCopyMethod = "push.i @string_copy\nconv.i.v\npush.v builtin.$undefined$\ncall.i method(2)\n";
// The bare function reference as a value, without the method() wrapper that kStringCopyMethod puts
// around it.
const std::string kStringCopyId = "push.i @string_copy\nconv.i.v\n";
const std::string kShortCall = "string_copy() - wrong number of arguments";

// A chain of 100,000 ds_maps, each added to the next as a map (the last one
// holds them all) or, `outerFirst`, each holding the next.
std::string NestedMaps(bool outerFirst) {
    // ds_map_add_map takes the map, the key and the inner map, pushed in reverse. With
    // `outerFirst` the older map m receives the new map n, so the first map ends up outermost;
    // otherwise n receives m, and the newest map is the outermost one.
    std::string add = outerFirst ? "push.v global.$n$\npush.s \"k\"\nconv.s.v\npush.v global.$m$\n"
                                 : "push.v global.$m$\npush.s \"k\"\nconv.s.v\npush.v global.$n$\n";
    // One map is made before the loop and one in each pass, for i = 0 to 99,999, which gives
    // 100,000 links. global.top keeps the first map and global.m ends as the last one, so a case
    // that destroys global.m after the default order reaches the whole chain. The labels loop and
    // done are fixed, so a code entry can hold this piece only once.
    return "call.i ds_map_create(0)\npop.v.v global.$m$\npush.v global.$m$\npop.v.v global.$top$\n"
           "push.i 0\nconv.i.v\npop.v.v global.$i$\n"
           "loop:\npush.v global.$i$\npush.i 100000\nset.i.v lt\nbf done\n"
           "call.i ds_map_create(0)\npop.v.v global.$n$\n" +
           add +
           "call.i ds_map_add_map(3)\npopz.v\npush.v global.$n$\npop.v.v global.$m$\n"
           "push.v global.$i$\npush.i 1\nadd.i.v\npop.v.v global.$i$\nb loop\ndone:\n";
}

// with (<the value `target` pushes>) global.wn += 1; `label` names the
// block's labels.
std::string WithCount(const std::string& target, const std::string& label) {
    // pushenv jumps to the end label when there is no target, and popenv goes back to the start
    // label for the next one, so wn grows by one per target and stays as it was for none. The
    // label "w1" gives w1 and w1end; two blocks in one code entry need different labels. The
    // caller sets wn before the first block.
    return target + "push.i -9\npushenv " + label + "end\n" + label +
           ":\npush.v global.$wn$\npush.i 1\nadd.i.v\npop.v.v global.$wn$\npopenv " + label + "\n" + label + "end:\n";
}

}  // namespace

// The cases are pieces of assembler, not whole games: ScriptFaultGame puts each into a Create
// event of its own, so labels and global names may repeat from case to case. A piece has to end
// with a line end and leave the stack level if it returns.
std::vector<ScriptFaultCase> ScriptFaultCases() {
    // Prints the value on top of the stack and drops the call's result; the cases push their
    // "probe: ..." text just before it.
    const std::string show = "call.i show_debug_message(1)\npopz.v\n";
    // Each entry gives the name, the code, the expected output and the exit code. Entries with
    // exit code 1 stop in an error report, while those with 0 run on until the step event ends the
    // game. The number in a call counts the function value too: script_execute(2) with 5 and
    // move_random passes the builtin just one argument. In the destroyed-instance case both
    // with-blocks add to the same counter, so the printed 0 covers the plain value and the one
    // passed through real(). The trailing-bytes case makes its 16 bytes with two 8-byte writes at
    // the buffer's end.
    return {
        {"script_execute of a builtin without its arguments", kStringCopyId + "call.i script_execute(1)\npopz.v\n",
         kShortCall, 1},
        {"script_execute_ext with an empty array",
         "call.i @@NewLKLArray@@(0)\n" + kStringCopyId + "call.i script_execute_ext(2)\npopz.v\n", kShortCall, 1},
        {"script_execute_ext with too short an array",
         "push.s \"hello\"\nconv.s.v\ncall.i @@NewLKLArray@@(1)\n" + kStringCopyId +
             "call.i script_execute_ext(2)\npopz.v\n",
         kShortCall, 1},
        {"script_execute of a builtin with one of two arguments",
         "push.d 5\nconv.d.v\npush.i @move_random\nconv.i.v\ncall.i script_execute(2)\npopz.v\n",
         "move_random() - wrong number of arguments", 1},
        {"method_call without arguments", kStringCopyMethod + "call.i method_call(1)\npopz.v\n", kShortCall, 1},
        {"method_call with an empty array",
         "call.i @@NewLKLArray@@(0)\n" + kStringCopyMethod + "call.i method_call(2)\npopz.v\n", kShortCall, 1},
        {"a method value called with one argument",
         "push.s \"hello\"\nconv.s.v\npush.d -1\nconv.d.v\n" + kStringCopyMethod + "call.v 1\npopz.v\n", kShortCall, 1},
        {"struct_foreach with a builtin callback",
         "call.i @@NewLKLObject@@(0)\npop.v.v global.$s$\npush.d 1\nconv.d.v\npush.v global.$s$\n"
         "pop.v.v value.$a$\n" +
             kStringCopyId + "push.v global.$s$\ncall.i struct_foreach(2)\npopz.v\n",
         kShortCall, 1},
        {"string_foreach with a builtin callback",
         kStringCopyId + "push.s \"ab\"\nconv.s.v\ncall.i string_foreach(2)\npopz.v\n", kShortCall, 1},
        {"array_foreach with a builtin callback",
         kStringCopyId + "push.d 1\nconv.d.v\ncall.i @@NewLKLArray@@(1)\ncall.i array_foreach(2)\npopz.v\n", kShortCall,
         1},
        {"call_later with a builtin callback",
         kStringCopyId + "push.d 1\nconv.d.v\npush.d 1\nconv.d.v\ncall.i call_later(3)\npopz.v\n", kShortCall, 1},
        {"a builtin as a struct's toString",
         "call.i @@NewLKLObject@@(0)\npop.v.v global.$s$\n" + kStringCopyMethod +
             "push.v global.$s$\npop.v.v value.$toString$\npush.v global.$s$\ncall.i string(1)\npopz.v\n",
         kShortCall, 1},
        {"a pointer as a struct", "push.d 3\nconv.d.v\ncall.i ptr(1)\npush.i -9\npush.v popped.$x$\npopz.v\n",
         "cannot be resolved", 1},
        {"a pointer as an array row",
         "push.d 3\nconv.d.v\ncall.i ptr(1)\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\n"
         "call.i @@NewLKLArray@@(2)\ncall.i @@NewLKLArray@@(2)\npush.i 1\npushaf\npush.i 0\npushaf\npopz.v\n",
         "trying to index a variable which is not an array", 1},
        {"a pointer as the row of an element write",
         "push.d 7\nconv.d.v\npush.d 3\nconv.d.v\ncall.i ptr(1)\ncall.i @@NewLKLArray@@(1)\n"
         "push.i 0\npushaf\npush.i 0\npopaf\n",
         "Array setup incorrect", 1},
        {"an endless recursion", "call.i scr_fault_recurse(0)\npopz.v\n", "Stack Overflow detected!!! exiting...", 1},
        // The stack overflow ends the process in both programs: no try of the
        // game catches it.
        {"an endless recursion inside a try",
         "push.i &fin\nconv.i.v\npush.i &catch\nconv.i.v\ncall.i @@try_hook@@(2)\npopz.v\n"
         "call.i scr_fault_recurse(0)\npopz.v\ncall.i @@try_unhook@@(0)\nb fin\n"
         "catch:\npop.v.v global.$e$\npush.s \"probe: caught\"\nconv.s.v\n" +
             show + "call.i @@finish_catch@@(0)\nfin:\npopz.v\ncall.i @@finish_finally@@(0)\npopz.v\n",
         "Stack Overflow detected!!! exiting...", 1},
        {"a recursion a million calls deep",
         "push.d 1000000\nconv.d.v\ncall.i scr_fault_countdown(1)\npopz.v\n"
         "push.s \"probe: returned\"\nconv.s.v\n" +
             show,
         "probe: returned", 0},
        {"100,000 nested ds_maps destroyed",
         NestedMaps(false) +
             "push.v global.$m$\ncall.i ds_map_destroy(1)\npopz.v\npush.s \"probe: destroyed\"\n"
             "conv.s.v\n" +
             show,
         "probe: destroyed", 0},
        {"100,000 nested ds_maps left to the game's end",
         NestedMaps(true) + "push.s \"probe: left\"\nconv.s.v\n" + show, "probe: left", 0},
        // with (i) and with (real(i)) after instance_destroy(i): no target.
        {"a with-block over a destroyed instance",
         "push.i 1\nconv.i.v\npush.i.e 0\nconv.i.v\npush.i.e 0\nconv.i.v\npush.i.e 5\nconv.i.v\n"
         "call.i instance_create_depth(4)\npop.v.v global.$fi$\n"
         "push.v global.$fi$\ncall.i instance_destroy(1)\npopz.v\n"
         "push.i 0\nconv.i.v\npop.v.v global.$wn$\n" +
             WithCount("push.v global.$fi$\n", "w1") + WithCount("push.v global.$fi$\ncall.i real(1)\n", "w2") +
             "push.v global.$wn$\npush.s \"probe: with ran {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n",
         "probe: with ran 0\n", 0},
        // A save file with 16 bytes after its end is refused and changes
        // nothing.
        {"a save with trailing bytes",
         "push.i 1\nconv.i.v\npop.v.v global.$sv$\n"
         "push.s \"trail.sav\"\nconv.s.v\ncall.i game_save(1)\npopz.v\n"
         "push.s \"trail.sav\"\nconv.s.v\ncall.i buffer_load(1)\npop.v.v global.$sb$\n"
         "push.i 0\nconv.i.v\npush.i 2\nconv.i.v\npush.v global.$sb$\ncall.i buffer_seek(3)\npopz.v\n"
         "push.d 1\nconv.d.v\npush.i 9\nconv.i.v\npush.v global.$sb$\ncall.i buffer_write(3)\npopz.v\n"
         "push.d 2\nconv.d.v\npush.i 9\nconv.i.v\npush.v global.$sb$\ncall.i buffer_write(3)\npopz.v\n"
         "push.s \"trail.sav\"\nconv.s.v\npush.v global.$sb$\ncall.i buffer_save(2)\npopz.v\n"
         "push.s \"trail.sav\"\nconv.s.v\ncall.i game_load(1)\npopz.v\n",
         "Game load failed, the saved game is damaged", 0},
    };
}

// Wraps the case's code in a game that also holds the two helper scripts the recursion cases call.
// scr_fault_recurse calls itself without an end; scr_fault_countdown returns 0 once its argument
// is 0 or less and otherwise calls itself with one less, so an argument of 2 makes three calls,
// for 2, 1 and 0.
std::string ScriptFaultGame(const ScriptFaultCase& c) {
    // The steps counter is set to 0 ahead of the case's code, because the step event reads it.
    // That event adds one and goes on while the sum is below 3: steps 1 and 2 jump to keep, and
    // step 3 calls game_end(0), so a case that survives exits with 0. The frames in between give a
    // delayed callback, as in the call_later case, time to fire. o_fault_target has to stay the
    // second object, as a case creates it by index 1.
    return "[game]\nname = fault_probe\ndisplay_name = fault_probe\nformat_version = 17\ngame_speed = 60\n"
           "debugger_disabled = true\n\n"
           "[code c_recurse]\ncall.i scr_fault_recurse(0)\nret.v\n\n[script scr_fault_recurse]\ncode = c_recurse\n\n"
           "[code c_countdown]\npush.v argument.$argument0$\npush.i 0\nset.i.v le\nbf more\npush.i 0\nconv.i.v\n"
           "ret.v\nmore:\npush.v argument.$argument0$\npush.i 1\nsub.i.v\ncall.i scr_fault_countdown(1)\nret.v\n\n"
           "[script scr_fault_countdown]\ncode = c_countdown\n\n"
           "[code c_create]\npush.i 0\nconv.i.v\npop.v.v global.$steps$\n" +
           c.code +
           // The third step ends the game (what the first frames fire has run).
           "\n[code c_step]\npush.v global.$steps$\npush.i 1\nadd.i.v\npop.v.v global.$steps$\n"
           "push.v global.$steps$\npush.i 3\nset.i.v lt\nbt keep\npush.i.e 0\nconv.i.v\ncall.i game_end(1)\npopz.v\n"
           "keep:\n\n"
           "[object o_probe]\nevent create = c_create\nevent step 0 = c_step\n\n"
           // an object without events (index 1) for the cases to create
           "[object o_fault_target]\n\n"
           "[room r0]\ninstance o_probe 0 0\n";
}

}  // namespace vtest
