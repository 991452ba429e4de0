/*
 * Turns JSON text into a saved text bound to one machine and back. Encoding puts the machine tag
 * in front of the base64 payload; decoding rebuilds the tag from the current machine identifier,
 * compares it, and only then decodes what follows. No tag is cached, so both directions depend on
 * the identifier staying the same, and a change in how the tag is derived makes existing saved
 * texts unreadable.
 */
#include "library/ds/DsSecureMaps.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Hash.h"
#include "platform/MachineId.h"

namespace {

// Digest of a text together with its terminating NUL.
void Sha1OfText(const std::string& text, uint8_t digest[20]) {
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    SHA1_Input(&ctx, text.c_str(), text.size() + 1);
    SHA1_Result(&ctx, digest);
}

}  // namespace

std::string SecureSave_BuildMachineTag() {
    const std::string id = Platform_GetMachineGuid();
    // The two texts: the identifier read backwards with a fixed prefix, and a
    // six-digit number taken from its hash.
    const std::string first = "vrl-" + std::string(id.rbegin(), id.rend());
    char number[16];
    // Padded to six digits, so a remainder of 42 hashes as "000042".
    std::snprintf(number, sizeof number, "%06u",
                  static_cast<unsigned>(Hash_Murmur3Bytes(id.data(), id.size(), 0x5EC0DEu) % 1000000u));
    uint8_t a[20], b[20];
    Sha1OfText(first, a);
    Sha1OfText(number, b);
    std::string tag;
    char word[16];
    for (int i = 0; i < 5; ++i) {
        for (const uint8_t* d : {a, b}) {
            // Joins four digest bytes with the highest first: 01 23 45 67 becomes "01234567". Five
            // rounds of two 8-digit words give the 80 characters of SECURE_TAG_LENGTH.
            const uint32_t w = uint32_t(d[4 * i]) << 24 | uint32_t(d[4 * i + 1]) << 16 | uint32_t(d[4 * i + 2]) << 8 |
                               uint32_t(d[4 * i + 3]);
            std::snprintf(word, sizeof word, "%08x", w);
            tag += word;
        }
    }
    return tag;
}

// Reads 80 bytes without looking for a NUL, so the caller must check the length first, as
// SecureSave_Decode does.
bool SecureSave_TagMatches(const char* text) {
    const std::string tag = SecureSave_BuildMachineTag();
    // Five pairs of 8-character groups.
    for (size_t pair = 0; pair < 5; ++pair) {
        if (std::memcmp(text + pair * 16, tag.data() + pair * 16, 16) != 0) return false;
    }
    return true;
}

std::string SecureSave_Encode(const std::string& json) {
    const uint64_t length = uint64_t(json.size()) + 1;  // the NUL travels too
    std::string encoded(Base64_EncodedSize(length) + 1, '\0');
    // The length is tested in 64 bits before the cast could cut it. A refused text gives an empty
    // string, without even a tag.
    if (length > 0xFFFFFFFFu ||
        !Base64_Encode(json.c_str(), static_cast<uint32_t>(length), encoded.data(), encoded.size()))
        return std::string();
    // Drops the unused tail of the buffer. The JSON "{}" with its NUL is 3 bytes and becomes
    // "e30A", for a saved text of 84 characters.
    encoded.resize(std::strlen(encoded.c_str()));
    return SecureSave_BuildMachineTag() + encoded;
}

bool SecureSave_Decode(const uint8_t* bytes, uint64_t size, std::string* json) {
    json->clear();
    if (!bytes || size < SECURE_TAG_LENGTH) return false;
    if (!SecureSave_TagMatches(reinterpret_cast<const char*>(bytes))) return false;
    const std::string text(reinterpret_cast<const char*>(bytes) + SECURE_TAG_LENGTH, size - SECURE_TAG_LENGTH);
    // Four characters decode to three bytes and a partial group to at most two, so the zero-filled
    // spare bytes end the string even if the payload carries no NUL.
    std::vector<uint8_t> decoded(text.size() / 4 * 3 + 4, 0);
    Base64_Decode(text.c_str(), decoded.size(), decoded.data(), true);
    *json = reinterpret_cast<const char*>(decoded.data());
    return true;
}
