// Voices and playing sounds: the voice pool with priority stealing, play
// requests, stop (at once or with the mixer's fade), pause and resume, the
// end-of-playback records, and the gain, pitch, position and loop controls.

#include "audio/lib/ZbalInternal.h"

#include "audio/mixer/BusMixer.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerServices.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace zbal {

namespace {

// Plays sounds on a fixed set of mixer sources and reports when they end. A play request is
// checked, given a voice (an idle one, a new one, or a lower-priority one stopped for it), copied
// into that voice and its source, and started; streamed sounds also get a decode task. Later calls
// change a value on a sound or a voice and pass the result to the source or the decoder. Voices
// are reused and keep the id of their last sound, so code that goes by sound id must test whether
// a voice is live. Stops and finished sources become records that a flush moves to the output.
constexpr float kStoppingPriority = -3.4028235e38f;

std::uint32_t SourceState(std::int32_t source) {
    std::int32_t state = 0;
    zbalGetSourcei(source, mixer::kSourceState, &state);
    Check("Getting source state", "Audio_NoiseState");
    return static_cast<std::uint32_t>(state);
}

// Paused and waiting voices count as playing too, so this tells whether a voice is in use and not
// whether it can be heard. Null answers no, which AskVoices relies on for a missing instance.
bool NoiseIsPlaying(const AudioNoise* n) {
    if (!n || !n->active) return false;
    const std::uint32_t s = SourceState(SourceOf(n));
    return s == mixer::kStatePlaying || s == mixer::kStatePaused || s == mixer::kStateWaiting;
}

bool NoiseIsPaused(const AudioNoise* n) {
    if (!n || !n->active) return false;
    const std::uint32_t s = SourceState(SourceOf(n));
    if (s == mixer::kStatePaused) return true;
    // A source that still waits has not reached its paused state yet, so the pause shows up in its
    // pending state instead.
    if (s == mixer::kStateWaiting) {
        std::int32_t pending = 0;
        zbalGetSourcei(SourceOf(n), mixer::kPendingState, &pending);
        Check("Getting source pending state", "Audio_NoiseIsPaused");
        return static_cast<std::uint32_t>(pending) == mixer::kStatePaused;
    }
    return false;
}

}  // namespace

void PauseNoise(AudioNoise* n) {
    // A voice that is fading out is left alone, so a pause cannot hold up a stop that has begun.
    // ResumeNoise has the same test.
    if (!n || !n->active || n->stopping) return;
    zbalSourcePause(SourceOf(n));
    Check("Pausing source", "Audio_PauseSoundNoise");
}

void ResumeNoise(AudioNoise* n) {
    if (!n || !n->active || n->stopping) return;
    // The mask is handed over just before the play call, the same order in which ConfigureSource
    // and StartNoise do it.
    zbalSetNextListenerMask(n->listenerMask);
    zbalSourcePlay(SourceOf(n));
    Check("Getting source state", "Audio_ResumeSoundNoise");
}

// Looks for a voice in four steps: an idle one that is not reserved for a queue, a new one while
// the pool may grow, an idle reserved one, and last the voice with the lowest priority below the
// request. Null means that the sound cannot play.
AudioNoise* GetSoundSourceToPlay(std::int32_t assetId, float priority) {
    Library& l = L();
    if (!l.engine) return nullptr;
    AudioAsset* asset = FindAsset(assetId);
    if (!asset) return nullptr;
    const bool streamed = asset->IsDecodedWhilePlaying();
    for (auto& n : l.noises)
        if (!n->active && !n->stopping && !n->queueReserved) return n.get();
    // A voice's index is also its place in the list of sources, so the pool may not outgrow that
    // list even if the engine allows more voices.
    if (static_cast<std::int64_t>(l.noises.size()) < l.engine->voiceCount && l.noises.size() < l.voices.size()) {
        auto n = std::make_unique<AudioNoise>();
        n->voice = static_cast<std::int32_t>(l.noises.size());
        n->listenerMask = l.globalListenerMask;
        // The list holds pointers, so a voice keeps its address when the list grows. Emitters and
        // play queues keep raw pointers to voices and depend on this.
        l.noises.push_back(std::move(n));
        return l.noises.back().get();
    }
    for (auto& n : l.noises) {
        if (!n->active && !n->stopping) {
            // What is idle by now is reserved, since the first step returned the others. The
            // reservation is dropped because the voice goes to another sound.
            n->queueReserved = false;
            return n.get();
        }
    }
    AudioNoise* best = nullptr;
    float bound = priority;
    for (auto& n : l.noises) {
        // The bound drops with each match, so the lowest priority wins. With a request of 4 and
        // voices at 5, 2 and 3, the voice at 2 is taken. An equal priority is not enough, and a
        // streamed voice is given up only for a sound that is decoded while playing.
        if (n->priority < bound && (!n->streamed || streamed)) {
            best = n.get();
            bound = n->priority;
        }
    }
    // An immediate stop releases the voice before this returns, so the caller gets it idle and
    // detached from its emitter.
    if (best) StopNoise(best, true);
    return best;
}

