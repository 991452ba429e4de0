// Text -> module -> text, and linked bytes -> listing -> the same bytes,
// over a program that uses every opcode and type form.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Assembler.h"
#include "Listing.h"
#include "vm/interpreter/Disassembler.h"

using namespace vorrel::assembler;

namespace {

// Sends programs round the assembler and compares both ends, so that a bit lost on the way shows
// as a difference. On the module path, the listing of an assembled module is assembled again, and
// the two modules are compared field by field by ExpectSameModule and as chunk bytes by WriteAll.
// On the linked path, World turns names into ids for LinkAll and ids back into names for the
// listing, so one World has to serve both directions. The two big round trips cover a form only if
// a line of it stands in the text below.
const char* const kEveryForm = R"(
.vari globals=4 instances=3 locals=2
.code main args=2 locals=3 flags=1
    push.d 1.5
    push.d 0.1
    push.d -0
    push.d 1e300
    push.d bits:0x7ff0000000000001
    push.d inf
    push.f 2.5
    push.f 0.1
    push.i 70000
    push.i @scr_a
    push.l -9000000000
    push.b true
    push.b false
    push.b 7
    push.s "hello\n\"world\"\t\x01"
    push.s "hello\n\"world\"\t\x01"
    push.ds "dbg"
    push.e -3
    push.12
    push.v self.$x$
    push.v other.$y$ indexed
    push.v global.$g$
    push.v popped.$x$ modify
    push.v 5.#100001 instance
    push.v value.$x$ indexed modify
    push.v keyed.$y$
    push.v captured.$y$
    push.v argument.$argument$ indexed
    push.v static.$s$
    push.v localself.$x$
    push.v all.$x$
    push.v noone.$x$
    push.v builtin.$x$
    push.v -11.$x$
    push.v -20.#12 bit27
    pushv.v
    pushv.v imm=0x0003
    push.i.e 5
    push.i.i -1
    push.l.v local.$i$
    push.g.v global.$g$
    push.b.v builtin.$x$
    push.l.i 9
    pop.v.v self.$x$
    pop.v.i local.$i$ indexed
    pop.v.~ keyed.$y$
    pop.v.u self.$x$
    pop.i.v self.$x$
    pop.e.v 258
    popv.v.v
    dup.v 1
    dup.i swap 1 2
    dup.e swap 2 3
    dup.v t2=i
    conv.i.v
    conv.d.i
    conv.v.s
    mul.d.d
    div.i.i
    rem.l.i
    mod.d.l
    add.s.s
    sub.f.d
    and.b.b
    or.i.l
    xor.l.l
    neg.v
    not.b
    shl.i.i
    shr.d.d imm=0x8000
    set.d.d lt
    set.i.i le
    set.s.s eq
    set.v.v ne
    set.l.d ge
    set.b.b gt
    set.v.v 9
    call.i show(2)
    call.i scr_a(0)
    call.i ext_f(1)
    call.i 499999(3)
    call.i show(0) t1=f
    call.v 2
    call.v 1 t1=i
top:
    b top
    bt done
    bf top
    pushenv done struct
    pushenv done
    popenv top
    popenv exit
    b 0x00100000
    bt 0x00000002c bit23
    chkindex
    pushaf
    popaf
    pushac
    setowner
    isstaticok
    setstatic
    savearef
    restorearef
    isnullish
    pushref 0x0E000005
    pushref @scr_a
    pushref 7 t1=b
    break
    break 7
    break t2=e
    chkindex t1=u
    ret.v
    exit.i
    popz.v
    popz.s
done:
    ret.e
.entry inner args=1
    push.i.e 1
    b top
.code "second entry"
    .word 0x01020304
    push.v self.$z$
    call.i show(0)
    ret.v
after:
)";

