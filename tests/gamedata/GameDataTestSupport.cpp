#include "GameDataTestSupport.h"

#include <algorithm>
#include <cstring>

#include "gamedata/GameData.h"
#include "gamedata/GameDataServices.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMOutput.h"
#include "AsmRun.h"
#include "platform/App.h"
#include "platform/Thread.h"
#include "vm/VMServices.h"

namespace gdtest {

std::vector<int32_t> g_executed;
std::vector<int32_t> g_failingCodes;
std::vector<int> g_exitCodes;

namespace {

// Token blocks: addresses inside this array, never dereferenced.
alignas(16) char g_tokens[1 << 16];

CCodeBlock* TokenCreate(int32_t codeIndex) {
    if (codeIndex < 0 || codeIndex >= static_cast<int32_t>(sizeof g_tokens)) return nullptr;
    return reinterpret_cast<CCodeBlock*>(g_tokens + codeIndex);
}
void TokenFree(CCodeBlock*) {}
bool TokenExecute(CInstance*, CInstance*, CCodeBlock* block, RValue*, bool) {
    const int32_t code = TokenCodeIndex(block);
    g_executed.push_back(code);
    return std::find(g_failingCodes.begin(), g_failingCodes.end(), code) == g_failingCodes.end();
}
bool TokenIsEmpty(CCodeBlock*) { return false; }
const char* LastError() { return "stand-in failure"; }
void RecordExit(int code) { g_exitCodes.push_back(code); }

void Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

void RegisterTestBuiltins() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const char* name : {"show_debug_message", "instance_create", "irandom"}) Function_Add(name, Nothing, -1);
}

}  // namespace

int32_t TokenCodeIndex(const CCodeBlock* block) {
    if (!block) return -1;
    return static_cast<int32_t>(reinterpret_cast<const char*>(block) - g_tokens);
}

namespace {

void ResetCommon(std::string* output, std::string* debug) {
    Thread_SetMainMarker();
    // Blocks of the last load are freed by the services that made them, and
    // nothing keeps pointing into its bytes.
    g_GameDataServices.fatalExit = RecordExit;
    GameData_Reset();
    GameData_UseImage(nullptr, 0);
    Error_ResetState();
    g_ErrorState.headless = true;
    g_ErrorState.dialogsEnabled = false;
    g_PendingRoom = PENDING_ROOM_NONE;
    App_ResetQuit();
    VMOutput_SetCapture(output, debug);
    GameDataServices_Reset();
    g_GameDataServices.fatalExit = RecordExit;
    RegisterTestBuiltins();
    g_executed.clear();
    g_failingCodes.clear();
    g_exitCodes.clear();
}

}  // namespace

void ResetInterpreterEnvironment(std::string* output, std::string* debug) {
    ResetCommon(output, debug);
    vorrel::assembler::Asm_PrepareRuntime();
    g_ErrorState.dialogsEnabled = false;
    g_ErrorState.headless = true;
}

void ResetLoaderEnvironment(std::string* output, std::string* debug) {
    ResetCommon(output, debug);
    g_GameDataServices.codeCreate = TokenCreate;
    g_GameDataServices.codeFree = TokenFree;
    g_GameDataServices.codeExecute = TokenExecute;
    g_GameDataServices.codeIsEmpty = TokenIsEmpty;
    g_GameDataServices.lastErrorText = LastError;
    g_GameDataServices.registerBuiltins = RegisterTestBuiltins;
}

void LoadBytes(LoadedGame& game, std::vector<uint8_t> bytes) {
    game.bytes = std::move(bytes);
    GameData_UseImage(game.bytes.data(), game.bytes.size());
    game.header = Game_LoadHeader();
    game.loaded = LoadGameData(game.bytes.data(), game.bytes.size());
}

LoadedGame LoadProject(const std::string& text) {
    LoadedGame game;
    game.image = vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(text, "test.txt"));
    LoadBytes(game, game.image.bytes);
    return game;
}

uint32_t ChunkBody::U32(uint32_t v) {
    const uint32_t at = Here();
    for (int k = 0; k < 4; ++k) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
    return at;
}

uint32_t ChunkBody::F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
}

uint32_t ChunkBody::Text(const char* text) {
    const uint32_t at = Here();
    for (const char* c = text; *c; ++c) m_bytes.push_back(static_cast<uint8_t>(*c));
    m_bytes.push_back(0);
    while (m_bytes.size() % 4) m_bytes.push_back(0);
    return at;
}

void ChunkBody::Set(uint32_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) m_bytes[at - m_base + uint32_t(k)] = static_cast<uint8_t>(v >> (8 * k));
}

void SetU32(std::vector<uint8_t>& file, uint32_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) file[at + uint32_t(k)] = static_cast<uint8_t>(v >> (8 * k));
}

void AppendChunk(std::vector<uint8_t>& file, const char* tag, const ChunkBody& body) {
    for (int k = 0; k < 4; ++k) file.push_back(static_cast<uint8_t>(tag[k]));
    const uint32_t length = static_cast<uint32_t>(body.Bytes().size());
    for (int k = 0; k < 4; ++k) file.push_back(static_cast<uint8_t>(length >> (8 * k)));
    file.insert(file.end(), body.Bytes().begin(), body.Bytes().end());
    SetU32(file, 4, static_cast<uint32_t>(file.size() - 8));
}

void RetagChunk(std::vector<uint8_t>& file, const vorrel::builder::ImageLayout& layout, const char* tag,
                const char* newTag) {
    const vorrel::builder::ChunkInfo* c = layout.find(tag);
    if (!c) return;
    for (int k = 0; k < 4; ++k) file[c->header + uint32_t(k)] = static_cast<uint8_t>(newTag[k]);
}

}  // namespace gdtest
