/*
 * Gives scripts small integers that stand for open files, each an index into one of two fixed
 * tables, one for text and one for binary. An open call looks for a free slot, loads the file into
 * memory and marks the slot as taken only once that has worked, so a failed open uses up no
 * handle. Reads and writes then move the cursor of the in-memory buffer, and the disk is touched
 * again only at close, where clearing writeBack keeps a file from being saved. The two tables are
 * separate, so the same number can name a text file and a binary file at once.
 */
#include "io/files/FileHandles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "io/FileArea.h"
#include "io/buffer/Buffer.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"

namespace {

constexpr int32_t kHandleCount = 32;  // handles 1..31; 0 is never handed out
constexpr const char* kTooMany = "Cannot open another file (maximum exceeded).";

enum TextState : int32_t { TEXT_FREE = 0, TEXT_READ = 1, TEXT_WRITE = 2 };

// A slot is free exactly when state is TEXT_FREE. OpenText fills all three fields together, so a
// slot in another state has a file.
struct TextHandle {
    int32_t state = TEXT_FREE;
    std::string path;
    MemFile* file = nullptr;
};

// inUse and file are separate on purpose: after a rewrite whose reopening failed, the handle is
// still in use but file is null, so users of file must test it. Mode 0 allows reading, 1 writing
// and 2 both; it also decides whether closing may save.
struct BinHandle {
    bool inUse = false;
    std::string path;
    int32_t mode = 0;
    MemFile* file = nullptr;
};

TextHandle g_text[kHandleCount];
BinHandle g_bin[kHandleCount];

// Frees what the result held before overwriting it. Most builtins here call this first with their
// failure value and again on success, so an early return already carries the right answer.
void SetReal(RValue& result, double d) {
    RValue_Free(&result);
    result = RValue_MakeReal(d);
}

// The buffer's bytes have no terminator at the wanted length, so they are copied into a string
// that supplies one.
void SetString(RValue& result, const char* text, size_t length) {
    const std::string copy(text, length);
    RValue_SetString(&result, copy.c_str());
}

// Drops an in-memory file without writing it back.
void Discard(MemFile* file) {
    if (!file) return;
    // Must come before the close, which is the point where the file would be saved.
    file->writeBack = false;
    MemFile_Close(file);
}

// Writes a file back when its mode allowed writing; true when it was saved.
bool CloseBinFile(BinHandle& h) {
    MemFile* file = h.file;
    // Detached first, so the handle never points at a closed file. The path, mode and inUse fields
    // stay as they are: a rewrite still needs the path, and a real close resets the whole handle
    // itself.
    h.file = nullptr;
    if (!file) return false;
    if (h.mode == 0) file->writeBack = false;
    return MemFile_Close(file);
}

// Finds the lowest free slot but does not mark it; the slot stays free until OpenText sets its
// state. Callers can therefore simply return when a later step fails. With all 31 handles open it
// raises the error and returns -1.
int32_t TakeTextHandle() {
    for (int32_t i = 1; i < kHandleCount; ++i) {
        if (g_text[i].state == TEXT_FREE) {
            g_text[i].path.clear();
            return i;
        }
    }
    Error_Raise("%s", kTooMany);
    return -1;
}

// Like the text version, this leaves the slot unmarked: F_FileBinOpen sets inUse after the file
// has opened.
int32_t TakeBinHandle() {
    for (int32_t i = 1; i < kHandleCount; ++i) {
        if (!g_bin[i].inUse) {
            BinHandle& h = g_bin[i];
            if (h.file) CloseBinFile(h);  // a leftover
            h.path.clear();
            return i;
        }
    }
    Error_Raise("%s", kTooMany);
    return -1;
}

// The text handle of argument 0 in `state`, or null after the error.
TextHandle* TextIn(const RValue* args, int32_t state, const char* error) {
    const int32_t h = ZBGetInt32(args, 0);
    // The range test must stay first, as it guards the table index. Requiring the exact state
    // means that a file opened for writing cannot be read, nor the other way round.
    if (h < 1 || h >= kHandleCount || g_text[h].state != state || !g_text[h].file) {
        Error_Raise("%s", error);
        return nullptr;
    }
    return &g_text[h];
}

TextHandle* TextForReading(const RValue* args) { return TextIn(args, TEXT_READ, "File is not opened for reading."); }
TextHandle* TextForWriting(const RValue* args) { return TextIn(args, TEXT_WRITE, "File not opened for writing."); }

// Checks only that the handle is in use, not that it has a file; callers must test h->file
// themselves.
BinHandle* BinIn(const RValue* args, const char* error) {
    const int32_t h = ZBGetInt32(args, 0);
    if (h < 1 || h >= kHandleCount || !g_bin[h].inUse) {
        Error_Raise("%s", error);
        return nullptr;
    }
    return &g_bin[h];
}

// The data of a file: its bytes run to the used size.
uint32_t End(const MemFile* f) { return f->buffer->m_usedSize; }

void CreateFoldersOf(const std::string& path) {
    const std::string dir = File_GetDirectory(path.c_str(), false);
    if (!dir.empty()) Directory_Create(dir.c_str());
}

// Stores an open text file under a new handle.
void OpenText(RValue& result, int32_t handle, const std::string& path, MemFile* file, int32_t state) {
    TextHandle& h = g_text[handle];
    h.path = path;
    h.file = file;
    h.state = state;
    SetReal(result, handle);
}

// A text handle opened for writing (open_write and open_append).
void OpenTextForWriting(RValue& result, const char* name, bool append) {
    // Stays the result on each early return below; OpenText replaces it with the handle.
    SetReal(result, -1);
    const int32_t handle = TakeTextHandle();
    if (handle < 0) return;
    std::string path;
    File_MapToSaveArea(&path, name);
    if (path.empty()) {
        g_OutputChannel.Printf("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return;
    }
    // Appending starts from the save area's own copy if there is one. Otherwise the bundled file
    // is copied there first, so that the append open below finds the old text; when neither
    // exists, the file starts out empty.
    if (append && !File_IsRegularFile(path.c_str())) {
        // A file beside the executable is continued in the save area.
        std::string readPath;
        File_MapToBundleArea(&readPath, name);
        if (File_IsRegularFile(readPath.c_str())) {
            uint32_t size = 0;
            if (uint8_t* block = File_ReadAll(readPath.c_str(), &size)) {
                File_WriteAll(path.c_str(), block, size);
                MEM_FREE(block);
            }
        }
    }
    CreateFoldersOf(path);
    MemFile* file = MemFile_Open(path.c_str(), append ? "a+" : "w");
    if (!file) {
        g_OutputChannel.Printf("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return;
    }
    OpenText(result, handle, path, file, TEXT_WRITE);
}

}  // namespace

// Clears both tables after discarding the files, so edits not yet closed are lost and handle
// numbers start again from 1.
void FileHandles_Reset() {
    for (TextHandle& h : g_text) {
        Discard(h.file);
        h = TextHandle();
    }
    for (BinHandle& h : g_bin) {
        Discard(h.file);
        h = BinHandle();
    }
}

void File_CloseAll() {
    for (BinHandle& h : g_bin) {
        // Handles without a file, such as one whose rewrite failed, have nothing to save and are
        // skipped.
        if (!h.file) continue;
        CloseBinFile(h);
        h = BinHandle();
    }
}

// ---- text files ------------------------------------------------------------------

void F_FileTextOpenFromString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1);
    // The kind is tested before the argument is read as a string, so a number is refused rather
    // than converted.
    if (RValue_GetKind(&args[0]) != VALUE_STRING) {
        g_OutputChannel.Printf("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const int32_t handle = TakeTextHandle();
    if (handle < 0) return;
    const char* text = ZBGetString(args, 0);
    const size_t length = std::strlen(text);
    // Keeps the length within what a buffer may hold before it is cast to int32_t. The slot found
    // above is still free, so returning here leaks nothing.
    if (length > BUFFER_MAX_SIZE) return;
    MemFile* file = new MemFile();
    file->buffer = new CBuffer(static_cast<int32_t>(length), BUFFER_GROW, 1);
    if (length) std::memcpy(file->buffer->m_data, text, length);
    // The readers stop at the used size, so it must be set by hand after the direct memcpy;
    // otherwise the text would not count as content.
    file->buffer->m_usedSize = static_cast<uint32_t>(length);
    file->text = true;
    // The path is only a label. The handle is in the read state, and closing such a handle clears
    // writeBack, so no file of that name is written.
    OpenText(result, handle, "FileFromString", file, TEXT_READ);
}

void F_FileTextOpenRead(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1);
    const int32_t handle = TakeTextHandle();
    if (handle < 0) return;
    const char* name = ZBGetString(args, 0);
    std::string path;
    if (!File_FindForReading(name, &path)) {
        g_OutputChannel.Printf("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    MemFile* file = MemFile_Open(path.c_str(), "rt");
    if (!file) {
        g_OutputChannel.Printf("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return;
    }
    OpenText(result, handle, path, file, TEXT_READ);
}

void F_FileTextOpenWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OpenTextForWriting(result, ZBGetString(args, 0), false);
}

void F_FileTextOpenAppend(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OpenTextForWriting(result, ZBGetString(args, 0), true);
}

void F_FileTextClose(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0);
    const int32_t handle = ZBGetInt32(args, 0);
    if (handle < 1 || handle >= kHandleCount) {
        Error_Raise("Trying to close text file that has not been opened.");
        return;
    }
    TextHandle& h = g_text[handle];
    bool saved = false;
    // Does not go through TextIn because either open state may be closed. A valid number whose
    // slot is free is no error and gives 0.
    if (h.state == TEXT_READ || h.state == TEXT_WRITE) {
        if (h.state == TEXT_READ && h.file) h.file->writeBack = false;
        saved = MemFile_Close(h.file);
    }
    h = TextHandle();
    SetReal(result, saved ? 1 : 0);
}

void F_FileTextEof(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0);
    TextHandle* h = TextForReading(args);
    if (!h) return;
    // An empty file is at its end from the start.
    SetReal(result, h->file->buffer->m_cursor >= End(h->file) ? 1 : 0);
}

void F_FileTextEoln(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0);
    TextHandle* h = TextForReading(args);
    if (!h) return;
    const CBuffer* b = h->file->buffer;
    const uint32_t end = End(h->file);
    // The end of the data counts as an end of line. It is tested first so that the byte at the
    // cursor is read only when there is one.
    const bool eoln = b->m_cursor >= end || b->m_data[b->m_cursor] == '\r' || b->m_data[b->m_cursor] == '\n';
    SetReal(result, eoln ? 1 : 0);
}

