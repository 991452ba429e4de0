/*
 * Links the game to a wallpaper host on the same machine over TCP, exchanging JSON messages that
 * each follow a 4-byte length. Wallpaper_OpenLink creates the manager; each Wallpaper_FrameStep
 * then pings, reconnects, flushes the queue and reads, handing whole messages to
 * Wallpaper_Dispatch. Two script builtins declare a configuration and subscriptions. g_link holds
 * these with their ready-made messages apart from the connection, so they survive a reconnect and
 * are sent again when the host reports "connected". Host updates replace the held structs and then
 * fire an event for the scripts.
 */
#include "network/Wallpaper.h"

#include <json.h>

#include <cstdlib>
#include <cstring>

#include "core/DebugOutput.h"
#include "core/GarbageCollector.h"
#include "core/Properties.h"
#include "core/RValue.h"
#include "core/RootSet.h"
#include "core/ScriptObject.h"
#include "gamedata/EventKinds.h"
#include "gamedata/GameHeader.h"
#include "library/files/Json.h"
#include "network/Network.h"
#include "platform/CommandLine.h"
#include "platform/Timing.h"
#include "platform/Wallpaper.h"
#include "runtime/Events.h"
#include "runtime/MainLoop.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Variables.h"

namespace {

// The link only ever talks to this machine.
constexpr char kLoopbackHost[] = "127.0.0.1";
constexpr char kPing[] = "{\"type\": \"ping\"}";
constexpr char kDesktopMouse[] = "desktop_mouse";

// Null until Wallpaper_OpenLink runs in wallpaper mode; SendText and Wallpaper_FrameStep do
// nothing while it is null.
NetworkManager* g_manager = nullptr;

// ---- link state ----------------------------------------------------------------------------

struct LinkState {
    // The two flags open the rest of the state: until one is set, host updates for that half are
    // ignored and its script variable has no value.
    bool configDeclared = false;
    bool subscriptionsDeclared = false;
    RValue config = RValue_MakeUndefined();            // the current configuration struct
    RValue subscriptionData = RValue_MakeUndefined();  // the current subscription data struct
    // Kept after sending so that a "connected" message can have it sent again. While empty,
    // SendText skips it.
    std::string definitionMessage;                     // {"type":"config_definition",...}
    // Held as text rather than as a struct, so later changes to the live configuration cannot
    // alter what "config_reset" restores.
    std::string initialConfig;                         // JSON of the configuration as defined
    std::string subscriptionsMessage;                  // {"type":"subscriptions",...}
};
LinkState g_link;

// The pacing setting found when the mouse hook started, put back when it stops. It has meaning
// only while the hook is active.
bool g_pacingBeforeHook = true;

bool IsStruct(const RValue* v) {
    return v && RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_STRUCT;
}

// A member of a struct by name (own members), or null.
RValue* Member(const RValue* value, const char* name) {
    // Accepts null and values that are not structs, so host and script input can be queried
    // without checking it first.
    return IsStruct(value) ? value->obj->FindMember(name) : nullptr;
}

bool IsText(const RValue* v) { return v && RValue_GetKind(v) == VALUE_STRING; }

// JSON text of a value, without added spaces ("null" when it converts to nothing).
std::string JsonText(json_object* tree) {
    // Uses up the caller's reference to the tree. The text belongs to the tree, so it is copied
    // before json_object_put releases it.
    std::string text = tree ? json_object_to_json_string_ext(tree, JSON_C_TO_STRING_PLAIN) : "null";
    if (tree) json_object_put(tree);
    return text;
}

// {"type": type, "value": value} as JSON text.
std::string Message(const char* type, json_object* value) {
    json_object* message = json_object_new_object();
    json_object_object_add(message, "type", json_object_new_string(type));
    // The message takes ownership of value, so the release in JsonText frees both. A null value is
    // written as JSON null.
    json_object_object_add(message, "value", value);
    return JsonText(message);
}

void SendText(const std::string& text) {
    // Outside wallpaper mode, before the link is opened or with nothing to say, the text is
    // dropped without an error. The result of Send is not passed on either; the stored messages go
    // out again on "connected".
    if (!g_CommandLine.wallpaper || text.empty() || !g_manager) return;
    g_manager->Send(text.data(), int64_t(text.size()));
}

void SendConfig() {
    if (!g_CommandLine.wallpaper || !g_link.configDeclared) return;
    // Converted afresh at each call, so the host gets the configuration as it is now, not as it
    // was defined.
    SendText(Message("config", Json_FromValue("value", &g_link.config)));
}

// Replaces a held struct with a new one (the value arrived from the host).
// False when the value is not a struct.
bool Update(RValue* held, const RValue* value, int32_t event) {
    if (!IsStruct(value)) {
        g_OutputChannel.Printf("Error in Ambrel config update. Expected object as argument.\n");
        return false;
    }
    if (!IsStruct(held)) return true;
    // The new struct replaces the old one as a whole, with no merging of members, and is in place
    // before the event so that handlers read the new values.
    RValue_Copy(held, value);
    Instance_PerformEventAll(EV_OTHER, event);
    return true;
}

void ConfigUpdate(const RValue* value) {
    // Updates that arrive before the script has declared a configuration are ignored without a
    // message.
    if (!g_link.configDeclared) return;
    Update(&g_link.config, value, OTHER_WALLPAPER_CONFIG);
}

void SubscriptionUpdate(const RValue* value) {
    if (!g_link.subscriptionsDeclared) return;
    Update(&g_link.subscriptionData, value, OTHER_WALLPAPER_SUBSCRIPTION_DATA);
}

// ---- building the configuration --------------------------------------------------------

// Sections nested deeper than this are refused: a definition whose section
// holds itself would otherwise recurse without end.
constexpr int32_t kMaxSectionDepth = 64;

// Declared ahead because BuildSetting and BuildConfig call each other, one level of nesting per
// round.
bool BuildConfig(CScriptObject* into, const RValue* definition, int32_t depth);

// Turns one definition element into one member: name "speed" with value 3 sets speed to 3, and a
// section "audio" with children becomes a nested struct audio. Elements lacking what they need are
// skipped and return true; false stops the whole build.
bool BuildSetting(CScriptObject* into, const RValue* element, int32_t depth) {
    const RValue* type = Member(element, "type");
    const RValue* name = Member(element, "name");
    const RValue* value = Member(element, "value");
    const RValue* children = Member(element, "children");
    const char* nameText = IsText(name) ? RValue_GetStringText(name) : nullptr;
    const bool section = IsText(type) && std::strcmp(RValue_GetStringText(type), "section") == 0;
    // A section without children falls through and is handled like an ordinary setting, so it is
    // stored only if it has a name and a value.
    if (section && children) {
        if (RValue_GetKind(children) != VALUE_ARRAY) {
            Error_Raise("Error in Ambrel config definition. Expected array in children property in section.");
            return false;
        }
        // A section without a name has no member to hold it.
        if (!nameText) return true;
        // Top-level elements have depth 0, so sections at depths 0 to 63 are built and one at
        // depth 64 is refused.
        if (depth >= kMaxSectionDepth) {
            Error_Raise("Error in Ambrel config definition. Sections nested deeper than %d levels.", kMaxSectionDepth);
            return false;
        }
        RValue inner;
        CScriptObject* obj = Struct_CreatePlainValue(&inner);
        if (!obj) return false;
        const bool built = BuildConfig(obj, children, depth + 1);
        // Attached only once its children are complete, so a failed section leaves no half-filled
        // member. The local value is released either way.
        if (built) into->SetMemberValue(nameText, &inner, RVALUE_FLAGS_DEFAULT);
        RValue_Free(&inner);
        return built;
    }
    if (!nameText || !value) return true;
    switch (RValue_GetKind(value)) {
    case VALUE_REAL:
    // Booleans share this path, so they are stored through SetMemberReal as numbers.
    case VALUE_BOOL: into->SetMemberReal(nameText, value->real); break;
    case VALUE_STRING: into->SetMemberString(nameText, RValue_GetStringText(value)); break;
    case VALUE_INT32:
    // Copied as a value instead of going through real, which could not hold every 64-bit integer
    // exactly.
    case VALUE_INT64: into->SetMemberValue(nameText, value, RVALUE_FLAGS_DEFAULT); break;
    default:
        Error_Raise("Error in Ambrel config definition. Unsupported value of property '%s' of kind '%i'.", nameText,
                    int(RValue_GetKind(value)));
        return false;
    }
    return true;
}

bool BuildConfig(CScriptObject* into, const RValue* definition, int32_t depth) {
    // A missing or empty array builds nothing and counts as success.
    if (!definition || RValue_GetKind(definition) != VALUE_ARRAY || !definition->arr) return true;
    for (int32_t i = 0; i < definition->arr->length; ++i) {
        const RValue* element = &definition->arr->values[i];
        if (!IsStruct(element)) {
            Error_Raise("Error in Ambrel config definition. Array members should be objects.");
            return false;
        }
        if (!BuildSetting(into, element, depth)) return false;
    }
    return true;
}

// ---- builtins -----------------------------------------------------------------------------

void F_WallpaperSetConfig(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeUndefined();
    // Everything is built in a local value first, so a refused definition leaves the earlier
    // configuration and stored messages in place.
    if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_ARRAY) {
        Error_Raise("Error in Ambrel config definition. Expected array.");
        return;
    }
    RValue config;
    CScriptObject* obj = Struct_CreatePlainValue(&config);
    if (!obj) return;
    // Kept alive while it is built: building makes further structs.
    GC_AddRoot(obj);
    const bool built = BuildConfig(obj, &args[0], 0);
    GC_RemoveRoot(obj);
    if (!built) {
        RValue_Free(&config);
        Error_Raise("Error parsing Ambrel initial config.");
        return;
    }
    // The host gets the definition array as the script wrote it, sections and extra members
    // included, while the configuration holds only names and values.
    g_link.definitionMessage = Message("config_definition", Json_FromValue("value", &args[0]));
    // Taken before the event below, so changes made by its handlers do not become part of the
    // state that a reset restores.
    g_link.initialConfig = JsonText(Json_FromValue(nullptr, &config));
    RValue_Copy(&g_link.config, &config);
    RValue_Free(&config);
    // Set before the event, because GetConfig gives handlers no value until then.
    g_link.configDeclared = true;
    Instance_PerformEventAll(EV_OTHER, OTHER_WALLPAPER_CONFIG);
    // The definition goes out before the configuration it describes. Both come after the event, so
    // the configuration includes what handlers changed.
    SendText(g_link.definitionMessage);
    SendConfig();
}

