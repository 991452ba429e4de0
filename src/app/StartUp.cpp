#include "app/StartUp.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/GameHost.h"
#include "app/Modules.h"
#include "assets/ImageDecode.h"
#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "gamedata/GameHeader.h"
#include "graphics/Device.h"
#include "graphics/GraphicsStartup.h"
#include "graphics/RenderState.h"
#include "io/FileArea.h"
#include "io/Path.h"
#include "platform/App.h"
#include "platform/CommandLine.h"
#include "platform/DebugSinks.h"
#include "platform/Dialog.h"
#include "platform/Directories.h"
#include "platform/GameChange.h"
#include "platform/Jobs.h"
#include "platform/PlatformEngineHooks.h"
#include "platform/Process.h"
#include "platform/SharedBlock.h"
#include "platform/Splash.h"
#include "platform/TextCase.h"
#include "platform/Thread.h"
#include "platform/TimeBase.h"
#include "platform/Timing.h"
#include "platform/Wallpaper.h"
#include "platform/Window.h"
#include "platform/WindowInput.h"
#include "runtime/Frame.h"
#include "runtime/Game.h"
#include "runtime/GameRun.h"
#include "runtime/MainLoop.h"
#include "runtime/PlatformHooks.h"
#include "runtime/RuntimeLog.h"
#include "runtime/WindowHooks.h"
#include "vm/Error.h"
#include "vm/VMServices.h"

namespace {

void Trace(const char* text) { g_StartupTraceChannel->Printf("%s", text); }
void PrintMain(const char* text) { g_OutputChannel.Printf("%s", text); }

// ---- platform hooks ------------------------------------------------------------------

void HookPrint(PlatformChannel channel, const char* text) {
    switch (channel) {
    case PlatformChannel::Main: g_OutputChannel.Printf("%s", text); break;
    case PlatformChannel::Diagnostic: g_DebugOutputChannel.Printf("%s", text); break;
    case PlatformChannel::StartupTrace: g_StartupTraceChannel->Printf("%s", text); break;
    }
}
void HookRaiseError(const char* text) { Error_Raise("%s", text); }
// WM_QUIT: the frame loop ends after this pump.
void HookQuitReceived() {
    g_Game.running = false;
    App_Quit();
}

// After a crash on the main thread: the script call stack, then the running
// function. Only plain reads: the process ends right after.
void HookCrashScriptStack() {
    ErrorContextInfo ctx;
    if (!g_VMRunningCodeHooks.currentContext || !g_VMRunningCodeHooks.currentContext(&ctx) || !ctx.present) return;
    for (const ErrorStackEntry& e : ctx.stack) std::printf("%s\n", e.name.c_str());
    const std::string& name = !ctx.positionName.empty() ? ctx.positionName : ctx.scriptName;
    if (!name.empty()) std::printf("Failing function is\n%s\n", name.c_str());
    std::fflush(stdout);
}

// ---- the window and device step ------------------------------------------------------

// "Init Graphics": the Direct3D 11 device and swap chain on the window; its
// first present reveals the window. False (after its message) when there is
// no device or swap chain.
bool GraphicsDevice_Start() {
    int32_t w = 0, h = 0;
    PlatformWindow_ClientSize(&w, &h);
    return Graphics_StartUp(PlatformWindow_Handle(), w, h);
}
// Draws one splash frame (begin scene, clear, the fitted quad, present);
// the image is decoded once per start-up.
std::vector<uint32_t> g_splashPixels;
int32_t g_splashWidth = 0, g_splashHeight = 0;
void GraphicsDevice_DrawSplash(const SplashRect& rect) {
    if (g_splashPixels.empty()) {
        std::vector<uint8_t> bytes;
        if (std::FILE* f = Platform_OpenFileUtf8(Splash_Path(Platform_GetProgramDirectory()).c_str(), "rb")) {
            uint8_t chunk[65536];
            size_t got;
            while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() < (64u << 20))
                bytes.insert(bytes.end(), chunk, chunk + got);
            std::fclose(f);
        }
        int32_t w = 0, h = 0;
        const uint32_t* pixels =
            bytes.empty() ? nullptr : PNG_Decode(bytes.data(), int32_t(bytes.size()), &w, &h, false);
        if (pixels && w > 0 && h > 0) {
            g_splashPixels.assign(pixels, pixels + size_t(w) * size_t(h));
            g_splashWidth = w;
            g_splashHeight = h;
        }
        PNG_FreeReader();
        if (g_splashPixels.empty()) return;
    }
    Graphics_DrawSplash(g_splashPixels.data(), g_splashWidth, g_splashHeight, rect.left, rect.top, rect.right,
                        rect.bottom);
}
// ---- one pass ----------------------------------------------------------------------

