/*
 * Builds debug windows from script calls and draws them with ImGui. Views own sections and
 * sections own controls, all linked through DbgItem; a new control goes to the current section of
 * the current view, and default ones are made when none exists. The dbg_ builtins create the items
 * and return their addresses as handles, which are searched for in the lists before use. On each
 * draw a control evaluates its DbgRef, shows the value and writes a user's change back through the
 * same reference. Copy and Paste carry a section's values as JSON keyed by reference name.
 */
#include "overlay/DebugViews.h"

#include <imgui.h>
#include <json-c/json.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/Sprite.h"
#include "core/CoreServices.h"
#include "core/DebugOverlayState.h"
#include "core/RValue.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "library/files/Json.h"
#include "overlay/DebugOverlay.h"
#include "overlay/DebugRefs.h"
#include "platform/OsFacts.h"
#include "runtime/Async.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/NumberParse.h"
#include "vm/RefTypes.h"
#include "vm/ScriptExceptions.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/Switches.h"

// ---- Items ---------------------------------------------------------------------------------

struct DbgItem {
    // Each item takes the next number of a shared counter as its id; drawing pushes it on the
    // ImGui id stack, so items with equal labels stay distinct widgets.
    DbgItem();
    // Must stay virtual: sections, views and the delete builtin destroy items through a DbgItem
    // pointer, and drop-downs and sections free what they own in their destructors.
    virtual ~DbgItem() = default;
    virtual void Draw() = 0;
    // The JSON hooks do nothing by default, so a section can offer every item each key without
    // asking what it is.
    virtual void SaveJson(json_object*) {}
    virtual void LoadJson(const char*, json_object*) {}

    // An item has a single pair of links and can therefore be in one list at a time.
    DbgItem* next = nullptr;
    DbgItem* prev = nullptr;
    int32_t layout = 0;  // 0: label and widget cells; 1: full width
    int32_t id = 0;
    // Selects the bits of layout that matter when a section decides whether to switch between one
    // and two columns.
    int32_t layoutMask = 1;
};

namespace {

// Counts up and is not wound back on deletion, so a new item does not inherit the ImGui state of a
// deleted one.
int32_t g_itemIds = 0;
constexpr uint32_t kDebugViewBit = 256;
constexpr int32_t kWhole = INT32_MIN;

// The item's old links are overwritten, so it must not be in a list already. first changes only
// when the list was empty.
template <typename T>
void Append(T*& first, T*& last, T* item) {
    item->prev = last;
    item->next = nullptr;
    if (last) last->next = item;
    else first = item;
    last = item;
}

// Joins the neighbours, or moves first or last when the item stood at an end. The item keeps its
// old links; the callers here delete it right after.
template <typename T>
void Unlink(T*& first, T*& last, T* item) {
    if (item->prev) item->prev->next = item->next;
    else first = static_cast<T*>(item->next);
    if (item->next) item->next->prev = item->prev;
    else last = static_cast<T*>(item->prev);
}

// Creating a view, section or control brings the overlay up without a separate call. The bits are
// added to the flags and the others kept.
void ShowViews() { g_DebugOverlay.flags |= OVERLAY_SHOWN | kDebugViewBit; }

}  // namespace

DbgItem::DbgItem() : id(g_itemIds++) {}

struct DbgView;

// Owns its controls. open is the state the header starts in, not the one it has now, which ImGui
// keeps; view points back to the owner so a section handle is enough to find its view.
struct DbgSection final : DbgItem {
    std::string name;
    DbgItem* firstControl = nullptr;
    DbgItem* lastControl = nullptr;
    DbgView* view = nullptr;
    bool open = true;
    ~DbgSection() override {
        for (DbgItem* c = firstControl; c;) {
            // The link is read before the delete because it is part of the object being freed.
            DbgItem* next = c->next;
            delete c;
            c = next;
        }
    }
    void Draw() override;
};

// Owns its sections. currentSection receives new controls and may be null. visible and collapsed
// follow the window, while position and size are starting values; x and y both at -1 leave the
// placement to ImGui.
struct DbgView final : DbgItem {
    std::string name;
    bool visible = true;
    bool collapsed = false;
    int32_t x = -1, y = -1, width = 500, height = 400;
    DbgSection* firstSection = nullptr;
    DbgSection* lastSection = nullptr;
    DbgSection* currentSection = nullptr;
    ~DbgView() override {
        for (DbgItem* s = firstSection; s;) {
            DbgItem* next = s->next;
            delete s;
            s = next;
        }
    }
    // Append works on local copies of the list ends, so they must be written back or the view
    // would lose the section. The new section also becomes the target for controls made next.
    void AddSection(DbgSection* s) {
        DbgItem* f = firstSection;
        DbgItem* l = lastSection;
        Append(f, l, static_cast<DbgItem*>(s));
        firstSection = static_cast<DbgSection*>(f);
        lastSection = static_cast<DbgSection*>(l);
        s->view = this;
        currentSection = s;
    }
    void Draw() override;
};

namespace {

// The list owns the views. current is where new sections and controls go; it is null before the
// first view and after the last one is deleted.
struct ViewList {
    DbgView* first = nullptr;
    DbgView* last = nullptr;
    DbgView* current = nullptr;
};
ViewList g_views;

// Takes ownership of the view and makes it current, so sections created after it land in it.
void AddView(DbgView* v) {
    DbgItem* f = g_views.first;
    DbgItem* l = g_views.last;
    Append(f, l, static_cast<DbgItem*>(v));
    g_views.first = static_cast<DbgView*>(f);
    g_views.last = static_cast<DbgView*>(l);
    g_views.current = v;
}

// Made when a section or control arrives while no view is current, so a script may call dbg_slider
// without calling dbg_view first.
DbgView* DefaultView() {
    auto* v = new DbgView();
    v->name = "Default";
    AddView(v);
    return v;
}

void AddSectionToCurrent(DbgSection* s) {
    if (!g_views.current) DefaultView();
    g_views.current->AddSection(s);
}

// Takes ownership of the control. A missing view and a missing section are each filled in with one
// named "Default", after which the append has a valid target.
void AddControl(DbgItem* control) {
    if (!g_views.current) DefaultView();
    DbgView* v = g_views.current;
    if (!v->currentSection) {
        auto* s = new DbgSection();
        s->name = "Default";
        v->AddSection(s);
    }
    DbgSection* s = v->currentSection;
    Append(s->firstControl, s->lastControl, control);
    ShowViews();
}

// The address is compared and not read through, because it comes from a script and its view may
// have been deleted. Null means that no view in the list has it.
DbgView* FindView(const void* p) {
    for (DbgView* v = g_views.first; v; v = static_cast<DbgView*>(v->next))
        if (v == p) return v;
    return nullptr;
}

DbgSection* FindSection(const void* p) {
    for (DbgView* v = g_views.first; v; v = static_cast<DbgView*>(v->next))
        for (DbgSection* s = v->firstSection; s; s = static_cast<DbgSection*>(s->next))
            if (s == p) return s;
    return nullptr;
}

// Returns the owning section and not the control, because unlinking needs the ends of that
// section's list.
DbgSection* SectionOfControl(const void* p) {
    for (DbgView* v = g_views.first; v; v = static_cast<DbgView*>(v->next))
        for (DbgSection* s = v->firstSection; s; s = static_cast<DbgSection*>(s->next))
            for (DbgItem* c = s->firstControl; c; c = c->next)
                if (c == p) return s;
    return nullptr;
}

// Makes the handle that scripts store. It owns nothing: deleting the item leaves the handle
// behind, which is why the builtins look it up in the lists each time.
RValue PointerValue(void* p) {
    RValue v;
    v.bits = 0;
    v.ptr = p;
    v.flags = 0;
    v.kind = VALUE_PTR;
    return v;
}

void TextOf(const RValue* v, std::string* out) {
    out->clear();
    RValue_FormatText(*out, v);
}

// ---- Controls ------------------------------------------------------------------------------

// Writes a control's value through its reference. A value the variable
// refuses (a builtin variable's setter raising an error) is reported on the
// debug output, which the overlay's Log window shows, and the game goes on.
void AssignOrReport(const DbgRef* ref, const RValue* value) {
    try {
        VMNativeCatchScope guard;
        // The result is ignored, so a write to a place that can no longer be reached, such as a
        // variable of a destroyed owner, has no effect and no message.
        ref->Assign(value);
    } catch (const ScriptThrow& thrown) {
        const std::string message = DebugViews_ThrownMessage(thrown);
        Debug_Printf("Debug overlay: %s = %s\n", ref->name.c_str(), message.c_str());
    }
}

// Base of the controls that can show a script value. ref points at a record of the reference table
// and is not owned; it is null for a text made from a plain string.
struct DbgControl : DbgItem {
    std::string label;
    DbgRef* ref = nullptr;

