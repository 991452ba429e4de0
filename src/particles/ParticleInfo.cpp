// The struct form of particle systems and assets: particle_get_info,
// part_system_get_info, particle_exists and particle_delete.
#include "particles/ParticleInfo.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "core/Truncation.h"
#include "particles/ParticleAssets.h"
#include "particles/Particles.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// Wraps an index together with its tag, so a script gets back a typed reference. TypeRef and the
// sprite check in ReadType test that same tag when such a struct is fed in again.
void PutRef(CScriptObject* obj, const char* name, uint32_t tag, int32_t index) {
    Struct_PutValue(obj, name, RValue_MakeRef(tag, index));
}

// Writes a particle type under the member names that EmitterReader::ReadType looks up, so a
// renamed member has to change in both places. death_type and step_type go out as references, not
// as nested structs, so a type that names itself causes no recursion.
void TypeStruct(RValue* out, int32_t index) {
    const CParticleType* t = ParticleType_Get(index);
    // The test below covers both an index without a type and a struct that could not be created.
    // In either case out becomes undefined, so EmitterStruct can store it without a check of its
    // own.
    CScriptObject* o = t ? Struct_CreatePlainValue(out) : nullptr;
    if (!o) {
        *out = RValue_MakeUndefined();
        return;
    }
    PutRef(o, "ind", REFTAG_PARTICLE_TYPE, index);
    PutRef(o, "sprite", REFTAG_SPRITE, t->sprite);
    Struct_PutReal(o, "frame", t->frame);
    Struct_PutBool(o, "animate", t->animate);
    Struct_PutBool(o, "stretch", t->stretch);
    Struct_PutBool(o, "random", t->random);
    Struct_PutReal(o, "shape", t->shape);
    const struct {
        const char* name;
        float value;
    } sizes[] = {{"size_xmin", t->size_xmin},
                 {"size_xmax", t->size_xmax},
                 {"size_ymin", t->size_ymin},
                 {"size_ymax", t->size_ymax},
                 {"size_xincr", t->size_xincr},
                 {"size_yincr", t->size_yincr},
                 {"size_xwiggle", t->size_xwiggle},
                 {"size_ywiggle", t->size_ywiggle},
                 {"xscale", t->xscale},
                 {"yscale", t->yscale}};
    for (const auto& s : sizes) Struct_PutReal(o, s.name, s.value);
    Struct_PutReal(o, "life_min", t->life_min);
    Struct_PutReal(o, "life_max", t->life_max);
    PutRef(o, "death_type", REFTAG_PARTICLE_TYPE, t->death_type);
    Struct_PutReal(o, "death_number", t->death_number);
    PutRef(o, "step_type", REFTAG_PARTICLE_TYPE, t->step_type);
    Struct_PutReal(o, "step_number", t->step_number);
    const struct {
        const char* name;
        float value;
    } motion[] = {{"speed_min", t->speed_min},       {"speed_max", t->speed_max},   {"speed_incr", t->speed_incr},
                  {"speed_wiggle", t->speed_wiggle}, {"dir_min", t->dir_min},       {"dir_max", t->dir_max},
                  {"dir_incr", t->dir_incr},         {"dir_wiggle", t->dir_wiggle}, {"grav_amount", t->grav_amount},
                  {"grav_dir", t->grav_dir},         {"ang_min", t->ang_min},       {"ang_max", t->ang_max},
                  {"ang_incr", t->ang_incr},         {"ang_wiggle", t->ang_wiggle}};
    for (const auto& m : motion) Struct_PutReal(o, m.name, m.value);
    Struct_PutBool(o, "ang_relative", t->ang_relative);
    Struct_PutReal(o, "color_mode", t->color_mode);
    static const char* const kColours[6] = {"color1", "color2", "color3", "color4", "color5", "color6"};
    // The cast to unsigned keeps a colour with its top bit set from turning negative in the
    // script: a stored -1 comes out as 4294967295. ReadType folds that number back to the same 32
    // bits.
    for (int i = 0; i < 6; ++i) Struct_PutReal(o, kColours[i], static_cast<uint32_t>(t->color[i]));
    Struct_PutReal(o, "alpha1", t->alpha1);
    Struct_PutReal(o, "alpha2", t->alpha2);
    Struct_PutReal(o, "alpha3", t->alpha3);
    Struct_PutBool(o, "additive", t->additive);
}

