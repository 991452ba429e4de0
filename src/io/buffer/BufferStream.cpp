/*
 * Reads and writes typed values through a CBuffer that the stream points to but does not free.
 * Numbers are wrapped in an RValue on the way in and unwrapped on the way out, with WriteValue and
 * ReadValue as the shared path to the buffer. The position is the buffer's own cursor, so streams
 * over one buffer share it, and values must be read in the order and types they were written.
 */
#include "io/buffer/BufferStream.h"

#include <cstring>

bool BufferValueStream::WriteValue(int32_t type, const RValue& value) {
    return m_buffer && m_buffer->Write(type, &value) == BUFFER_OK;
}

bool BufferValueStream::WriteInt32(int32_t v) { return WriteValue(BUFFER_S32, RValue_MakeInt32(v)); }
// Carried as a 64-bit integer because values above 2147483647 don't fit a signed 32-bit one.
bool BufferValueStream::WriteUInt32(uint32_t v) { return WriteValue(BUFFER_U32, RValue_MakeInt64(v)); }
bool BufferValueStream::WriteFloat(float v) { return WriteValue(BUFFER_F32, RValue_MakeReal(v)); }
// The cast keeps the bit pattern: values from 2^63 up travel as negative numbers, and ReadUInt64
// casts them back.
bool BufferValueStream::WriteUInt64(uint64_t v) { return WriteValue(BUFFER_U64, RValue_MakeInt64(int64_t(v))); }
bool BufferValueStream::WriteDouble(double v) { return WriteValue(BUFFER_F64, RValue_MakeReal(v)); }
bool BufferValueStream::WriteString(const char* text) { return m_buffer && m_buffer->WriteString(text) == BUFFER_OK; }

bool BufferValueStream::ReadValue(int32_t type, RValue* out) {
    *out = RValue_MakeReal(0);
    // A wrap buffer never runs out, so nothing read from one can be checked.
    if (!m_buffer || m_buffer->m_type == BUFFER_WRAP) return false;
    return m_buffer->Read(type, out) == BUFFER_OK;
}

bool BufferValueStream::ReadInt32(int32_t* v) {
    RValue r;
    const bool ok = ReadValue(BUFFER_S32, &r);
    *v = ok ? RValue_GetKind(&r) == VALUE_INT32 ? r.v32 : 0 : 0;
    return ok;
}

bool BufferValueStream::ReadUInt32(uint32_t* v) {
    RValue r;
    const bool ok = ReadValue(BUFFER_U32, &r);
    *v = ok && RValue_GetKind(&r) == VALUE_INT64 ? uint32_t(r.v64) : 0;
    return ok;
}

bool BufferValueStream::ReadFloat(float* v) {
    RValue r;
    const bool ok = ReadValue(BUFFER_F32, &r);
    *v = ok ? float(r.real) : 0;
    return ok;
}

bool BufferValueStream::ReadUInt64(uint64_t* v) {
    RValue r;
    const bool ok = ReadValue(BUFFER_U64, &r);
    *v = ok ? uint64_t(r.v64) : 0;
    return ok;
}

bool BufferValueStream::ReadDouble(double* v) {
    RValue r;
    const bool ok = ReadValue(BUFFER_F64, &r);
    *v = ok ? r.real : 0;
    return ok;
}

bool BufferValueStream::ReadString(std::string* text) {
    text->clear();
    if (!m_buffer || m_buffer->m_type == BUFFER_WRAP) return false;
    // Starts as a plain number so that RValue_Free below has a valid value even if the read stores
    // nothing.
    RValue r = RValue_MakeReal(0);
    const int32_t code = m_buffer->Read(BUFFER_STRING, &r);
    // Without a NUL inside the buffer the cursor ends past its size.
    const bool ok = code == BUFFER_OK && RValue_GetKind(&r) == VALUE_STRING && m_buffer->m_cursor <= m_buffer->m_size;
    // The text must be copied out before the RValue holding it is freed.
    if (ok) *text = RValue_GetStringText(&r);
    RValue_Free(&r);
    return ok;
}

// Lets a caller bound a count before sizing anything by it. With 32 bytes left and 8 per element,
// a count of 5 fails because 40 > 32; the product is 64-bit so it can't wrap. A rejected count
// still stays in *count.
bool BufferValueStream::ReadCount(int32_t* count, int32_t limit, uint32_t minimumBytes) {
    if (!ReadInt32(count)) return false;
    if (*count < 0 || *count > limit) return false;
    return uint64_t(*count) * minimumBytes <= Remaining();
}

uint64_t BufferValueStream::Remaining() const {
    // The cursor can stand past the size after an unterminated string, and the unsigned
    // subtraction would then wrap to a huge number.
    if (!m_buffer || m_buffer->m_cursor >= m_buffer->m_size) return 0;
    return m_buffer->m_size - m_buffer->m_cursor;
}
