// The sound builtins: playing sounds, their queries and settings, the
// engine settings, the listener and emitters. Each reads its arguments,
// passes the bridge's guard and hands the library's result code to
// Audio_CheckResult; a failed call gives the builtin's neutral value.

#include "audio/bridge/AudioBridge.h"

#include "audio/bridge/AudioStructs.h"
#include "core/DebugOverlayState.h"

#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "gamedata/GameHeader.h"
#include "io/FileArea.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/DsEventMaps.h"
#include "platform/CommandLine.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

// Turns script calls into audio library calls. A builtin converts its arguments, then typically
// wraps one library function in a lambda for Call, which asks the guard, runs it and reduces the
// result code to true or false; on false a fixed neutral value goes back to the script. The play
// builtins instead fill an AudioPlayOptions and give it to Audio_SoundPlay. Buffers and streams
// need pairing: one is held or recorded once the library has made its sound, and let go after the
// library has freed it. Audio_RegisterSoundBuiltins ties script names to handlers and must run
// before scripts can use them.
constexpr double kSmallestPitch = 2.2250738585072014e-308;

using Builtin = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);

// An optional argument passed as undefined counts as left out wherever this is asked, so a script
// can skip the gain and still give an offset behind it.
bool IsUndefined(const RValue& v) { return RValue_GetKind(&v) == VALUE_UNDEFINED; }

// Float and 32-bit integer results widen to double here without loss, but a float keeps its own
// rounding: a gain stored as 0.1f reads back as about 0.1000000015, not 0.1.
void SetReal(RValue& r, double d) { r = RValue_MakeReal(d); }
void SetBool(RValue& r, bool b) { r = RValue_MakeBool(b); }
void SetInt(RValue& r, std::int32_t i) { r = RValue_MakeInt32(i); }

// Runs a library call under the guard; false when it did not run or failed.
template <class F>
bool Call(const char* who, F&& call) {
    // The guard comes first, so when it refuses, the lambda is not run, nothing reaches the
    // library and the caller's output variable keeps its starting value. Arguments have been
    // converted by then, since callers read them before building the lambda.
    if (!Audio_Guard(who)) return false;
    // The code passes through Audio_CheckResult before it is compared, so a failure is handled
    // there first and the caller has nothing left to do but choose its neutral value.
    return Audio_CheckResult(call()) == ZBAL_OK;
}

// Reads gain, offset, pitch and listener mask from `first` on, as far as
// the argument count says (at most four beyond the fixed ones).
void ReadOptional(AudioPlayOptions& o, int argc, RValue* args, int first) {
    // For audio_play_sound `first` is 3: five arguments give extra 2, so gain and offset are read
    // and pitch and mask keep their defaults. Eight arguments give extra 5, which is out of range,
    // and then none of the optional ones is read.
    const int extra = argc - first;
    if (extra < 1 || extra > 4) return;
    if (!IsUndefined(args[first])) {
        const double g = ZBGetReal(args, first);
        // Written as a test for greater than zero so that a NaN, which fails each comparison, ends
        // as 0 just like a negative gain.
        o.gain = g > 0.0 ? g : 0.0;
    }
    if (extra >= 2 && !IsUndefined(args[first + 1])) {
        const double off = ZBGetReal(args, first + 1);
        // Exactly -1 passes through as a value of its own and must not be clamped with the other
        // negatives: -1 stays -1, -0.5 becomes 0 and 2.5 stays 2.5.
        o.offset = off == -1.0 ? -1.0 : (off > 0.0 ? off : 0.0);
    }
    if (extra >= 3 && !IsUndefined(args[first + 2])) {
        const double p = ZBGetReal(args, first + 2);
        // The pitch stays above zero: 0, negative numbers and NaN all become the smallest normal
        // double. Audio_ParsePlaySoundOptions applies the same three clamps, so change both
        // together.
        o.pitch = p > kSmallestPitch ? p : kSmallestPitch;
    }
    // The mask is a bit set and is taken as it stands, without a clamp. It is read last and
    // replaces a mask the caller put in earlier.
    if (extra >= 4 && !IsUndefined(args[first + 3])) o.listenerMask = ZBGetUint32(args, first + 3);
}

void F_PlaySound(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    // This builtin is registered with count -1, so the handler has to check the count itself
    // before it indexes args.
    if (argc < 3) {
        Error_Raise("audio_play_sound requires at least 3 arguments");
        return;
    }
    // Options that are not set here keep the defaults of AudioPlayOptions, among them the kind,
    // which the emitter and position variants set to 2 and 1.
    AudioPlayOptions o;
    o.sound = ZBGetInt32(args, 0);
    o.priority = ZBGetReal(args, 1);
    o.loop = ZBGetBool(args, 2);
    ReadOptional(o, argc, args, 3);
    SetReal(r, Audio_SoundPlay(o));
}

void F_PlaySoundOn(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    // Four fixed arguments come before the optional ones, so calls with up to eight arguments have
    // their extras read.
    if (argc < 4) {
        Error_Raise("audio_play_sound_on requires at least 4 arguments");
        return;
    }
    AudioPlayOptions o;
    o.kind = 2;
    // The fixed arguments come in another order than in audio_play_sound: the emitter leads, and
    // loop stands before priority.
    o.emitter = ZBGetInt32(args, 0);
    o.sound = ZBGetInt32(args, 1);
    o.loop = ZBGetBool(args, 2);
    o.priority = ZBGetReal(args, 3);
    bool exists = false;
    // The sound starts from the emitter's own listener mask. The emitter is looked up first, and
    // only if it exists is its mask asked for, so a stale emitter id causes no mask query;
    // `exists` is read after Call has run because && evaluates left to right.
    if (Call("Audio_EmitterExists", [&] { return ZBAL_EmitterExists(o.emitter, &exists); }) && exists) {
        std::uint32_t mask = 1;
        if (Call("Audio_EmitterGetListenerMask", [&] { return ZBAL_EmitterGetListenerMask(o.emitter, &mask); }))
            o.listenerMask = mask;
    }
    // Must follow the mask query above: an explicit listener mask, the eighth argument, then
    // overrides the emitter's mask. In the other order the emitter would win.
    ReadOptional(o, argc, args, 4);
    SetReal(r, Audio_SoundPlay(o));
}

void F_PlaySoundAt(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    // Nine fixed arguments: the sound, three coordinates, three falloff values, loop and priority.
    // Gain, offset, pitch and mask may follow at indexes 9 to 12.
    if (argc < 9) {
        Error_Raise("audio_play_sound_at requires at least 9 arguments");
        return;
    }
    AudioPlayOptions o;
    o.kind = 1;
    o.sound = ZBGetInt32(args, 0);
    o.x = ZBGetFloat(args, 1);
    o.y = ZBGetFloat(args, 2);
    o.z = ZBGetFloat(args, 3);
    o.falloffRef = ZBGetFloat(args, 4);
    o.falloffMax = ZBGetFloat(args, 5);
    o.falloffFactor = ZBGetFloat(args, 6);
    o.loop = ZBGetBool(args, 7);
    o.priority = ZBGetReal(args, 8);
    ReadOptional(o, argc, args, 9);
    SetReal(r, Audio_SoundPlay(o));
}

void F_PlaySoundExt(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    // The kind is tested before the object pointer is used, because that pointer means something
    // only for a VALUE_OBJECT value; a null object is refused with the same error.
    if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_OBJECT || !args[0].obj) {
        Error_Raise("Error: audio_play_sound_ext -> argument must be a struct");
        return;
    }
    AudioPlayOptions o;
    // The parser fills every option from the struct's members or leaves its default, so an empty
    // struct still gives a complete set of options.
    Audio_ParsePlaySoundOptions(args[0].obj, &o);
    SetReal(r, Audio_SoundPlay(o));
}

// ---- one-argument sound calls without a result ----
#define SOUND_ACTION(NAME, GUARD, CALL)                             \
    void NAME(RValue&, CInstance*, CInstance*, int, RValue* args) { \
        const std::int32_t id = ZBGetInt32(args, 0);                \
        Call(GUARD, [&] { return CALL(id); });                      \
    }
