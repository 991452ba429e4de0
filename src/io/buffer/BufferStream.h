// Typed value streams over a CBuffer: each value is one typed write or read
// at the buffer's cursor (so the buffer's alignment applies). Reads check
// every value against the bytes that remain and fail instead of reading
// outside the buffer.
#pragma once

#include <cstdint>
#include <string>

#include "io/buffer/Buffer.h"
#include "vm/ValueStream.h"

class BufferValueStream final : public ValueStream {
public:
    explicit BufferValueStream(CBuffer* buffer) : m_buffer(buffer) {}

    bool WriteInt32(int32_t v) override;
    bool WriteUInt32(uint32_t v);
    bool WriteFloat(float v);
    bool WriteUInt64(uint64_t v) override;
    bool WriteDouble(double v) override;
    // Writes the text and its NUL; a null text is written as "\x04".
    bool WriteString(const char* text) override;

    bool ReadInt32(int32_t* v) override;
    bool ReadUInt32(uint32_t* v);
    bool ReadFloat(float* v);
    bool ReadUInt64(uint64_t* v) override;
    bool ReadDouble(double* v) override;
    // Fails when no NUL ends the text inside the buffer.
    bool ReadString(std::string* text) override;
    // A count read as s32 that must be 0..limit and, at `minimumBytes` per
    // element, fit in what remains.
    bool ReadCount(int32_t* count, int32_t limit, uint32_t minimumBytes);
    uint64_t Remaining() const override;

    CBuffer* Buffer() const { return m_buffer; }

private:
    bool WriteValue(int32_t type, const RValue& value);
    bool ReadValue(int32_t type, RValue* out);
    CBuffer* m_buffer;
};
