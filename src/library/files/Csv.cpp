// load_csv: a comma-separated text file read into a new ds_grid of strings,
// one row per line and one column per field of the first line.
#include "library/files/Csv.h"

#include <string>
#include <vector>

#include "core/MemoryManager.h"
#include "io/FileArea.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "library/files/FileFormats.h"
#include "vm/Error.h"

namespace {

// Walks the text as the row counter and splitter see it: quotes (doubled
// quotes inside a quoted section are content), line ends ("\n", "\r",
// "\r\n") outside quotes, blank lines that make no row.
class RowScanner {
public:
    // Marks each row start and, when `split`, overwrites line ends outside
    static std::vector<char*> Scan(char* text, size_t size, bool split) {
        std::vector<char*> rows;
        bool inQuotes = false, afterCR = false, atLineStart = true;
        for (size_t i = 0; i < size && text[i]; ++i) {
            const char c = text[i];
            if (inQuotes) {
                if (c == '"') {
                    if (i + 1 < size && text[i + 1] == '"') {
                        ++i;  // a doubled quote is content
                    } else {
                        inQuotes = false;
                    }
                }
                continue;
            }
            if (c == '\r' || c == '\n') {
                if (split) text[i] = '\0';
                if (c == '\r') {
                    afterCR = true;
                    atLineStart = false;
                } else {
                    afterCR = false;
                    atLineStart = true;
                }
                continue;
            }
            if (afterCR || atLineStart) rows.push_back(text + i);
            afterCR = atLineStart = false;
            if (c == '"') inQuotes = true;
        }
        return rows;
    }
};

// Columns of a row: 1 + the commas outside quotes.
int32_t CountColumns(const char* row) {
    int32_t columns = 1;
    bool inQuotes = false;
    for (const char* p = row; *p; ++p) {
        if (*p == '"') {
            if (inQuotes && p[1] == '"') {
                ++p;
            } else {
                inQuotes = !inQuotes;
            }
        } else if (*p == ',' && !inQuotes) {
            ++columns;
        }
    }
    return columns;
}

void SetField(DsGrid* grid, int32_t x, int32_t y, const std::string& field) {
    if (!grid->Inside(x, y)) return;
    RValue v;
    RValue_InitString(&v, field.c_str());
    v.flags = 0;
    grid->SetCell(x, y, &v);
    RValue_Free(&v);
}

// A block read with File_ReadAll, freed at the end of the scope.
struct FileBlock {
    ~FileBlock() { MEM_FREE(data); }
    uint8_t* data = nullptr;
    uint32_t size = 0;
};

}  // namespace

std::vector<char*> Csv_SplitRows(char* text, size_t size) { return RowScanner::Scan(text, size, true); }

bool Csv_FillGrid(const std::vector<char*>& rows, DsGrid* grid) {
    if (!grid || rows.empty()) return false;
    std::string field;
    for (size_t y = 0; y < rows.size(); ++y) {
        int32_t x = 0;
        bool inQuotes = false;
        field.clear();
        for (const char* p = rows[y];; ++p) {
            const char c = *p;
            if (c == '\0') {
                SetField(grid, x, int32_t(y), field);
                break;
            }
            if (inQuotes) {
                if (c == '"') {
                    if (p[1] == '"') {
                        field += '"';
                        ++p;
                    } else {
                        inQuotes = false;
                    }
                } else {
                    field += c;
                }
            } else if (c == '"') {
                inQuotes = true;
            } else if (c == ',') {
                SetField(grid, x++, int32_t(y), field);
                field.clear();
            } else {
                field += c;
            }
        }
    }
    return true;
}

int32_t Csv_GridFromText(char* text, size_t size) {
    if (size > 2 && uint8_t(text[0]) == 0xEF && uint8_t(text[1]) == 0xBB && uint8_t(text[2]) == 0xBF) {
        text += 3;
        size -= 3;
    }
    const std::vector<char*> rows = Csv_SplitRows(text, size);
    if (rows.empty()) return -1;
    const int32_t width = CountColumns(rows[0]);
    const int32_t height = int32_t(std::min<size_t>(rows.size(), 0x7FFFFFFF));
    DsGrid* grid = new DsGrid();
    if (!grid) return -1;
    if (!grid->SetSize(width, height)) {  // reports a size it refuses
        delete grid;
        return -1;
    }
    Csv_FillGrid(rows, grid);
    DsLockGuard lock;
    return g_DsGrids.Adopt(grid);
}

int32_t Csv_Load(const char* name) {
    std::string path;
    if (File_MapToSaveArea(&path, name) < 0 || path.empty() || !File_IsRegularFile(path.c_str())) {
        if (File_MapToBundleArea(&path, name) < 0 || path.empty() || !File_IsRegularFile(path.c_str())) return -1;
    }
    FileBlock file;
    file.data = File_ReadAll(path.c_str(), &file.size);
    if (!file.data || file.size == 0) return -1;
    return Csv_GridFromText(reinterpret_cast<char*>(file.data), file.size);
}

void F_LoadCsv(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_Free(&result);
    result = RValue_MakeRef(REFTAG_DS_GRID, -1);
    if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_STRING) {
        Error_Raise("load_csv - parameter should be a filename");
        return;
    }
    result = RValue_MakeRef(REFTAG_DS_GRID, Csv_Load(RValue_GetStringText(&args[0])));
}