namespace {

// Writes the whole setup of the source, because a reused source still has the values of its last
// sound. It reads the voice's fields, and the gain and pitch look up the sound by the voice's id,
// so Setup must fill the voice first.
void ConfigureSource(AudioNoise* n, const AudioPlayRequest& r) {
    const std::int32_t s = SourceOf(n);
    AudioAsset* a = r.asset;
    if (a->queue) {
        // A play queue's chunks are queued on a streaming source that
        // records every buffer it has played.
        zbalSourcei(s, mixer::kSourceType, static_cast<std::int32_t>(mixer::kTypeStreaming));
        Check("Setting source type", "ConfigureSource");
        zbalSourcei(s, mixer::kLooping, 0);
        Check("Setting source loop state", "ConfigureSource");
    } else if (a->IsDecodedWhilePlaying() && a->bufferId <= 0) {
        // Looping stays off on the source for a streamed sound, since the decoder does the
        // wrapping; a loop on the source would repeat decoded blocks. The buffer left from an
        // earlier static sound is detached.
        zbalSourcei(s, mixer::kSourceType, static_cast<std::int32_t>(mixer::kTypeStreaming));
        Check("Setting source type", "ConfigureSource");
        zbalSourcei(s, mixer::kLooping, 0);
        Check("Setting source loop state", "ConfigureSource");
        zbalSourcei(s, mixer::kBuffer, 0);
        Check("Setting source buffer", "ConfigureSource");
    } else {
        zbalSourcei(s, mixer::kSourceType, static_cast<std::int32_t>(mixer::kTypeStatic));
        Check("Setting source type", "ConfigureSource");
        zbalSourcei(s, mixer::kBuffer, a->bufferId > 0 ? a->bufferId : 0);
        Check("Setting source buffer", "ConfigureSource");
        // An offset of -1 means that the request gave none, so the start position set on the sound
        // applies.
        const float offset = n->startOffset == -1.0f ? a->startPosition : n->startOffset;
        zbalSourcef(s, mixer::kSecOffset, offset);
        Check("Setting source offset", "ConfigureSource");
        zbalSourcei(s, mixer::kLooping, n->loop ? 1 : 0);
        Check("Setting source loop state", "ConfigureSource");
        zbalSourced(s, mixer::kBufferLoopStart, n->loopStart);
        Check("Setting source loop start", "ConfigureSource");
        zbalSourced(s, mixer::kBufferLoopEnd, n->loopEnd);
        Check("Setting source loop end", "ConfigureSource");
    }
    zbalSourcei(s, mixer::kRecordProcessed, a->queue ? 1 : 0);
    Check("Setting buffer notifications", "ConfigureSource");
    zbalSourcef(s, mixer::kGain, n->EffectiveGain());
    Check("Setting source gain", "ConfigureSource");
    zbalSourcef(s, mixer::kPitch, n->EffectivePitch());
    Check("Setting source pitch", "ConfigureSource");
    zbalSourcep(s, mixer::kSourceBus, EmitterMixerBus(n->emitter));
    Check("Setting source bus", "ConfigureSource");
    zbalSetNextListenerMask(n->listenerMask);
    auto positioned = [&](float max, const float* pos, const float* vel, float ref, float factor) {
        zbalSourcef(s, mixer::kMaxDistance, max);
        Check("Setting source max distance", "ConfigureSource");
        zbalSourcei(s, mixer::kSourceRelative, 0);
        Check("Setting source relativity", "ConfigureSource");
        zbalSource3f(s, mixer::kPosition, pos[0], pos[1], pos[2]);
        Check("Setting source position", "ConfigureSource");
        zbalSource3f(s, mixer::kVelocity, vel[0], vel[1], vel[2]);
        Check("Setting source velocity", "ConfigureSource");
        zbalSourcef(s, mixer::kReferenceDistance, ref);
        Check("Setting source reference distance", "ConfigureSource");
        zbalSourcef(s, mixer::kRolloffFactor, factor);
        Check("Setting source rolloff factor", "ConfigureSource");
        zbalSourcei(s, mixer::kDistanceModel, CurrentDistanceModel());
        Check("Setting source distance model", "ConfigureSource");
    };
    // Kind 0 has no place in the world: the source is relative to the listener and sits at
    // distance zero. Kind 1 uses the fixed point and falloff of the request, kind 2 the values of
    // the emitter.
    if (r.kind == 0) {
        zbalSourcef(s, mixer::kMaxDistance, 100000.0f);
        Check("Setting source max distance", "ConfigureSource");
        zbalSourcei(s, mixer::kSourceRelative, 1);
        Check("Setting source relativity", "ConfigureSource");
        zbalSource3f(s, mixer::kPosition, 0, 0, 0);
        Check("Setting source position", "ConfigureSource");
        zbalSource3f(s, mixer::kVelocity, 0, 0, 0);
        Check("Setting source velocity", "ConfigureSource");
    } else if (r.kind == 1) {
        const float pos[3] = {r.x, r.y, r.z}, vel[3] = {0, 0, 0};
        positioned(r.max, pos, vel, r.ref, r.factor);
    } else if (r.kind == 2 && r.emitter) {
        const AudioEmitter* e = r.emitter;
        positioned(e->falloffMax, e->position, e->velocity, e->falloffRef, e->falloffFactor);
    }
}

}  // namespace

// Copies the request into the voice and gives it a new instance id, so ids handed out for the
// voice's earlier sound no longer find it. The loop points are copies too: a later change on this
// voice does not reach the sound.
void Setup(AudioNoise* n, const AudioPlayRequest& r) {
    n->stopping = false;
    n->queueReserved = false;
    n->instanceId = L().nextInstanceId++;
    n->assetId = static_cast<std::uint32_t>(r.assetId);
    n->priority = r.priority;
    // A play queue cannot loop, whatever the request says.
    n->loop = IsQueueId(n->assetId) ? false : r.loop;
    n->gain.Set(r.gain, 0);
    n->startOffset = r.offset;
    n->pitch = r.pitch;
    n->listenerMask = r.listenerMask;
    n->emitter = r.emitter;
    n->loopStart = r.asset->loopStart;
    n->loopEnd = r.asset->loopEnd;
    // Paired with RemoveInstance, which Release calls when the voice ends and StartNoise calls
    // when the start fails.
    if (r.kind == 2 && r.emitter) r.emitter->AddInstance(n);
    // Comes last because it reads nearly everything that is set above.
    ConfigureSource(n, r);
}

