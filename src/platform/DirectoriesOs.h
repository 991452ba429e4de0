#pragma once
// Operating-system side of the directory rules (Directories.cpp): one
// implementation per build.

#include <cstdint>
#include <optional>
#include <string>

// The path separator written into folder names.
char DirectoriesOs_Separator();
// The per-user application-data folder (roaming or local), "" when unknown.
std::string DirectoriesOs_SaveBase(bool roaming);
// The system temporary folder with a trailing separator; none (logged) when
// it cannot be read or does not fit.
std::optional<std::string> DirectoriesOs_TempBase();

enum class DirectoryMake { Created, Exists, Failed };
DirectoryMake DirectoriesOs_MakeDirectory(const std::string& path, uint32_t* error);