void F_WallpaperSetSubscriptions(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeUndefined();
    // Outside wallpaper mode nothing is declared, so wallpaper_subscription_data stays without a
    // value there.
    if (!g_CommandLine.wallpaper) return;
    if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_ARRAY || !args[0].arr) {
        Error_Raise("Error in Ambrel subscriptions definition. Array members should be strings.");
        return;
    }
    const ValueArray* list = args[0].arr;
    json_object* names = json_object_new_array();
    bool mouse = false;
    for (int32_t i = 0; i < list->length; ++i) {
        const RValue* element = &list->values[i];
        if (!IsText(element)) {
            // The array has no owner yet and must be released here. The hook and g_link are
            // touched only after the whole list has passed, so a bad element changes neither.
            json_object_put(names);
            Error_Raise("Error in Ambrel subscriptions definition. Array members should be strings.");
            return;
        }
        const char* text = RValue_GetStringText(element);
        json_object_array_add(names, json_object_new_string(text));
        if (std::strcmp(text, kDesktopMouse) == 0) mouse = true;
    }
    // Acts only on a change. Starting again while active would save the already disabled pacing as
    // the value to restore.
    if (mouse && !WallpaperInput_Active()) {
        g_DebugOutputChannel.Printf("#######!!!!!####### Hooking Mouse Input\n");
        if (WallpaperInput_Start()) {
            // The timer paces the frames from now on.
            g_pacingBeforeHook = g_MainLoopSettings.sleepPacingAllowed;
            g_MainLoopSettings.sleepPacingAllowed = false;
            // The period comes from the current game speed. If the hook does not start, neither
            // pacing nor timer is touched.
            WallpaperTimer_Arm(MainLoop_FramePeriod(GameSpeed_Get()));
        }
    } else if (!mouse && WallpaperInput_Active()) {
        // Reached when a later list no longer names desktop_mouse; the saved pacing returns with
        // the hook gone.
        WallpaperInput_Stop();
        g_MainLoopSettings.sleepPacingAllowed = g_pacingBeforeHook;
    }
    json_object* value = json_object_new_object();
    json_object_object_add(value, "subscriber", json_object_new_string("win_vorrel"));
    // names now belongs to value, and value goes to the message, so neither needs a release here.
    json_object_object_add(value, "subscriptions", names);
    g_link.subscriptionsMessage = Message("subscriptions", value);
    RValue data;
    if (!Struct_CreatePlainValue(&data)) return;
    // Each declaration starts over with an empty struct, dropping data from earlier subscriptions.
    // No event fires until the host sends new data.
    RValue_Copy(&g_link.subscriptionData, &data);
    RValue_Free(&data);
    g_link.subscriptionsDeclared = true;
    SendText(g_link.subscriptionsMessage);
}

