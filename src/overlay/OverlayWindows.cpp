/*
 * Draws the debug overlay's eight windows with ImGui and keeps their open and collapsed state.
 * OverlayWindows_Create links one object of each window class into a list; a window's Draw reads
 * live engine state and submits its content for the frame. The DbgWindow methods near the end
 * carry state between a window and its bit in g_DebugOverlay: SyncOpen and PreBegin have to run
 * before Draw, RecordCollapsed runs inside it between Begin and End, and StoreOpen has to follow
 * it. The FlexPanel window leaves its non-drawing work to the OverlayFlexPanel functions, which
 * turn JSON text into nodes and node trees into flat rows.
 */
#include "overlay/OverlayWindows.h"

#include <imgui.h>
#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "assets/TextureLoad.h"
#include "audio/bridge/AudioBridge.h"
#include "audio/lib/Zbal.h"
#include "core/DebugOutput.h"
#include "core/DebugOverlayState.h"
#include "core/GarbageCollector.h"
#include "core/MemoryManager.h"
#include "core/ScriptObject.h"
#include "debug/DebugRecords.h"
#include "gamedata/Textures.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/RenderState.h"
#include "graphics/RenderTargets.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "library/files/Json.h"
#include "overlay/DebugOverlay.h"
#include "overlay/DebugViews.h"
#include "overlay/OverlayConsole.h"
#include "overlay/plot/Plot.h"
#include "ui/Flexpanel.h"
#include "ui/FlexpanelStruct.h"
#include "vm/ScriptExceptions.h"
#include "vm/Values.h"
#include "vm/interpreter/Interpreter.h"

namespace {

// Every flag bit but OVERLAY_SHOWN; masking a window's bit with it keeps a window from clearing
// the overlay's own shown flag.
constexpr uint32_t kLowBits = ~OVERLAY_SHOWN;

// A ring of (x, y) points for a scrolling plot.
struct ScrollingSeries {
    // Capacity of the ring; once this many points are held, a new one replaces the oldest.
    int32_t maxSize = 2000;
    // Index of the oldest point once the ring is full; it stays 0 while the ring is still filling.
    int32_t offset = 0;
    std::vector<float> xs, ys;
    ScrollingSeries() {
        xs.reserve(2000);
        ys.reserve(2000);
    }
    // Appends until the ring is full, then overwrites the oldest slot and moves offset on, so the
    // vectors never grow past maxSize and the 2000 reserved slots are enough.
    void Add(float x, float y) {
        if (int32_t(xs.size()) < maxSize) {
            xs.push_back(x);
            ys.push_back(y);
        } else {
            xs[size_t(offset)] = x;
            ys[size_t(offset)] = y;
            offset = (offset + 1) % maxSize;
        }
    }
    // Getter for the plot: turns i, counted from the oldest point, into a slot of the ring. With
    // 2000 points and offset 3, i = 0 reads slot 3 and i = 1999 reads slot (3 + 1999) % 2000 = 2.
    // The size is the divisor, so it may only be called for i below Count(), which an empty series
    // never allows.
    static void Point(void* data, int32_t i, double* x, double* y) {
        auto* s = static_cast<ScrollingSeries*>(data);
        const size_t k = size_t((s->offset + i) % int32_t(s->xs.size()));
        *x = s->xs[k];
        *y = s->ys[k];
    }
    int32_t Count() const { return int32_t(xs.size()); }
};

// One row of a two-column layout: the name, then the formatted value.
__attribute__((format(printf, 2, 3))) void Row(const char* name, const char* format, ...) {
    // Needs a layout of two columns with the cursor in the first; the two NextColumn calls leave
    // it in the first column of the next row, so rows can simply follow each other.
    ImGui::TextUnformatted(name);
    ImGui::NextColumn();
    va_list args;
    va_start(args, format);
    ImGui::TextV(format, args);
    va_end(args);
    ImGui::NextColumn();
}

// Opens the window's kit window; the content runs only when Begin returned true.
template <typename F>
void Window(DbgWindow& w, const char* title, F&& content) {
    // End has to be called whatever Begin returned, and RecordCollapsed asks ImGui about the
    // current window, so it must stand between the two. Content that returns early only leaves the
    // lambda and still reaches both.
    if (ImGui::Begin(title, &w.open)) content();
    w.RecordCollapsed();
    ImGui::End();
}

// Plots the timing markers of recent frames and draws the current frame's markers as a bar in the
// title bar. Each Draw adds one point per marker, so the history only advances while the window is
// drawn.
class DbgFpsWindow final : public DbgWindow {
public:
    DbgFpsWindow() : DbgWindow("FPS", 2) {}
    void Draw() override {
        // The first five calls draw nothing and record nothing, so the timings of those frames do
        // not enter the plot.
        if (m_skipFrames > 0) {
            --m_skipFrames;
            return;
        }
        const DebugOverlayState& o = g_Overlay;
        const int32_t n = o.markerCount;
        // A changed marker count throws away the whole history, since a series belongs to a marker
        // by index alone.
        if (int32_t(m_series.size()) != n) m_series.assign(size_t(n), ScrollingSeries());
        if (m_colormap < 0) {
            // White, the markers' own colours, white; made once.
            std::vector<uint32_t> colours(1, 0xffffffffu);
            for (int32_t i = 1; i < n; ++i) colours.push_back(o.markers[i].colour);
            colours.push_back(0xffffffffu);
            m_colormap = Plot_AddColormap("FPS", colours.data(), int32_t(colours.size()));
        }
        // DeltaTime is in seconds, so the x axis is the time for which this window has been drawn.
        m_elapsed += ImGui::GetIO().DeltaTime;
        double sum = 0;
        if (n > 0) {
            // Series 0 holds marker 0's own length, while series i holds the running sum of
            // markers 1 to i. Lengths of 2, 3 and 1 for markers 1 to 3 are stored as 2, 5 and 6,
            // which is what makes the lines stack.
            m_series[0].Add(m_elapsed, float(double(o.markers[0].end - o.markers[0].start) / 1e6));
            for (int32_t i = 1; i < n; ++i) {
                sum += double(o.markers[i].end - o.markers[i].start) / 1e6;
                m_series[size_t(i)].Add(m_elapsed, float(sum));
            }
        }
        // Raises the axis top to the next power of ten: a sum of 0.004 has a log10 of about -2.4,
        // rounded up to -2, which gives 0.01. Sums of 1/30 or more are left out so that one slow
        // frame cannot flatten the plot for good, because the top never comes down again. The test
        // for a sum above 0 also keeps log10 defined.
        if (sum > 0 && sum < 1.0 / 30.0) m_yMax = std::fmax(m_yMax, std::pow(10.0, std::ceil(std::log10(sum))));
        // A height of 0 lets ImGui fit the window to its content; the width of 80% of the back
        // buffer only applies to a window without a remembered size.
        ImGui::SetNextWindowSize(ImVec2(0.8f * float(g_Device.backBufferWidth), 0), ImGuiCond_FirstUseEver);
        char title[256];
        // ImGui takes the window's identity from the part after "###" only, so the figures before
        // it can change each frame without making a new window.
        std::snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s", int32_t(g_TextureSwapCount),
                      int32_t(g_Batch.drawCalls), int32_t(o.fps), name.c_str());
        const bool shown = ImGui::Begin(title, &open);
        // Drawn even when Begin returned false, because the bar lies in the title bar, which a
        // collapsed window still shows.
        DrawTimeline(title);
        if (shown) DrawBody();
        RecordCollapsed();
        ImGui::End();
    }

private:
    void DrawTimeline(const char* title) {
        const DebugOverlayState& o = g_Overlay;
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        // The clip rectangle is widened to the whole window and not intersected with the current
        // one, which would cut off the title bar.
        draw->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
        // The last argument leaves the part of the title after "##" out of the measured width, as
        // it is not displayed.
        const float t = std::ceil(ImGui::CalcTextSize(title, nullptr, true).x);
        // Moves the bar's left edge to the next multiple of 75 beyond the title: a width of 200
        // gives 275 / 75 = 3, so 225, and a width of 225 gives 300. The steps keep the bar from
        // shaking as the digits in the title change.
        const float g = float((int32_t(t) + 75) / 75 * 75);
        // Leaves 75 pixels free at the right end: a window 800 wide with an offset of 225 gets a
        // bar of 500. In a narrow window this falls to 0 or below, and no bar is drawn.
        const float barWidth = std::trunc(size.x - 75 - g);
        const float barLeft = std::trunc(pos.x + g);
        const float top = pos.y + ImGui::GetStyle().FramePadding.y;
        const float bottom = top + std::trunc(ImGui::GetTextLineHeight());
        if (barWidth > 0) {
            for (int32_t i = 1; i < o.markerCount; ++i) {
                const TimingMarker& m = o.markers[i];
                // A marker's place is its share of timelineSpan measured from the frame's
                // beginning. One that starts a quarter of the way through the span begins a
                // quarter along the bar.
                const float x0 = barLeft + float(double(m.start - o.frameBeginTime) / o.timelineSpan) * barWidth;
                const float x1 = barLeft + float(double(m.end - o.frameBeginTime) / o.timelineSpan) * barWidth;
                draw->AddRectFilled(ImVec2(x0, top), ImVec2(x1, bottom), m.colour);
            }
            // Whole pixels, so the last of the five lines can stop short of the bar's end: a width
            // of 503 gives steps of 125 and a last line at 500.
            const float quarter = float(int32_t(barWidth) / 4);
            for (int32_t k = 0; k <= 4; ++k)
                draw->AddLine(ImVec2(barLeft + k * quarter, top), ImVec2(barLeft + k * quarter, bottom), 0xffffffffu);
        }
        draw->PopClipRect();
    }