// Starts a voice that is already configured and marks it active only after the play call. It
// returns false for a queue without chunks, a streamed sound without a decoder and a static sound
// without a buffer.
bool StartNoise(AudioAsset* a, AudioNoise* n) {
    bool ok = false;
    AudioEngine* engine = L().engine.get();
    if (a->queue) {
        // A queue plays when it has chunks waiting.
        std::int32_t queued = 0;
        zbalGetSourcei(SourceOf(n), mixer::kBuffersQueued, &queued);
        Check("Getting source buffers queued", "Audio_StartSoundNoise");
        if (queued > 0) {
            zbalSourcePlay(SourceOf(n));
            Check("Playing source", "Audio_StartSoundNoise");
            ok = true;
        }
    } else if (a->IsDecodedWhilePlaying() && a->bufferId <= 0) {
        // Decoded block by block off the main thread; the source waits for
        // the first block.
        n->streamed = true;
        // Without a decoder no block would ever arrive, so the source is not started.
        if (engine && engine->decoder) {
            engine->decoder->AddTask(DecodeTask(a, n));
            zbalSourcePlay(SourceOf(n));
            Check("Playing source", "Audio_StartSoundNoise");
            ok = true;
        }
    } else if (a->bufferId > 0) {
        zbalBufferName(a->bufferId, a->name.c_str());
        Check("Setting source buffer name", "Audio_StartSoundNoise");
        zbalSourcePlay(SourceOf(n));
        Check("Playing source", "Audio_StartSoundNoise");
        ok = true;
    }
    if (ok) {
        // Set from the sound once more, so a value left over from the voice's earlier use does not
        // decide where later loop and seek calls are sent.
        n->streamed = a->IsDecodedWhilePlaying() && a->bufferId <= 0;
        n->active = true;
    } else if (n->emitter) {
        // The voice does not become active, so no later stop would take it off the emitter's list.
        n->emitter->RemoveInstance(n);
    }
    return ok;
}

namespace {}  // namespace

bool RequestIsInvalid(const AudioPlayRequest& r) {
    if (!r.asset) return true;
    if (!GroupIsLoaded(r.asset->groupId)) {
        // Starts as null so that the log line has its fallback text if the lookup yields no name.
        const char* name = nullptr;
        ZBAL_AudioGetName(r.assetId, &name);
        ZBAL_Log(2, "Error: Audio group for %s (%d) is not loaded\n", name ? name : "(null)",
                 static_cast<int>(r.asset->groupId));
        return true;
    }
    return false;
}

namespace {

// Returns the new instance id, or -1 for any refusal. The steps depend on their order: check the
// request, get a voice, set it up, bring the listener up to date, start, and then record the
// playback.
std::int32_t Play(const AudioPlayRequest& r) {
    if (RequestIsInvalid(r)) return -1;
    if (r.kind == 2) {
        if (r.emitterIndex < 0 || static_cast<std::size_t>(r.emitterIndex) >= L().emitters.size()) {
            ZBAL_Log(2, "Error: No emitter found for index %d\n", r.emitterIndex);
            return -1;
        }
        if (!r.emitter) {
            ZBAL_Log(2, "Error: Emitter %d is inactive\n", r.emitterIndex);
            return -1;
        }
    }
    AudioNoise* n = nullptr;
    if (r.asset->queue) {
        // A queue plays on its own voice while the voice is not playing.
        AudioNoise* v = r.asset->voice;
        // The voice keeps its sound id after a stop, so this tells whether it still belongs to the
        // queue or has been taken by another sound. The reuse skips Setup, which keeps the
        // instance id and the chunks already on the source.
        if (v && !v->stopping && !v->active && static_cast<std::int32_t>(v->assetId) == r.assetId) {
            v->priority = r.priority;
            v->gain.Set(r.gain, 0);
            v->pitch = r.pitch;
            zbalSourcef(SourceOf(v), mixer::kGain, v->EffectiveGain());
            Check("Setting source gain", "Audio_PlayQueue");
            // A play queue reports its chunks, never an end of playback.
            if (!StartNoise(r.asset, v)) return -1;
            return static_cast<std::int32_t>(v->instanceId);
        }
        // A queue that is already playing is refused and not started twice. If its voice is
        // missing, stopping or taken over, the request goes on to the pool.
        if (v && v->active && static_cast<std::int32_t>(v->assetId) == r.assetId) return -1;
    }
    n = GetSoundSourceToPlay(r.assetId, r.priority);
    if (!n) return -1;
    // Known before the source is configured: it bounds the pitch.
    n->streamed = r.asset->IsDecodedWhilePlaying() && r.asset->bufferId <= 0 && !r.asset->queue;
    Setup(n, r);
    if (r.asset->queue) r.asset->voice = n;
    // A pending listener change is applied before the start, so the first samples are not placed
    // by the old position.
    if (L().listener && L().listener->changed) L().listener->Update();
    if (!StartNoise(r.asset, n)) return -1;
    // Recorded only after a successful start, so a refused request leaves no end-of-playback
    // record behind.
    if (!r.asset->queue && L().events) L().events->AddPlaying(n->voice, n->instanceId, n->assetId);
    return static_cast<std::int32_t>(n->instanceId);
}

}  // namespace

namespace {

void SetNoiseGainImmediate(AudioNoise* n, float gain) {
    n->gain.Set(gain, 0);
    if (n->Live()) {
        zbalSourcef(SourceOf(n), mixer::kGain, n->EffectiveGain());
        Check("Setting source gain", "setGainForNoiseImmediate");
    }
}

void SetNoiseGain(AudioNoise* n, float gain, std::int32_t ms) {
    // Written so that NaN becomes 0 as well as negative values.
    gain = gain > 0.0f ? gain : 0.0f;
    // A change over time only sets up the voice's gain; the source is not written here. Zero
    // milliseconds goes to the source at once.
    if (ms != 0) n->gain.Set(gain, ms);
    else SetNoiseGainImmediate(n, gain);
}

// The lower limit is 1/256, and the negated test sends NaN there too. A pitch of 6 becomes 4 for a
// streamed voice and stays 6 for any other.
float ClampPitch(float p, bool streamed) {
    const float upper = streamed ? 4.0f : 256.0f;
    float r = p;
    if (!(r > 0.00390625f)) r = 0.00390625f;
    else if (r > upper) r = upper;
    if (r != p) {
        ZBAL_Log(3, "Warning: Source pitch was clipped to %f\n", static_cast<double>(r));
        if (streamed && r == 4.0f)
            ZBAL_Log(4, "%s", "Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n");
    }
    return r;
}

}  // namespace