// Ids the way a loaded game would give them: some builtins, scripts and
// extension functions, builtin variables below 10000, user variables from
// 100000.
struct World {
    // Functions and variables are numbered apart: scr_a and x both have 100000, so an id means
    // nothing without knowing which table it belongs to.
    std::map<std::string, int32_t> functions{{"show", 3}, {"scr_a", 100000}, {"ext_f", 500001}};
    std::map<std::string, int32_t> variables{{"x", 100000}, {"y", 100001}, {"g", 100002}, {"i", 100003},
                                             {"argument", 7}, {"s", 100004}, {"z", 100005}};
    // These maps own the text whose c_str() the name callbacks hand out, so they must stay
    // unchanged while a lister uses them.
    std::map<int32_t, std::string> functionNames, variableNames;

    // Inverting loses nothing only while the ids within each table differ. With two names on one
    // id the later one would win, and a listing would then show a name that was not in the source.
    World() {
        for (auto& [n, id] : functions) functionNames[id] = n;
        for (auto& [n, id] : variables) variableNames[id] = n;
    }

    // The callbacks capture this, so the World has to outlive the resolver made from it. An
    // unknown name gives -1, while a known one gives its table id, as ext_f gives 500001.
    AsmResolver Resolver() {
        AsmResolver r;
        r.variableId = [this](std::string_view n) {
            // The map is keyed by std::string with the default ordering, which cannot look up a
            // string_view, hence the copy.
            auto it = variables.find(std::string(n));
            return it == variables.end() ? -1 : it->second;
        };
        r.functionId = [this](std::string_view n) {
            auto it = functions.find(std::string(n));
            return it == functions.end() ? -1 : it->second;
        };
        return r;
    }

    // The reverse of Resolver: ids to names, with null for an id outside the tables. Variable
    // 100001, written as a bare number in kEveryForm, comes back as y, which resolves to 100001
    // again; 12 has no name. The result points into m and into this World, so both must outlive
    // it.
    AsmListNames Names(const AsmModule& m) {
        AsmListNames names;
        names.disasm.variableName = [this](int32_t id) -> const char* {
            auto it = variableNames.find(id);
            return it == variableNames.end() ? nullptr : it->second.c_str();
        };
        names.functionName = [this](int32_t id) -> const char* {
            auto it = functionNames.find(id);
            return it == functionNames.end() ? nullptr : it->second.c_str();
        };
        names.strings = &m.strings;
        names.debugStrings = &m.debugStrings;
        return names;
    }
};

// Links each block by itself, keeping block order, so out[b] belongs to m.blocks[b]. Errors of all
// blocks gather in one list, and errors[0] is read only when the check has failed and the list is
// not empty.
std::vector<std::vector<uint8_t>> LinkAll(const AsmModule& m, const AsmResolver& r) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<AsmError> errors;
    for (uint32_t b = 0; b < m.blocks.size(); ++b) out.push_back(Asm_LinkBlock(m, b, r, &errors));
    EXPECT_TRUE(errors.empty()) << errors[0].message;
    return out;
}

struct Chunks {
    std::vector<uint8_t> code, vari, func, strg;
};

// Writes the chunks in the order they depend on each other: STRG fills the offsets that ref looks
// up, and CODE fills the layout that VARI and FUNC take. The base offsets 0x100 and 0x1000 are the
// same for every module, so equal modules can be compared byte for byte.
Chunks WriteAll(const AsmModule& m) {
    Chunks c;
    std::vector<uint32_t> offsets;
    c.strg = Asm_WriteSTRG(m.strings, 0x100, &offsets);
    // Finds a text's place by a linear search, where the first match wins. A missing text is
    // recorded as a failure and the writing goes on with 0; the u suffix keeps both returns of one
    // type, which the lambda's deduced return type needs.
    AsmStringOffset ref = [&](std::string_view text) {
        for (size_t i = 0; i < m.strings.size(); ++i)
            if (m.strings[i] == text) return offsets[i];
        ADD_FAILURE() << "string not in table: " << text;
        return 0u;
    };
    AsmCodeLayout layout;
    c.code = Asm_WriteCODE(m, 0x1000, ref, &layout);
    c.vari = Asm_WriteVARI(m, layout, ref);
    c.func = Asm_WriteFUNC(m, layout, ref);
    return c;
}

