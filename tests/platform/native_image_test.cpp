// The header check of native library files: complete images of the right
// kind pass; truncated, foreign and junk files are refused before any
// loader maps them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/NativeImage.h"

namespace {

// Writes low byte first, as both file formats here store their numbers. The vector never grows, so
// `at + 1` must already lie inside it.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Low half first, so the eight bytes come out little-endian as well.
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    Put32(b, at, uint32_t(v)), Put32(b, at + 4, uint32_t(v >> 32));
}

// A 64-bit DLL: headers at 0x80, one section of 0x200 bytes at 0x400.
std::vector<uint8_t> MinimalDll() {
    // 0x600 is exactly the section's offset 0x400 plus its size 0x200. No byte is spare, so any
    // shortening cuts into the section.
    std::vector<uint8_t> b(0x600, 0);
    Put16(b, 0, 0x5A4D);
    // The field at offset 60 says where the PE signature is. The file header follows 4 bytes later
    // at 0x84, and the optional header 20 bytes after that at 0x98.
    Put32(b, 60, 0x80);
    Put32(b, 0x80, 0x00004550);
    Put16(b, 0x84, PE_MACHINE_AMD64);
    Put16(b, 0x86, 1);       // sections
    Put16(b, 0x94, 240);     // optional header size
    Put16(b, 0x96, 0x2022);  // DLL, executable, large addresses
    Put16(b, 0x98, 0x20B);   // PE32+
    Put32(b, 0x98 + 60, 0x400);
    // The section table starts right after the optional header: 0x98 + 240 = 0x188. Its single
    // 40-byte entry ends at 0x1B0.
    const size_t section = 0x98 + 240;
    std::memcpy(&b[section], ".text", 5);
    Put32(b, section + 16, 0x200);
    Put32(b, section + 20, 0x400);
    return b;
}

// A 64-bit shared object: two program headers, one loaded segment of
// 0x100 bytes at 0x200, section headers at 0x300.
std::vector<uint8_t> MinimalSharedObject(uint16_t machine) {
    std::vector<uint8_t> b(0x300 + 3 * 64, 0);
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the E of ELF would become part of the escape.
    std::memcpy(&b[0],
                "\x7F"
                "ELF",
                4);
    // 64-bit class, little-endian data, format version 1.
    b[4] = 2, b[5] = 1, b[6] = 1;
    Put16(b, 16, 3);  // ET_DYN
    Put16(b, 18, machine);
    Put64(b, 32, 64);     // program headers
    Put64(b, 40, 0x300);  // section headers
    // Sizes and counts of the two tables: program headers of 56 bytes, two of them, then section
    // headers of 64 bytes, three of them. The second table ends at 0x300 + 3 * 64, the end of the
    // file.
    Put16(b, 54, 56);
    Put16(b, 56, 2);
    Put16(b, 58, 64);
    Put16(b, 60, 3);
    Put32(b, 64, 1);  // PT_LOAD
    // The segment's file offset, and below it its length in the file. It ends at 0x300, where the
    // section headers begin.
    Put64(b, 64 + 8, 0x200);
    Put64(b, 64 + 32, 0x100);
    Put32(b, 120, 2);  // PT_DYNAMIC, not checked against the file
    return b;
}

constexpr uint16_t kMachine = 62;

// `change` edits a fresh minimal DLL in place. The ELF cases replace it with a shared object
// first, and a case that leaves it alone passes the DLL on as it is.
struct Case {
    const char* what;
    NativeImageKind kind;
    std::function<void(std::vector<uint8_t>&)> change;
    bool accepted;
};

