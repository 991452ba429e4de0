/*
 * Gives scripts their audio bus and effect structs as native classes, and keeps each struct's
 * values in step with the audio library's own objects. Script accessors look up the native struct
 * behind `self` and pass writes to SetParameter or SetEffectSlot, which clamp, store and then
 * forward to the library while it runs. One effect struct may sit in several bus slots: each
 * placement gets its own library instance from CreateInstance, and a parameter write reaches all
 * of them. SetEffectSlot gives a placement back through FreeInstance. Prototypes are shared per
 * class until AudioStructs_ResetClasses drops them, and a bus remembers the library run it was
 * made in.
 */
#include "audio/bridge/AudioStructs.h"

#include "audio/bridge/AudioBridge.h"

#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "platform/Thread.h"
#include "vm/Error.h"
#include "vm/Values.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The parameter rows are the effects' own (one list per type, index 0 bypass).
const effects::EffectParameterList kBusList = effects::BusParameters();

// The rows are borrowed from the effects library, not owned. The count includes bypass at index 0,
// so a type's own parameters run from 1 to count - 1.
struct TypeInfo {
    const char* className;
    const char* prototypeName;
    const EffectParameterInfo* rows;
    std::int32_t count;
};
// NAME has to be a string literal, because the prototype name is formed by joining literals:
// "GainEffect" also yields "GainEffectPrototype".
#define TYPE(NAME, T) \
    { NAME, NAME "Prototype", effects::EffectParameters(T).rows, effects::EffectParameters(T).count }
// The position in this table is the effect type number used by m_type, IsFilter and kBands: the
// high-pass is 3, the low-pass 4, the peak 7, the high shelf 8 and the low shelf 9. Reordering the
// rows means changing those numbers too.
const TypeInfo kTypes[kAudioEffectTypes] = {
    TYPE("BitcrusherEffect", effects::kBitcrusher),
    TYPE("DelayEffect", effects::kDelay),
    TYPE("GainEffect", effects::kGain),
    TYPE("HPF2Effect", effects::kHighPass),
    TYPE("LPF2Effect", effects::kLowPass),
    TYPE("Reverb1Effect", effects::kReverb),
    TYPE("TremoloEffect", effects::kTremolo),
    TYPE("PeakEQEffect", effects::kPeakEq),
    TYPE("HiShelfEffect", effects::kHighShelf),
    TYPE("LoShelfEffect", effects::kLowShelf),
    TYPE("EQEffect", effects::kEq),
    TYPE("CompressorEffect", effects::kCompressor),
};
#undef TYPE

// The EQ's bands: member name and effect type.
struct BandInfo {
    const char* name;
    std::int32_t type;
};
// The order fixes the index into m_bands, the child number given to ZBAL_EffectSetChild and the
// cases of the switch in AudioEffectStruct::Create. The bus slot constant doubles as the number of
// EQ bands.
const BandInfo kBands[kAudioBusSlots] = {{"locut", 3}, {"loshelf", 9}, {"eq1", 7},     {"eq2", 7},
                                         {"eq3", 7},   {"eq4", 7},     {"hishelf", 8}, {"hicut", 4}};

// The types whose parameter 1 is a frequency that SetParameter limits by the device's sample rate.
// The EQ is not among them, since its frequencies belong to its bands.
bool IsFilter(std::int32_t type) { return type == 3 || type == 4 || type == 7 || type == 8 || type == 9; }

// Clamps to the row (NaN gives the minimum) and floors integer rows.
double ClampToRow(const EffectParameterInfo& row, double value) {
    // Comparisons with NaN are false, so the min and max below would hand it through unchanged; it
    // has to be caught first.
    if (std::isnan(value)) return row.integer ? std::floor(row.min) : row.min;
    double v = std::max(std::min(value, row.max), row.min);
    // Flooring comes after clamping: in an integer row of 1 to 16, 7.9 becomes 7 and 40 becomes
    // 16.
    return row.integer ? std::floor(v) : v;
}

