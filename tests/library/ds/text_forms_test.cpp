// The text forms of every container: the fixed header layouts read back by an
// independent reader here, round trips, and broken or cut texts refused with
// the container unchanged.
#include <cstring>

#include "DsTestSupport.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"

namespace {

// Little-endian fields of a hex text, read independently of the engine.
struct HexReader {
    explicit HexReader(const std::string& hex) {
        // Two digits make one byte; the bound i + 1 leaves out a last digit that has no partner.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    int32_t Int() {
        uint32_t v = 0;
        // The lowest byte comes first: 2F 01 00 00 gives 0x2F + (0x01 << 8) = 47 + 256 = 303. The
        // at() call throws past the end, so a text that is too short fails the test.
        for (int i = 0; i < 4; ++i) v |= uint32_t(bytes.at(pos++)) << (8 * i);
        return int32_t(v);
    }
    double Real() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(bytes.at(pos++)) << (8 * i);
        double d;
        // The eight bytes are the bit pattern of the double, so they are copied and not converted:
        // 0000000000001440 becomes 0x4014000000000000, which is 5.0.
        std::memcpy(&d, &v, 8);
        return d;
    }
    std::string Text() {
        // The length must be read first, as that moves pos past its four bytes to the first
        // character; no terminator follows the characters.
        const int32_t n = Int();
        std::string s(bytes.begin() + long(pos), bytes.begin() + long(pos) + n);
        pos += size_t(n);
        return s;
    }
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};

TEST_F(DsTest, EmptyContainersWriteTheirHeaderAndZeroCount) {
    struct Case {
        const char* create;
        const char* write;
        // Two little-endian 32-bit fields, the header number and a zero count: 2F010000 is 303,
        // 93010000 is 403, 67000000 is 103 and F7010000 is 503.
        const char* expected;
    } cases[] = {
        {"ds_list_create", "ds_list_write", "2F01000000000000"},
        {"ds_map_create", "ds_map_write", "9301000000000000"},
        {"ds_stack_create", "ds_stack_write", "6700000000000000"},
        {"ds_priority_create", "ds_priority_write", "F701000000000000"},
    };
    for (const Case& c : cases) {
        Val h = Call(c.create);
        EXPECT_EQ(Call(c.write, {h}).Text(), c.expected) << c.write;
    }
}

TEST_F(DsTest, QueueTextRecordsEverySlot) {
    Val q = Call("ds_queue_create");
    Call("ds_queue_enqueue", {q, Val(5)});
    const std::string hex = Call("ds_queue_write", {q}).Text();
    // Four 4-byte header fields make 16 bytes, and 16 slots of a 4-byte kind plus an 8-byte real
    // make 192; the 208 bytes take 416 hex digits.
    EXPECT_EQ(hex.size(), 416u);
    HexReader r(hex);
    EXPECT_EQ(r.Int(), 203);
    EXPECT_EQ(r.Int(), 1);
    EXPECT_EQ(r.Int(), 0);
    EXPECT_EQ(r.Int(), 16);
    EXPECT_EQ(r.Int(), 0);
    EXPECT_EQ(r.Real(), 5);
    // The 15 slots without a value are written as kind 0 and real 0, so the text has the same
    // length as if they held reals.
    for (int i = 1; i < 16; ++i) {
        EXPECT_EQ(r.Int(), 0);
        EXPECT_EQ(r.Real(), 0);
    }
}

TEST_F(DsTest, GridAndPriorityTextsFollowTheirOrders) {
    Val g = Call("ds_grid_create", {Val(2), Val(2)});
    Call("ds_grid_set", {g, Val(0), Val(1), Val("b")});
    Call("ds_grid_set", {g, Val(1), Val(0), Val(7)});
    HexReader r(Call("ds_grid_write", {g}).Text());
    EXPECT_EQ(r.Int(), 603);
    EXPECT_EQ(r.Int(), 2);
    EXPECT_EQ(r.Int(), 2);
    // Cells run through y first, then x: (0,0) is the unset 0, (0,1) is "b" and (1,0) is 7. Kind 0
    // is followed by a real, kind 1 by a length and characters.
    EXPECT_EQ(r.Int(), 0);
    EXPECT_EQ(r.Real(), 0);
    EXPECT_EQ(r.Int(), 1);
    EXPECT_EQ(r.Text(), "b");
    EXPECT_EQ(r.Int(), 0);
    EXPECT_EQ(r.Real(), 7);

    Val p = Call("ds_priority_create");
    Call("ds_priority_add", {p, Val("x"), Val(2)});
    HexReader pr(Call("ds_priority_write", {p}).Text());
    EXPECT_EQ(pr.Int(), 503);
    EXPECT_EQ(pr.Int(), 1);
    // The priority, 2, is written ahead of its value "x", the reverse of the argument order of
    // ds_priority_add.
    EXPECT_EQ(pr.Int(), 0);
    EXPECT_EQ(pr.Real(), 2);
    EXPECT_EQ(pr.Int(), 1);
    EXPECT_EQ(pr.Text(), "x");
}

