// The project's code entries, assembled by the bytecode assembler and laid
// out as the CODE, VARI and FUNC chunk bodies.

#include <set>

#include "GameDataBuilder.h"
#include "asm/Assembler.h"
#include "asm/LoaderChecks.h"

namespace vorrel::builder {

namespace asmb = vorrel::assembler;

namespace {

// Owns one assembled module and turns it into chunk bodies on request. writeCode must run before
// writeVari and writeFunc: it fills m_layout, which the other two read. debugSymbols works from
// the module alone and can be called at any time.
class AssembledCode final : public CodeModule {
public:
    explicit AssembledCode(asmb::AsmModule module) : m_module(std::move(module)) {}

    int32_t codeIndex(std::string_view name) const override { return m_module.FindEntry(name); }
    // An unknown name gives false, the same answer as a plain entry; codeIndex tells the two
    // apart.
    bool isConstructor(std::string_view name) const override {
        const int32_t i = m_module.FindEntry(name);
        return i >= 0 && m_module.entries[static_cast<size_t>(i)].constructor;
    }
    std::vector<std::string> constants() const override { return m_module.strings; }

    void writeCode(ByteWriter& w, StringPool& strings, uint8_t) override {
        // The writer's position is taken before any byte is appended, so the layout is computed
        // for the place where the body starts.
        run([&] { w.bytes(asmb::Asm_WriteCODE(m_module, w.pos32(), offsets(strings), &m_layout)); });
    }
    void writeVari(ByteWriter& w, StringPool& strings, uint8_t) override {
        run([&] { w.bytes(asmb::Asm_WriteVARI(m_module, m_layout, offsets(strings))); });
    }
    void writeFunc(ByteWriter& w, StringPool& strings, uint8_t) override {
        run([&] { w.bytes(asmb::Asm_WriteFUNC(m_module, m_layout, offsets(strings))); });
    }
    std::vector<uint8_t> debugSymbols(const GameProject& project) const override;

private:
    // The callback keeps a reference to the pool, so it must not outlive it; here it is used up
    // within one write call.
    static asmb::AsmStringOffset offsets(StringPool& strings) {
        return [&strings](std::string_view text) { return strings.ref(text); };
    }
    template <class F>
    static void run(F&& f) {
        // Layout errors leave as BuildError, the type the rest of this code throws; other
        // exceptions pass through unchanged.
        try {
            f();
        } catch (const asmb::AsmLayoutError& e) {
            throw BuildError(std::string("code layout: ") + e.what());
        }
    }

    asmb::AsmModule m_module;
    asmb::AsmCodeLayout m_layout;
};

}  // namespace

namespace {

// A code section's text after a blank line for each line of the description
// before it, so that its line numbers are the description's.
std::string LinesOfDescription(const CodeDesc& c) {
    std::string text(static_cast<size_t>(c.line > 0 ? c.line : 0), '\n');
    text += c.text;
    return text;
}

// Joins the messages with line feeds between them and none at the end; no errors give an empty
// string.
std::string ErrorLines(const std::vector<asmb::AsmError>& errors) {
    std::string all;
    for (const auto& e : errors) {
        if (!all.empty()) all += '\n';
        all.append(e.Text());
    }
    return all;
}

// Character (code point) offset of the start of each line of a text.
std::vector<uint32_t> LineStarts(const std::string& text) {
    // The text "ab\ncd" gives {0, 3}. A final line feed also adds the start of the empty line
    // after it, so there is one more start than there are line feeds.
    std::vector<uint32_t> starts{0};
    uint32_t chars = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte adds no character
        ++chars;
        if (c == '\n') starts.push_back(chars);
    }
    return starts;
}

// The stored size covers the body without the 8 bytes of tag and size.
void Chunk(ByteWriter& file, const char* tag, const ByteWriter& body) {
    file.text(tag);
    file.u32(static_cast<uint32_t>(body.size()));
    file.bytes(body.data());
}

}  // namespace