// Asks silently, where Audio_Guard would warn, so structs can be made and changed before the
// library starts.
bool Running() { return !Audio_IsOff() && Audio_InitState() == 1; }

// Null becomes undefined, which is how scripts see an empty slot or a missing band.
RValue ObjectValue(CScriptObject* o) {
    RValue v;
    if (!o) return RValue_MakeUndefined();
    v.obj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

double AsNumber(const RValue* v) { return RValue_ToReal(v); }

// Integers are taken directly, a 64-bit one cut to 32 bits; other kinds go through a double and
// lose their fraction, so 2.7 selects slot 2.
std::int32_t IndexArgument(RValue** args, int position) {
    const RValue* v = args[position];
    switch (RValue_GetKind(v)) {
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<std::int32_t>(v->v64);
    default: return static_cast<std::int32_t>(RValue_ToReal(v));
    }
}

// ---- AudioBus members ----

AudioBus* BusOf(CInstance* self) {
    // The kind tag is tested before the downcast, so an accessor run on some other object gets
    // null instead of a wrongly typed pointer.
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_AUDIO_BUS ? static_cast<AudioBus*>(o) : nullptr;
}

// Reads the library's current value, not m_values. Gives 0.0 when audio is off, when the library
// is not running (after the guard's warning) and when the call fails.
double BusParameter(AudioBus* bus, std::int32_t index) {
    if (Audio_IsOff() || !Audio_Guard("Audio_BusGetParameter")) return 0.0;
    double out = 0.0;
    if (Audio_CheckResult(ZBAL_BusGetParameter(bus->m_busId, index, &out)) != ZBAL_OK) return 0.0;
    return out;
}

RValue* BusGetBypass(CInstance* self, CInstance*, RValue* result, int, RValue**) {
    AudioBus* bus = BusOf(self);
    *result = RValue_MakeBool(bus && BusParameter(bus, 0) != 0.0);
    return result;
}

RValue* BusSetBypass(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (AudioBus* bus = BusOf(self)) bus->SetParameter(0, RValue_ToBool(args[0]) ? 1.0 : 0.0);
    return result;
}

RValue* BusGetGain(CInstance* self, CInstance*, RValue* result, int, RValue**) {
    AudioBus* bus = BusOf(self);
    *result = RValue_MakeReal(bus ? BusParameter(bus, 1) : 0.0);
    return result;
}

RValue* BusSetGain(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (AudioBus* bus = BusOf(self)) bus->SetParameter(1, AsNumber(args[0]));
    return result;
}

// The index is args[0] here, but args[1] in the setter, where args[0] is the new value.
RValue* BusGetEffects(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    AudioBus* bus = BusOf(self);
    *result = RValue_MakeUndefined();
    if (!bus) return result;
    const std::int32_t index = IndexArgument(args, 0);
    if (index == ARRAY_INDEX_WHOLE_VALUE) {
        // A new array each time: changing it never touches the bus.
        ValueArray* a = ValueArray_Create();
        // If the array cannot be made or reserved, the result stays the undefined set above.
        if (!a || !ValueArray_Reserve(a, kAudioBusSlots)) return result;
        // Empty slots are pushed as undefined, so array positions match slot numbers.
        for (AudioEffectStruct* e : bus->m_effects) {
            const RValue v = ObjectValue(e);
            a->Push(&v);
        }
        result->arr = a;
        result->flags = 0;
        result->kind = VALUE_ARRAY;
        return result;
    }
    // A negative index quietly reads as undefined, while one past the last slot raises an error.
    if (index < 0) return result;
    if (index >= kAudioBusSlots) {
        Error_Raise("Invalid index %d for array of size %d.", index, kAudioBusSlots);
        return result;
    }
    *result = ObjectValue(bus->m_effects[index]);
    return result;
}

RValue* BusSetEffects(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    AudioBus* bus = BusOf(self);
    if (!bus) return result;
    const std::int32_t index = IndexArgument(args, 1);
    // Replacing the whole list is refused: the library has to be told slot by slot, which happens
    // in SetEffectSlot.
    if (index == ARRAY_INDEX_WHOLE_VALUE) {
        Error_Raise("Cannot overwrite Struct.AudioBus.effects - access elements by index.");
        return result;
    }
    // Only the upper bound raises an error. A negative index goes on to SetEffectSlot, whose
    // unsigned comparison drops it.
    if (index > kAudioBusSlots - 1) {
        Error_Raise("Invalid index %d for array of size %d.", index, kAudioBusSlots);
        return result;
    }
    const RValue* v = args[0];
    const std::uint32_t kind = RValue_GetKind(v);
    // The object pointer means something only for the object kind, so the kind is tested first,
    // then null, then the tag that permits the downcast.
    if (kind == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_AUDIO_EFFECT) {
        bus->SetEffectSlot(index, static_cast<AudioEffectStruct*>(v->obj));
    } else if (kind == VALUE_UNDEFINED) {
        bus->SetEffectSlot(index, nullptr);
    } else {
        Error_Raise("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
    }
    return result;
}

const NativeClassRecord kBusMembers[] = {
    {"bypass", BusGetBypass, BusSetBypass},
    {"gain", BusGetGain, BusSetGain},
    {"effects", BusGetEffects, BusSetEffects},
};

// Shared by the buses: Create passes its address to the class initialiser, and
// AudioStructs_ResetClasses releases it and sets it back to null.
CScriptObject* g_busPrototype = nullptr;

// ---- effect members ----

AudioEffectStruct* EffectOf(CInstance* self) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_AUDIO_EFFECT ? static_cast<AudioEffectStruct*>(o) : nullptr;
}

RValue* EffectGetType(CInstance* self, CInstance*, RValue* result, int, RValue**) {
    AudioEffectStruct* e = EffectOf(self);
    *result = e ? RValue_MakeInt32(e->m_type) : RValue_MakeUndefined();
    return result;
}

RValue* EffectGetBypass(CInstance* self, CInstance*, RValue* result, int, RValue**) {
    AudioEffectStruct* e = EffectOf(self);
    *result = RValue_MakeBool(e && !e->m_values.empty() && e->m_values[0] != 0.0);
    return result;
}

RValue* EffectSetBypass(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (AudioEffectStruct* e = EffectOf(self)) e->SetParameter(0, RValue_ToBool(args[0]) ? 1.0 : 0.0);
    return result;
}

// The accessor signature has no room for a parameter number, so each index is compiled into its
// own function. The size test is needed because types differ in how many parameters they have.
template <int Index>
RValue* EffectGetParameter(CInstance* self, CInstance*, RValue* result, int, RValue**) {
    AudioEffectStruct* e = EffectOf(self);
    const bool has = e && static_cast<std::size_t>(Index) < e->m_values.size();
    *result = has ? RValue_MakeReal(e->m_values[Index]) : RValue_MakeUndefined();
    return result;
}

template <int Index>
RValue* EffectSetParameter(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    // The value is rounded to single precision, as Create does with options, so both ways of
    // setting a parameter store the same number; 0.1 is kept as about 0.100000001.
    if (AudioEffectStruct* e = EffectOf(self))
        e->SetParameter(Index, static_cast<double>(static_cast<float>(AsNumber(args[0]))));
    return result;
}

template <int Band>
RValue* EqGetBand(CInstance* self, CInstance*, RValue* result, int, RValue**) {
    AudioEffectStruct* e = EffectOf(self);
    *result = ObjectValue(e ? e->m_bands[Band] : nullptr);
    return result;
}

// Entry 0 is null because bypass has its own accessors that work in booleans. The getter and
// setter tables are indexed by parameter number and end at 6, so a type with a higher parameter
// index needs both extended.
constexpr NativeScriptFunction kParameterGetters[] = {
    nullptr,
    EffectGetParameter<1>,
    EffectGetParameter<2>,
    EffectGetParameter<3>,
    EffectGetParameter<4>,
    EffectGetParameter<5>,
    EffectGetParameter<6>,
};
constexpr NativeScriptFunction kParameterSetters[] = {
    nullptr,
    EffectSetParameter<1>,
    EffectSetParameter<2>,
    EffectSetParameter<3>,
    EffectSetParameter<4>,
    EffectSetParameter<5>,
    EffectSetParameter<6>,
};
constexpr NativeScriptFunction kBandGetters[kAudioBusSlots] = {
    EqGetBand<0>, EqGetBand<1>, EqGetBand<2>, EqGetBand<3>, EqGetBand<4>, EqGetBand<5>, EqGetBand<6>, EqGetBand<7>,
};

// The member table of a type: type, bypass, then one member per further
// parameter (an EQ: its eight read-only bands).
std::vector<NativeClassRecord> MembersOf(std::int32_t type) {
    std::vector<NativeClassRecord> members = {{"type", EffectGetType, nullptr},
                                              {"bypass", EffectGetBypass, EffectSetBypass}};
    if (type == kAudioEffectTypeEq) {
        for (std::int32_t b = 0; b < kAudioBusSlots; ++b) members.push_back({kBands[b].name, kBandGetters[b], nullptr});
        return members;
    }
    const TypeInfo& t = kTypes[type];
    // Starts at 1 because bypass is already in the list: a type with four rows gets type, bypass
    // and three more members.
    for (std::int32_t i = 1; i < t.count; ++i)
        members.push_back({t.rows[i].name, kParameterGetters[i], kParameterSetters[i]});
    return members;
}

CScriptObject* g_effectPrototypes[kAudioEffectTypes] = {};

// A member of the options struct, own or inherited; false when it has none.
// An accessor member (an effect struct given as options) is read through
// its getter.
bool ReadOption(CScriptObject* options, const char* name, RValue* out) {
    if (!options) return false;
    PrototypeChainWalk chain(options);
    for (CScriptObject* q = chain.Next(); q; q = chain.Next()) {
        // An unset member counts as absent, so the walk goes on to the next prototype.
        RValue* v = q->FindMember(name);
        if (!v || RValue_GetKind(v) == VALUE_UNSET) continue;
        // The property is read from the options object itself, not from the prototype where the
        // accessor was found, so the getter sees the effect struct as its self.
        if (Value_IsAccessorProperty(v)) {
            Object_GetNamedPropertyValue(options, out, name);
            return RValue_GetKind(out) != VALUE_UNSET;
        }
        *out = *v;
        return true;
    }
    return false;
}

// The fallback serves only for an absent member; one that is present is converted to a number
// whatever it holds.
double ReadNumberOption(CScriptObject* options, const char* name, double fallback) {
    RValue v;
    if (!ReadOption(options, name, &v)) return fallback;
    return AsNumber(&v);
}

std::int32_t DeviceRate() {
    std::int32_t rate = 48000;
    // The rate is set again on failure, so a failed call cannot leave some other number in it.
    if (Running() && Audio_CheckResult(ZBAL_EngineGetSampleRate(&rate)) != ZBAL_OK) rate = 48000;
    return rate;
}

}  // namespace