bool g_runStarted = false;

// App_InitTimingAndLocale: the time base, the process and the locale (the
// temporary folder is made once the header names the game).
bool InitTimingAndLocale() {
    Timing_Init();
    Process_Init();
    Pointer_ClearTable();
    Platform_PrepareCaseMapping();
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_TIME, "");
    MessagePump_Process();
    return true;
}

// The splash frames: five, 500 ms before each of the last four.
void ShowSplash() {
    const std::string path = Splash_Path(Platform_GetProgramDirectory());
    if (g_CommandLine.headless || !Platform_FileReadable(path)) return;
    unsigned char header[24] = {};
    size_t got = 0;
    if (std::FILE* f = Platform_OpenFileUtf8(path.c_str(), "rb")) {
        got = std::fread(header, 1, sizeof header, f);
        std::fclose(f);
    }
    int32_t w = 0, h = 0;
    PlatformWindow_ClientSize(&w, &h);
    int imageW = w, imageH = h;
    if (!Splash_PngSize(header, got, &imageW, &imageH)) return;
    // The splash is drawn smoothed; the game's own setting comes back after.
    const bool interpolation = g_RenderStateManager.SamplerState(0, SS_MINFILTER) != 0;
    Graphics_SetTextureInterpolation(true);
    for (int frame = 0; frame < 5; ++frame) {
        GraphicsDevice_DrawSplash(Splash_Fit(imageW, imageH, w, h));
        if (frame > 0) Platform_Sleep(500);
        MessagePump_Process();
    }
    Graphics_SetTextureInterpolation(interpolation);
    g_splashPixels.clear();
    g_splashPixels.shrink_to_fit();
}

ProgramConfig g_config;

// The program's step between the header and the main walk: crash handling
// in the game's save folder, the window, the graphics device, input, the
// splash. Without a window only the trace lines and the input reset remain.
bool WindowStep(std::string* why) {
    const ProgramConfig& config = g_config;
    if (Crash_Installed() && g_CommandLine.minidumpDir.empty())
        Crash_Install(g_CommandLine.fullMinidump,
                      Platform_GetSaveDirectory(Path_SanitiseComponent(g_GameHeader.projectName.c_str()), false));
    Trace("Create Window\n");
    if (config.window) {
        WindowCreateRequest request;
        request.width = g_GameHeader.windowWidth;
        request.height = g_GameHeader.windowHeight;
        request.flags = g_GameHeader.windowFlags;
        if (g_CommandLine.inAWindow) request.flags &= ~kWindowFlagFullscreen;
        request.showCursor = g_GameOptions.showCursor;
        request.splash = Platform_FileReadable(Splash_Path(Platform_GetProgramDirectory()));
        request.wallpaper = g_CommandLine.wallpaper;
        request.monitorMode = static_cast<int32_t>(g_CommandLine.monitorMode);
        request.monitorIndex = g_CommandLine.monitorIndex;
        request.caption = g_GameHeader.displayName.c_str();
        g_WindowState.allowFullscreenToggle = g_GameOptions.altEnterFullscreen;
        Window_Create(request);
    }
    Trace("Init Graphics\n");
    Trace("GR_D3D_Init()\n");
    // A windowless run draws too, through the test host's null device.
    if (!GraphicsDevice_Start()) {
        *why = "cannot be shown: no Direct3D 11 device or swap chain could be created";
        return false;
    }
    // Sprite and tileset textures are made from the texture pages as the
    // main walk reads them.
    Trace("Tileset_InitTextures()\n");
    Trace("Sprite_InitTextures()\n");
    Trace("IO Init\n");
    // The key and mouse state of the window starts clear.
    WindowInput_Reset();
    Trace("Process Messages\n");
    MessagePump_Process();
    Trace("Splash!\n");
    if (config.window) ShowSplash();
    Trace("Start Frame\n");
    Trace("Part Create Textures\n");
    Trace("Debug Init Remote Interface\n");
    Trace("VM Init\n");
    // The debug server starts next (the debug module), then the main walk.
    return true;
}