    void SaveJson(json_object* object) override {
        if (!ref || !Saves()) return;
        RValue v;
        // A place that does not evaluate is left out of the JSON. The object takes over the new
        // JSON value, and a second control with the same reference name replaces the entry of the
        // first.
        if (ref->Evaluate(&v)) json_object_object_add(object, ref->name.c_str(), Json_FromValue(ref->name.c_str(), &v));
        RValue_Free(&v);
    }
    void LoadJson(const char* key, json_object* value) override {
        // Each control is offered every key and picks its own by name, so several controls on one
        // reference all take the value.
        if (!ref || !Saves() || ref->name != key) return;
        RValue v = RValue_MakeUndefined();
        Json_ToValue(&v, key, value);
        AssignOrReport(ref, &v);
        RValue_Free(&v);
    }
    // False for the watch, text, separator and button controls, which have nothing a paste should
    // write back.
    virtual bool Saves() const { return true; }
};

// A number, a bool or a text that reads as a number: what the number
// widgets convert without an error.
bool Numeric(const RValue* v) {
    switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_INT64: return true;
    case VALUE_STRING: {
        double d = 0;
        // Just the success of the conversion counts here; the widget converts the value again when
        // it needs the number.
        return String_ToReal(RValue_GetStringText(v), &d);
    }
    default: return false;
    }
}

// Label cell, then the widget cell with the evaluated value (disabled when
// the reference does not evaluate).
struct DbgTwoColumn : DbgControl {
    // The two NextColumn calls lead into the widget cell and back to the label cell of the next
    // row. Both run even without a reference, or the following rows would be shifted by a cell.
    void Draw() override {
        ImGui::TextUnformatted(label.c_str());
        ImGui::NextColumn();
        if (ref) {
            RValue v;
            const bool ok = ref->Evaluate(&v) && Accepts(&v);
            // The widget is still drawn, greyed out, when there is no usable value, so the row
            // keeps its place. Begin and end test the same flag and must stay paired.
            if (!ok) ImGui::BeginDisabled(true);
            // The section pushed the control's own id: a short label keeps
            // the widget's identity unique at a fraction of the hashing.
            RValue changed = RValue_MakeUndefined();
            if (Widget("##w", ok ? &v : nullptr, &changed)) AssignOrReport(ref, &changed);
            RValue_Free(&changed);
            if (!ok) ImGui::EndDisabled();
            RValue_Free(&v);
        }
        ImGui::NextColumn();
    }
    // Draws the widget for v (null: the reference did not evaluate or its
    // value is of a kind the widget does not show); true with *out set when
    // the user changed it.
    virtual bool Widget(const char* id, const RValue* v, RValue* out) = 0;
    // The value is of a kind the widget shows (a number widget on a text
    // that is not a number shows disabled rather than raising every frame).
    virtual bool Accepts(const RValue* v) const { return Numeric(v); }
};

// Replaces Draw as a whole, so neither Widget nor Accepts takes part: a value of any kind is shown
// as text, and nothing is written back.
struct DbgWatch final : DbgTwoColumn {
    bool Saves() const override { return false; }
    void Draw() override {
        ImGui::TextUnformatted(label.c_str());
        ImGui::NextColumn();
        RValue v;
        if (ref && ref->Evaluate(&v)) {
            std::string text;
            TextOf(&v, &text);
            ImGui::TextUnformatted(text.c_str());
        } else {
            ImGui::TextUnformatted("Unable to evaluate");
        }
        RValue_Free(&v);
        ImGui::NextColumn();
    }
    bool Widget(const char*, const RValue*, RValue*) override { return false; }
};

// The text a text or separator shows: its reference's value, or its label.
std::string ShownText(DbgControl& c) {
    if (!c.ref) return c.label;
    RValue v;
    // This text stays when the reference does not evaluate; otherwise TextOf replaces it.
    std::string text = "Unable to evaluate";
    if (c.ref->Evaluate(&v)) TextOf(&v, &text);
    RValue_Free(&v);
    return text;
}

struct DbgText final : DbgControl {
    // Layout 1 makes the section draw the text across the full width instead of in a label cell.
    DbgText() { layout = 1; }
    bool Saves() const override { return false; }
    void Draw() override {
        const std::string text = ShownText(*this);
        // Unformatted output leaves percent signs in script text alone, and the explicit end keeps
        // an embedded zero byte from cutting it short.
        ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
    }
};

// The kit has no text separator: the text, aligned within the line, then a
// separator below it.
struct DbgTextSeparator final : DbgControl {
    // The share of the spare width put before the text: 0 is left, 0.5 centred and 1 right.
    float align = 0;
    DbgTextSeparator() { layout = 1; }
    bool Saves() const override { return false; }
    void Draw() override {
        const std::string text = ShownText(*this);
        const float width = ImGui::GetContentRegionAvail().x;
        const float textWidth = ImGui::CalcTextSize(text.c_str()).x;
        // With 300 units available, a text 100 wide and align 0.5 the cursor moves (300 - 100) *
        // 0.5 = 100 to the right. A text wider than the line starts at its left edge.
        if (align > 0 && width > textWidth) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - textWidth) * align);
        ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
        ImGui::Separator();
    }
};

// The null case serves the disabled widget, which then shows 0.
double RealOf(const RValue* v) { return v ? RValue_ToReal(v) : 0.0; }

// The kit's sliders take limits within half of their type's range: wider
// limits (the defaults of the builtins among them) are held to that.
constexpr int32_t kSliderIntLimit = INT32_MAX / 2;
constexpr float kSliderFloatLimit = FLT_MAX / 2;
// Holds a limit within -1073741823 to 1073741823, which is INT32_MAX / 2 on either side.
int32_t SliderInt(int32_t v) { return std::clamp(v, -kSliderIntLimit, kSliderIntLimit); }
// The clamp is done in double before the conversion, because a double outside the range of float
// has no defined float value. Clamping would let NaN through, so it is turned into 0 first.
float SliderFloat(double v) {
    return std::isnan(v) ? 0.0f : float(std::clamp(v, double(-kSliderFloatLimit), double(kSliderFloatLimit)));
}

