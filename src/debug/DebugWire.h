// Little-endian encodings of the editor debugger's packets: a growing reply
// writer and a request reader that checks every read against the bytes the
// packet holds.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Reply packets grow in one byte buffer; counts written before their items
// are patched in place afterwards.
class DebugReplyBuffer {
public:
    explicit DebugReplyBuffer(size_t reserve = 131072) { m_bytes.reserve(reserve); }

    void U32(uint32_t v) { Raw(&v, 4); }
    void S32(int32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void F64(double v) { Raw(&v, 8); }
    void U8(uint8_t v) { m_bytes.push_back(v); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void F32(float v) { Raw(&v, 4); }
    void Raw(const void* data, size_t n) {
        if (!data || n == 0) return;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + n);
    }
    // u32 byte count with the terminating zero, then the bytes and the zero;
    // null is sent as "<null>".
    void String(const char* text) {
        if (!text) text = "<null>";
        const size_t n = std::strlen(text);
        U32(uint32_t(n + 1));
        Raw(text, n + 1);
    }
    void PatchU32(size_t offset, uint32_t v) {
        if (offset + 4 <= m_bytes.size()) std::memcpy(m_bytes.data() + offset, &v, 4);
    }
    size_t Size() const { return m_bytes.size(); }
    const uint8_t* Data() const { return m_bytes.data(); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// Reads a request. Every read checks the bytes left; once a read fails the
// reader stays failed and every later read gives 0, so a caller tests Ok()
// after a group of reads.
class DebugRequestReader {
public:
    DebugRequestReader(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}

    bool Ok() const { return m_ok; }
    size_t Position() const { return m_position; }
    size_t Left() const { return m_ok ? m_length - m_position : 0; }
    void Seek(size_t position) {
        if (position > m_length) m_ok = false;
        else m_position = position;
    }
    // True when `count` items of `itemSize` bytes can still be read.
    bool CanHold(uint64_t count, uint64_t itemSize) const { return m_ok && count * itemSize <= Left(); }
    void Fail() { m_ok = false; }

    uint32_t U32() { return Read<uint32_t>(); }
    int32_t S32() { return Read<int32_t>(); }
    uint64_t U64() { return Read<uint64_t>(); }
    double F64() { return Read<double>(); }
    // A request string: u32 n (0: none), then n bytes ending in the zero.
    // A count beyond the packet or a text without its zero fails the read.
    bool String(std::string& out, bool& present) {
        out.clear();
        present = false;
        const uint32_t n = U32();
        if (!m_ok) return false;
        if (n == 0) return true;
        if (n > Left() || m_data[m_position + n - 1] != 0) {
            m_ok = false;
            return false;
        }
        out.assign(reinterpret_cast<const char*>(m_data + m_position), n - 1);
        if (out.find('\0') != std::string::npos) out.resize(out.find('\0'));
        m_position += n;
        present = true;
        return true;
    }
    // Skips n bytes.
    const uint8_t* Take(size_t n) {
        if (!m_ok || n > Left()) {
            m_ok = false;
            return nullptr;
        }
        const uint8_t* p = m_data + m_position;
        m_position += n;
        return p;
    }

private:
    template <typename T>
    T Read() {
        T v{};
        if (!m_ok || sizeof(T) > Left()) {
            m_ok = false;
            return v;
        }
        std::memcpy(&v, m_data + m_position, sizeof(T));
        m_position += sizeof(T);
        return v;
    }

    const uint8_t* m_data;
    size_t m_length;
    size_t m_position = 0;
    bool m_ok = true;
};
