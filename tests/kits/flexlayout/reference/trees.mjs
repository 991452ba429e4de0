// Random flexbox trees for the layout comparison, made from a seed.
//
// A tree is {style, measure?, children}; style maps a key to a value:
// numbers are points, "auto" and "N%" strings what they say, and the edge
// and gutter keys (margin, padding, border, position, gap) map an edge or
// gutter number to such a value.

function rng(seed) {
    let s = seed >>> 0 || 1;
    return () => {
        // xorshift32
        s ^= s << 13;
        s >>>= 0;
        s ^= s >>> 17;
        s ^= s << 5;
        s >>>= 0;
        return s / 4294967296;
    };
}

// The draws both generators make from one stream of numbers.
function draws(r) {
    const chance = (p) => r() < p;
    const int = (lo, hi) => lo + Math.floor(r() * (hi - lo + 1));
    const pick = (a) => a[Math.floor(r() * a.length)];
    const edges = (make, p) => {
        const out = {};
        for (let e = 0; e <= 8; e++) if (chance(p)) out[e] = make();
        return out;
    };
    return { chance, int, pick, edges };
}

// A tree of at most about 120 nodes, five levels deep, each styled by
// `style`; a leaf may measure itself with sizes drawn by `num`.
function makeTree({ chance, int }, style, num) {
    let count = 0;
    function node(depth) {
        count++;
        const n = { style: style(depth), children: [] };
        const maxChildren = depth >= 5 ? 0 : [8, 6, 5, 4, 3][depth];
        const kids = chance(depth === 0 ? 0.95 : 0.55) ? int(0, maxChildren) : 0;
        for (let i = 0; i < kids && count < 120; i++) n.children.push(node(depth + 1));
        if (n.children.length === 0 && chance(0.4)) n.measure = [num(0, 80), num(0, 60)];
        return n;
    }
    return node(0);
}

export function generate(seed) {
    const r = rng(seed);
    const d = draws(r);
    const { chance, int, pick, edges } = d;
    const num = (lo, hi) => {
        const v = int(lo, hi);
        return chance(0.2) ? v + pick([0.25, 0.5, 0.75, 0.3]) : v;
    };
    const length = (lo, hi, { percent = true, auto = false } = {}) => {
        if (auto && chance(0.15)) return "auto";
        if (percent && chance(0.25)) return `${int(0, 100)}%`;
        return num(lo, hi);
    };

    function style(depth) {
        const s = {};
        const p = 0.3;
        if (chance(0.1)) s.direction = int(0, 2);
        if (chance(0.6)) s.flexDirection = int(0, 3);
        if (chance(p)) s.justifyContent = int(0, 5);
        if (chance(p)) s.alignContent = int(0, 8);
        if (chance(p)) s.alignItems = int(0, 8);
        if (chance(p)) s.alignSelf = int(0, 8);
        if (chance(0.2)) s.positionType = pick([0, 1, 2, 2]);
        if (chance(p)) s.flexWrap = int(0, 2);
        if (chance(0.05)) s.display = 1;
        if (chance(0.1)) s.flex = pick([-1, 0, 1, 2, 0.5]);
        if (chance(p)) s.flexGrow = pick([0, 1, 2, 0.5, 3]);
        if (chance(p)) s.flexShrink = pick([0, 1, 2, 0.5]);
        if (chance(0.2)) s.flexBasis = length(0, 120, { auto: true });
        if (chance(0.45)) s.width = length(0, 200, { auto: true });
        if (chance(0.45)) s.height = length(0, 200, { auto: true });
        if (chance(0.12)) s.minWidth = length(0, 120);
        if (chance(0.12)) s.minHeight = length(0, 120);
        if (chance(0.12)) s.maxWidth = length(20, 250);
        if (chance(0.12)) s.maxHeight = length(20, 250);
        if (chance(0.08)) s.aspectRatio = pick([0.5, 1, 1.5, 2, 0.75]);
        if (chance(0.3)) s.margin = edges(() => (chance(0.15) ? "auto" : length(-5, 20)), 0.2);
        if (chance(0.3)) s.padding = edges(() => length(0, 20), 0.2);
        if (chance(0.2)) s.border = edges(() => num(0, 10), 0.2);
        if (chance(0.25)) s.position = edges(() => length(-20, 40), 0.2);
        if (chance(0.2)) {
            s.gap = {};
            for (let g = 0; g <= 2; g++) if (chance(0.5)) s.gap[g] = num(0, 15);
        }
        return s;
    }

    const tree = makeTree(d, style, num);
    const root = {
        width: chance(0.7) ? num(50, 500) : null,
        height: chance(0.6) ? num(50, 500) : null,
        direction: chance(0.8) ? 1 : 2,
    };
    return { seed, root, tree };
}

