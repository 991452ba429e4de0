// Saving and restoring the global variables (the values by kind, with the
// struct members and arrays they hold).
#pragma once

class ValueStream;

// Writes the global variables; false when there is no global struct.
bool Variable_Global_Save(ValueStream& stream);
// Reads them back; false (nothing changed) when the save belongs to another
// game version or its sizes cannot be right. Without a full restore, struct
// and accessor values are skipped.
bool Variable_Global_Load(ValueStream& stream, bool fullRestore);
