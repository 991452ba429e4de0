#include "gamedata/GameData.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/GCBarrier.h"
#include "core/GCFreeWorker.h"
#include "core/GarbageCollector.h"
#include "core/Properties.h"
#include "core/RootSet.h"
#include "core/ScriptObject.h"
#include "gamedata/AssetChunks.h"
#include "gamedata/CodeChunks.h"
#include "gamedata/GameDataServices.h"
#include "gamedata/InterpreterSetup.h"
#include "gamedata/Languages.h"
#include "gamedata/Objects.h"
#include "gamedata/Scripts.h"
#include "gamedata/Textures.h"
#include "platform/App.h"
#include "platform/CommandLine.h"
#include "platform/DebugSinks.h"
#include "platform/Dialog.h"
#include "platform/Timing.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

GameDataServices g_GameDataServices;

namespace {

std::vector<uint8_t> g_imageStorage;
std::optional<OptionsIniFile> g_optionsIni;
DebugSymbols g_debugSymbols;
std::vector<const char*> g_featureNames;
std::vector<EmbeddedImage> g_embedded;
const EmbeddedImage* g_fallback = nullptr;
std::vector<void (*)()> g_resetHooks;
std::vector<void (*)()> g_freeHooks;
std::map<uint32_t, GameChunkReaderFn> g_chunkReaders;
CScriptObject* g_globalObject = nullptr;
bool g_formSizeFailed = false;
bool g_builtinsRegistered = false;

// ---- service defaults -------------------------------------------------------------

const char* ObjectNameService(int32_t index) {
    const CObject* o = Object_Find(index);
    return o ? (o->name ? o->name : "") : nullptr;
}
int32_t ObjectParentService(int32_t index) {
    const CObject* o = Object_Find(index);
    return o ? o->parentIndex : -1;
}
CScriptObject* GlobalObjectService() { return g_globalObject; }

struct ServicesInit {
    ServicesInit() { GameDataServices_Reset(); }
} g_servicesInit;

// ---- chunk walking -----------------------------------------------------------------

bool FormSizeOk() {
    return g_GameImage.size >= 8 && uint64_t{GameImage_U32(4)} == g_GameImage.size - 8;
}

// Visits every chunk from offset 8 in file order; refuses a chunk table that
// runs past the end of the file. The visitor returns false to stop.
template <typename F>
bool ForEachChunk(F&& visit) {
    uint64_t pos = 8;
    while (pos < g_GameImage.size) {
        if (!GameImage_Contains(pos, 8))
            return GameData_Refuse("FORM", pos, "%llu bytes after the last chunk are too few for a chunk header",
                                   static_cast<unsigned long long>(g_GameImage.size - pos));
        GameChunk chunk;
        chunk.tag = GameImage_U32(pos);
        chunk.length = GameImage_U32(pos + 4);
        chunk.body = pos + 8;
        chunk.name = ChunkTag_Text(chunk.tag);
        if (!GameImage_Contains(chunk.body, chunk.length))
            return GameData_Refuse(chunk.name.text, pos, "chunk length %u runs past the end of the file (%llu bytes)",
                                   chunk.length, static_cast<unsigned long long>(g_GameImage.size));
        if (!visit(chunk)) return false;
        pos = chunk.body + chunk.length;
    }
    return true;
}

bool Skip(const GameChunk& chunk) {
    GameData_Log(LogChannel::Debug, "Chunk %s skipped: its reader is not part of this build\n", chunk.name.text);
    return true;
}

// A skipped chunk whose body is an offset list still has its list checked.
bool SkipOffsetList(const GameChunk& chunk) {
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body, &n, &array, "offset list") || !r.CheckEntries(array, n, 4, "entry", false))
        return false;
    return Skip(chunk);
}

bool ReadByRegistry(const GameChunk& chunk, bool offsetList) {
    GameChunkReaderFn reader = GameData_GetChunkReader(chunk.tag);
    if (!reader) return offsetList ? SkipOffsetList(chunk) : Skip(chunk);
    // A reader that refuses the chunk stops the walk; the refusal is kept.
    return reader(g_GameImage.start + chunk.body, chunk.length, g_GameImage.start) || !GameData_Refused();
}

bool FEAT_Read(const GameChunk& chunk) {
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body, &n, &array, "feature list")) return false;
    std::vector<const char*> names(n, nullptr);
    for (uint32_t i = 0; i < n; ++i)
        if (!r.StringAt(array + uint64_t{i} * 4, &names[i], "feature name"))
            return false;
    g_featureNames = std::move(names);
    return true;
}