    void DrawBody() {
        const DebugOverlayState& o = g_Overlay;
        ImGui::BeginGroup();
        ImGui::Checkbox("Stacked", &m_stacked);
        ImGui::SameLine();
        ImGui::TextUnformatted("       ");
        ImGui::SameLine();
        ImGui::SliderFloat("History", &m_history, 1, 30, "%.1f s");
        ImGui::EndGroup();
        // The plot style is shared by the windows that plot, so the background set here is put
        // back to 0 after the plot.
        Plot_Style().alpha = g_DebugOverlay.alpha;
        Plot_Style().background = ImGui::GetColorU32(ImVec4(0.2f, 0.2f, 0.2f, g_DebugOverlay.alpha));
        if (Plot_BeginPlot("##Scrolling", -1, 200)) {
            Plot_SetupLegend(PLOT_LOCATION_NORTH_EAST, true);
            Plot_SetupAxes(nullptr, nullptr, PLOT_AXIS_NO_HIGHLIGHT, PLOT_AXIS_NO_HIGHLIGHT);
            // Shows the latest m_history seconds; older points stay in the ring and come back when
            // the slider is raised.
            Plot_SetupAxesLimits(m_elapsed - m_history, m_elapsed, 0, m_yMax);
            if (m_stacked) {
                Plot_PushColormap(m_colormap);
                for (int32_t i = 1; i < o.markerCount; ++i) {
                    ScrollingSeries& s = m_series[size_t(i)];
                    Plot_PlotLineG(o.markers[i].name, ScrollingSeries::Point, &s, s.Count());
                }
                Plot_PopColormap();
            }
            // Stands outside the stacked branch, so the frame time is plotted in both modes and
            // without the markers' colormap.
            if (!m_series.empty())
                Plot_PlotLineG("FrameTime", ScrollingSeries::Point, &m_series[0], m_series[0].Count());
            Plot_EndPlot();
        }
        Plot_Style().background = 0;
    }

    std::vector<ScrollingSeries> m_series;
    // Top of the y axis; it only grows, in powers of ten.
    double m_yMax = 0;
    float m_elapsed = 0;
    float m_history = 10;
    bool m_stacked = false;
    int32_t m_skipFrames = 5;
    // -1 until the colormap has been registered; the test on it is what keeps the registration
    // from being repeated each frame.
    int32_t m_colormap = -1;
};

// One executed command line of the console's history.
struct DbgHistoryItem {
    std::string text;
};

// Shows the log above a command line with completion and history. Most of the state passes between
// DrawContent and InputCallback: a choice made with Enter or by a click is only stored in
// m_chosen, and the callback puts it into the text later, since ImGui owns the buffer while the
// field is active.
class DbgConsoleWindow final : public DbgWindow {
public:
    DbgConsoleWindow() : DbgWindow("Log", 4) {}
    void Draw() override {
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
        bool drawn = false;
        ImVec2 popupPos, popupSize;
        if (ImGui::Begin("console", &open)) {
            drawn = true;
            DrawContent(popupPos, popupSize);
        }
        RecordCollapsed();
        // The question is about the current window, so it has to be asked before End; the popup
        // logic below needs the answer.
        const bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootWindow);
        ImGui::End();
        // The popup is a window of its own, so it is drawn after the console's End. It closes once
        // neither window has the focus, and it is left out while the console is collapsed, because
        // its place was not computed then.
        if (m_popupOpen && drawn) {
            const bool popupFocused = DrawPopup(popupPos, popupSize);
            if (!focused && !popupFocused) m_popupOpen = false;
        }
    }