// Each of these builtins converts args[0] to an id and passes it to the one library function named
// in its entry. They leave the result value alone, so a failure shows only through
// Audio_CheckResult.
SOUND_ACTION(F_StopSound, "Audio_SoundStop", ZBAL_AudioStop)
SOUND_ACTION(F_PauseSound, "Audio_SoundPause", ZBAL_AudioPause)
SOUND_ACTION(F_ResumeSound, "Audio_SoundResume", ZBAL_AudioResume)
#undef SOUND_ACTION

void F_PauseAll(RValue&, CInstance*, CInstance*, int, RValue*) { Call("Audio_SoundPauseAll", ZBAL_AudioPauseAll); }
// The library function takes no arguments here, so it can be handed to Call directly, without a
// lambda around it.
void F_ResumeAll(RValue&, CInstance*, CInstance*, int, RValue*) { Call("Audio_SoundResumeAll", ZBAL_AudioResumeAll); }
void F_StopAll(RValue&, CInstance*, CInstance*, int, RValue*) {
    // This one needs a lambda, since ZBAL_AudioStopAll takes a flag and Call invokes its callable
    // without arguments.
    Call("Audio_SoundStopAll", [] { return ZBAL_AudioStopAll(false); });
}

// Turns any script value into a sound id for audio_exists, which may be asked about things that
// are not sounds. Such values become -1, so the question is answered through the normal library
// query instead of a conversion of the value.
std::int32_t SoundOfExists(const RValue& v) {
    const std::uint32_t kind = RValue_GetKind(&v);
    if (kind == VALUE_REF) {
        // A reference packs its type tag in the high 32 bits and its index in the low 32. A sound
        // reference with low half 7 gives 7; a reference to another asset type with the same low
        // half gives -1, so it can't be mistaken for sound 7.
        const auto tag = static_cast<std::uint32_t>(v.bits >> 32);
        return tag == REFTAG_SOUND ? static_cast<std::int32_t>(static_cast<std::uint32_t>(v.bits)) : -1;
    }
    // Undefined and structs are caught before the numeric conversion below, which the remaining
    // kinds go through.
    if (kind == VALUE_UNDEFINED || kind == VALUE_OBJECT) return -1;
    return ZBGetInt32(&v, 0);
}

void F_Exists(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = SoundOfExists(args[0]);
    bool out = false;
    // The && binds tighter than the ?:, so this gives 1 only if the call succeeded and the library
    // set `out`. The result is a real 1 or 0, not a bool value as in audio_emitter_exists.
    SetReal(r, Call("Audio_SoundExists", [&] { return ZBAL_AudioExists(id, &out); }) && out ? 1.0 : 0.0);
}

void F_IsPlayable(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    // Asks the library the same question as audio_exists, but converts the argument directly,
    // without the screening by SoundOfExists.
    const std::int32_t id = ZBGetInt32(args, 0);
    bool out = false;
    SetReal(r, Call("Audio_SoundExists", [&] { return ZBAL_AudioExists(id, &out); }) && out ? 1.0 : 0.0);
}

void F_IsPlaying(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    std::uint8_t out = 0;
    // The library reports this flag in a byte, so any nonzero value counts as playing; a failed or
    // refused call reads as not playing.
    SetReal(r, Call("Audio_SoundIsPlaying", [&] { return ZBAL_AudioIsPlaying(id, &out); }) && out ? 1.0 : 0.0);
}

void F_IsPaused(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    std::uint8_t out = 0;
    SetReal(r, Call("Audio_SoundIsPaused", [&] { return ZBAL_AudioIsPaused(id, &out); }) && out ? 1.0 : 0.0);
}

void F_GetType(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    std::int32_t out = -1;
    // The condition of ?: is complete before `out` is read, so the library has written it by then.
    // The queries below rely on this same order.
    SetReal(r, Call("Audio_SoundGetType", [&] { return ZBAL_AudioGetType(id, &out); }) ? out : -1);
}

void F_GetName(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    const char* name = nullptr;
    // The pointer is reset on failure so that nothing the library may have left in it is used; a
    // failed call and a null name both give the "<undefined>" text.
    if (!Call("Audio_SoundGetName", [&] { return ZBAL_AudioGetName(id, &name); })) name = nullptr;
    RValue_SetString(&r, name ? name : "<undefined>");
}

void F_SoundLength(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    float out = -1.0f;
    // Failure gives -1 rather than 0, so a script can tell it from a sound of length zero.
    SetReal(r, Call("Audio_SoundGetDuration", [&] { return ZBAL_AudioGetDuration(id, &out); }) ? out : -1.0);
}

// Reads an optional fade time as a whole number. The count is tested first, so args[index] is not
// touched when the script passed fewer arguments; a missing or undefined time gives 0. The sound,
// emitter and group gain builtins share it, each with index 2.
std::int32_t OptionalTime(int argc, RValue* args, int index) {
    return argc > index && !IsUndefined(args[index]) ? ZBGetInt32(args, index) : 0;
}

void F_SoundGain(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    const float gain = ZBGetFloat(args, 1);
    const std::int32_t ms = OptionalTime(argc, args, 2);
    // The gain is passed on as given: unlike the play options, this path applies no clamp before
    // the library sees it.
    Call("Audio_SoundSetGain", [&] { return ZBAL_AudioSetGain(id, gain, ms); });
}

void F_SoundGetGain(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    float out = 0;
    SetReal(r, Call("Audio_SoundGetGain", [&] { return ZBAL_AudioGetGain(id, &out); }) ? out : 0.0);
}

void F_SoundPitch(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    const float pitch = ZBGetFloat(args, 1);
    Call("Audio_SoundSetPitch", [&] { return ZBAL_AudioSetPitch(id, pitch); });
}

void F_SoundGetPitch(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    float out = 1;
    // The neutral pitch is 1, the factor that leaves a sound unchanged, where the gain query above
    // falls back to 0.
    SetReal(r, Call("Audio_SoundGetPitch", [&] { return ZBAL_AudioGetPitch(id, &out); }) ? out : 1.0);
}

void F_SetTrackPosition(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    const float s = ZBGetFloat(args, 1);
    Call("Audio_SoundSetPlaybackPosition", [&] { return ZBAL_AudioSetPlaybackPosition(id, s); });
}

void F_GetTrackPosition(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    float out = 0;
    SetReal(
        r, Call("Audio_SoundGetPlaybackPosition", [&] { return ZBAL_AudioGetPlaybackPosition(id, &out); }) ? out : 0.0);
}

void F_SoundLoop(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    const bool on = ZBGetBool(args, 1);
    // Loop state, loop start and loop end are three separate library settings. Each has its own
    // pair of builtins, and this one touches the state alone.
    Call("Audio_LoopSetState", [&] { return ZBAL_LoopSetState(id, on); });
}

void F_SoundGetLoop(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    std::uint8_t out = 0;
    // Gives a real bool, unlike audio_is_playing and audio_is_paused, which give 1 or 0 as reals.
    SetBool(r, Call("Audio_LoopGetState", [&] { return ZBAL_LoopGetState(id, &out); }) && out);
}

void F_LoopStart(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    const double s = ZBGetReal(args, 1);
    // Loop points travel as doubles in both directions, while the track position above goes
    // through a float and so loses digits.
    Call("Audio_LoopSetStart", [&] { return ZBAL_LoopSetStart(id, s); });
}

void F_GetLoopStart(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    double out = 0;
    SetReal(r, Call("Audio_LoopGetStart", [&] { return ZBAL_LoopGetStart(id, &out); }) ? out : 0.0);
}

void F_LoopEnd(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    const double s = ZBGetReal(args, 1);
    Call("Audio_LoopSetEnd", [&] { return ZBAL_LoopSetEnd(id, s); });
}

void F_GetLoopEnd(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    double out = 0;
    SetReal(r, Call("Audio_LoopGetEnd", [&] { return ZBAL_LoopGetEnd(id, &out); }) ? out : 0.0);
}

void F_GetAsset(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    std::uint32_t out = 0;
    // An id of -1 is answered here without a library call, so asking about a sound that failed to
    // start reports no error. On success the sound comes back as a typed reference, otherwise as
    // undefined.
    if (id != -1 && Call("Audio_SoundGetIdFromVoice", [&] { return ZBAL_AudioGetIdFromVoice(id, &out); }))
        r = RValue_MakeRef(REFTAG_SOUND, static_cast<std::int32_t>(out));
    else r = RValue_MakeUndefined();
}