bool EMBI_Read(const GameChunk& chunk) {
    ChunkReader r(chunk);
    if (!r.InChunk(chunk.body, 8, "embedded image header")) return false;
    if (GameImage_U32(chunk.body) == 1) {
        const uint32_t n = GameImage_U32(chunk.body + 4);
        const uint64_t pairs = chunk.body + 8;
        if (!r.InChunk(pairs, uint64_t{n} * 8, "embedded image pairs")) return false;
        std::vector<EmbeddedImage> table;
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t at = pairs + uint64_t{i} * 8;
            const char* name = nullptr;
            if (!r.StringAt(at, &name, "embedded image name")) return false;
            const uint32_t data = GameImage_U32(at + 4);
            if (data == 0 || data >= g_GameImage.size)
                return r.Fail(at + 4, "embedded image %u data offset %u is not inside the file", i, data);
            table.push_back(EmbeddedImage{name, g_GameImage.start + data});
        }
        g_embedded = std::move(table);
    }
    // The particle shapes are made after the chunk whatever its version
    // (the particle subsystem's reset hook owns them).
    return true;
}

// The script builtins belong to the loader's tables: registered with the
// other groups' builtins unless a registrar has added them already.
void RegisterLoaderBuiltins() {
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
        if (g_BuiltinFunctions[i].function == F_ScriptExecute) return;
    Script_RegisterBuiltins();
}

// The header chunk of the pre-pass: the header, then the builtins of every
// record (once per process) and the loader's own.
bool HeaderPrePass(const GameChunk& c) {
    GameData_Log(LogChannel::Silent, "Get Header Information\n");
    if (!Header_ReadPrePass(c)) return false;
    // Variable ids of old bytecode come from the old-layout list.
    g_BytecodeFormatVersion = g_GameHeader.formatVersion;
    GameData_Log(LogChannel::Silent, "InitLKLFunctions\n");
    if (!g_builtinsRegistered && g_GameDataServices.registerBuiltins) {
        g_GameDataServices.registerBuiltins();
        g_builtinsRegistered = true;
    }
    RegisterLoaderBuiltins();
    return true;
}

bool OPTN_Read(const GameChunk& c) {
    OPTN_Load(c);
    return !GameData_Refused();
}

bool NINE_Read(const GameChunk&) {
    GameData_Log(LogChannel::Debug, "Nine-slice resource type not handled yet\n");
    return true;
}

// The loader's checks of the chunks that another subsystem takes entry by
// entry, for a build without that subsystem.
bool SOND_Check(const GameChunk& c) {
    return GameData_ReadSounds(g_GameImage.start + c.body, c.length, g_GameImage.start, nullptr);
}
bool AGRP_Check(const GameChunk& c) {
    return GameData_ReadAudioGroups(g_GameImage.start + c.body, c.length, g_GameImage.start, nullptr);
}
bool AUDO_Check(const GameChunk& c) {
    return GameData_ReadAudioBlocks(g_GameImage.start + c.body, c.length, g_GameImage.start, nullptr);
}
bool FEDS_Check(const GameChunk& c) {
    return GameData_ReadEffectDefinitions(g_GameImage.start + c.body, c.length, g_GameImage.start, nullptr);
}

using enum ChunkWalk;
using enum ChunkPolicy;