std::int32_t SourceOf(const AudioNoise* n) {
    auto& v = L().voices;
    // Answers 0 for a null voice or an index outside the list, which happens once the sources have
    // been destroyed.
    return n && n->voice >= 0 && static_cast<std::size_t>(n->voice) < v.size() ? v[static_cast<std::size_t>(n->voice)]
                                                                               : 0;
}

// Also finds a voice that is fading out, unlike FindNoise, which treats a stopping voice as gone.
// The public calls below use FindNoise.
AudioNoise* FindNoiseInUse(std::int32_t instanceId) {
    for (auto& n : L().noises)
        if (n->active && static_cast<std::int32_t>(n->instanceId) == instanceId) return n.get();
    return nullptr;
}

AudioNoise* FindNoise(std::int32_t instanceId) {
    for (auto& n : L().noises)
        if (n->active && !n->stopping && static_cast<std::int32_t>(n->instanceId) == instanceId) return n.get();
    return nullptr;
}

std::int32_t CurrentDistanceModel() {
    const std::int32_t m = L().falloffModel;
    if (m == 0) return 0;
    // Models 1 to 8 map to consecutive mixer constants, so model 3 becomes kInverseDistance + 2.
    // The mixer's constants must keep that order.
    if (m >= 1 && m <= 8) return static_cast<std::int32_t>(mixer::kInverseDistance) + m - 1;
    ZBAL_Log(2, "%s", "Audio falloff is an unknown model\n");
    return -1;
}

// Multiplies the gains of voice, sound, emitter and group, with 1 for a part that does not exist.
// A voice at 0.5, a sound at 0.8, no emitter and a group at 0.5 give 0.2.
float AudioNoise::EffectiveGain() const {
    AudioAsset* a = FindAsset(static_cast<std::int32_t>(assetId));
    float g = gain.GetValue();
    g *= a ? a->gain.GetValue() : 1.0f;
    g *= emitter ? emitter->gain.GetValue() : 1.0f;
    AudioGroup* group = a ? FindGroup(static_cast<std::int32_t>(a->groupId)) : nullptr;
    g *= group ? group->gain.GetValue() : 1.0f;
    return g;
}

float AudioNoise::EffectivePitch() const {
    AudioAsset* a = FindAsset(static_cast<std::int32_t>(assetId));
    // Only the product is clamped, so one factor may lie outside the range: a sound at 8 with a
    // voice at 0.25 gives 2, which passes even for a streamed voice.
    const float p = (a ? a->pitch : 1.0f) * pitch * (emitter ? emitter->pitch : 1.0f);
    return ClampPitch(p, streamed);
}

double AudioNoise::EffectiveLoopEnd() const {
    if (!Live()) return 0.0;
    // A stored loop end of 0 means the end of the sound, so its duration is used instead.
    if (loopEnd > 0.0) return loopEnd;
    AudioAsset* a = FindAsset(static_cast<std::int32_t>(assetId));
    return a ? a->duration : 0.0;
}

namespace {
// A voice's new loop point goes to its decoder (a streamed voice) or its
// source.
void SendLoopPoint(const AudioNoise* n, std::int32_t decodeKind, int sourceParam, double value, const char* what,
                   const char* where) {
    // A streamed voice wraps inside its decoder, so the point travels as a message addressed by
    // instance id. The source of such a voice does not loop and would ignore it.
    if (n->streamed) {
        L().engine->PostDecoderMessage(static_cast<std::int32_t>(n->instanceId), {decodeKind, false, value});
        return;
    }
    zbalSourced(SourceOf(n), sourceParam, value);
    Check(what, where);
}
}  // namespace

void AudioNoise::SetLoopStart(double x) {
    if (!Live()) return;
    double result = std::max(x, 0.0);
    // The negated test also catches NaN, which the max above would let through.
    if (!(x >= 0.0)) {
        result = 0.0;
        ZBAL_Log(3, "Warning: Loop start was clipped to %f as it cannot be negative (%f)\n", 0.0, x);
    } else {
        const double e = EffectiveLoopEnd();
        // A loop end of 4 seconds turns a start of 6 into 4. With no loop end set the limit is the
        // duration of the sound.
        result = std::min(e, result);
        if (result != x)
            ZBAL_Log(3, "Warning: Loop start (%f) was clipped to %f as it cannot be greater than the loop end (%f)\n",
                     x, result, e);
    }
    loopStart = result;
    SendLoopPoint(this, kDecodeLoopStart, mixer::kBufferLoopStart, loopStart, "Setting source loop start",
                  "AudioNoise::SetLoopStart");
}

void AudioNoise::SetLoopEnd(double x) {
    if (!Live()) return;
    // Zero or less asks for the end of the sound and must not be raised to the loop start, so the
    // floor is 0 for it.
    const double floor = x <= 0.0 ? 0.0 : loopStart;
    AudioAsset* a = FindAsset(static_cast<std::int32_t>(assetId));
    const double d = a ? a->duration : 0.0;
    double c = std::max(x, floor);
    if (!(x >= floor)) {
        c = floor;
        ZBAL_Log(3, "Warning: Loop end (%f) was clipped to %f as it cannot be less than the loop start (%f)\n", x, c,
                 floor);
    } else if (x > d && x > 0.0) {
        c = d;
        ZBAL_Log(3, "Warning: Loop end (%f) was clipped to %f as it cannot be greater than the duration\n", x, c);
    } else {
        c = x <= 0.0 ? 0.0 : x;
    }
    loopEnd = c;
    SendLoopPoint(this, kDecodeLoopEnd, mixer::kBufferLoopEnd, loopEnd, "Setting source loop end",
                  "AudioNoise::SetLoopEnd");
}

