// The text forms of the containers (ds_*_write / ds_*_read): a little-endian
// byte stream of a format header, the container's counts and its values in
// the value encoding below, rendered as upper-case hex digits.
//
// Reading is bounded: every count is checked against the bytes that remain,
// nesting is capped, and a text that ends inside a value is refused. Readers
// decode a whole text into owned temporaries before they touch a container,
// so a refused text changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/RValue.h"
#include "vm/ValueStream.h"

// Arrays nested deeper than this are written as empty arrays (with a
// message on the debug output) and refused when read.
constexpr int DS_TEXT_MAX_NESTING = 512;

// Value encodings: 0 the current one; 1 legacy texts; 2 and 3 the two older
// formats (headers ending in 1 and 2).
constexpr int DS_ENCODING_CURRENT = 0;
constexpr int DS_ENCODING_LEGACY = 1;

// Appends one value: its kind (low 24 bits) and payload.
void DsText_WriteValue(MemoryValueStream& s, const RValue* v);

// Reads one value into *out (taken as holding nothing). False, with *out
// undefined, when the data ends inside the value or a count cannot fit in
// the bytes that remain.
bool DsText_ReadValue(MemoryValueStream& s, int encoding, RValue* out);

// The encoding for a text header: `base` + 3 is the current format, + 1 and
// + 2 the older ones; -1 when the header is not one of them. A legacy read
// uses the legacy encoding whatever the header.
int DsText_Encoding(int32_t header, int32_t base, bool legacy);

// Two upper-case hex digits per byte.
std::string DsText_ToHex(const MemoryValueStream& s);
// Decodes the leading pairs of hex digits (either case) of the text, up to
// the first pair that is not two hex digits.
void DsText_FromHex(const char* text, MemoryValueStream& s);

// Makes *result a string holding the stream's hex text.
void DsText_SetResult(RValue* result, const MemoryValueStream& s);

// Values read from a text, released unless handed to a container.
class DsValueBatch {
public:
    DsValueBatch() = default;
    ~DsValueBatch();
    DsValueBatch(const DsValueBatch&) = delete;
    DsValueBatch& operator=(const DsValueBatch&) = delete;

    // Reads n values; false (batch emptied) when the text cannot hold them.
    bool Read(MemoryValueStream& s, int encoding, int64_t n);
    // Takes the values (the caller now owns their references).
    std::vector<RValue>& Values() { return m_values; }
    void Release();
    bool AnyTraced() const;

private:
    std::vector<RValue> m_values;
};
