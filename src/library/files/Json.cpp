#include "library/files/Json.h"

#include <json.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/CoreServices.h"
#include "core/GCBarrier.h"
#include "core/MethodCall.h"
#include "core/ObjectModelHooks.h"
#include "core/Properties.h"
#include "core/RootSet.h"
#include "core/ScriptObject.h"
#include "core/StructJson.h"
#include "gamedata/GameHeader.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "library/files/FileFormats.h"
#include "platform/Jobs.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/interpreter/ValueAccess.h"

JsonState g_JsonState;

namespace {

const char* g_LastError = "";

constexpr const char kNan[] = "@@nan$$";
constexpr const char kInf[] = "@@infinity$$";
constexpr const char kNegInf[] = "@@-infinity$$";

json_object* FromText(const char* text) {
    return json_object_new_string_len(text ? text : "", text ? int(std::strlen(text)) : 0);
}

std::string IndexKey(int64_t i) {
    char key[24];
    std::snprintf(key, sizeof key, "%" PRId64, i);
    return key;
}

json_object* FromInt64(int64_t v) {
    if (v >= -2147483647 && v <= 2147483646) return json_object_new_int(int32_t(v));
    // 2^63 itself is the only double in range that does not convert back.
    const double d = double(v);
    if (d < 9223372036854775808.0 && int64_t(d) == v) return json_object_new_double(d);
    char text[48];
    std::snprintf(text, sizeof text, "@i64@%llx$i64$", static_cast<unsigned long long>(v));
    return FromText(text);
}

json_object* FromReference(const RValue* v) {
    const uint32_t tag = Ref_Tag(v);
    const int32_t index = Ref_Index(v);
    std::string text = "@ref ";
    text += RefType_GetName(tag);
    text += '(';
    const uint32_t family = tag >> 24;
    if (family == REFFAMILY_ASSET) {
        const char* name =
            g_VMGameDataHooks.assetGetName ? g_VMGameDataHooks.assetGetName(index, int32_t(tag & 0xFFFF)) : nullptr;
        text += name ? name : "-1";
    } else if (family == REFFAMILY_DS || family == REFFAMILY_RUNTIME || family == REFFAMILY_RESOURCE) {
        text += std::to_string(index);
    }
    text += ')';
    return FromText(text.c_str());
}

json_object* FromList(const DsList* list) {
    JsonTreeHold out(json_object_new_array());
    for (int32_t i = 0; i < list->count; ++i)
        json_object_array_add(out.Get(), Json_FromValue(IndexKey(i).c_str(), &list->values[i]));
    return out.Release();
}

// A marked ds value: the container it names, converted under the cycle guard.
template <typename T, typename Convert>
json_object* FromContainer(const DsTable<T>& table, const RValue* v, uint32_t tag, Convert convert) {
    RValue plain = *v;
    plain.kind &= ~DS_MARKS;
    const int32_t index = ZBGetRef(&plain, 0, tag, true);
    const T* c = table.Get(index);
    if (!c || Json_ContainerOpen(c)) return nullptr;
    JsonContainerScope open(c);
    return convert(c);
}

json_object* Convert(const RValue* v) {
    if (v->kind & DS_MARK_MAP) return FromContainer(g_DsMaps, v, REFTAG_DS_MAP, Json_FromMap);
    if (v->kind & DS_MARK_LIST) return FromContainer(g_DsLists, v, REFTAG_DS_LIST, FromList);
    switch (v->kind) {
    case VALUE_REAL:
        if (std::isnan(v->real)) return FromText(kNan);
        if (std::isinf(v->real)) return FromText(v->real > 0 ? kInf : kNegInf);
        return json_object_new_double(v->real);
    case VALUE_STRING: return FromText(RValue_GetStringText(v));
    case VALUE_ARRAY: {
        const ValueArray* a = v->arr;
        if (!a || Json_ContainerOpen(a)) return nullptr;
        JsonTreeHold out(json_object_new_array());
        JsonContainerScope open(a);
        for (int32_t i = 0; i < a->length; ++i)
            json_object_array_add(out.Get(), Json_FromValue(IndexKey(i).c_str(), &a->values[i]));
        return out.Release();
    }
    case VALUE_PTR: {
        if (!v->ptr) return nullptr;
        char text[24];
        std::snprintf(text, sizeof text, "%p", v->ptr);
        return FromText(text);
    }
    case VALUE_OBJECT:
        if (!v->obj || Json_ContainerOpen(v->obj)) return nullptr;
        return Json_FromStruct(v->obj);
    case VALUE_INT32: return json_object_new_int(v->v32);
    case VALUE_INT64: return FromInt64(v->v64);
    case VALUE_BOOL: return json_object_new_boolean(v->real != 0.0);
    case VALUE_REF: return FromReference(v);
    default: return nullptr;
    }
}

// The global struct is self and other of filters.
CScriptObject* FilterSelf() { return VM_GlobalStruct(); }

// Keeps a container being filled alive while a filter runs script code.
class FillPin {
public:
    explicit FillPin(CScriptObject* obj) : m_obj(g_JsonState.parseFilter ? obj : nullptr) {
        if (m_obj) GC_AddRoot(m_obj);
    }
    ~FillPin() {
        if (m_obj) GC_RemoveRoot(m_obj);
    }
    FillPin(const FillPin&) = delete;
    FillPin& operator=(const FillPin&) = delete;

private:
    CScriptObject* m_obj;
};

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The special texts; false when the text is an ordinary string.
bool SpecialText(const char* s, RValue* result) {
    if (s[0] != '@') return false;
    if (StartsWith(s, "@ref ")) {
        Json_ParseRef(result, s);
        return true;
    }
    const size_t n = std::strlen(s);
    if (StartsWith(s, "@i64@") && n > 10 && std::strcmp(s + n - 5, "$i64$") == 0) {
        unsigned long long bits = 0;
        std::sscanf(s, "@i64@%llx", &bits);
        *result = RValue_MakeInt64(int64_t(bits));
        return true;
    }
    if (std::strcmp(s, kNan) == 0) {
        *result = RValue_MakeReal(std::nan(""));
        return true;
    }
    if (std::strcmp(s, kInf) == 0 || std::strcmp(s, kNegInf) == 0) {
        *result = RValue_MakeReal(s[2] == '-' ? -HUGE_VAL : HUGE_VAL);
        return true;
    }
    return false;
}

// An integer as json_parse gives it: a real within the 32-bit range, else a
// 64-bit integer.
RValue IntegerValue(int64_t i) {
    return (i > 2147483647 || i < -2147483647) ? RValue_MakeInt64(i) : RValue_MakeReal(double(i));
}

// A string, or the value a special text stands for (unless kept).
void StringValue(const char* s, RValue* result, bool keepStrings) {
    if (!s) s = "";
    if (!keepStrings && SpecialText(s, result)) return;
    RValue_InitString(result, s);
    result->flags = 0;
}

void ScalarToValue(json_object* tree, RValue* result, bool boolAsNumber, bool keepStrings) {
    switch (json_object_get_type(tree)) {
    case json_type_boolean: {
        const bool b = json_object_get_boolean(tree);
        *result = boolAsNumber ? RValue_MakeReal(b ? 1.0 : 0.0) : RValue_MakeBool(b);
        return;
    }
    case json_type_double: *result = RValue_MakeReal(json_object_get_double(tree)); return;
    case json_type_int: {
        // json-c keeps 2^63 .. 2^64-1 as unsigned, which get_int64 clamps.
        const int64_t i = json_object_get_int64(tree);
        const uint64_t u = i == INT64_MAX ? json_object_get_uint64(tree) : 0;
        *result = u > uint64_t(INT64_MAX) ? RValue_MakeReal(double(u)) : IntegerValue(i);
        return;
    }
    case json_type_string: StringValue(json_object_get_string(tree), result, keepStrings); return;
    default: *result = RValue_MakeUndefined(); return;
    }
}

// Member ids of the names one conversion meets: the records of a large text
// repeat the same few names, each looked up once.
class MemberIds {
public:
    // Forgets every name (the ids of a later conversion are looked up again).
    void Clear() {
        if (++m_generation == 0) {
            for (Entry& e : m_entries) e.generation = 0;
            m_generation = 1;
        }
    }

