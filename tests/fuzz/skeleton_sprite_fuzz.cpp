// libFuzzer entry: skeleton sprites read through the engine's own loading
// on the test host's null device, with the engine's page hooks. Every input
// is an atlas text, a zero byte, a skeleton JSON text, a zero byte and the
// bytes of a page image (written under every page name the atlas gives).
// The texts are loaded as sprite_add loads a file (the pages read and
// decoded from the save area) and as the game data stores them (the pages
// taking two page entries), each sprite drawn at a few times and deleted;
// the texture pages made for it must all go with it.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "NullGraphics.h"
#include "gamedata/SkeletonText.h"
#include "graphics/TexturePages.h"
#include "io/FileArea.h"
#include "platform/Thread.h"
#include "skeleton/SkeletonInstance.h"
#include "skeleton/SkeletonSprite.h"

namespace {

std::string g_save;

// The page names of an atlas text: lines without ':' that name an image.
std::vector<std::string> PageNames(const std::string& atlas) {
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < atlas.size() && names.size() < 4) {
        size_t nl = atlas.find('\n', pos);
        if (nl == std::string::npos) nl = atlas.size();
        std::string line = atlas.substr(pos, nl - pos);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        pos = nl + 1;
        if (line.size() < 5 || line.size() > 64 || line.find_first_of(":/\\") != std::string::npos) continue;
        if (line.compare(line.size() - 4, 4, ".png") == 0 || line.compare(line.size() - 4, 4, ".jpg") == 0)
            names.push_back(line);
    }
    return names;
}

int32_t LivePages() {
    int32_t n = 0;
    for (int32_t i = 0; i < TexturePage_SlotCount(); ++i) n += TexturePage_Get(i, true) != nullptr;
    return n;
}

void DrawAndDelete(CSkeletonSprite* sprite) {
    if (!sprite) return;
    if (sprite->Loaded()) {
        for (float t : {0.0f, 0.3f, 1.7f}) sprite->DrawAtTime(nullptr, nullptr, t, 10, 10, 1, -1, 30, 0xFFFFFF, 1);
        CSkeletonInstance instance(sprite);
        instance.forceUpdate = true;
        instance.Update(2, 1, 1, 0, nullptr, nullptr);
        sprite->GetAtlasPageTexture(1);
    }
    delete sprite;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Thread_SetMainMarker();
    fuzz::ResetScripts();
    fuzz::StartNullGraphics();
    Skeleton_InstallKitHooks();
    g_save = fuzz::ScratchDir() + "/save/";
    std::filesystem::create_directories(g_save);
    FileArea_SetSaveDirectory(g_save.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const char* zero = static_cast<const char*>(std::memchr(text, 0, size));
    if (!zero) return 0;
    const std::string atlas(text, size_t(zero - text));
    const char* rest = zero + 1;
    const size_t restSize = size - atlas.size() - 1;
    const char* zero2 = static_cast<const char*>(std::memchr(rest, 0, restSize));
    const std::string json(rest, zero2 ? size_t(zero2 - rest) : restSize);
    const uint8_t* image = zero2 ? reinterpret_cast<const uint8_t*>(zero2 + 1) : nullptr;
    const size_t imageSize = zero2 ? restSize - json.size() - 1 : 0;

    static const int32_t texture = [] {
        const std::vector<uint32_t> pixels(64 * 64, 0xFF808080u);
        return TexturePage_CreateFromPixels(64, 64, TEXTURE_FORMAT_RGBA8, pixels.data());
    }();
    const int32_t pagesBefore = LivePages();
    fuzz::WriteFile(g_save + "fuzz.atlas", data, atlas.size());
    fuzz::WriteFile(g_save + "fuzz.json", reinterpret_cast<const uint8_t*>(json.data()), json.size());
    const std::vector<std::string> pages = PageNames(atlas);
    for (const std::string& page : pages) fuzz::WriteFile(g_save + page, image, imageSize);
    DrawAndDelete(CSkeletonSprite::LoadFromFile("fuzz.json"));
    for (const std::string& page : pages) std::remove((g_save + page).c_str());

    // The game data's form: version 2, the scrambled texts, two page
    // entries on one 64 x 64 texture.
    std::vector<uint8_t> body(20, 0);
    body[0] = 2;
    const uint32_t lengths[2] = {uint32_t(json.size()), uint32_t(atlas.size())};
    std::memcpy(&body[8], lengths, 8);
    std::string j = json, a = atlas;
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(j.data()), j.size());
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(a.data()), a.size());
    body.insert(body.end(), j.begin(), j.end());
    body.insert(body.end(), a.begin(), a.end());
    TexturePageEntry entries[2] = {{0, 0, 32, 32, 0, 0, 32, 32, 32, 32, int16_t(texture)},
                                   {32, 32, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(texture)}};
    CSkeletonSprite* sprite = nullptr;
    std::string error;
    if (CSkeletonSprite::LoadFromGameData(body.data(), body.size(), {&entries[0], &entries[1]}, &sprite, &error))
        DrawAndDelete(sprite);
    // Every texture page the loads made has gone again.
    if (LivePages() != pagesBefore) __builtin_trap();
    return 0;
}