private:
    void DrawContent(ImVec2& popupPos, ImVec2& popupSize) {
        const ImGuiStyle& style = ImGui::GetStyle();
        // Room kept for the command line below the log. With a frame padding of 3, a font of 13
        // and a spacing of 4 it is 6 + 13 + 8 = 27 pixels; the negative child height means
        // everything except those.
        const float below = 2 * style.FramePadding.y + ImGui::GetFontSize() + 2 * style.ItemSpacing.y;
        ImGui::BeginChild("scrolling", ImVec2(0, -below), false, ImGuiWindowFlags_HorizontalScrollbar);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
        OverlayConsole_DrawLog();
        if (m_scrollToEnd) ImGui::SetScrollHereY(1.0f);
        ImGui::PopStyleVar();
        ImGui::EndChild();
        ImGui::Separator();
        // Enter deactivates an ImGui input field, so the focus is asked for again after a run
        // command as well as when the window appears. The request applies to the next item and
        // must directly precede the input field.
        if (ImGui::IsWindowAppearing() || m_reclaimFocus) {
            ImGui::SetKeyboardFocusHere();
            m_reclaimFocus = false;
        }
        ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x - 12 * style.ItemSpacing.x);
        ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCompletion |
                                    ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways;
        if (m_popupOpen) flags |= ImGuiInputTextFlags_AlwaysOverwrite;
        if (ImGui::InputText("##Console", m_input, sizeof m_input, flags, InputCallback, this)) {
            // With the popup open, Enter takes the highlighted candidate and does not run the
            // line; the text itself changes in the callback.
            if (m_popupOpen) {
                m_chosen = m_selected;
            } else {
                m_scrollToEnd = true;
                // Lines without a token return false and stay out of the history.
                if (OverlayConsole_RunLine(m_input)) m_history.push_back({m_input});
                m_input[0] = 0;
                m_reclaimFocus = true;
                m_historyCursor = -1;
                m_popupOpen = false;
                m_selected = -1;
            }
        }
        // Input callbacks run only while the field is active. The focus is given back to the
        // previous item, the field, so that the Always callback gets to insert the choice; that
        // callback then resets m_chosen and ends the request.
        if (m_chosen != -1) ImGui::SetKeyboardFocusHere(-1);
        // These queries concern the last submitted item, so no other item may come between the
        // input field and here.
        const ImVec2 inputMin = ImGui::GetItemRectMin(), inputMax = ImGui::GetItemRectMax();
        popupPos = ImVec2(inputMin.x, inputMax.y);
        // 60 pixels narrower than the field and high enough for about four rows; longer lists
        // scroll.
        popupSize = ImVec2(ImGui::GetItemRectSize().x - 60,
                           4 * (2 * style.FramePadding.y + ImGui::GetFontSize() + style.ItemSpacing.y));
        // Takes the focus back whenever the window has it but no item is active. A frame with a
        // left click is excepted so that the click can reach what it landed on. An active field
        // handles Escape itself, so the key is tested here, where the popup, the choice and the
        // typed text are dropped.
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !ImGui::IsAnyItemActive() &&
            !ImGui::IsMouseClicked(0)) {
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
                m_popupOpen = false;
                m_chosen = m_selected = -1;
                m_input[0] = 0;
            }
            // The offset of -1 still means the input field, which holds only as long as this stays
            // ahead of the buttons below.
            ImGui::SetKeyboardFocusHere(-1);
        }
        ImGui::PopItemWidth();
        ImGui::SameLine();
        if (ImGui::Button("Clear")) OverlayConsole_ClearLog();
        ImGui::SameLine();
        if (ImGui::Button("Copy")) ImGui::LogToClipboard();
    }

    // The candidates under the command line; true when the popup has the focus.
    bool DrawPopup(ImVec2 pos, ImVec2 size) {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
        ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
        ImGui::SetNextWindowSize(size, ImGuiCond_Always);
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoNavInputs |
                                       ImGuiWindowFlags_NoNavFocus;
        ImGui::Begin("input_popup", nullptr, flags);
        // Takes the candidates out of the Tab order, as Tab asks for completion in the command
        // line.
        ImGui::PushAllowKeyboardFocus(false);
        for (int32_t i = 0; i < int32_t(m_candidates.size()); ++i) {
            // The index serves as ID, so that rows with equal text stay separate items.
            ImGui::PushID(i);
            if (ImGui::Selectable(m_candidates[size_t(i)].c_str(), i == m_selected)) m_chosen = i;
            ImGui::PopID();
            // Scrolls once after the arrow keys moved the selection. Without clearing the flag,
            // the list would jump back each frame and could not be scrolled by hand.
            if (i == m_selected && m_scrollToSelected) {
                ImGui::SetScrollHereY(0.5f);
                m_scrollToSelected = false;
            }
        }
        ImGui::PopAllowKeyboardFocus();
        const bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootWindow);
        ImGui::End();
        ImGui::PopStyleVar();
        return focused;
    }

    // The word before the cursor: from the last space before it on.
    static int32_t WordStart(const ImGuiInputTextCallbackData* data) {
        // Any white space ends the word, and the result is 0 when none comes before the cursor.
        // For "a room_g" with the cursor at 8, the word starts at 2 and is 6 characters long.
        int32_t start = data->CursorPos;
        while (start > 0 && !std::isspace(static_cast<unsigned char>(data->Buf[start - 1]))) --start;
        return start;
    }

    // Refills the candidates from the word before the cursor. Runs on Tab, and each frame while
    // the popup is open with nothing chosen.
    void Complete(ImGuiInputTextCallbackData* data) {
        const int32_t start = WordStart(data);
        const int32_t length = data->CursorPos - start;
        // Words below two characters would match too many names. The stored length keeps the calls
        // made each frame from searching all the names again while the word's length stands still.
        if (length < 2 || length == m_lastWordLength) return;
        m_lastWordLength = length;
        const std::string word(data->Buf + start, size_t(length));
        std::vector<const char*> found;
        OverlayConsole_FindCandidates(word.c_str(), found);
        m_candidates.assign(found.begin(), found.end());
        // An empty result leaves the popup's state as it was; only a result with entries opens it
        // and moves the selection to the first one.
        if (!m_candidates.empty()) {
            m_popupOpen = true;
            m_selected = 0;
            m_reclaimFocus = true;
        }
    }

    // Replaces the whole line with a history entry. With three entries, Up from -1 goes to 2, then
    // 1, then 0 and around to 2; Down from -1 also starts at 2 and goes on to 0.
    void Browse(ImGuiInputTextCallbackData* data) {
        const int32_t count = int32_t(m_history.size());
        if (count == 0) return;
        if (data->EventKey == ImGuiKey_UpArrow)
            m_historyCursor = m_historyCursor <= 0 ? count - 1 : m_historyCursor - 1;
        else if (data->EventKey == ImGuiKey_DownArrow)
            m_historyCursor = m_historyCursor < 0 ? count - 1 : m_historyCursor + 1 < count ? m_historyCursor + 1 : 0;
        if (m_historyCursor < 0) return;
        // The old text has to go first, since InsertChars adds to the buffer and does not replace
        // it.
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, m_history[size_t(m_historyCursor)].text.c_str());
    }

    // ImGui knows only a plain function, so the window arrives through UserData, the `this` given
    // to InputText. The buffer may only be changed through the data's own methods here, which keep
    // its length and cursor right.
    static int InputCallback(ImGuiInputTextCallbackData* data) {
        auto* w = static_cast<DbgConsoleWindow*>(data->UserData);
        const int32_t count = int32_t(w->m_candidates.size());
        switch (data->EventFlag) {
        case ImGuiInputTextFlags_CallbackCompletion: w->Complete(data); break;
        case ImGuiInputTextFlags_CallbackHistory:
            // The arrow keys serve two lists: the popup's selection while it is open with entries,
            // wrapping at both ends, and the command history while it is closed.
            if (w->m_popupOpen && count > 0) {
                if (data->EventKey == ImGuiKey_UpArrow)
                    w->m_selected = w->m_selected <= 0 ? count - 1 : w->m_selected - 1;
                else if (data->EventKey == ImGuiKey_DownArrow) w->m_selected = (w->m_selected + 1) % count;
                w->m_scrollToSelected = true;
            } else if (!w->m_popupOpen) {
                w->Browse(data);
            }
            break;
        // Comes each frame while the field is active, so typing updates an open popup, and a
        // choice made in DrawContent or DrawPopup is carried out here.
        case ImGuiInputTextFlags_CallbackAlways:
            if (!w->m_popupOpen) break;
            if (w->m_chosen == -1) {
                w->Complete(data);
            } else {
                // The list may have been refilled since the choice was made; an index outside it
                // closes the popup without touching the text.
                if (w->m_chosen >= 0 && w->m_chosen < count) {
                    const int32_t start = WordStart(data);
                    // Only the word before the cursor is exchanged, and what follows the cursor
                    // stays. In "a room_g" six characters go at position 2 and the full name is
                    // inserted there.
                    data->DeleteChars(start, data->CursorPos - start);
                    data->InsertChars(start, w->m_candidates[size_t(w->m_chosen)].c_str());
                }
                w->m_popupOpen = false;
                w->m_chosen = w->m_selected = -1;
            }
            break;
        default: break;
        }
        return 0;
    }

    bool m_scrollToEnd = true;
    bool m_reclaimFocus = true;
    // The command being typed, at most 1023 bytes and the ending zero.
    char m_input[1024] = {};
    bool m_scrollToSelected = false;
    bool m_popupOpen = false;
    // The candidate waiting to be inserted by the callback; -1 when there is none.
    int32_t m_chosen = -1;
    // The highlighted candidate, which Enter would choose; -1 when there is none.
    int32_t m_selected = -1;
    int32_t m_lastWordLength = -1;
    // Copies of the candidate names: a game restart frees the tables they come from.
    std::vector<std::string> m_candidates;
    std::vector<DbgHistoryItem> m_history;  // oldest first, never shortened
    int32_t m_historyCursor = -1;           // -1: browsing has not started
};

// The final mix, one line per output channel, and the mixer's sources.
class DbgAudioWindow final : public DbgWindow {
public:
    DbgAudioWindow() : DbgWindow("Audio", 16) {}
    void Draw() override {
        ImGui::SetNextWindowPos(ImVec2(20, 40), ImGuiCond_Once);
        ImGui::SetNextWindowSize(ImVec2(520, 400), ImGuiCond_Once);
        Window(*this, "Audio", [this] {
            // EndChild must be called even when BeginChild returns false, hence the call before
            // the early return.
            if (!ImGui::BeginChild("##Audio")) {
                ImGui::EndChild();
                return;
            }
            if (ImGui::CollapsingHeader("Main Mix", ImGuiTreeNodeFlags_DefaultOpen)) DrawMix();
            DrawSources();
            ImGui::EndChild();
        });
    }

private:
    // What the plot's getter needs for one channel: the borrowed sample block, the channel to
    // read, and the window's running range, which the getter widens.
    struct Signal {
        ZBAL_DebugSignal block{nullptr, 0, 0};
        int32_t channel = 0;
        double* minimum;
        double* maximum;
    };
    static void Point(void* data, int32_t i, double* x, double* y) {
        // Samples are interleaved by channel: in a stereo block, i = 3 of channel 1 is sample 3 *
        // 2 + 1 = 7. A block without samples reads as 0. Reading a point also widens the window's
        // range, so the plot's axis follows the signal one draw later.
        auto* s = static_cast<Signal*>(data);
        const double v = s->block.samples ? s->block.samples[int64_t(i) * s->block.channels + s->channel] : 0.0;
        *s->minimum = std::fmin(*s->minimum, v);
        *s->maximum = std::fmax(*s->maximum, v);
        *x = i;
        *y = v;
    }