void EmitterStruct(RValue* out, const CParticleEmitter* e, int32_t k, bool ofSystem) {
    CScriptObject* o = Struct_CreatePlainValue(out);
    if (!o) return;
    // k is the position in the list that FillInfo gathered, not a slot of the emitter asset table.
    PutRef(o, "ind", REFTAG_PARTICLE_EMITTER, k);
    Struct_PutText(o, "name", e->name.c_str());
    Struct_PutReal(o, "mode", e->mode);
    Struct_PutReal(o, "number", e->number);
    Struct_PutBool(o, "relative", e->relative);
    Struct_PutReal(o, "delay_min", e->delay_min);
    Struct_PutReal(o, "delay_max", e->delay_max);
    Struct_PutReal(o, "delay_unit", e->delay_unit);
    Struct_PutReal(o, "interval_min", e->interval_min);
    Struct_PutReal(o, "interval_max", e->interval_max);
    Struct_PutReal(o, "interval_unit", e->interval_unit);
    Struct_PutReal(o, "xmin", e->xmin);
    Struct_PutReal(o, "xmax", e->xmax);
    Struct_PutReal(o, "ymin", e->ymin);
    Struct_PutReal(o, "ymax", e->ymax);
    Struct_PutReal(o, "distribution", e->distribution);
    Struct_PutReal(o, "shape", e->shape);
    Struct_PutBool(o, "enabled", e->enabled);
    RValue type = RValue_MakeUndefined();
    // A running system's emitter with number 0 keeps parttype undefined and its type is not looked
    // up. For an asset the type is written even when number is 0. The member itself is present in
    // both cases.
    if (!(ofSystem && e->number == 0)) TypeStruct(&type, e->parttype);
    Struct_PutValue(o, "parttype", type);
}

// Expects one of s and a to be set: with s the running system is described and a is not read,
// without s the asset a is dereferenced unchecked.
void FillInfo(RValue* out, const CParticleSystem* s, const CParticleSystemAsset* a) {
    CScriptObject* o = Struct_CreatePlainValue(out);
    if (!o) return;
    // A running system has no name of its own here, so it is taken from the asset it refers to. If
    // that asset is gone or unnamed, the struct gets an empty name rather than lacking the member.
    const CParticleSystemAsset* from = s ? ParticleSystemAsset_Get(s->asset) : a;
    Struct_PutText(o, "name", from && from->hasName ? from->name.c_str() : "");
    Struct_PutReal(o, "xorigin", s ? s->xorigin : static_cast<float>(a->xorigin));
    Struct_PutReal(o, "yorigin", s ? s->yorigin : static_cast<float>(a->yorigin));
    Struct_PutReal(o, "xdraw", s ? s->xdraw : 0.0f);
    Struct_PutReal(o, "ydraw", s ? s->ydraw : 0.0f);
    // The asset stores the opposite sense of the member: newToOld 0 is reported as oldtonew true.
    // AddFromStruct does the reverse mapping.
    Struct_PutBool(o, "oldtonew", s ? s->oldtonew : a->newToOld == 0);
    Struct_PutBool(o, "global_space", s ? s->global_space : a->global_space);
    // angle and color exist for running systems alone, so a script must not expect them in an
    // asset's struct.
    if (s) {
        Struct_PutReal(o, "angle", s->angle);
        Struct_PutReal(o, "color", static_cast<uint32_t>(s->color));
    }
    std::vector<const CParticleEmitter*> emitters;
    if (s) {
        for (const CParticleEmitter* e : s->emitters) {
            if (e) emitters.push_back(e);
        }
    } else {
        // An asset's slots are read back to front: slots {4, 7, 9} are listed as 9, 7, 4. Slots
        // without an emitter are skipped before numbering, so the array has no gaps and "ind"
        // follows the reduced list.
        for (auto it = a->emitters.rbegin(); it != a->emitters.rend(); ++it) {
            if (const CParticleEmitter* e = ParticleEmitterAsset_Get(*it)) emitters.push_back(e);
        }
    }
    RValue array;
    ValueArray* arr = ValueArray_Create();
    array.arr = arr;
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    // Counts down so that the first write already lands on the highest index; with three emitters
    // the order is 2, 1, 0. The test-then-decrement form ends correctly for an unsigned k and does
    // nothing for an empty list, which leaves an empty array.
    for (size_t k = emitters.size(); k-- > 0;) {
        RValue v;
        EmitterStruct(&v, emitters[k], static_cast<int32_t>(k), s != nullptr);
        ValueArray_SetElement(&array, &v, nullptr, static_cast<int32_t>(k));
        RValue_Free(&v);
    }
    Struct_PutValue(o, "emitters", array);
}