// A negative step, the default, gives a continuous slider; a step of 0 or more selects the stepped
// form. DbgSliderInt inherits the limits and Steps.
struct DbgSlider : DbgTwoColumn {
    double min = 0, max = 0, step = -1;
    bool Widget(const char* id, const RValue* v, RValue* out) override {
        float f = float(RealOf(v));
        if (step >= 0) {
            char text[64];
            std::snprintf(text, sizeof text, "%.3f", double(f));
            // The stepped slider moves over step numbers from 0 to n. With min 0, max 10 and step
            // 2.5 a value of 5 gives i = 2 and n = 4, and dragging to 3 writes 7.5. The real value
            // is formatted beforehand and passed as the format text, so the user sees 5.000 and
            // not 2. n needs SliderInt because Steps allows counts up to 2e9, beyond the slider's
            // limit.
            int32_t i = Steps(f - min), n = SliderInt(Steps(max - min));
            if (!ImGui::SliderScalar(id, ImGuiDataType_S32, &i, &kZero, &n, text)) return false;
            *out = RValue_MakeReal(double(float(i * step + min)));
            return true;
        }
        // Without limits from the script the lower one narrows to 0 and the upper one is held to
        // half of FLT_MAX.
        float lo = SliderFloat(min), hi = SliderFloat(max);
        if (!ImGui::SliderScalar(id, ImGuiDataType_Float, &f, &lo, &hi, "%.3f")) return false;
        *out = RValue_MakeReal(f);
        return true;
    }
    // Whole steps in a span; a step of 0 or a span that is not finite gives 0.
    int32_t Steps(double span) const {
        // The bounds keep the cast to int32_t within range. Without a maximum, a step of 1 would
        // ask for about 1.8e308 steps; that gives 0, and the slider has the single position min.
        const double q = step > 0 ? span / step : 0;
        return std::isfinite(q) && q > -2e9 && q < 2e9 ? int32_t(q) : 0;
    }
    // SliderScalar takes its limits by address, so the lower end of the step range needs an
    // object.
    static constexpr int32_t kZero = 0;
};

// NaN gives 0, and values beyond the type stop at its ends: 3e9 becomes INT32_MAX. The rest is cut
// toward zero, so -2.7 gives -2.
int32_t ClampToInt(double d) {
    if (!(d == d)) return 0;
    return d <= -2147483648.0 ? INT32_MIN : d >= 2147483647.0 ? INT32_MAX : int32_t(d);
}

struct DbgSliderInt final : DbgSlider {
    bool Widget(const char* id, const RValue* v, RValue* out) override {
        int32_t k = v ? RValue_ToInt32(v) : 0;
        if (step >= 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%d", k);
            // Works in step numbers like the base class, but the minimum and the offset are each
            // cut to whole numbers before they are added: with min 10 and step 2.5, position 3
            // gives 10 + 7 = 17.
            int32_t i = Steps(double(k) - min), n = SliderInt(Steps(max - min));
            if (!ImGui::SliderScalar(id, ImGuiDataType_S32, &i, &kZero, &n, text)) return false;
            *out = RValue_MakeReal(double(ClampToInt(min)) + double(ClampToInt(i * step)));
            return true;
        }
        // The default limits become 0 and INT32_MAX here, and SliderInt lowers the latter to
        // 1073741823.
        int32_t lo = SliderInt(ClampToInt(min)), hi = SliderInt(ClampToInt(max));
        if (!ImGui::SliderScalar(id, ImGuiDataType_S32, &k, &lo, &hi, "%d")) return false;
        *out = RValue_MakeReal(k);
        return true;
    }
};

// Holds either values or numbers, parallel to labels, while the other vector stays empty. An empty
// values vector is the sign of the text form throughout this class.
struct DbgDropDown final : DbgTwoColumn {
    std::vector<std::string> labels;
    std::vector<RValue> values;    // the array form
    std::vector<int64_t> numbers;  // the text form
    // The entries in values belong to the control and are released with it.
    ~DbgDropDown() override {
        for (RValue& v : values) RValue_Free(&v);
    }
    // The array form compares values of any kind, whereas the text form converts the variable to a
    // number and so needs one that reads as such.
    bool Accepts(const RValue* v) const override { return !values.empty() || Numeric(v); }
    bool Widget(const char* id, const RValue* v, RValue* out) override {
        const int32_t count = int32_t(labels.size());
        // A value that matches no entry, or none at all, shows the first one. The variable is not
        // changed by that; it is written when the user picks an entry.
        int32_t c = 0;
        if (v) {
            for (int32_t i = 0; i < count; ++i) {
                // The text form compares numbers exactly, the array form uses the VM's comparison
                // with its epsilon. With duplicates the first match is shown.
                const bool same = values.empty() ? double(numbers[size_t(i)]) == RValue_ToReal(v)
                                                 : RValue_Compare(&values[size_t(i)], v, g_VMCompareEpsilon) == 0;
                if (same) {
                    c = i;
                    break;
                }
            }
        }
        std::vector<const char*> items;
        items.resize(size_t(count));
        // Combo wants plain C strings. These point into labels, which does not change while the
        // combo is drawn.
        for (int32_t i = 0; i < count; ++i) items[size_t(i)] = labels[size_t(i)].c_str();
        // The 4 is the number of entries the popup shows before it scrolls. The range test guards
        // the two index operations below.
        if (!ImGui::Combo(id, &c, items.data(), count, 4) || c < 0 || c >= count) return false;
        if (values.empty()) *out = RValue_MakeReal(double(numbers[size_t(c)]));
        else RValue_Assign(out, &values[size_t(c)]);
        return true;
    }
};

struct DbgCheckbox final : DbgTwoColumn {
    bool state = false;
    bool Widget(const char* id, const RValue* v, RValue* out) override {
        // Reloaded from the variable on every draw, so a change made by the game shows at once.
        state = v ? RValue_ToBool(v) : false;
        if (!ImGui::Checkbox(id, &state)) return false;
        *out = RValue_MakeBool(state);
        return true;
    }
};

struct DbgColour final : DbgTwoColumn {
    bool Widget(const char* id, const RValue* v, RValue* out) override {
        // The word has red in the low byte, then green, blue and alpha on top. Without a value the
        // widget shows opaque white.
        const uint32_t c = v ? uint32_t(RValue_ToInt32(v)) : 0xFFFFFFFFu;
        float rgba[4] = {float(c & 255) / 255.0f, float((c >> 8) & 255) / 255.0f, float((c >> 16) & 255) / 255.0f,
                         float(c >> 24) / 255.0f};
        // The picker hides alpha and leaves rgba[3] as it came, and the loop below packs it back
        // into the word.
        if (!ImGui::ColorEdit4(id, rgba, ImGuiColorEditFlags_NoAlpha)) return false;
        int64_t word = 0;
        // Each part is cut, not rounded: 0.5 gives 127. The sum is built in 64 bits so that an
        // alpha of 255 does not make it negative: opaque red is 4278190335.
        for (int32_t i = 0; i < 4; ++i) word += int64_t(int64_t(rgba[i] * 255.0f) & 255) << (8 * i);
        *out = RValue_MakeInt64(word);
        return true;
    }
};

struct DbgTextInput final : DbgTwoColumn {
    bool Accepts(const RValue*) const override { return true; }
    char buffer[1024] = {};
    int32_t valueKind = 1;  // 1 string, 2 int64, 3 real
    bool Widget(const char* id, const RValue* v, RValue* out) override {
        // Shown in the disabled field when the reference gives no value.
        std::string text = "0";
        if (v) {
            if (RValue_GetKind(v) == VALUE_UNSET) text = "unset";
            else TextOf(v, &text);
        }
        // The buffer is refilled from the variable on each draw, cut to 1023 bytes. While the
        // field is being edited ImGui works on its own copy, so this does not undo the typing.
        std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
        if (!ImGui::InputText(id, buffer, sizeof buffer - 1)) return false;
        // The type written back comes from valueKind and not from the variable's present type, so
        // a real field turns a variable that held text into a number.
        if (valueKind == 2) {
            int64_t n = 0;
            String_ToInt64(buffer, &n);
            *out = RValue_MakeInt64(n);
        } else if (valueKind == 3) {
            double d = 0;
            String_ToReal(buffer, &d);
            *out = RValue_MakeReal(d);
        } else {
            RValue_SetString(out, buffer);
        }
        return true;
    }
};

