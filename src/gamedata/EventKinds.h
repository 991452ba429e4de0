// The event kinds of object types and the key of an event in a type's event
// map.
#pragma once

#include <cstdint>

enum EventType : int32_t {
    EV_CREATE = 0,
    EV_DESTROY = 1,
    EV_ALARM = 2,
    EV_STEP = 3,
    EV_COLLISION = 4,
    EV_KEYBOARD = 5,
    EV_MOUSE = 6,
    EV_OTHER = 7,
    EV_DRAW = 8,
    EV_KEYPRESS = 9,
    EV_KEYRELEASE = 10,
    EV_CLEANUP = 12,
    EV_GESTURE = 13,
    EV_PRECREATE = 14,
};
constexpr int32_t EVENT_KIND_COUNT = 15;  // kinds 0 to 14

// Subtypes of the Other event.
enum OtherEvent : int32_t {
    OTHER_GAME_START = 2,
    OTHER_GAME_END = 3,
    OTHER_ROOM_START = 4,
    OTHER_ROOM_END = 5,
    OTHER_ANIMATION_END = 7,
    OTHER_END_OF_PATH = 8,
    OTHER_ANIMATION_UPDATE = 58,             // a skeleton was posed; its world transforms come next
    OTHER_ANIMATION_EVENT = 59,              // a skeleton's animation passed an event key (event_data)
    OTHER_WALLPAPER_CONFIG = 79,             // the wallpaper configuration changed
    OTHER_WALLPAPER_SUBSCRIPTION_DATA = 81,  // subscribed wallpaper data arrived
};

// Event key: the type in the high 32 bits, the subtype's 32 bits below.
constexpr int64_t EventKey_Make(int32_t type, int32_t subtype) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) |
                                static_cast<uint64_t>(static_cast<uint32_t>(subtype)));
}
constexpr int32_t EventKey_Type(int64_t key) { return static_cast<int32_t>(static_cast<uint64_t>(key) >> 32); }
constexpr int32_t EventKey_Subtype(int64_t key) { return static_cast<int32_t>(static_cast<uint64_t>(key)); }
