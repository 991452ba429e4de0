/*
 * Plays the audio tracks of a sequence instance. One walk over the track tree gives each keyframe
 * data object an emitter, stored in the instance's sound bindings under the current evaluation
 * path. The track step then opens the same path scopes to find that binding, starts, restarts or
 * stops its sound and refreshes the emitter. Both walks must therefore push the same objects in
 * the same order, or the lookup finds nothing and the track stays silent. Effect evaluation
 * creates buses and effects on the track's playback object, and the track step puts them into bus
 * slots.
 */
#include "sequences/SequenceAudio.h"

#include <algorithm>
#include <cmath>

#include "audio/bridge/AudioBridge.h"
#include "audio/bridge/AudioStructs.h"
#include "core/GCBarrier.h"
#include "core/GarbageCollector.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceEvaluate.h"
#include "sequences/SequenceInstance.h"
#include "sequences/SequenceTrackPlayback.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"
#include "vm/Error.h"

namespace {

bool Guard(const char* who) { return Audio_Guard(who); }

// The bus hangs on the track's playback object, so all sounds of the track share it. With make
// false nothing is created and the result may be null.
AudioBus* BusOf(SequenceTrack* audioTrack, bool make) {
    SequenceTrackPlayback* o = SequenceTrack_Playback(audioTrack, make);
    if (!o) return nullptr;
    if (!o->bus && make) o->bus = Audio_BusCreate();
    return o->bus;
}

// Moves the emitters listed on the bus to bus id 0. A null bus is accepted, so callers can pass
// BusOf(track, false) directly.
void ClearBusEmitters(AudioBus* bus) {
    if (!bus || !Guard("Audio_BusClearEmitters")) return;
    for (int32_t emitter : Audio_BusGetEmitterIds(bus)) Audio_CheckResult(ZBAL_EmitterSetBus(emitter, 0));
}

// A null bus is ignored and leaves the emitter where it is.
void SetEmitterBus(int32_t emitter, AudioBus* bus) {
    if (bus && Guard("Audio_EmitterSetBus")) Audio_CheckResult(ZBAL_EmitterSetBus(emitter, bus->m_busId));
}

// Effect type by parameter kind 35..45.
int32_t EffectTypeOf(int32_t kind) {
    // Indexed by kind - 35, so kind 36 gives 11 and kind 45 gives 6. Kinds outside the table give
    // -1.
    static const int32_t kTypes[] = {0, 11, 1, 2, 8, 3, 9, 4, 7, 5, 6};
    return kind >= 35 && kind <= 45 ? kTypes[kind - 35] : -1;
}

void SetEmitter(int32_t emitter, const SequenceEvalValues& v, float gain, const float* W) {
    // The emitter may be gone since it was bound, so it is checked before any setter is called.
    if (!SequenceAudio_EmitterExists(emitter)) return;
    if (Guard("Audio_EmitterSetGain")) Audio_CheckResult(ZBAL_EmitterSetGain(emitter, gain, 0));
    if (Guard("Audio_EmitterSetPitch")) Audio_CheckResult(ZBAL_EmitterSetPitch(emitter, v.pitch));
    if (Guard("Audio_EmitterSetFalloff"))
        Audio_CheckResult(ZBAL_EmitterSetFalloff(emitter, v.falloffRef, v.falloffMax, v.falloffFactor));
    // Elements 12 and 13 of the world matrix are its x and y translation; the depth is fixed at 0.
    if (Guard("Audio_EmitterSetPosition")) Audio_CheckResult(ZBAL_EmitterSetPosition(emitter, W[12], W[13], 0));
}

template <typename F>
void ForEachData(SequenceKeyframe* K, F&& f) {
    // Walks the raw slots of the hash map, where a hash of 0 marks an unused one. The object kind
    // is tested because the map holds plain script objects and the cast below is unchecked.
    for (int32_t s = 0; s < K->channels.Capacity(); ++s) {
        const auto& slot = K->channels.SlotAt(s);
        if (slot.hash == 0 || !slot.value || slot.value->m_objectKind != OBJECT_KIND_KEYFRAME_DATA) continue;
        f(static_cast<SequenceKeyframeData*>(slot.value));
    }
}

void CreateEmittersIn(SequenceInstance* I, const SeqTrackList& tracks) {
    for (size_t ti = 0; ti < tracks.count; ++ti) {
        SequenceTrack* T = tracks.At(ti);
        if (!T) continue;
        SeqEvalPathScope ts(T);
        if (T->type == SEQ_TRACK_AUDIO && T->store) {
            for (SequenceKeyframe* K : T->store->keyframes) {
                if (!K) continue;
                SeqEvalPathScope ks(K);
                ForEachData(K, [&](SequenceKeyframeData* D) {
                    // An index of -1 names no sound, so such data gets no emitter.
                    if (D->index == -1) return;
                    SeqEvalPathScope ds(D);
                    // An existing binding is kept, so a second walk over the same path makes no
                    // second emitter.
                    if (I->sounds.FindCurrent()) return;
                    int32_t emitter = -1;
                    if (Guard("Audio_EmitterCreate")) Audio_CheckResult(ZBAL_EmitterCreate(&emitter));
                    // A binding is stored only for an emitter that really exists. Otherwise the id
                    // is still -1, and the track step later finds no binding and skips the data.
                    // The new binding starts with sound -1, meaning nothing is playing.
                    if (SequenceAudio_EmitterExists(emitter)) I->sounds.InsertCurrent(SoundBinding{-1, 1, emitter});
                });
            }
        } else if (T->type == SEQ_TRACK_SEQUENCE && T->store) {
            for (SequenceKeyframe* K : T->store->keyframes) {
                if (!K) continue;
                ForEachData(K, [&](SequenceKeyframeData* D) {
                    Sequence* N = g_SequenceTable.At(D->index);
                    // A sequence already on the path is not entered again; one that contains
                    // itself would otherwise recurse without end.
                    if (!N || SeqEvalPath_Contains(N)) return;
                    // Keyframe and data go on the path along with the nested sequence, so the same
                    // sequence used by two keyframes gets separate emitters.
                    SeqEvalPathScope ks(K), ds(D), ns(N);
                    CreateEmittersIn(I, SeqTrackList(N->tracks));
                });
            }
        }
        // The track's own scope is still open here, so children are keyed beneath their parent.
        if (!T->children.empty()) CreateEmittersIn(I, SeqTrackList(T->children));
    }
}

}  // namespace

