// Zip archives over libzip: the entry rules that keep extraction inside its
// destination, reading one entry, and archives held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct zip;

// Longest output path an entry may have; longer ones are refused, not cut.
constexpr size_t ZIP_MAX_OUTPUT_PATH = 1022;

// The output path of entry `name` under the (mapped, absolute) destination
// directory: the destination, "/" and the name's components joined with
// "/". Refused (false) for a name that is absolute, has a drive letter or
// any ':', has a ".." component (either separator), has no component,
// gives a path longer than ZIP_MAX_OUTPUT_PATH, or resolves outside the
// destination. `*out` is the joined path, also when refused (for messages).
bool Zip_EntryOutputPath(const std::string& destination, const char* name, std::string* out);

// Reads entry `index` whole (opened by index). False for a failed open, a
// size that cannot be allocated or that the compressed size cannot account
// for, or a read that ends short or fails ("read underflow detected" is
// printed for a short read). A size of 0 succeeds with no bytes.
bool Zip_ReadEntry(zip* archive, int64_t index, std::vector<uint8_t>* bytes);

// Opens an archive over bytes in memory (copied); null when they are not an
// archive. Empty bytes open as an empty archive.
zip* Zip_OpenMemory(const uint8_t* data, size_t size);

// One file of an archive being written.
struct ZipSourceFile {
    std::string pathInArchive;
    std::vector<uint8_t> bytes;
};
// Writes the files (deflated at level 9) as a complete archive into *out.
// False when the archive cannot be made; a file that cannot be added is
// left out.
bool Zip_BuildInMemory(const std::vector<ZipSourceFile>& files, std::vector<uint8_t>* out);

// The archive path to read: the save area's file when there is one, else
// the program folder's, else the save-area path (which then fails to open).
std::string Zip_ResolveArchive(const char* name);

// Calls `visit` with the name of every entry that holds bytes (what an
// extraction would write; directories and empty files hold none).
void Zip_ForEachWrittenEntry(zip* archive, void (*visit)(const char* name, void* user), void* user);

// Extracts every safe entry of the archive file into the destination
// (mapped into the save area; empty when the mapping refused it, and then
// every entry with bytes is a failed write); the archive's entry count, 0
// when it cannot be opened. Each file appears whole under its name or not at
// all, however the extraction ends; the files reach the disk with one sync
// at the end.
int64_t Zip_Unzip(const char* archivePath, const char* destination);
