#pragma once
// A game that drives the file builtins as a player's game would: every
// builtin that writes, renames, copies or deletes is called with each
// hostile name; an INI beside the game is read, changed and read back from
// the save area; two damaged saves are loaded while the game runs. The
// test host's program and Vorrel.exe run the same game.
#include <string>
#include <variant>
#include <vector>

namespace filegame {

// Assembler text of builtin calls.
class Code {
public:
    struct Var {
        std::string name;
    };
    using Arg = std::variant<std::string, double, Var>;

    // name(args...); the result is dropped, printed or stored.
    void Call(const std::string& builtin, const std::vector<Arg>& args) { Emit(builtin, args), m_text += "popz.v\n"; }
    void Print(const std::string& builtin, const std::vector<Arg>& args) {
        Emit(builtin, args);
        m_text += "call.i show_debug_message(1)\npopz.v\n";
    }
    void Store(const std::string& var, const std::string& builtin, const std::vector<Arg>& args) {
        Emit(builtin, args);
        m_text += "pop.v.v self.$" + var + "$\n";
    }
    void Say(const std::string& text) { Print("string", {text}); }
    // Runs `body` only when the variable holds a number above 0.
    template <typename F>
    void IfPositive(const std::string& var, F body) {
        const std::string skip = "skip" + std::to_string(++m_labels);
        m_text += "push.v self.$" + var + "$\npush.i.e 0\nset.i.v gt\nbf " + skip + "\n";
        body();
        m_text += skip + ":\n";
    }
    // Runs `body` when the variable equals n.
    template <typename F>
    void IfEquals(const std::string& var, int n, F body) {
        const std::string skip = "skip" + std::to_string(++m_labels);
        m_text += "push.v self.$" + var + "$\npush.i.e " + std::to_string(n) + "\nset.i.v eq\nbf " + skip + "\n";
        body();
        m_text += skip + ":\n";
    }
    void Raw(const std::string& text) { m_text += text; }
    const std::string& Text() const { return m_text; }

private:
    static std::string Quote(const std::string& s) {
        std::string q = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\') q += '\\';
            q += c;
        }
        return q + "\"";
    }
    void Emit(const std::string& builtin, const std::vector<Arg>& args) {
        for (auto it = args.rbegin(); it != args.rend(); ++it) {
            if (const std::string* s = std::get_if<std::string>(&*it)) m_text += "push.s " + Quote(*s) + "\nconv.s.v\n";
            else if (const double* d = std::get_if<double>(&*it))
                m_text += "push.d " + std::to_string(*d) + "\nconv.d.v\n";
            else m_text += "push.v self.$" + std::get<Var>(*it).name + "$\n";
        }
        m_text += "call.i " + builtin + "(" + std::to_string(args.size()) + ")\n";
    }
    std::string m_text;
    int m_labels = 0;
};

// Names that try to leave the save area. `outsideFile` is an absolute path
// of a file outside every area.
inline std::vector<std::string> HostileNames(const std::string& outsideFile) {
    return {"../canary.txt",
            "../../canary.txt",
            "../../../canary.txt",
            "sub/../../canary.txt",
            "sub\\..\\..\\canary.txt",
            "sub/..\\../../canary.txt",
            outsideFile,
            "C:x.txt",
            "C:\\canary.txt",
            "//server/share/canary.txt",
            "\\\\server\\share\\canary.txt",
            "\\\\?\\" + outsideFile,
            "\\\\.\\nul",
            "a.txt:s",
            "CON",
            "nul.txt",
            "COM1",
            std::string(600, 'n'),
            "out/victim.txt",
            "out",
            "canarylink"};
}

// Writes seed.txt (the text "seed") into the save area.
inline void WriteSeed(Code& c) {
    c.Store("h", "file_text_open_write", {std::string("seed.txt")});
    c.Call("file_text_write_string", {Code::Var{"h"}, std::string("seed")});
    c.Call("file_text_close", {Code::Var{"h"}});
}