void SequenceAudio_PauseSound(int32_t sound) {
    if (!Guard("Audio_SoundIsPaused")) return;
    uint8_t paused = 0;
    Audio_CheckResult(ZBAL_AudioIsPaused(sound, &paused));
    if (!paused && Guard("Audio_SoundPause")) Audio_CheckResult(ZBAL_AudioPause(sound));
}

void SequenceAudio_ResumeSound(int32_t sound) {
    if (!Guard("Audio_SoundIsPaused")) return;
    uint8_t paused = 0;
    Audio_CheckResult(ZBAL_AudioIsPaused(sound, &paused));
    if (paused && Guard("Audio_SoundResume")) Audio_CheckResult(ZBAL_AudioResume(sound));
}

// A negative id means no sound and returns before the guard, so it causes no warning.
void SequenceAudio_StopSound(int32_t sound) {
    if (sound < 0 || !Guard("Audio_SoundStop")) return;
    Audio_CheckResult(ZBAL_AudioStop(sound));
}

bool SequenceAudio_EmitterExists(int32_t emitter) {
    if (emitter < 0 || !Guard("Audio_EmitterExists")) return false;
    bool exists = false;
    Audio_CheckResult(ZBAL_EmitterExists(emitter, &exists));
    return exists;
}

void SequenceAudio_FreeEmitter(int32_t emitter) {
    if (emitter < 0 || !Guard("Audio_EmitterFree")) return;
    Audio_CheckResult(ZBAL_EmitterFree(emitter));
}

// Stops each bound sound and marks its binding silent with -1. Bindings and emitters stay, so a
// later track step can start the sounds again.
void SequenceInstance::StopSoundsAndClearBuses() {
    sounds.ForEach([](SoundBinding& b) {
        SequenceAudio_StopSound(b.sound);
        b.sound = -1;
    });
}