// The callback is read through the reference on every draw, so assigning another function to the
// variable redirects the button, and a value that is not callable greys it out.
struct DbgButton final : DbgControl {
    int32_t width = 150, height = 25;
    DbgButton() { layout = 1; }
    bool Saves() const override { return false; }
    void Draw() override {
        RValue v;
        const bool callable = ref && ref->Evaluate(&v) && RValue_IsCallable(&v);
        ImGui::BeginDisabled(!callable);
        // The callback is queued here, not run in the middle of drawing.
        if (ImGui::Button(label.c_str(), ImVec2(float(width), float(height))) && callable)
            Async_QueueDebugViewCallback(&v);
        ImGui::EndDisabled();
        RValue_Free(&v);
    }
};

// A sprite frame: the sprite of a sprite index with its frame count, the
// frame's texture page entry and the page's texture; false when the index
// names no sprite with frames, or the frame none.
struct SpriteFrame {
    // These pointers are borrowed from the sprite and texture tables for one draw and must not be
    // kept, as the frame is looked up anew each time.
    const CSprite* sprite = nullptr;
    const TexturePageEntry* entry = nullptr;
    CTexture* texture = nullptr;
    int32_t frame = 0, count = 0;
};
bool FindFrame(int32_t spriteIndex, int32_t frame, SpriteFrame* out) {
    const CSprite* sprite = Sprite_Get(spriteIndex);
    if (!sprite || sprite->m_numFrames <= 0) return false;
    out->sprite = sprite;
    out->count = sprite->m_numFrames;
    // Frames past the end wrap round: frame 5 of a sprite with 4 frames shows frame 1. A negative
    // frame keeps its sign in C++, so -1 stays -1 and is refused by the next test.
    out->frame = frame % out->count;
    if (out->frame < 0 || size_t(out->frame) >= sprite->m_tpes.size()) return false;
    out->entry = sprite->m_tpes[size_t(out->frame)];
    // An entry or texture that is missing still gives true, so that a caller can print the name
    // and frame; callers test both pointers before drawing.
    out->texture = out->entry ? TexturePage_GetTexture(out->entry->texture) : nullptr;
    return true;
}

// The display size: the given width (else the cropped width) and height
// (else the cropped height in proportion).
ImVec2 DisplaySize(const TexturePageEntry& e, int32_t width, int32_t height) {
    // A size of 0 or less counts as not given. For a 64 x 32 crop a width of 100 alone gives
    // trunc(32 * 100 / 64) = 50 for the height; the crop_width test avoids a division by zero.
    const float W = width > 0 ? float(width) : float(e.crop_width);
    const float H =
        height > 0 ? float(height) : (e.crop_width > 0 ? std::trunc(float(e.crop_height) * W / e.crop_width) : 0);
    return ImVec2(W, H);
}

// ref holds the sprite index and frameRef the frame number. The control displays them and offers
// no editing, but both references take part in Copy and Paste, which is why the JSON methods are
// extended.
struct DbgSprite : DbgTwoColumn {
    DbgRef* frameRef = nullptr;
    int32_t width = -1, height = -1;
    void SaveJson(json_object* object) override {
        DbgTwoColumn::SaveJson(object);
        SaveRef(frameRef, object);
    }
    void LoadJson(const char* key, json_object* value) override {
        DbgTwoColumn::LoadJson(key, value);
        if (frameRef && frameRef->name == key) {
            RValue v = RValue_MakeUndefined();
            Json_ToValue(&v, key, value);
            AssignOrReport(frameRef, &v);
            RValue_Free(&v);
        }
    }
    // Does for the second reference what DbgControl::SaveJson does for the first; a null reference
    // or one that does not evaluate adds nothing.
    static void SaveRef(DbgRef* r, json_object* object) {
        RValue v;
        if (r && r->Evaluate(&v)) json_object_object_add(object, r->name.c_str(), Json_FromValue(r->name.c_str(), &v));
        RValue_Free(&v);
    }
    bool Widget(const char*, const RValue* v, RValue*) override {
        RValue f;
        SpriteFrame sf;
        // If any link in this chain fails the cell stays empty, and the freed value f is then
        // whatever the chain had reached.
        if (v && frameRef && frameRef->Evaluate(&f) && Numeric(&f) &&
            FindFrame(RValue_ToInt32(v), RValue_ToInt32(&f), &sf)) {
            ImGui::Text("%s - frame %d/%d", sf.sprite->m_name ? sf.sprite->m_name : "", sf.frame, sf.count);
            if (sf.entry && sf.texture && sf.texture->width > 0 && sf.texture->height > 0) {
                const TexturePageEntry& e = *sf.entry;
                const ImVec2 size = DisplaySize(e, width, height);
                // The size of one texel in texture coordinates: on a page 1024 wide, an entry at x
                // 256 starts at 0.25.
                const float tu = 1.0f / float(sf.texture->width), tv = 1.0f / float(sf.texture->height);
                const ImVec2 p = ImGui::GetCursorPos();
                // The page holds the cropped image, so the crop's offset within the sprite is
                // added to the cursor before drawing.
                ImGui::SetCursorPos(ImVec2(p.x + e.x_offset, p.y + e.y_offset));
                ImGui::Image(static_cast<ImTextureID>(sf.texture), size, ImVec2(e.x * tu, e.y * tv),
                             ImVec2((e.x + e.crop_width) * tu, (e.y + e.crop_height) * tv));
                // Continues from the saved position plus the size, so the offset does not push the
                // next item further along.
                ImGui::SetCursorPos(ImVec2(p.x + size.x, p.y + size.y));
            }
        }
        RValue_Free(&f);
        return false;
    }
};

