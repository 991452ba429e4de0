// Base64 and the MD5 and SHA-1 digests of texts and files for scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Registers base64_encode, base64_decode, md5_string_utf8,
// md5_string_unicode, md5_file, sha1_string_utf8, sha1_string_unicode and
// sha1_file.
void Library_RegisterHashBuiltins();

// The wide form that the *_unicode digests read: each code point of the
// UTF-8 text as one 16-bit unit, or above U+FFFF as two units (its low 16
// bits, then the bits above). Decoding is lenient and stops at a zero code
// point or at the end of the text.
std::vector<uint16_t> Hash_WideForm(const char* text);
// Lower-case hex digests of a byte range.
std::string Hash_Md5Hex(const void* data, uint64_t length);
std::string Hash_Sha1Hex(const void* data, uint64_t length);