    // The id of a member name, as the object's setters find it; -1 when the
    // name gets none.
    int32_t Of(const char* name) {
        uint32_t hash = 2166136261u;
        size_t length = 0;
        for (; name[length]; ++length) {
            if (length == kLongest) return Lookup(name);
            hash = (hash ^ static_cast<unsigned char>(name[length])) * 16777619u;
        }
        Entry& e = m_entries[hash & (kEntries - 1)];
        if (e.generation == m_generation && e.length == length && std::memcmp(e.text, name, length) == 0) return e.id;
        const int32_t id = Lookup(name);
        if (id >= 0) {
            e.generation = m_generation;
            e.length = uint32_t(length);
            std::memcpy(e.text, name, length);
            e.id = id;
        }
        return id;
    }

private:
    static constexpr size_t kEntries = 256;
    static constexpr size_t kLongest = 40;  // longer names are looked up each time
    struct Entry {
        uint32_t generation = 0;
        uint32_t length = 0;
        int32_t id = -1;
        char text[kLongest];
    };
    static int32_t Lookup(const char* name) { return g_CoreServices.findOrAddVariableId(name); }

    Entry m_entries[kEntries];
    uint32_t m_generation = 1;
};

MemberIds g_MemberIds;
// Depth of Json_ToValue: the outermost call starts a conversion.
int g_ToValueDepth = 0;

template <class Tree>
void ToValueOf(RValue* result, const char* key, typename Tree::Node tree);

template <class Tree>
void StructToValue(RValue* result, typename Tree::Node tree) {
    CScriptObject* obj = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    if (!obj) {
        *result = RValue_MakeUndefined();
        return;
    }
    Struct_InitPlain(obj);
    obj->m_className = "___struct___";
    result->obj = obj;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
    FillPin pin(obj);
    Tree::ForEachMember(tree, [&](const char* key, typename Tree::Node member) {
        RValue v;
        ToValueOf<Tree>(&v, key, member);
        const int32_t id = (obj->m_flags & OBJFLAG_EXTENSIBLE) && key ? g_MemberIds.Of(key) : -1;
        if (id < 0 || !obj->TakeMemberValueById(id, &v, RVALUE_FLAGS_DEFAULT)) RValue_Free(&v);
    });
}

template <class Tree>
void ArrayToValue(RValue* result, typename Tree::Node tree) {
    ValueArray* a = ValueArray_Create();
    if (!a) {
        *result = RValue_MakeUndefined();
        return;
    }
    result->arr = a;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
    FillPin pin(a->wrapper);
    const int64_t n = Tree::Length(tree);
    // Only a parse filter sees the element's key.
    const bool keyed = g_JsonState.parseFilter != nullptr;
    // The array takes its whole length at once, every element 0 until its
    // value is in; the elements are converted last first.
    const bool sized = n > 0 && n <= VALUEARRAY_MAX_LENGTH && ValueArray_Reserve(a, n);
    if (sized) {
        for (int64_t i = 0; i < n; ++i) a->values[i] = RValue_MakeReal(0);
        a->length = int32_t(n);
    }
    for (int64_t i = n - 1; i >= 0; --i) {
        RValue v;
        ToValueOf<Tree>(&v, keyed ? IndexKey(i).c_str() : "", Tree::At(tree, i));
        if (sized) {
            GCOwnerScope owner(a->wrapper);
            RValue_MoveInto(&a->values[i], &v);
        } else {
            ValueArray_SetElement(result, &v, nullptr, int32_t(i));
            RValue_Free(&v);
        }
    }
}

// What the conversion tells apart in a tree.
enum class TreeKind { Null, Object, Array, Scalar };

// json-c's tree as the conversion reads it.
struct JsonCTree {
    using Node = json_object*;
    static TreeKind KindOf(Node tree) {
        switch (json_object_get_type(tree)) {
        case json_type_null: return TreeKind::Null;
        case json_type_object: return TreeKind::Object;
        case json_type_array: return TreeKind::Array;
        default: return TreeKind::Scalar;
        }
    }
    template <class Visit>
    static void ForEachMember(Node tree, Visit&& visit) {
        // The entries of the member table lie apart from the values: the
        // whole table, and each next member's name and value, are asked for
        // ahead.
        if (const lh_table* table = json_object_get_object(tree)) {
            const char* bytes = reinterpret_cast<const char*>(table->table);
            const size_t size = size_t(std::max(table->size, 0)) * sizeof(lh_entry);
            for (size_t at = 0; at < size; at += 64) __builtin_prefetch(bytes + at);
        }
        json_object_object_foreach(tree, key, member) {
            if (const lh_entry* next = entry_nextkey) {
                __builtin_prefetch(next->k);
                __builtin_prefetch(next->v);
            }
            visit(key, member);
        }
    }
    static int64_t Length(Node tree) { return int64_t(json_object_array_length(tree)); }
    static Node At(Node tree, int64_t i) { return json_object_array_get_idx(tree, size_t(i)); }
    static void ScalarValue(Node tree, RValue* result) {
        ScalarToValue(tree, result, false, g_JsonState.keepSpecialStrings);
    }
};

// The tree of a text read without json-c (TextTree below).
struct TextNode;
struct TextMember;
struct TextNode {
    enum Kind : uint8_t { Null, False, True, Integer, Real, String, Array, Object };
    Kind kind = Null;
    uint32_t count = 0;  // elements or members
    union {
        int64_t integer;
        double real;
        const char* text;
        const TextNode* items;
        const TextMember* members;
    };
    TextNode() : integer(0) {}
};
struct TextMember {
    const char* key;
    TextNode value;
};

struct TextTreeView {
    using Node = const TextNode*;
    static TreeKind KindOf(Node n) {
        switch (n->kind) {
        case TextNode::Null: return TreeKind::Null;
        case TextNode::Object: return TreeKind::Object;
        case TextNode::Array: return TreeKind::Array;
        default: return TreeKind::Scalar;
        }
    }
    template <class Visit>
    static void ForEachMember(Node n, Visit&& visit) {
        for (uint32_t i = 0; i < n->count; ++i) visit(n->members[i].key, &n->members[i].value);
    }
    static int64_t Length(Node n) { return n->count; }
    static Node At(Node n, int64_t i) { return &n->items[i]; }
    static void ScalarValue(Node n, RValue* result) {
        switch (n->kind) {
        case TextNode::False: *result = RValue_MakeBool(false); return;
        case TextNode::True: *result = RValue_MakeBool(true); return;
        case TextNode::Integer: *result = IntegerValue(n->integer); return;
        case TextNode::Real: *result = RValue_MakeReal(n->real); return;
        case TextNode::String: StringValue(n->text, result, g_JsonState.keepSpecialStrings); return;
        default: *result = RValue_MakeUndefined(); return;
        }
    }
};

// A tokener with the engine's nesting limit over a whole NUL-terminated text.
struct Tokener {
    Tokener() : tok(json_tokener_new_ex(JSON_PARSE_DEPTH)) {}
    ~Tokener() {
        if (tok) json_tokener_free(tok);
    }
    Tokener(const Tokener&) = delete;
    Tokener& operator=(const Tokener&) = delete;
    json_tokener* tok;
};

// Where the integers of a text that lie outside the 64-bit range end. json-c
// reads such an integer as the nearest 64-bit value with no error; the
// engine reads it as the nearest double, as any number outside the range.
// Strings (either quote) and comments are passed over as json-c reads them;
// a run of number characters that is no plain integer is left to json-c.
std::vector<size_t> WideIntegerEnds(const char* text) {
    std::vector<size_t> ends;
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto numberChar = [&](char c) { return word(c) || c == '.' || c == '+' || c == '-'; };
    const char* p = text;
    while (*p) {
        const char c = *p;
        if (c == '"' || c == '\'') {
            for (++p; *p && *p != c; ++p) {
                if (*p == '\\' && p[1]) ++p;
            }
            if (*p) ++p;
        } else if (c == '/' && p[1] == '*') {
            const char* close = std::strstr(p + 2, "*/");
            p = close ? close + 2 : p + std::strlen(p);
        } else if (c == '/' && p[1] == '/') {
            while (*p && *p != '\n') ++p;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const char* start = p;
            const char* digits = c == '-' ? p + 1 : p;
            const char* q = digits;
            while (*q >= '0' && *q <= '9') ++q;
            if (q - digits >= 19 && !numberChar(*q)) {
                int64_t v = 0;
                if (std::from_chars(start, q, v).ec == std::errc::result_out_of_range) ends.push_back(size_t(q - text));
            }
            p = q;
            while (numberChar(*p)) ++p;
        } else if (word(c)) {
            while (word(*p)) ++p;
        } else {
            ++p;
        }
    }
    return ends;
}

// json_tokener_parse_ex over a whole text, an integer outside the 64-bit
// range read as a real; *end (when given and the parse succeeded) is where
// the tokener stopped, in the text given.
json_object* TokenerParse(json_tokener* tok, const char* text, size_t* end = nullptr) {
    const std::vector<size_t> wide = WideIntegerEnds(text);
    if (wide.empty()) {
        json_object* tree = json_tokener_parse_ex(tok, text, -1);
        if (end && tree && json_tokener_get_error(tok) == json_tokener_success) *end = json_tokener_get_parse_end(tok);
        return tree;
    }
    std::string copy;
    copy.reserve(std::strlen(text) + 2 * wide.size());
    size_t from = 0;
    for (const size_t at : wide) {
        copy.append(text + from, at - from);
        copy += ".0";
        from = at;
    }
    copy += text + from;
    json_object* tree = json_tokener_parse_ex(tok, copy.c_str(), -1);
    if (end && tree && json_tokener_get_error(tok) == json_tokener_success) {
        const size_t stop = json_tokener_get_parse_end(tok);
        size_t original = stop;
        for (size_t k = 0; k < wide.size(); ++k) {
            if (stop >= wide[k] + 2 * k + 2) original -= 2;
        }
        *end = original;
    }
    return tree;
}

// json_tokener_parse_verbose with the engine's limit: the tree or null.
json_object* ParseLoose(const char* text) {
    Tokener t;
    if (!t.tok || !text) return nullptr;
    json_object* tree = TokenerParse(t.tok, text);
    if (json_tokener_get_error(t.tok) != json_tokener_success && tree) {
        json_object_put(tree);
        return nullptr;
    }
    return tree;
}

void AddMapValue(DsMap* map, const char* key, json_object* value);

void ElementValue(json_object* value, RValue* out) {
    switch (json_object_get_type(value)) {
    case json_type_null: *out = RValue_MakeUndefined(); return;
    case json_type_object:
        *out = RValue_MakeReal(Json_ToMap(value));
        out->kind |= DS_MARK_MAP;
        return;
    case json_type_array:
        *out = RValue_MakeReal(Json_ToList(value));
        out->kind |= DS_MARK_LIST;
        return;
    default: Json_ToMapValue(value, out); return;
    }
}

void AddMapValue(DsMap* map, const char* key, json_object* value) {
    RValue k;
    RValue_InitString(&k, key);
    k.flags = 0;
    RValue v;
    ElementValue(value, &v);
    map->Add(&k, &v);
    RValue_Free(&v);
    RValue_Free(&k);
}

// Depth of the ds conversions (the tokener already bounds parsed trees;
// this guards trees built by other callers).
int g_ToMapDepth = 0;

// ---- text without the tree -------------------------------------------------------
// The text json-c renders for the tree Json_FromValue would build (plain or
// pretty), byte for byte, written straight from the values: the same
// conversions, cycle guard and nesting cap, containers in the same order.
// Used when no stringify filter runs (a filter sees every value and key on
// the tree path).
class TextWriter {
public:
    explicit TextWriter(bool pretty) : m_pretty(pretty) {}