// Replaces the two-column Draw with a picture that can be clicked. It inherits the sprite and
// frame references with their saving, and callbackRef is left out of the JSON.
struct DbgSpriteButton final : DbgSprite {
    DbgRef* callbackRef = nullptr;
    int32_t regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
    uint32_t backgroundColour = 0xFF000000u, tintColour = 0xFFFFFFFFu;
    void Draw() override {
        RValue cb, sprite, frame;
        // The values are evaluated in turn and the chain stops at the first that fails. All three
        // are freed at the end, since cb is still needed when a press is queued.
        const bool callable = callbackRef && callbackRef->Evaluate(&cb) && RValue_IsCallable(&cb);
        const bool ready = callable && ref && ref->Evaluate(&sprite) && Numeric(&sprite) && frameRef &&
                           frameRef->Evaluate(&frame) && Numeric(&frame);
        SpriteFrame sf;
        ImGui::BeginDisabled(!ready);
        if (ready && FindFrame(RValue_ToInt32(&sprite), RValue_ToInt32(&frame), &sf) && sf.entry && sf.texture &&
            sf.texture->width > 0 && sf.texture->height > 0) {
            const TexturePageEntry& e = *sf.entry;
            const ImVec2 size = DisplaySize(e, width, height);
            const int32_t cw = e.crop_width, ch = e.crop_height;
            const int32_t rx = regionX, ry = regionY;
            // A region size of 0 or less takes the whole crop, then the region is cut at the
            // crop's edge: with a crop 32 wide, regionX 8 and no width, 8 + 32 exceeds 32 and rw
            // becomes 24.
            int32_t rw = regionWidth > 0 ? regionWidth : cw, rh = regionHeight > 0 ? regionHeight : ch;
            if (rx + rw > cw) rw = cw - rx;
            if (ry + rh > ch) rh = ch - ry;
            const float tu = 1.0f / float(sf.texture->width), tv = 1.0f / float(sf.texture->height);
            const ImVec2 p = ImGui::GetCursorPos();
            // The button is moved by the region's offset as well as the crop's; a region offset
            // beyond the crop size is not added.
            ImGui::SetCursorPos(ImVec2(p.x + e.x_offset + (rx <= cw ? rx : 0), p.y + e.y_offset + (ry <= ch ? ry : 0)));
            // This form of ImageButton derives its id from the texture, and sprites often share a
            // page; the label, built from the control's address, sets the button apart.
            ImGui::PushID(label.c_str());
            const bool pressed = ImGui::ImageButton(
                static_cast<ImTextureID>(sf.texture), size, ImVec2((e.x + rx) * tu, (e.y + ry) * tv),
                ImVec2((e.x + rx + rw) * tu, (e.y + ry + rh) * tv), 0, Unpack(backgroundColour), Unpack(tintColour));
            ImGui::PopID();
            if (pressed) Async_QueueDebugViewCallback(&cb);
            ImGui::SetCursorPos(ImVec2(p.x + size.x, p.y + size.y));
        }
        ImGui::EndDisabled();
        RValue_Free(&cb);
        RValue_Free(&sprite);
        RValue_Free(&frame);
    }
    // Red is the low byte and alpha the top one, so 0xFF000000 gives (0, 0, 0, 1), opaque black.
    static ImVec4 Unpack(uint32_t c) {
        return ImVec4(float(c & 255) / 255, float((c >> 8) & 255) / 255, float((c >> 16) & 255) / 255,
                      float(c >> 24) / 255);
    }
};

struct DbgSameLine final : DbgItem {
    // Layout 1 matches buttons and texts, so placing this between two of them causes no column
    // change that would break the line.
    DbgSameLine() { layout = 1; }
    // The -1 asks for the style's normal spacing.
    void Draw() override { ImGui::SameLine(0, -1); }
};

}  // namespace

void DbgView::Draw() {
    // The SetNextWindow calls apply to the Begin that follows them, so they have to come before
    // it.
    ImGui::SetNextWindowBgAlpha(g_DebugOverlay.alpha);
    // Position and size are applied once, after which the user may move and resize the window. A
    // single coordinate other than -1 is enough to place it.
    if (x != -1 || y != -1) ImGui::SetNextWindowPos(ImVec2(float(x), float(y)), ImGuiCond_Once, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(float(width), float(height)), ImGuiCond_Once);
    // The state stored at the end of the previous draw is applied each time, so the collapsed
    // field is what decides.
    ImGui::SetNextWindowCollapsed(collapsed, ImGuiCond_Always);
    if (!visible) return;
    char title[256];
    // ImGui shows the part before "##" and uses all of it as the id, so two views of one name get
    // separate windows. The name is cut to 200 bytes so that the address still fits in the buffer.
    std::snprintf(title, sizeof title, "%.200s##%p", name.c_str(), static_cast<void*>(this));
    // The window's close button clears visible through the pointer. End has to be called even when
    // Begin returns false.
    if (ImGui::Begin(title, &visible)) {
        ImGui::BeginChild("##Sections", ImVec2(0, 0), false, 0);
        for (DbgSection* s = firstSection; s; s = static_cast<DbgSection*>(s->next)) {
            ImGui::PushID(s->id);
            s->Draw();
            ImGui::PopID();
        }
        ImGui::EndChild();
    }
    // Has to be asked before End, while this window is still the current one.
    collapsed = ImGui::IsWindowCollapsed();
    ImGui::End();
}

void DbgSection::Draw() {
    // Lets the Copy and Paste buttons, drawn on top of the header, receive their clicks.
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_AllowItemOverlap;
    if (open) flags |= ImGuiTreeNodeFlags_DefaultOpen;
    const bool shown = ImGui::CollapsingHeader(name.c_str(), flags);
    const float right = ImGui::GetWindowContentRegionMax().x;
    // The buttons are 60 wide: Copy runs from right - 122 to right - 62 and Paste from right - 60
    // to the edge, a gap of 2. Both come before the test of shown, so they also work on a closed
    // section.
    ImGui::SameLine(right - 122);
    if (ImGui::Button("Copy##foo", ImVec2(60, 20))) DebugViews_CopySection(this);
    ImGui::SameLine(right - 60);
    if (ImGui::Button("Paste##foo", ImVec2(60, 20)) && Clipboard_HasText()) {
        const std::string text = Clipboard_GetText();
        DebugViews_PasteSection(this, text.c_str());
    }
    if (!shown) return;
    // Starts as full width, because no columns are active yet: a first control with layout 0 then
    // switches to two columns, and one with layout 1 needs no call.
    int32_t previous = layoutMask;
    for (DbgItem* c = firstControl; c; c = c->next) {
        ImGui::PushID(c->id);
        // Columns is called just when the layout changes. For two sliders and a button, the first
        // slider sets 2 columns, the second changes nothing and the button goes back to 1.
        if ((c->layout ^ previous) & layoutMask) ImGui::Columns((c->layout & layoutMask) ? 1 : 2, nullptr, true);
        previous = c->layout;
        c->Draw();
        ImGui::PopID();
    }
    // Ends any columns left open by the last control, so the next section's header spans the
    // window again.
    ImGui::Columns(1);
}

// Each control adds its own entry; those without a value to save add nothing. If the JSON object
// cannot be made the clipboard gets "null".
void DebugViews_CopySection(DbgSection* section) {
    json_object* object = json_object_new_object();
    std::string text = "null";
    if (object) {
        for (DbgItem* c = section->firstControl; c; c = c->next) c->SaveJson(object);
        // The returned text belongs to the JSON object, so it is copied into a string before the
        // object is released.
        text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY);
    }
    Clipboard_SetText(text);
    if (object) json_object_put(object);
}

// Applies the keys that match a control's reference name and ignores the others; controls without
// a key keep their value. Text that gives no tree, or one that is not an object at the top,
// changes nothing.
void DebugViews_PasteSection(DbgSection* section, const char* text) {
    if (!text) return;
    json_object* tree = Json_ParseTree(text, nullptr);
    if (!tree) return;
    if (json_object_is_type(tree, json_type_object)) {
        json_object_object_foreach(tree, key, value) {
            for (DbgItem* c = section->firstControl; c; c = c->next) c->LoadJson(key, value);
        }
    }
    // Releases the whole tree, including the values handed to LoadJson, so a control must not keep
    // the pointer.
    json_object_put(tree);
}

std::string DebugViews_ThrownMessage(const ScriptThrow& thrown) {
    const RValue* e = thrown.Value();
    // A thrown struct is reported by its "message" member; any other value, or a struct without
    // that member, is formatted as it is.
    const RValue* m = RValue_GetKind(e) == VALUE_OBJECT && e->obj ? e->obj->FindMember("message") : nullptr;
    std::string text;
    RValue_FormatText(text, m ? m : e);
    return text;
}

// Hidden views are visited too, and their own Draw leaves before opening a window.
void DebugViews_Draw() {
    for (DbgView* v = g_views.first; v; v = static_cast<DbgView*>(v->next)) v->Draw();
}

// Each view gets a ticked entry that toggles visible, which is how a window closed with its own
// button can be brought back. The pushed id keeps views of the same name apart.
void DebugViews_MenuItems() {
    for (DbgView* v = g_views.first; v; v = static_cast<DbgView*>(v->next)) {
        ImGui::PushID(v->id);
        if (ImGui::MenuItem(v->name.c_str(), nullptr, v->visible)) v->visible = !v->visible;
        ImGui::PopID();
    }
}