void F_GetAudioGroup(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    std::int32_t out = -1;
    // Failure must give -1 and not 0, because 0 is a real group: the one loaded from the start.
    SetInt(r, Call("Audio_SoundGetGroupId", [&] { return ZBAL_AudioGetGroupId(id, &out); }) ? out : -1);
}

void F_GetListenerMask(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    std::uint32_t out = 0;
    // The mask is unsigned in the library but goes to the script as a signed 32-bit integer with
    // the same bits: a mask with all 32 bits set arrives as -1. A failed call gives 0, no bits at
    // all.
    SetInt(r, Call("Audio_SoundGetListenerMask", [&] { return ZBAL_AudioGetListenerMask(id, &out); })
                  ? static_cast<std::int32_t>(out)
                  : 0);
}

void F_SetListenerMask(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t id = ZBGetInt32(args, 0);
    const std::uint32_t mask = ZBGetUint32(args, 1);
    Call("Audio_SoundSetListenerMask", [&] { return ZBAL_AudioSetListenerMask(id, mask); });
}

// ---- engine and system ----

void F_System(RValue& r, CInstance*, CInstance*, int, RValue*) { SetInt(r, 1); }
void F_SystemIsAvailable(RValue& r, CInstance*, CInstance*, int, RValue*) {
    bool out = false;
    // A guard that refuses also reads as not available, since Call then returns false before the
    // library is asked.
    SetBool(r, Call("Audio_EngineIsAvailable", [&] { return ZBAL_EngineIsAvailable(&out); }) && out);
}
// Answers without asking the guard or the library, so it holds whatever state the audio engine is
// in; audio_system_is_available is the builtin that asks.
void F_SystemIsInitialised(RValue& r, CInstance*, CInstance*, int, RValue*) { SetBool(r, true); }
void F_ChannelNum(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t n = ZBGetInt32(args, 0);
    Call("Audio_EngineSetNumVoices", [&] { return ZBAL_EngineSetNumVoices(n); });
}
void F_FalloffSetModel(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t m = ZBGetInt32(args, 0);
    Call("Audio_EngineSetFalloffModel", [&] { return ZBAL_EngineSetFalloffModel(m); });
}
void F_Debug(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const bool on = ZBGetBool(args, 0);
    // The guard is called by hand, not through Call, because the overlay has to change between the
    // guard and the library call. If the guard refuses, the overlay keeps its flags. The
    // assignment below replaces the whole flag word, so turning debug off also closes other
    // overlay windows.
    if (!Audio_Guard("Audio_EngineSetDebugMode")) return;
    // The overlay shows the Audio window alone, or nothing.
    g_DebugOverlay.flags = on ? 0x40000010u : 0u;
    Audio_CheckResult(ZBAL_EngineSetDebugMode(on));
}
// Changes a setting of the bridge, not of the library, so it needs no guard and can be used before
// any sound call.
void F_ThrowOnError(RValue&, CInstance*, CInstance*, int, RValue* args) { Audio_SetThrowOnError(ZBGetBool(args, 0)); }
void F_LinToDb(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const double lin = ZBGetReal(args, 0);
    double out = -std::numeric_limits<double>::infinity();
    // The neutral value is minus infinity, the decibel level of a linear gain of 0, so a failed
    // conversion reads as silence. It is written again on failure in case the library changed
    // `out`.
    if (!Call("Audio_LinToDb", [&] { return ZBAL_LinToDb(lin, &out); })) out = -std::numeric_limits<double>::infinity();
    SetReal(r, out);
}
void F_DbToLin(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    // This direction is done by the bridge's own Audio_DbToLin, with no guard or result code
    // handled here.
    SetReal(r, Audio_DbToLin(ZBGetReal(args, 0)));
}

#define DEPRECATED(NAME, TEXT) \
    void NAME(RValue&, CInstance*, CInstance*, int, RValue*) { Debug_Printf("%s", TEXT); }
// These builtins stay callable but only print their message: arguments are ignored, the result is
// left alone and the library is not called. The text goes through "%s" so that it is not read as a
// format string.
DEPRECATED(F_PlayMusic, "audio_play_music :: deprecated function\n")
DEPRECATED(F_StopMusic, "audio_stop_music :: deprecated function\n")
DEPRECATED(F_PauseMusic, "audio_pause_music :: deprecated function\n")
DEPRECATED(F_ResumeMusic, "audio_resume_music :: deprecated function\n")
DEPRECATED(F_MusicGain, "audio_music_gain :: deprecated function\n")
#undef DEPRECATED
void F_MusicIsPlaying(RValue& r, CInstance*, CInstance*, int, RValue*) {
    Debug_Printf("%s", "audio_music_is_playing :: deprecated function\n");
    // The one music builtin that answers a question, so besides the message it has to give a
    // value: false.
    SetBool(r, false);
}

// ---- listener ----

void ListenerPosition(int listener, RValue* args, int first) {
    // `first` is where x stands in args. The old builtins pass listener 0 and first 0; the ones
    // with a listener number take it from args[0] and pass first 1, so both forms share one path.
    const double x = ZBGetReal(args, first), y = ZBGetReal(args, first + 1), z = ZBGetReal(args, first + 2);
    Call("Audio_ListenerSetPosition", [&] { return ZBAL_ListenerSetPosition(listener, x, y, z); });
}
void ListenerVelocity(int listener, RValue* args, int first) {
    const double x = ZBGetReal(args, first), y = ZBGetReal(args, first + 1), z = ZBGetReal(args, first + 2);
    Call("Audio_ListenerSetVelocity", [&] { return ZBAL_ListenerSetVelocity(listener, x, y, z); });
}
void ListenerOrientation(int listener, RValue* args, int f) {
    double v[6];
    // Six numbers are read in script order and passed on in that order, so with the listener
    // number in front the builtin needs seven arguments, as its table entry says.
    for (int i = 0; i < 6; ++i) v[i] = ZBGetReal(args, f + i);
    Call("Audio_ListenerSetOrientation",
         [&] { return ZBAL_ListenerSetOrientation(listener, v[0], v[1], v[2], v[3], v[4], v[5]); });
}
// The builtins without a listener number act on listener 0.
void F_ListenerPosition(RValue&, CInstance*, CInstance*, int, RValue* a) { ListenerPosition(0, a, 0); }
void F_ListenerVelocity(RValue&, CInstance*, CInstance*, int, RValue* a) { ListenerVelocity(0, a, 0); }
void F_ListenerOrientation(RValue&, CInstance*, CInstance*, int, RValue* a) { ListenerOrientation(0, a, 0); }
void F_ListenerSetPosition(RValue&, CInstance*, CInstance*, int, RValue* a) {
    ListenerPosition(ZBGetInt32(a, 0), a, 1);
}
void F_ListenerSetVelocity(RValue&, CInstance*, CInstance*, int, RValue* a) {
    ListenerVelocity(ZBGetInt32(a, 0), a, 1);
}
void F_ListenerSetOrientation(RValue&, CInstance*, CInstance*, int, RValue* a) {
    ListenerOrientation(ZBGetInt32(a, 0), a, 1);
}

void F_ListenerGetData(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t listener = ZBGetInt32(args, 0);
    // The library fills twelve floats in groups of three: position, velocity, look-at and up
    // vector. The indexes below depend on that order.
    float d[12] = {};
    if (!Call("Audio_ListenerGetData", [&] { return ZBAL_ListenerGetData(listener, d); })) {
        // The caller receives -1 instead of a map index, so a script has to test the result before
        // it reads from the map.
        SetInt(r, -1);
        return;
    }
    // Each map entry is a triple: key, number, and a text that is null for numeric entries. The
    // leading 12 has to equal the number of triples, since variable arguments carry no count of
    // their own; adding a key means changing it too.
    SetInt(r, DsMap_CreateFromArgs(12, "x", double{d[0]}, nullptr, "y", double{d[1]}, nullptr, "z", double{d[2]},
                                   nullptr, "vx", double{d[3]}, nullptr, "vy", double{d[4]}, nullptr, "vz",
                                   double{d[5]}, nullptr, "lookat_x", double{d[6]}, nullptr, "lookat_y", double{d[7]},
                                   nullptr, "lookat_z", double{d[8]}, nullptr, "up_x", double{d[9]}, nullptr, "up_y",
                                   double{d[10]}, nullptr, "up_z", double{d[11]}, nullptr));
}