TEST(NativeImage, CompleteImagesPassAndBrokenOnesAreRefused) {
    // The refused cases mostly break one thing each, so a failure points at one check. The two
    // wrapping cases need sums wider than their fields: 0xFFFFFF00 + 0x200 is 0x100 in 32 bits,
    // and 0x200 plus the largest 64-bit length is 0x1FF, and both would seem to fit the file.
    const Case cases[] = {
        {"a complete DLL", NATIVE_IMAGE_PE, [](std::vector<uint8_t>&) {}, true},
        {"cut inside its section", NATIVE_IMAGE_PE, [](std::vector<uint8_t>& b) { b.resize(0x500); }, false},
        {"cut inside its headers", NATIVE_IMAGE_PE, [](std::vector<uint8_t>& b) { b.resize(0x120); }, false},
        {"cut before the PE header", NATIVE_IMAGE_PE, [](std::vector<uint8_t>& b) { b.resize(0x70); }, false},
        {"empty", NATIVE_IMAGE_PE, [](std::vector<uint8_t>& b) { b.clear(); }, false},
        {"a program", NATIVE_IMAGE_PE, [](std::vector<uint8_t>& b) { Put16(b, 0x96, 0x0022); }, false},
        {"another machine", NATIVE_IMAGE_PE, [](std::vector<uint8_t>& b) { Put16(b, 0x84, 0x014C); }, false},
        {"32-bit", NATIVE_IMAGE_PE, [](std::vector<uint8_t>& b) { Put16(b, 0x98, 0x10B); }, false},
        {"a PE offset past the end", NATIVE_IMAGE_PE, [](std::vector<uint8_t>& b) { Put32(b, 60, 0xFFFFFFF0u); },
         false},
        {"a section table past the end", NATIVE_IMAGE_PE, [](std::vector<uint8_t>& b) { Put16(b, 0x86, 0xFFFF); },
         false},
        {"a section offset that wraps", NATIVE_IMAGE_PE,
         [](std::vector<uint8_t>& b) { Put32(b, 0x98 + 240 + 20, 0xFFFFFF00u); }, false},
        {"an ELF file as a DLL", NATIVE_IMAGE_PE, [](std::vector<uint8_t>& b) { b = MinimalSharedObject(kMachine); },
         false},
        {"text named like a library", NATIVE_IMAGE_ELF, [](std::vector<uint8_t>& b) { b.assign(100, 'x'); }, false},
        {"a complete shared object", NATIVE_IMAGE_ELF,
         [](std::vector<uint8_t>& b) { b = MinimalSharedObject(kMachine); }, true},
        {"a shared object cut before its section headers", NATIVE_IMAGE_ELF,
         [](std::vector<uint8_t>& b) { b = MinimalSharedObject(kMachine), b.resize(0x320); }, false},
        {"a shared object cut inside its segment", NATIVE_IMAGE_ELF,
         [](std::vector<uint8_t>& b) {
             b = MinimalSharedObject(kMachine);
             // With no section headers counted, their table cannot be the reason for the refusal.
             // The cut at 0x280 falls inside the segment, which runs from 0x200 to 0x300.
             Put16(b, 60, 0), b.resize(0x280);
         },
         false},
        {"a program (not position independent)", NATIVE_IMAGE_ELF,
         [](std::vector<uint8_t>& b) { b = MinimalSharedObject(kMachine), Put16(b, 16, 2); }, false},
        {"another machine's shared object", NATIVE_IMAGE_ELF,
         [](std::vector<uint8_t>& b) { b = MinimalSharedObject(183); }, false},
        {"32-bit shared object", NATIVE_IMAGE_ELF,
         [](std::vector<uint8_t>& b) { b = MinimalSharedObject(kMachine), b[4] = 1; }, false},
        {"a segment whose length wraps", NATIVE_IMAGE_ELF,
         [](std::vector<uint8_t>& b) { b = MinimalSharedObject(kMachine), Put64(b, 64 + 32, ~uint64_t(0)); }, false},
        {"program headers past the end", NATIVE_IMAGE_ELF,
         [](std::vector<uint8_t>& b) { b = MinimalSharedObject(kMachine), Put64(b, 32, 1ull << 62); }, false},
        {"a DLL as a shared object", NATIVE_IMAGE_ELF, [](std::vector<uint8_t>&) {}, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = MinimalDll();
        c.change(bytes);
        const uint16_t machine = c.kind == NATIVE_IMAGE_PE ? PE_MACHINE_AMD64 : kMachine;
        std::string why;
        // The size goes in twice, as the bytes at hand and as the file's full length. Here the
        // whole file is in memory, so they are equal.
        EXPECT_EQ(NativeImage_Check(c.kind, machine, bytes.data(), bytes.size(), bytes.size(), &why), c.accepted)
            << c.what << ": " << why;
        // A reason must be given for a refusal and none for an accepted image.
        EXPECT_EQ(why.empty(), c.accepted) << c.what;
    }
}

TEST(NativeImage, HeadersBeyondTheBytesReadAreRefused) {
    // The loaders read only the file's start: a section table past it is
    // refused even when the file is long enough.
    std::vector<uint8_t> bytes = MinimalDll();
    // 0x100 bytes stop before the section table at 0x188, while 0x200 bytes hold all of it up to
    // 0x1B0. The section's own data lies beyond both and is measured against the file's length. A
    // null reason pointer is accepted.
    EXPECT_FALSE(NativeImage_Check(NATIVE_IMAGE_PE, PE_MACHINE_AMD64, bytes.data(), 0x100, bytes.size(), nullptr));
    EXPECT_TRUE(NativeImage_Check(NATIVE_IMAGE_PE, PE_MACHINE_AMD64, bytes.data(), 0x200, bytes.size(), nullptr));
}

}  // namespace