// ---- tables ----

const EffectParameterInfo* AudioBus_ParameterTable(std::int32_t* count) {
    *count = kBusList.count;
    return kBusList.rows;
}

// An unknown type gives null and a count of 0, so a loop over the rows does nothing.
const EffectParameterInfo* AudioEffect_ParameterTable(std::int32_t type, std::int32_t* count) {
    if (type < 0 || type >= kAudioEffectTypes) {
        *count = 0;
        return nullptr;
    }
    *count = kTypes[type].count;
    return kTypes[type].rows;
}

const char* AudioEffect_ClassName(std::int32_t type) {
    return type >= 0 && type < kAudioEffectTypes ? kTypes[type].className : nullptr;
}

// Entries for classes that were never used are null. Clearing the pointers afterwards makes the
// next Create start from a null prototype; the member tables held in AudioEffectStruct::Create are
// kept and used again.
void AudioStructs_ResetClasses() {
    std::vector<CScriptObject*> classes{g_busPrototype};
    for (CScriptObject* p : g_effectPrototypes) classes.push_back(p);
    Struct_ReleasePrototypes(classes.data(), static_cast<std::int32_t>(classes.size()));
    g_busPrototype = nullptr;
    for (CScriptObject*& p : g_effectPrototypes) p = nullptr;
}

