/*
 * Stores script values as little-endian bytes in a block that stays fixed, grows on writes or
 * wraps round at its end, depending on the buffer's type. Write and Read first align the cursor,
 * then encode or decode one value there; Peek and Poke take an offset and leave the cursor alone.
 * Writes raise m_usedSize, which is held within m_size. Growth goes through Resize, which moves
 * the data to a new block, so a pointer taken from m_data is stale afterwards. A wrapping buffer
 * also keeps m_alignPhase, which carries the alignment position over from earlier passes through
 * the block.
 */
#include "io/buffer/Buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/MemoryManager.h"
#include "vm/ArgReaders.h"
#include "vm/Values.h"

namespace {

// DataTypeValid accepts 1 up to this value, so a type numbered above BUFFER_TEXT is refused until
// this limit moves.
constexpr int32_t kMaxDataType = BUFFER_TEXT;

bool DataTypeValid(int32_t t) { return t >= 1 && t <= kMaxDataType; }

// One value encoded for a write: small values in `bytes`, texts in place.
struct Encoded {
    uint8_t bytes[8];
    // Points into this struct's own `bytes` or at the text got from the script value. A copy of
    // the struct would still point at the first one's bytes.
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

// Encodes a script value as `dataType` stores it; false for an unknown type.
bool EncodeValue(int32_t dataType, const RValue* value, Encoded* out) {
    // Stores the low n bytes, lowest first, whatever the host's byte order: 0x1234 in two bytes
    // becomes 34 12.
    auto put = [out](uint64_t bits, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) out->bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
        out->data = out->bytes;
        out->length = n;
    };
    switch (dataType) {
    case BUFFER_U8:
    // Numbers outside the type's range keep their low byte: 300 is stored as 44, and -1 as 255.
    case BUFFER_S8: put(static_cast<uint32_t>(ZBGetInt32(value, 0)), 1); return true;
    case BUFFER_U16: put(ZBGetUint32(value, 0), 2); return true;
    case BUFFER_S16: put(static_cast<uint32_t>(ZBGetInt32(value, 0)), 2); return true;
    case BUFFER_U32: put(ZBGetUint32(value, 0), 4); return true;
    case BUFFER_S32: put(static_cast<uint32_t>(ZBGetInt32(value, 0)), 4); return true;
    case BUFFER_F16: put(Half_FromFloat(ZBGetReal(value, 0)), 2); return true;
    case BUFFER_F32: {
        float f = ZBGetFloat(value, 0);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put(bits, 4);
        return true;
    }
    case BUFFER_F64: {
        double d = ZBGetReal(value, 0);
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        put(bits, 8);
        return true;
    }
    case BUFFER_BOOL: put(ZBGetBool(value, 0) ? 1u : 0u, 1); return true;
    case BUFFER_U64: put(static_cast<uint64_t>(RValue_ToInt64(value)), 8); return true;
    case BUFFER_STRING:
    case BUFFER_TEXT: {
        const char* text = ZBGetString(value, 0);
        if (!text) return false;
        out->data = reinterpret_cast<const uint8_t*>(text);
        // A string takes its terminator along and a text does not: "abc" fills 4 bytes as
        // BUFFER_STRING and 3 as BUFFER_TEXT.
        out->length = static_cast<uint32_t>(std::strlen(text)) + (dataType == BUFFER_STRING ? 1u : 0u);
        return true;
    }
    default: return false;
    }
}

void SetNumber(RValue* result, double d) {
    RValue_Free(result);
    *result = RValue_MakeReal(d);
}

// Decodes n little-endian bytes of a fixed-size type into *result.
void DecodeValue(int32_t dataType, const uint8_t* b, RValue* result) {
    uint64_t bits = 0;
    const int32_t n = Buffer_DataTypeSize(dataType);
    for (int32_t i = 0; i < n; ++i) bits |= uint64_t(b[i]) << (8 * i);
    RValue_Free(result);
    switch (dataType) {
    case BUFFER_U8: *result = RValue_MakeInt32(static_cast<int32_t>(bits & 0xFF)); break;
    // The narrowing cast restores the sign: byte 0xFF comes back as -1, where BUFFER_U8 gives 255.
    case BUFFER_S8: *result = RValue_MakeInt32(static_cast<int8_t>(bits & 0xFF)); break;
    case BUFFER_U16: *result = RValue_MakeInt32(static_cast<int32_t>(bits & 0xFFFF)); break;
    case BUFFER_S16: *result = RValue_MakeInt32(static_cast<int16_t>(bits & 0xFFFF)); break;
    // Values above 2147483647 do not fit a signed 32-bit number, hence the 64-bit result.
    case BUFFER_U32: *result = RValue_MakeInt64(static_cast<int64_t>(bits & 0xFFFFFFFFu)); break;
    case BUFFER_S32: *result = RValue_MakeInt32(static_cast<int32_t>(static_cast<uint32_t>(bits))); break;
    case BUFFER_F16: {
        uint32_t f = Half_ToFloat(static_cast<uint16_t>(bits));
        float v;
        std::memcpy(&v, &f, 4);
        *result = RValue_MakeReal(v);
        break;
    }
    case BUFFER_F32: {
        uint32_t f = static_cast<uint32_t>(bits);
        float v;
        std::memcpy(&v, &f, 4);
        *result = RValue_MakeReal(v);
        break;
    }
    case BUFFER_F64: {
        double v;
        std::memcpy(&v, &bits, 8);
        *result = RValue_MakeReal(v);
        break;
    }
    case BUFFER_BOOL: *result = RValue_MakeInt32(static_cast<int32_t>(bits & 0xFF)); break;
    case BUFFER_U64: *result = RValue_MakeInt64(static_cast<int64_t>(bits)); break;
    default: *result = RValue_MakeReal(0); break;
    }
}

// Text from `start` up to the first 0 byte or the end; its length.
uint32_t TextLength(const uint8_t* data, uint32_t start, uint32_t size) {
    uint32_t i = start;
    while (i < size && data[i] != 0) ++i;
    return i - start;
}

void SetText(RValue* result, const uint8_t* bytes, uint32_t length) {
    // The bytes in the buffer need not end in a 0, so a terminated copy is made for
    // RValue_InitString.
    std::string text(reinterpret_cast<const char*>(bytes), length);
    RValue_Free(result);
    RValue_InitString(result, text.c_str());
    result->flags = 0;
}

// x reduced into [0, n) (n > 0), for any sign.
int64_t Wrap64(int64_t x, int64_t n) {
    // The remainder takes the sign of x, so a negative one is lifted by n: -3 with n = 8 gives 5.
    int64_t r = x % n;
    return r < 0 ? r + n : r;
}

}  // namespace