    void DrawMix() {
        if (!Plot_BeginPlot("##MainMix", -1, 200)) return;
        Plot_SetupLegend(PLOT_LOCATION_NORTH_EAST, true);
        Plot_SetupAxes(nullptr, nullptr, PLOT_AXIS_NO_HIGHLIGHT, PLOT_AXIS_NO_HIGHLIGHT);
        // Half the spread is added on each side: a range of -0.2 to 0.6 is shown from -0.6 to 1.0.
        // A nearly flat signal has no useful spread and gets 0.5 on each side.
        const double spread = m_maximum - m_minimum;
        const double margin = spread > 0.000001 ? spread * 0.5 : 0.5;
        // The limits are set before the new block is acquired, so they use the previous draw's
        // frame count; 1 stands in while there is none, to keep the axis from having no length.
        Plot_SetupAxesLimits(0, m_frames > 0 ? m_frames : 1, m_minimum - margin, m_maximum + margin);
        // The engine is asked to capture only once the mix is first plotted. The flag is set
        // before the call, so the request is made once whatever it returns, and nothing here turns
        // it off again.
        if (!m_captureOn) {
            m_captureOn = true;
            Audio_CheckResult(ZBAL_EngineSetDebugMode(true));
        }
        Signal signal{{nullptr, 0, 0}, 0, &m_minimum, &m_maximum};
        // Acquire and release form a pair: the samples are read between the two, and the release
        // is made only when the acquire succeeded.
        const bool acquired = Audio_Guard("Audio_EngineAcquireDebugSignal") &&
                              Audio_CheckResult(ZBAL_EngineAcquireDebugSignal(&signal.block)) == ZBAL_OK;
        // After a failure the block is emptied, so that there are no channels to loop over and no
        // stale pointer to read.
        if (!acquired) signal.block = ZBAL_DebugSignal{nullptr, 0, 0};
        m_frames = signal.block.frames;
        // One signal object is reused for the channels, which works because each plot call reads
        // its points before the next channel is set.
        for (int32_t c = 0; c < signal.block.channels; ++c) {
            signal.channel = c;
            char label[16];
            std::snprintf(label, sizeof label, "ch%d", c);
            Plot_PlotLineG(label, Point, &signal, signal.block.frames);
        }
        if (acquired && Audio_Guard("Audio_EngineReleaseDebugSignal"))
            Audio_CheckResult(ZBAL_EngineReleaseDebugSignal());
        Plot_EndPlot();
    }

    static void DrawSources() {
        if (!ImGui::BeginTable("Sources", 8)) return;
        const char* const names[] = {"source", "buffer", "syncSource", "numQueued", "gain", "name", "pos"};
        const float widths[] = {45, 45, 70, 65, 40, 100, 80};
        // An unnamed first column comes before the seven named ones, which makes the eight given
        // to BeginTable.
        ImGui::TableSetupColumn("");
        for (int32_t i = 0; i < 7; ++i) ImGui::TableSetupColumn(names[i], ImGuiTableColumnFlags_WidthFixed, widths[i]);
        ImGui::TableHeadersRow();
        std::vector<ZBAL_DebugInfo> records;
        int32_t count = 0;
        // The count sizes the array before the records are fetched; if either call fails, the
        // table shows its header row only.
        if (Audio_Guard("Audio_EngineGetDebugInfo") && ZBAL_EngineGetDebugInfoCount(&count) == ZBAL_OK && count > 0) {
            records.resize(size_t(count));
            if (ZBAL_EngineGetDebugInfo(records.data()) != ZBAL_OK) records.clear();
        }
        for (const ZBAL_DebugInfo& r : records) {
            // Indexed by the source's state. Colour 0 stands for a row not shown, which covers
            // state 0 and any value outside 0 to 5; the range test protects the array.
            static constexpr uint32_t kColours[] = {0, 0xffff00ffu, 0xffffffffu, 0xff00ffffu, 0xffffff00u, 0xff0000ffu};
            const uint32_t colour = r.state >= 0 && r.state <= 5 ? kColours[r.state] : 0;
            if (!colour) continue;
            ImGui::TableNextRow();
            // Steps into the unnamed column; the loop below then moves on before each text.
            ImGui::TableNextColumn();
            char text[7][32];
            std::snprintf(text[0], sizeof text[0], "%d", r.sourceId);
            std::snprintf(text[1], sizeof text[1], "%d", r.bufferId);
            std::snprintf(text[2], sizeof text[2], "%d", r.leaderId);
            std::snprintf(text[3], sizeof text[3], "%d", r.queuedBuffers);
            std::snprintf(text[4], sizeof text[4], "%d", r.gain);
            // Pads the name to 10 characters and cuts it at 20, so it fits the 32 bytes.
            std::snprintf(text[5], sizeof text[5], "%-10.20s", r.bufferName ? r.bufferName : "none");
            std::snprintf(text[6], sizeof text[6], "%08x", static_cast<uint32_t>(r.sampleOffset));
            ImGui::PushStyleColor(ImGuiCol_Text, colour);
            for (const char* t : text) {
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(t);
            }
            ImGui::PopStyleColor();
        }
        ImGui::EndTable();
    }

    bool m_captureOn = false;
    int32_t m_frames = 0;
    double m_minimum = 1.7976931348623157e308;
    double m_maximum = 2.2250738585072014e-308;
};

// The heap's bytes in use and held free in pools, the collector's figures of
// its last collection, and a graph of each over the last thousand drawn
// frames.
class DbgMemoryWindow final : public DbgWindow {
public:
    DbgMemoryWindow() : DbgWindow("Memory", 512) {
        // Room is taken up front, and the histories stay below it, so adding a sample never
        // allocates and does not disturb the memory figures being plotted.
        m_touched.reserve(kHistory);
        m_collected.reserve(kHistory);
        m_used.reserve(kHistory);
        m_pooled.reserve(kHistory);
    }
    void Draw() override {
        uint64_t used = 0, pooled = 0, peak = 0;
        Debug_GetMemoryStats(&used, &pooled, &peak);
        const double mb = 1.0 / (1024.0 * 1024.0);
        // At 999 samples the oldest goes before the new one is added, which keeps the size at 999.
        // Samples are taken ahead of Begin, so the graphs go on while the window is collapsed.
        if (m_used.size() + 1 >= kHistory) {
            DropOldest(m_used);
            DropOldest(m_pooled);
        }
        m_used.push_back(float(double(used) * mb));
        m_pooled.push_back(float(double(pooled) * mb));
        const GCStatistics stats = GC_Statistics();
        // The collector's figures count only once a collection has run and named a real
        // generation; until then zeros are shown and plotted.
        const bool valid = stats.frame > 0 && stats.lastGeneration >= 0 && stats.lastGeneration < GC_GENERATION_COUNT;
        const int32_t touched = valid ? stats.touched : 0, collected = valid ? stats.collected : 0;
        if (m_touched.size() + 1 >= kHistory) {
            DropOldest(m_touched);
            DropOldest(m_collected);
        }
        m_touched.push_back(float(touched));
        m_collected.push_back(float(collected));
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
        Window(*this, "Memory", [&] {
            ImGui::Columns(1);
            // The frame number at the left edge of the graphs: after 1500 draws it is 500, and the
            // axis runs from 500 to 1500. Up to 1000 draws it stays at 0 while the graphs fill.
            const double start = m_frames > 1000 ? m_frames - 1000 : 0;
            if (ImGui::CollapsingHeader("Memory##header", ImGuiTreeNodeFlags_DefaultOpen)) {
                ImGui::Columns(2, nullptr, true);
                BytesRow("Allocated memory", used);
                BytesRow("Free memory", pooled);
                ImGui::Columns(1);
                HistoryPlot("Memory Graph", "MB", start, "alloc", m_used, "free", m_pooled);
            }
            if (ImGui::CollapsingHeader("Garbage Collector##header", ImGuiTreeNodeFlags_DefaultOpen)) {
                if (ImGui::Button("Force Collection")) GC_RequestCollect();
                ImGui::SameLine();
                if (ImGui::Button("Toggle GC")) GC_SetEnabled(!GC_IsEnabled());
                int32_t generations[GC_GENERATION_COUNT] = {};
                GC_CountGenerations(generations);
                ImGui::Columns(2, nullptr, true);
                Row("GC Enabled", "%s", GC_IsEnabled() ? "true" : "false");
                Row("Objects Touched", "%d", touched);
                Row("Objects Collected", "%d", collected);
                Row("Traversal Time", "%lld", static_cast<long long>(valid ? stats.traversalTime : 0));
                // The duration is a wider integer than %d prints, so it is held within the int32
                // range before the cast.
                Row("Collection Time", "%d", int32_t(std::clamp<int64_t>(stats.lastStepDuration, 0, INT32_MAX)));
                Row("GC Frame", "%d", stats.frame);
                Row("Generation Collected", "%d", stats.lastGeneration);
                for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g) {
                    char name[32];
                    std::snprintf(name, sizeof name, "Generation %d", g);
                    Row(name, "%d", generations[g]);
                }
                ImGui::Columns(1);
                HistoryPlot("GC graph", "num objects", start, "touched", m_touched, "collected", m_collected);
            }
        });
        // Counted outside the content, so that it keeps step with the samples, which are also
        // taken when the window is collapsed.
        ++m_frames;
    }

