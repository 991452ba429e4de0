// The project's code entries, assembled by the bytecode assembler and laid
// out as the CODE, VARI and FUNC chunk bodies.

#include <set>

#include "asm/Assembler.h"
#include "GameDataBuilder.h"

namespace vorrel::builder {

namespace asmb = vorrel::assembler;

namespace {

// Owns the assembled module and the layout that passes between the chunk writers. writeCode hands
// out m_layout to be filled and the other two read it, so writeCode has to run first.
class AssembledCode final : public CodeModule {
public:
    explicit AssembledCode(asmb::AsmModule module) : m_module(std::move(module)) {}

    int32_t codeIndex(std::string_view name) const override { return m_module.FindEntry(name); }
    bool isConstructor(std::string_view name) const override {
        const int32_t i = m_module.FindEntry(name);
        // An unknown name gives a negative index and counts as not a constructor.
        return i >= 0 && m_module.entries[static_cast<size_t>(i)].constructor;
    }
    std::vector<std::string> constants() const override { return m_module.strings; }

    void writeCode(ByteWriter& w, StringPool& strings, uint8_t) override
    {
        // The current position is passed along with the module, so the writer must already stand
        // where the chunk body begins.
        run([&] { w.bytes(asmb::Asm_WriteCODE(m_module, w.pos32(), offsets(strings), &m_layout)); });
    }
    void writeVari(ByteWriter& w, StringPool& strings, uint8_t) override
    {
        run([&] { w.bytes(asmb::Asm_WriteVARI(m_module, m_layout, offsets(strings))); });
    }
    void writeFunc(ByteWriter& w, StringPool& strings, uint8_t) override
    {
        run([&] { w.bytes(asmb::Asm_WriteFUNC(m_module, m_layout, offsets(strings))); });
    }

private:
    static asmb::AsmStringOffset offsets(StringPool& strings)
    {
        // The callback holds the pool by reference and must not outlive it; here it is used within
        // a single write call.
        return [&strings](std::string_view text) { return strings.ref(text); };
    }
    // Turns the assembler's layout errors into BuildError, the type the command line tool catches
    // and reports.
    template <class F>
    static void run(F&& f)
    {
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

std::unique_ptr<CodeModule> AssembleProjectCode(const GameProject& project)
{
    asmb::AsmModule module;
    module.formatVersion = project.header.formatVersion;
    std::vector<asmb::AsmError> errors;
    std::set<std::string> names;
    for (const CodeDesc& c : project.codes) {
        // Checked before assembling, so a repeated name is reported at the line of its second
        // declaration.
        if (!names.insert(c.name).second)
            throw BuildError(project.origin + ":" + std::to_string(c.line) + ": code " + c.name +
                             " is declared twice");
        // Blank lines in front keep the assembler's line numbers those of
        // the description.
        std::string text(static_cast<size_t>(c.line > 0 ? c.line : 0), '\n');
        text += c.text;
        asmb::Asm_AddSource(module, text, project.origin, errors, c.name);
    }
    // Errors are gathered over all entries and thrown as one message, one per line, so a single
    // build shows them all.
    if (!errors.empty()) {
        std::string all;
        for (const auto& e : errors) {
            if (!all.empty())
                all += '\n';
            all.append(e.Text());
        }
        throw BuildError(all);
    }
    // Runs only after a build without errors, so an entry missing here had text that produced
    // nothing.
    for (const CodeDesc& c : project.codes)
        if (module.FindEntry(c.name) < 0)
            throw BuildError(project.origin + ":" + std::to_string(c.line) + ": code " + c.name +
                             " has no instructions");
    return std::make_unique<AssembledCode>(std::move(module));
}

}  // namespace vorrel::builder