void AudioNoise::SetLoopState(bool on) {
    if (!Live()) return;
    // Stored on the voice as well, because ZBAL_LoopGetState answers from this field and asks
    // neither the source nor the decoder.
    loop = on;
    if (streamed) {
        L().engine->PostDecoderMessage(static_cast<std::int32_t>(instanceId), {kDecodeLoop, on, 0.0});
        return;
    }
    zbalSourcei(SourceOf(this), mixer::kLooping, on ? 1 : 0);
    Check("Setting source loop state", "AudioNoise::SetLoopState");
}

void AudioNoise::Release() {
    active = false;
    stopping = false;
    // The emitter drops the voice before the pointer is cleared. The sound id stays: a play queue
    // uses it to recognise its own voice.
    if (emitter) emitter->RemoveInstance(this);
    emitter = nullptr;
}

// Stops at once or lets the mixer fade the voice out. It may be called on a voice that is already
// fading, but then only an immediate stop has an effect.
void StopNoise(AudioNoise* n, bool immediate) {
    if (!n) return;
    // An idle voice has nothing to stop, except that of a play queue, whose source is still told
    // to stop.
    if (!n->active && !IsQueueId(n->assetId)) return;
    if (!immediate && n->stopping) return;
    // Both the record and the decoder message belong to the first stop only. Cutting off a fade
    // must not report the same playback twice.
    if (!n->stopping && !IsQueueId(n->assetId) && L().events) L().events->MarkStopped(n->voice);
    if (n->streamed && n->active && !n->stopping && L().engine)
        L().engine->PostDecoderMessage(static_cast<std::int32_t>(n->instanceId), {kDecodeClose, false, 0.0});
    if (immediate) {
        zbalSourceStop(SourceOf(n));
        Check("Stopping source", "Audio_StopSoundNoise");
        n->Release();
        return;
    }
    // Set by the mixer when there was nothing to fade, so the voice can be released right away.
    std::uint8_t stopped = 0;
    zbalSourceFadeStop(SourceOf(n), &stopped);
    Check("Fading source", "Audio_StopSoundNoise");
    if (stopped) {
        n->Release();
    } else {
        n->stopping = true;
        // The lowest finite priority makes a fading voice the first one to be stolen. It stays
        // active meanwhile, so it is not handed out as idle.
        n->priority = kStoppingPriority;
    }
}

void CreateSources(std::int32_t count) {
    Library& l = L();
    // Filled with 0 first, the value SourceOf also gives for no source, and a negative count is
    // treated as 0.
    l.voices.assign(static_cast<std::size_t>(std::max(count, 0)), 0);
    if (count > 0) zbalGenSources(count, l.voices.data());
    Check("Generating sources", "Audio_CreateSources");
}

void DestroyVoices() {
    Library& l = L();
    if (!l.voices.empty()) {
        zbalDeleteSources(static_cast<int>(l.voices.size()), l.voices.data());
        Check("Deleting sources", "ZBAL_Quit");
    }
    l.voices.clear();
    // Emitters keep pointers to their voices, so each voice is taken off its emitter before the
    // list frees it.
    for (auto& n : l.noises) {
        n->gain.Cancel();
        if (n->emitter) n->emitter->RemoveInstance(n.get());
    }
    l.noises.clear();
}

// ---- end-of-playback records ----

void PlaybackEventQueue::AddPlaying(std::int32_t voice, std::uint32_t instanceId, std::uint32_t assetId) {
    auto& v = L().voices;
    if (voice < 0 || static_cast<std::size_t>(voice) >= v.size()) return;
    std::lock_guard<std::mutex> guard(lock);
    // Filed under the source id and not the voice index, because finished sources are reported by
    // id. A source can hold several records when its voice is reused before a flush, oldest first.
    perVoice[v[static_cast<std::size_t>(voice)]].push_back(EndOfPlaybackEvent{instanceId, assetId, 0});
}

void PlaybackEventQueue::MarkStopped(std::int32_t voice) {
    auto& v = L().voices;
    if (voice < 0 || static_cast<std::size_t>(voice) >= v.size()) return;
    const std::int32_t source = v[static_cast<std::size_t>(voice)];
    std::lock_guard<std::mutex> guard(lock);
    auto it = perVoice.find(source);
    if (it == perVoice.end()) return;
    // Entries in the finished list may not outnumber the records of their source. With one record
    // that was already marked by a stop, a later report from the mixer finds 1 against 1 and is
    // dropped.
    const auto n = static_cast<std::size_t>(std::count(finished.begin(), finished.end(), source));
    if (n < it->second.size()) {
        // The newest record is the one that is playing now; older ones for this source ended
        // before it.
        it->second.back().wasStopped = 1;
        finished.push_back(source);
    }
}

void PlaybackEventQueue::AddFinishedSources(const std::int32_t* ids, std::size_t count) {
    if (count == 0) return;
    std::lock_guard<std::mutex> guard(lock);
    for (std::size_t i = 0; i < count; ++i) {
        auto it = perVoice.find(ids[i]);
        // Sources without records are skipped, such as those of play queues, for which Play adds
        // none.
        if (it == perVoice.end()) continue;
        const auto n = static_cast<std::size_t>(std::count(finished.begin(), finished.end(), ids[i]));
        if (n < it->second.size()) finished.push_back(ids[i]);
    }
}