// Shared by the builtin for listener 0 and the one that names its listener. No clamp is applied to
// the gain.
void SetMasterGain(int listener, float gain) {
    Call("Audio_ListenerSetGain", [&] { return ZBAL_ListenerSetGain(listener, gain); });
}
void F_MasterGain(RValue&, CInstance*, CInstance*, int, RValue* a) { SetMasterGain(0, ZBGetFloat(a, 0)); }
void F_SetMasterGain(RValue&, CInstance*, CInstance*, int, RValue* a) {
    SetMasterGain(ZBGetInt32(a, 0), ZBGetFloat(a, 1));
}
void F_GetMasterGain(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t listener = ZBGetInt32(args, 0);
    float out = 0;
    SetReal(r, Call("Audio_ListenerGetGain", [&] { return ZBAL_ListenerGetGain(listener, &out); }) ? out : 0.0);
}
void F_GetGlobalMask(RValue& r, CInstance*, CInstance*, int, RValue*) {
    std::uint32_t out = 0;
    SetInt(r, Call("Audio_ListenerGetGlobalMask", [&] { return ZBAL_ListenerGetGlobalMask(&out); })
                  ? static_cast<std::int32_t>(out)
                  : 0);
}
void F_SetGlobalMask(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Sets the mask held for all listeners together, whereas audio_sound_set_listener_mask changes
    // that of one sound.
    const std::uint32_t mask = ZBGetUint32(args, 0);
    Call("Audio_ListenerSetGlobalMask", [&] { return ZBAL_ListenerSetGlobalMask(mask); });
}
void F_GetListenerInfo(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t listener = ZBGetInt32(args, 0);
    AudioListenerInfo info{};
    if (!Call("Audio_ListenerGetInfo", [&] { return ZBAL_ListenerGetInfo(listener, &info); })) {
        SetReal(r, -1);
        return;
    }
    // The name uses the text place of its triple, with 0.0 filling the number place. The casts to
    // double matter: variable arguments are not converted to the type the callee reads, so a bare
    // integer here would be misread.
    SetReal(r, DsMap_CreateFromArgs(3, "name", 0.0, info.name, "mask", static_cast<double>(info.mask), nullptr, "index",
                                    static_cast<double>(info.index), nullptr));
}
void F_GetListenerCount(RValue& r, CInstance*, CInstance*, int, RValue*) {
    std::int32_t out = 0;
    // A failed call counts as no listeners, so a loop over the count simply does not run.
    SetReal(r, Call("Audio_ListenerGetCount", [&] { return ZBAL_ListenerGetCount(&out); }) ? out : 0);
}

// ---- emitters ----

void F_EmitterCreate(RValue& r, CInstance*, CInstance*, int, RValue*) {
    std::int32_t out = -1;
    // The new emitter's id comes back through `out`. A failed creation gives -1, and the script
    // must keep the id to free the emitter later.
    SetInt(r, Call("Audio_EmitterCreate", [&] { return ZBAL_EmitterCreate(&out); }) ? out : -1);
}
void F_EmitterFree(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const std::int32_t e = ZBGetInt32(a, 0);
    Call("Audio_EmitterFree", [&] { return ZBAL_EmitterFree(e); });
}
void F_EmitterExists(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const std::int32_t e = ZBGetInt32(a, 0);
    bool out = false;
    // The library writes `out` only as an answer to its query, so a refused or failed call gives
    // false through the left side of &&.
    SetBool(r, Call("Audio_EmitterExists", [&] { return ZBAL_EmitterExists(e, &out); }) && out);
}
void F_EmitterPosition(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const std::int32_t e = ZBGetInt32(a, 0);
    const double x = ZBGetReal(a, 1), y = ZBGetReal(a, 2), z = ZBGetReal(a, 3);
    Call("Audio_EmitterSetPosition", [&] { return ZBAL_EmitterSetPosition(e, x, y, z); });
}
void F_EmitterVelocity(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const std::int32_t e = ZBGetInt32(a, 0);
    const double x = ZBGetReal(a, 1), y = ZBGetReal(a, 2), z = ZBGetReal(a, 3);
    Call("Audio_EmitterSetVelocity", [&] { return ZBAL_EmitterSetVelocity(e, x, y, z); });
}
// One handler per axis, made from a single template: the table uses 0 for x, 1 for y and 2 for z.
// Each call fetches the whole vector and picks one component, so reading all three costs three
// library calls.
template <int Axis>
void F_EmitterGetPos(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const std::int32_t e = ZBGetInt32(a, 0);
    float v[3] = {};
    SetReal(r, Call("Audio_EmitterGetPosition", [&] { return ZBAL_EmitterGetPosition(e, v); }) ? v[Axis] : 0.0);
}
// Works like F_EmitterGetPos on the velocity vector; Axis must stay within 0 to 2, the bounds of
// v.
template <int Axis>
void F_EmitterGetVel(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const std::int32_t e = ZBGetInt32(a, 0);
    float v[3] = {};
    SetReal(r, Call("Audio_EmitterGetVelocity", [&] { return ZBAL_EmitterGetVelocity(e, v); }) ? v[Axis] : 0.0);
}
void F_EmitterFalloff(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const std::int32_t e = ZBGetInt32(a, 0);
    // The order is reference distance, maximum distance, factor, the same as the falloff arguments
    // of audio_play_sound_at.
    const double ref = ZBGetReal(a, 1), max = ZBGetReal(a, 2), fac = ZBGetReal(a, 3);
    Call("Audio_EmitterSetFalloff", [&] { return ZBAL_EmitterSetFalloff(e, ref, max, fac); });
}
void F_EmitterGain(RValue&, CInstance*, CInstance*, int argc, RValue* a) {
    const std::int32_t e = ZBGetInt32(a, 0);
    const double g = ZBGetReal(a, 1);
    const std::int32_t ms = OptionalTime(argc, a, 2);
    // Emitter values pass as doubles but are read back through floats, so a script may get a
    // slightly different number than it set.
    Call("Audio_EmitterSetGain", [&] { return ZBAL_EmitterSetGain(e, g, ms); });
}
void F_EmitterGetGain(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const std::int32_t e = ZBGetInt32(a, 0);
    float out = 0;
    SetReal(r, Call("Audio_EmitterGetGain", [&] { return ZBAL_EmitterGetGain(e, &out); }) ? out : 0.0);
}
void F_EmitterPitch(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const std::int32_t e = ZBGetInt32(a, 0);
    const double p = ZBGetReal(a, 1);
    Call("Audio_EmitterSetPitch", [&] { return ZBAL_EmitterSetPitch(e, p); });
}
void F_EmitterGetPitch(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const std::int32_t e = ZBGetInt32(a, 0);
    float out = 1;
    SetReal(r, Call("Audio_EmitterGetPitch", [&] { return ZBAL_EmitterGetPitch(e, &out); }) ? out : 1.0);
}
void F_EmitterGetListenerMask(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const std::int32_t e = ZBGetInt32(a, 0);
    // Falls back to mask 1, not to 0 as the sound's own mask query does, so a failed call still
    // names the first bit.
    std::uint32_t out = 1;
    SetInt(r, Call("Audio_EmitterGetListenerMask", [&] { return ZBAL_EmitterGetListenerMask(e, &out); })
                  ? static_cast<std::int32_t>(out)
                  : 1);
}
void F_EmitterSetListenerMask(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const std::int32_t e = ZBGetInt32(a, 0);
    const std::uint32_t mask = ZBGetUint32(a, 1);
    Call("Audio_EmitterSetListenerMask", [&] { return ZBAL_EmitterSetListenerMask(e, mask); });
}

// ---- buses, effects and the emitters' buses ----

void SetObject(RValue& r, CScriptObject* o) {
    // Turns a null struct into undefined, so the bus and effect builtins can pass on what the
    // bridge returned without testing it.
    if (!o) {
        r = RValue_MakeUndefined();
        return;
    }
    r.obj = o;
    r.flags = 0;
    r.kind = VALUE_OBJECT;
}