// The sequence is not pushed on the path here. The scopes open at the call become part of every
// binding's key, so the caller must have the same ones open as during evaluation.
void SequenceAudio_CreateEmitters(SequenceInstance* I, Sequence* S) {
    if (!I || !S) return;
    CreateEmittersIn(I, SeqTrackList(S->tracks));
}

namespace {

// The effects of the track's audio-effect children sit in its bus from
// slot 7 down, in child order; lower slots are emptied.
void PlaceEffects(SequenceTrack* T, int32_t emitter) {
    int32_t slot = kAudioBusSlots - 1;
    for (SequenceTrack* c : T->children) {
        // Children without a created effect take no slot, so the filled slots stay contiguous: two
        // effects sit in slots 7 and 6, and 5 to 0 are emptied.
        SequenceTrackPlayback* o = c && c->type == SEQ_TRACK_AUDIO_EFFECT ? SequenceTrack_Playback(c, false) : nullptr;
        if (!o || !o->effect) continue;
        AudioBus* bus = BusOf(T, true);
        if (!bus) return;
        if (slot < 0) {
            Error_Raise("Failed to assign effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
                        kAudioBusSlots);
            break;
        }
        if (bus->m_effects[slot] != o->effect) bus->SetEffectSlot(slot, o->effect);
        --slot;
    }
    // Asked again without creating: a track whose children have no effects may still own a bus
    // with old ones to clear.
    AudioBus* bus = BusOf(T, false);
    if (!bus) return;
    for (int32_t n = slot; n >= 0; --n)
        if (bus->m_effects[n]) bus->SetEffectSlot(n, nullptr);
    if (Audio_EmitterGetBus(emitter) != bus) SetEmitterBus(emitter, bus);
}

}  // namespace

void SequenceAudio_TrackStep(SequenceTrack* T, SequenceEvalNode* node, SequenceInstance* I, Sequence* S, float head,
                             float previousHead, float direction, const float* W) {
    SequenceEvalValues& V = node->values;
    // Reset first, so a node with no sounding keyframe reports -1 for both.
    V.emitter = V.sound = -1;
    SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(T);
    if (!store) return;
    int32_t a = store->FindIndexAt(head, S->length);
    const float gain = I->volume * V.gain * S->volume;
    // No keyframe has index -1, so the loop below stops whatever is still sounding.
    if (I->paused || I->finished || T->hidden) a = -1;
    // Every keyframe is visited, not just the one under the head, because the sound of a keyframe
    // the head has left must be stopped.
    for (size_t i = 0; i < store->keyframes.size(); ++i) {
        SequenceKeyframe* K = store->keyframes[i];
        if (!K) continue;
        SeqEvalPathScope ks(K);
        ForEachData(K, [&](SequenceKeyframeData* D) {
            SeqEvalPathScope ds(D);
            SoundBinding* B = I->sounds.FindCurrent();
            if (!B) return;
            if (static_cast<int32_t>(i) != a) {
                if (B->sound >= 0) {
                    SequenceAudio_StopSound(B->sound);
                    B->sound = -1;
                    ClearBusEmitters(BusOf(T, false));
                }
                return;
            }
            // A sound is restarted when playback turned round or the head moved against it. A
            // forward sound whose head goes from 30 to 10 gives -20 * 1, below zero, as after a
            // loop wrap. Setting the sound to -1 leads into the start block below.
            if (B->sound >= 0 && (B->direction * direction < 0 || (head - previousHead) * B->direction < 0)) {
                SequenceAudio_StopSound(B->sound);
                B->sound = -1;
                ClearBusEmitters(BusOf(T, false));
            }
            if (B->sound < 0) {
                B->direction = static_cast<int32_t>(direction);
                SetEmitterBus(B->emitter, BusOf(T, false));
                // The offset is the distance from the end where playback enters. For a keyframe at
                // 10 with length 20 and the head at 25, forward gives 25 - 10 = 15 and backward 20
                // - 1 + 10 - 25 = 4.
                float offset = direction <= 0 ? std::max(0.0f, K->length - 1 + K->frame - head) : head - K->frame;
                const float rate = S->playbackSpeed * I->speedScale;
                // Frames are divided by the effective speed, so 15 frames at a rate of 30 become
                // 0.5. A rate of zero or less leaves the offset undivided.
                if (rate > 0) offset /= rate;
                // The emitter is placed before the sound starts, so it does not begin at an old
                // position.
                if (Guard("Audio_EmitterSetPosition"))
                    Audio_CheckResult(ZBAL_EmitterSetPosition(B->emitter, W[12], W[13], 0));
                AudioPlayOptions play;
                play.kind = 2;
                play.sound = D->index;
                play.emitter = B->emitter;
                // The play gain stays at 1 because the emitter carries the combined gain.
                play.gain = 1.0;
                play.loop = D->playbackMode == 1;
                play.offset = offset;
                B->sound = Audio_SoundPlay(play);
            }
            // This also runs for sounds already playing, so gain, pitch, position and effects
            // follow the evaluated values on each step.
            if (B->sound >= 0 && SequenceAudio_EmitterExists(B->emitter)) {
                SetEmitter(B->emitter, V, gain, W);
                PlaceEffects(T, B->emitter);
            }
            V.emitter = B->emitter;
            V.sound = B->sound;
        });
    }
}