// Reads wallpaper_config for scripts. Returning false means there is no value yet, and out is then
// left unwritten.
bool GetConfig(CInstance*, int32_t, RValue* out) {
    if (!g_link.configDeclared) return false;
    RValue_InitCopy(out, &g_link.config);
    return true;
}

bool GetSubscriptionData(CInstance*, int32_t, RValue* out) {
    if (!g_link.subscriptionsDeclared) return false;
    RValue_InitCopy(out, &g_link.subscriptionData);
    return true;
}

}  // namespace

// ---- the manager -------------------------------------------------------------------------

void NetworkManager::Close() {
    // Both buffers go with the socket: a partial frame from the old connection would throw off the
    // framing of the next. lastPing is left alone, so reconnecting waits for the next ping time.
    delete m_socket;
    m_socket = nullptr;
    m_connecting = false;
    m_received.clear();
    m_received.shrink_to_fit();
    m_queued.clear();
    m_queued.shrink_to_fit();
}

void NetworkManager::Connect() {
    // An existing socket, even one still connecting, is kept, which lets Process call this at
    // every ping time.
    if (m_socket) return;
    m_socket = new CNetSocket(eSocketType_tcp, 0x7FFFFFFF);
    Network_StartWinsock();
    if (m_socket->CreateOsSocket() != 0) {
        Close();
        return;
    }
    g_OutputChannel.Printf("Connecting to %s:%i...\n", kLoopbackHost, port);
    const bool async = g_NetworkSettings.asyncConnect;
    // The connect must not hold up the frame, so the shared setting is switched on for this one
    // call and then given back its former value.
    g_NetworkSettings.asyncConnect = true;
    const int32_t r = m_socket->Connect(kLoopbackHost, port);
    g_NetworkSettings.asyncConnect = async;
    if (r < 0) {
        g_OutputChannel.Printf("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", kLoopbackHost, port, r,
                               NetOs_LastError());
        Close();
        return;
    }
    // The connect has only been started; ConnectState clears this flag once it completes.
    m_connecting = true;
}

