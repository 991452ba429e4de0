#include "TestGames.h"

namespace vtest {

vorrel::builder::GameImage BuildGame(std::string_view text, const std::string& origin) {
    return vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(text, origin));
}

std::string LogCode(const std::string& name, const std::string& text, const std::string& builtin) {
    return "[code " + name + "]\npush.s \"" + text + "\"\nconv.s.v\ncall.i " + builtin + "(1)\npopz.v\n\n";
}

namespace {

std::string Show(const std::string& pushes) { return pushes + "call.i show_debug_message(1)\npopz.v\n"; }
std::string ShowText(const std::string& text) { return Show("push.s \"" + text + "\"\nconv.s.v\n"); }
std::string ShowVariable(const std::string& name) { return Show("push.v builtin.$" + name + "$\n"); }

// A path as the assembler's string syntax writes it.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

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
    text += "push.s \"" + Escaped(outside) + "\"\nconv.s.v\npush.v self.$b$\ncall.i buffer_save(2)\npopz.v\n";
    text +=
        "push.s \"x.sav\"\nconv.s.v\ncall.i game_save(1)\npopz.v\n"
        "push.s \"x.sav\"\nconv.s.v\ncall.i game_load(1)\npopz.v\n";
    const struct {
        const char* marker;
        const char* variable;
    } folders[] = {{"working:", "working_directory"},
                   {"save:", "game_save_id"},
                   {"cache:", "cache_directory"},
                   {"temp:", "temp_directory"},
                   {"program:", "program_directory"}};
    for (const auto& f : folders) text += ShowText(f.marker) + ShowVariable(f.variable);
    text +=
        "\n[code c_step]\ncall.i game_end(0)\npopz.v\n\n"
        "[object o_probe]\nevent create = c_create\nevent step 0 = c_step\n\n[room r0]\ninstance o_probe 0 0\n";
    return text;
}

std::string LineAfter(const std::string& output, const std::string& marker) {
    size_t at = output.find(marker + "\n");
    size_t skip = marker.size() + 1;
    if (at == std::string::npos) {
        at = output.find(marker + "\r\n");
        skip = marker.size() + 2;
    }
    if (at == std::string::npos) return "(no " + marker + ")";
    const size_t start = at + skip;
    std::string line = output.substr(start, output.find('\n', start) - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace vtest
