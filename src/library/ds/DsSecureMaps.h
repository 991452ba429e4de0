// Maps saved as text that only the machine that wrote it accepts: an
// 80-character machine tag followed by the base64 form of the map's JSON
// text and its NUL. The payload is encoded, not enciphered: only the tag
// ties a saved text to its machine.
#pragma once

#include <cstdint>
#include <string>

constexpr size_t SECURE_TAG_LENGTH = 80;

// The machine's tag: the five words of two SHA-1 digests of texts derived
// from the machine identifier, interleaved, each as 8 lower-case hex digits.
// The same on every run on one machine.
std::string SecureSave_BuildMachineTag();
// True when the first 80 bytes of `text` are this machine's tag.
bool SecureSave_TagMatches(const char* text);
// The saved text of a JSON text (no terminator).
std::string SecureSave_Encode(const std::string& json);
// The JSON text inside a saved text (up to the saved NUL); false when the
// text is shorter than the tag or was written on another machine.
bool SecureSave_Decode(const uint8_t* bytes, uint64_t size, std::string* json);

// Registers ds_map_secure_save, ds_map_secure_load, ds_map_secure_load_buffer
// and ds_map_secure_save_buffer.
void DsSecureMaps_RegisterBuiltins();