// Returns 1 when connected, 0 while pending and a negative value on failure or without a socket.
// The zero wait makes it a poll, and success is remembered in m_connecting so later calls skip it.
int32_t NetworkManager::ConnectState() {
    if (!m_socket) return -1;
    if (!m_connecting) return 1;
    int32_t soError = 0;
    const int32_t r = NetOs_WaitConnect(m_socket->os, 0, &soError);
    if (r == 1) m_connecting = false;
    return r;
}

// Sends as much of the queue as the system takes. True also covers a pending connect and a full
// system buffer, where the rest waits; false means the link is broken, and the caller must call
// Close.
bool NetworkManager::Flush() {
    const int32_t state = ConnectState();
    if (state == 0) return true;
    if (state < 0) {
        g_OutputChannel.Printf("Error sending packet. Error code: %i!\n", -1);
        return false;
    }
    size_t sent = 0;
    while (sent < m_queued.size()) {
        const int64_t n = NetOs_Send(m_socket->os, m_queued.data() + sent, m_queued.size() - sent);
        if (n < 0) {
            if (NetOs_Classify(NetOs_LastError()) == NetOsError::WouldBlock) break;
            g_OutputChannel.Printf("Error sending packet. Error code: %i!\n", int(n));
            return false;
        }
        sent += size_t(n);
    }
    // Only the part that went out is removed: if 60 of 100 bytes were taken, the other 40 lead the
    // next flush.
    m_queued.erase(m_queued.begin(), m_queued.begin() + std::ptrdiff_t(sent));
    return true;
}