// An AudioBus struct argument; anything else is a script error (null).
AudioBus* BusArgument(RValue* args, int index) {
    // The object kind is compared before the static_cast, because the cast itself checks nothing:
    // another struct treated as a bus would give a meaningless m_busId. The three tests run left
    // to right, so a null object is not dereferenced.
    const RValue* v = &args[index];
    if (RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_AUDIO_BUS)
        return static_cast<AudioBus*>(v->obj);
    // Indexes count from 0 but the message counts from 1: index 1, the bus of audio_emitter_bus,
    // is reported as argument 2. Callers must test for null after this returns.
    Error_Raise("%s argument %d incorrect type (%s) needs to be a Struct.AudioBus", Function_CurrentName(), index + 1,
                RValue_KindName(v));
    return nullptr;
}

void SetIntArray(RValue& r, const std::vector<std::int32_t>& ids) {
    ValueArray* a = ValueArray_Create();
    // Without memory for the array the result value is left as it was.
    if (!a) return;
    // If room can't be reserved, the script still gets an array, but an empty one, since the loop
    // belongs to this if. Ids 4 and 9 give the array [4, 9] in that order.
    if (ValueArray_Reserve(a, static_cast<std::int64_t>(ids.size())))
        for (std::int32_t id : ids) {
            const RValue v = RValue_MakeInt32(id);
            a->Push(&v);
        }
    r.arr = a;
    r.flags = 0;
    r.kind = VALUE_ARRAY;
}

void F_EmitterGetBus(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const std::int32_t e = ZBGetInt32(a, 0);
    SetObject(r, Audio_EmitterGetBus(e));
}

void F_EmitterBus(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const std::int32_t e = ZBGetInt32(a, 0);
    // The bus is checked before anything is sent, so a wrong second argument raises the error and
    // leaves the emitter on the bus it had.
    AudioBus* bus = BusArgument(a, 1);
    r = RValue_MakeUndefined();
    if (!bus) return;
    // The library knows buses by number, not by struct, so the number is what goes across.
    const std::int32_t id = bus->m_busId;
    Call("Audio_EmitterSetBus", [&] { return ZBAL_EmitterSetBus(e, id); });
}

void F_BusCreate(RValue& r, CInstance*, CInstance*, int, RValue*) { SetObject(r, Audio_BusCreate()); }

void F_EffectCreate(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        Error_Raise("audio_effect_create requires at least 1 argument");
        return;
    }
    const std::int32_t type = ZBGetInt32(args, 0);
    CScriptObject* options = nullptr;
    // A missing or undefined second argument leaves options null, which asks for the type's
    // default parameters.
    if (argc >= 2 && !IsUndefined(args[1])) options = ZBGetStruct(args, 1);
    // When no struct could be made, for example for a type outside 0 to 11, SetObject gives
    // undefined.
    SetObject(r, Audio_EffectStructCreate(type, options));
}

void F_BusGetEmitters(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    AudioBus* bus = BusArgument(a, 0);
    // With a wrong argument the error has been raised already and the result is still an array, an
    // empty one.
    SetIntArray(r, bus ? Audio_BusGetEmitterIds(bus) : std::vector<std::int32_t>());
}

void F_BusClearEmitters(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    AudioBus* bus = BusArgument(a, 0);
    // The result is set before the null test, so both the error path and the normal one give
    // undefined.
    r = RValue_MakeUndefined();
    if (!bus) return;
    const std::int32_t id = bus->m_busId;
    Call("Audio_BusClearEmitters", [&] { return ZBAL_BusClearEmitters(id); });
}

// ---- audio groups ----

const char* GroupStateText(std::int32_t state) {
    // State 0 has no text of its own because F_GroupLoad, the sole caller, goes on to load in that
    // state and asks for a text in the others.
    switch (state) {
    case 1: return "currently loading";
    case 2: return "already loaded";
    case 3: return "currently unloading";
    default: return "in an unknown state";
    }
}

void F_GroupLoad(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t group = ZBGetInt32(args, 0);
    // False is stored first, so every early return below reports that no load was started; the
    // last line alone can turn it into true.
    SetBool(r, false);
    if (!Audio_Guard("Audio_GroupLoad")) return;
    std::int32_t count = 0;
    // The guard has passed once and covers the library calls below, so their results go straight
    // to Audio_CheckResult.
    if (Audio_CheckResult(ZBAL_GroupGetCount(&count)) != ZBAL_OK) return;
    // Group 0 is loaded from the start and is never loaded again.
    if (group == 0 || group >= count) return;
    std::int32_t state = 0;
    if (Audio_CheckResult(ZBAL_GroupGetState(group, &state)) != ZBAL_OK) return;
    // Only a group in state 0 may start loading. One that is loading, loaded or unloading gives a
    // console message and false, which keeps a second load of the same file from starting.
    if (state != 0) {
        const char* name = nullptr;
        // The name serves the message alone, so a failure here is not passed to Audio_CheckResult;
        // an empty text replaces it, as a null must not reach %s.
        if (ZBAL_GroupGetName(group, &name) != ZBAL_OK || !name) name = "";
        Debug_Printf("audio_group_load() -> Group '%s' is %s\n", name, GroupStateText(state));
        return;
    }
    // True means that the load was started by the bridge. Whether the group is ready is asked with
    // audio_group_is_loaded, which looks for state 2.
    SetBool(r, Audio_LoadGroupFile(group));
}

void F_GroupIsLoaded(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t group = ZBGetInt32(args, 0);
    std::int32_t state = 0;
    // Just state 2 counts as loaded: while a group is loading (1) or unloading (3) this gives
    // false.
    SetBool(r, Call("Audio_GroupIsLoaded", [&] { return ZBAL_GroupGetState(group, &state); }) && state == 2);
}

void F_GroupName(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t group = ZBGetInt32(args, 0);
    const char* name = nullptr;
    if (!Call("Audio_GroupGetName", [&] { return ZBAL_GroupGetName(group, &name); })) name = nullptr;
    RValue_SetString(&r, name ? name : "<undefined>");
}

void F_GroupUnload(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t group = ZBGetInt32(args, 0);
    // The result tells whether the library accepted the request. A group can then be in state 3,
    // unloading, for which audio_group_load refuses to start again.
    SetBool(r, Call("Audio_GroupUnload", [&] { return ZBAL_GroupUnload(group); }));
}

void F_GroupLoadProgress(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t group = ZBGetInt32(args, 0);
    double out = 0;
    SetReal(r, Call("Audio_GroupGetLoadProgress", [&] { return ZBAL_GroupGetLoadProgress(group, &out); }) ? out : 0.0);
}

void F_GroupStopAll(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t group = ZBGetInt32(args, 0);
    Call("Audio_GroupStopAll", [&] { return ZBAL_GroupStopAll(group); });
}

void F_GroupSetGain(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const std::int32_t group = ZBGetInt32(args, 0);
    const float gain = ZBGetFloat(args, 1);
    const std::int32_t ms = OptionalTime(argc, args, 2);
    // The fade time is optional as in audio_sound_gain and is 0 when left out.
    Call("Audio_GroupSetGain", [&] { return ZBAL_GroupSetGain(group, gain, ms); });
}

void F_GroupGetGain(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t group = ZBGetInt32(args, 0);
    float out = 0;
    SetReal(r, Call("Audio_GroupGetGain", [&] { return ZBAL_GroupGetGain(group, &out); }) ? out : 0.0);
}

void F_GroupGetAssets(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t group = ZBGetInt32(args, 0);
    // The id list comes from the bridge and is turned into a script array; an empty list gives an
    // empty array, not undefined.
    SetIntArray(r, Audio_GroupGetAssetIds(group));
}

// ---- buffer sounds and play queues ----