    // One value at nesting `level`: false when it is no JSON value (the tree
    // path's null), nothing written then.
    bool Value(const RValue* v, int level) {
        if (v->kind & DS_MARK_MAP) return Container(g_DsMaps, v, REFTAG_DS_MAP, level, &TextWriter::Map);
        if (v->kind & DS_MARK_LIST) return Container(g_DsLists, v, REFTAG_DS_LIST, level, &TextWriter::List);
        switch (v->kind) {
        case VALUE_REAL:
            if (std::isnan(v->real)) Text(kNan);
            else if (std::isinf(v->real)) Text(v->real > 0 ? kInf : kNegInf);
            else Real(v->real);
            return true;
        case VALUE_STRING: Text(RValue_GetStringText(v)); return true;
        case VALUE_ARRAY: {
            const ValueArray* a = v->arr;
            if (!a || Json_ContainerOpen(a)) return false;
            Json_ContainerEnter(a);
            Open('[');
            for (int32_t i = 0; i < a->length; ++i) Element(i, level, &a->values[i]);
            Close(']', a->length > 0, level);
            Json_ContainerLeave();
            return true;
        }
        case VALUE_PTR: {
            if (!v->ptr) return false;
            char text[24];
            std::snprintf(text, sizeof text, "%p", v->ptr);
            Text(text);
            return true;
        }
        case VALUE_OBJECT: {
            if (!v->obj || Json_ContainerOpen(v->obj)) return false;
            StructState state{this, level, 0};
            Open('{');
            Json_ForEachStructMember(
                v->obj,
                [](void* user, const char* name, const RValue* value) {
                    auto* st = static_cast<StructState*>(user);
                    st->writer->Member(st->count++, st->level, name, value);
                },
                &state);
            Close('}', state.count > 0, level);
            return true;
        }
        case VALUE_INT32: Int(v->v32); return true;
        case VALUE_INT64: Int64(v->v64); return true;
        case VALUE_BOOL: m_out += v->real != 0.0 ? "true" : "false"; return true;
        case VALUE_REF: {
            json_object* ref = FromReference(v);
            Text(json_object_get_string(ref));
            json_object_put(ref);
            return true;
        }
        default: return false;
        }
    }