// Queues one frame and tries to send it. The result, 4 + length, means accepted, not necessarily
// sent: the 16-byte ping returns 20 even while the connect is pending.
int64_t NetworkManager::Send(const char* text, int64_t length) {
    if (!m_socket) return -1;
    // Checked before the queue changes, so a refused message leaves whole frames behind it and the
    // link stays open.
    if (length < 0 || length > kWallpaperMaxMessage ||
        int64_t(m_queued.size()) + 4 + length > kWallpaperSendQueueLimit) {
        g_OutputChannel.Printf("Error sending packet. Error code: %i!\n", -1);
        return -1;
    }
    const size_t at = m_queued.size();
    m_queued.resize(at + 4 + size_t(length));
    NetWrite32(m_queued.data() + at, uint32_t(length));
    if (length > 0) std::memcpy(m_queued.data() + at + 4, text, size_t(length));
    if (!Flush()) {
        Close();
        return -1;
    }
    return 4 + length;
}

void NetworkManager::Process() {
    const int64_t now = Timing_GetTime();
    // The ping time is also the reconnect time. lastPing is renewed before the attempt, so a
    // failed one waits a full interval before the next.
    if (now - lastPing >= pingInterval) {
        lastPing = now;
        Connect();
        if (!m_socket) return;
        // Leaves out the string's terminating zero. A negative result can mean that Send has
        // closed the link.
        if (Send(kPing, int64_t(sizeof kPing - 1)) < 0) return;
    }
    if (!m_socket) return;
    // Called with an empty queue too while connecting, because Flush is what notices that the
    // connect has finished.
    if (!m_queued.empty() || m_connecting) {
        if (!Flush()) {
            Close();
            return;
        }
    }
    if (m_connecting) return;
    int64_t taken = 0;
    // Handling a message can close the link through a failed Send, so the socket is tested on each
    // round. The byte limit keeps a busy host from holding the frame.
    while (m_socket && taken < kWallpaperReadPerStep) {
        uint8_t readable = 0;
        const NetOsHandle os = m_socket->os;
        if (NetOs_PollReadable(&os, 1, &readable, 0) <= 0 || !readable) return;
        // What has not made a whole frame yet stays for the next read.
        const size_t at = m_received.size();
        // Makes room behind the kept bytes; the size is cut back to what really arrived, or to the
        // old size when nothing did.
        m_received.resize(at + size_t(kWallpaperReceiveSize));
        const int64_t n = NetOs_Receive(os, m_received.data() + at, size_t(kWallpaperReceiveSize));
        g_OutputChannel.Printf("NetworkManager::Process, read %i bytes.\n", int(n));
        if (n <= 0) {
            m_received.resize(at);
            // 0: the host closed the connection; the next ping time reconnects.
            if (n == 0 || NetOs_Classify(NetOs_LastError()) != NetOsError::WouldBlock) Close();
            return;
        }
        m_received.resize(at + size_t(n));
        taken += n;
        const bool followed = Wallpaper_CutFrames(
            m_received,
            [](const char* text, int32_t length) {
                g_OutputChannel.Printf("NetworkManager::Process, processing message of %i bytes: %.*s.\n", length,
                                       length, text);
                Wallpaper_Dispatch(text, length);
            },
            [this] { return m_socket != nullptr; });
        // After a bad length the start of the next frame is unknown, so the connection is dropped
        // with its buffered bytes.
        if (!followed) {
            g_OutputChannel.Printf("Wallpaper host sent a message length outside 0 to %d bytes; reconnecting.\n",
                                   kWallpaperMaxMessage);
            Close();
            return;
        }
    }
}

// ---- messages from the host ------------------------------------------------------------