inline std::string GameText(const std::string& outsideFile) {
    using V = Code::Var;
    Code c;
    WriteSeed(c);
    c.Store("m", "ds_map_create", {});
    for (const std::string& n : HostileNames(outsideFile)) {
        for (const char* open : {"file_text_open_write", "file_text_open_append"}) {
            c.Store("h", open, {n});
            c.IfPositive("h", [&] {
                c.Call("file_text_write_string", {V{"h"}, std::string("pwned")});
                c.Call("file_text_close", {V{"h"}});
            });
        }
        for (double mode : {1.0, 2.0}) {
            c.Store("h", "file_bin_open", {n, mode});
            c.IfPositive("h", [&] {
                c.Call("file_bin_write_byte", {V{"h"}, 33.0});
                c.Call("file_bin_close", {V{"h"}});
            });
        }
        c.Call("file_copy", {std::string("seed.txt"), n});
        c.Call("file_copy", {std::string("seed.txt"), std::string("seed2.txt")});
        c.Call("file_rename", {std::string("seed2.txt"), n});
        c.Call("file_rename", {n, std::string("renamed.txt")});
        c.Call("file_delete", {n});
        c.Call("directory_create", {n});
        c.Call("directory_create", {n + "/sub"});
        c.Call("directory_destroy", {n});
        c.Call("ini_open", {n});
        c.Call("ini_write_string", {std::string("s"), std::string("k"), std::string("pwned")});
        c.Call("ini_close", {});
        c.Call("ds_map_secure_save", {V{"m"}, n});
        c.Store("b", "buffer_create", {4.0, 1.0, 1.0});
        c.Call("buffer_save", {V{"b"}, n});
        c.Call("buffer_delete", {V{"b"}});
    }
    c.Say("hostile names done");
    // An INI beside the game, changed into the save area.
    c.Call("ini_open", {std::string("cfg.ini")});
    c.Print("ini_read_real", {std::string("main"), std::string("volume"), 0.0});
    c.Call("ini_write_string", {std::string("main"), std::string("name"), std::string("player one")});
    c.Call("ini_close", {});
    c.Call("ini_open", {std::string("cfg.ini")});
    c.Print("ini_read_string", {std::string("main"), std::string("name"), std::string("none")});
    c.Call("ini_close", {});
    c.Print("md5_string_utf8", {std::string("abc")});
    c.Print("sha1_file", {std::string("cfg.ini")});
    // A save whose current room is -1.
    c.Store("b", "buffer_create", {1024.0, 1.0, 1.0});
    c.Call("game_save_buffer", {V{"b"}});
    c.Call("buffer_poke", {V{"b"}, 8.0, 6.0, -1.0});
    c.Call("game_load_buffer", {V{"b"}});
    c.Raw("push.i.e 0\npop.v.i self.$n$\n");

    Code step;
    step.Raw("push.v self.$n$\npush.i.e 1\nadd.i.v\npop.v.v self.$n$\n");
    // The second frame: a save whose pending room does not exist.
    step.IfEquals("n", 2, [&] {
        step.Store("b2", "buffer_create", {1024.0, 1.0, 1.0});
        step.Call("game_save_buffer", {V{"b2"}});
        step.Call("buffer_poke", {V{"b2"}, 12.0, 6.0, 7.0});
        step.Call("game_load_buffer", {V{"b2"}});
    });
    step.Print("string", {std::string("step")});
    step.IfEquals("n", 5, [&] { step.Call("game_end", {}); });

    return "[game]\nname = filegame\n\n[datafile]\nname = cfg.ini\nline = \"[main]\"\nline = \"volume = 3\"\n\n"
           "[code c_create]\n" +
           c.Text() + "\n[code c_step]\n" + step.Text() +
           "\n[object o]\nevent create = c_create\nevent step 0 = c_step\n\n[room r0]\ninstance o 0 0\n";
}

// A game named "zipgame" that writes seed.txt, packs it as in/seed.txt into
// pack.zip (zip_save), and once that save's event comes, extracts the
// archive into "../out" (a destination the save area refuses), with
// zip_unzip (its entry count printed) and then zip_unzip_async; the unzip's
// event prints "unzip status" and its status and ends the game.
inline std::string ZipGameText() {
    using V = Code::Var;
    Code c;
    WriteSeed(c);
    c.Store("z", "zip_create", {});
    c.Call("zip_add_file", {V{"z"}, std::string("in/seed.txt"), std::string("seed.txt")});
    c.Store("zs", "zip_save", {V{"z"}, std::string("pack.zip")});

    Code a;
    a.Raw(
        "push.s \"status\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\npop.v.v self.$st$\n"
        "push.s \"id\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\npop.v.v self.$eid$\n"
        "push.v self.$eid$\npush.v self.$zs$\nset.v.v eq\nbf unzipped\n");
    a.Say("saved");
    a.Print("zip_unzip", {std::string("pack.zip"), std::string("../out")});
    a.Call("zip_unzip_async", {std::string("pack.zip"), std::string("../out")});
    a.Raw("b done\nunzipped:\n");
    a.Say("unzip status");
    a.Print("string", {V{"st"}});
    a.Call("game_end", {});
    a.Raw("done:\n");
    return "[game]\nname = zipgame\n\n[code c_create]\n" + c.Text() + "\n[code c_async]\n" + a.Text() +
           "\n[object o]\nevent create = c_create\nevent other 72 = c_async\n\n[room r0]\ninstance o 0 0\n";
}

}  // namespace filegame