void F_FileTextReadString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RValue_SetString(&result, "");
    TextHandle* h = TextForReading(args);
    if (!h) return;
    CBuffer* b = h->file->buffer;
    const uint32_t end = End(h->file);
    uint32_t stop = b->m_cursor;
    while (stop < end && b->m_data[stop] != '\r' && b->m_data[stop] != '\n') ++stop;
    // Stops in front of the line ending and never passes it. With "ab", CR, LF, "cd", the first
    // call returns "ab" and leaves the cursor at 2; further calls return an empty string until
    // F_FileTextReadln moves the cursor to 4.
    if (stop == b->m_cursor) return;
    SetString(result, reinterpret_cast<const char*>(b->m_data + b->m_cursor), stop - b->m_cursor);
    b->m_cursor = stop;
}

void F_FileTextReadReal(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0);
    TextHandle* h = TextForReading(args);
    if (!h) return;
    CBuffer* b = h->file->buffer;
    const uint32_t end = End(h->file);
    uint32_t p = b->m_cursor;
    auto space = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (p < end && space(b->m_data[p])) ++p;
    // White space includes line ends, so a number may be found on a later line. The cursor stays
    // past the skipped space even when no number follows.
    b->m_cursor = p;
    // A number holds no white space: convert the run of bytes up to the next.
    uint32_t stop = p;
    while (stop < end && !space(b->m_data[stop]) && b->m_data[stop] != 0) ++stop;
    // strtod needs a terminated string, which the buffer does not provide; the copy also keeps it
    // from reading past the used size.
    const std::string token(reinterpret_cast<const char*>(b->m_data + p), stop - p);
    char* after = nullptr;
    const double d = std::strtod(token.c_str(), &after);
    if (after == token.c_str()) return;
    // Advances only over what strtod accepted. For two spaces and then "12abc", p is 2, the token
    // is "12abc", two characters are used, and the cursor ends at 4, on the "a".
    b->m_cursor = p + static_cast<uint32_t>(after - token.c_str());
    SetReal(result, d);
}