struct Kind {
    const char* prefix;
    const char* fill;  // builtin adding one value after the handle
};

const Kind kKinds[] = {
    {"ds_list", "ds_list_add"},   {"ds_stack", "ds_stack_push"}, {"ds_queue", "ds_queue_enqueue"},
    {"ds_map", nullptr},          {"ds_grid", nullptr},          {"ds_priority", nullptr},
};

class DsTextTest : public DsTest {
protected:
    Val MakeFilled(const Kind& k) {
        const std::string p = k.prefix;
        // A grid needs its size at creation, so it cannot go through the shared "_create" call
        // without arguments.
        Val h = p == "ds_grid" ? Call("ds_grid_create", {Val(2), Val(3)}) : Call((p + "_create").c_str());
        if (k.fill) {
            // One call adds a string, a real and an array, so the text holds all three kinds of
            // value, the array with nested elements.
            Call(k.fill, {h, Val("text"), Val(2.5), ArrayOf({1, 2, 3})});
        } else if (p == "ds_map") {
            Call("ds_map_add", {h, Val("a"), Val("text")});
            Call("ds_map_add", {h, Val(2), ArrayOf({1, 2})});
        } else if (p == "ds_grid") {
            Call("ds_grid_set", {h, Val(1), Val(2), Val("text")});
            Call("ds_grid_set", {h, Val(0), Val(1), ArrayOf({4})});
        } else {
            Call("ds_priority_add", {h, Val("text"), Val(3)});
            Call("ds_priority_add", {h, ArrayOf({1}), Val(1)});
        }
        return h;
    }
};