// ---- AudioBus ----

AudioBus* AudioBus::Create(std::int32_t busId) {
    auto* bus = new AudioBus();
    if (!bus) return nullptr;
    bus->TakeGCSlot();
    bus->m_objectKind = OBJECT_KIND_AUDIO_BUS;
    bus->m_busId = busId;
    // SetEffectSlot compares this with the current run, because m_busId has meaning only in the
    // run that issued it.
    bus->m_run = Audio_RunGeneration();
    CScriptObject_InitNativeClass(bus, &g_busPrototype, "AudioBus", "AudioBusPrototype", kBusMembers,
                                  static_cast<std::int32_t>(std::size(kBusMembers)));
    // Fills only the struct's copy, with no library call. SetParameter writes by index, so the
    // entries have to exist before it is used.
    for (std::int32_t i = 0; i < kBusList.count; ++i) bus->m_values.push_back(kBusList.rows[i].defaultValue);
    return bus;
}

AudioBus::~AudioBus() { Audio_BusDestroy(this); }

bool AudioBus::Mark(std::uint32_t* bitmap, std::int32_t bitCount) {
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    // The slots are plain C++ pointers, not script members, so they are reported to the collector
    // here; an effect held only by a bus depends on it.
    for (AudioEffectStruct* e : m_effects)
        if (e) GC_Remember(e, false);
    return true;
}

