// The "File.." builtin group: text and binary file handles, the file-system
// and path builtins, INI files, and the places of the HTTP, JSON, zip and
// CSV builtins.
#pragma once

// Empties the file handle tables and registers the group in its order.
void File_RegisterBuiltins();
