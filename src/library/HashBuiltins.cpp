/*
 * Turns script strings and files into Base64 text or lower-case hex digests. The digest builtins
 * share the Digest accumulator: pieces go in through Add, and Hex finishes the calculation. The
 * utf8 forms hash the bytes of the string as they are, the unicode forms first widen it with
 * Hash_WideForm, and the file forms stream blocks from disk. A file that cannot be found, opened
 * or fully read gives an empty string.
 */
#include "library/HashBuiltins.h"

#include <cstdio>
#include <cstring>

#include "core/Hash.h"
#include "core/MemoryManager.h"
#include "io/FileArea.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"

namespace {

// Digest over a stream of pieces: MD5 or SHA-1.
struct Digest {
    // Fixed at construction; it selects which of the two contexts is initialised, fed and
    // finished, while the other stays unused.
    bool sha1 = false;
    MD5Context md5{};
    SHA1Context sha{};

    explicit Digest(bool useSha1) : sha1(useSha1) {
        if (sha1) SHA1_Reset(&sha);
        else MD5_Init(&md5);
    }
    void Add(const void* data, uint64_t length) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        while (length > 0) {
            // The digest functions are handed a 32-bit count, so longer input is split into pieces
            // of at most 2^30 bytes. The split does not change the digest.
            const uint32_t piece = length > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(length);
            if (sha1) SHA1_Input(&sha, p, piece);
            else MD5_Update(&md5, p, piece);
            p += piece;
            length -= piece;
        }
    }
    // Finishes the running context, so call it once, after the last Add.
    std::string Hex() {
        // Sized for the 20 bytes of SHA-1; MD5 fills the first 16.
        uint8_t bytes[20];
        size_t n = 16;
        if (sha1) {
            SHA1_Result(&sha, bytes);
            n = 20;
        } else {
            MD5_Final(&md5);
            std::memcpy(bytes, md5.digest, 16);
        }
        std::string text;
        // Two hex digits and the terminator. The zero padding in the format keeps each byte two
        // characters wide: 10 becomes "0a".
        char two[3];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(two, sizeof two, "%02x", bytes[i]);
            text += two;
        }
        return text;
    }
};

void SetString(RValue& result, const std::string& text) { RValue_SetString(&result, text.c_str()); }

std::string DigestWide(const char* text, bool sha1) {
    const std::vector<uint16_t> units = Hash_WideForm(text);
    std::vector<uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (uint16_t u : units) {
        // The low byte goes first whatever the byte order of the machine, so "A" is hashed as the
        // bytes 41 00.
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    Digest d(sha1);
    d.Add(bytes.data(), bytes.size());
    return d.Hex();
}

// The digest of a file of the save area or beside the executable; empty
// when it is in neither.
std::string DigestFile(const char* name, bool sha1) {
    std::string path;
    if (!File_FindForReading(name, &path)) return std::string();
    std::FILE* f = File_OpenUtf8(path.c_str(), "rb");
    if (!f) return std::string();
    Digest d(sha1);
    uint8_t block[2048];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) d.Add(block, n);
    // fread returns 0 both at the end of the file and on an error, so the two are told apart here,
    // before the file is closed. A digest of only part of the file is thus never returned.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed ? std::string() : d.Hex();
}

void F_Base64Encode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = ZBGetString(args, 0);
    const size_t n = std::strlen(text);
    std::string out;
    // The encoder takes a 32-bit length; empty or longer text gives an empty string.
    if (n > 0 && n <= 0xFFFFFFFFu) {
        out.resize(Base64_EncodedSize(n) + 1);
        // The buffer is larger than the text, so on success it is cut at the first zero byte.
        if (Base64_Encode(text, static_cast<uint32_t>(n), out.data(), out.size())) out.resize(std::strlen(out.c_str()));
        else out.clear();
    }
    SetString(result, out);
}

void F_Base64Decode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = ZBGetString(args, 0);
    // Four characters carry three bytes. The product is formed in 64 bits; 8 characters give m = 6
    // and a zero-filled buffer of 10 bytes.
    const uint64_t m = uint64_t(std::strlen(text)) * 3 / 4;
    std::vector<uint8_t> out(m + 4, 0);
    Base64_Decode(text, out.size(), out.data(), true);
    SetString(result, reinterpret_cast<const char*>(out.data()));  // up to the first zero byte
}

void F_Md5StringUtf8(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = ZBGetString(args, 0);
    SetString(result, Hash_Md5Hex(text, std::strlen(text)));
}

void F_Md5StringUnicode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetString(result, DigestWide(ZBGetString(args, 0), false));
}

void F_Md5File(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetString(result, DigestFile(ZBGetString(args, 0), false));
}

void F_Sha1StringUtf8(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = ZBGetString(args, 0);
    SetString(result, Hash_Sha1Hex(text, std::strlen(text)));
}

void F_Sha1StringUnicode(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetString(result, DigestWide(ZBGetString(args, 0), true));
}

void F_Sha1File(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetString(result, DigestFile(ZBGetString(args, 0), true));
}

}  // namespace

std::vector<uint16_t> Hash_WideForm(const char* text) {
    std::vector<uint16_t> units;
    // A null text is read as an empty one.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text ? text : "");
    while (*p) {
        const uint8_t lead = *p++;
        uint32_t cp = lead;
        int follow = 0;
        // The lead byte tells how many bytes follow and which of its bits count: 11110xxx keeps
        // three bits and takes three more bytes.
        if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07;
            follow = 3;
        } else if ((lead & 0xA0) == 0xA0 && (lead & 0x80)) {
            // For E2 82 AC, cp starts at 2, becomes 0x82 and ends as 0x20AC.
            cp = lead & 0x0F;
            follow = 2;
        } else if (lead & 0x80) {
            // For C3 A9, cp starts at 3 and becomes (3 << 6) | 0x29 = 0xE9.
            cp = lead & 0x1F;
            follow = 1;
        }
        // A sequence cut by the end of the text ends the text there.
        for (int i = 0; i < follow && *p; ++i) cp = (cp << 6) | (*p++ & 0x3F);
        // A zero can also come from a longer sequence, such as C0 80, and ends the text as well.
        if (cp == 0) break;
        if (cp <= 0xFFFF) {
            units.push_back(static_cast<uint16_t>(cp));
        } else {
            // These are not UTF-16 surrogates: U+1F600 gives 0xF600, then 0x0001. Switching to
            // surrogates would change the unicode digests of such text.
            units.push_back(static_cast<uint16_t>(cp & 0xFFFF));
            units.push_back(static_cast<uint16_t>(cp >> 16));
        }
    }
    return units;
}

std::string Hash_Md5Hex(const void* data, uint64_t length) {
    Digest d(false);
    d.Add(data, length);
    return d.Hex();
}

std::string Hash_Sha1Hex(const void* data, uint64_t length) {
    Digest d(true);
    d.Add(data, length);
    return d.Hex();
}

void Library_RegisterHashBuiltins() {
    Function_Add("base64_encode", F_Base64Encode, 1);
    Function_Add("base64_decode", F_Base64Decode, 1);
    Function_Add("md5_string_unicode", F_Md5StringUnicode, 1);
    Function_Add("md5_string_utf8", F_Md5StringUtf8, 1);
    Function_Add("md5_file", F_Md5File, 1);
    Function_Add("sha1_string_unicode", F_Sha1StringUnicode, 1);
    Function_Add("sha1_string_utf8", F_Sha1StringUtf8, 1);
    Function_Add("sha1_file", F_Sha1File, 1);
}