void F_CreateBufferSound(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    // The result starts as a sound reference with index -1, so each failed check below leaves the
    // script a value of the right type that names no sound.
    r = RValue_MakeRef(REFTAG_SOUND, -1);
    const std::int32_t bufferId = ZBGetInt32(args, 0), format = ZBGetInt32(args, 1), rate = ZBGetInt32(args, 2);
    const std::int32_t offset = ZBGetInt32(args, 3), length = ZBGetInt32(args, 4), channels = ZBGetInt32(args, 5);
    if (!Audio_Guard("Audio_BufferSoundCreate")) return;
    // The checks run from the buffer to the numbers, and the first that fails reports its own
    // message. The later ones use `b`, so the lookup has to come first.
    CBuffer* b = Buffer_Get(bufferId);
    if (!b) return Audio_ReportError("audio_create_buffer_sound: invalid buffer id: %d\n", bufferId);
    if (b->m_type == BUFFER_GROW)
        return Audio_ReportError("%s", "audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n");
    if (b->m_usedSize == 0)
        return Audio_ReportError("audio_create_buffer_sound: buffer with index %d is empty\n", bufferId);
    // Two sample formats are accepted. The call further down turns them into the library's codes,
    // 1 for buffer_u8 and 2 for buffer_s16, so a new format needs a change in both places.
    if (format != BUFFER_U8 && format != BUFFER_S16)
        return Audio_ReportError("%s", "audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n");
    // Both limits are allowed: 8000 and 48000 pass, 7999 and 48001 do not.
    if (rate < 8000 || rate > 48000)
        return Audio_ReportError(
            "%s", "audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
    if (offset < 0) return Audio_ReportError("%s", "audio_create_buffer_sound: offset cannot be a negative value\n");
    // The sum is taken in 64 bits because offset and length can each be near the 32-bit maximum:
    // 2147483647 + 1 would overflow an int and could slip past the test. A range that ends exactly
    // at the used size passes: offset 100 and length 900 fit 1000 bytes.
    if (static_cast<std::int64_t>(offset) + length > static_cast<std::int64_t>(b->m_usedSize))
        return Audio_ReportError(
            "audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d\n", offset,
            length);
    // The cast folds two tests into one: -1 becomes 4294967295, which is above 2, so just 0, 1 and
    // 2 pass.
    if (static_cast<std::uint32_t>(channels) > 2)
        return Audio_ReportError(
            "%s", "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d\n");
    // A negative length gets through the size test above, since it only lowers the sum, and is
    // stopped here together with zero. This check must stay before the library call.
    if (length <= 0) return Audio_ReportError("%s", "audio_create_buffer_sound: length must be greater than zero\n");
    std::int32_t id = -1;
    // An id of -1 counts as failure even with an OK result. Leaving here skips the hold below, so
    // a sound that was not made leaves no hold behind that nothing would release.
    if (Audio_CheckResult(ZBAL_BufferSoundCreate(b->m_data, bufferId, format == BUFFER_U8 ? 1 : 2, rate, offset, length,
                                                 channels, &id)) != ZBAL_OK ||
        id == -1)
        return;
    // The sound reads the buffer's bytes in place: the buffer is held.
    Audio_HoldBuffer(bufferId);
    r = RValue_MakeRef(REFTAG_SOUND, id);
}

void F_FreeBufferSound(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    SetBool(r, false);
    const std::int32_t sound = ZBGetInt32(args, 0);
    std::int32_t owner = -1;
    // The library names the buffer the sound was reading from. If the call fails or there is no
    // such buffer, the result stays false and no hold is dropped.
    if (!Call("Audio_BufferSoundFree", [&] { return ZBAL_BufferSoundFree(sound, &owner); }) || owner == -1) return;
    // Undoes the hold taken in F_CreateBufferSound. It has to come after the library has freed the
    // sound, because until then the sound may still read the buffer's bytes.
    Audio_ReleaseBuffer(owner);
    SetBool(r, true);
}

void F_CreatePlayQueue(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    // Creation goes through the bridge, which does its own checks, and its return value is passed
    // on to the script unchanged.
    SetInt(r, Audio_QueueCreate(ZBGetInt32(args, 0), ZBGetInt32(args, 1), ZBGetInt32(args, 2)));
}

void F_FreePlayQueue(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t queue = ZBGetInt32(args, 0);
    // The outcome is kept because it is needed twice: events are generated only for a queue that
    // was really freed, and the script gets the same flag.
    const bool ok = Call("Audio_QueueFree", [&] { return ZBAL_QueueFree(queue); });
    // The queue's last events (its unplayed chunks) are posted now.
    if (ok) Audio_GenerateQueueEvents();
    SetBool(r, ok);
}

void F_QueueSound(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    // The four arguments go to the bridge in script order, and its answer comes back as an
    // integer.
    SetInt(r, Audio_QueueBuffer(ZBGetInt32(args, 0), ZBGetInt32(args, 1), ZBGetInt32(args, 2), ZBGetInt32(args, 3)));
}

// ---- recording ----

// Desktop wallpaper mode: recording is not allowed (true after the error).
bool RefusedInWallpaperMode(const char* name) {
    // Returns true when the caller must stop. Callers store their failure value before asking, so
    // the script has a defined result even after the error.
    if (!g_CommandLine.wallpaper) return false;
    Error_Raise("%s() is not valid in desktop wallpaper mode", name);
    return true;
}

void F_StartRecording(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    SetInt(r, -1);
    if (RefusedInWallpaperMode("audio_start_recording")) return;
    const std::int32_t index = ZBGetInt32(args, 0);
    std::int32_t handle = -1;
    // The handle given here is what audio_stop_recording expects, not the recorder's index that
    // was passed in.
    SetInt(r, Call("Audio_InputStart", [&] { return ZBAL_InputStart(index, &handle); }) ? handle : -1);
}

void F_StopRecording(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    SetInt(r, -1);
    if (RefusedInWallpaperMode("audio_stop_recording")) return;
    const std::int32_t handle = ZBGetInt32(args, 0);
    // Success gives 0 and not 1, so a script has to compare with -1 to notice a failure.
    SetInt(r, Call("Audio_InputStop", [&] { return ZBAL_InputStop(handle); }) ? 0 : -1);
}

void F_GetRecorderCount(RValue& r, CInstance*, CInstance*, int, RValue*) {
    SetInt(r, 0);
    // In wallpaper mode the count is 0 without an error, unlike the other recording builtins, so a
    // script that loops over the recorders finds none and goes on.
    if (g_CommandLine.wallpaper) return;
    std::int32_t count = 0;
    SetInt(r, Call("Audio_InputGetCount", [&] { return ZBAL_InputGetCount(&count); }) ? count : 0);
}

void F_GetRecorderInfo(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    // The failure value is a map reference with index -1, set before the mode check so that it
    // holds on each early return.
    r = RValue_MakeRef(REFTAG_DS_MAP, -1);
    if (RefusedInWallpaperMode("audio_get_recorder_info")) return;
    const std::int32_t index = ZBGetInt32(args, 0);
    AudioInputInfo info{nullptr};
    if (!Call("Audio_InputGetInfo", [&] { return ZBAL_InputGetInfo(index, &info); })) return;
    // Only name and index depend on the recorder; format, rate and channels are the same constants
    // for each one. A null name becomes an empty text because a null in the text place marks an
    // entry as a number.
    const std::int32_t map =
        DsMap_CreateFromArgs(5, "name", 0.0, info.name ? info.name : "", "index", static_cast<double>(index), nullptr,
                             "data_format", 4.0, nullptr, "sample_rate", 16000.0, nullptr, "channels", 0.0, nullptr);
    r = RValue_MakeRef(REFTAG_DS_MAP, map);
}

// ---- sync groups ----

void F_CreateSyncGroup(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t looping = ZBGetInt32(args, 0);
    std::int32_t id = -1;
    // The group's id comes back through `id`; -1 tells the script that there is no group to add
    // sounds to.
    SetInt(r, Call("Audio_SyncGroupCreate", [&] { return ZBAL_SyncGroupCreate(looping, &id); }) ? id : -1);
}

#define SYNC_ACTION(NAME, WHO, CALL)                                \
    void NAME(RValue&, CInstance*, CInstance*, int, RValue* args) { \
        const std::int32_t group = ZBGetInt32(args, 0);             \
        Call(WHO, [&] { return CALL(group); });                     \
    }
// Each of these passes its sync group id to one library function and gives no result, in the same
// way as the sound actions near the top.
SYNC_ACTION(F_DestroySyncGroup, "Audio_SyncGroupFree", ZBAL_SyncGroupFree)
SYNC_ACTION(F_StartSyncGroup, "Audio_SyncGroupPlay", ZBAL_SyncGroupPlay)
SYNC_ACTION(F_StopSyncGroup, "Audio_SyncGroupStop", ZBAL_SyncGroupStop)
SYNC_ACTION(F_PauseSyncGroup, "Audio_SyncGroupPause", ZBAL_SyncGroupPause)
SYNC_ACTION(F_ResumeSyncGroup, "Audio_SyncGroupResume", ZBAL_SyncGroupResume)
#undef SYNC_ACTION

void F_PlayInSyncGroup(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t group = ZBGetInt32(args, 0), sound = ZBGetInt32(args, 1);
    std::int32_t track = -1;
    // The result is the track the library assigned to the sound in the group, or -1 when it could
    // not be added.
    SetInt(r,
           Call("Audio_SyncGroupAddSound", [&] { return ZBAL_SyncGroupAddSound(group, sound, &track); }) ? track : -1);
}

void F_SyncGroupGetTrackPos(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t group = ZBGetInt32(args, 0);
    float out = 0;
    // Failure gives 0, the same number as a group at its start; audio_sync_group_is_playing can
    // tell the two apart.
    SetReal(r,
            Call("Audio_SyncGroupGetPlaybackPosition", [&] { return ZBAL_SyncGroupGetPlaybackPosition(group, &out); })
                ? out
                : 0.0);
}

// Does nothing and gives undefined; its argument is not even converted.
void F_SyncGroupDebug(RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_MakeUndefined(); }

void F_SyncGroupIsPlaying(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t group = ZBGetInt32(args, 0);
    bool out = false;
    SetBool(r, Call("Audio_SyncGroupIsPlaying", [&] { return ZBAL_SyncGroupIsPlaying(group, &out); }) && out);
}

void F_SyncGroupIsPaused(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t group = ZBGetInt32(args, 0);
    bool out = false;
    SetBool(r, Call("Audio_SyncGroupIsPaused", [&] { return ZBAL_SyncGroupIsPaused(group, &out); }) && out);
}

// ---- streams ----

void F_CreateStream(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    // As for buffer sounds, the failure value is a sound reference with index -1, set before the
    // first early return.
    r = RValue_MakeRef(REFTAG_SOUND, -1);
    const char* name = ZBGetString(args, 0);
    if (!Audio_Guard("Audio_StreamCreate")) return;
    std::string path;
    std::string mapped;
    // The save area is searched first, so a file saved by the game hides one of the same name in
    // the bundle. A mapping counts only when it succeeds, is not empty and names a regular file; a
    // directory does not.
    if (File_MapToSaveArea(&mapped, name) >= 0 && !mapped.empty() && File_IsRegularFile(mapped.c_str())) {
        path = mapped;
    } else {
        // The failed first attempt may have left a path in `mapped`, so it is emptied before the
        // second mapping.
        mapped.clear();
        if (File_MapToBundleArea(&mapped, name) >= 0 && !mapped.empty() && File_IsRegularFile(mapped.c_str()))
            path = mapped;
    }
    // The file is looked for here and not by the library, so the message can show the name the
    // script used. A null name is printed as an empty text.
    if (path.empty()) return Audio_ReportError("audio_create_stream: could not find file '%s'\n", name ? name : "");
    std::int32_t id = -1;
    if (Audio_CheckResult(ZBAL_StreamCreate(path.c_str(), 1, &id)) != ZBAL_OK) return;
    // Recorded only after the library has made the stream; F_DestroyStream removes the entry
    // again.
    Audio_AddFoundStream(id);
    r = RValue_MakeRef(REFTAG_SOUND, id);
}

void F_DestroyStream(RValue& r, CInstance*, CInstance*, int, RValue* args) {
    const std::int32_t stream = ZBGetInt32(args, 0);
    const bool ok = Call("Audio_StreamFree", [&] { return ZBAL_StreamFree(stream); });
    // The record is dropped only when the library freed the stream. After a failure it stays,
    // since the stream may still exist.
    if (ok) Audio_ForgetFoundStream(stream);
    SetReal(r, ok ? 1.0 : -1.0);
}

}  // namespace

