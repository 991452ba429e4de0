#pragma once
// Script structs of buses and effects. An AudioBus struct stands for one
// library bus: writing its members reaches the library at once. An effect
// struct is a description of one of the twelve effect types: each time it
// is placed into a bus slot a new library effect is made from its current
// values, and later member writes reach every effect made from it.
// Main thread only, except destruction: the collector may finish these
// structs on its free thread, and the library releases that follow are then
// left to the next audio tick.

#include "audio/mixer/effects/AudioEffect.h"
#include "core/ScriptObject.h"

#include <array>
#include <cstdint>
#include <vector>

constexpr std::int32_t kAudioBusSlots = 8;
constexpr std::int32_t kAudioEffectTypes = 12;
constexpr std::int32_t kAudioEffectTypeEq = 10;

// One parameter of a bus or an effect type: its member name, range, default
// and whether it holds whole numbers. A maximum of DBL_MAX means none.
using EffectParameterInfo = effects::EffectParameterInfo;

class AudioEffectStruct;

class AudioBus : public CScriptObject {
public:
    // The struct of an existing library bus; null when memory runs out.
    static AudioBus* Create(std::int32_t busId);
    ~AudioBus() override;

    bool Mark(std::uint32_t* bitmap, std::int32_t bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;

    // Index 0 bypass, 1 gain: clamped, stored, sent to the library.
    void SetParameter(std::int32_t index, double value);
    // Slot 0..7 (anything else changes nothing): the old instance leaves the
    // library slot, a new one is made from `effect` (null: slot emptied).
    void SetEffectSlot(std::int32_t slot, AudioEffectStruct* effect);

    std::int32_t m_busId = 0;
    std::uint32_t m_run = 0;  // the audio run the bus belongs to
    std::vector<double> m_values;
    AudioEffectStruct* m_effects[kAudioBusSlots] = {};

private:
    AudioBus() = default;
};

class AudioEffectStruct : public CScriptObject {
public:
    // A struct of type 0..11 with its parameters read from `options` (or
    // the type's defaults); null for any other type or when memory runs out.
    static AudioEffectStruct* Create(std::int32_t type, CScriptObject* options);
    ~AudioEffectStruct() override;

    bool Mark(std::uint32_t* bitmap, std::int32_t bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;

    // A new library effect from the current values (an EQ also makes its
    // bands' effects); its id, or -1 when the library refused.
    std::int32_t CreateInstance();
    // Clamps (the filters' cutoff to the device's rate), floors integer
    // parameters, stores the value and sends it to every instance.
    void SetParameter(std::int32_t index, double value);
    // The rows of the struct's type, index 0 bypass.
    const EffectParameterInfo* GetParameterTable(std::int32_t* count) const;
    // Frees one of its library instances; for an EQ also the band
    // instances made with it.
    void FreeInstance(std::int32_t id);
    // Forgets its instances (the library that held them has quit).
    void DropInstances() {
        m_instances.clear();
        m_bandInstances.clear();
    }

    std::int32_t m_type = 0;
    std::uint32_t m_run = 0;  // the audio run its instances belong to
    std::vector<double> m_values;
    std::vector<std::int32_t> m_instances;
    AudioEffectStruct* m_bands[kAudioBusSlots] = {};  // EQ only
    // EQ only: the band instances made for each of its instances.
    std::vector<std::pair<std::int32_t, std::array<std::int32_t, kAudioBusSlots>>> m_bandInstances;

private:
    AudioEffectStruct() = default;
};

// The rows of the bus parameters (bypass, gain) and of an effect type.
const EffectParameterInfo* AudioBus_ParameterTable(std::int32_t* count);
const EffectParameterInfo* AudioEffect_ParameterTable(std::int32_t type, std::int32_t* count);
// The script class name of an effect type ("Reverb1Effect" ...), null for none.
const char* AudioEffect_ClassName(std::int32_t type);

// Forgets the cached class prototypes: member names are looked up again
// for the next game's variable table, and the prototypes go with the
// game's structs (Struct_ReleasePrototypes).
void AudioStructs_ResetClasses();