// ---- Builtins ------------------------------------------------------------------------------

namespace {

// An undefined argument counts as absent, so a script can skip one: dbg_view("A", true, undefined,
// 50) sets y and leaves x at -1.
bool Given(int argc, const RValue* args, int i) { return argc > i && RValue_GetKind(&args[i]) != VALUE_UNDEFINED; }
// Must hold before args[0].ptr is read, as the handle builtins do.
bool IsPointer(int argc, const RValue* args) { return argc >= 1 && RValue_GetKind(&args[0]) == VALUE_PTR; }

void F_DbgView(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Owned here until added: an argument that raises an error frees it.
    auto made = std::make_unique<DbgView>();
    DbgView* v = made.get();
    v->name = argc > 0 ? ZBGetString(args, 0) : "";
    v->visible = argc > 1 ? ZBGetBool(args, 1) : true;
    if (Given(argc, args, 2)) v->x = ZBGetInt32(args, 2);
    if (Given(argc, args, 3)) v->y = ZBGetInt32(args, 3);
    if (Given(argc, args, 4)) v->width = ZBGetInt32(args, 4);
    if (Given(argc, args, 5)) v->height = ZBGetInt32(args, 5);
    // The view joins the list once all arguments are read, so a half-configured one is not drawn.
    // v stays valid after release because the list now owns the object.
    AddView(made.release());
    ShowViews();
    result = PointerValue(v);
}

void F_DbgSection(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    auto made = std::make_unique<DbgSection>();
    DbgSection* s = made.get();
    s->name = argc > 0 ? ZBGetString(args, 0) : "";
    s->open = Given(argc, args, 1) ? ZBGetBool(args, 1) : true;
    // Puts the section at the end of the current view, making a default view if needed, and
    // directs later controls to it.
    AddSectionToCurrent(made.release());
    ShowViews();
    result = PointerValue(s);
}

void F_DbgSetView(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DbgView* v = IsPointer(argc, args) ? FindView(args[0].ptr) : nullptr;
    // A handle that is not found leaves the current view as it was and returns false.
    if (v) g_views.current = v;
    result = RValue_MakeBool(v != nullptr);
}

void F_DbgSetSection(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DbgSection* s = IsPointer(argc, args) ? FindSection(args[0].ptr) : nullptr;
    if (s) {
        // The owning view is made current as well, since AddControl goes through the view to find
        // the section.
        g_views.current = s->view;
        s->view->currentSection = s;
    }
    result = RValue_MakeBool(s != nullptr);
}

void F_DbgViewDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DbgView* v = IsPointer(argc, args) ? FindView(args[0].ptr) : nullptr;
    if (v) {
        // Moves current to the next view, or else the previous one, while v's links are still
        // intact. With no neighbour it becomes null, and the next control makes a default view.
        if (g_views.current == v) g_views.current = static_cast<DbgView*>(v->next ? v->next : v->prev);
        DbgItem* f = g_views.first;
        DbgItem* l = g_views.last;
        Unlink(f, l, static_cast<DbgItem*>(v));
        // The ends were changed in local copies; without writing them back the list could still
        // point at the view deleted below.
        g_views.first = static_cast<DbgView*>(f);
        g_views.last = static_cast<DbgView*>(l);
        delete v;
    }
    result = RValue_MakeBool(v != nullptr);
}

void F_DbgSectionDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DbgSection* s = IsPointer(argc, args) ? FindSection(args[0].ptr) : nullptr;
    if (s) {
        DbgView* v = s->view;
        // As with views, the current mark passes to a neighbour before the unlinking. A null
        // result makes the next control create a "Default" section.
        if (v->currentSection == s) v->currentSection = static_cast<DbgSection*>(s->next ? s->next : s->prev);
        DbgItem* f = v->firstSection;
        DbgItem* l = v->lastSection;
        Unlink(f, l, static_cast<DbgItem*>(s));
        v->firstSection = static_cast<DbgSection*>(f);
        v->lastSection = static_cast<DbgSection*>(l);
        delete s;
    }
    result = RValue_MakeBool(s != nullptr);
}

void F_DbgControlDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    DbgSection* s = IsPointer(argc, args) ? SectionOfControl(args[0].ptr) : nullptr;
    if (s) {
        // The cast follows a successful search, so the address is known to be that of a control in
        // this section.
        auto* c = static_cast<DbgItem*>(args[0].ptr);
        Unlink(s->firstControl, s->lastControl, c);
        delete c;
    }
    result = RValue_MakeBool(false);
}

void F_DbgViewExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeBool(IsPointer(argc, args) && FindView(args[0].ptr));
}
void F_DbgSectionExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeBool(IsPointer(argc, args) && FindSection(args[0].ptr));
}
void F_DbgControlExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeBool(IsPointer(argc, args) && SectionOfControl(args[0].ptr));
}

// Reads one reference argument (a "dbgref" at args[index]); -1 for an item
// to skip, the table's count or more for one that makes no control.
int32_t RefSlot(const RValue* args, int32_t index, int32_t position) {
    const int32_t slot = ZBGetRef(args, index, REFTAG_DBGREF, false);
    // The limit is the capacity, not the number of records: with 3 records and a capacity of 15,
    // slot 9 passes here and DbgRef_At then gives null, which callers handle themselves.
    if (slot < 0 || slot >= DbgRef_Capacity()) {
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_CurrentName(),
                    position, "dbgref", slot, DbgRef_Capacity());
        return -1;
    }
    return slot;
}

// Calls make(ref) for each reference of the first argument (one "dbgref" or
// an array of them); the result is a pointer to the control made last.
template <typename Make>
void ForEachRef(RValue& result, RValue* args, Make&& make) {
    // Handles a single reference. position is the number shown in an error text, counted from 1.
    auto one = [&](const RValue* list, int32_t index, int32_t position) {
        const int32_t slot = RefSlot(list, index, position);
        if (slot < 0) return;
        DbgRef* ref = DbgRef_At(slot);
        if (!ref) {
            result = PointerValue(nullptr);
            return;
        }
        DbgItem* item = make(ref);
        // Controls are added one at a time, so those made before a bad array item remain in the
        // section.
        AddControl(item);
        result = PointerValue(item);
    };
    if (RValue_GetKind(&args[0]) == VALUE_ARRAY) {
        const ValueArray* array = args[0].arr;
        const int32_t n = array ? array->length : 0;
        for (int32_t i = 0; i < n; ++i) one(array->values, i, i + 1);
    } else {
        one(args, 0, 1);
    }
}

std::string LabelOr(int argc, const RValue* args, int i, const DbgRef* ref) {
    // Without a label the control shows the reference's name, for example "hp@2" for element 2 of
    // hp.
    return Given(argc, args, i) ? ZBGetString(args, i) : ref->name;
}

template <typename T>
void MakeSimple(RValue& result, int argc, RValue* args, int labelArg) {
    if (argc < 1) return;
    // A given label is used for every control of an array, while without one each takes the name
    // of its own reference.
    ForEachRef(result, args, [&](DbgRef* ref) {
        auto* c = new T();
        c->ref = ref;
        c->label = LabelOr(argc, args, labelArg, ref);
        return c;
    });
}

void F_DbgWatch(RValue& r, CInstance*, CInstance*, int argc, RValue* args) { MakeSimple<DbgWatch>(r, argc, args, 1); }
void F_DbgCheckbox(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    MakeSimple<DbgCheckbox>(r, argc, args, 1);
}
void F_DbgColour(RValue& r, CInstance*, CInstance*, int argc, RValue* args) { MakeSimple<DbgColour>(r, argc, args, 1); }