// Every chunk the loader knows, the walk that reads it and how. A tag the
// main walk finds no row for fails the load; the pre-pass passes over the
// chunks it has no row for.
constexpr ChunkRoute kChunkTable[] = {
    // The header pre-pass: the header, the strings, the code and the variables
    // that every later chunk refers to, and the extensions.
    {"GEN7", PrePass, Loader, HeaderPrePass},
    {"GEN8", PrePass, Loader, HeaderPrePass},
    {"GENL", PrePass, Loader, HeaderPrePass},
    {"STRG", PrePass, Loader, STRG_Read},
    {"CODE", PrePass, Loader, CODE_Read},
    {"VARI", PrePass, Loader, VARI_Load},
    {"EXTN", PrePass, Registry},
    // The main walk: the chunks the loader reads itself,
    {"GEN8", Main, Loader, GEN8_Load},
    {"OPTN", Main, Loader, OPTN_Read},
    {"LANG", Main, Loader, LANG_Load},
    {"CODE", Main, Loader, CODE_UpgradeOld},
    {"FUNC", Main, Loader, FUNC_Load},
    {"SCPT", Main, Loader, SCPT_Load},
    {"GLOB", Main, Loader, GLOB_Load},
    {"LKEN", Main, Loader, LKEN_Load},
    {"OBJT", Main, Loader, OBJT_Load},
    {"FEAT", Main, Loader, FEAT_Read},
    {"EMBI", Main, Loader, EMBI_Read},
    {"TGIN", Main, Loader, TGIN_Load},
    {"TPAG", Main, Loader, TPAG_Keep},
    {"TXTR", Main, Loader, TXTR_Load},
    {"NINE", Main, Loader, NINE_Read},
    // the chunks a record's reader takes (skipped without one; the offset
    // list of a skipped room or shader chunk is still checked),
    {"SPRT", Main, Registry},
    {"BGND", Main, Registry},
    {"PATH", Main, Registry},
    {"FONT", Main, Registry},
    {"TMLN", Main, Registry},
    {"ACRV", Main, Registry},
    {"SEQN", Main, Registry},
    {"TAGS", Main, Registry},
    {"PSYS", Main, Registry},
    {"PSEM", Main, Registry},
    {"UILR", Main, Registry},
    {"ROOM", Main, RegistryList},
    {"SHDR", Main, RegistryList},
    // the chunks the loader checks when no record reads them (the audio
    // chunks pass unread in a run without audio),
    {"SOND", Main, RegistryOrCheck, SOND_Check, true},
    {"AGRP", Main, RegistryOrCheck, AGRP_Check, true},
    {"AUDO", Main, RegistryOrCheck, AUDO_Check, true},
    {"FEDS", Main, RegistryOrCheck, FEDS_Check},
    // and those it passes over (read by the pre-pass, or of no use here).
    {"STRG", Main, Ignore},
    {"VARI", Main, Ignore},
    {"EXTN", Main, Ignore},
    {"DAFL", Main, Ignore},
    {"RASP", Main, Ignore},
    {"HELP", Main, Ignore},
    {"PSPS", Main, Ignore},
    {"STAT", Main, Ignore},
};

const ChunkRoute* FindRoute(uint32_t tag, ChunkWalk walk) {
    for (const ChunkRoute& r : kChunkTable)
        if (r.walk == walk && ChunkTag(r.tag) == tag) return &r;
    return nullptr;
}

// Reads one chunk as its row says. Returns false to stop the walk.
bool ReadRoute(const ChunkRoute& route, const GameChunk& c) {
    if (route.audio && g_CommandLine.audioOff) return true;
    switch (route.policy) {
    case Loader: return route.read(c);
    case Ignore: return true;
    case Registry: return ReadByRegistry(c, false);
    case RegistryList: return ReadByRegistry(c, true);
    case RegistryOrCheck:
        if (GameData_GetChunkReader(c.tag)) return ReadByRegistry(c, false);
        if (!route.read(c)) return false;
        return Skip(c);
    }
    return true;
}

// The main walk's dispatch of one chunk. Returns false to stop the walk.
bool Dispatch(const GameChunk& c, bool* result) {
    if (const ChunkRoute* route = FindRoute(c.tag, Main)) return ReadRoute(*route, c);
    GameData_Log(LogChannel::Debug, "unknown Chunk %s:%d\n", c.name.text, static_cast<int32_t>(c.tag));
    *result = false;
    return true;
}

// The path is UTF-8 text on both builds (a folder named outside ASCII
// included); a folder or an unreadable file gives nothing.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path) {
    std::FILE* f = Platform_OpenFileUtf8(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return bytes;
}

}  // namespace

// ---- services ------------------------------------------------------------------------

void GameDataServices_Reset() {
    g_GameDataServices = GameDataServices_Defaults();
}

const ChunkRoute* GameData_FindChunkRoute(uint32_t tag, ChunkWalk walk) { return FindRoute(tag, walk); }

bool GameData_ChunkTakesReader(uint32_t tag) {
    for (const ChunkRoute& r : kChunkTable)
        if (ChunkTag(r.tag) == tag && r.policy != Loader && r.policy != Ignore) return true;
    return false;
}

bool GameData_SetChunkReader(uint32_t tag, GameChunkReaderFn reader) {
    if (reader && !GameData_ChunkTakesReader(tag)) {
        // No walk would call it: the chunk table names the chunks a record reads.
        GameData_Log(LogChannel::Debug, "Chunk %s takes no reader: the chunk table does not route it to one\n",
                     ChunkTag_Text(tag).text);
        return false;
    }
    if (reader) {
        g_chunkReaders[tag] = reader;
    } else {
        g_chunkReaders.erase(tag);
    }
    return true;
}