// ---- free helpers ------------------------------------------------------------

int32_t Buffer_DataTypeSize(int32_t dataType) {
    switch (dataType) {
    case BUFFER_U8:
    case BUFFER_S8:
    case BUFFER_BOOL: return 1;
    case BUFFER_U16:
    case BUFFER_S16:
    case BUFFER_F16: return 2;
    case BUFFER_U32:
    case BUFFER_S32:
    case BUFFER_F32: return 4;
    case BUFFER_F64:
    case BUFFER_U64: return 8;
    // Texts have no fixed size and give 0 like unknown types. Peek relies on this: with 0 its
    // range check tests just the start of a text.
    default: return 0;
    }
}

// Gives the next power of two from 1 to 1024: 0 becomes 1, 3 becomes 4, and 5000 becomes 1024. The
// address and cursor masks elsewhere work only with a power of two.
uint32_t Buffer_RoundAlignment(uint32_t alignment) {
    uint32_t a = 1;
    while (a < alignment && a < 1024) a <<= 1;
    return a;
}

// Returns the bit pattern of a 32-bit float, not its number; DecodeValue copies the bits into a
// float.
uint32_t Half_ToFloat(uint16_t half) {
    const uint32_t sign = uint32_t(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    // The top exponent stays the top exponent, so infinities stay infinite and a NaN keeps its
    // mantissa bits.
    if (exponent == 0x1F) return sign | 0x7F800000u | (mantissa << 13);
    // The exponent bias goes from 15 to 127, a difference of 112: 0x3C00 has exponent 15, which
    // becomes 127, the pattern of 1.0.
    if (exponent != 0) return sign | ((exponent + 112) << 23) | (mantissa << 13);
    if (mantissa == 0) return sign;
    // Subnormal: normalise.
    uint32_t e = 113;
    // Shifts until the leading 1 reaches the implicit bit's place, lowering the exponent by one
    // per shift. 0x0001 needs ten shifts, so e goes from 113 to 103, which is 2^-24.
    while ((mantissa & 0x400u) == 0) {
        mantissa <<= 1;
        --e;
    }
    mantissa &= 0x3FFu;
    return sign | (e << 23) | (mantissa << 13);
}

uint16_t Half_FromFloat(double value) {
    const float f = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    // A NaN of whatever payload becomes one quiet NaN pattern, keeping its sign.
    if (magnitude > 0x7F800000u) return sign | 0x7E00u;
    if (magnitude == 0x7F800000u) return sign | 0x7C00u;
    if (magnitude >= 0x38800000u) {  // 2^-14 and above: normal binary16
        const uint32_t rounded = magnitude + 0x1000u;  // half a unit of the last kept place
        // Takes 112 off the exponent and drops 13 mantissa bits; 1.0 (0x3F800000) gives 0x3C00. A
        // carry from the rounding moves on into the exponent by itself.
        const uint32_t h = (rounded - 0x38000000u) >> 13;
        // Rounding can pass the largest finite half: 65519 still gives 65504, but 65520 reaches
        // 0x7C00 and becomes infinity.
        if (h >= 0x7C00u) return sign | 0x7C00u;
        return static_cast<uint16_t>(sign | h);
    }
    // Subnormal range: units of 2^-24, rounded half away from zero.
    const double units = std::fabs(static_cast<double>(f)) * 16777216.0;
    // Rounding up to 1024 units gives 0x0400, which is the smallest normal half, so that case
    // needs no extra step.
    const uint32_t h = static_cast<uint32_t>(std::floor(units + 0.5));
    return static_cast<uint16_t>(sign | h);
}

// ---- construction ------------------------------------------------------------

CBuffer::CBuffer(int32_t size, uint32_t type, uint32_t alignment) {
    m_type = type;
    m_alignment = Buffer_RoundAlignment(alignment);
    const uint32_t n = size < 0 ? 0u : static_cast<uint32_t>(size);
    // The extra m_alignment bytes leave room to move the start up to an aligned address and still
    // have n bytes behind it.
    const uint64_t block = uint64_t(n) + m_alignment;
    m_rawBlock = static_cast<uint8_t*>(MEM_ALLOC(block));
    // The size is recorded only once the block exists, so a failed allocation does not announce
    // bytes that are not there.
    if (!m_rawBlock) return;
    m_blockSize = static_cast<uint32_t>(block);
    const uintptr_t address = reinterpret_cast<uintptr_t>(m_rawBlock);
    // Rounds the address up to a multiple of the alignment: with 16, an address ending in 0x8
    // moves up by 8 bytes.
    m_data = reinterpret_cast<uint8_t*>((address + m_alignment - 1) & ~uintptr_t(m_alignment - 1));
    m_size = n;
    m_ownsMemory = true;
}

CBuffer::~CBuffer() { FreeStorage(); }

void CBuffer::FreeStorage() {
    // The block is freed by its raw start, since m_data may lie some bytes further in. Memory that
    // the buffer does not own is left to its owner.
    if (m_ownsMemory && m_rawBlock) MEM_FREE(m_rawBlock);
    m_rawBlock = nullptr;
    m_data = nullptr;
    m_size = 0;
    m_blockSize = 0;
    m_usedSize = 0;
}

void Buffer_InitOverMemory(CBuffer* buffer, void* memory, int32_t size, uint32_t type, uint32_t alignment,
                           bool ownsMemory) {
    // Must come before the fields change: m_ownsMemory still describes the old block here and
    // decides whether that block is freed.
    buffer->FreeStorage();
    buffer->m_alignment = Buffer_RoundAlignment(alignment);
    buffer->m_type = type;
    buffer->m_rawBlock = static_cast<uint8_t*>(memory);
    // The given memory is used from its first byte, without moving to an aligned address. The
    // alignment then applies to offsets within the buffer.
    buffer->m_data = static_cast<uint8_t*>(memory);
    buffer->m_size = size < 0 ? 0u : static_cast<uint32_t>(size);
    buffer->m_blockSize = buffer->m_size + buffer->m_alignment;
    buffer->m_ownsMemory = ownsMemory;
    buffer->m_cursor = 0;
    // Bytes already in the memory do not count as used. Until something raises the mark, CopyTo
    // with requireUsed copies nothing from this buffer.
    buffer->m_usedSize = 0;
    buffer->m_alignPhase = 0;
    buffer->m_refCount = 0;
}

CBuffer* Buffer_NewOverMemory(void* memory, int32_t size, uint32_t type, uint32_t alignment, bool ownsMemory) {
    CBuffer* buffer = new CBuffer();
    Buffer_InitOverMemory(buffer, memory, size, type, alignment, ownsMemory);
    return buffer;
}

void CBuffer::TouchUsed(uint64_t end) {
    // `end` is one past the last byte written. The mark rises but is not lowered by a smaller end;
    // the second test cuts it back if m_size has become smaller.
    if (end > m_usedSize) m_usedSize = static_cast<uint32_t>(end < m_size ? end : m_size);
    if (m_usedSize > m_size) m_usedSize = m_size;
}

// ---- cursor --------------------------------------------------------------------

bool CBuffer::AlignCursor(bool forWrite) {
    const uint64_t a = m_alignment;
    // Rounds up the position counted with the phase, then takes the phase off again. With
    // alignment 4, cursor 5 moves to 8 at phase 0, but to 6 at phase 2, because 6 + 2 is the
    // multiple of 4.
    uint64_t c = ((uint64_t(m_cursor) + m_alignPhase + a - 1) & ~(a - 1)) - m_alignPhase;
    if (c > 0xFFFFFFFFu) c = 0xFFFFFFFFu;
    m_cursor = static_cast<uint32_t>(c);
    if (m_cursor < m_size) return true;
    if (m_type == BUFFER_WRAP) {
        if (m_size == 0) return false;
        const uint64_t passes = m_cursor / m_size;
        // Passing the end shifts alignment when m_size is no multiple of it: with size 10 and
        // alignment 4, one pass sets the phase to 2, so cursor 0 counts as position 10.
        m_alignPhase = static_cast<uint32_t>((m_alignPhase + (passes % a) * (m_size % a)) % a);
        m_cursor = static_cast<uint32_t>(m_cursor - passes * m_size);
        return true;
    }
    // A growing buffer may be written past its end because Write makes the room afterwards. Reads
    // there fail, and the cursor keeps its aligned position either way.
    return forWrite && m_type == BUFFER_GROW;
}

uint32_t CBuffer::Seek(int32_t base, int32_t offset) {
    switch (base) {
    case BUFFER_SEEK_START:
        // A negative offset goes to the start. An offset beyond the end is kept as it is, and the
        // next aligned access deals with it.
        m_cursor = offset < 0 ? 0u : static_cast<uint32_t>(offset);
        m_alignPhase = 0;
        break;
    case BUFFER_SEEK_RELATIVE: {
        int64_t p = int64_t(m_cursor) + offset;
        if (m_type == BUFFER_WRAP) {
            if (m_size == 0) {
                p = 0;
            } else {
                const int64_t a = m_alignment;
                const int64_t s = m_size;
                if (p < 0) {
                    // Counts the block lengths needed to bring p to 0 or above, rounded up: with
                    // size 10, both -1 and -10 need one, giving 9 and 0. The phase is moved back
                    // by the same number of passes.
                    const int64_t passes = (-p + s - 1) / s;
                    m_alignPhase = static_cast<uint32_t>(Wrap64(int64_t(m_alignPhase) - (passes % a) * (s % a), a));
                    p += passes * s;
                }
                if (p >= s) {
                    const int64_t passes = p / s;
                    m_alignPhase = static_cast<uint32_t>((m_alignPhase + (passes % a) * (s % a)) % a);
                    p -= passes * s;
                }
            }
        } else {
            // Outside wrapping buffers the cursor stops at 0 but may go past m_size, where a
            // growing buffer can still be written.
            if (p < 0) p = 0;
            if (p > 0xFFFFFFFFll) p = 0xFFFFFFFFll;
        }
        m_cursor = static_cast<uint32_t>(p);
        break;
    }
    case BUFFER_SEEK_END: {
        // The offset counts backwards from the end: with size 10, 3 gives cursor 7. Negative
        // offsets give the end itself, and those above the size give 0.
        const uint32_t back = offset < 0 ? 0u : (static_cast<uint32_t>(offset) < m_size ? uint32_t(offset) : m_size);
        m_cursor = m_size - back;
        m_alignPhase = 0;
        break;
    }
    default: break;
    }
    return m_cursor;
}

// ---- typed write and read --------------------------------------------------------

int32_t CBuffer::Write(int32_t dataType, const RValue* value) {
    // Alignment comes before the checks, so a write refused for its type or value still leaves the
    // cursor aligned.
    const bool aligned = AlignCursor(true);
    if (!DataTypeValid(dataType)) return BUFFER_ERROR;
    Encoded e;
    if (!EncodeValue(dataType, value, &e)) return BUFFER_ERROR;
    if (!aligned) return BUFFER_NO_ROOM;
    const uint64_t end = uint64_t(m_cursor) + e.length;
    if (end > m_size) {
        if (m_type == BUFFER_GROW) {
            if (end > BUFFER_MAX_SIZE) return BUFFER_ERROR;
            // Doubles from the present size, or from 4 when empty, until the value fits: size 10
            // with end 35 becomes 40. Cutting n to the maximum still leaves room, as end was
            // checked against it above.
            uint64_t n = m_size ? m_size : 4;
            while (n < end) n *= 2;
            if (n > BUFFER_MAX_SIZE) n = BUFFER_MAX_SIZE;
            Resize(static_cast<int32_t>(n));
            // Resize reports no failure; an unchanged m_size is the sign that no memory was had.
            if (m_size < end) return BUFFER_ERROR;
            std::memcpy(m_data + m_cursor, e.data, e.length);
            m_cursor = static_cast<uint32_t>(end);
        } else if (m_type == BUFFER_WRAP) {
            uint32_t pos = m_cursor;
            for (uint32_t i = 0; i < e.length; ++i) {
                m_data[pos++] = e.data[i];
                // The value continues at offset 0 when it crosses the end, and the phase moves on
                // by one block length, as AlignCursor does for whole passes.
                if (pos >= m_size) {
                    pos = 0;
                    m_alignPhase = (m_alignPhase + m_size) % m_alignment;
                }
            }
            m_cursor = pos;
        } else {
            return BUFFER_NO_ROOM;
        }
    } else {
        std::memcpy(m_data + m_cursor, e.data, e.length);
        m_cursor = static_cast<uint32_t>(end);
    }
    TouchUsed(m_cursor);
    return BUFFER_OK;
}

int32_t CBuffer::WriteBytes(int32_t dataType, const void* bytes, int32_t count) {
    // Raw bytes go in at the cursor as it stands, without alignment, and only under the type
    // BUFFER_U8.
    if (dataType != BUFFER_U8) return BUFFER_ONLY_U8;
    if (count < 0 || (count > 0 && !bytes)) return BUFFER_ERROR;
    const uint64_t end = uint64_t(m_cursor) + uint64_t(count);
    if (end > m_size) {
        // Unlike Write, this does not wrap: bytes that do not fit are refused whole, in wrapping
        // buffers too.
        if (m_type != BUFFER_GROW) return BUFFER_NO_ROOM;
        if (end > BUFFER_MAX_SIZE) return BUFFER_ERROR;
        // At least doubles, so that a run of small appends does not copy the block each time: size
        // 100 becomes 200 for end 120, and 350 for end 350.
        uint64_t n = uint64_t(m_size) * 2;
        if (n < end) n = end;
        if (n > BUFFER_MAX_SIZE) n = BUFFER_MAX_SIZE;
        Resize(static_cast<int32_t>(n));
        if (m_size < end) return BUFFER_ERROR;
    }
    if (count > 0) std::memcpy(m_data + m_cursor, bytes, static_cast<size_t>(count));
    m_cursor = static_cast<uint32_t>(end);
    TouchUsed(m_cursor);
    return BUFFER_OK;
}

int32_t CBuffer::Read(int32_t dataType, RValue* result) {
    // Makes the result a plain number first, so the error paths can set its `real` field directly
    // and an unknown type reads as 0.
    SetNumber(result, 0);
    if (!AlignCursor(false)) {
        result->real = BUFFER_READ_OUTSIDE;
        return BUFFER_ERROR;
    }
    if (dataType == BUFFER_STRING || dataType == BUFFER_TEXT) {
        // Text stops at the block's end even in a wrapping buffer; it does not continue at offset
        // 0.
        const uint32_t length = TextLength(m_data, m_cursor, m_size);
        SetText(result, m_data + m_cursor, length);
        // Steps over the terminator as well: "ab" read at 0 leaves the cursor at 3.
        m_cursor = static_cast<uint32_t>(uint64_t(m_cursor) + length + 1);
        return BUFFER_OK;
    }
    if (!DataTypeValid(dataType)) return BUFFER_ERROR;
    const uint32_t n = static_cast<uint32_t>(Buffer_DataTypeSize(dataType));
    uint8_t bytes[8];
    if (uint64_t(m_cursor) + n > m_size) {
        if (m_type != BUFFER_WRAP) {
            result->real = BUFFER_READ_OUTSIDE;
            return BUFFER_ERROR;
        }
        // Mirrors the wrapping loop in Write, phase included, so a value split across the end
        // reads back whole.
        uint32_t pos = m_cursor;
        for (uint32_t i = 0; i < n; ++i) {
            bytes[i] = m_data[pos++];
            if (pos >= m_size) {
                pos = 0;
                m_alignPhase = (m_alignPhase + m_size) % m_alignment;
            }
        }
        m_cursor = pos;
    } else {
        std::memcpy(bytes, m_data + m_cursor, n);
        m_cursor += n;
    }
    DecodeValue(dataType, bytes, result);
    return BUFFER_OK;
}

void CBuffer::Peek(int32_t offset, int32_t dataType, RValue* result) {
    // An offset out of range returns with the result untouched, so the caller has to set a default
    // beforehand. An unknown type within range does set 0.
    if (offset < 0) return;
    uint32_t at = static_cast<uint32_t>(offset);
    const uint32_t n = static_cast<uint32_t>(Buffer_DataTypeSize(dataType));
    if (m_type == BUFFER_WRAP) {
        if (m_size == 0) return;
        at %= m_size;
    } else if (uint64_t(at) + n > m_size) {
        return;
    }
    if (dataType == BUFFER_STRING || dataType == BUFFER_TEXT) {
        SetText(result, m_data + at, TextLength(m_data, at, m_size));
        return;
    }
    if (!DataTypeValid(dataType)) {
        SetNumber(result, 0);
        return;
    }
    uint8_t bytes[8];
    // The modulo matters only for wrapping buffers; for the others the range check has already
    // shown that the value fits.
    for (uint32_t i = 0; i < n; ++i) bytes[i] = m_data[(uint64_t(at) + i) % m_size];
    DecodeValue(dataType, bytes, result);
}

void CBuffer::Poke(int32_t offset, int32_t dataType, const RValue* value) {
    if (offset < 0 || !DataTypeValid(dataType)) return;
    uint32_t at = static_cast<uint32_t>(offset);
    if (m_type == BUFFER_WRAP) {
        if (m_size == 0) return;
        at %= m_size;
    }
    Encoded e;
    if (!EncodeValue(dataType, value, &e)) return;
    const uint64_t end = uint64_t(at) + e.length;
    // This check waits for the encoding because the length of a text is not known before. A value
    // that does not fit is dropped whole.
    if (m_type != BUFFER_WRAP && end > m_size) return;
    for (uint32_t i = 0; i < e.length; ++i) m_data[(uint64_t(at) + i) % m_size] = e.data[i];
    // When the value wrapped, `end` lies past m_size and the whole block counts as used.
    TouchUsed(end);
}

// ---- strings and raw blocks -------------------------------------------------------

int32_t CBuffer::WriteString(const char* text) {
    RValue scratch = RValue_MakeUndefined();
    // A null text is stored as the single byte 4 and a terminator, which keeps it distinct from an
    // empty text.
    RValue_InitString(&scratch, text ? text : "\x04");
    const int32_t code = Write(BUFFER_STRING, &scratch);
    RValue_Free(&scratch);
    return code;
}

char* CBuffer::ReadString() {
    RValue scratch = RValue_MakeReal(0);
    Read(BUFFER_STRING, &scratch);
    char* copy = nullptr;
    // After a failed read the scratch value holds a number, and null is returned. The copy has to
    // be made before the scratch value is freed.
    if (RValue_GetKind(&scratch) == VALUE_STRING && scratch.str) copy = String_Duplicate(RValue_GetStringText(&scratch));
    RValue_Free(&scratch);
    return copy;
}

int32_t CBuffer::WriteRaw(const void* bytes, int32_t elementSize, int32_t count) {
    if (!bytes) return 0;
    // Multiplied in 64 bits, since two 32-bit factors can overflow. The return value counts bytes,
    // not elements.
    const int64_t n = int64_t(elementSize) * count;
    if (n <= 0) {
        // Even with no bytes to write, everything before the cursor now counts as used.
        TouchUsed(m_cursor);
        return 0;
    }
    if (n > BUFFER_MAX_SIZE) return 0;
    const uint8_t* src = static_cast<const uint8_t*>(bytes);
    if (m_type == BUFFER_WRAP) {
        if (m_size == 0) return 0;
        uint64_t pos = m_cursor % m_size;
        int64_t left = n;
        while (left > 0) {
            // Copies up to the block's end, then goes on from 0: with size 10 and cursor 8, five
            // bytes go in as 2 and 3, leaving the cursor at 3.
            const int64_t piece = std::min<int64_t>(left, m_size - pos);
            std::memcpy(m_data + pos, src, static_cast<size_t>(piece));
            src += piece;
            left -= piece;
            // Marked after each piece, because a piece that reaches the end makes the whole block
            // used, which the final cursor no longer shows.
            TouchUsed(pos + piece);
            pos = (pos + piece) % m_size;
        }
        m_cursor = static_cast<uint32_t>(pos);
        return static_cast<int32_t>(n);
    }
    int64_t length = n;
    const uint64_t end = uint64_t(m_cursor) + uint64_t(n);
    if (m_type == BUFFER_GROW && end > m_size) {
        if (end > BUFFER_MAX_SIZE) return 0;
        // Grows to just the size needed, without the doubling that Write and WriteBytes do.
        Resize(static_cast<int32_t>(end));
        if (m_size < end) return 0;
    }
    if (m_cursor >= m_size) return 0;
    // A fixed buffer takes what fits and drops the rest; the caller sees this from the smaller
    // return value.
    if (length > int64_t(m_size - m_cursor)) length = m_size - m_cursor;
    std::memcpy(m_data + m_cursor, src, static_cast<size_t>(length));
    m_cursor += static_cast<uint32_t>(length);
    TouchUsed(m_cursor);
    return static_cast<int32_t>(length);
}

int32_t CBuffer::ReadRaw(void* destination, int32_t count) {
    if (!destination || count <= 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(destination);
    if (m_type == BUFFER_WRAP) {
        if (m_size == 0) return 0;
        uint64_t pos = m_cursor % m_size;
        int64_t left = count;
        while (left > 0) {
            // A count larger than the block reads the same bytes again on later passes, so a
            // wrapping read returns the full count.
            const int64_t piece = std::min<int64_t>(left, m_size - pos);
            std::memcpy(out, m_data + pos, static_cast<size_t>(piece));
            out += piece;
            left -= piece;
            pos = (pos + piece) % m_size;
        }
        m_cursor = static_cast<uint32_t>(pos);
        return count;
    }
    if (m_cursor >= m_size) return 0;
    uint32_t length = static_cast<uint32_t>(count);
    // Outside wrapping buffers the read is cut at m_size, and the return value gives the bytes
    // really copied.
    if (length > m_size - m_cursor) length = m_size - m_cursor;
    std::memcpy(out, m_data + m_cursor, length);
    m_cursor += length;
    return static_cast<int32_t>(length);
}

// ---- resize, copies, fill ---------------------------------------------------------

void CBuffer::Resize(int32_t newSize) {
    if (newSize < 0) return;
    const uint32_t n = static_cast<uint32_t>(newSize);
    const uint64_t block = uint64_t(n) + m_alignment;
    // The new block is taken before the old one is released, so a failed allocation leaves the
    // buffer as it was.
    uint8_t* raw = static_cast<uint8_t*>(MEM_ALLOC(block));
    if (!raw) return;
    const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    uint8_t* data = reinterpret_cast<uint8_t*>((address + m_alignment - 1) & ~uintptr_t(m_alignment - 1));
    const uint32_t keep = m_size < n ? m_size : n;
    if (keep && m_data) std::memcpy(data, m_data, keep);
    // Memory belonging to someone else is copied but not freed; from here on the buffer owns its
    // new block.
    if (m_ownsMemory && m_rawBlock) MEM_FREE(m_rawBlock);
    m_rawBlock = raw;
    m_data = data;
    m_ownsMemory = true;
    m_size = n;
    m_blockSize = static_cast<uint32_t>(block);
    // A cursor at or past the new end goes back to the start, and the phase restarts with it.
    if (m_cursor >= n) {
        m_cursor = 0;
        m_alignPhase = 0;
    }
    // Bytes before the cursor count as used even when it got there by a seek.
    if (m_usedSize < m_cursor) m_usedSize = m_cursor;
    if (m_usedSize > n) m_usedSize = n;
}

int64_t Buffer_CopyIn(CBuffer* destination, const void* source, int64_t sourceSize, int64_t sourceOffset,
                      int64_t count, int64_t destinationOffset, bool grow, bool destinationWraps, bool sourceWraps) {
    // Returns -1 when nothing could be copied, otherwise the destination position after the last
    // byte. A source offset at or past the end is refused even for a wrapping source.
    if (!destination || !source || sourceSize <= 0 || sourceOffset >= sourceSize) return -1;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    // A negative count stands for the whole source.
    if (count < 0) count = sourceSize;
    if (sourceWraps) {
        // Offsets past the end were refused above, so this serves the negative ones: -2 in a
        // source of 10 becomes 8.
        sourceOffset = Wrap64(sourceOffset, sourceSize);
    } else {
        if (sourceOffset < 0) sourceOffset = 0;
        if (count > sourceSize - sourceOffset) count = sourceSize - sourceOffset;
    }
    if (destinationOffset < 0 && !destinationWraps) destinationOffset = 0;
    if (grow && destination->m_type == BUFFER_GROW) {
        if (destinationOffset < 0) destinationOffset = 0;
        const int64_t end = destinationOffset + count;
        if (end > int64_t(destination->m_size)) {
            if (end > int64_t(BUFFER_MAX_SIZE)) return -1;
            destination->Resize(static_cast<int32_t>(end));
            if (int64_t(destination->m_size) < end) return -1;
        }
        // The block now holds the full range, so the copy runs straight through.
        destinationWraps = false;
    } else {
        if (destination->m_size == 0) return -1;
        if (destinationWraps) {
            destinationOffset = Wrap64(destinationOffset, destination->m_size);
        } else {
            if (destinationOffset >= int64_t(destination->m_size)) return -1;
            if (count > int64_t(destination->m_size) - destinationOffset) count = destination->m_size - destinationOffset;
        }
    }
    const int64_t dsize = destination->m_size;
    int64_t s = sourceOffset;
    int64_t d = destinationOffset;
    while (count > 0) {
        int64_t piece = count;
        // A piece ends where the source or the destination ends, whichever comes first. A wrapping
        // source of 4 bytes, read from 3 for 6 bytes into ample room, gives pieces of 1, 4 and 1.
        if (sourceWraps && piece > sourceSize - s) piece = sourceSize - s;
        if (piece > dsize - d) piece = dsize - d;
        std::memcpy(destination->m_data + d, src + s, static_cast<size_t>(piece));
        count -= piece;
        s += piece;
        d += piece;
        destination->TouchUsed(uint64_t(d));
        if (sourceWraps && s >= sourceSize) s = 0;
        if (destinationWraps && d >= dsize) d = 0;
        else if (!destinationWraps && d >= dsize) break;
    }
    return d;
}

int64_t Buffer_CopyOut(void* destination, int64_t destinationSize, const void* source, int64_t sourceSize,
                       int64_t sourceOffset, int64_t count, bool sourceWraps) {
    if (!destination || !source || destinationSize <= 0 || sourceSize <= 0) return -1;
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint8_t* src = static_cast<const uint8_t*>(source);
    if (count < 0) count = sourceSize;
    if (!sourceWraps) {
        if (sourceOffset < 0) sourceOffset = 0;
        // An offset past the end is moved to the last byte: offset 20 in a source of 10 copies one
        // byte.
        if (sourceOffset > sourceSize - 1) sourceOffset = sourceSize - 1;
        if (count > sourceSize - sourceOffset) count = sourceSize - sourceOffset;
        if (count > destinationSize) count = destinationSize;
        std::memcpy(out, src + sourceOffset, static_cast<size_t>(count));
        return count;
    }
    int64_t s = Wrap64(sourceOffset, sourceSize);
    // Limits the total to the destination's size, so a wrapping source that repeats cannot
    // overwrite what was just copied.
    if (count > destinationSize) count = destinationSize;
    int64_t d = 0;
    while (count > 0) {
        const int64_t piece = std::min(count, std::min(sourceSize - s, destinationSize - d));
        std::memcpy(out + d, src + s, static_cast<size_t>(piece));
        count -= piece;
        s = (s + piece) % sourceSize;
        d = (d + piece) % destinationSize;
    }
    return d;
}

void CBuffer::CopyTo(int32_t sourceOffset, int32_t count, CBuffer* destination, int32_t destinationOffset,
                     bool requireUsed) {
    if (!destination) return;
    if (requireUsed) {
        // As unsigned numbers, a negative offset lies beyond the used bytes and a negative count
        // asks for the rest. The result decides only whether to copy at all; count is passed on
        // unchanged.
        const uint32_t off = static_cast<uint32_t>(sourceOffset);
        const uint32_t avail = m_usedSize - (off < m_usedSize ? off : m_usedSize);
        const uint32_t n = static_cast<uint32_t>(count) < avail ? static_cast<uint32_t>(count) : avail;
        if (n == 0) return;
    }
    // Buffer_CopyIn checks the type again, so for an empty destination that does not grow, the
    // flag has no effect and nothing is copied.
    const bool grow = destination->m_type == BUFFER_GROW || destination->m_size == 0;
    Buffer_CopyIn(destination, m_data, m_size, sourceOffset, count, destinationOffset, grow,
                  destination->m_type == BUFFER_WRAP, m_type == BUFFER_WRAP);
}

void CBuffer::Fill(int32_t offset, int32_t count, int32_t dataType, const RValue* value) {
    if (m_size == 0 || !DataTypeValid(dataType)) return;
    Encoded e;
    if (!EncodeValue(dataType, value, &e)) return;
    const int64_t n = e.length;
    if (n == 0) return;  // an empty text would never advance
    int64_t total = count < 0 ? int64_t(m_size) : count;
    int64_t position;
    if (m_type == BUFFER_WRAP) {
        // A wrapping buffer takes offsets of either sign, while the others refuse those outside
        // the block and cut the count at the end.
        position = Wrap64(offset, m_size);
    } else {
        if (offset < 0 || uint32_t(offset) >= m_size) return;
        position = offset;
        if (total > int64_t(m_size) - position) total = int64_t(m_size) - position;
    }
    const int64_t a = m_alignment;
    const int64_t end = position + total;
    int64_t done = 0;
    // Starts with a value when the position is aligned, otherwise with zero padding up to the next
    // aligned place.
    bool valueStep = (position % a) == 0 && total >= n;
    // Values and padding take turns: the byte 1 with alignment 4 over 8 bytes gives 1 0 0 0 1 0 0
    // 0. A remainder shorter than one value is left untouched.
    while (total - done >= n) {
        if (valueStep) {
            for (int64_t i = 0; i < n; ++i) m_data[(position + i) % m_size] = e.data[i];
            TouchUsed(uint64_t(((position + n - 1) % m_size) + 1));
            done += n;
            position += n;
            valueStep = false;
        } else {
            // Rounds up to the next aligned position, capped at the end of the range. If the
            // position is aligned already, the padding is empty and the next turn writes a value.
            int64_t next = (position + a - 1) / a * a;
            if (next > end) next = end;
            for (int64_t p = position; p < next; ++p) m_data[p % m_size] = 0;
            if (next > position) TouchUsed(uint64_t(((next - 1) % m_size) + 1));
            done += next - position;
            position = next;
            valueStep = true;
        }
    }
}

// ---- fast buffer --------------------------------------------------------------------

int32_t CBufferFast::Write(int32_t dataType, const RValue* value) {
    // The fast buffer handles single bytes without aligning, growing or wrapping.
    if (dataType != BUFFER_U8) return BUFFER_ONLY_U8;
    if (m_cursor >= m_size) return BUFFER_NO_ROOM;
    // Raised before the cursor moves, so the mark covers the byte about to be written.
    if (m_cursor >= m_usedSize) m_usedSize = m_cursor + 1;
    m_data[m_cursor++] = static_cast<uint8_t>(ZBGetInt32(value, 0));
    return BUFFER_OK;
}

int32_t CBufferFast::Read(int32_t dataType, RValue* result) {
    SetNumber(result, 0);
    if (dataType != BUFFER_U8) return BUFFER_ONLY_U8;
    if (m_cursor >= m_size) return BUFFER_NO_ROOM;
    result->real = m_data[m_cursor++];
    return BUFFER_OK;
}

void CBufferFast::Peek(int32_t offset, int32_t dataType, RValue* result) {
    // Sets 0 first, so an offset out of range reads as 0 here, whereas CBuffer::Peek leaves the
    // result as it was.
    SetNumber(result, 0);
    if (dataType != BUFFER_U8 || offset < 0 || uint32_t(offset) >= m_size) return;
    result->real = m_data[offset];
}

void CBufferFast::Poke(int32_t offset, int32_t dataType, const RValue* value) {
    if (dataType != BUFFER_U8 || offset < 0 || uint32_t(offset) >= m_size) return;
    // The offset is below m_size at this point, so the mark stays within the block without
    // TouchUsed.
    if (uint32_t(offset) + 1 > m_usedSize) m_usedSize = uint32_t(offset) + 1;
    m_data[offset] = static_cast<uint8_t>(ZBGetInt32(value, 0));
}