void Wallpaper_Dispatch(const char* text, int32_t length) {
    // Json_Parse reads up to a terminating zero; the text is copied to have one.
    const std::string copy(text, size_t(length));
    RValue message;
    if (!Json_Parse(&message, copy.c_str())) {
        // Released on the failure paths as well, since the root and the common release at the end
        // are not reached.
        RValue_Free(&message);
        g_OutputChannel.Printf("JSON parse error of packet.\n");
        return;
    }
    if (!IsStruct(&message)) {
        RValue_Free(&message);
        g_OutputChannel.Printf("Unsupported structure of packet.\n");
        return;
    }
    // Held while events run scripts that may collect.
    GC_AddRoot(message.obj);
    // These point into message, so they are good only until it is released at the end.
    const RValue* type = Member(&message, "type");
    const RValue* value = Member(&message, "value");
    const char* kind = IsText(type) ? RValue_GetStringText(type) : nullptr;
    // A message without a text type is ignored, as is one whose type matches none of the branches.
    if (!kind) {
    } else if (std::strcmp(kind, "config_update") == 0) {
        ConfigUpdate(value);
    } else if (std::strcmp(kind, "config_reset") == 0) {
        if (g_link.configDeclared) {
            RValue initial;
            // Parsed anew for every reset, so each one starts from an unchanged struct.
            if (!Json_Parse(&initial, g_link.initialConfig.c_str())) {
                g_OutputChannel.Printf("JSON parse error of Ambrel config update.\n");
            } else {
                ConfigUpdate(&initial);
            }
            RValue_Free(&initial);
        }
        // The host gets the resulting configuration back, even if the parse failed; nothing goes
        // out before a configuration is declared.
        SendConfig();
    } else if (std::strcmp(kind, "connected") == 0) {
        // The value is optional here, so its absence skips the update instead of logging an error.
        // The definition, configuration and subscriptions then follow; those not declared yet are
        // skipped.
        if (value && RValue_GetKind(value) != VALUE_UNDEFINED) ConfigUpdate(value);
        SendText(g_link.definitionMessage);
        SendConfig();
        SendText(g_link.subscriptionsMessage);
    } else if (std::strcmp(kind, "subscription_data") == 0) {
        SubscriptionUpdate(value);
    }
    GC_RemoveRoot(message.obj);
    RValue_Free(&message);
}

// ---- start-up and the frame -----------------------------------------------------------------

NetworkManager* Wallpaper_Manager() { return g_manager; }

// Can be called again: the manager is created once, and Connect returns at once if a socket
// exists.
void Wallpaper_OpenLink() {
    if (!g_CommandLine.wallpaper) return;
    g_StartupTraceChannel->Printf("Wallpaper Network\n");
    if (!g_manager) {
        g_manager = new NetworkManager();
        // Test hosts listen on a free port of their own and name it here;
        // the address stays the loopback one.
        if (const char* text = std::getenv("VORREL_WALLPAPER_PORT")) {
            const long port = std::strtol(text, nullptr, 10);
            // Text that is not a number parses as 0 and is refused, as is 70000; the manager then
            // keeps its default port.
            if (port > 0 && port < 65536) g_manager->port = int32_t(port);
        }
    }
    g_manager->Connect();
}

void Wallpaper_FrameStep() {
    if (g_manager) g_manager->Process();
}

void Wallpaper_RegisterBuiltins() {
    Function_Add("wallpaper_set_config", F_WallpaperSetConfig, 1);
    Function_Add("wallpaper_set_subscriptions", F_WallpaperSetSubscriptions, 1);
}

void Wallpaper_RegisterVariables() {
    // Returns early if the variables are already registered, so a second call does not add them
    // twice.
    if (Variable_BuiltIn_Find("wallpaper_config") >= 0) return;
    Variable_BuiltIn_Add("wallpaper_config", GetConfig, nullptr);
    Variable_BuiltIn_Add("wallpaper_subscription_data", GetSubscriptionData, nullptr);
}

// Lets the collector reach the two held structs, which g_link may be the last to refer to between
// updates.
void Wallpaper_MarkRoots() {
    if (g_link.configDeclared) GC_MarkRootValue(&g_link.config);
    if (g_link.subscriptionsDeclared) GC_MarkRootValue(&g_link.subscriptionData);
}

// Releases the values by hand before g_link is overwritten with a fresh state. An active mouse
// hook is stopped and its saved pacing restored, but the manager and its connection are left as
// they are.
void Wallpaper_ResetState() {
    RValue_Free(&g_link.config);
    RValue_Free(&g_link.subscriptionData);
    g_link = LinkState{};
    if (WallpaperInput_Active()) {
        WallpaperInput_Stop();
        g_MainLoopSettings.sleepPacingAllowed = g_pacingBeforeHook;
    }
}
