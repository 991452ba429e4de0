// Character walking of script texts: NUL-terminated UTF-8 whose character
// lengths come from the first byte alone. Every step stops at the
// terminating NUL, also inside a truncated sequence at the end of a text.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte length of the character at p as its first byte gives it (1 to 4),
// cut short at a NUL inside the sequence; 0 at the terminating NUL.
size_t StringText_CharLength(const char* p);
// Code point of the character at p (bytes after the first taken as they
// are, never past a NUL); 0 at the terminating NUL.
uint32_t StringText_Decode(const char* p);
// UTF-8 bytes of a code point (1 to 4, bits above bit 20 dropped) into out;
// returns the byte count.
size_t StringText_Encode(uint32_t codePoint, char* out);
// Pointer after skipping up to n characters (stops at the NUL); *skipped
// receives the number actually skipped.
const char* StringText_Skip(const char* p, int64_t n, int64_t* skipped);

// Largest byte length of a text the engine's counted strings hold.
constexpr int64_t STRING_MAX_BYTES = 0x7FFFFFFE;
