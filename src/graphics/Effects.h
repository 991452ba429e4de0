// Layer effects: the FX struct scripts hold (object kind 22), the filter
// host that draws a filter with its game shader (object kind 21), the
// transfer of parameter defaults and room values into host members, and the
// effects manager that attaches FX to the rooms' layers, steps them once per
// frame and forwards room start and end.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ScriptObject.h"
#include "graphics/EffectDefinitions.h"
#include "graphics/Matrices.h"

struct CShader;
struct CLayer;
class CRoom;
class CInstance;

class FxStruct : public CScriptObject {
public:
    // A new FX struct over a host (kept alive by it); null when memory runs out.
    static FxStruct* Create(CScriptObject* host, FxDefinition* definition);
    ~FxStruct() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;
    void DetachWeakRefs() override;

    // Host members from the definition's defaults.
    void InitParameters();
    // One host member from room data: kind 1 float32, 2 int32, 3 byte, 4
    // sprite names; count values (an array from 2 on).
    void SetParameterFromData(const char* name, int32_t kind, int32_t count, const void* values);
    // The host member of a declared parameter (made unset when missing);
    // null for a name the definition does not declare.
    RValue* GetParameter(const char* name);
    // Stores a copy of the value in a declared parameter's member.
    bool SetParameter(const char* name, const RValue* value);

    CScriptObject* m_host = nullptr;
    FxDefinition* m_definition = nullptr;
    int32_t m_serial = 0;
    int32_t m_lastStepFrame = -1;

private:
    FxStruct() = default;
};

// The FX struct a value holds (an object of kind 22), or null.
FxStruct* FxStruct_FromValue(const RValue* value);

enum FilterBuiltinUniform : int32_t {
    FILTER_VTIME,
    FILTER_PTIME,
    FILTER_SURFACE_DIMENSIONS,
    FILTER_SURFACE_TEXEL_SIZE,
    FILTER_CAM_OFFSET,
    FILTER_PREMULTIPLY_ALPHA,
    FILTER_BUILTIN_COUNT,
};

class FilterHost : public CScriptObject {
public:
    // A host for a filter drawn by `shader` (null: the picture is copied
    // unchanged); null when memory runs out.
    static FilterHost* Create(CShader* shader, FxDefinition* definition);
    ~FilterHost() override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;

    // The per-parameter uniform and sampler slots of the shader.
    void ResolveUniforms();
    // The "step" method: starts the timer, then measures from that start.
    void Step();
    // Elapsed seconds of the timer.
    double ElapsedSeconds() const { return double(m_elapsed) / 1000000.0; }

    CShader* m_shader = nullptr;
    FxDefinition* m_definition = nullptr;
    int32_t m_tempSurface = -1;
    int64_t m_startTime = -1;
    int64_t m_elapsed = 0;  // microseconds
    int32_t m_builtins[FILTER_BUILTIN_COUNT] = {-1, -1, -1, -1, -1, -1};
    // One entry per definition parameter: uniform (samplers: sampler slot),
    // "<name>Dimensions" and "<name>TexelSize" uniforms.
    std::vector<int32_t> m_paramIndex, m_dimensionsIndex, m_texelIndex;
    Matrix m_savedWorld = Matrix_Identity();
    Matrix m_savedView = Matrix_Identity();
    Matrix m_targetProjection = Matrix_Identity();

private:
    FilterHost() = default;
};

// The drawing of a filter around its layer (its "layer_begin" and
// "layer_end" methods); they act only in the room's Draw pass.
void FilterHost_LayerBegin(FilterHost* host);
void FilterHost_LayerEnd(FilterHost* host);
// A float parameter's value as the shader gets it: with a period P > 0 the
// phase of a sawtooth that runs |v| / P cycles a second (negative for
// negative v), else v.
float Filter_TimeModulate(double value, float period, double seconds);

// A new FX struct for an FX name; null for an unknown script or shader, or
// a definition that is neither filter nor effect.
FxStruct* Effects_CreateFx(const char* name);

// ---- sprites seen from the effects (the sprite code fills these) --------------------------
struct EffectSpriteInfo {
    int32_t kind = 0;             // 0 bitmap; others bind nothing
    int64_t texture = -1;         // texture value of its first frame, -1 none
    float width = 0, height = 0;  // of the sprite
};
struct EffectSpriteHooks {
    int32_t (*find)(const char* name);  // index by name; default: -1
    int32_t (*count)();                 // sprite slots; default: 0
    // Facts of an existing sprite; false when the index names none. Default: false.
    bool (*info)(int32_t sprite, EffectSpriteInfo* out);
};
extern EffectSpriteHooks g_EffectSpriteHooks;
void EffectSpriteHooks_Reset();

// ---- the effects manager -----------------------------------------------------------------------
struct EffectsManagerState {
    CInstance* instance = nullptr;  // self of effect constructors (a GC root)
    int32_t frameCounter = 0;
    bool initialised = false;
    int32_t serialCounter = 0;
};
extern EffectsManagerState g_EffectsManager;

void EffectsManager_Init();
void EffectsManager_Shutdown();
// The frame's effects phase: each enabled FX of the current room steps
// once, then the temporary-surface pool is swept.
void Effects_Step();
// Calls a method ("room_start", "room_end") on every FX host of the
// current room's FX layers.
void Effects_CallLayerFxMethod(const char* name);
void Effects_AttachRoomEffects();
void Effects_AttachLayerEffect(CRoom* room, CLayer* layer);
// Fills g_LayerEffectHooks.
void Effects_InstallHooks();
