// Layer effect definitions: one per kind of FX (a filter drawn by a game
// shader, or an effect made by a constructor script), with its parameters'
// types, sizes, defaults and bounds. They come from the FEDS chunk's JSON
// texts, from a global "<name>_info" JSON text, or from the name alone, and
// live in one map for the rest of the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

enum FxType : int32_t { FX_TYPE_NONE = 0, FX_TYPE_FILTER = 1, FX_TYPE_EFFECT = 2 };
enum FxParamType : int32_t {
    FX_PARAM_NONE = 0,
    FX_PARAM_FLOAT = 1,
    FX_PARAM_INT = 2,
    FX_PARAM_BOOL = 3,
    FX_PARAM_SAMPLER = 4,
};

// Values a parameter may hold (elements x array size); a parameter asking
// for more is malformed.
constexpr int64_t FX_PARAM_VALUE_LIMIT = 65536;

struct FxParameterInfo {
    std::string name, displayName;
    bool hasName = false;
    float period = 0;  // time modulation ("convertValueToTimeModulated")
    int32_t type = FX_PARAM_NONE;
    int32_t elements = 0;
    int32_t arraySize = 0;
    // total values of the type's size back to back (samplers: texts in
    // samplerDefaults); empty when none.
    std::vector<uint8_t> defaults, min, max;
    std::vector<std::string> samplerDefaults;
    bool repeat = false, filter = false;

    int64_t Total() const;
};

struct FxDefinition {
    std::string name, displayName, implementation;
    bool hasName = false, hasImplementation = false;
    int32_t type = FX_TYPE_NONE;
    std::vector<FxParameterInfo> parameters;
};

// Byte size of one value of a parameter type (sampler values are texts).
uint32_t FxParam_ElementSize(int32_t type);
// Fills a definition from a JSON text ("JSON parse error" raised when it does
// not parse; the definition then stays empty).
void Effects_LoadDefinitions(FxDefinition* definition, const char* text);
// The definition of an FX name, made and kept when missing.
FxDefinition* FxDefinition_Get(const char* name);
// Stores a definition under a name (a later one replaces it).
void FxDefinition_Insert(const std::string& name, std::unique_ptr<FxDefinition> definition);
// Drops every definition (program end, tests).
void FxDefinition_Clear();
// The FEDS chunk's reader.
bool Effects_ReadChunk(uint8_t* body, uint32_t length, uint8_t* imageStart);