// App_Init: everything from the main-thread marker to the started game.
bool Init(const ProgramConfig& config, std::string* why) {
    Trace("Create Error Form\n");
    JobManager_Init();
    g_config = config;
    GameRunSetup setup;
    setup.modules = App_Modules();
    setup.listedBuiltinsOnly = true;
    setup.fatalExit = Host_FatalExit;
    setup.window = WindowStep;
    setup.trace = Trace;
    Runtime_PrepareGameLoad(setup);
    if (!Runtime_LoadGameFile(g_CommandLine.gameFile, why)) return false;
    g_runStarted = true;
    Runtime_StartGame();
    MessagePump_Process();
    PrintMain("**********************************.\n");
    PrintMain("Entering main loop.\n");
    PrintMain("**********************************.\n");
    return true;
}

// App_ExitCleanup and Game_Shutdown. The job workers end first: a job still
// running finishes and hands its results to the async queue and the tables
// while they exist, a queued one is discarded, and no worker touches what
// the unload frees.
void Shutdown(const ProgramConfig& config) {
    JobManager_Shutdown();
    Runtime_UnloadGame();
    Graphics_Shutdown();
    WallpaperInput_Stop();
    if (config.window) Window_Destroy();
    Process_Shutdown();
}

// An uncaught script exception ends the program from inside the running
// game: the game's shutdown and every module's process end run (an
// exception they raise is ignored), then the process ends with the exit code.
const ProgramConfig* g_runningConfig = nullptr;
void EndAfterUnhandledException(int code) {
    try {
        if (g_runningConfig) Shutdown(*g_runningConfig);
        Runtime_EndProcess();
    } catch (...) {}
    if (Scheduler_GetResolution() > 0) Scheduler_SetResolution(0);
    Platform_ExitProcess(code);
}

// game_change: the working directory stays inside the program or save
// folder; the launch parameters become the next game's arguments.
void HookGameChange(const char* directory, const char* parameters) {
    std::error_code ignored;
    // The game's working directory (its file's folder), else the process's.
    const std::string base =
        WorkingDirectory_Get().empty() ? std::filesystem::current_path(ignored).string() : WorkingDirectory_Get();
    const std::vector<std::string> roots = {
        Platform_GetProgramDirectory(),
        Platform_GetSaveDirectory(Path_SanitiseComponent(g_GameHeader.projectName.c_str()), false),
    };
    const std::string workingDirectory = GameChange_WorkingDirectory(base, directory ? directory : "", roots);
    if (workingDirectory.empty()) {
        g_DebugOutputChannel.Printf("game_change: working directory %s is outside the program and save folders\n",
                                    directory ? directory : "");
        return;
    }
    if (!GameChange_Start(workingDirectory, GameChange_SplitParameters(parameters ? parameters : ""))) return;
    if (GameChange_InProcess()) return;
    // The child takes over the device: this process lets it go, waits for
    // the child's first frame and ends.
    Graphics_Shutdown();
    std::string unused;
    GameChange_TakeRelaunch(&unused);
}

void InstallWindowHooks() {
    // The engine's coarse sleep waits on the thread's own timer, and the
    // precise one spins only the sleep margin.
    g_MainLoopSettings.threadTimerSleep = true;
    g_MainLoopHooks.sleep = [](int64_t micros, bool precise) {
        Timing_Sleep(micros, precise, g_GameOptions.sleepMargin);
    };
    // The game pauses while another window is active when it asks for that.
    g_WindowHooks.pausedWhileInactive = [] { return g_GameOptions.freezeWhenInactive && !Window_IsForeground(); };
    g_PlatformEngineHooks.focusLostPause = [] { g_FrameState.pauseEventRegistered = true; };
    // Wallpaper mode: the covered-window test, and the frames the timer runs.
    g_WindowHooks.occluded = [] {
        const bool covered = Window_FullyCovered();
        Wallpaper_SetCovered(covered);
        return covered;
    };
    g_PlatformEngineHooks.wallpaperFrame = [] {
        MainLoop_Tick();
        WallpaperTimer_Arm(MainLoop_FramePeriod(GameSpeed_Get()));
    };
}

}  // namespace

void App_InstallPlatformEngineHooks() {
    g_PlatformHooks.gameChange = HookGameChange;
    g_PlatformHooks.relaunchRequested = GameChange_Pending;
    g_PlatformEngineHooks.print = HookPrint;
    g_PlatformEngineHooks.raiseError = HookRaiseError;
    g_PlatformEngineHooks.quitReceived = HookQuitReceived;
    g_PlatformEngineHooks.crashScriptStack = HookCrashScriptStack;
    g_PlatformEngineHooks.gameExitCode = [] { return int(g_Game.exitCode); };
}

