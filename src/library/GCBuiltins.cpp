/*
 * Thin bridges from script calls to the garbage collector: apart from the statistics builtin, each
 * handler makes one GC_ call and converts its argument or result. No state is kept here; settings
 * and counters are read from the collector at each call. The statistics builtin instead builds a
 * plain struct, fills it from one snapshot and attaches an array of per-generation object counts.
 * Library_RegisterGCBuiltins binds the handlers to their script names.
 */
#include "library/GCBuiltins.h"

#include "core/GCFreeWorker.h"
#include "core/GarbageCollector.h"
#include "core/Properties.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"

void F_GCCollect(RValue&, CInstance*, CInstance*, int, RValue*) { GC_RequestCollect(); }

void F_GCEnable(RValue&, CInstance*, CInstance*, int, RValue* args) { GC_SetEnabled(ZBGetBool(args, 0)); }

void F_GCIsEnabled(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(GC_IsEnabled() ? 1.0 : 0.0);
}

void F_GCGetStats(RValue& result, CInstance*, CInstance*, int, RValue*) {
    CScriptObject* out = CScriptObject::Create(0, VALUE_UNSET, 0);
    // When no object can be created, the result stays as the caller set it.
    if (!out) return;
    result.obj = out;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
    Struct_InitPlain(out);

    // One copy of the statistics serves the fields read from it below, so they describe the same
    // moment.
    const GCStatistics stats = GC_Statistics();
    // The last collection's figures only describe this step when a cycle
    // ended in it.
    const bool fresh = stats.completed && stats.lastGeneration <= 4;
    out->SetMemberReal("objects_touched", fresh ? double(stats.touched) : 0.0);
    out->SetMemberReal("objects_collected", fresh ? double(stats.collected) : 0.0);
    out->SetMemberReal("traversal_time", fresh ? double(stats.traversalTime) : 0.0);
    out->SetMemberReal("collection_time", double(GC_LastBatchTime()));
    out->SetMemberReal("gc_frame", double(stats.frame));
    out->SetMemberReal("generation_collected", double(stats.lastGeneration));
    out->SetMemberReal("num_generations", double(GC_GENERATION_COUNT));

    int32_t counts[GC_GENERATION_COUNT];
    GC_CountGenerations(counts);
    double reals[GC_GENERATION_COUNT];
    for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g) reals[g] = counts[g];
    RValue perGeneration = RValue_MakeUndefined();
    if (Array_CreateFromReals(&perGeneration, GC_GENERATION_COUNT, reals)) {
        out->SetMemberValue("num_objects_in_generation", &perGeneration, 0);
        // The struct now refers to the array, and the write barrier reports that new link to the
        // collector. An array without a wrapper has nothing to report.
        if (perGeneration.arr && perGeneration.arr->wrapper) GC_WriteBarrier(out, perGeneration.arr->wrapper);
    }
    // Runs whether or not the array was created, which is why the value starts as undefined.
    RValue_Free(&perGeneration);
}

void F_GCTargetFrameTime(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GC_SetTargetFrameTime(ZBGetInt64(args, 0));
}

void F_GCGetTargetFrameTime(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeInt64(GC_GetTargetFrameTime());
}

void Library_RegisterGCBuiltins() {
    // The first name stands for the whole group, so a second call adds nothing.
    if (Function_IsRegistered("gc_collect")) return;
    Function_Add("gc_collect", F_GCCollect, 0);
    Function_Add("gc_enable", F_GCEnable, 1);
    Function_Add("gc_is_enabled", F_GCIsEnabled, 0);
    Function_Add("gc_get_stats", F_GCGetStats, 0);
    Function_Add("gc_target_frame_time", F_GCTargetFrameTime, 1);
    // The argument is registered but not read.
    Function_Add("gc_get_target_frame_time", F_GCGetTargetFrameTime, 1);
}