    // A ds map's members in bucket order; a name met again (keys of other
    // kinds can print alike) keeps its first place and takes the later
    // value, as the object of the tree does.
    void Map(const DsMap* map, int level) {
        Open('{');
        std::vector<std::string> names;
        std::vector<const RValue*> values;
        if (map && map->buckets) {
            for (int32_t b = 0; b <= map->mask; ++b) {
                const DsMapBucket& bucket = map->buckets[b];
                for (int32_t i = 0; i < bucket.count; ++i) {
                    const DsMapNode* node = bucket.nodes[i];
                    std::string name;
                    if (RValue_GetKind(&node->key) == VALUE_STRING) name = RValue_GetStringText(&node->key);
                    else RValue_FormatText(name, &node->key);
                    names.push_back(std::move(name));
                    values.push_back(&node->value);
                }
            }
        }
        std::unordered_map<std::string_view, size_t> first;
        first.reserve(names.size());
        bool repeated = false;
        for (size_t i = 0; i < names.size(); ++i) repeated = !first.emplace(names[i], i).second || repeated;
        if (!repeated) {
            for (size_t i = 0; i < names.size(); ++i) Member(i, level, names[i].c_str(), values[i]);
        } else {
            // Each value is converted in order (as the tree's are); the text
            // of the last one of a name goes in the first one's place.
            std::vector<std::string> texts(names.size());
            std::vector<bool> present(names.size(), false);
            for (size_t i = 0; i < names.size(); ++i) {
                TextWriter piece(m_pretty);
                const size_t at = first[names[i]];
                present[at] = true;
                if (!piece.Value(values[i], level + 1)) piece.m_out = "null";
                texts[at] = std::move(piece.m_out);
            }
            size_t count = 0;
            for (size_t i = 0; i < names.size(); ++i) {
                if (!present[i]) continue;
                Separate(count++, level);
                Key(names[i].c_str());
                m_out += texts[i];
            }
        }
        Close('}', !names.empty(), level);
    }

    void List(const DsList* list, int level) {
        Open('[');
        for (int32_t i = 0; i < list->count; ++i) Element(i, level, &list->values[i]);
        Close(']', list->count > 0, level);
    }

    std::string& Out() { return m_out; }

private:
    struct StructState {
        TextWriter* writer;
        int level;
        size_t count;
    };

    template <typename T>
    bool Container(const DsTable<T>& table, const RValue* v, uint32_t tag, int level,
                   void (TextWriter::*write)(const T*, int)) {
        RValue plain = *v;
        plain.kind &= ~DS_MARKS;
        const int32_t index = ZBGetRef(&plain, 0, tag, true);
        const T* c = table.Get(index);
        if (!c || Json_ContainerOpen(c)) return false;
        Json_ContainerEnter(c);
        (this->*write)(c, level);
        Json_ContainerLeave();
        return true;
    }

    void Open(char c) {
        m_out += c;
        if (m_pretty) m_out += '\n';
    }
    void Separate(size_t index, int level) {
        if (index > 0) {
            m_out += ',';
            if (m_pretty) m_out += '\n';
        }
        Indent(level + 1);
    }
    void Close(char c, bool any, int level) {
        if (m_pretty) {
            if (any) m_out += '\n';
            Indent(level);
        }
        m_out += c;
    }
    void Indent(int level) {
        if (m_pretty) m_out.append(size_t(level) * 2, ' ');
    }
    void Element(size_t index, int level, const RValue* v) {
        Separate(index, level);
        if (!Value(v, level + 1)) m_out += "null";
    }
    void Key(const char* name) {
        m_out += '"';
        Escape(name, std::strlen(name));
        m_out += "\":";
    }
    void Member(size_t index, int level, const char* name, const RValue* v) {
        Separate(index, level);
        Key(name);
        if (!Value(v, level + 1)) m_out += "null";
    }

    void Text(const char* s) {
        m_out += '"';
        Escape(s ? s : "", s ? std::strlen(s) : 0);
        m_out += '"';
    }
    void Escape(const char* s, size_t n) {
        size_t start = 0;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            const char* with = nullptr;
            switch (c) {
            case '\b': with = "\\b"; break;
            case '\n': with = "\\n"; break;
            case '\r': with = "\\r"; break;
            case '\t': with = "\\t"; break;
            case '\f': with = "\\f"; break;
            case '"': with = "\\\""; break;
            case '\\': with = "\\\\"; break;
            case '/': with = "\\/"; break;
            default:
                if (c >= ' ') continue;
            }
            m_out.append(s + start, i - start);
            if (with) {
                m_out += with;
            } else {
                static const char kHex[] = "0123456789abcdef";
                const char code[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
                m_out.append(code, 6);
            }
            start = i + 1;
        }
        m_out.append(s + start, n - start);
    }

    // "%.17g", with ".0" after a plain integer, as the tree renders doubles.
    void Real(double d) {
        char text[40];
        const std::to_chars_result r = std::to_chars(text, text + sizeof text, d, std::chars_format::general, 17);
        const std::string_view digits(text, size_t(r.ptr - text));
        m_out += digits;
        if (digits.find_first_of(".e") == std::string_view::npos) m_out += ".0";
    }
    void Int(int64_t i) {
        char text[24];
        const std::to_chars_result r = std::to_chars(text, text + sizeof text, i);
        m_out.append(text, size_t(r.ptr - text));
    }
    void Int64(int64_t v) {
        if (v >= -2147483647 && v <= 2147483646) return Int(v);
        const double d = double(v);
        if (d < 9223372036854775808.0 && int64_t(d) == v) return Real(d);
        char text[48];
        std::snprintf(text, sizeof text, "@i64@%llx$i64$", static_cast<unsigned long long>(v));
        Text(text);
    }