GameChunkReaderFn GameData_GetChunkReader(uint32_t tag) {
    auto it = g_chunkReaders.find(tag);
    return it == g_chunkReaders.end() ? nullptr : it->second;
}

void GameData_AddFreeHook(void (*hook)()) { g_freeHooks.push_back(hook); }

void GameData_AddResetHook(void (*hook)()) {
    if (hook) g_resetHooks.push_back(hook);
}

const OptionsIniFile* GameData_OptionsIni() { return g_optionsIni ? &*g_optionsIni : nullptr; }
CScriptObject* GameData_GlobalObject() { return g_globalObject; }
void GameData_ReleaseObjects() {
    ObjectModel_ForgetGameObjects();
    Struct_ReleaseRootPrototypes();
    GC_ReleaseRoots();
    // The method prototype is the process's: it stays pinned.
    ObjectModel_PinMethodPrototype();
    g_globalObject = nullptr;
}
const std::vector<const char*>& GameData_FeatureNames() { return g_featureNames; }
const std::vector<EmbeddedImage>& GameData_EmbeddedImages() { return g_embedded; }
const EmbeddedImage* GameData_FallbackTexture() { return g_fallback; }
const DebugSymbols& GameData_DebugSymbols() { return g_debugSymbols; }

// ---- debug symbols --------------------------------------------------------------------

bool DebugSymbols_Read(std::vector<uint8_t> block) {
    g_debugSymbols = DebugSymbols{};
    g_debugSymbols.block = std::move(block);
    const std::vector<uint8_t>& b = g_debugSymbols.block;
    auto u32 = [&](uint64_t at) {
        uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    if (b.size() < 8 || u32(4) != b.size() - 8) return false;
    DebugSymbols pieces;
    uint64_t pos = 8;
    while (pos < b.size()) {
        if (b.size() - pos < 8) return false;
        const uint32_t tag = u32(pos);
        const uint32_t length = u32(pos + 4);
        const uint64_t body = pos + 8;
        if (length > b.size() - body) return false;
        const ChunkTagText name = ChunkTag_Text(tag);
        GameData_Log(LogChannel::Silent, "Process Chunk: %s   %d\n", name.text, static_cast<int32_t>(length));
        // DBGI: n, n entries, m, m offsets; SCPT and INST: a count and its words.
        if (tag == ChunkTag("DBGI")) {
            if (length < 4) return false;
            const uint64_t n = u32(body);
            if (4 + n * 4 + 4 > length) return false;
            const uint64_t m = u32(body + 4 + n * 4);
            if (8 + n * 4 + m * 4 > length) return false;
            pieces.dbgi = static_cast<int64_t>(body);
        } else if (tag == ChunkTag("SCPT") || tag == ChunkTag("INST")) {
            if (length < 4 || 4 + uint64_t{u32(body)} * 4 > length) return false;
            (tag == ChunkTag("SCPT") ? pieces.scpt : pieces.inst) = static_cast<int64_t>(body);
        }
        pos = body + length;
    }
    g_debugSymbols.dbgi = pieces.dbgi;
    g_debugSymbols.scpt = pieces.scpt;
    g_debugSymbols.inst = pieces.inst;
    g_debugSymbols.valid = true;
    return true;
}

// ---- locating and reading ---------------------------------------------------------------

void GameData_UseImage(uint8_t* image, uint64_t size) { GameImage_Set(image, size); }

void GameData_FreeImage() {
    // Tables of other subsystems that point into the image go first, then
    // the code blocks of events and scripts: their names and bytecode lie in
    // the image, and the live block list must not hold them past it.
    for (auto hook : g_freeHooks) hook();
    ObjectEvent_FreeCode();
    Script_FreeCodeBlocks();
    // The string table points into the image.
    GameCode_Reset();
    GameImage_Set(nullptr, 0);
    std::vector<uint8_t>().swap(g_imageStorage);
    g_debugSymbols = DebugSymbols{};
}

bool VorrelLoadGame(const std::string& path) {
    GameData_Log(LogChannel::Silent, "VorrelLoadGame: %s\n", path.c_str());
    if (path.empty()) {
        // Without a name there is nothing to read: a headless run ends here,
        // and so does a run whose file dialog was cancelled.
        g_GameDataServices.fatalExit(1);
        return false;
    }
    GameData_Log(LogChannel::Silent, "ZBG Game launching. Game file: %s\n", path.c_str());

    // options.ini beside the game file.
    g_optionsIni.reset();
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) cut = path.rfind('\\');
    if (cut != std::string::npos) {
        const std::string iniPath = path.substr(0, cut) + "/options.ini";
        GameData_Log(LogChannel::Silent, "Checking if INIFile exists at %s\n", iniPath.c_str());
        if (auto text = ReadWholeFile(iniPath)) {
            GameData_Log(LogChannel::Silent, "INIFile %s Exists, loading....\n", iniPath.c_str());
            g_optionsIni = OptionsIniFile::Parse(std::string(text->begin(), text->end()));
        }
    }
    Options_LoadIni(GameData_OptionsIni());

    // The debug-symbol file: the name cut at its last '.'.
    g_debugSymbols = DebugSymbols{};
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos) {
        if (auto block = ReadWholeFile(path.substr(0, dot) + ".zbdebug")) DebugSymbols_Read(std::move(*block));
    }

    const int64_t start = Timing_GetTime();
    auto bytes = ReadWholeFile(path);
    if (!bytes) GameData_Log(LogChannel::Output, "FAILED to load File %s\n", path.c_str());
    GameData_Log(LogChannel::Output, "Reading File %s took %d ms\n", path.c_str(),
                 static_cast<int32_t>((Timing_GetTime() - start) / 1000));
    if (!bytes) {
        char message[1024];
        std::snprintf(message, sizeof message, "Unable to find game!!: %s", path.c_str());
        Platform_MessageBoxUtf8(message);
        g_GameDataServices.fatalExit(1);
        return false;
    }
    g_imageStorage = std::move(*bytes);
    GameImage_Set(g_imageStorage.data(), g_imageStorage.size());
    GameData_Log(LogChannel::Silent, "Loaded File %s(%d)\n", path.c_str(), static_cast<int32_t>(g_imageStorage.size()));
    return true;
}