private:
    // Room for 1000 samples; a history keeps the latest 999.
    static constexpr size_t kHistory = 1000;

    static void DropOldest(std::vector<float>& v) {
        if (!v.empty()) v.erase(v.begin());
    }
    static void BytesRow(const char* name, uint64_t bytes) {
        // The same amount three ways: 1048576 reads "1048576 (0x00100000) bytes 1.00MB".
        Row(name, "%lld (0x%08llx) bytes %.2fMB", static_cast<long long>(bytes), static_cast<unsigned long long>(bytes),
            double(bytes) / (1024.0 * 1024.0));
    }
    // Two histories over frames along x (the last thousand), fitted along y.
    static void HistoryPlot(const char* title, const char* yLabel, double start, const char* labelA,
                            const std::vector<float>& a, const char* labelB, const std::vector<float>& b) {
        if (!Plot_BeginPlot(title, -1, 200)) return;
        Plot_SetupLegend(PLOT_LOCATION_NORTH_EAST, true);
        Plot_SetupAxes("frames", yLabel, PLOT_AXIS_NO_HIGHLIGHT, PLOT_AXIS_AUTO_FIT | PLOT_AXIS_NO_HIGHLIGHT);
        Plot_SetupAxisLimits(PLOT_AXIS_X, start, start + 1000);
        Plot_PlotLine(labelA, a.data(), int32_t(a.size()), 0, 1.0, start);
        Plot_PlotLine(labelB, b.data(), int32_t(b.size()), 0, 1.0, start);
        Plot_EndPlot();
    }
    std::vector<float> m_touched, m_collected, m_used, m_pooled;
    int32_t m_frames = 0;
};

// The texture groups with their load state; dynamic groups are loaded and
// unloaded from here, and the loader's automatic and asynchronous loading
// switched.
class DbgTextureGroupsWindow final : public DbgWindow {
public:
    DbgTextureGroupsWindow() : DbgWindow("Texture Groups", 128) {}
    void Draw() override {
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
        Window(*this, "TextureGroup", [this] {
            TextureLoadManager& loader = TextureLoadManager_Get();
            // Both boxes are bound to the loader's own fields, so a tick changes loading for the
            // whole game at once.
            ImGui::Checkbox("Autoload textures", &loader.m_autoload);
            ImGui::Checkbox("Async textures", &loader.m_async);
            ImGui::Text("Default Sprite : %d", loader.m_defaultSprite);
            const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                          ImGuiTableFlags_Hideable | ImGuiTableFlags_BordersV |
                                          ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_SizingFixedFit;
            if (!ImGui::BeginTable("Texture Groups", 4, flags)) return;
            ImGui::TableSetupColumn("Name  ");
            ImGui::TableSetupColumn("Status");
            ImGui::TableSetupColumn("");
            ImGui::TableSetupColumn("");
            ImGui::TableHeadersRow();
            const int32_t count = TextureGroup_Count();
            // New groups start with prefetch on, while resize keeps the choices already made for
            // lower ids.
            if (int32_t(m_prefetch.size()) != count) m_prefetch.resize(size_t(count), 1);
            for (int32_t id = 0; id < count; ++id) {
                const GameTextureGroup* g = TextureGroup_Get(id);
                if (!g || !g->valid) continue;
                const char* name = g->name ? g->name : "";
                if (Internal(name)) continue;
                const int32_t status = TextureGroup_GetLoadStatus(id);
                // The rows repeat the labels "prefetch", "Load" and "Unload"; the group id keeps
                // their ImGui identities apart. The skips above come before the push, so push and
                // pop stay paired.
                ImGui::PushID(id);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::Text("%s", name);
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(StatusText(status));
                ImGui::TableNextColumn();
                // The vector holds bytes and Checkbox needs a bool's address, so the choice goes
                // through a local.
                bool prefetch = m_prefetch[size_t(id)] != 0;
                if (ImGui::Checkbox("prefetch", &prefetch)) m_prefetch[size_t(id)] = prefetch;
                ImGui::TableNextColumn();
                // A group that is loading, or whose status is unknown, gets no button, so a second
                // load cannot be started from here meanwhile.
                if (status == 0) {
                    if (ImGui::Button("Load")) loader.LoadGroup(id, m_prefetch[size_t(id)] != 0, loader.m_async);
                } else if (status == 2 || status == 3) {
                    if (ImGui::Button("Unload")) loader.UnloadGroup(id);
                }
                ImGui::PopID();
            }
            ImGui::EndTable();
        });
    }

private:
    // The runtime's own groups: names beginning "__ZB__" in any case.
    static bool Internal(const char* name) {
        static constexpr char kPrefix[] = "__zb__";
        // A name shorter than the prefix ends the comparison at its zero byte, so nothing beyond
        // it is read.
        for (int32_t i = 0; i < 6; ++i)
            if (std::tolower(static_cast<unsigned char>(name[i])) != kPrefix[i]) return false;
        return true;
    }
    static const char* StatusText(int32_t status) {
        switch (status) {
        case 0: return "Unloaded";
        case 1: return "Loading";
        case 2: return "Loaded";
        case 3: return "Fetched";
        default: return "Unknown";
        }
    }
    std::vector<uint8_t> m_prefetch;  // one "prefetch" choice per group
};

// One texture page at a time with its size, group and mips, over a
// checkerboard, as its colours or its alpha, with a magnifying tooltip.
class DbgTextureWindow final : public DbgWindow {
public:
    DbgTextureWindow() : DbgWindow("Texture", 1024) {}
    void Draw() override {
        // Looking at a page never starts loading it.
        TextureLoadManager& loader = TextureLoadManager_Get();
        // The loader is shared with the game, so its setting is remembered here and put back after
        // the window is drawn.
        const bool autoload = loader.m_autoload;
        loader.m_autoload = false;
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
        Window(*this, "Textures", [this] { DrawContent(); });
        loader.m_autoload = autoload;
    }