void AudioBus::Free(bool keepMap) { FreeMembersAndDelete(keepMap, nullptr); }

void AudioBus::FreeDeferred(bool keepMap, GCDeferredRelease* list) { FreeMembersAndDelete(keepMap, list); }

void AudioBus::SetParameter(std::int32_t index, double value) {
    if (index < 0 || index >= kBusList.count) return;
    const double v = ClampToRow(kBusList.rows[index], value);
    m_values[static_cast<std::size_t>(index)] = v;
    // The clamped value is already stored, so the struct keeps it even when nothing can be sent.
    if (Audio_IsOff() || !Audio_Guard("Audio_BusSetParameter")) return;
    Audio_CheckResult(ZBAL_BusSetParameter(m_busId, index, v));
}

void AudioBus::SetEffectSlot(std::int32_t slot, AudioEffectStruct* effect) {
    // The cast to unsigned covers both ends in one test: -1 becomes 4294967295 and is rejected.
    if (static_cast<std::uint32_t>(slot) >= static_cast<std::uint32_t>(kAudioBusSlots)) return;
    const bool running = Running() && m_run == Audio_RunGeneration();
    if (running) {
        std::int32_t current = -1;
        // The library is asked which instance sits in the slot, because the effect struct may have
        // others in other slots and only this one may be freed.
        if (Audio_CheckResult(ZBAL_BusGetSlotEffect(m_busId, slot, &current)) == ZBAL_OK && current != -1) {
            Audio_CheckResult(ZBAL_BusClearSlot(m_busId, slot));
            // Relies on m_effects still holding the old struct, so the assignment below has to
            // come after. Setting the same effect again therefore frees its old instance and makes
            // a new one.
            if (AudioEffectStruct* old = m_effects[slot]) old->FreeInstance(current);
        }
    }
    m_effects[slot] = effect;
    if (!effect) return;
    GC_WriteBarrier(this, effect);
    // The struct reference is kept even without a library instance, so scripts can still read the
    // slot back.
    if (!running) return;
    const std::int32_t id = effect->CreateInstance();
    ZBAL_BusSetSlotEffect(m_busId, slot, id);
}

// ---- effect structs ----

