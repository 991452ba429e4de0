/*
 * Converts script values to a binary stream and back, and that stream to and from the hex text
 * that scripts see. Writing produces one format; reading accepts older ones too, chosen by the
 * encoding that DsText_Encoding derives from a container's header number. Each value is a 4-byte
 * kind followed by a payload that depends on the kind, and arrays recurse up to
 * DS_TEXT_MAX_NESTING. Lengths and counts are checked against the bytes left before memory is
 * reserved for them. Containers read through DsValueBatch, which holds either a complete set of
 * values or none.
 */
#include "library/ds/DsText.h"

#include <cstring>

#include <cstdio>

#include "vm/VMOutput.h"
#include "core/GCBarrier.h"

namespace {

// "Attempting to WriteValue/ReadValue for unsupported type %d" on the
// secondary debug output.
void UnsupportedKind(bool writing, int kind) {
    char line[96];
    std::snprintf(line, sizeof line, "Attempting to %s for unsupported type %d\n", writing ? "WriteValue" : "ReadValue",
                  kind);
    VMOutput_Debug(line);
}

bool IsSafeBareKind(uint32_t kind) {
    // Kinds whose zero payload is a valid value of that kind.
    switch (kind) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_UNDEFINED:
    case VALUE_NULL:
    case VALUE_REF: return true;
    default: return false;
    }
}