// Tells a text that follows a reference from one given as a plain string.
bool IsRefOrArray(const RValue* v) {
    const int32_t k = RValue_GetKind(v);
    return k == VALUE_REF || k == VALUE_ARRAY;
}

template <typename T>
void MakeText(RValue& result, int argc, RValue* args, float align) {
    if (argc < 1) return;
    if (!IsRefOrArray(&args[0])) {
        const char* text = ZBGetString(args, 0);
        if (!text) return;
        // A literal text has no reference, so ShownText falls back to the label.
        auto* c = new T();
        c->label = text;
        // The compile-time test is needed because DbgText has no align member.
        if constexpr (std::is_same_v<T, DbgTextSeparator>) c->align = align;
        AddControl(c);
        result = PointerValue(c);
        return;
    }
    ForEachRef(result, args, [&](DbgRef* ref) {
        auto* c = new T();
        c->ref = ref;
        c->label = ref->name;
        if constexpr (std::is_same_v<T, DbgTextSeparator>) c->align = align;
        return c;
    });
}

void F_DbgText(RValue& r, CInstance*, CInstance*, int argc, RValue* args) { MakeText<DbgText>(r, argc, args, 0); }
void F_DbgTextSeparator(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t a = Given(argc, args, 1) ? ZBGetInt32(args, 1) : 0;
    // Maps 1 to centred and 2 to right; any other number gives left.
    MakeText<DbgTextSeparator>(r, argc, args, a == 1 ? 0.5f : a == 2 ? 1.0f : 0.0f);
}

template <typename T>
void MakeSlider(RValue& result, int argc, RValue* args) {
    if (argc < 1) return;
    // The limits and step are read before any control is made. The default minimum is the smallest
    // positive normal double, not the most negative one, so a slider without limits starts at
    // practically 0. The label is argument 3, between the maximum and the step.
    const double min = Given(argc, args, 1) ? ZBGetReal(args, 1) : 2.2250738585072014e-308;
    const double max = Given(argc, args, 2) ? ZBGetReal(args, 2) : 1.7976931348623157e308;
    const double step = Given(argc, args, 4) ? ZBGetReal(args, 4) : -1;
    ForEachRef(result, args, [&](DbgRef* ref) {
        auto* c = new T();
        c->ref = ref;
        c->label = LabelOr(argc, args, 3, ref);
        // A range that is not a number draws as an empty one.
        c->min = std::isnan(min) ? 0 : min;
        c->max = std::isnan(max) ? 0 : max;
        // A step that is not a number falls back to the continuous slider.
        c->step = std::isnan(step) ? -1 : step;
        return c;
    });
}

void F_DbgSlider(RValue& r, CInstance*, CInstance*, int argc, RValue* args) { MakeSlider<DbgSlider>(r, argc, args); }
void F_DbgSliderInt(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    MakeSlider<DbgSliderInt>(r, argc, args);
}

void F_DbgTextInput(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const char* type = Given(argc, args, 2) ? ZBGetString(args, 2) : "s";
    const char t = type ? type[0] : 's';
    // The first letter decides: "int" or "d" gives int64, "real", "f" or "g" gives real, and any
    // other text a string.
    const int32_t kind = (t == 'd' || t == 'i') ? 2 : (t == 'f' || t == 'g' || t == 'r') ? 3 : 1;
    ForEachRef(result, args, [&](DbgRef* ref) {
        auto* c = new DbgTextInput();
        c->ref = ref;
        c->label = LabelOr(argc, args, 1, ref);
        c->valueKind = kind;
        return c;
    });
}