    // The side of the image area for the width to spare: the largest power
    // of two below it (0 when less than 2 pixels are free).
    static int32_t AreaWidth(float available) {
        // Written as a negated comparison so that a NaN width also gives 0.
        if (!(available >= 2)) return 0;
        // The power must be strictly below the width: 500 gives 256, but 256 gives 128. The cap of
        // 1 << 20 bounds the loop.
        int32_t t = 1;
        while (float(t) * 2 < available && t < (1 << 20)) t *= 2;
        return t;
    }

private:
    void DrawContent() {
        ImGui::Columns(2, nullptr, true);
        // Looked up before the slider is drawn, so a new index takes effect in the next frame.
        const CTexturePage* page = TexturePage_Get(m_index);
        ImGui::TextUnformatted("Texture Index");
        ImGui::NextColumn();
        ImGui::SliderInt("##1", &m_index, 0, std::max(TexturePage_SlotCount() - 1, 0), "%d");
        ImGui::NextColumn();
        if (!page) {
            // The column layout has to be closed on this path too before leaving.
            ImGui::Columns(1);
            ImGui::TextUnformatted("texture is NULL");
            return;
        }
        const GameTextureGroup* group = TextureGroup_Get(page->groupIndex);
        const char* groupName = group && group->valid && group->name && group->name[0] ? group->name : "<unknown>";
        Row("width", "%d", page->width);
        Row("height", "%d", page->height);
        Row("group", "%s", groupName);
        Row("index in group", "%d", page->indexInGroup);
        Row("num mips", "%d", int32_t(page->mipCount));
        ImGui::Columns(1);
        const ImGuiColorEditFlags colourFlags = ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoAlpha;
        ImGui::Checkbox("Grid Enable", &m_grid);
        ImGui::SameLine();
        ImGui::ColorEdit3("dark", m_dark, colourFlags);
        ImGui::SameLine();
        ImGui::ColorEdit3("light", m_light, colourFlags);
        ImGui::SameLine();
        ImGui::Checkbox("Draw Alpha Enable", &m_alpha);
        ImGui::SameLine();
        ImGui::Checkbox("Tooltip Zoom Enable", &m_tooltipZoom);
        ImGui::TextUnformatted("zoom");
        ImGui::SameLine();
        ImGui::SliderInt("##2", &m_zoom, 1, 5, "%d");
        // A value typed into the slider with Ctrl and a click can lie outside its range, and
        // m_zoom is used as a shift count below.
        m_zoom = std::clamp(m_zoom, 1, 5);

        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const float t = float(AreaWidth(ImGui::GetContentRegionAvail().x));
        // Keeps the page's proportions: a 2048 x 1024 page in an area 256 wide is 128 high. A page
        // without width gets height 0, which DrawImage skips.
        const float h = page->width > 0 ? float(double(page->height) * t / page->width) : 0.0f;
        auto* texture = static_cast<CTexture*>(page->texture);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        DrawImage(draw, texture, origin, t, h, 32, ImVec2(0, 0), ImVec2(1, 1));
        // Drawing into the draw list does not move ImGui's cursor; the dummy item reserves the
        // space so that the window can scroll over the image.
        ImGui::Dummy(ImVec2(t, h));
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        // The area must not be empty, as its sides are divisors for the texture coordinates below.
        if (m_tooltipZoom && t > 0 && h > 0 && mouse.x >= origin.x && mouse.y >= origin.y && mouse.x <= origin.x + t &&
            mouse.y <= origin.y + h) {
            // The tooltip shows a square of r pixels of the image at n pixels. Zoom 1 shows 64 at
            // 128, and zoom 3 gives f = 8, showing 16 at 256, where n is capped.
            const float f = float(1 << m_zoom);
            const float r = 128 / f;
            // Centres the square on the mouse but keeps it inside the image: 5 pixels from the
            // left edge with r = 16 gives -3, raised to 0. The inner max keeps the upper bound
            // from falling below the lower one, which std::clamp does not allow.
            const float u = std::clamp(mouse.x - origin.x - r / 2, 0.0f, std::max(t - r, 0.0f));
            const float v = std::clamp(mouse.y - origin.y - r / 2, 0.0f, std::max(h - r, 0.0f));
            const float n = std::fmin(64 * f, 256);
            ImGui::BeginTooltip();
            const ImVec2 at = ImGui::GetCursorScreenPos();
            DrawImage(ImGui::GetWindowDrawList(), texture, at, n, n, 16, ImVec2(u / t, v / h),
                      ImVec2((u + r) / t, (v + r) / h));
            ImGui::Dummy(ImVec2(n, n));
            ImGui::EndTooltip();
        }
    }

    // The image over a w x h area at p: unfiltered, over squares of `square`
    // pixels when the grid is on, as grey levels of its alpha when asked.
    void DrawImage(ImDrawList* draw, CTexture* texture, ImVec2 p, float w, float h, float square, ImVec2 uv0,
                   ImVec2 uv1) {
        // Nothing is queued for an empty or NaN area, so the state callbacks are either all
        // present or all absent.
        if (!(w > 0) || !(h > 0)) return;
        // Only queued here and run when the overlay renders. The save has to come before
        // AlphaBlend and the restores after the image, or the states would leak into what is drawn
        // next; the window must still exist at that time.
        draw->AddCallback(PointFilter, this);
        draw->AddCallback(SaveBlend, this);
        if (m_grid) {
            const ImU32 light = ImGui::ColorConvertFloat4ToU32(ImVec4(m_light[0], m_light[1], m_light[2], 1));
            const ImU32 dark = ImGui::ColorConvertFloat4ToU32(ImVec4(m_dark[0], m_dark[1], m_dark[2], 1));
            int32_t row = 0;
            for (float y = 0; y < h; y += square, ++row) {
                int32_t column = 0;
                for (float x = 0; x < w; x += square, ++column)
                    draw->AddRectFilled(ImVec2(p.x + x, p.y + y), ImVec2(p.x + x + square, p.y + y + square),
                                        (row + column) % 2 == 0 ? light : dark);
            }
        }
        if (m_alpha) {
            // The blend multiplies what is already there by the image's alpha, so it needs white
            // underneath: an alpha of 0.25 leaves a quarter grey. The white also covers the grid.
            draw->AddRectFilled(p, ImVec2(p.x + w, p.y + h), 0xffffffffu);
            draw->AddCallback(AlphaBlend, this);
        }
        // A page without a texture leaves only the background; the restores below are queued
        // regardless.
        if (texture) draw->AddImage(static_cast<ImTextureID>(texture), p, ImVec2(p.x + w, p.y + h), uv0, uv1);
        draw->AddCallback(RestoreBlend, this);
        draw->AddCallback(RestoreFilter, this);
    }

    // The draw-list callbacks: each runs when the overlay renders, after the
    // triangles before it are drawn with the states they were queued under.
    static DbgTextureWindow* Self(const ImDrawCmd* cmd) {
        Graphics_FlushBatch();
        return static_cast<DbgTextureWindow*>(cmd->UserCallbackData);
    }
    static void SaveBlend(const ImDrawList*, const ImDrawCmd* cmd) {
        DbgTextureWindow* w = Self(cmd);
        // Read at render time, not when the image is queued, because only then are the states
        // those that have to be restored.
        for (int32_t i = 0; i < 4; ++i) w->m_savedBlend[i] = g_RenderStateManager.RenderState(kBlendStates[i]);
    }
    static void AlphaBlend(const ImDrawList*, const ImDrawCmd* cmd) {
        Self(cmd);
        // Destination colour times source alpha; the destination alpha stays.
        const uint32_t values[4] = {1, 1, 5, 2};
        for (int32_t i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kBlendStates[i], values[i]);
    }
    static void RestoreBlend(const ImDrawList*, const ImDrawCmd* cmd) {
        DbgTextureWindow* w = Self(cmd);
        for (int32_t i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kBlendStates[i], w->m_savedBlend[i]);
    }
    static void PointFilter(const ImDrawList*, const ImDrawCmd* cmd) {
        DbgTextureWindow* w = Self(cmd);
        for (int32_t i = 0; i < 2; ++i) {
            // Remembers sampler states 0 and 1 of stage 0 before switching them to unfiltered
            // sampling.
            w->m_savedFilter[i] = g_RenderStateManager.SamplerState(0, i);
            g_RenderStateManager.SetSamplerState(0, i, 0);
        }
    }
    static void RestoreFilter(const ImDrawList*, const ImDrawCmd* cmd) {
        DbgTextureWindow* w = Self(cmd);
        for (int32_t i = 0; i < 2; ++i) g_RenderStateManager.SetSamplerState(0, i, w->m_savedFilter[i]);
    }
    // Source colour, source alpha, destination colour, destination alpha.
    static constexpr int32_t kBlendStates[4] = {RS_SRCBLEND, RS_SRCBLENDALPHA, RS_DESTBLEND, RS_DESTBLENDALPHA};

    int32_t m_index = 0;
    bool m_grid = true;
    bool m_alpha = false;
    bool m_tooltipZoom = true;
    // One set of saved states is enough for the image and its tooltip copy, since each DrawImage
    // restores them before the next one saves.
    uint32_t m_savedBlend[4] = {};
    uint32_t m_savedFilter[2] = {};
    float m_dark[3] = {0.125f, 0.125f, 0.125f};
    float m_light[3] = {0.5f, 0.5f, 0.5f};
    int32_t m_zoom = 1;
};