// Each finished entry releases the oldest record of its source. If source 7 holds A and B and is
// listed twice, A and then B go to the output.
void PlaybackEventQueue::Flush() {
    std::lock_guard<std::mutex> guard(lock);
    for (std::int32_t source : finished) {
        auto it = perVoice.find(source);
        if (it == perVoice.end() || it->second.empty()) continue;
        output.push_back(it->second.front());
        it->second.pop_front();
    }
    finished.clear();
}

void PlaybackEventQueue::FlushAll() {
    std::lock_guard<std::mutex> guard(lock);
    for (auto& entry : perVoice) {
        // Everything still on record is reported as stopped, also playbacks that had finished by
        // themselves. The finished list is emptied because its records have gone out here too.
        for (EndOfPlaybackEvent e : entry.second) {
            e.wasStopped = 1;
            output.push_back(e);
        }
    }
    perVoice.clear();
    finished.clear();
}

}  // namespace zbal

using namespace zbal;

namespace {

// The one walk over the voices of an asset: `act` on each voice playing
// asset `id`, in the voice list's order.
template <typename Act>
void ForEachVoiceOf(std::int32_t id, Act&& act) {
    // Visits idle and fading voices too, since a voice keeps the id of its last sound. Each action
    // must therefore test the state of the voice itself.
    for (auto& n : L().noises)
        if (static_cast<std::int32_t>(n->assetId) == id) act(n.get());
}

// The calls taking either id: every voice of an asset id, or the voice of an
// instance id (the missing-instance error when it is not playing).
std::int32_t ActOnVoices(std::int32_t id, void (*act)(AudioNoise*)) {
    // Ids from kZbalInstanceBase upward name one playing voice, those below it a sound. A sound
    // without voices is not an error.
    if (id < kZbalInstanceBase) {
        ForEachVoiceOf(id, act);
        return ZBAL_OK;
    }
    AudioNoise* n = FindNoise(id);
    if (!n) return MissingInstance();
    act(n);
    return ZBAL_OK;
}

}  // namespace

// ---- play and stop ----

std::int32_t ZBAL_AudioPlay(const AudioPlayOptions* o, std::uint32_t* outId) {
    // The return value speaks only for the arguments. A refused play still returns ZBAL_OK, and
    // outId then holds -1 as unsigned, 4294967295.
    if (!o || !outId) return NullArgument();
    AudioPlayRequest r;
    r.kind = o->kind;
    r.assetId = o->sound;
    r.asset = FindAsset(o->sound);
    r.emitterIndex = o->emitter;
    r.emitter = FindEmitter(o->emitter);
    r.priority = static_cast<float>(o->priority);
    r.loop = o->loop;
    r.gain = static_cast<float>(std::max(o->gain, 0.0));
    r.offset = static_cast<float>(o->offset);
    r.pitch = static_cast<float>(o->pitch);
    r.listenerMask = o->listenerMask;
    r.x = o->x;
    r.y = o->y;
    r.z = o->z;
    r.ref = o->falloffRef;
    r.max = o->falloffMax;
    r.factor = o->falloffFactor;
    *outId = static_cast<std::uint32_t>(Play(r));
    return ZBAL_OK;
}

std::int32_t ZBAL_AudioStop(std::int32_t id) {
    if (id < kZbalInstanceBase) {
        ForEachVoiceOf(id, [](AudioNoise* n) { StopNoise(n, false); });
    } else {
        // A missing instance gives null, which StopNoise ignores, so stopping a sound that has
        // already ended succeeds. Pause and resume report an error there.
        StopNoise(FindNoise(id), false);
    }
    return ZBAL_OK;
}

std::int32_t ZBAL_AudioStopAll(bool immediate) {
    for (auto& n : L().noises) StopNoise(n.get(), immediate);
    return ZBAL_OK;
}

std::int32_t ZBAL_AudioPause(std::int32_t id) { return ActOnVoices(id, PauseNoise); }

std::int32_t ZBAL_AudioResume(std::int32_t id) { return ActOnVoices(id, ResumeNoise); }

std::int32_t ZBAL_AudioPauseAll() {
    if (!L().engine) return NotInitialised();
    for (auto& g : L().engine->syncGroups)
        if (g && g->state == 1) g->Pause();
    for (auto& n : L().noises)
        if (n->active) PauseNoise(n.get());
    return ZBAL_OK;
}

std::int32_t ZBAL_AudioResumeAll() {
    if (!L().engine) return NotInitialised();
    for (auto& g : L().engine->syncGroups)
        if (g && g->state == 2) g->Resume();
    // Nothing records which voices ZBAL_AudioPauseAll paused, so voices that were paused one by
    // one are resumed as well.
    for (auto& n : L().noises)
        if (n->active) ResumeNoise(n.get());
    return ZBAL_OK;
}

namespace {
// Whether a voice of an asset id that is not stopping passes `test`, or
// whether the voice of an instance id does; a missing instance is the
// missing-instance error when `missingFails` (`out` then left as it is),
// else a no.
std::int32_t AskVoices(std::int32_t id, std::uint8_t* out, bool (*test)(const AudioNoise*), bool missingFails) {
    if (!out) return NullArgument();
    if (id < kZbalInstanceBase) {
        *out = 0;
        ForEachVoiceOf(id, [out, test](AudioNoise* n) {
            if (!n->stopping && test(n)) *out = 1;
        });
        return ZBAL_OK;
    }
    AudioNoise* n = FindNoise(id);
    // When this does not fail, the test below runs on null, so only a test that accepts null may
    // be used here.
    if (!n && missingFails) return MissingInstance();
    *out = test(n) ? 1 : 0;
    return ZBAL_OK;
}
}  // namespace

std::int32_t ZBAL_AudioIsPaused(std::int32_t id, std::uint8_t* out) { return AskVoices(id, out, NoiseIsPaused, true); }