// Wider trees: every style key the kit has, with points (fractions, and now
// and then sizes up to 10^8), percentages, auto and negative margins; every
// alignContent and flexWrap; direction rtl and inherit; absolute children
// with insets on both sides; aspect ratios together with minimum and
// maximum sizes.
export function generateWide(seed) {
    const r = rng(seed * 2654435761 + 12345);
    const d = draws(r);
    const { chance, int, pick, edges } = d;
    const num = (lo, hi) => {
        if (chance(0.03)) return pick([1e6, 4e7, 4.5e7, 1e8, 33554433, 16777217.5]);
        const v = int(lo, hi);
        return chance(0.25) ? v + pick([0.25, 0.5, 0.75, 0.3, 0.1, 0.9]) : v;
    };
    const length = (lo, hi, { percent = true, auto = false } = {}) => {
        if (auto && chance(0.15)) return "auto";
        if (percent && chance(0.25)) return `${pick([int(0, 100), int(0, 100) + 0.5, int(100, 150)])}%`;
        return num(lo, hi);
    };

    function style(depth) {
        const s = {};
        const p = 0.35;
        if (chance(0.25)) s.direction = int(0, 2);
        if (chance(0.6)) s.flexDirection = int(0, 3);
        if (chance(p)) s.justifyContent = int(0, 5);
        if (chance(0.45)) s.alignContent = int(0, 8);
        if (chance(p)) s.alignItems = int(0, 8);
        if (chance(p)) s.alignSelf = int(0, 8);
        if (chance(0.3)) s.positionType = pick([0, 1, 2, 2]);
        if (chance(0.45)) s.flexWrap = int(0, 2);
        if (chance(0.05)) s.display = 1;
        if (chance(0.1)) s.flex = pick([-1, 0, 1, 2, 0.5]);
        if (chance(p)) s.flexGrow = pick([0, 1, 2, 0.5, 3]);
        if (chance(p)) s.flexShrink = pick([0, 1, 2, 0.5]);
        if (chance(0.25)) s.flexBasis = length(0, 120, { auto: true });
        if (chance(0.45)) s.width = length(0, 200, { auto: true });
        if (chance(0.45)) s.height = length(0, 200, { auto: true });
        if (chance(0.2)) s.minWidth = length(0, 120);
        if (chance(0.2)) s.minHeight = length(0, 120);
        if (chance(0.2)) s.maxWidth = length(20, 250);
        if (chance(0.2)) s.maxHeight = length(20, 250);
        if (chance(0.15)) s.aspectRatio = pick([0.5, 1, 1.5, 2, 0.75, 3, 0.3]);
        if (chance(0.35)) s.margin = edges(() => (chance(0.15) ? "auto" : length(-40, 30)), 0.2);
        if (chance(0.3)) s.padding = edges(() => length(0, 20), 0.2);
        if (chance(0.2)) s.border = edges(() => num(0, 10), 0.2);
        if (chance(0.3)) s.position = edges(() => length(-20, 40), 0.2);
        if (s.positionType === 2 && chance(0.6)) {
            // Insets on both sides of one axis or both.
            s.position = s.position || {};
            if (chance(0.7)) [s.position[0], s.position[2]] = [length(-10, 40), length(-10, 40)];
            if (chance(0.7)) [s.position[1], s.position[3]] = [length(-10, 40), length(-10, 40)];
            if (chance(0.2)) [s.position[4], s.position[5]] = [length(-10, 40), length(-10, 40)];
        }
        if (chance(0.25)) {
            s.gap = {};
            for (let g = 0; g <= 2; g++) if (chance(0.5)) s.gap[g] = num(0, 15);
        }
        return s;
    }

    const tree = makeTree(d, style, num);
    const root = {
        width: chance(0.7) ? num(50, 500) : null,
        height: chance(0.6) ? num(50, 500) : null,
        direction: pick([0, 1, 1, 2]),
    };
    return { seed, root, tree };
}
