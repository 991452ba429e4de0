/*
 * Checks a library image from the first bytes of its file, without loading it. NativeImage_Check
 * wraps those bytes in a HeadReader and hands them to the PE or ELF checker, which walks from the
 * fixed header to the table of sections or segments. Two limits apply: fields that are read must
 * lie inside the bytes given, while ranges that are only named are held against the whole file's
 * size. The first failed test ends the check through Refuse.
 */
#include "platform/NativeImage.h"

#include <cstring>

namespace {

// Little-endian reads inside the bytes given; false past their end.
class HeadReader {
public:
    HeadReader(const uint8_t* head, uint64_t size) : m_head(head), m_size(size) {}
    // Subtracting after the first test avoids the overflow that at + length could have. For size
    // 64, at 60 and length 8, only 4 bytes remain, so the answer is false.
    bool Has(uint64_t at, uint64_t length) const { return at <= m_size && length <= m_size - at; }
    bool U16(uint64_t at, uint16_t* v) const {
        if (!Has(at, 2)) return false;
        *v = uint16_t(m_head[at] | m_head[at + 1] << 8);
        return true;
    }
    bool U32(uint64_t at, uint32_t* v) const {
        if (!Has(at, 4)) return false;
        *v = uint32_t(m_head[at]) | uint32_t(m_head[at + 1]) << 8 | uint32_t(m_head[at + 2]) << 16 |
             uint32_t(m_head[at + 3]) << 24;
        return true;
    }
    bool U64(uint64_t at, uint64_t* v) const {
        uint32_t lo = 0, hi = 0;
        // The high half is read only after the low half succeeded; on failure *v keeps its old
        // value.
        if (!U32(at, &lo) || !U32(at + 4, &hi)) return false;
        *v = uint64_t(hi) << 32 | lo;
        return true;
    }

private:
    const uint8_t* m_head;
    uint64_t m_size;
};

// Returns false so that a checker can store the reason and leave in one statement; why may be
// null.
bool Refuse(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

// A part of `length` bytes at `offset` lies inside a file of `size` bytes.
bool InFile(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

constexpr uint16_t kPeDllFlag = 0x2000;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint64_t kPeSectionSize = 40;
constexpr uint64_t kPeFileHeaderSize = 24;  // signature and COFF header

bool CheckPe(uint16_t machine, const HeadReader& r, uint64_t fileSize, std::string* why) {
    uint16_t magic = 0;
    uint32_t offset = 0, signature = 0;
    if (!r.U16(0, &magic) || magic != 0x5A4D) return Refuse(why, "not a DLL (no MZ signature)");
    // The four bytes at 60 hold the position of the PE signature, from which the later header
    // fields are counted.
    if (!r.U32(60, &offset) || !r.U32(offset, &signature) || signature != 0x00004550)
        return Refuse(why, "not a DLL (no PE header)");
    uint16_t fileMachine = 0, sections = 0, optionalSize = 0, characteristics = 0, optionalMagic = 0;
    if (!r.U16(offset + 4, &fileMachine) || !r.U16(offset + 6, &sections) || !r.U16(offset + 20, &optionalSize) ||
        !r.U16(offset + 22, &characteristics))
        return Refuse(why, "the PE header is cut short");
    if (fileMachine != machine) return Refuse(why, "a DLL for another machine");
    if (!(characteristics & kPeDllFlag)) return Refuse(why, "a program, not a DLL");
    const uint64_t optional = uint64_t{offset} + kPeFileHeaderSize;
    uint32_t headersSize = 0;
    // The headers' size is a four-byte field at 60 of the optional header, hence the minimum of 64
    // bytes.
    if (optionalSize < 64 || !r.U16(optional, &optionalMagic) || !r.U32(optional + 60, &headersSize))
        return Refuse(why, "the optional header is cut short");
    if (optionalMagic != kPe32PlusMagic) return Refuse(why, "not a 64-bit DLL");
    const uint64_t table = optional + optionalSize;
    // The section table is read below, so it must lie in the given bytes; this also lets the loop
    // ignore the results of its reads. The headers' total size is only compared with the file.
    if (!r.Has(table, uint64_t{sections} * kPeSectionSize) || !InFile(0, headersSize, fileSize))
        return Refuse(why, "the file ends inside its headers");
    for (uint16_t i = 0; i < sections; ++i) {
        uint32_t rawSize = 0, rawOffset = 0;
        r.U32(table + i * kPeSectionSize + 16, &rawSize);
        r.U32(table + i * kPeSectionSize + 20, &rawOffset);
        // A section without raw data, such as one zero-filled in memory, takes no room in the
        // file, so its offset is not tested.
        if (rawSize > 0 && !InFile(rawOffset, rawSize, fileSize))
            return Refuse(why, "the file ends before one of its sections");
    }
    return true;
}

constexpr uint16_t kElfSharedObject = 3;  // ET_DYN
constexpr uint32_t kElfLoad = 1;          // PT_LOAD
constexpr uint64_t kElfHeaderSize = 64;

bool CheckElf(uint16_t machine, const HeadReader& r, uint64_t fileSize, std::string* why, const uint8_t* head) {
    if (!r.Has(0, kElfHeaderSize) || std::memcmp(head,
                                                 "\x7F"
                                                 "ELF",
                                                 4) != 0)
        return Refuse(why, "not a shared object (no ELF header)");
    // Byte 4 is the class (2 for 64-bit) and byte 5 the data encoding (1 for little-endian), which
    // the fixed offsets and HeadReader depend on.
    if (head[4] != 2 || head[5] != 1) return Refuse(why, "not a 64-bit little-endian shared object");
    uint16_t type = 0, fileMachine = 0, phSize = 0, phCount = 0, shSize = 0, shCount = 0;
    uint64_t phOffset = 0, shOffset = 0;
    // These reads cannot fail, since the full 64-byte header was established above.
    r.U16(16, &type);
    r.U16(18, &fileMachine);
    r.U64(32, &phOffset);
    r.U64(40, &shOffset);
    r.U16(54, &phSize);
    r.U16(56, &phCount);
    r.U16(58, &shSize);
    r.U16(60, &shCount);
    if (type != kElfSharedObject) return Refuse(why, "not a shared object");
    if (fileMachine != machine) return Refuse(why, "a shared object for another machine");
    // A 64-bit program header takes 56 bytes; larger entries are accepted because the loop steps
    // by phSize.
    if (phCount == 0 || phSize < 56 || !r.Has(phOffset, uint64_t{phCount} * phSize))
        return Refuse(why, "the file ends inside its program headers");
    // Section headers are never read here, so they may lie beyond the given bytes as long as the
    // file holds them.
    if (shCount > 0 && !InFile(shOffset, uint64_t{shCount} * shSize, fileSize))
        return Refuse(why, "the file ends before its section headers");
    for (uint16_t i = 0; i < phCount; ++i) {
        const uint64_t at = phOffset + uint64_t{i} * phSize;
        uint32_t segmentType = 0;
        uint64_t offset = 0, length = 0;
        r.U32(at, &segmentType);
        r.U64(at + 8, &offset);
        // This is the segment's size in the file; its size in memory may be larger and is not
        // compared.
        r.U64(at + 32, &length);
        if (segmentType == kElfLoad && !InFile(offset, length, fileSize))
            return Refuse(why, "the file ends before one of its segments");
    }
    return true;
}

}  // namespace

bool NativeImage_Check(NativeImageKind kind, uint16_t machine, const uint8_t* head, uint64_t headSize,
                       uint64_t fileSize, std::string* why) {
    if (!head || headSize > fileSize) return Refuse(why, "no file");
    const HeadReader r(head, headSize);
    return kind == NATIVE_IMAGE_PE ? CheckPe(machine, r, fileSize, why) : CheckElf(machine, r, fileSize, why, head);
}