    bool m_pretty;
    std::string m_out;
};

}  // namespace

bool Json_Render(const RValue* value, bool pretty, std::string* out, bool* none) {
    if (g_JsonState.stringifyFilter && RValue_IsCallable(g_JsonState.stringifyFilter)) return false;
    DsLockGuard lock;
    TextWriter writer(pretty);
    *none = !writer.Value(value, 0);
    *out = std::move(writer.Out());
    return true;
}

void Json_RenderMap(const DsMap* map, bool pretty, std::string* out) {
    DsLockGuard lock;
    TextWriter writer(pretty);
    writer.Map(map, 0);
    *out = std::move(writer.Out());
}

json_object* Json_FromValue(const char* key, const RValue* value) {
    RValue filtered = RValue_MakeUndefined();
    const RValue* v = value;
    if (g_JsonState.stringifyFilter && RValue_IsCallable(g_JsonState.stringifyFilter)) {
        // Held: a filter that throws unwinds past this frame.
        HeldValue name, copy;
        RValue_InitString(&name.v, key ? key : "");
        name.v.flags = 0;
        RValue_InitCopy(&copy.v, value);
        RValue args[2] = {name.v, copy.v};
        CScriptObject* self = FilterSelf();
        Method_InvokeValue(self, self, &filtered, g_JsonState.stringifyFilter, 2, args);
        v = &filtered;
    }
    json_object* out;
    {
        DsLockGuard lock;
        out = Convert(v);
    }
    RValue_Free(&filtered);
    return out;
}

json_object* Json_FromMap(const DsMap* map) {
    JsonTreeHold out(json_object_new_object());
    if (!map || !map->buckets) return out.Release();
    DsLockGuard lock;
    for (int32_t b = 0; b <= map->mask; ++b) {
        const DsMapBucket& bucket = map->buckets[b];
        for (int32_t i = 0; i < bucket.count; ++i) {
            const DsMapNode* node = bucket.nodes[i];
            std::string name;
            if (RValue_GetKind(&node->key) == VALUE_STRING) {
                name = RValue_GetStringText(&node->key);
            } else {
                RValue_FormatText(name, &node->key);
            }
            json_object_object_add(out.Get(), name.c_str(), Json_FromValue(name.c_str(), &node->value));
        }
    }
    return out.Release();
}

namespace {

template <class Tree>
void ToValueOf(RValue* result, const char* key, typename Tree::Node tree) {
    *result = RValue_MakeUndefined();
    if (g_ToValueDepth == 0) g_MemberIds.Clear();
    struct Depth {
        Depth() { ++g_ToValueDepth; }
        ~Depth() { --g_ToValueDepth; }
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;
    };
    std::optional<Depth> depth(std::in_place);
    switch (Tree::KindOf(tree)) {
    case TreeKind::Null: break;
    case TreeKind::Object: StructToValue<Tree>(result, tree); break;
    case TreeKind::Array: ArrayToValue<Tree>(result, tree); break;
    default: Tree::ScalarValue(tree, result); break;
    }
    depth.reset();
    if (g_JsonState.parseFilter && RValue_IsCallable(g_JsonState.parseFilter)) {
        // Held: a filter that throws unwinds past this frame.
        HeldValue name, value(*result);  // the value is handed over
        *result = RValue_MakeUndefined();
        RValue_InitString(&name.v, key ? key : "");
        name.v.flags = 0;
        RValue args[2] = {name.v, value.v};
        RValue out = RValue_MakeUndefined();
        Method_InvokeValueSelf(FilterSelf(), &out, g_JsonState.parseFilter, 2, args);
        *result = out;
    }
}

}  // namespace

void Json_ToValue(RValue* result, const char* key, json_object* tree) { ToValueOf<JsonCTree>(result, key, tree); }

namespace {

// What the tokener made of a whole text.
struct ParsedText {
    json_object* tree = nullptr;
    json_tokener_error error = json_tokener_success;
    size_t end = 0;         // where the tokener stopped
    bool noMemory = false;  // no tokener could be made
};

ParsedText ParseText(const char* text) {
    ParsedText parsed;
    Tokener t;
    if (!t.tok) {
        parsed.noMemory = true;
        return parsed;
    }
    parsed.tree = TokenerParse(t.tok, text, &parsed.end);
    parsed.error = json_tokener_get_error(t.tok);
    return parsed;
}

// Texts from this size on are parsed on the tree thread.
constexpr size_t kTreeThreadTextSize = size_t(1) << 18;

// A thread that builds the trees of large texts and releases them once they
// are converted. The tree's many small blocks then come from that thread's
// own heap of the C library, away from the blocks the conversion makes, and
// their release runs beside what the caller does next instead of before it.
// One tree is released before the next text is parsed, so at most one
// waits.
class TreeThread {
public:
    ~TreeThread() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.Join();
    }

    // The text's tree, built on the thread; false when the thread cannot run
    // (the caller then parses itself).
    bool Parse(const char* text, ParsedText* out) {
        std::lock_guard<std::mutex> caller(m_callerLock);
        std::unique_lock<std::mutex> lock(m_lock);
        if (!Started()) return false;
        m_text = text;
        m_wake.notify_one();
        m_done.wait(lock, [this] { return m_text == nullptr; });
        *out = m_parsed;
        return true;
    }

    // Releases a tree the thread built, there.
    void Release(json_object* tree) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_releases.push_back(tree);
        }
        m_wake.notify_one();
    }

private:
    // Under m_lock.
    bool Started() {
        if (!m_tried) {
            m_tried = true;
            m_running = m_thread.Start([](CThread* self) { static_cast<TreeThread*>(self->Argument())->Run(); }, this);
        }
        return m_running;
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_text || !m_releases.empty(); });
            if (!m_releases.empty()) {
                std::vector<json_object*> trees;
                trees.swap(m_releases);
                lock.unlock();
                for (json_object* tree : trees) json_object_put(tree);
                lock.lock();
                continue;
            }
            if (m_text) {
                const char* text = m_text;
                lock.unlock();
                const ParsedText parsed = ParseText(text);
                lock.lock();
                m_parsed = parsed;
                m_text = nullptr;
                m_done.notify_one();
                continue;
            }
            if (m_stop) return;
        }
    }

    std::mutex m_callerLock;  // one text at a time
    std::mutex m_lock;
    std::condition_variable m_wake;  // a text, a tree or the stop for the thread
    std::condition_variable m_done;  // the text's tree for the caller
    const char* m_text = nullptr;
    ParsedText m_parsed;
    std::vector<json_object*> m_releases;
    bool m_stop = false;
    bool m_tried = false;
    bool m_running = false;
    CThread m_thread;
};

