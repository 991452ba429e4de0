// The flexpanel_* builtins: nodes and trees, names, data, measure methods,
// layout, rounding, and every style setter and getter.
#pragma once

class CInstance;

void Flexpanel_RegisterBuiltins();

// While one lives a layout pass runs (measure methods run with `self`): the
// builtins that change trees refuse, so that no node the pass walks goes.
class FlexpanelLayoutPass {
public:
    explicit FlexpanelLayoutPass(CInstance* self);
    ~FlexpanelLayoutPass();
    FlexpanelLayoutPass(const FlexpanelLayoutPass&) = delete;
    FlexpanelLayoutPass& operator=(const FlexpanelLayoutPass&) = delete;

private:
    bool m_previous;
};
bool Flexpanel_LayoutRunning();