// Every tree of layout nodes the game holds (UI layers and script-made
// nodes), each node with its name and its last layout, and the tree of the
// chosen root drawn as coloured rectangles. The window only reads: it lays
// nothing out, so the game's layout results stay as the game left them.
// The layout playground: an editable JSON description applied to a node of
// the window's own, drawn laid out; below the text, the game's node trees,
// any of which can be drawn instead.
class DbgFlexPanelWindow final : public DbgWindow {
public:
    DbgFlexPanelWindow() : DbgWindow("FlexPanel", 4096) {
        // Copied because the input field edits the buffer in place; snprintf cuts a text that
        // would not fit.
        std::snprintf(m_source, sizeof m_source, "%s", OverlayFlexPanel_DefaultSource());
    }
    void Draw() override {
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
        Window(*this, "FlexPanel", [this] {
            ImGui::Columns(2, "##flexpanelcolumns", true);
            ImGui::BeginGroup();
            // Height left under the text field for the message line.
            const float lines = ImGui::GetFontSize() + ImGui::GetFrameHeightWithSpacing();
            const bool edited = ImGui::InputTextMultiline("##flexpanelsource", m_source, sizeof m_source,
                                                          ImVec2(-FLT_MIN, ImGui::GetContentRegionAvail().y - lines),
                                                          ImGuiInputTextFlags_AllowTabInput);
            // The text is applied at each change, and also without one when the window's node is
            // missing.
            if (edited || m_dirty) Apply();
            ImGui::Text("%s", m_message.empty() ? "ok" : m_message.c_str());
            ImGui::EndGroup();
            // Collected after Apply, which may have deleted nodes, so that the tree lists only
            // nodes that still exist.
            OverlayFlexPanel_Collect(m_rows);
            if (ImGui::CollapsingHeader("Game nodes")) DrawTree();
            ImGui::NextColumn();
            // Only the window's own node is laid out, in an area of 1920 x 1080. The rows are then
            // collected again, since those from before hold the old positions.
            if (OwnNode()) m_node->CalculateLayout(1920, 1080, flex::Direction::LTR);
            OverlayFlexPanel_Collect(m_rows);
            DrawRectangles();
            ImGui::Columns(1);
        });
    }

private:
    // The window's node, while the node table still holds it (a game's end
    // frees every node).
    flex::Node* OwnNode() {
        // The pointer is compared and never followed, as the node may be gone. The reset count is
        // checked too, because after a reset another node could sit in the same slot at the same
        // address. A lost node marks the window dirty, so the next draw makes a new one.
        if (m_node && (m_resets != Flexpanel_ResetCount() || Flexpanel_NodeAt(m_handle) != m_node)) {
            m_node = nullptr;
            m_dirty = true;
        }
        return m_node;
    }
    void Apply() {
        // Cleared first, so a text that fails is not tried again each frame but only after the
        // next edit.
        m_dirty = false;
        if (!OwnNode()) {
            m_node = Flexpanel_CreateNode();
            const FlexpanelNode* record = m_node ? FlexpanelNode_Of(m_node) : nullptr;
            m_handle = record ? record->index : -1;
            m_resets = Flexpanel_ResetCount();
            // A new node also becomes the drawn root, replacing an earlier choice from the game's
            // trees.
            m_root = m_handle;
        }
        if (!m_node) return;
        OverlayFlexPanel_Apply(m_node, m_source, &m_message);
    }
    // Finds the chosen root by its handle; the result points into m_rows and is valid only until
    // they are collected again. Null when that root no longer exists.
    const OverlayFlexPanelRow* ChosenRoot() const {
        for (const OverlayFlexPanelRow& row : m_rows)
            if (row.depth == 0 && row.handle == m_root) return &row;
        return nullptr;
    }
    // Turns the flat pre-order rows back into nested ImGui tree nodes. For depths 0, 1, 2, 1 with
    // the second row closed, the third is skipped because its depth of 2 exceeds the one open
    // level; with it open, the levels below are popped before the fourth row.
    void DrawTree() {
        int32_t depth = 0;  // open tree levels
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const OverlayFlexPanelRow& row = m_rows[i];
            if (row.depth > depth) continue;  // below a closed node
            for (; depth > row.depth; --depth) ImGui::TreePop();
            // In pre-order a node has children exactly when the next row is deeper.
            const bool leaf = i + 1 == m_rows.size() || m_rows[i + 1].depth <= row.depth;
            ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_OpenOnArrow;
            if (leaf) flags |= ImGuiTreeNodeFlags_Leaf;
            if (row.depth == 0 && row.handle == m_root) flags |= ImGuiTreeNodeFlags_Selected;
            // The handle serves as ID, so nodes sharing a name stay separate and keep their open
            // state when the name or layout changes.
            const bool opened = ImGui::TreeNodeEx(reinterpret_cast<void*>(intptr_t(row.handle)), flags,
                                                  "%s  (%g, %g) %g x %g", row.name.c_str(), double(row.left),
                                                  double(row.top), double(row.width), double(row.height));
            // Asks about the tree node just submitted; only roots can be chosen for drawing.
            if (row.depth == 0 && ImGui::IsItemClicked()) m_root = row.handle;
            if (opened) ++depth;
        }
        // Closes the levels still open after the last row, as each opened node needs its TreePop.
        for (; depth > 0; --depth) ImGui::TreePop();
    }
    void DrawRectangles() const {
        static constexpr ImU32 kPalette[] = {0xff808080, 0xff000080, 0xff008000, 0xff800000, 0xff008080,
                                             0xff808000, 0xff800080, 0xffc0c0c0, 0xff0000c0, 0xff00c000,
                                             0xffc00000, 0xff00c0c0, 0xffc0c000, 0xffc000c0};
        const OverlayFlexPanelRow* root = ChosenRoot();
        if (!root) return;
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        // At least 1, so the scale stays positive in a window with no room left. The drawing is
        // only ever shrunk, and an extent of 0 leaves its axis out.
        const float availW = std::fmax(avail.x, 1.0f), availH = std::fmax(avail.y, 1.0f);
        float scale = 1;
        if (root->extentX > 0 && availW < float(root->extentX)) scale = availW / float(root->extentX);
        if (root->extentY > 0 && availH < float(root->extentY)) scale *= availH / float(root->extentY);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        // Each row's origin is its parent's top left corner; rows come in
        // pre-order, so the parents' corners are a stack by depth.
        std::vector<ImVec2> corners{origin};
        size_t colour = 0;
        for (const OverlayFlexPanelRow* row = root; row != m_rows.data() + m_rows.size(); ++row) {
            // The next row of depth 0 begins another tree.
            if (row != root && row->depth == 0) break;
            // Entry 0 is the drawing's origin, and entry d is the corner of the current ancestor
            // at depth d - 1. A row of depth 1 cuts the stack to two entries, which drops an
            // earlier sibling's corner and leaves the root's on top.
            corners.resize(size_t(row->depth) + 1);
            const ImVec2 parent = corners.back();
            const ImVec2 p0(parent.x + scale * row->left, parent.y + scale * row->top);
            const ImVec2 p1(p0.x + scale * row->width, p0.y + scale * row->height);
            // The 14 colours repeat from the 15th node on; counting restarts each frame, so a node
            // keeps its colour while the tree keeps its order.
            draw->AddRectFilled(p0, p1, kPalette[colour++ % std::size(kPalette)]);
            draw->AddRect(p0, p1, 0xff000000u);
            corners.push_back(p0);
        }
    }

    char m_source[16384] = {};
    flex::Node* m_node = nullptr;
    // The node's slot in the node table, used to check that the table still holds it; -1 before
    // the first node.
    int32_t m_handle = -1;
    uint32_t m_resets = 0;
    std::string m_message;  // empty: the last application succeeded
    bool m_dirty = true;
    std::vector<OverlayFlexPanelRow> m_rows;
    // Handle of the root whose rectangles are drawn.
    int32_t m_root = -1;
};