TreeThread g_TreeThread;

// ---- texts read without json-c's tree ----------------------------------------------
// Most texts given to json_parse are plain JSON: objects, arrays, strings
// with the usual escapes, numbers, true, false and null. Such a text is read
// here into a compact tree of its own (a few large blocks instead of
// json-c's many small ones), holding exactly what json-c's tree would hold:
// members in the order of the text, a repeated name keeping its first
// place with its last value, integers as 64-bit integers, other numbers
// (and integers outside the 64-bit range) as the nearest double. Anything else makes the reader give up, and the text
// goes to json-c as before: comments, other literals or spellings, single
// quotes, control characters and NUL escapes in strings, a lone surrogate,
// a number outside the doubles, nesting
// deeper than kMaxDepth, text after the value, or no value at all.
class TextTree {
public:
    // The tree of the whole text, or null when the reader gave up.
    const TextNode* Read(const char* text) {
        m_at = text;
        TextNode root;
        if (!Value(&root, 0)) return nullptr;
        SkipSpace();
        if (*m_at != '\0') return nullptr;
        m_root = root;
        return &m_root;
    }

private:
    static constexpr int kMaxDepth = 100;
    static constexpr size_t kBlock = size_t(1) << 20;
    // Members of an object from this count on are checked for repeats
    // through a map of the names (a linear search below it).
    static constexpr size_t kLinearMembers = 16;

    void* Take(size_t size) {
        size = (size + 7) & ~size_t(7);
        if (size > m_left) {
            const size_t block = std::max(size, kBlock);
            m_blocks.emplace_back(new char[block]);
            m_next = m_blocks.back().get();
            m_left = block;
        }
        void* at = m_next;
        m_next += size;
        m_left -= size;
        return at;
    }

    void SkipSpace() {
        while (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t') ++m_at;
    }

    bool Value(TextNode* out, int depth) {
        SkipSpace();
        switch (*m_at) {
        case '{': return ObjectValue(out, depth + 1);
        case '[': return ArrayValue(out, depth + 1);
        case '"': out->kind = TextNode::String; return String(&out->text);
        case 't': return Word("true", TextNode::True, out);
        case 'f': return Word("false", TextNode::False, out);
        case 'n': return Word("null", TextNode::Null, out);
        default: return Number(out);
        }
    }

    bool Word(const char* word, TextNode::Kind kind, TextNode* out) {
        const size_t n = std::strlen(word);
        if (std::strncmp(m_at, word, n) != 0 || !Ends(m_at[n])) return false;
        m_at += n;
        out->kind = kind;
        return true;
    }

    // What may follow a value: white space, a separator, a closing bracket
    // or the end.
    static bool Ends(char c) {
        return c == '\0' || c == ',' || c == ']' || c == '}' || c == ' ' || c == '\n' || c == '\r' || c == '\t';
    }
    static bool Digit(char c) { return c >= '0' && c <= '9'; }

    bool Number(TextNode* out) {
        const char* start = m_at;
        const char* p = m_at;
        if (*p == '-') ++p;
        if (*p == '0') ++p;
        else if (Digit(*p)) {
            while (Digit(*p)) ++p;
        } else {
            return false;
        }
        bool real = false;
        if (*p == '.') {
            ++p;
            if (!Digit(*p)) return false;
            while (Digit(*p)) ++p;
            real = true;
        }
        if (*p == 'e' || *p == 'E') {
            ++p;
            if (*p == '+' || *p == '-') ++p;
            if (!Digit(*p)) return false;
            while (Digit(*p)) ++p;
            real = true;
        }
        if (!Ends(*p)) return false;
        m_at = p;
        if (!real) {
            int64_t i = 0;
            const auto [end, error] = std::from_chars(start, p, i);
            if (error == std::errc() && end == p) {
                out->kind = TextNode::Integer;
                out->integer = i;
                return true;
            }
            // An integer outside the 64-bit range is the nearest double.
            if (error != std::errc::result_out_of_range) return false;
        }
        double d = 0;
        const auto [end, error] = std::from_chars(start, p, d);
        if (error != std::errc() || end != p) return false;
        out->kind = TextNode::Real;
        out->real = d;
        return true;
    }

    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool Hex4(const char* p, uint32_t* code) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = Hex(p[k]);
            if (h < 0) return false;
            v = v * 16 + uint32_t(h);
        }
        *code = v;
        return true;
    }

    // A string at m_at (its opening quote), copied NUL-terminated with its
    // escapes undone.
    bool String(const char** out) {
        const char* p = m_at + 1;
        // The copy is never longer than the text between the quotes.
        const char* close = p;
        while (*close != '"') {
            if (*close == '\0') return false;
            if (*close == '\\') {
                if (close[1] == '\0') return false;
                ++close;
            }
            ++close;
        }
        char* copy = static_cast<char*>(Take(size_t(close - p) + 1));
        char* w = copy;
        while (p < close) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x20) return false;
            if (c != '\\') {
                *w++ = char(c);
                ++p;
                continue;
            }
            switch (p[1]) {
            case '"': *w++ = '"'; break;
            case '\\': *w++ = '\\'; break;
            case '/': *w++ = '/'; break;
            case 'b': *w++ = '\b'; break;
            case 'f': *w++ = '\f'; break;
            case 'n': *w++ = '\n'; break;
            case 'r': *w++ = '\r'; break;
            case 't': *w++ = '\t'; break;
            case 'u': {
                uint32_t code = 0;
                if (close - p < 6 || !Hex4(p + 2, &code) || code == 0 || (code >= 0xDC00 && code <= 0xDFFF))
                    return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    uint32_t low = 0;
                    if (close - p < 12 || p[6] != '\\' || p[7] != 'u' || !Hex4(p + 8, &low) || low < 0xDC00 ||
                        low > 0xDFFF)
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    p += 6;
                }
                if (code < 0x80) {
                    *w++ = char(code);
                } else if (code < 0x800) {
                    *w++ = char(0xC0 | (code >> 6));
                    *w++ = char(0x80 | (code & 0x3F));
                } else if (code < 0x10000) {
                    *w++ = char(0xE0 | (code >> 12));
                    *w++ = char(0x80 | ((code >> 6) & 0x3F));
                    *w++ = char(0x80 | (code & 0x3F));
                } else {
                    *w++ = char(0xF0 | (code >> 18));
                    *w++ = char(0x80 | ((code >> 12) & 0x3F));
                    *w++ = char(0x80 | ((code >> 6) & 0x3F));
                    *w++ = char(0x80 | (code & 0x3F));
                }
                p += 4;
                break;
            }
            default: return false;
            }
            p += 2;
        }
        *w = '\0';
        *out = copy;
        m_at = close + 1;
        return true;
    }

    // A bracketed list up to `close` (m_at on its opening bracket), each
    // entry read by `entry`, the separators between them.
    template <class Entry>
    bool List(char close, int depth, Entry&& entry) {
        if (depth > kMaxDepth) return false;
        ++m_at;
        SkipSpace();
        if (*m_at == close) {
            ++m_at;
            return true;
        }
        for (;;) {
            if (!entry()) return false;
            SkipSpace();
            if (*m_at == ',') {
                ++m_at;
                continue;
            }
            if (*m_at != close) return false;
            ++m_at;
            return true;
        }
    }

    // The entries read since mark moved into the tree as out's, of `kind`.
    template <class T>
    bool Settle(std::vector<T>& open, size_t mark, TextNode::Kind kind, TextNode* out, const T** entries) {
        const size_t n = open.size() - mark;
        if (n > UINT32_MAX) return false;
        T* settled = static_cast<T*>(Take(sizeof(T) * n));
        std::copy(open.begin() + std::ptrdiff_t(mark), open.end(), settled);
        open.resize(mark);
        out->kind = kind;
        out->count = uint32_t(n);
        *entries = settled;
        return true;
    }

    bool ArrayValue(TextNode* out, int depth) {
        const size_t mark = m_items.size();
        const bool read = List(']', depth, [&] {
            TextNode item;
            if (!Value(&item, depth)) return false;
            m_items.push_back(item);
            return true;
        });
        return read && Settle(m_items, mark, TextNode::Array, out, &out->items);
    }

    bool ObjectValue(TextNode* out, int depth) {
        const size_t mark = m_members.size();
        std::unordered_map<std::string_view, size_t> names;  // once past kLinearMembers
        const bool read = List('}', depth, [&] {
            SkipSpace();
            const char* key = nullptr;
            if (*m_at != '"' || !String(&key)) return false;
            SkipSpace();
            if (*m_at != ':') return false;
            ++m_at;
            TextNode value;
            if (!Value(&value, depth)) return false;
            AddMember(mark, key, value, &names);
            return true;
        });
        return read && Settle(m_members, mark, TextNode::Object, out, &out->members);
    }

    // A member after those from mark on: a repeated name takes the new value
    // in its first place.
    void AddMember(size_t mark, const char* key, const TextNode& value,
                   std::unordered_map<std::string_view, size_t>* names) {
        const size_t n = m_members.size() - mark;
        if (n < kLinearMembers) {
            for (size_t i = mark; i < m_members.size(); ++i)
                if (std::strcmp(m_members[i].key, key) == 0) {
                    m_members[i].value = value;
                    return;
                }
        } else {
            if (names->empty())
                for (size_t i = mark; i < m_members.size(); ++i) names->emplace(m_members[i].key, i);
            const auto [at, added] = names->emplace(key, m_members.size());
            if (!added) {
                m_members[at->second].value = value;
                return;
            }
        }
        m_members.push_back({key, value});
    }

    const char* m_at = nullptr;
    TextNode m_root;
    std::vector<TextNode> m_items;      // elements of the arrays being read
    std::vector<TextMember> m_members;  // members of the objects being read
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_next = nullptr;
    size_t m_left = 0;
};

}  // namespace