void F_FileTextReadln(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RValue_SetString(&result, "");
    TextHandle* h = TextForReading(args);
    if (!h) return;
    CBuffer* b = h->file->buffer;
    const uint32_t end = End(h->file);
    if (b->m_cursor >= end) return;
    uint32_t stop = b->m_cursor;
    while (stop < end && b->m_data[stop] != '\n') ++stop;
    if (stop < end) ++stop;  // the LF belongs to the line
    // The returned line keeps its ending, CR included. A last line without LF runs to the end of
    // the data.
    SetString(result, reinterpret_cast<const char*>(b->m_data + b->m_cursor), stop - b->m_cursor);
    b->m_cursor = stop;
}

void F_FileTextWriteString(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    TextHandle* h = TextForWriting(args);
    if (!h) return;
    MemFile_WriteText(h->file, ZBGetString(args, 1));
}

void F_FileTextWriteReal(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    TextHandle* h = TextForWriting(args);
    if (!h) return;
    char text[64];
    // Six significant digits at most: 3.14159265 is written as 3.14159 and 1000000 as 1e+06. The
    // trailing space separates it from the next number, which F_FileTextReadReal relies on to tell
    // them apart.
    std::snprintf(text, sizeof text, "%g ", ZBGetReal(args, 1));
    MemFile_WriteText(h->file, text);
}