std::vector<uint8_t> AssembledCode::debugSymbols(const GameProject& project) const {
    const size_t n = m_module.entries.size();
    // Indexed like the module's entries; an entry that no description names stays null and gets
    // neither a line table nor text below.
    std::vector<const CodeDesc*> desc(n, nullptr);
    for (const CodeDesc& c : project.codes) {
        const int32_t index = m_module.FindEntry(c.name);
        if (index >= 0) desc[static_cast<size_t>(index)] = &c;
    }
    // Offsets are absolute in the file: FORM header (8), then DBGI's header
    // (8) and its body, then SCPT's header (8) and body, then INST.
    ByteWriter dbgi;
    // This and scptBody rely on the chunk order written at the end; reordering the chunks would
    // make every stored offset wrong.
    const uint32_t dbgiBody = 16;
    dbgi.u32(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) dbgi.u32(static_cast<uint32_t>(i));
    dbgi.u32(static_cast<uint32_t>(n));
    std::vector<size_t> tableSlots;
    for (size_t i = 0; i < n; ++i) tableSlots.push_back(dbgi.reserve32());
    for (size_t i = 0; i < n; ++i) {
        const asmb::AsmCodeEntry& e = m_module.entries[i];
        const asmb::AsmBlock& block = m_module.blocks[e.block];
        if (!desc[i]) continue;
        const std::vector<uint32_t> starts = LineStarts(LinesOfDescription(*desc[i]));
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        for (const asmb::AsmLineMark& mark : block.lines) {
            // Marks count the lines of the description, as the text does;
            // those before the section are not the entry's.
            if (mark.line <= desc[i]->line || static_cast<size_t>(mark.line) > starts.size()) continue;
            pairs.emplace_back(mark.position, starts[static_cast<size_t>(mark.line) - 1]);
        }
        // Patched before the table is written, so it points at the table's count. With two entries
        // the fixed part is 4 + 8 + 4 + 8 = 24 bytes, and the first table lies at 16 + 24 = 40.
        dbgi.patch32(tableSlots[i], dbgiBody + static_cast<uint32_t>(dbgi.size()));
        // The count is in words, not pairs: three pairs store 6.
        dbgi.u32(static_cast<uint32_t>(pairs.size() * 2));
        for (const auto& [code, source] : pairs) {
            dbgi.u32(code);
            dbgi.u32(source);
        }
    }
    ByteWriter scpt;
    // Needs the finished DBGI body, since its size moves everything after it; a body of 24 bytes
    // gives 16 + 24 + 8 = 48.
    const uint32_t scptBody = dbgiBody + static_cast<uint32_t>(dbgi.size()) + 8;
    scpt.u32(static_cast<uint32_t>(n));
    std::vector<size_t> textSlots;
    for (size_t i = 0; i < n; ++i) textSlots.push_back(scpt.reserve32());
    for (size_t i = 0; i < n; ++i) {
        if (!desc[i]) continue;
        scpt.patch32(textSlots[i], scptBody + static_cast<uint32_t>(scpt.size()));
        // Must be the same padded text that LineStarts measured, or the character offsets in DBGI
        // would point elsewhere.
        scpt.text(LinesOfDescription(*desc[i]));
        scpt.u8(0);
    }
    // The padding is part of the body, so the chunk size counts it and INST follows on a multiple
    // of four.
    scpt.align(4);
    ByteWriter inst;
    inst.u32(0);

    ByteWriter file;
    file.text("FORM");
    const size_t formSize = file.reserve32();
    Chunk(file, "DBGI", dbgi);
    Chunk(file, "SCPT", scpt);
    Chunk(file, "INST", inst);
    // The FORM size leaves out its own tag and size field, hence the 8.
    file.patch32(formSize, static_cast<uint32_t>(file.size() - 8));
    return file.take();
}

// Assembles the project afresh, so it throws the same BuildErrors as AssembleProjectCode.
std::vector<uint8_t> BuildDebugSymbols(const GameProject& project) {
    return AssembleProjectCode(project)->debugSymbols(project);
}

namespace {

asmb::AsmModule AssembleModule(const GameProject& project) {
    asmb::AsmModule module;
    module.formatVersion = project.header.formatVersion;
    // Collected over all sections, so one run reports every assembly error; a duplicate name ends
    // the run at once instead.
    std::vector<asmb::AsmError> errors;
    std::set<std::string> names;
    for (const CodeDesc& c : project.codes) {
        if (!names.insert(c.name).second)
            throw BuildError(project.origin + ":" + std::to_string(c.line) + ": code " + c.name + " is declared twice");
        asmb::Asm_AddSource(module, LinesOfDescription(c), project.origin, errors, c.name);
    }
    // Comes before the search for missing entries, so that a section that failed to assemble is
    // reported with its real error.
    if (!errors.empty()) throw BuildError(ErrorLines(errors));
    for (const CodeDesc& c : project.codes)
        if (module.FindEntry(c.name) < 0)
            throw BuildError(project.origin + ":" + std::to_string(c.line) + ": code " + c.name +
                             " has no instructions");
    return module;
}

}  // namespace

std::unique_ptr<CodeModule> AssembleProjectCode(const GameProject& project) {
    return std::make_unique<AssembledCode>(AssembleModule(project));
}

// Assembles a module just for the check and discards it; returning normally means that no error
// was found.
void CheckProjectCode(const GameProject& project, bool checkArgumentCounts) {
    const asmb::AsmModule module = AssembleModule(project);
    // Scripts are found by their exact name, at their place in SCPT.
    asmb::AsmCallables callables;
    // With two scripts of one name the first wins.
    callables.scriptIndex = [&project](std::string_view name) -> int32_t {
        for (size_t i = 0; i < project.scripts.size(); ++i)
            if (project.scripts[i].name == name) return static_cast<int32_t>(i);
        return -1;
    };
    callables.scriptCount = static_cast<int32_t>(project.scripts.size());
    // Extension functions are found by name or external name, first package first.
    callables.extensionId = [&project](std::string_view name) -> int32_t {
        for (const ExtensionDesc& e : project.extensions)
            for (const ExtensionFileDesc& f : e.files)
                for (const ExtensionFunctionDesc& fn : f.functions)
                    if (fn.externalName == name || fn.name == name) return fn.id < 0 ? 1 : fn.id;
        // -1 means no match, which is why a matching function with a negative id answers 1 above.
        return -1;
    };
    callables.checkArgumentCounts = checkArgumentCounts;
    const std::vector<asmb::AsmError> errors = asmb::Asm_CheckAsLoader(module, callables);
    if (!errors.empty()) throw BuildError(ErrorLines(errors));
}

}  // namespace vorrel::builder