bool Json_Parse(RValue* result, const char* text) {
    *result = RValue_MakeUndefined();
    if (!text) return true;
    {
        TextTree reader;
        if (const TextNode* tree = reader.Read(text)) {
            ToValueOf<TextTreeView>(result, "", tree);
            return true;
        }
    }
    const size_t length = std::strlen(text);
    ParsedText parsed;
    const bool threaded = length >= kTreeThreadTextSize && g_TreeThread.Parse(text, &parsed);
    if (!threaded) parsed = ParseText(text);
    auto release = [threaded](json_object* tree) {
        if (threaded) g_TreeThread.Release(tree);
        else json_object_put(tree);
    };
    if (parsed.noMemory) {
        g_LastError = "out of memory";
        return false;
    }
    json_object* tree = parsed.tree;
    const json_tokener_error err = parsed.error;
    if (tree && err == json_tokener_success) {
        const char* rest = text + std::min(parsed.end, length);
        while (*rest && std::isspace(static_cast<unsigned char>(*rest))) ++rest;
        if (g_GameOptions.strictJson && *rest) {
            release(tree);
            g_LastError = "extra characters at the end of JSON";
            return false;
        }
        Json_ToValue(result, "", tree);
        release(tree);
        return true;
    }
    if (tree) release(tree);
    if (err == json_tokener_success) return true;  // the text null
    g_LastError = json_tokener_error_desc(err);
    return false;
}

const char* Json_LastError() { return g_LastError; }

int32_t Json_ToMap(json_object* tree) {
    DsLockGuard lock;
    if (g_ToMapDepth >= int(JSON_MAX_NESTING)) return -1;
    ++g_ToMapDepth;
    DsMap* map = new DsMap();
    if (map && map->buckets && json_object_get_type(tree) == json_type_object) {
        json_object_object_foreach(tree, key, value) AddMapValue(map, key, value);
    }
    --g_ToMapDepth;
    if (!map) return -1;
    const int32_t slot = DsMap_AllocSlot();
    if (slot < 0) {
        delete map;
        return -1;
    }
    g_DsMaps.entries[slot] = map;
    return slot;
}

int32_t Json_ToList(json_object* tree) {
    DsLockGuard lock;
    if (g_ToMapDepth >= int(JSON_MAX_NESTING)) return -1;
    ++g_ToMapDepth;
    DsList* list = new DsList();
    if (list) {
        const size_t n = json_object_get_type(tree) == json_type_array ? json_object_array_length(tree) : 0;
        for (size_t i = 0; i < n; ++i) {
            RValue v;
            ElementValue(json_object_array_get_idx(tree, i), &v);
            list->Add(&v);
            RValue_Free(&v);
        }
    }
    --g_ToMapDepth;
    if (!list) return -1;
    const int32_t slot = DsList_AllocSlot();
    if (slot < 0) {
        delete list;
        return -1;
    }
    g_DsLists.entries[slot] = list;
    return slot;
}

void Json_ToMapValue(json_object* tree, RValue* result) {
    if (json_object_get_type(tree) == json_type_null) {
        *result = RValue_MakeUndefined();
        return;
    }
    ScalarToValue(tree, result, true, false);
}