// Compares what the chunks may not show, such as the debug strings, which WriteAll never passes
// on. The sizes are asserted before the elements are indexed; a failed assertion leaves only this
// helper, and the calling test goes on.
void ExpectSameModule(const AsmModule& a, const AsmModule& b) {
    EXPECT_EQ(a.formatVersion, b.formatVersion);
    EXPECT_EQ(a.strings, b.strings);
    EXPECT_EQ(a.debugStrings, b.debugStrings);
    ASSERT_EQ(a.blocks.size(), b.blocks.size());
    for (size_t i = 0; i < a.blocks.size(); ++i) EXPECT_EQ(a.blocks[i].words, b.blocks[i].words) << "block " << i;
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (size_t i = 0; i < a.entries.size(); ++i) {
        EXPECT_EQ(a.entries[i].name, b.entries[i].name);
        EXPECT_EQ(a.entries[i].block, b.entries[i].block);
        EXPECT_EQ(a.entries[i].offset, b.entries[i].offset);
        EXPECT_EQ(a.entries[i].ArgumentWord(), b.entries[i].ArgumentWord());
        EXPECT_EQ(a.entries[i].locals, b.entries[i].locals);
    }
    // Symbols and their places must agree in order too, not just as sets. An assertion in here
    // returns from the lambda alone, so the functions are still compared when the variables
    // differ.
    auto same = [](const std::vector<AsmSymbol>& x, const std::vector<AsmSymbol>& y) {
        ASSERT_EQ(x.size(), y.size());
        for (size_t i = 0; i < x.size(); ++i) {
            EXPECT_EQ(x[i].name, y[i].name);
            ASSERT_EQ(x[i].places.size(), y[i].places.size()) << x[i].name;
            for (size_t k = 0; k < x[i].places.size(); ++k) {
                EXPECT_EQ(x[i].places[k].block, y[i].places[k].block);
                EXPECT_EQ(x[i].places[k].position, y[i].places[k].position);
            }
        }
    };
    same(a.variables, b.variables);
    same(a.functions, b.functions);
    EXPECT_EQ(a.globalCount, b.globalCount);
    EXPECT_EQ(a.instanceCount, b.instanceCount);
    EXPECT_EQ(a.localCount, b.localCount);
}

}  // namespace

// The second pass sees nothing but the listing, so whatever the module holds has to be written
// there in a form the assembler reads back.
TEST(RoundTrip, ModuleListingAssemblesToTheSameModuleAndChunks) {
    AsmResult first = Asm_Assemble(kEveryForm, "every.asm");
    ASSERT_TRUE(first.ok()) << first.errors[0].Text();
    std::string listing = Asm_ListModule(first.module);
    AsmResult second = Asm_Assemble(listing, "listing.asm", 17, "");
    ASSERT_TRUE(second.ok()) << second.errors[0].Text() << "\n" << listing;
    ExpectSameModule(first.module, second.module);

    Chunks a = WriteAll(first.module), b = WriteAll(second.module);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.vari, b.vari);
    EXPECT_EQ(a.func, b.func);
    EXPECT_EQ(a.strg, b.strg);

    // The listing is a fixed point.
    EXPECT_EQ(Asm_ListModule(second.module), listing);
}

// Linked bytes hold ids in place of names and carry no entry names, so this test compares only the
// relinked bytes and not the modules. Both links use the same World; other ids would make the
// bytes differ even if the listing were right.
TEST(RoundTrip, LinkedBytesListAndAssembleToTheSameBytes) {
    World world;
    AsmResult first = Asm_Assemble(kEveryForm, "every.asm");
    ASSERT_TRUE(first.ok()) << first.errors[0].Text();
    std::vector<std::vector<uint8_t>> linked = LinkAll(first.module, world.Resolver());

    AsmListNames names = world.Names(first.module);
    // The string tables go ahead of the code, since the bytes of a block do not contain the texts
    // themselves.
    std::string text = Asm_ListStrings(first.module.strings, first.module.debugStrings);
    for (size_t b = 0; b < linked.size(); ++b) {
        // Each block gets a made-up name, block0, block1 and so on, under a .code line of its own,
        // so the second module has as many blocks as the first and they pair up by index.
        text += ".code block" + std::to_string(b) + "\n";
        text += Asm_ListBytes(linked[b].data(), static_cast<uint32_t>(linked[b].size()), names);
    }
    AsmResult second = Asm_Assemble(text, "bytes.asm", 17, "");
    ASSERT_TRUE(second.ok()) << second.errors[0].Text() << "\n" << text;
    std::vector<std::vector<uint8_t>> relinked = LinkAll(second.module, world.Resolver());
    ASSERT_EQ(relinked.size(), linked.size());
    for (size_t b = 0; b < linked.size(); ++b) EXPECT_EQ(relinked[b], linked[b]) << "block " << b << "\n" << text;
}

