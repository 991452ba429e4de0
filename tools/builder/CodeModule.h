// The bytecode half of a game data file: what the writer needs of the
// assembled code to lay out the CODE, VARI and FUNC chunks and to turn code
// entry names into code indices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ByteWriter.h"
#include "StringPool.h"

namespace vorrel::builder {

struct GameProject;

class CodeModule {
public:
    virtual ~CodeModule() = default;

    // Code index of a code entry, or -1 when there is none of that name.
    virtual int32_t codeIndex(std::string_view name) const = 0;
    // True when the code entry is marked as a constructor body.
    virtual bool isConstructor(std::string_view name) const = 0;
    // Texts the bytecode pushes by string index: they go into the string
    // chunk first, so string i of the bytecode is STRG entry i.
    virtual std::vector<std::string> constants() const = 0;

    // Each writer appends one chunk body at the writer's end; the writer's
    // size on entry is the body's file offset. Names go through the pool
    // (its ref() is 0 while the file is being sized).
    virtual void writeCode(ByteWriter& w, StringPool& strings, uint8_t formatVersion) = 0;
    virtual void writeVari(ByteWriter& w, StringPool& strings, uint8_t formatVersion) = 0;
    virtual void writeFunc(ByteWriter& w, StringPool& strings, uint8_t formatVersion) = 0;
    // The debug-symbol file of the code: each entry's source text (its code
    // section) and a line table from instruction offsets to the lines.
    virtual std::vector<uint8_t> debugSymbols(const GameProject& project) const = 0;
};

// Assembles every code entry of the project.
std::unique_ptr<CodeModule> AssembleProjectCode(const GameProject& project);

}  // namespace vorrel::builder