void Json_ParseRef(RValue* result, const char* text) {
    *result = RValue_MakeUndefined();
    if (!text || !StartsWith(text, "@ref ")) return;
    const char* name = text + 5;
    const char* open = std::strchr(name, '(');
    if (!open) return;
    const std::string kind(name, size_t(open - name));
    const char* close = std::strchr(open + 1, ')');
    const std::string payload = close ? std::string(open + 1, size_t(close - open - 1)) : std::string(open + 1);
    const int64_t found = RefType_FromName(kind.c_str());
    if (found < 0) return;
    const uint32_t tag = uint32_t(found);
    const uint32_t family = tag >> 24;
    if (family == REFFAMILY_ASSET) {
        int32_t index = -1;
        int32_t assetKind = -1;
        const bool known =
            g_VMGameDataHooks.assetFind && g_VMGameDataHooks.assetFind(payload.c_str(), &index, &assetKind);
        const bool ok = known && uint32_t(assetKind) == (tag & 0xFFFFFF) && Ref_Exists(tag, index);
        *result = RValue_MakeRef(tag, ok ? index : -1);
    } else if (family == REFFAMILY_DS || family == REFFAMILY_RUNTIME || family == REFFAMILY_RESOURCE) {
        const long long index = std::strtoll(payload.c_str(), nullptr, 10);
        const bool fits = index >= INT32_MIN && index <= INT32_MAX;
        if (fits && Ref_Exists(tag, int32_t(index))) {
            *result = RValue_MakeRef(tag, int32_t(index));
        } else {
            *result = RValue_MakeRef(tag, tag == REFTAG_INSTANCE ? REF_INDEX_NO_INSTANCE : -1);
        }
    }
}

json_object* Json_ParseTree(const char* text, const char** error) {
    if (error) *error = nullptr;
    json_tokener* tok = json_tokener_new();
    if (!tok) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    json_object* tree = TokenerParse(tok, text ? text : "");
    const json_tokener_error code = json_tokener_get_error(tok);
    json_tokener_free(tok);
    if (code != json_tokener_success) {
        if (tree) json_object_put(tree);
        if (error) *error = json_tokener_error_desc(code);
        return nullptr;
    }
    return tree;
}

int32_t Json_DecodeToMap(const char* text) {
    json_object* tree = ParseLoose(text);
    if (!tree) return -1;
    const int32_t index = Json_ToMap(tree);
    json_object_put(tree);
    return index;
}

void Json_InstallHooks() { g_ObjectModelHooks.jsonFromValue = Json_FromValue; }

// ---- builtins: json_encode / json_decode (ds maps), json_stringify / json_parse

namespace {

void SetText(RValue& result, const char* text) {
    RValue_Free(&result);
    RValue_InitString(&result, text ? text : "");
    result.flags = 0;
}

int Flags(bool pretty) { return pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN; }

// The text of a conversion: a conversion that met the nesting cap is
// refused with an error naming the builtin; `none` (no JSON value) gives
// `nullText`.
void SetRendered(RValue& result, const char* text, bool none, const char* builtin, const char* nullText) {
    if (Json_NestingExceeded()) {
        SetText(result, "");
        Error_Raise("%s : nesting too deep", builtin);
        return;
    }
    SetText(result, none ? nullText : text);
}

// Renders and releases a tree (SetRendered's rules).
void RenderInto(RValue& result, json_object* tree, bool pretty, const char* builtin, const char* nullText) {
    const char* text = tree && !Json_NestingExceeded() ? json_object_to_json_string_ext(tree, Flags(pretty)) : nullptr;
    const std::string copy = text ? text : "";
    if (tree) json_object_put(tree);
    SetRendered(result, copy.c_str(), tree == nullptr, builtin, nullText);
}

// Sets the conversion state for one builtin call and restores the caller's
// (a filter may itself call json_stringify or json_parse).
class StateScope {
public:
    StateScope() : m_saved(g_JsonState) { Json_ResetNestingExceeded(); }
    ~StateScope() { g_JsonState = m_saved; }
    StateScope(const StateScope&) = delete;
    StateScope& operator=(const StateScope&) = delete;

private:
    JsonState m_saved;
};

}  // namespace

void F_JsonEncode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetText(result, "");
    if (argc < 1) return;
    const int32_t index = ZBGetInt32(args, 0);
    const bool pretty = argc > 1 && ZBGetBool(args, 1);
    {
        DsLockGuard lock;
        const DsMap* map = g_DsMaps.Get(index);
        if (!map) return;
        StateScope scope;
        g_JsonState.stringifyFilter = nullptr;
        std::string text;
        Json_ContainerEnter(map);
        Json_RenderMap(map, pretty, &text);
        Json_ContainerLeave();
        SetRendered(result, text.c_str(), false, "json_encode", "");
    }
}

void F_JsonDecode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_Free(&result);
    result = RValue_MakeRef(REFTAG_DS_MAP, -1);
    if (argc < 1) return;
    json_object* wrapper = nullptr;
    if (RValue_GetKind(&args[0]) == VALUE_STRING) {
        const char* text = RValue_GetStringText(&args[0]);
        json_tokener_error err = json_tokener_success;
        json_tokener* tok = json_tokener_new_ex(JSON_PARSE_DEPTH);
        json_object* tree = tok ? TokenerParse(tok, text) : nullptr;
        if (tok) {
            err = json_tokener_get_error(tok);
            json_tokener_free(tok);
        }
        if (tree && err != json_tokener_success) {
            json_object_put(tree);
            tree = nullptr;
        }
        if (tree && json_object_get_type(tree) == json_type_object) {
            wrapper = tree;
        } else {
            wrapper = json_object_new_object();
            json_object_object_add(wrapper, "default", tree ? tree : json_object_new_string(text));
        }
    } else {
        // Read first: a value that is no number raises its error before
        // anything is made.
        const double value = ZBGetReal(args, 0);
        wrapper = json_object_new_object();
        json_object_object_add(wrapper, "default", json_object_new_double(value));
    }
    const int32_t index = Json_ToMap(wrapper);
    json_object_put(wrapper);
    result = RValue_MakeRef(REFTAG_DS_MAP, index);
}

void F_JsonStringify(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        Error_Raise("json_stringify expects a parameter");
        return;
    }
    const bool pretty = argc > 1 && ZBGetBool(args, 1);
    StateScope scope;
    g_JsonState.stringifyFilter = argc > 2 ? &args[2] : nullptr;
    std::string text;
    bool none = false;
    if (Json_Render(&args[0], pretty, &text, &none)) {
        SetRendered(result, text.c_str(), none, "json_stringify", "null");
        return;
    }
    RenderInto(result, Json_FromValue(nullptr, &args[0]), pretty, "json_stringify", "null");
}

void F_JsonParse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_STRING) {
        Error_Raise("json_parse : expects a string argument");
        return;
    }
    StateScope scope;
    const bool filtered = argc > 1 && RValue_GetKind(&args[1]) != VALUE_UNDEFINED;
    g_JsonState.parseFilter = filtered ? &args[1] : nullptr;
    g_JsonState.keepSpecialStrings = argc > 2 && ZBGetBool(args, 2);
    RValue value;
    const bool ok = Json_Parse(&value, RValue_GetStringText(&args[0]));
    RValue_Free(&result);
    result = value;
    if (!ok) Error_Raise("JSON parse error : %s", Json_LastError());
}