// ---- header pre-pass --------------------------------------------------------------------

bool Game_LoadHeader() {
    GameData_InitInterpreter();
    GameData_ClearRefusal();
    GameCode_Reset();
    const bool steam = g_CommandLine.storeBuild;
    g_GameHeader = GameHeader{};
    g_GameHeader.storeFlag = steam;
    g_formSizeFailed = false;
    if (!g_GameImage.start) return GameData_Refuse("FORM", 0, "there is no game data image");
    if (!FormSizeOk()) {
        g_formSizeFailed = true;
        // No script runs yet: a runtime error report here would name an
        // event and object that do not exist. The refusal says what is wrong.
        GameData_Log(LogChannel::Output, "Error attempting to load wad file with unexpected size %d szFORM %d\n",
                     static_cast<int32_t>(g_GameImage.size),
                     g_GameImage.size >= 8 ? static_cast<int32_t>(GameImage_U32(4)) : 0);
        return GameData_Refuse("FORM", 4, "the form size is not the file size - 8 (the file is cut short or damaged)");
    }
    const bool ok = ForEachChunk([](const GameChunk& c) {
        if (c.length == 0) return true;
        const ChunkRoute* route = FindRoute(c.tag, PrePass);
        return (!route || ReadRoute(*route, c)) && !GameData_Refused();
    });
    // Code blocks made during the main walk (object events, rooms) read the
    // code and string tables.
    if (g_GameCode.hasBytecode) GameCode_Publish();
    return ok;
}

// ---- reset step ------------------------------------------------------------------------

void GameData_FreeTables() {
    Script_FreeAll();
    LANG_Reset();
    Object_FreeAll();
    ObjectEvent_FreeAll();
    // The lists name object indices of the game that is going away.
    Object_ClearEventListCounts();
    std::unordered_set<uint64_t>().swap(g_CollisionPairSet);
    Textures_Reset();
    std::vector<const char*>().swap(g_featureNames);
    std::vector<EmbeddedImage>().swap(g_embedded);
    g_fallback = nullptr;
    std::vector<int32_t>().swap(g_GameHeader.roomOrder);
}