// Reads the struct of audio_play_sound_ext into options. Everything is collected in a local copy
// and written to `out` at the end in one step, so values that were in `out` before do not show
// through. It gives true for any input; a null object simply yields the defaults.
bool Audio_ParsePlaySoundOptions(CScriptObject* object, AudioPlayOptions* out) {
    AudioPlayOptions o;
    // Finds a member that really holds a value. A missing member, an unset one and a null object
    // all give null, so the tests below need a single check each.
    auto member = [&](const char* name) -> RValue* {
        RValue* v = object ? object->FindMember(name) : nullptr;
        return v && RValue_GetKind(v) != VALUE_UNSET ? v : nullptr;
    };
    // The argument readers take an array and an index; a single member is read as element 0 of an
    // array of one.
    if (RValue* v = member("sound")) o.sound = ZBGetInt32(v, 0);
    if (RValue* v = member("priority")) o.priority = ZBGetReal(v, 0);
    if (RValue* v = member("loop")) o.loop = ZBGetBool(v, 0);
    if (RValue* v = member("gain")) {
        const double g = ZBGetReal(v, 0);
        // The clamps match those of ReadOptional: no negative gain, -1 or a nonnegative offset,
        // and a pitch above zero.
        o.gain = g > 0.0 ? g : 0.0;
    }
    if (RValue* v = member("offset")) {
        const double off = ZBGetReal(v, 0);
        o.offset = off == -1.0 ? -1.0 : (off > 0.0 ? off : 0.0);
    }
    if (RValue* v = member("pitch")) {
        const double p = ZBGetReal(v, 0);
        o.pitch = p > kSmallestPitch ? p : kSmallestPitch;
    }
    // An emitter takes precedence: when both emitter and position are given, the position is not
    // looked at. Kind 2 is set even if the emitter turns out not to exist.
    if (RValue* v = member("emitter")) {
        o.kind = 2;
        o.emitter = ZBGetInt32(v, 0);
        bool exists = false;
        if (Call("Audio_EmitterExists", [&] { return ZBAL_EmitterExists(o.emitter, &exists); }) && exists) {
            std::uint32_t mask = 1;
            if (Call("Audio_EmitterGetListenerMask", [&] { return ZBAL_EmitterGetListenerMask(o.emitter, &mask); }))
                o.listenerMask = mask;
        }
    } else if (RValue* v = member("position")) {
        o.kind = 1;
        // If the position is not a struct, kind 1 still applies and the coordinates and falloff
        // keep their defaults.
        if (RValue_GetKind(v) == VALUE_OBJECT && v->obj) {
            CScriptObject* p = v->obj;
            // Copies one member into its field. A missing or unset member leaves the default
            // alone, so a position with just x and y is accepted.
            auto read = [&](const char* name, float* field) {
                RValue* f = p->FindMember(name);
                if (f && RValue_GetKind(f) != VALUE_UNSET) *field = static_cast<float>(ZBGetReal(f, 0));
            };
            read("x", &o.x);
            read("y", &o.y);
            read("z", &o.z);
            read("falloff_ref", &o.falloffRef);
            read("falloff_max", &o.falloffMax);
            read("falloff_fac", &o.falloffFactor);
        }
    }
    // Comes after the emitter branch so that an explicit mask replaces the emitter's. The cast
    // keeps the bits: -1 becomes a mask with all 32 bits set.
    if (RValue* v = member("listener_mask")) o.listenerMask = static_cast<std::uint32_t>(ZBGetInt32(v, 0));
    *out = o;
    return true;
}