std::int32_t ZBAL_AudioIsPlaying(std::int32_t id, std::uint8_t* out) {
    return AskVoices(id, out, NoiseIsPlaying, false);
}

std::int32_t ZBAL_PopEndOfPlaybackEvent(EndOfPlaybackEvent* out) {
    if (!out) return NullArgument();
    PlaybackEventQueue* q = L().events.get();
    // Gives one record per call, oldest first, so a caller repeats it until ZBAL_NONE_LEFT. That
    // is also the answer when there is no event queue.
    if (!q || q->output.empty()) return ZBAL_NONE_LEFT;
    *out = q->output.front();
    q->output.pop_front();
    return ZBAL_OK;
}

std::int32_t ZBAL_AudioGetPlaybackPosition(std::int32_t id, float* out) {
    if (!out) return NullArgument();
    if (id < 0) return MissingInstance();
    if (id < kZbalInstanceBase) {
        AudioAsset* a = FindAsset(id);
        if (!a) return MissingAsset();
        *out = a->startPosition;
        return ZBAL_OK;
    }
    AudioNoise* n = FindNoise(id);
    if (!n) return MissingInstance();
    AudioAsset* a = FindAsset(static_cast<std::int32_t>(n->assetId));
    if (!a) return Fail(ZBAL_FAILED, "Sound instance did not map to a valid audio asset\n");
    std::int32_t state = 0;
    zbalGetSourcei(SourceOf(n), mixer::kSourceState, &state);
    Check("Getting source state", "ZBAL_AudioGetPlaybackPosition");
    // A waiting source has no position of its own yet, so the answer is the offset at which the
    // voice will start, chosen as in ConfigureSource.
    if (static_cast<std::uint32_t>(state) != mixer::kStateWaiting) {
        float seconds = 0;
        zbalGetSourcef(SourceOf(n), mixer::kSecOffset, &seconds);
        Check("Getting source offset", "ZBAL_AudioGetPlaybackPosition");
        *out = seconds;
    } else {
        *out = n->startOffset == -1.0f ? a->startPosition : n->startOffset;
    }
    return ZBAL_OK;
}

// ---- gain, pitch, position and loops ----

std::int32_t ZBAL_AudioSetGain(std::int32_t id, float gain, std::int32_t ms) {
    gain = gain > 0.0f ? gain : 0.0f;
    if (id < kZbalInstanceBase) {
        AudioAsset* a = FindAsset(id);
        if (!a) return MissingAsset();
        if (ms != 0) {
            a->gain.Set(gain, ms);
        } else {
            a->gain.Set(gain, 0);
            // The gain of the sound is set before the voices are visited, because EffectiveGain
            // reads it. A change over time stores only the new target here and leaves the sources
            // alone.
            ForEachVoiceOf(id, [](AudioNoise* n) {
                if (!n->Live()) return;
                zbalSourcef(SourceOf(n), mixer::kGain, n->EffectiveGain());
                Check("Setting source gain", "setGainForSoundImmediate");
            });
        }
        return ZBAL_OK;
    }
    AudioNoise* n = FindNoise(id);
    if (!n) return MissingInstance();
    SetNoiseGain(n, gain, ms);
    return ZBAL_OK;
}

std::int32_t ZBAL_AudioSetListenerMask(std::int32_t id, std::uint32_t mask) {
    // A sound id is refused as a missing instance, since the mask belongs to a single voice. It is
    // kept on the voice so that ResumeNoise can hand it over again.
    AudioNoise* n = id >= kZbalInstanceBase ? FindNoise(id) : nullptr;
    if (!n) return MissingInstance();
    n->listenerMask = mask;
    zbalSourceListenerMask(SourceOf(n), mask);
    Check("Setting source listener mask", "ZBAL_AudioSetListenerMask");
    return ZBAL_OK;
}

std::int32_t ZBAL_AudioSetPitch(std::int32_t id, float pitch) {
    // Replaces NaN, zero and negative values by the smallest normal float; EffectivePitch later
    // raises the product to 1/256.
    if (!(pitch > FLT_MIN)) pitch = FLT_MIN;
    if (id < kZbalInstanceBase) {
        AudioAsset* a = FindAsset(id);
        if (!a) return MissingAsset();
        a->pitch = pitch;
        ForEachVoiceOf(id, [](AudioNoise* n) {
            if (!n->Live()) return;
            zbalSourcef(SourceOf(n), mixer::kPitch, n->EffectivePitch());
            Check("Setting source pitch", "ZBAL_AudioSetPitch");
        });
        return ZBAL_OK;
    }
    AudioNoise* n = FindNoise(id);
    if (!n) return MissingInstance();
    n->pitch = pitch;
    zbalSourcef(SourceOf(n), mixer::kPitch, n->EffectivePitch());
    Check("Setting source pitch", "ZBAL_AudioSetPitch");
    return ZBAL_OK;
}