// ---- particle_add -----------------------------------------------------------------------------------
// What the call has made so far; a failed check frees it all.
struct AddState {
    // Set before the first member is read, so a refusal at any point has an asset to delete.
    CParticleSystemAsset* asset = nullptr;
    CParticleEmitter* building = nullptr;  // not yet in the table
    int32_t fillingType = -1;              // not yet owned by the asset
};

// Frees the two objects that no table or asset answers for yet, then the asset. Emitters and types
// already entered in its owned lists are left to ParticleSystemAsset_Delete; freeing them here as
// well would release them twice. Each field is reset, so a second call finds nothing to free.
// ParticleType_Destroy is also reached with -1 when no type is being filled.
void Abandon(AddState& st) {
    delete st.building;
    st.building = nullptr;
    ParticleType_Destroy(st.fillingType);
    st.fillingType = -1;
    if (st.asset) ParticleSystemAsset_Delete(st.asset->index);
    st.asset = nullptr;
}

// Frees what the call made, then reports; always false.
bool Refuse(AddState& st, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The objects are released before the message is formatted, so the arguments must not point into
// the asset, emitter or type under construction. They may point into the script's struct, which is
// not touched.
bool Refuse(AddState& st, const char* fmt, ...) {
    Abandon(st);
    char text[512];
    va_list args;
    va_start(args, fmt);
    // Text beyond 511 characters is cut off. The finished text is then passed through "%s", so a
    // percent sign inside it is not taken as a format.
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    Error_Raise("%s", text);
    return false;
}

// Treats a member that exists but is unset like one that is missing. The readers below take null
// to mean "keep the default", so an optional member never causes a refusal by its absence.
const RValue* Own(CScriptObject* o, const char* name) {
    const RValue* v = o->FindMember(name);
    return v && RValue_GetKind(v) != VALUE_UNSET ? v : nullptr;
}

bool IsReal(const RValue* v) { return RValue_GetKind(v) == VALUE_REAL; }
bool IsBoolOrReal(const RValue* v) { return RValue_GetKind(v) == VALUE_REAL || RValue_GetKind(v) == VALUE_BOOL; }
// Reads the real field for bools as well as numbers, so it may be called after IsBoolOrReal has
// accepted the value and not before.
bool NonZero(const RValue* v) { return v->real != 0; }
// Goes through a 64-bit integer first, because converting a double directly to int32_t is
// undefined when the value does not fit.
int32_t Whole(double d) { return static_cast<int32_t>(Real_TruncToInt64(d)); }

// Reads the members of one emitter element (and its type) into st.building.
class EmitterReader {
public:
    // Holds the AddState by reference, so the reader must not outlive it. The index j serves the
    // messages and selects nothing.
    EmitterReader(AddState& st, int32_t j) : m_st(st), m_j(j) {}

    // Always false, so callers can return it directly. The refusal has by then deleted the emitter
    // and any type being filled, so after a false no caller may touch e or t again.
    bool WrongKind(const char* member, const RValue* v, const char* wanted) {
        return Refuse(m_st, "%s emitters[%d].%s invalid type (%s) needs to be a %s", Function_CurrentName(), m_j,
                      member, RValue_KindName(v), wanted);
    }
    bool BadValue(const char* member, double value, const char* what) {
        return Refuse(m_st, "%s emitters[%d].%s invalid value (%d) needs to be a valid %s constant",
                      Function_CurrentName(), m_j, member, Whole(value), what);
    }
    // A real member: false after the refusal; *found says whether it was there.
    bool Real(CScriptObject* o, const char* name, const char* path, double* out, bool* found) {
        const RValue* v = Own(o, name);
        *found = v != nullptr;
        // An absent member is a success and leaves *out alone. Callers that reuse one variable for
        // several members must therefore test *found, or they would store the previous member's
        // value.
        if (!v) return true;
        if (!IsReal(v)) return WrongKind(path, v, "number");
        *out = v->real;
        return true;
    }
    // Has no found flag: out points straight at the destination field, which keeps its default
    // when the member is absent. A number counts as true unless it is 0, so 0.5 sets the flag.
    bool Flag(CScriptObject* o, const char* name, const char* path, bool* out) {
        const RValue* v = Own(o, name);
        if (!v) return true;
        if (!IsBoolOrReal(v)) return WrongKind(path, v, "bool");
        *out = NonZero(v);
        return true;
    }
    // The tag is compared as well as the kind, so a sprite reference is refused here although it
    // is a reference too.
    bool TypeRef(CScriptObject* o, const char* name, const char* path, int32_t* out) {
        const RValue* v = Own(o, name);
        if (!v) return true;
        if (RValue_GetKind(v) != VALUE_REF || Ref_Tag(v) != REFTAG_PARTICLE_TYPE)
            return WrongKind(path, v, "particle type ref");
        *out = Ref_Index(v);
        return true;
    }

    // Fills t in place, member by member, and stops at the first refusal. The order of the reads
    // decides which of several bad members is reported. The path names where the member sits, as
    // in "emitters[2].parttype.frame".
    bool ReadType(CScriptObject* o, CParticleType* t) {
        if (const RValue* v = Own(o, "sprite")) {
            if (RValue_GetKind(v) != VALUE_REF || Ref_Tag(v) != REFTAG_SPRITE)
                return WrongKind("parttype.sprite", v, "sprite ref");
            t->sprite = Ref_Index(v);
        }
        double d = 0;
        bool found = false;
        if (!Real(o, "frame", "parttype.frame", &d, &found)) return false;
        if (found) t->frame = Whole(d);
        if (!Flag(o, "animate", "parttype.animate", &t->animate) ||
            !Flag(o, "stretch", "parttype.stretch", &t->stretch) || !Flag(o, "random", "parttype.random", &t->random))
            return false;
        if (!Real(o, "shape", "parttype.shape", &d, &found)) return false;
        if (found) {
            // The range is tested on the converted whole number, unlike the constants in Read,
            // which compare the number as given. Shapes 0 to 13 match the cases that draw the
            // built-in images.
            if (Whole(d) < 0 || Whole(d) > 13) return BadValue("parttype.shape", d, "particle shape");
            t->shape = Whole(d);
        }
        struct FloatField {
            const char* name;
            float* field;
        };
        const FloatField sizes[] = {{"size_xmin", &t->size_xmin},
                                    {"size_xmax", &t->size_xmax},
                                    {"size_ymin", &t->size_ymin},
                                    {"size_ymax", &t->size_ymax},
                                    {"size_xincr", &t->size_xincr},
                                    {"size_yincr", &t->size_yincr},
                                    {"size_xwiggle", &t->size_xwiggle},
                                    {"size_ywiggle", &t->size_ywiggle},
                                    {"xscale", &t->xscale},
                                    {"yscale", &t->yscale}};
        if (!Floats(o, sizes, std::size(sizes))) return false;
        struct IntField {
            const char* name;
            int32_t* field;
            bool isType;
        };
        const IntField ints[] = {{"life_min", &t->life_min, false},    {"life_max", &t->life_max, false},
                                 {"death_type", &t->death_type, true}, {"death_number", &t->death_number, false},
                                 {"step_type", &t->step_type, true},   {"step_number", &t->step_number, false}};
        // References and whole numbers share one table so that they are checked in the listed
        // order; isType picks the reader for each. Both leave the field at its default when the
        // member is missing.
        for (const IntField& f : ints) {
            const std::string path = std::string("parttype.") + f.name;
            if (f.isType) {
                if (!TypeRef(o, f.name, path.c_str(), f.field)) return false;
                continue;
            }
            if (!Real(o, f.name, path.c_str(), &d, &found)) return false;
            if (found) *f.field = Whole(d);
        }
        const FloatField motion[] = {
            {"speed_min", &t->speed_min},       {"speed_max", &t->speed_max},   {"speed_incr", &t->speed_incr},
            {"speed_wiggle", &t->speed_wiggle}, {"dir_min", &t->dir_min},       {"dir_max", &t->dir_max},
            {"dir_incr", &t->dir_incr},         {"dir_wiggle", &t->dir_wiggle}, {"grav_amount", &t->grav_amount},
            {"grav_dir", &t->grav_dir},         {"ang_min", &t->ang_min},       {"ang_max", &t->ang_max},
            {"ang_incr", &t->ang_incr},         {"ang_wiggle", &t->ang_wiggle}};
        if (!Floats(o, motion, std::size(motion))) return false;
        if (!Flag(o, "ang_relative", "parttype.ang_relative", &t->ang_relative)) return false;
        // A color_mode member in the struct is not consulted: the mode is fixed here, and of the
        // six colours that TypeStruct writes the first three are read.
        t->color_mode = 2;
        static const char* const kColours[3] = {"color1", "color2", "color3"};
        for (int c = 0; c < 3; ++c) {
            const std::string path = std::string("parttype.") + kColours[c];
            if (!Real(o, kColours[c], path.c_str(), &d, &found)) return false;
            // Passing through 64 bits keeps colours above the int32_t range: 4294967295 becomes
            // the bit pattern 0xFFFFFFFF and is stored as -1.
            if (found) t->color[c] = static_cast<int32_t>(static_cast<uint32_t>(Real_TruncToInt64(d)));
        }
        const FloatField alphas[] = {{"alpha1", &t->alpha1}, {"alpha2", &t->alpha2}, {"alpha3", &t->alpha3}};
        if (!Floats(o, alphas, std::size(alphas))) return false;
        return Flag(o, "additive", "parttype.additive", &t->additive);
    }

    // A template because FloatField is local to ReadType; it accepts any struct with a name and a
    // float pointer called field. Fields before a refused one have already been written, which
    // does no harm since the refusal destroys the whole type.
    template <typename Field>
    bool Floats(CScriptObject* o, const Field* fields, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const std::string path = std::string("parttype.") + fields[i].name;
            double d = 0;
            bool found = false;
            if (!Real(o, fields[i].name, path.c_str(), &d, &found)) return false;
            if (found) *fields[i].field = static_cast<float>(d);
        }
        return true;
    }

    // Expects AddFromStruct to have put a new emitter into m_st.building. A true result leaves it
    // there, complete, for the caller to register.
    bool Read(CScriptObject* o) {
        CParticleEmitter* e = m_st.building;
        if (const RValue* v = Own(o, "name")) {
            if (RValue_GetKind(v) != VALUE_STRING) return WrongKind("name", v, "string");
            e->name = RValue_GetStringText(v);
        }
        double d = 0;
        bool found = false;
        if (!Real(o, "mode", "mode", &d, &found)) return false;
        if (found) {
            // Compared before conversion, so 0.5 is refused instead of being rounded to a valid
            // mode.
            if (d != -1 && d != 0 && d != 1) return BadValue("mode", d, "particle emitter mode");
            e->mode = Whole(d);
        }
        if (!Real(o, "number", "number", &d, &found)) return false;
        if (found) e->number = static_cast<float>(d);
        if (!Flag(o, "relative", "relative", &e->relative)) return false;
        struct Timing {
            const char* min;
            const char* max;
            const char* unit;
            double* mn;
            double* mx;
            int32_t* u;
        } timings[] = {
            {"delay_min", "delay_max", "delay_unit", &e->delay_min, &e->delay_max, &e->delay_unit},
            {"interval_min", "interval_max", "interval_unit", &e->interval_min, &e->interval_max, &e->interval_unit}};
        for (const Timing& tm : timings) {
            // Minimum and maximum are written directly into the emitter, so found is not needed
            // for them. It is set afresh by the read of the unit before it is tested.
            if (!Real(o, tm.min, tm.min, tm.mn, &found) || !Real(o, tm.max, tm.max, tm.mx, &found)) return false;
            if (!Real(o, tm.unit, tm.unit, &d, &found)) return false;
            if (found) {
                if (d != 0 && d != 1) return BadValue(tm.unit, d, "time source unit");
                *tm.u = Whole(d);
            }
        }
        struct Region {
            const char* name;
            float* field;
        } region[] = {{"xmin", &e->xmin}, {"xmax", &e->xmax}, {"ymin", &e->ymin}, {"ymax", &e->ymax}};
        for (const Region& r : region) {
            if (!Real(o, r.name, r.name, &d, &found)) return false;
            if (found) *r.field = static_cast<float>(d);
        }
        if (!Real(o, "distribution", "distribution", &d, &found)) return false;
        if (found) {
            if (d != 0 && d != 1 && d != 2) return BadValue("distribution", d, "particle emitter distribution");
            e->distribution = Whole(d);
        }
        if (!Real(o, "shape", "shape", &d, &found)) return false;
        if (found) {
            if (d != 0 && d != 1 && d != 2 && d != 3) return BadValue("shape", d, "particle emitter shape");
            e->shape = Whole(d);
        }
        if (!Flag(o, "enabled", "enabled", &e->enabled)) return false;
        // Without a parttype member the emitter refers to type 0, whatever its constructor chose.
        e->parttype = 0;
        if (const RValue* v = Own(o, "parttype")) {
            if (RValue_GetKind(v) == VALUE_REF) {
                if (Ref_Tag(v) != REFTAG_PARTICLE_TYPE) return WrongKind("parttype", v, "particle type ref");
                // A referenced type stays outside ownedTypes, because it existed before this call
                // and may be used elsewhere.
                e->parttype = Ref_Index(v);
            } else if (RValue_GetKind(v) == VALUE_OBJECT) {
                // Recorded in fillingType before any member is read, so a refusal inside ReadType
                // destroys the half-filled type.
                m_st.fillingType = ParticleType_Create();
                if (!ReadType(v->obj, ParticleType_Get(m_st.fillingType))) return false;
                // The asset takes the type over before fillingType is cleared. Left set, a refusal
                // in a later emitter would have Abandon destroy the type itself besides deleting
                // the asset that owns it.
                m_st.asset->ownedTypes.push_back(m_st.fillingType);
                e->parttype = m_st.fillingType;
                m_st.fillingType = -1;
            } else {
                return WrongKind("parttype", v, "particle type ref or a struct");
            }
        }
        return true;
    }

private:
    AddState& m_st;
    int32_t m_j;
};

