// The asset tables of subsystems above the lookup (sounds, paths, fonts,
// particle system assets), installed in the lookup's table hooks.
#include "app/AssetTables.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "assets/AssetLookup.h"
#include "audio/bridge/AudioBridge.h"
#include "audio/lib/Zbal.h"
#include "collision/planning/Path.h"
#include "particles/ParticleAssets.h"
#include "text/Font.h"

namespace {

// ---- sounds: the audio library's assets, not asked while audio is off --------------------

int32_t SoundFind(const char* name) {
    // Audio that is off and a failed guard both read as "not found", so a caller gets -1 for them
    // just as for an unknown name.
    if (Audio_IsOff() || !Audio_Guard("Audio_Find")) return -1;
    uint32_t id = 0;
    if (ZBAL_AudioFind(name, &id) != ZBAL_OK) return -1;
    return static_cast<int32_t>(id);
}

// The state is compared with 1 here, where the find and list functions go through Audio_Guard. The
// id must also be known to the library before its name is asked for; otherwise the result is
// nullptr.
const char* SoundName(int32_t id) {
    if (Audio_IsOff() || Audio_InitState() != 1) return nullptr;
    bool exists = false;
    if (ZBAL_AudioExists(id, &exists) != ZBAL_OK || !exists) return nullptr;
    const char* name = nullptr;
    return ZBAL_AudioGetName(id, &name) == ZBAL_OK ? name : nullptr;
}

void SoundList(std::vector<int32_t>& out) {
    if (Audio_IsOff() || !Audio_Guard("Audio_SoundList")) return;
    int32_t n = 0;
    // The count sizes the buffer the library then fills. The ids go through a local vector, so a
    // failure of the second call leaves the caller's list as it was.
    if (Audio_CheckResult(ZBAL_AudioGetNumAssets(&n)) != ZBAL_OK || n <= 0) return;
    std::vector<int32_t> ids(static_cast<size_t>(n));
    if (Audio_CheckResult(ZBAL_AudioGetAssetIds(ids.data())) != ZBAL_OK) return;
    out.insert(out.end(), ids.begin(), ids.end());
}

// ---- paths -------------------------------------------------------------------------------------

int32_t PathFind(const char* name) {
    // A linear scan in which the lowest index wins when two paths share a name. Unnamed paths are
    // skipped, so an empty name finds nothing.
    for (int32_t i = 0; i < Path_Count(); ++i) {
        if (!Path_Exists(i)) continue;
        const char* n = Path_GetName(i);
        if (n && *n && std::strcmp(n, name) == 0) return i;
    }
    return -1;
}
const char* PathName(int32_t i) { return Path_Exists(i) ? Path_GetName(i) : nullptr; }
void PathList(std::vector<int32_t>& out) {
    for (int32_t i = 0; i < Path_Count(); ++i)
        if (Path_Exists(i)) out.push_back(i);
}

// ---- fonts -------------------------------------------------------------------------------------

int32_t FontFind(const char* name) {
    // The names sit in a vector of their own that may be shorter than the fonts or hold null
    // entries, hence the bound and null tests before the text is compared.
    for (size_t i = 0; i < g_Fonts.fonts.size(); ++i)
        if (Font_Exists(int32_t(i)) && i < g_Fonts.names.size() && g_Fonts.names[i] && *g_Fonts.names[i] == name)
            return int32_t(i);
    return -1;
}
const char* FontName(int32_t i) {
    return Font_Exists(i) && size_t(i) < g_Fonts.names.size() && g_Fonts.names[size_t(i)] ? Font_GetName(i) : nullptr;
}
// Fonts without a name are listed too, although FontFind cannot find them.
void FontList(std::vector<int32_t>& out) {
    for (size_t i = 0; i < g_Fonts.fonts.size(); ++i)
        if (Font_Exists(int32_t(i))) out.push_back(int32_t(i));
}

// ---- particle system assets ----------------------------------------------------------------------

const char* ParticleSystemName(int32_t index) {
    const CParticleSystemAsset* a = ParticleSystemAsset_Get(index);
    return a ? a->name.c_str() : nullptr;
}
// Empty slots are skipped, and the asset's own index is listed rather than the slot number.
void ParticleSystemList(std::vector<int32_t>& out) {
    for (int32_t i = 0; i < ParticleSystemAsset_TableSize(); ++i)
        if (const CParticleSystemAsset* a = ParticleSystemAsset_Get(i)) out.push_back(a->index);
}

}  // namespace

// Each table takes its functions in the order find, name, list.
void AssetTables_Install() {
    g_AssetTableHooks.sound = {SoundFind, SoundName, SoundList};
    g_AssetTableHooks.path = {PathFind, PathName, PathList};
    g_AssetTableHooks.font = {FontFind, FontName, FontList};
    g_AssetTableHooks.particleSystem = {ParticleSystemAsset_Find, ParticleSystemName, ParticleSystemList};
}