// Gives the script-built views a place in the window list with a flag bit of their own; the
// drawing is left entirely to DebugViews_Draw.
class DbgViewWindow final : public DbgWindow {
public:
    DbgViewWindow() : DbgWindow("DebugView", 256) {}
    void Draw() override { DebugViews_Draw(); }
};

}  // namespace

// Takes the open state from the overlay's flags ahead of a draw, so that changes made elsewhere,
// such as by a menu, reach the window. A window without a bit keeps its own state.
void DbgWindow::SyncOpen() {
    if (bit) open = (bit & g_DebugOverlay.flags & kLowBits) != 0;
}

// Must come right before the window's Begin, since ImGui applies these settings to the next window
// begun. The collapsed state is forced each time, so flags2 decides it and a user's click lasts
// only because RecordCollapsed writes it back.
void DbgWindow::PreBegin() {
    ImGui::SetNextWindowCollapsed((bit & g_DebugOverlay.flags2 & kLowBits) != 0, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(g_DebugOverlay.alpha);
}

void DbgWindow::RecordCollapsed() {
    if (ImGui::IsWindowCollapsed()) g_DebugOverlay.flags2 |= bit;
    else g_DebugOverlay.flags2 &= ~(bit & kLowBits);
}

// The counterpart of SyncOpen, for after the draw: the close button has changed `open` through the
// pointer given to Begin, and without this the next SyncOpen would reopen the window.
void DbgWindow::StoreOpen() {
    if (!bit) return;
    if (open) g_DebugOverlay.flags |= bit;
    else g_DebugOverlay.flags &= ~(bit & kLowBits);
}

// Allocates the windows and chains them in the order listed, from FPS to DebugView. The caller
// gets the head and with it the whole list; nothing here frees the windows.
DbgWindow* OverlayWindows_Create() {
    DbgWindow* windows[] = {new DbgFpsWindow(),       new DbgConsoleWindow(),       new DbgAudioWindow(),
                            new DbgMemoryWindow(),    new DbgTextureGroupsWindow(), new DbgTextureWindow(),
                            new DbgFlexPanelWindow(), new DbgViewWindow()};
    for (size_t i = 0; i + 1 < std::size(windows); ++i) windows[i]->next = windows[i + 1];
    return windows[0];
}

namespace {

// A layout result as the window shows it: never laid out (NaN) reads 0.
float Shown(float v) { return std::isfinite(v) ? v : 0.0f; }

// Appends the node and then its descendants in pre-order. x and y arrive as the parent's corner by
// value, so each sibling starts from the same place.
void CollectTree(std::vector<OverlayFlexPanelRow>& rows, const flex::Node* node, int32_t depth, float x, float y,
                 OverlayFlexPanelRow& root) {
    const FlexpanelNode* record = FlexpanelNode_Of(node);
    OverlayFlexPanelRow row;
    row.handle = record ? record->index : -1;
    row.depth = depth;
    row.name = record && record->name ? record->name : "(no name)";
    row.left = Shown(node->Left());
    row.top = Shown(node->Top());
    row.width = Shown(node->Width());
    row.height = Shown(node->Height());
    x += row.left;
    y += row.top;
    // The extents measure how far the descendants reach; the root's own size does not count, so a
    // lone root has none. With the root at left 10 and a child at left 5 with width 100, x is 15
    // and the extent 115.
    if (depth > 0) {
        // Held within plus or minus 1e9 because converting a float beyond the int32 range is
        // undefined.
        root.extentX = std::max(root.extentX, int32_t(std::clamp(x + row.width, -1e9f, 1e9f)));
        root.extentY = std::max(root.extentY, int32_t(std::clamp(y + row.height, -1e9f, 1e9f)));
    }
    // The row is moved away here, so its values must be used before this point.
    rows.push_back(std::move(row));
    for (const flex::Node* child : node->Children()) CollectTree(rows, child, depth + 1, x, y, root);
}

}  // namespace

// The text the playground starts with: a 250 x 475 box whose one child holds a fixed box, two
// boxes with flex weights 1 and 2, and a bar of four squares placed absolutely at the bottom. It
// has to stay valid JSON, as it is applied at the first draw.
const char* OverlayFlexPanel_DefaultSource() {
    return "{\r\n"
           "  \"width\": 250,\r\n"
           "  \"height\": 475,\r\n"
           "  \"padding\": 10,\r\n"
           "  \"nodes\": [\r\n"
           "    {\r\n"
           "      \"flex\": 1,\r\n"
           "      \"rowGap\": 10,\r\n"
           "      \"nodes\": [\r\n"
           "        {\r\n"
           "          \"height\": 60\r\n"
           "        },\r\n"
           "        {\r\n"
           "          \"flex\": 1,\r\n"
           "          \"marginInline\": 10\r\n"
           "        },\r\n"
           "        {\r\n"
           "          \"flex\": 2,\r\n"
           "          \"marginInline\": 10\r\n"
           "        },\r\n"
           "        {\r\n"
           "          \"position\": \"absolute\",\r\n"
           "          \"width\": \"100%\",\r\n"
           "          \"bottom\": 0,\r\n"
           "          \"height\": 64,\r\n"
           "          \"flexDirection\": \"row\",\r\n"
           "          \"alignItems\": \"center\",\r\n"
           "          \"justifyContent\": \"space-around\",\r\n"
           "          \"nodes\": [\r\n"
           "            {\r\n"
           "              \"width\": 40,\r\n"
           "              \"height\": 40\r\n"
           "            },\r\n"
           "            {\r\n"
           "              \"width\": 40,\r\n"
           "              \"height\": 40\r\n"
           "            },\r\n"
           "            {\r\n"
           "              \"width\": 40,\r\n"
           "              \"height\": 40\r\n"
           "            },\r\n"
           "            {\r\n"
           "              \"width\": 40,\r\n"
           "              \"height\": 40\r\n"
           "            }\r\n"
           "          ]\r\n"
           "        }\r\n"
           "      ]\r\n"
           "    }\r\n"
           "  ]\r\n"
           "}\r\n";
}

// Replaces the node's children with what the JSON text describes and sets the message: empty on
// success, otherwise the reason. A text that does not parse leaves the node and its children
// untouched.
void OverlayFlexPanel_Apply(flex::Node* node, const char* text, std::string* message) {
    if (!node || !message) return;
    const char* error = nullptr;
    json_object* tree = Json_ParseTree(text, &error);
    if (!tree) {
        // The text null parses to no tree without an error: nothing changes.
        if (error) *message = error;
        return;
    }
    RValue value = RValue_MakeUndefined();
    Json_ToValue(&value, "", tree);
    // The tree is no longer needed once converted, and releasing it before the apply step means
    // that a script error there cannot leak it.
    json_object_put(tree);
    // The whole tree is built anew: the children of the last application go.
    while (!node->Children().empty()) Flexpanel_DeleteNode(node->Children().back(), true);
    try {
        // A description with values of the wrong form raises a script error;
        // it ends the application (and shows its message), not the game.
        VMNativeCatchScope guard;
        *message = Flexpanel_ApplyStruct(node, &value) ? "" : Flexpanel_LastError();
    } catch (const ScriptThrow& thrown) {
        // An error without text still needs a message, as an empty one means success to the
        // window. The old children are gone by now, so the node may be left empty or partly built.
        const std::string text = DebugViews_ThrownMessage(thrown);
        *message = text.empty() ? "flexpanel description not applied" : text;
    }
    // Placed after the catch so that the value is freed on both paths.
    RValue_Free(&value);
}

// Lists the node trees one after another, a root followed by its descendants. Handles are walked
// in ascending order, and a node with an owner is passed over because its root's walk reaches it.
void OverlayFlexPanel_Collect(std::vector<OverlayFlexPanelRow>& rows) {
    rows.clear();
    const int32_t count = Flexpanel_NodeCount();
    for (int32_t i = 0; i < count; ++i) {
        const flex::Node* node = Flexpanel_NodeAt(i);
        if (!node || node->Owner()) continue;
        // Kept as an index, because the rows added below may move the vector's storage and break a
        // reference.
        const size_t at = rows.size();
        // The extents are gathered in a separate record for the same reason, and copied to the
        // root's row once the tree is complete.
        OverlayFlexPanelRow root;
        CollectTree(rows, node, 0, 0, 0, root);
        rows[at].extentX = root.extentX;
        rows[at].extentY = root.extentY;
    }
}
