// Lays out the trees of the given seeds with the reference kit and writes
// {cases: [{seed, root, tree, layout}]} to the output file; layout holds
// [left, top, width, height] of every node in pre-order.
//
//     node layout.mjs OUT.json (SEED | FIRST-LAST)...
//     node layout.mjs OUT.json --file TREES.json   (trees made elsewhere)
//     node layout.mjs OUT.json --wide (SEED | FIRST-LAST)...  (the wider trees)

import { writeFileSync, readFileSync } from "node:fs";
import Yoga from "yoga-layout";
import { generate, generateWide } from "./trees.mjs";

function value(v) {
    return v;
}

function apply(node, s) {
    const set = (key, fn) => {
        if (key in s) fn(s[key]);
    };
    set("direction", (v) => node.setDirection(v));
    set("flexDirection", (v) => node.setFlexDirection(v));
    set("justifyContent", (v) => node.setJustifyContent(v));
    set("alignContent", (v) => node.setAlignContent(v));
    set("alignItems", (v) => node.setAlignItems(v));
    set("alignSelf", (v) => node.setAlignSelf(v));
    set("positionType", (v) => node.setPositionType(v));
    set("flexWrap", (v) => node.setFlexWrap(v));
    set("display", (v) => node.setDisplay(v));
    set("flex", (v) => node.setFlex(v));
    set("flexGrow", (v) => node.setFlexGrow(v));
    set("flexShrink", (v) => node.setFlexShrink(v));
    set("flexBasis", (v) => node.setFlexBasis(value(v)));
    set("width", (v) => node.setWidth(value(v)));
    set("height", (v) => node.setHeight(value(v)));
    set("minWidth", (v) => node.setMinWidth(value(v)));
    set("minHeight", (v) => node.setMinHeight(value(v)));
    set("maxWidth", (v) => node.setMaxWidth(value(v)));
    set("maxHeight", (v) => node.setMaxHeight(value(v)));
    set("aspectRatio", (v) => node.setAspectRatio(v));
    for (const [key, fn] of [
        ["margin", (e, v) => node.setMargin(e, v)],
        ["padding", (e, v) => node.setPadding(e, v)],
        ["border", (e, v) => node.setBorder(e, v)],
        ["position", (e, v) => node.setPosition(e, v)],
        ["gap", (e, v) => node.setGap(e, v)],
    ]) {
        if (key in s) for (const [e, v] of Object.entries(s[key])) fn(Number(e), v);
    }
}

function build(t, config) {
    const node = Yoga.Node.create(config);
    apply(node, t.style);
    if (t.measure) {
        const [w, h] = t.measure;
        node.setMeasureFunc(() => ({ width: w, height: h }));
    }
    t.children.forEach((c, i) => node.insertChild(build(c, config), i));
    return node;
}

// JSON text of `v` (as JSON.stringify writes it) whose numbers the test's
// reader, json-c, takes exactly. JavaScript writes whole numbers below 10^21
// without an exponent, and json-c takes such a number as a 64-bit integer,
// clamping it at 2^64 - 1 (or -2^63) without an error: so every number from
// 2^63 on is written with an exponent, which json-c takes as a double.
function toJson(v) {
    if (typeof v === "number" && Math.abs(v) >= 2 ** 63 && Number.isFinite(v)) return v.toExponential();
    if (Array.isArray(v)) return `[${v.map(toJson).join(",")}]`;
    if (v !== null && typeof v === "object")
        return `{${Object.entries(v)
            .filter(([, x]) => x !== undefined)
            .map(([k, x]) => `${JSON.stringify(k)}:${toJson(x)}`)
            .join(",")}}`;
    return JSON.stringify(v);
}

function collect(node, out) {
    const l = node.getComputedLayout();
    out.push([l.left, l.top, l.width, l.height]);
    for (let i = 0; i < node.getChildCount(); i++) collect(node.getChild(i), out);
}

const [outFile, ...args] = process.argv.slice(2);
let cases = [];
if (args[0] === "--file") {
    cases = JSON.parse(readFileSync(args[1], "utf8")).cases;
} else {
    const make = args[0] === "--wide" ? generateWide : generate;
    for (const a of args) {
        if (a === "--wide") continue;
        const m = /^(\d+)-(\d+)$/.exec(a);
        if (m) {
            for (let s = Number(m[1]); s <= Number(m[2]); s++) cases.push(make(s));
        } else {
            cases.push(make(Number(a)));
        }
    }
}
const config = Yoga.Config.create();
for (const c of cases) {
    const root = build(c.tree, config);
    root.calculateLayout(c.root.width ?? undefined, c.root.height ?? undefined, c.root.direction);
    c.layout = [];
    collect(root, c.layout);
    root.freeRecursive();
}
writeFileSync(outFile, toJson({ cases }));
