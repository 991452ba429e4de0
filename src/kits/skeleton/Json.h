// The small JSON reader of the skeleton kit: a tree of values whose
// objects keep their keys in the order of the text.
#pragma once

#include <cstddef>
#include <string_view>

#include "kits/skeleton/SkeletonKit.h"

namespace skel::json {

enum class Type { Null, Bool, Number, String, Array, Object };

struct Value {
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    Str string;        // String; key of an object member
    Vec<Value> items;  // Array items, Object members (their key in string... see keys)
    Vec<Str> keys;     // Object keys, parallel to items

    const Value* Get(std::string_view key) const;
    bool IsNumber() const { return type == Type::Number; }
    bool IsString() const { return type == Type::String; }
    bool IsArray() const { return type == Type::Array; }
    bool IsObject() const { return type == Type::Object; }
    std::size_t Size() const { return items.size(); }
};

// Nesting deeper than this is refused.
inline constexpr int kMaxDepth = 64;

// Parses the whole text; false with a reason in error on malformed text.
bool Parse(const char* text, std::size_t length, Value& out, Str& error);

}  // namespace skel::json