TEST_F(DsTextTest, TextsReadBackIntoAnEqualContainer) {
    for (const Kind& k : kKinds) {
        const std::string p = k.prefix;
        Val a = MakeFilled(k);
        const std::string text = Call((p + "_write").c_str(), {a}).Text();
        // The target grid starts as 1 by 1 while the text describes 2 by 3, so the read has to
        // take over the size as well as the cells.
        Val b = p == "ds_grid" ? Call("ds_grid_create", {Val(1), Val(1)}) : Call((p + "_create").c_str());
        Call((p + "_read").c_str(), {b, Val(text)});
        // Equality is judged by writing the copy out again: a lost value, a changed kind or
        // another order would alter the text.
        EXPECT_EQ(Call((p + "_write").c_str(), {b}).Text(), text) << p;
    }
    EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(DsTextTest, BrokenAndCutTextsChangeNothing) {
    for (const Kind& k : kKinds) {
        const std::string p = k.prefix;
        Val a = MakeFilled(k);
        const std::string text = Call((p + "_write").c_str(), {a}).Text();
        Val b = MakeFilled(k);
        const std::string before = Call((p + "_write").c_str(), {b}).Text();
        // Every cut inside the values, a foreign header, a huge count.
        std::vector<std::string> bad;
        // Starts 12 bytes in and moves 3 bytes at a time, so with 4-byte and 8-byte fields the
        // cuts fall inside fields as well as between them.
        for (size_t cut = 24; cut < text.size(); cut += 6) bad.push_back(text.substr(0, cut));
        // CA000000 is 202, a number that none of the six kinds writes as its header.
        bad.push_back("CA000000" + text.substr(8));
        // Digits 8 to 15 are the field after the header. FFFFFF7F is 2147483647, the largest
        // int32, and FFFFFFFF in the next text is -1, so both ends of the range are tried.
        bad.push_back(text.substr(0, 8) + "FFFFFF7F" + text.substr(16));
        bad.push_back(text.substr(0, 8) + "FFFFFFFF" + text.substr(16));
        for (const std::string& t : bad) {
            Call((p + "_read").c_str(), {b, Val(t)});
            ASSERT_EQ(Call((p + "_write").c_str(), {b}).Text(), before) << p << " " << t;
        }
    }
}

TEST_F(DsTest, DeepNestingInATextIsRefused) {
    // 600 arrays each holding the next: past the nesting cap.
    std::string hex = "2F01000001000000";
    // Each turn adds kind 2 (array) and length 1, making the following array its single element.
    for (int i = 0; i < 600; ++i) hex += "0200000001000000";
    hex += "0000000000000000000000000";
    Val l = Call("ds_list_create");
    Call("ds_list_add", {l, Val(1)});
    Call("ds_list_read", {l, Val(hex)});
    EXPECT_EQ(Call("ds_list_size", {l}).Real(), 1);
}

TEST_F(DsTest, LegacyAndOlderEncodingsAreRead) {
    // Stack header 103 read as legacy: kind, number and text per value.
    std::string legacy = "67000000" "02000000";
    // Each legacy value has all three fields, so a real still carries a text length of 0 and a
    // string still carries a number of 0.
    legacy += "00000000" "0000000000001440" "00000000";      // real 5
    legacy += "01000000" "0000000000000000" "02000000" "6869";  // string "hi"
    Val s = Call("ds_stack_create");
    // The third argument selects the legacy layout. Header 103 cannot, because ds_stack_write puts
    // the same number on its current texts.
    Call("ds_stack_read", {s, Val(legacy), Val(1)});
    // "hi" stands last in the text and is popped first, so values are stored from the bottom of
    // the stack to the top.
    EXPECT_EQ(Call("ds_stack_pop", {s}).Text(), "hi");
    EXPECT_EQ(Call("ds_stack_pop", {s}).Real(), 5);
    // Header 102 (older arrays): a row count of 2 gives an array of rows.
    std::string older = "66000000" "01000000" "02000000" "02000000" "01000000" "00000000" "000000000000F03F"
                        "00000000";
    // After header 102 come one value, kind 2 and two rows: the first has length 1 and holds the
    // real 1.0, the second has length 0.
    Call("ds_stack_read", {s, Val(older)});
    Val top = Call("ds_stack_top", {s});
    // Asserted, not merely expected, because the lines below follow v.arr, which is only
    // meaningful for an array.
    ASSERT_EQ(top.Kind(), uint32_t(VALUE_ARRAY));
    ASSERT_EQ(top.v.arr->length, 2);
    EXPECT_EQ(top.v.arr->values[0].arr->values[0].real, 1);
    EXPECT_EQ(top.v.arr->values[1].arr->length, 0);
}

TEST_F(DsTest, MapColonFormIsReadWithoutPassingTheEnd) {
    Val m = Call("ds_map_create");
    // Key "ab" (text) -> 1.0 (real), key 2.0 (real) -> "c" (text), repeated key kept twice.
    const std::string text = "1:6162:3FF0,2:4000:63,1:6162:4000";
    // Commas part the entries, each a kind digit, key and value. Reals have their high byte first
    // and may drop trailing zeros: 3FF0 stands for 3FF0000000000000, which is 1.0.
    Call("ds_map_read", {m, Val(text)});
    EXPECT_EQ(Call("ds_map_size", {m}).Real(), 3);
    // The text gives "ab" twice, with 1.0 and then 2.0 (4000); the lookup has to return the
    // earlier one.
    EXPECT_EQ(Call("ds_map_find_value", {m, Val("ab")}).Real(), 1);
    EXPECT_EQ(Call("ds_map_find_value", {m, Val(2)}).Text(), "c");
    // Cut texts, bad digits and over-long numbers are refused, map unchanged.
    for (const char* bad : {"1:61", "3:", "1", "1:6G62:00", "9:00:00", "1:6162:3FF0000000000000000000"}) {
        // "9:00:00" has all three parts with valid digits, so its refusal has to come from the
        // kind digit.
        Call("ds_map_read", {m, Val(bad)});
        EXPECT_EQ(Call("ds_map_size", {m}).Real(), 3) << bad;
    }
}

}  // namespace