// Builds a new asset from a struct; -1 after a refusal.
int32_t AddFromStruct(CScriptObject* top) {
    AddState st;
    st.asset = ParticleSystemAsset_Create();
    const char* name = Function_CurrentName();
    if (const RValue* v = Own(top, "xorigin")) {
        // The comma operator runs the refusal, drops its false and returns -1. Without it, false
        // would convert to 0, which the caller would take for a valid asset index.
        if (!IsReal(v))
            return Refuse(st, "%s xorigin invalid type (%s) needs to be a number", name, RValue_KindName(v)), -1;
        st.asset->xorigin = Whole(v->real);
    }
    if (const RValue* v = Own(top, "yorigin")) {
        if (!IsReal(v))
            return Refuse(st, "%s yorigin invalid type (%s) needs to be a number", name, RValue_KindName(v)), -1;
        st.asset->yorigin = Whole(v->real);
    }
    if (const RValue* v = Own(top, "oldtonew")) {
        if (!IsBoolOrReal(v))
            return Refuse(st, "%s oldtonew invalid type (%s) needs to be a bool", name, RValue_KindName(v)), -1;
        st.asset->newToOld = NonZero(v) ? 0 : 1;
    }
    if (const RValue* v = Own(top, "global_space")) {
        if (!IsBoolOrReal(v))
            return Refuse(st, "%s global_space invalid type (%s) needs to be a bool", name, RValue_KindName(v)), -1;
        st.asset->global_space = NonZero(v);
    }
    if (const RValue* v = Own(top, "emitters")) {
        if (RValue_GetKind(v) != VALUE_ARRAY)
            return Refuse(st, "%s emitters invalid type (%s) needs to be an array", name, RValue_KindName(v)), -1;
        const ValueArray* arr = v->arr;
        // A null array pointer counts as an empty array and gives an asset without emitters.
        for (int32_t j = 0; arr && j < arr->length; ++j) {
            const RValue* element = &arr->values[j];
            if (RValue_GetKind(element) != VALUE_OBJECT)
                return Refuse(st, "%s emitters[%d] invalid type (%s) needs to be a struct", name, j,
                              RValue_KindName(element)),
                       -1;
            st.building = new CParticleEmitter;
            EmitterReader reader(st, j);
            // The reader has already cleaned up and reported, so a second Refuse here would raise
            // another error.
            if (!reader.Read(element->obj)) return -1;
            const int32_t slot = ParticleEmitterAsset_Add(st.building);
            // The table holds the emitter from here on. Clearing the pointer keeps a refusal in a
            // later element from deleting it directly.
            st.building = nullptr;
            st.asset->emitters.push_back(slot);
            // The slot goes into both lists: emitters is what FillInfo walks, ownedEmitters marks
            // the slot as made for this asset.
            st.asset->ownedEmitters.push_back(slot);
        }
    }
    return st.asset->index;
}

}  // namespace