std::int32_t ZBAL_AudioSetPlaybackPosition(std::int32_t id, float seconds) {
    if (!L().engine) return NotInitialised();
    if (!(seconds > 0.0f)) seconds = 0.0f;
    if (id < kZbalInstanceBase) {
        if (id >= kZbalQueueBase && id < kZbalStreamBase)
            return Fail(ZBAL_BAD_HANDLE, "Audio queues do not support seek operations\n");
        AudioAsset* a = FindAsset(id);
        if (!a) return MissingAsset();
        // The position must lie strictly before the end: 3 seconds into a sound of 3 seconds is
        // refused, and so is 0 for a sound without a duration.
        if (!(a->duration > seconds))
            return Fail(ZBAL_OUT_OF_RANGE, "Audio playback position cannot be greater than its duration\n");
        a->startPosition = seconds;
        return ZBAL_OK;
    }
    AudioNoise* n = FindNoise(id);
    if (!n) return MissingInstance();
    if (!FindAsset(static_cast<std::int32_t>(n->assetId)))
        return Fail(ZBAL_FAILED, "Sound instance did not map to a valid audio asset\n");
    // Stored so that ZBAL_AudioGetPlaybackPosition reports the new place while the source still
    // waits for data.
    n->startOffset = seconds;
    if (n->streamed) {
        // Queued blocks of the old position are dropped; the decoder seeks.
        zbalSourceInvalidate(SourceOf(n));
        Check("Invalidating source", "ZBAL_AudioSetPlaybackPosition");
        L().engine->PostDecoderMessage(static_cast<std::int32_t>(n->instanceId), {kDecodeSeek, false, seconds});
        return ZBAL_OK;
    }
    zbalSourcef(SourceOf(n), mixer::kSecOffset, seconds);
    Check("Setting source offset", "ZBAL_AudioSetPlaybackPosition");
    return ZBAL_OK;
}

namespace {
// The instance of an id for the loop calls, with their refusals.
std::int32_t LoopInstance(std::int32_t id, AudioNoise** out) {
    AudioNoise* n = id >= kZbalInstanceBase ? FindNoise(id) : nullptr;
    if (!n) return MissingInstance();
    if (!FindAsset(static_cast<std::int32_t>(n->assetId)))
        return Fail(ZBAL_FAILED, "Sound instance did not map to a valid audio asset\n");
    if (IsQueueId(n->assetId)) return Fail(ZBAL_BAD_HANDLE, "Audio queues do not support looping operations\n");
    *out = n;
    return ZBAL_OK;
}

// A positive duration is required because the loop points are limited by it. The out pointer is
// written only on success, as in LoopInstance.
std::int32_t LoopAsset(std::int32_t id, AudioAsset** out) {
    AudioAsset* a = FindAsset(id);
    if (!a) return MissingAsset();
    if (id >= kZbalQueueBase && id < kZbalStreamBase)
        return Fail(ZBAL_BAD_HANDLE, "Audio queues do not support looping operations\n");
    if (!(a->duration > 0.0)) return Fail(ZBAL_FAILED, "Audio asset did not have a valid duration\n");
    *out = a;
    return ZBAL_OK;
}
}  // namespace

namespace {
// A loop point of an asset, or of a voice (0 for one that is not live).
template <typename AssetValue, typename VoiceValue>
std::int32_t GetLoopPoint(std::int32_t id, double* out, AssetValue AudioAsset::*assetValue,
                          VoiceValue AudioNoise::*voiceValue) {
    if (!out) return NullArgument();
    if (id < kZbalInstanceBase) {
        AudioAsset* a = FindAsset(id);
        if (!a) return MissingAsset();
        *out = a->*assetValue;
        return ZBAL_OK;
    }
    AudioNoise* n = FindNoise(id);
    if (!n) return MissingInstance();
    *out = n->Live() ? n->*voiceValue : 0.0;
    return ZBAL_OK;
}
}  // namespace

std::int32_t ZBAL_LoopGetStart(std::int32_t id, double* out) {
    return GetLoopPoint(id, out, &AudioAsset::loopStart, &AudioNoise::loopStart);
}

std::int32_t ZBAL_LoopGetEnd(std::int32_t id, double* out) {
    // Gives the value as stored, where 0 stands for the end of the sound; it is not turned into
    // the duration.
    return GetLoopPoint(id, out, &AudioAsset::loopEnd, &AudioNoise::loopEnd);
}

std::int32_t ZBAL_LoopGetState(std::int32_t id, std::uint8_t* out) {
    if (!out) return NullArgument();
    AudioNoise* n = id >= kZbalInstanceBase ? FindNoise(id) : nullptr;
    if (!n) return MissingInstance();
    *out = n->Live() && n->loop ? 1 : 0;
    return ZBAL_OK;
}

namespace {

// Sets a loop point on a sound asset (and every playing sound of it, which
// takes the asset's clamped value) or on one playing sound.
std::int32_t SetLoopPoint(std::int32_t id, double seconds, void (AudioAsset::*setAsset)(double),
                          double AudioAsset::*assetValue, void (AudioNoise::*setNoise)(double)) {
    if (id < kZbalInstanceBase) {
        AudioAsset* a = nullptr;
        if (std::int32_t r = LoopAsset(id, &a); r != ZBAL_OK) return r;
        (a->*setAsset)(seconds);
        // Voices get the value that the sound has kept after its own limits, not the raw request.
        // Each voice limits it again by its own loop points and ignores it when not live.
        ForEachVoiceOf(id, [&](AudioNoise* n) { (n->*setNoise)(a->*assetValue); });
        return ZBAL_OK;
    }
    AudioNoise* n = nullptr;
    if (std::int32_t r = LoopInstance(id, &n); r != ZBAL_OK) return r;
    (n->*setNoise)(seconds);
    return ZBAL_OK;
}

}  // namespace

std::int32_t ZBAL_LoopSetStart(std::int32_t id, double seconds) {
    return SetLoopPoint(id, seconds, &AudioAsset::SetLoopStart, &AudioAsset::loopStart, &AudioNoise::SetLoopStart);
}

std::int32_t ZBAL_LoopSetEnd(std::int32_t id, double seconds) {
    return SetLoopPoint(id, seconds, &AudioAsset::SetLoopEnd, &AudioAsset::loopEnd, &AudioNoise::SetLoopEnd);
}

std::int32_t ZBAL_LoopSetState(std::int32_t id, bool loop) {
    AudioNoise* n = nullptr;
    // Looping is switched per voice, so LoopInstance refuses a sound id as a missing instance.
    if (std::int32_t r = LoopInstance(id, &n); r != ZBAL_OK) return r;
    n->SetLoopState(loop);
    return ZBAL_OK;
}