// The drop-down's specification text: entries cut at ",", "label:number"
// or a label that takes the previous number plus 1 (the first 0).
void ParseSpec(const char* spec, DbgDropDown* c) {
    const std::string text = spec ? spec : "";
    // Starts at -1 so that a first entry without a number gets 0. "Low:5,Mid,High:20" gives 5, 6
    // and 20, as Mid continues from Low.
    int64_t number = -1;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // An empty piece is still an entry: an empty specification gives one blank label with
        // number 0, and "a," gives a second, blank one.
        const std::string entry = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t colon = entry.find(':');
        if (colon == std::string::npos) {
            number += 1;
            c->labels.push_back(entry);
        } else {
            // The first colon splits the entry, and atoi gives 0 for text that does not begin with
            // a number.
            number = std::atoi(entry.c_str() + colon + 1);
            c->labels.push_back(entry.substr(0, colon));
        }
        c->numbers.push_back(number);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

void F_DbgDropDown(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    // Argument 1 is the specification text or an array of values. Argument 2 is then the control's
    // label or, with a value array, an array of entry names, which moves the label to argument 3.
    const bool arrayForm = RValue_GetKind(&args[1]) == VALUE_ARRAY;
    const bool labelArray = argc >= 3 && RValue_GetKind(&args[2]) == VALUE_ARRAY;
    if (!arrayForm && labelArray) {
        Error_Raise("dbg_drop_down :: when value array is not provided, label array is not supported.");
        return;
    }
    // Besides having nothing to choose from, an empty array would leave values empty and make the
    // control look like the text form.
    if (arrayForm && (!args[1].arr || args[1].arr->length == 0)) return;
    std::string label;
    bool haveLabel = false;
    if (argc >= 3 && !labelArray) {
        const char* l = ZBGetString(args, 2);
        label = l ? l : "";
        haveLabel = true;
    } else if (Given(argc, args, 3)) {
        label = ZBGetString(args, 3);
        haveLabel = true;
    }
    const char* spec = arrayForm ? nullptr : ZBGetString(args, 1);
    ForEachRef(result, args, [&](DbgRef* ref) {
        auto* c = new DbgDropDown();
        c->ref = ref;
        c->label = haveLabel ? label : ref->name;
        if (arrayForm) {
            const ValueArray* values = args[1].arr;
            // Without a name array the values serve as their own labels.
            const ValueArray* names = labelArray ? args[2].arr : values;
            for (int32_t i = 0; i < values->length; ++i) {
                RValue copy = RValue_MakeUndefined();
                RValue_Assign(&copy, &values->values[i]);
                // The control keeps a list of its own, so items added to the script's array later
                // do not appear.
                c->values.push_back(copy);
                std::string text;
                // A name array shorter than the values gives blank labels for the rest, so that
                // labels and values keep the same length.
                if (names && i < names->length) {
                    const char* t = ZBGetString(names->values, i);
                    text = t ? t : "";
                }
                c->labels.push_back(text);
            }
        } else {
            ParseSpec(spec, c);
        }
        return c;
    });
}

// Numbers the hidden globals, so each callback gets a variable of its own: "@@DbgRef0@@", then
// "@@DbgRef1@@".
int32_t g_callbackNames = 0;

// A callable value kept in a hidden global of its own; -1 when none is made.
int32_t CallbackSlot(const RValue* v, int32_t position, const char* notCallable) {
    const int32_t kind = RValue_GetKind(v);
    // A dbgref is used as it is, so the button follows the variable it names. A callable value
    // given directly is stored below and stays the same until that hidden global is written.
    if (kind == VALUE_REF && Ref_Tag(v) != REFTAG_SCRIPT) return RefSlot(v, 0, position);
    const bool callableKind =
        kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_OBJECT || kind == VALUE_REF;
    // Other kinds, such as a string, give -1 without an error, and the builtins then make no
    // control.
    if (!callableKind) return -1;
    if (!RValue_IsCallable(v)) {
        Error_Raise("%s", notCallable);
        return -1;
    }
    CScriptObject* global = VM_GlobalStruct();
    if (!global) return -1;
    char name[48];
    std::snprintf(name, sizeof name, "@@DbgRef%d@@", g_callbackNames++);
    const int32_t id = Variable_FindOrAddId(name);
    // The controls read callbacks through a reference, so the value needs a variable to live in
    // before a root reference to it can be made.
    Variable_Instance_Set(global, id, ARRAY_INDEX_WHOLE_VALUE, v);
    return DbgRef_CreateRoot(name, global, id, ARRAY_INDEX_WHOLE_VALUE);
}

void F_DbgButton(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    const int32_t slot = CallbackSlot(&args[1], 2, "argument 1 needs to be function");
    // A slot of -1 gives null here, so each failure of CallbackSlot ends at the next test with no
    // button made.
    DbgRef* ref = DbgRef_At(slot);
    if (!ref) return;
    auto made = std::make_unique<DbgButton>();
    DbgButton* c = made.get();
    c->ref = ref;
    const char* label = ZBGetString(args, 0);
    c->label = label ? label : "";
    if (Given(argc, args, 2)) c->width = ZBGetInt32(args, 2);
    if (Given(argc, args, 3)) c->height = ZBGetInt32(args, 3);
    if (Given(argc, args, 4)) (void)ZBGetInt32(args, 4);
    AddControl(made.release());
    result = PointerValue(c);
}

void F_DbgSprite(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    auto make = [&](int32_t spriteSlot, int32_t frameSlot) {
        // RefSlot has already raised the error for a negative slot; a slot within the table but
        // without a record gives a null handle instead.
        if (spriteSlot < 0 || frameSlot < 0) return;
        DbgRef* sprite = DbgRef_At(spriteSlot);
        DbgRef* frame = DbgRef_At(frameSlot);
        if (!sprite || !frame) {
            result = PointerValue(nullptr);
            return;
        }
        auto* c = new DbgSprite();
        c->ref = sprite;
        c->frameRef = frame;
        c->label = LabelOr(argc, args, 2, sprite);
        if (Given(argc, args, 3)) c->width = ZBGetInt32(args, 3);
        if (Given(argc, args, 4)) c->height = ZBGetInt32(args, 4);
        AddControl(c);
        result = PointerValue(c);
    };
    // Two arrays are paired item by item up to the shorter one: 3 sprites with 2 frames make 2
    // controls. Otherwise both arguments are read as single references.
    if (RValue_GetKind(&args[0]) == VALUE_ARRAY && RValue_GetKind(&args[1]) == VALUE_ARRAY) {
        const ValueArray* a = args[0].arr;
        const ValueArray* b = args[1].arr;
        const int32_t n = std::min(a ? a->length : 0, b ? b->length : 0);
        for (int32_t i = 0; i < n; ++i) make(RefSlot(a->values, i, i + 1), RefSlot(b->values, i, i + 1));
    } else {
        make(RefSlot(args, 0, 1), RefSlot(args, 1, 2));
    }
}

void F_DbgSpriteButton(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3) return;
    const int32_t callback = CallbackSlot(&args[0], 1, "argument 0 needs to be function");
    if (callback < 0) return;
    const int32_t sprite = RefSlot(args, 1, 2), frame = RefSlot(args, 2, 3);
    // From here on the result is a null handle unless the button is made.
    result = PointerValue(nullptr);
    if (!DbgRef_At(callback) || !DbgRef_At(sprite) || !DbgRef_At(frame)) return;
    auto* c = new DbgSpriteButton();
    c->callbackRef = DbgRef_At(callback);
    c->ref = DbgRef_At(sprite);
    c->frameRef = DbgRef_At(frame);
    char label[32];
    // The label is not shown; it serves as the ImGui id of the button, and the address makes it
    // unique among live controls.
    std::snprintf(label, sizeof label, "#%p", static_cast<void*>(c));
    c->label = label;
    // A size of 0 makes DisplaySize use the crop's own width and proportional height.
    c->width = Given(argc, args, 3) ? ZBGetInt32(args, 3) : 0;
    c->height = Given(argc, args, 4) ? ZBGetInt32(args, 4) : 0;
    if (Given(argc, args, 5)) c->regionX = ZBGetInt32(args, 5);
    if (Given(argc, args, 6)) c->regionY = ZBGetInt32(args, 6);
    if (Given(argc, args, 7)) c->regionWidth = ZBGetInt32(args, 7);
    if (Given(argc, args, 8)) c->regionHeight = ZBGetInt32(args, 8);
    if (Given(argc, args, 9)) c->backgroundColour = ZBGetUint32(args, 9);
    if (Given(argc, args, 10)) c->tintColour = ZBGetUint32(args, 10);
    AddControl(c);
    result = PointerValue(c);
}

void F_DbgSameLine(RValue& result, CInstance*, CInstance*, int, RValue*) {
    auto* c = new DbgSameLine();
    AddControl(c);
    result = PointerValue(c);
}

void F_IsMouseOverDebugOverlay(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeBool(DebugOverlay_WantsMouse());
}

void F_IsKeyboardUsedDebugOverlay(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeBool(DebugOverlay_WantsKeyboard());
}

void F_DbgGetGamepadInput(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const double index = g_DebugOverlay.setting5;
    // Gives -1 while setting4 is off. A setting5 of -1 is reported as -3, so the two cases can be
    // told apart; other values pass unchanged.
    result = RValue_MakeReal(!g_DebugOverlay.setting4 ? -1.0 : (index == -1 ? -3.0 : index));
}

}  // namespace

void DebugViews_RegisterBuiltins() {
    // The presence of dbg_view stands for the whole set, so a second call adds nothing.
    if (Function_IsRegistered("dbg_view")) return;
    Function_Add("ref_create", F_RefCreate, -1);
    Function_Add("dbg_view", F_DbgView, -1);
    Function_Add("dbg_section", F_DbgSection, -1);
    Function_Add("dbg_set_view", F_DbgSetView, 1);
    Function_Add("dbg_set_section", F_DbgSetSection, 1);
    Function_Add("dbg_view_delete", F_DbgViewDelete, 1);
    Function_Add("dbg_section_delete", F_DbgSectionDelete, 1);
    Function_Add("dbg_control_delete", F_DbgControlDelete, 1);
    Function_Add("dbg_view_exists", F_DbgViewExists, 1);
    Function_Add("dbg_section_exists", F_DbgSectionExists, 1);
    Function_Add("dbg_control_exists", F_DbgControlExists, 1);
    Function_Add("dbg_watch", F_DbgWatch, -1);
    Function_Add("dbg_text", F_DbgText, 1);
    Function_Add("dbg_text_separator", F_DbgTextSeparator, -1);
    Function_Add("dbg_slider", F_DbgSlider, -1);
    Function_Add("dbg_slider_int", F_DbgSliderInt, -1);
    Function_Add("dbg_drop_down", F_DbgDropDown, -1);
    Function_Add("dbg_checkbox", F_DbgCheckbox, -1);
    // Both spellings share one handler.
    Function_Add("dbg_colour", F_DbgColour, -1);
    Function_Add("dbg_color", F_DbgColour, -1);
    Function_Add("dbg_text_input", F_DbgTextInput, -1);
    Function_Add("dbg_button", F_DbgButton, -1);
    Function_Add("dbg_sprite", F_DbgSprite, -1);
    Function_Add("dbg_sprite_button", F_DbgSpriteButton, -1);
    Function_Add("dbg_same_line", F_DbgSameLine, 0);
    Function_Add("dbg_get_gamepad_input", F_DbgGetGamepadInput, 0);
    Function_Add("is_mouse_over_debug_overlay", F_IsMouseOverDebugOverlay, -1);
    Function_Add("is_keyboard_used_debug_overlay", F_IsKeyboardUsedDebugOverlay, -1);
}