void WriteValue(MemoryValueStream& s, const RValue* v, int depth, bool* capped) {
    const uint32_t kind = RValue_GetKind(v);
    s.WriteInt32(static_cast<int32_t>(kind));
    switch (kind) {
    case VALUE_REAL:
    // Booleans share the double payload of reals.
    case VALUE_BOOL: s.WriteDouble(v->real); return;
    case VALUE_UNDEFINED: return;
    case VALUE_STRING: {
        const char* text = (v->str && v->str->text) ? v->str->text : "";
        // The length comes from strlen, so a null string is written as an empty one.
        const size_t n = std::strlen(text);
        s.WriteInt32(static_cast<int32_t>(n));
        s.WriteBytes(text, n);
        return;
    }
    case VALUE_ARRAY: {
        const ValueArray* a = v->arr;
        if (!a || depth >= DS_TEXT_MAX_NESTING) {
            // Written as an empty array; the cut is reported once per value.
            if (a) *capped = true;
            // A zero count keeps the stream readable past the cut: the reader sees an empty array
            // and goes on with the next value.
            s.WriteInt32(0);
            return;
        }
        s.WriteInt32(a->length);
        for (int32_t i = 0; i < a->length; ++i) WriteValue(s, &a->values[i], depth + 1, capped);
        return;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: s.WriteUInt64(v->bits); return;
    case VALUE_INT32: s.WriteInt32(v->v32); return;
    default:
        // The kind is already written and no payload follows. ReadValueAt likewise consumes only
        // the kind of an unsupported value in the current encoding, so the two stay in step.
        UnsupportedKind(true, static_cast<int>(v->kind));
        return;
    }
}

bool ReadString(MemoryValueStream& s, RValue* out) {
    int32_t n = 0;
    if (!s.ReadInt32(&n)) return false;
    std::string text;
    // A zero or negative length reads as an empty string.
    if (n > 0) {
        // Checked before the resize, so a false length cannot cause a huge allocation.
        if (uint64_t(n) > s.Remaining()) return false;
        text.resize(size_t(n));
        if (!s.ReadBytes(text.data(), size_t(n))) return false;
    }
    RValue_InitString(out, text.c_str());
    out->flags = 0;
    return true;
}

// Declared ahead because arrays and values read each other recursively.
bool ReadValueAt(MemoryValueStream& s, int encoding, RValue* out, int depth);

// count elements into a new array held by *out.
bool ReadElements(MemoryValueStream& s, int encoding, RValue* out, int32_t count, int depth) {
    if (depth >= DS_TEXT_MAX_NESTING) return false;
    if (count < 0) count = 0;
    // Every element takes at least its 4-byte kind.
    if (uint64_t(count) * 4 > s.Remaining()) return false;
    ValueArray* a = ValueArray_Create();
    if (!a) return false;
    // Attached to out before the elements are read, so that on failure the caller's free of out
    // also releases the half-filled array.
    out->arr = a;
    out->flags = 0;
    out->kind = VALUE_ARRAY;
    if (count > 0 && !ValueArray_Reserve(a, count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        RValue element = RValue_MakeUndefined();
        bool ok = ReadValueAt(s, encoding, &element, depth + 1);
        if (ok) ok = a->Push(&element);
        // The local hold on the element is dropped whether or not the push worked.
        RValue_Free(&element);
        if (!ok) return false;
    }
    return true;
}

// An int32 row count, then that many rows (int32 length and values), as an
// array of arrays.
bool ReadRows(MemoryValueStream& s, int encoding, RValue* out, int32_t rows, int depth) {
    if (depth >= DS_TEXT_MAX_NESTING) return false;
    if (rows < 0) rows = 0;
    // Every row takes at least its 4-byte length.
    if (uint64_t(rows) * 4 > s.Remaining()) return false;
    ValueArray* a = ValueArray_Create();
    if (!a) return false;
    out->arr = a;
    out->flags = 0;
    out->kind = VALUE_ARRAY;
    for (int32_t r = 0; r < rows; ++r) {
        int32_t length = 0;
        if (!s.ReadInt32(&length)) return false;
        RValue row = RValue_MakeUndefined();
        // A row counts as a nesting level of its own, so its values are read two levels below the
        // outer array.
        bool ok = ReadElements(s, encoding, &row, length, depth + 1);
        if (ok) ok = a->Push(&row);
        RValue_Free(&row);
        if (!ok) return false;
    }
    return true;
}

// A false return means the text ran out or an array nested too deep, and out may then hold a
// partial array for the caller to free. A true return with out undefined means the value was
// skipped.
bool ReadValueAt(MemoryValueStream& s, int encoding, RValue* out, int depth) {
    *out = RValue_MakeUndefined();
    int32_t word = 0;
    if (!s.ReadInt32(&word)) return false;
    // Container marks are never taken from a text: only the kind is read.
    const uint32_t kind = static_cast<uint32_t>(word) & RVALUE_KIND_MASK;

    if (encoding == DS_ENCODING_LEGACY) {
        // Kind, number and text, all three always present.
        double d = 0;
        if (!s.ReadDouble(&d)) return false;
        RValue text = RValue_MakeUndefined();
        // The text has to be consumed even for a number, or the next value would start at the
        // wrong byte.
        if (!ReadString(s, &text)) return false;
        if (kind == VALUE_STRING) {
            *out = text;
            // The string now belongs to out, so text must not be freed on this path.
            return true;
        }
        RValue_Free(&text);
        if (kind == VALUE_REAL || kind == VALUE_BOOL) {
            out->real = d;
            out->kind = kind;
        }
        return true;
    }

    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: {
        // Encoding 2 stores no payload for a boolean; it leaves the switch and becomes a zero
        // value in the bare-kind branch below.
        if (encoding == 2 && kind == VALUE_BOOL) break;
        double d = 0;
        if (!s.ReadDouble(&d)) return false;
        out->real = d;
        out->kind = kind;
        return true;
    }
    case VALUE_STRING: return ReadString(s, out);
    case VALUE_ARRAY: {
        int32_t n = 0;
        if (!s.ReadInt32(&n)) return false;
        if (encoding == 2) return ReadRows(s, encoding, out, n, depth);
        // In encoding 3 a single row stands for a flat array: row count 1 and length 3 give three
        // elements, while row count 2 gives an array of two arrays.
        if (encoding == 3 && n != 1) return ReadRows(s, encoding, out, n, depth);
        if (encoding == 3) {
            int32_t length = 0;
            if (!s.ReadInt32(&length)) return false;
            return ReadElements(s, encoding, out, length, depth);
        }
        return ReadElements(s, encoding, out, n, depth);
    }
    default: break;
    }

    if (encoding == 2) {
        // Any other kind carries no payload in this format.
        if (IsSafeBareKind(kind)) {
            out->bits = 0;
            out->kind = kind;
        }
        return true;
    }
    switch (kind) {
    case VALUE_PTR:
        // A raw address from a text names nothing in this process.
        {
            uint64_t bits = 0;
            // The 8 bytes are consumed to keep the position right, then dropped, so out stays
            // undefined.
            return s.ReadUInt64(&bits);
        }
    case VALUE_INT64:
    case VALUE_REF: {
        uint64_t bits = 0;
        if (!s.ReadUInt64(&bits)) return false;
        out->bits = bits;
        out->kind = kind;
        return true;
    }
    case VALUE_INT32: {
        int32_t i = 0;
        if (!s.ReadInt32(&i)) return false;
        // Clears the whole payload first, since the next line sets only its 32-bit member.
        out->bits = 0;
        out->v32 = i;
        out->kind = kind;
        return true;
    }
    case VALUE_UNDEFINED: return true;
    default:
        UnsupportedKind(false, static_cast<int>(word));
        // Not treated as a failure: the value stays undefined and reading continues right after
        // the kind.
        return true;
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// However many nested arrays were cut, one value gives one message.
void DsText_WriteValue(MemoryValueStream& s, const RValue* v) {
    bool capped = false;
    WriteValue(s, v, 0, &capped);
    if (!capped) return;
    char line[96];
    std::snprintf(line, sizeof line, "Attempting to WriteValue for an array nested deeper than %d levels\n",
                  DS_TEXT_MAX_NESTING);
    VMOutput_Debug(line);
}

bool DsText_ReadValue(MemoryValueStream& s, int encoding, RValue* out) {
    if (ReadValueAt(s, encoding, out, 0)) return true;
    // Releases what a failed read left behind, so callers get either a whole value or undefined.
    RValue_Free(out);
    *out = RValue_MakeUndefined();
    return false;
}

// With base 100, header 101 gives 2, 102 gives 3 and 103 the current encoding; 203 gives -1. The
// legacy flag overrides the choice, but only for a header that is valid.
int DsText_Encoding(int32_t header, int32_t base, bool legacy) {
    if (header != base + 1 && header != base + 2 && header != base + 3) return -1;
    if (legacy) return DS_ENCODING_LEGACY;
    if (header == base + 1) return 2;
    if (header == base + 2) return 3;
    return DS_ENCODING_CURRENT;
}

std::string DsText_ToHex(const MemoryValueStream& s) {
    static const char kDigits[] = "0123456789ABCDEF";
    const std::vector<uint8_t>& bytes = s.Bytes();
    std::string out;
    out.resize(bytes.size() * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // High half first, matching DsText_FromHex: the byte 0x2F becomes "2F".
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return out;
}

void DsText_FromHex(const char* text, MemoryValueStream& s) {
    std::vector<uint8_t>& bytes = s.Bytes();
    bytes.clear();
    s.Rewind();
    if (!text) return;
    // Stops without an error at a lone last digit or the first character that is not hex. The
    // stream is then merely shorter, and later reads run into its end.
    for (const char* p = text; p[0] && p[1]; p += 2) {
        const int hi = HexDigit(p[0]);
        const int lo = HexDigit(p[1]);
        if (hi < 0 || lo < 0) break;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
}

void DsText_SetResult(RValue* result, const MemoryValueStream& s) {
    const std::string hex = DsText_ToHex(s);
    RValue_SetString(result, hex.c_str());
    result->flags = 0;
}

DsValueBatch::~DsValueBatch() { Release(); }

void DsValueBatch::Release() {
    for (RValue& v : m_values) RValue_Free(&v);
    m_values.clear();
}

bool DsValueBatch::Read(MemoryValueStream& s, int encoding, int64_t n) {
    Release();
    // Every value takes at least its 4-byte kind.
    if (n < 0 || uint64_t(n) * 4 > s.Remaining()) return false;
    m_values.reserve(size_t(n));
    for (int64_t i = 0; i < n; ++i) {
        RValue v = RValue_MakeUndefined();
        if (!DsText_ReadValue(s, encoding, &v)) {
            // The failed value was already released by DsText_ReadValue; this drops the ones read
            // before it.
            Release();
            return false;
        }
        // The plain struct copy hands the value to the vector, so v is not freed here; Release
        // does that later.
        m_values.push_back(v);
    }
    return true;
}

// Lets a container decide whether it needs a proxy before it copies the values in.
bool DsValueBatch::AnyTraced() const {
    for (const RValue& v : m_values)
        if (RValueKind_IsTraced(RValue_GetKind(&v))) return true;
    return false;
}