AudioEffectStruct* AudioEffectStruct::Create(std::int32_t type, CScriptObject* options) {
    if (type < 0 || type >= kAudioEffectTypes) return nullptr;
    auto* e = new AudioEffectStruct();
    if (!e) return nullptr;
    e->TakeGCSlot();
    e->m_objectKind = OBJECT_KIND_AUDIO_EFFECT;
    e->m_type = type;
    e->m_run = Audio_RunGeneration();
    // The member table lives as long as the prototype made from it.
    static std::vector<NativeClassRecord> tables[kAudioEffectTypes];
    // Built on the first effect of the type and left alone afterwards, since the class initialiser
    // is given a pointer into the vector, which growth could move.
    if (tables[type].empty()) tables[type] = MembersOf(type);
    CScriptObject_InitNativeClass(e, &g_effectPrototypes[type], kTypes[type].className, kTypes[type].prototypeName,
                                  tables[type].data(), static_cast<std::int32_t>(tables[type].size()));
    const TypeInfo& t = kTypes[type];
    // Sized in full first, because SetParameter stores by index.
    e->m_values.assign(static_cast<std::size_t>(t.count), 0.0);
    if (type != kAudioEffectTypeEq) {
        for (std::int32_t i = 0; i < t.count; ++i) {
            const double initial = ReadNumberOption(options, t.rows[i].name, t.rows[i].defaultValue);
            e->SetParameter(i, static_cast<double>(static_cast<float>(initial)));
        }
        return e;
    }
    // An EQ: bypass, then its eight bands, each from its own options struct
    // when one is given and otherwise from the EQ's standard shape.
    e->SetParameter(0, static_cast<double>(static_cast<float>(ReadNumberOption(options, "bypass", 0.0))));
    GCOwnerScope owner(e);
    for (std::int32_t b = 0; b < kAudioBusSlots; ++b) {
        CScriptObject* bandOptions = nullptr;
        RValue v;
        // An instance is not accepted as band options; such a band is set up as if nothing had
        // been given for it.
        if (ReadOption(options, kBands[b].name, &v) && RValue_GetKind(&v) == VALUE_OBJECT && v.obj &&
            v.obj->m_objectKind != OBJECT_KIND_INSTANCE)
            bandOptions = v.obj;
        // The recursion goes one level deep, since kBands names no EQ type.
        AudioEffectStruct* band = Create(kBands[b].type, bandOptions);
        e->m_bands[b] = band;
        if (!band) continue;
        GC_WriteBarrier(e, band);
        // A band with its own options already has its values from the nested Create; the settings
        // below would overwrite them.
        if (bandOptions) continue;
        // The shape applies only when the EQ is made with no options at all: the low shelf gets 12
        // dB, the first peak -24 dB and the high shelf 18 dB. With an options struct, even an
        // empty one, those bands get 0 dB.
        const bool shaped = options == nullptr;
        auto gainOf = [&](double shapedDb) { return Audio_DbToLin(shaped ? shapedDb : 0.0); };
        // Parameter 1 is the band's frequency and parameter 3 its gain; the two cut bands set
        // parameter 2 instead of a gain.
        switch (b) {
        case 0: band->SetParameter(1, 10); band->SetParameter(2, 1); break;
        case 1: band->SetParameter(1, 200); band->SetParameter(3, gainOf(12)); break;
        case 2: band->SetParameter(1, 500); band->SetParameter(3, gainOf(-24)); break;
        case 3: band->SetParameter(1, 1000); band->SetParameter(3, Audio_DbToLin(0)); break;
        case 4: band->SetParameter(1, 2000); band->SetParameter(3, Audio_DbToLin(0)); break;
        case 5: band->SetParameter(1, 3000); band->SetParameter(3, Audio_DbToLin(0)); break;
        case 6: band->SetParameter(1, 5000); band->SetParameter(3, gainOf(18)); break;
        case 7:
            // Asks for the highest frequency in the low-pass row; SetParameter then lowers it to
            // what the device rate allows.
            band->SetParameter(1, effects::EffectParameters(effects::kLowPass).rows[1].max);
            band->SetParameter(2, 1);
            break;
        default: break;
        }
    }
    return e;
}

AudioEffectStruct::~AudioEffectStruct() { Audio_EffectStructGone(this); }