namespace {

// The end hook and the configuration it shuts down name the caller's config
// only while App_RunProgram runs: a later game in the same process (a test
// program running games one after another) must not reach a config that
// is gone.
struct RunningConfigScope {
    void (*const endGame)(int) = g_VMExceptionHooks.endGame;
    ~RunningConfigScope() {
        g_runningConfig = nullptr;
        g_VMExceptionHooks.endGame = endGame;
    }
};

}  // namespace

ProgramResult App_RunProgram(const std::string& commandLine, const ProgramConfig& config) {
    ProgramResult result;
    const RunningConfigScope running;
    MemoryManager_StartUp();
    App_InstallPlatformEngineHooks();
    g_CommandLine.defaultGameFileExists = Platform_FileReadable(config.defaultGameFile);
    CommandLine_SetCurrent(commandLine.c_str());
    for (;;) {
        g_CommandLine.restartRequested = false;
        if (g_CommandLine.defaultGameFileExists && g_CommandLine.gameFile.empty())
            g_CommandLine.gameFile = config.defaultGameFile;
        CommandLine_Parse(CommandLine_Current(), PrintMain);
        const CommandLineSettings& s = g_CommandLine;
        Host_ApplyCommandLine(config.window);
        g_runningConfig = &config;
        g_VMExceptionHooks.endGame = EndAfterUnhandledException;
        if (s.crashHandling) Crash_Install(s.fullMinidump, s.minidumpDir);
        if (!s.gameFile.empty()) g_CommandLine.gameFile = Platform_FullPath(s.gameFile);
        if (!InitTimingAndLocale()) return result;
        if (config.window || s.paced) {
            // A windowless run is not paced unless -paced asks (then with
            // the timer period, without priorities): no timer period.
            int32_t minimum = 0, maximum = 0;
            if (Platform_TimerPeriodRange(&minimum, &maximum)) Scheduler_SetResolution(minimum);
        }
        if (config.window) {
            if (s.highPriority) Process_RaisePriorities();
            InstallWindowHooks();
        }

        g_runStarted = false;
        std::string why;
        if (!Init(config, &why)) {
            result.loaded = false;
            result.error = "the game data file " + g_CommandLine.gameFile + " " + why;
            if (why.rfind("cannot read", 0) == 0) result.error = why;
            result.exitCode = 1;
            if (g_runStarted) Runtime_EndGame();
            Shutdown(config);
            break;
        }
        if (config.afterStart) config.afterStart();

        // The frame loop; -headless runs none.
        if (!s.headless) {
            if (config.window) Window_Focus();
            while (g_Game.running && !g_FrameTiming.stopRequested &&
                   (s.frameLimit <= 0 || result.frames < s.frameLimit)) {
                Pointer_TakeSnapshot();
                // While the wallpaper timer drives the frames they run in its
                // routine during this wait.
                if (WallpaperInput_TimerDriven()) WallpaperTimer_Wait();
                else MainLoop_Tick();
                ++result.frames;
                MessagePump_Process();
                if (App_QuitRequested()) g_Game.running = false;
            }
            // -frames ended a game that is still running: the end line says
            // so as game_end and a closed window do, with the exit code.
            if (g_Game.running && !g_Game.ending && s.frameLimit > 0 && result.frames >= s.frameLimit)
                Runtime_LogOutput("###game_end###%d\n", g_Game.exitCode);
        }
        // Run_End only for a game that started and whose loop ended.
        if (g_runStarted && !s.headless) result.exitCode = Runtime_EndGame();
        else result.exitCode = g_Game.exitCode;
        Shutdown(config);
        // -exit, or a game change (the test host runs the next game here).
        std::string changed;
        bool again = CommandLine_BuildRelaunch();
        if (!again && GameChange_TakeRelaunch(&changed)) {
            CommandLine_SetCurrent(changed.c_str());
            g_CommandLine.restartRequested = true;
            again = true;
        }
        Directories_ResetCaches();
        if (!again) break;
        Host_PrepareRelaunch();
    }
    Runtime_EndProcess();
    if (Scheduler_GetResolution() > 0) Scheduler_SetResolution(0);
    std::fflush(stdout);
    return result;
}
