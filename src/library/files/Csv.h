// Comma-separated text files read into ds_grids (load_csv).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class DsGrid;

// The whole file (save area first, then the program's folder) as a new
// ds_grid of strings; its index, or -1 when the file is missing, unreadable,
// empty or has no row.
int32_t Csv_Load(const char* name);
// The grid of a text (cut in place; a byte-order mark skipped): its index,
// or -1 when the text has no row.
int32_t Csv_GridFromText(char* text, size_t size);
// Cuts the text (up to `size` bytes or the first NUL) into NUL-terminated
// rows in place; the row starts. Blank lines make no row.
std::vector<char*> Csv_SplitRows(char* text, size_t size);
// Parses the fields of each row into the grid (fields past its width are
// dropped); false for no grid or no rows.
bool Csv_FillGrid(const std::vector<char*>& rows, DsGrid* grid);