void F_FileTextWriteln(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    TextHandle* h = TextForWriting(args);
    if (!h) return;
    MemFile_WriteText(h->file, "\n");
}

// ---- binary files --------------------------------------------------------------------

void F_FileBinOpen(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, -1);
    const char* name = ZBGetString(args, 0);
    const int32_t mode = ZBGetInt32(args, 1);
    const int32_t handle = TakeBinHandle();
    if (handle < 0) return;
    std::string path;
    // A file that is found nowhere gets a save-area path, so that the writing modes can create it.
    if (!File_FindForReading(name, &path)) File_MapToSaveArea(&path, name);
    BinHandle& h = g_bin[handle];
    h.path = path;
    const char* memMode = mode == 0 ? "rb" : mode == 1 ? "wb" : "rw";
    // Only the writing modes may create folders; a failed read must leave the disk as it was.
    if (mode != 0) CreateFoldersOf(path);
    MemFile* file = path.empty() ? nullptr : MemFile_Open(path.c_str(), memMode);
    if (!file) {
        g_OutputChannel.Printf("Error opening binary file %s\n", name);
        h.path.clear();
        return;
    }
    h.file = file;
    h.mode = mode;
    // Set last, once the file is in place, so every failure above leaves the slot free.
    h.inUse = true;
    SetReal(result, handle);
}

void F_FileBinRewrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    BinHandle* h = BinIn(args, "Trying to rewrite unopened file.");
    if (!h) return;
    // The old file must be closed before the same path is opened again, or its later write-back
    // would replace the new content. A file opened with mode 0 is dropped here without saving.
    CloseBinFile(*h);
    h->file = MemFile_Open(h->path.c_str(), "wb+");
    if (h->file) h->file->buffer->Seek(BUFFER_SEEK_START, 0);
    // From now on the handle only writes: reading a byte raises an error, and closing may save
    // even if the file was first opened for reading.
    h->mode = 1;
}

void F_FileBinClose(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0);
    BinHandle* h = BinIn(args, "Trying to close unopened file.");
    if (!h) return;
    const bool saved = CloseBinFile(*h);
    *h = BinHandle();
    SetReal(result, saved ? 1 : 0);
}

void F_FileBinSeek(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    BinHandle* h = BinIn(args, "File is not opened.");
    if (!h || !h->file) return;
    const int32_t position = ZBGetInt32(args, 1);
    // A negative position is taken as the start of the file.
    h->file->buffer->Seek(BUFFER_SEEK_START, position < 0 ? 0 : position);
}

void F_FileBinSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0);
    BinHandle* h = BinIn(args, "File is not opened.");
    if (!h || !h->file) return;
    // Counts the bytes in memory, including those written since the open and not yet saved.
    SetReal(result, End(h->file));
}

void F_FileBinPosition(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0);
    BinHandle* h = BinIn(args, "File is not opened.");
    if (!h || !h->file) return;
    SetReal(result, h->file->buffer->m_cursor);
}

void F_FileBinReadByte(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, 0);
    BinHandle* h = BinIn(args, "File is not opened.");
    if (!h) return;
    // Running off the end is an error, not a quiet 0. In a three-byte file the third read leaves
    // the cursor at 3 and the fourth raises, so scripts should compare position and size first.
    if ((h->mode != 0 && h->mode != 2) || !h->file || h->file->buffer->m_cursor >= End(h->file)) {
        Error_Raise("Error reading byte.");
        return;
    }
    CBuffer* b = h->file->buffer;
    SetReal(result, b->m_data[b->m_cursor++]);
}

void F_FileBinWriteByte(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    BinHandle* h = BinIn(args, "File is not opened.");
    if (!h) return;
    // Keeps the low eight bits: 256 becomes 0, 300 becomes 44 and -1 becomes 255.
    const uint8_t byte = static_cast<uint8_t>(ZBGetInt32(args, 1) & 0xFF);
    // Unlike reading in the wrong mode, writing to a read-only handle is ignored without an error.
    if ((h->mode != 1 && h->mode != 2) || !h->file) return;
    h->file->buffer->WriteRaw(&byte, 1, 1);
}