TEST(RoundTrip, DisassemblerOutputAssemblesWhereItCarriesEveryField) {
    // Forms whose disassembler line holds all of their bits: the lines,
    // address columns and all, go straight back into the assembler.
    const char* program = R"(
    push.i.e 5
    push.l 123456789012
    push.i -7
    push.b true
    push.s "text"
    push.f 0.5
    push.v self.$x$
    pop.v.v self.$x$
    push.b.v builtin.$x$
    add.i.d
    conv.d.i
    call.i show
    call.i 100000
top:
    bt top
    bf next
next:
    b top
    chkindex
    isnullish
    popz.v
    ret.v
    exit.i
)";
    World world;
    AsmResult first = Asm_Assemble(program, "small.asm");
    ASSERT_TRUE(first.ok()) << first.errors[0].Text();
    // The program has no .code line of its own and makes a single block, so block 0 is all of it.
    std::vector<uint8_t> bytes = LinkAll(first.module, world.Resolver())[0];

    DisasmNames names;
    // Answers for every id in the table and not just for builtins: 3 gives show and 100000 gives
    // scr_a. Either name resolves to the same id when the text is linked again.
    names.builtinName = [&](int32_t i) -> const char* {
        auto it = world.functionNames.find(i);
        return it == world.functionNames.end() ? nullptr : it->second.c_str();
    };
    // The callback is copied out of a temporary AsmListNames, which is fine because it captures
    // the World and not the temporary.
    names.variableName = world.Names(first.module).disasm.variableName;
    names.stringConstant = [&](int32_t i) -> const char* {
        // The cast turns a negative index into a huge one, so this single comparison rejects both
        // ends of the range.
        return static_cast<size_t>(i) < first.module.strings.size() ? first.module.strings[i].c_str() : nullptr;
    };
    std::string text;
    // The formatter returns the offset of the next instruction, which steps the loop by
    // instructions of differing length.
    for (uint32_t off = 0; off < bytes.size();) {
        std::string line;
        off = Disasm_FormatInstruction(line, bytes.data(), static_cast<uint32_t>(bytes.size()), off, names);
        text += line;
    }
    AsmResult second = Asm_Assemble(text, "dis.txt");
    ASSERT_TRUE(second.ok()) << second.errors[0].Text() << "\n" << text;
    EXPECT_EQ(LinkAll(second.module, world.Resolver())[0], bytes) << text;
}

// The .version line in the text wins over the 17 passed to the assembler. The listing is assembled
// with 17 as well, so it has to state version 14 itself for the modules to match.
TEST(RoundTrip, OldFormatModule) {
    const char* program = R"(
.version 14
.code old_one
    push.v self.$x$
    pop.v.v other.$y$ indexed
    set.d.d ge
    call.i show(1)
    pushenv end
    popenv end
end:
    ret.v
.code old_two
    push.v self.$y$
    exit.i
)";
    AsmResult first = Asm_Assemble(program, "old.asm", 17, "");
    ASSERT_TRUE(first.ok()) << first.errors[0].Text();
    EXPECT_EQ(first.module.formatVersion, 14);
    std::string listing = Asm_ListModule(first.module);
    AsmResult second = Asm_Assemble(listing, "listing.asm", 17, "");
    ASSERT_TRUE(second.ok()) << second.errors[0].Text() << "\n" << listing;
    ExpectSameModule(first.module, second.module);
    Chunks a = WriteAll(first.module), b = WriteAll(second.module);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.vari, b.vari);
    EXPECT_EQ(a.func, b.func);
}