void SequenceAudio_EvaluateEffectKind(SequenceTrack* owner, SequenceTrack* p, int32_t kind, float head, float length) {
    (void)owner;
    if (!p) return;
    CScriptObject* parent = p->parent;
    SequenceTrack* audioTrack =
        parent && parent->m_objectKind == OBJECT_KIND_SEQUENCE_TRACK ? static_cast<SequenceTrack*>(parent) : nullptr;
    if (kind == SEQ_PARAM_AUDIO_BUS) {
        if (!audioTrack) {
            Error_Raise("Error: eT_AudioEffect_Bus sequence track has NULL parent");
            return;
        }
        AudioBus* bus = BusOf(audioTrack, true);
        if (!bus) return;
        int32_t count = 0;
        const EffectParameterInfo* rows = AudioBus_ParameterTable(&count);
        for (int32_t i = 0; i < count && i < static_cast<int32_t>(bus->m_values.size()); ++i) {
            // The current value is the starting point for sampling, so it survives if the sampler
            // writes nothing.
            float v = static_cast<float>(bus->m_values[size_t(i)]);
            SeqParam_SampleEffectChannel(p, i, head, length, rows[i].defaultValue, rows[i].integer, &v);
            bus->SetParameter(i, v);
        }
        return;
    }
    // Without a parent audio track there is no bus to take the effect.
    if (!audioTrack) return;
    SequenceTrackPlayback* o = SequenceTrack_Playback(p, true);
    if (!o) return;
    // The effect is created on the first evaluation and kept on the playback object; later calls
    // just update its parameters.
    if (!o->effect) {
        const int32_t type = EffectTypeOf(kind);
        if (type < 0) Error_Raise("Unsupported audio effect track type");
        o->effect = Audio_EffectStructCreate(type, nullptr);
        if (!o->effect) return;
        AudioBus* bus = BusOf(audioTrack, true);
        if (bus) {
            // Takes the highest free slot for now. PlaceEffects later puts the effects into child
            // order.
            int32_t slot = kAudioBusSlots - 1;
            while (slot >= 0 && bus->m_effects[slot]) --slot;
            if (slot < 0)
                Error_Raise("Failed to push effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
                            kAudioBusSlots);
            else bus->SetEffectSlot(slot, o->effect);
        }
    }
    AudioEffectStruct* effect = o->effect;
    int32_t count = 0;
    const EffectParameterInfo* rows = effect->GetParameterTable(&count);
    for (int32_t i = 0; i < count && i < static_cast<int32_t>(effect->m_values.size()); ++i) {
        float v = static_cast<float>(effect->m_values[size_t(i)]);
        SeqParam_SampleEffectChannel(p, i, head, length, rows[i].defaultValue, rows[i].integer, &v);
        effect->SetParameter(i, v);
    }
}

void SequenceAudio_MarkRoots() { SequenceTrackPlayback_MarkRoots(); }