void GameData_Reset() {
    GameData_Log(LogChannel::Silent, "initialise everything! %p, %u\n", static_cast<void*>(g_GameImage.start),
                 static_cast<uint32_t>(g_GameImage.size));
    g_VMGameDataHooks.scriptFindIndex = Script_FindIndex;
    g_VMGameDataHooks.objectName = ObjectNameService;
    g_VMGameDataHooks.objectParent = ObjectParentService;
    g_VMGameDataHooks.globalStruct = GlobalObjectService;

    Script_Reset();
    GameData_FreeTables();
    ObjectTable_Create();
    GameOptions_ResetForLoad();
    for (auto hook : g_resetHooks) hook();

    // New objects are placed in the oldest generation until the walk ends.
    g_GCAllocGeneration = 4;
    uint64_t hint = g_GameCode.globalCount > g_GameCode.instanceCount ? g_GameCode.globalCount
                                                                      : g_GameCode.instanceCount;
    if (hint > 65536) hint = 65536;
    // Old-layout files give no counts (and a short variable chunk none
    // either): the object still gets room, because the variable layer
    // refuses every global write into an object sized for nothing.
    if (hint < 2) hint = 2;
    // The root set of this game, reachable from the global struct. The
    // collector marks it and keeps the global struct in the remembered set
    // of the oldest generation. The method prototype lives for the process
    // and stays pinned in each new set.
    GC_Reset();
    GC_StartFreeWorker();
    GC_CreateRootSet();
    ObjectModel_PinMethodPrototype();
    g_globalObject = CScriptObject::Create(static_cast<uint32_t>(hint), VALUE_UNSET, OBJECT_KIND_STRUCT);
    // Every game load makes a new root prototype of structs; the global
    // struct inherits from it (so it prints and converts like any struct).
    // One made since the last game ended goes to the collector.
    Struct_ReleaseRootPrototypes();
    if (g_globalObject) {
        g_globalObject->m_prototype = Struct_RootPrototype();
        if (g_globalObject->m_prototype) GC_WriteBarrier(g_globalObject, g_globalObject->m_prototype);
    }
    ObjectModel_LinkRootSet(g_globalObject);
    // Globals are reached through the global struct: a root of collections
    // of the oldest generation.
    GC_RememberGlobalStruct(g_globalObject);
}

// ---- main walk --------------------------------------------------------------------------

bool LoadGameData(uint8_t* image, uint64_t size) {
    if (image != g_GameImage.start || size != g_GameImage.size) GameImage_Set(image, size);
    GameData_Reset();
    bool result = true;
    if (!image) {
        g_GCAllocGeneration = 0;
        return false;
    }
    // A file that failed the size check (or any check of the header pass)
    // is refused: the game does not run empty.
    if (g_formSizeFailed || !FormSizeOk() || GameData_Refused()) {
        g_GCAllocGeneration = 0;
        return false;
    }
    ForEachChunk([&result](const GameChunk& c) {
        GameData_Log(LogChannel::Silent, "Process Chunk: %s   %u  (%4.2fMB)\n", c.name.text, c.length,
                     static_cast<double>(c.length) / (1024.0 * 1024.0));
        if (c.length == 0) return true;
        EngineStepScope step(std::string("the load of chunk ") + c.name.text);
        return Dispatch(c, &result) && !GameData_Refused();
    });
    if (GameData_Refused()) result = false;
    // Bytecode the interpreter would refuse to run is refused with the file;
    // the checks need the patched references and the script table.
    if (result && !GameCode_CheckAll()) result = false;

    for (const EmbeddedImage& e : g_embedded) {
        if (e.name && std::strstr(e.name, "fallbacktexture")) {
            g_fallback = &e;
            break;
        }
    }
    g_GCAllocGeneration = 0;
    return result;
}

// ---- preparation -----------------------------------------------------------------------

GameDataSequenceHooks g_GameDataSequenceHooks = {};

// The lines this writes are part of the start-up transcript that the runtime
// prints in a fixed order and that tests compare (tests/app/host/
// windowless_run_test.cpp): they stay, each in its place, even where the step
// they name has no work here. "Audio_Init()" names the audio start that the
// audio record's gameLoaded level has just run (skipped with -noaudio); the
// timelines, objects and rooms need no preparation after the walk, so their
// three lines mark steps that do nothing.
bool PrepareGame() {
    GameData_Log(LogChannel::Output, "Audio_Init()\n");
    GameData_Log(LogChannel::Output, "Game_Prepare()\n");
    GameData_Log(LogChannel::Output, "Script_Prepare() \n");
    if (!Script_Prepare(g_globalObject)) {
        Platform_MessageBoxUtf8("Failed to compile the scripts.");
        return false;
    }
    GameData_Log(LogChannel::Output, "Timeline_Prepare() \n");
    GameData_Log(LogChannel::Output, "Object_Prepare() \n");
    GameData_Log(LogChannel::Output, "Room_Prepare() \n");
    // The records' prepared level and "Finished PrepareGame()" follow in
    // the run (runtime/GameRun.cpp).
    return true;
}