void Particle_AddFromStruct(RValue& result, int argc, const RValue* args) {
    if (argc != 1) {
        Error_Raise("%s: Illegal argument count expected 1 got %d", Function_CurrentName(), argc);
        return;
    }
    if (RValue_GetKind(&args[0]) != VALUE_OBJECT) {
        Error_Raise("%s argument 0 invalid type (%s) needs to be a struct", Function_CurrentName(),
                    RValue_KindName(&args[0]));
        return;
    }
    const int32_t index = AddFromStruct(args[0].obj);
    // The refusal was reported further down. Returning before the free below is what keeps the
    // result as it was.
    if (index < 0) return;
    RValue_Free(&result);
    result = RValue_MakeRef(REFTAG_PARTICLE_SYSTEM_RESOURCE, index);
}

int32_t Particle_GetAssetArg(const RValue* args, int i, bool noCheck) {
    const int32_t index = ZBGetRef(args, i, REFTAG_PARTICLE_SYSTEM_RESOURCE, false);
    if (!noCheck && !ParticleSystemAsset_Get(index)) {
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d", Function_CurrentName(), i + 1,
                    RefType_GetName(REFTAG_PARTICLE_SYSTEM_RESOURCE), index);
    }
    // After a report the bad index is still returned, so callers have to look the asset up again
    // rather than rely on the value.
    return index;
}

void ParticleInfo_ToStruct(RValue& result, const RValue* args, bool ofSystem) {
    if (ofSystem) {
        const int32_t id = ZBGetRef(args, 0, REFTAG_PARTICLE_SYSTEM_INSTANCE, false);
        const CParticleSystem* s = ParticleSystem_Get(id);
        if (!s) {
            Error_Raise("%s argument %d invalid reference to (%s) - requested %d", Function_CurrentName(), 1,
                        RefType_GetName(REFTAG_PARTICLE_SYSTEM_INSTANCE), id);
            return;
        }
        // The old value is released once the system has been found, since FillInfo overwrites the
        // result without freeing it.
        RValue_Free(&result);
        FillInfo(&result, s, nullptr);
        return;
    }
    const CParticleSystemAsset* a = ParticleSystemAsset_Get(Particle_GetAssetArg(args, 0, false));
    // Particle_GetAssetArg has already reported the missing asset, so this just stops without
    // touching the result.
    if (!a) return;
    RValue_Free(&result);
    FillInfo(&result, nullptr, a);
}
