#include "gamedata/AssetChunks.h"

#include <utility>
#include <vector>

namespace {

constexpr int32_t kExternalSound = 100;
constexpr int32_t kPlaceholderSound = 104;
// Covers the last field read, 4 bytes at offset 36. Reading a field further in needs a larger size
// here, since ListEntry is given this size for the entry.
constexpr uint64_t kSoundEntrySize = 40;

}  // namespace

bool GameData_ReadSounds(uint8_t* body, uint32_t length, uint8_t*, std::vector<GameSoundDescriptor>* out) {
    const GameChunk chunk = GameChunk_Of("SOND", body, length);
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body, &n, &array, "sound list")) return false;
    std::vector<GameSoundDescriptor> sounds;
    sounds.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        if (!r.ListEntry(array, i, kSoundEntrySize, &entry, "sound entry")) return false;
        // Offsets {A, 0, B} must give B index 2; skipping the zero would move it to 1.
        if (entry == 0) {
            // An absent sound still takes its index.
            sounds.push_back(GameSoundDescriptor{"unused", nullptr, kPlaceholderSound, 1.0f, -1, -1, -1.0f});
            continue;
        }
        GameSoundDescriptor d{};
        if (!r.StringAt(entry, &d.name, "sound name")) return false;
        // The offset is widened to 64 bits before the addition, so an entry near the top of the
        // 32-bit range cannot wrap round to the start of the image.
        d.kind = GameImage_I32(uint64_t{entry} + 4);
        // The word at +12 is followed for this kind alone. For other kinds `file` stays null from
        // the value initialisation, and whatever the word holds does not refuse the chunk.
        if (d.kind == kExternalSound &&
            !r.StringAt(uint64_t{entry} + 12, &d.file, "sound file name"))
            return false;
        d.volume = GameImage_F32(uint64_t{entry} + 20);
        d.group = GameImage_I32(uint64_t{entry} + 28);
        d.index = GameImage_I32(uint64_t{entry} + 32);
        d.length = GameImage_F32(uint64_t{entry} + 36);
        sounds.push_back(d);
    }
    if (out) *out = std::move(sounds);
    return true;
}

bool GameData_ReadAudioGroups(uint8_t* body, uint32_t length, uint8_t*, std::vector<GameAudioGroupDescriptor>* out) {
    const GameChunk chunk = GameChunk_Of("AGRP", body, length);
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body, &n, &array, "audio group list")) return false;
    using Group = GameAudioGroupDescriptor;
    std::vector<Group> groups;
    groups.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        // An entry is two 4-byte text offsets, name then file.
        if (!r.ListEntry(array, i, 8, &entry, "audio group")) return false;
        if (entry == 0) {
            groups.push_back(Group{"unused", "unused.dat"});
            continue;
        }
        Group g{};
        if (!r.StringAt(entry, &g.name, "audio group name") ||
            !r.StringAt(uint64_t{entry} + 4, &g.file, "audio group file name"))
            return false;
        groups.push_back(g);
    }
    if (out) *out = std::move(groups);
    return true;
}

bool GameData_ReadAudioBlocks(uint8_t* body, uint32_t length, uint8_t*, std::vector<GameAudioBlock>* out) {
    const GameChunk chunk = GameChunk_Of("AUDO", body, length);
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body, &n, &array, "audio data list")) return false;
    // A block starts with its length word; what follows is the engine's.
    if (!r.CheckEntries(array, n, 4, "audio data block", false)) return false;
    if (!out) return true;
    out->clear();
    out->reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t entry = GameImage_U32(array + uint64_t{i} * 4);
        const uint8_t* block = entry ? g_GameImage.start + entry : nullptr;
        // Relies on the check above having placed the entry inside the image, or the subtraction
        // would wrap. With an image of 1000 bytes and an entry at 900, 100 bytes are available.
        const uint64_t available = entry ? g_GameImage.size - entry : 0;
        out->push_back(GameAudioBlock{static_cast<int32_t>(i), block, available});
    }
    return true;
}

bool GameData_ReadEffectDefinitions(uint8_t* body, uint32_t length, uint8_t*, std::vector<GameEffectDefinition>* out) {
    const GameChunk chunk = GameChunk_Of("FEDS", body, length);
    ChunkReader r(chunk);
    if (!r.InChunk(chunk.body, 8, "effect definition header")) return false;
    const int32_t count = GameImage_I32(chunk.body + 4);
    // A negative count reads as zero, which gives an empty list instead of a refusal.
    const uint32_t n = count > 0 ? static_cast<uint32_t>(count) : 0;
    const uint64_t array = chunk.body + 8;
    // Checked before the reserve below, so a huge count is refused before memory is requested for
    // it.
    if (!r.InChunk(array, uint64_t{n} * 4, "effect definition offsets")) return false;
    using Definition = GameEffectDefinition;
    std::vector<Definition> definitions;
    definitions.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        if (!r.ListEntry(array, i, 8, &entry, "effect definition")) return false;
        if (entry == 0) return r.Fail(array + uint64_t{i} * 4, "effect definition %u is absent", i);
        Definition d{};
        if (!r.StringAt(entry, &d.name, "effect name") ||
            !r.StringAt(uint64_t{entry} + 4, &d.text, "effect definition text"))
            return false;
        // The name is required, but a missing text becomes an empty one, so users of a definition
        // get two non-null pointers.
        if (!d.name) return r.Fail(entry, "effect definition %u has no name", i);
        if (!d.text) d.text = "";
        definitions.push_back(d);
    }
    if (out) *out = std::move(definitions);
    return true;
}