bool AudioEffectStruct::Mark(std::uint32_t* bitmap, std::int32_t bitCount) {
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    // Bands are held through plain pointers as well, so an EQ has to report them itself.
    for (AudioEffectStruct* b : m_bands)
        if (b) GC_Remember(b, false);
    return true;
}

void AudioEffectStruct::Free(bool keepMap) { FreeMembersAndDelete(keepMap, nullptr); }

void AudioEffectStruct::FreeDeferred(bool keepMap, GCDeferredRelease* list) { FreeMembersAndDelete(keepMap, list); }

const EffectParameterInfo* AudioEffectStruct::GetParameterTable(std::int32_t* count) const {
    return AudioEffect_ParameterTable(m_type, count);
}

void AudioEffectStruct::SetParameter(std::int32_t index, double value) {
    std::int32_t count = 0;
    const EffectParameterInfo* rows = GetParameterTable(&count);
    if (!rows || index < 0 || index >= count) return;
    double v;
    if (index == 1 && IsFilter(m_type)) {
        // A filter's frequency stays below the device's Nyquist margin.
        const double top = 0.45 * DeviceRate();
        // The device limit takes the place of the row's maximum: at 48000 Hz the top is 21600, so
        // 30000 is stored as 21600. The row's minimum is applied last and wins if the two
        // conflict.
        v = std::isnan(value) ? rows[1].min : std::max(std::min(value, top), rows[1].min);
    } else {
        v = ClampToRow(rows[index], value);
    }
    m_values[static_cast<std::size_t>(index)] = v;
    // The value is stored by now, so an instance made later by CreateInstance starts with it.
    if (!Running()) return;
    // Writes the library refuses are not reported.
    for (std::int32_t id : m_instances) ZBAL_EffectSetParameter(id, index, v);
}

// Each call makes a separate library effect from the current values and records its id in
// m_instances, so later parameter writes reach it. The caller owns the placement and returns it
// through FreeInstance; -1 means none was made.
std::int32_t AudioEffectStruct::CreateInstance() {
    if (!Running()) return -1;
    std::int32_t id = -1;
    if (Audio_CheckResult(ZBAL_EffectCreate(m_type, m_values.data(), &id)) != ZBAL_OK) return -1;
    m_instances.push_back(id);
    if (m_type == kAudioEffectTypeEq) {
        std::array<std::int32_t, kAudioBusSlots> children;
        children.fill(-1);
        for (std::int32_t b = 0; b < kAudioBusSlots; ++b) {
            if (!m_bands[b]) continue;
            // Each EQ placement gets its own band instances. They are also listed in the band's
            // m_instances, so changing a band from script alters every placement of the EQ.
            children[static_cast<std::size_t>(b)] = m_bands[b]->CreateInstance();
            ZBAL_EffectSetChild(id, b, children[static_cast<std::size_t>(b)]);
        }
        // Keyed by the EQ's instance id, so FreeInstance can find the bands that belong to this
        // placement.
        m_bandInstances.emplace_back(id, children);
    }
    return id;
}

void AudioEffectStruct::FreeInstance(std::int32_t id) {
    auto it = std::find(m_instances.begin(), m_instances.end(), id);
    // An id this struct does not hold is ignored, so a second call with the same id frees nothing.
    if (it == m_instances.end()) return;
    ZBAL_EffectFree(id);
    m_instances.erase(it);
    // The bands made for this placement go with it: nothing else reaches them.
    for (auto b = m_bandInstances.begin(); b != m_bandInstances.end(); ++b) {
        if (b->first != id) continue;
        for (std::int32_t i = 0; i < kAudioBusSlots; ++i)
            if (m_bands[i] && b->second[static_cast<std::size_t>(i)] != -1)
                m_bands[i]->FreeInstance(b->second[static_cast<std::size_t>(i)]);
        // Erasing invalidates the loop's iterator, so the loop has to end right after it; each id
        // has a single entry.
        m_bandInstances.erase(b);
        break;
    }
}