// Adds every builtin of the table to the function list. A new builtin needs a handler with the
// Builtin signature and a row here with its script name and argument count.
void Audio_RegisterSoundBuiltins() {
    struct Entry {
        const char* name;
        Builtin fn;
        // The number of arguments, or -1 for a handler that checks argc itself, such as the play
        // builtins with optional arguments. The other handlers index args by position without
        // looking, so the count must cover each one they read unconditionally.
        int argc;
    };
    // In the group's registration order.
    static const Entry kTable[] = {
        {"audio_listener_position", F_ListenerPosition, 3},
        {"audio_listener_velocity", F_ListenerVelocity, 3},
        {"audio_listener_orientation", F_ListenerOrientation, 6},
        {"audio_emitter_create", F_EmitterCreate, 0},
        {"audio_emitter_free", F_EmitterFree, 1},
        {"audio_emitter_exists", F_EmitterExists, 1},
        {"audio_emitter_get_x", F_EmitterGetPos<0>, 1},
        {"audio_emitter_get_y", F_EmitterGetPos<1>, 1},
        {"audio_emitter_get_z", F_EmitterGetPos<2>, 1},
        {"audio_emitter_position", F_EmitterPosition, 4},
        {"audio_emitter_get_vx", F_EmitterGetVel<0>, 1},
        {"audio_emitter_get_vy", F_EmitterGetVel<1>, 1},
        {"audio_emitter_get_vz", F_EmitterGetVel<2>, 1},
        {"audio_emitter_velocity", F_EmitterVelocity, 4},
        {"audio_emitter_falloff", F_EmitterFalloff, 4},
        {"audio_emitter_get_gain", F_EmitterGetGain, 1},
        {"audio_emitter_gain", F_EmitterGain, 2},
        {"audio_emitter_get_pitch", F_EmitterGetPitch, 1},
        {"audio_emitter_pitch", F_EmitterPitch, 2},
        {"audio_emitter_get_listener_mask", F_EmitterGetListenerMask, 1},
        {"audio_emitter_set_listener_mask", F_EmitterSetListenerMask, 2},
        {"audio_emitter_get_bus", F_EmitterGetBus, 1},
        {"audio_emitter_bus", F_EmitterBus, 2},
        {"audio_system", F_System, 0},
        {"audio_play_sound", F_PlaySound, -1},
        {"audio_play_sound_on", F_PlaySoundOn, -1},
        {"audio_play_sound_at", F_PlaySoundAt, -1},
        {"audio_play_sound_ext", F_PlaySoundExt, 1},
        {"audio_falloff_set_model", F_FalloffSetModel, 1},
        {"audio_stop_sound", F_StopSound, 1},
        {"audio_pause_sound", F_PauseSound, 1},
        {"audio_resume_sound", F_ResumeSound, 1},
        {"audio_pause_all", F_PauseAll, 0},
        {"audio_resume_all", F_ResumeAll, 0},
        {"audio_is_playing", F_IsPlaying, 1},
        {"audio_is_paused", F_IsPaused, 1},
        {"audio_exists", F_Exists, 1},
        {"audio_system_is_available", F_SystemIsAvailable, 0},
        {"audio_system_is_initialised", F_SystemIsInitialised, 0},
        {"audio_sound_is_playable", F_IsPlayable, 1},
        {"audio_master_gain", F_MasterGain, 1},
        {"audio_get_type", F_GetType, 1},
        {"audio_channel_num", F_ChannelNum, 1},
        {"audio_play_music", F_PlayMusic, 2},
        {"audio_stop_music", F_StopMusic, 0},
        {"audio_pause_music", F_PauseMusic, 0},
        {"audio_resume_music", F_ResumeMusic, 0},
        {"audio_music_is_playing", F_MusicIsPlaying, 0},
        {"audio_music_gain", F_MusicGain, 2},
        {"audio_sound_gain", F_SoundGain, 2},
        {"audio_sound_pitch", F_SoundPitch, 2},
        {"audio_stop_all", F_StopAll, 0},
        {"audio_sound_length", F_SoundLength, 1},
        {"audio_listener_set_position", F_ListenerSetPosition, 4},
        {"audio_listener_set_velocity", F_ListenerSetVelocity, 4},
        {"audio_listener_set_orientation", F_ListenerSetOrientation, 7},
        {"audio_listener_get_data", F_ListenerGetData, 1},
        {"audio_set_master_gain", F_SetMasterGain, 2},
        {"audio_get_master_gain", F_GetMasterGain, 1},
        {"audio_sound_get_gain", F_SoundGetGain, 1},
        {"audio_sound_get_pitch", F_SoundGetPitch, 1},
        {"audio_get_name", F_GetName, 1},
        {"audio_sound_get_asset", F_GetAsset, 1},
        {"audio_sound_set_track_position", F_SetTrackPosition, 2},
        {"audio_sound_get_track_position", F_GetTrackPosition, 1},
        {"audio_sound_loop", F_SoundLoop, 2},
        {"audio_sound_get_loop", F_SoundGetLoop, 1},
        {"audio_sound_loop_start", F_LoopStart, 2},
        {"audio_sound_get_loop_start", F_GetLoopStart, 1},
        {"audio_sound_loop_end", F_LoopEnd, 2},
        {"audio_sound_get_loop_end", F_GetLoopEnd, 1},
        {"audio_group_load", F_GroupLoad, 1},
        {"audio_group_unload", F_GroupUnload, 1},
        {"audio_group_is_loaded", F_GroupIsLoaded, 1},
        {"audio_group_load_progress", F_GroupLoadProgress, 1},
        {"audio_group_name", F_GroupName, 1},
        {"audio_group_stop_all", F_GroupStopAll, 1},
        {"audio_group_set_gain", F_GroupSetGain, 2},
        {"audio_group_get_gain", F_GroupGetGain, 1},
        {"audio_group_get_assets", F_GroupGetAssets, 1},
        {"audio_sound_get_audio_group", F_GetAudioGroup, 1},
        {"audio_create_buffer_sound", F_CreateBufferSound, 6},
        {"audio_free_buffer_sound", F_FreeBufferSound, 1},
        {"audio_create_play_queue", F_CreatePlayQueue, 3},
        {"audio_free_play_queue", F_FreePlayQueue, 1},
        {"audio_queue_sound", F_QueueSound, 4},
        {"audio_start_recording", F_StartRecording, 1},
        {"audio_stop_recording", F_StopRecording, 1},
        {"audio_get_recorder_count", F_GetRecorderCount, 0},
        {"audio_get_recorder_info", F_GetRecorderInfo, 1},
        {"audio_sound_get_listener_mask", F_GetListenerMask, 1},
        {"audio_sound_set_listener_mask", F_SetListenerMask, 2},
        {"audio_get_listener_mask", F_GetGlobalMask, 0},
        {"audio_set_listener_mask", F_SetGlobalMask, 1},
        {"audio_get_listener_info", F_GetListenerInfo, 1},
        {"audio_get_listener_count", F_GetListenerCount, 0},
        {"audio_create_sync_group", F_CreateSyncGroup, 1},
        {"audio_destroy_sync_group", F_DestroySyncGroup, 1},
        {"audio_play_in_sync_group", F_PlayInSyncGroup, 4},
        {"audio_start_sync_group", F_StartSyncGroup, 1},
        {"audio_pause_sync_group", F_PauseSyncGroup, 1},
        {"audio_resume_sync_group", F_ResumeSyncGroup, 1},
        {"audio_stop_sync_group", F_StopSyncGroup, 1},
        {"audio_sync_group_get_track_pos", F_SyncGroupGetTrackPos, 1},
        {"audio_sync_group_debug", F_SyncGroupDebug, 1},
        {"audio_sync_group_is_playing", F_SyncGroupIsPlaying, 1},
        {"audio_sync_group_is_paused", F_SyncGroupIsPaused, 1},
        {"audio_create_stream", F_CreateStream, 1},
        {"audio_destroy_stream", F_DestroyStream, 1},
        {"audio_bus_create", F_BusCreate, 0},
        {"audio_effect_create", F_EffectCreate, -1},
        {"audio_bus_get_emitters", F_BusGetEmitters, 1},
        {"audio_bus_clear_emitters", F_BusClearEmitters, 1},
        {"audio_debug", F_Debug, 1},
        {"audio_throw_on_error", F_ThrowOnError, 1},
        {"lin_to_db", F_LinToDb, 1},
        {"db_to_lin", F_DbToLin, 1},
    };
    // Functions are added one by one in table order, so moving a row changes the order in which
    // the builtins are registered.
    for (const Entry& e : kTable) Function_Add(e.name, e.fn, e.argc);
}
