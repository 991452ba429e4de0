// The byte stream through which values and the global variables are saved
// and loaded: 32-bit integers, 64-bit numbers and NUL-terminated texts,
// little-endian. Engine buffers implement it; MemoryValueStream keeps the
// bytes in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ValueStream {
public:
    virtual ~ValueStream() = default;
    virtual bool WriteInt32(int32_t v) = 0;
    virtual bool WriteUInt64(uint64_t v) = 0;
    virtual bool WriteDouble(double v) = 0;
    // Writes the text and its NUL.
    virtual bool WriteString(const char* text) = 0;
    // Reads fail (false, value 0 / empty) at the end of the data.
    virtual bool ReadInt32(int32_t* v) = 0;
    virtual bool ReadUInt64(uint64_t* v) = 0;
    virtual bool ReadDouble(double* v) = 0;
    virtual bool ReadString(std::string* text) = 0;
    // Bytes left to read.
    virtual uint64_t Remaining() const = 0;
};

class MemoryValueStream final : public ValueStream {
public:
    bool WriteInt32(int32_t v) override;
    bool WriteUInt64(uint64_t v) override;
    bool WriteDouble(double v) override;
    bool WriteString(const char* text) override;
    bool ReadInt32(int32_t* v) override;
    bool ReadUInt64(uint64_t* v) override;
    bool ReadDouble(double* v) override;
    bool ReadString(std::string* text) override;
    uint64_t Remaining() const override { return m_bytes.size() - m_cursor; }

    // Raw bytes without a length or terminator (text payloads of other
    // encodings). A read fails, consuming nothing, when fewer remain.
    void WriteBytes(const void* data, size_t n);
    bool ReadBytes(void* out, size_t n) { return Take(out, n); }

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    std::vector<uint8_t>& Bytes() { return m_bytes; }
    void Rewind() { m_cursor = 0; }

private:
    bool Take(void* out, size_t n);
    std::vector<uint8_t> m_bytes;
    size_t m_cursor = 0;
};
