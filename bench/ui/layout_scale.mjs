// The Node side of run.sh: the same tree and changes as layout_scale, laid
// out by npm's yoga-layout.
// Usage: node layout_scale.mjs ROUNDS
import Yoga from "yoga-layout";

const rounds = Number(process.argv[2] || 200);
const config = Yoga.Config.create();
const make = () => Yoga.Node.create(config);
const root = make();
root.setFlexDirection(Yoga.FLEX_DIRECTION_ROW);
root.setFlexWrap(Yoga.WRAP_WRAP);
root.setWidth(1200);
let leaf = null;
let count = 1;
for (let c = 0; c < 40; c++) {
    const column = make();
    column.setWidth(25);
    column.setPadding(Yoga.EDGE_ALL, 2);
    column.setFlexGrow(c % 3 == 0 ? 1 : 0);
    root.insertChild(column, root.getChildCount());
    count++;
    for (let l = 0; l < 24; l++) {
        const n = make();
        n.setHeight(10);
        n.setMargin(Yoga.EDGE_ALL, 1);
        if (l % 2) n.setFlexGrow(1);
        column.insertChild(n, column.getChildCount());
        count++;
        if (c == 20 && l == 12) leaf = n;
    }
}
root.calculateLayout(undefined, undefined, Yoga.DIRECTION_LTR);
const t0 = process.hrtime.bigint();
for (let r = 0; r < rounds; r++) {
    root.setWidth(r % 2 ? 1200 : 1201);
    root.calculateLayout(undefined, undefined, Yoga.DIRECTION_LTR);
}
const t1 = process.hrtime.bigint();
for (let r = 0; r < rounds; r++) {
    leaf.setHeight(r % 2 ? 10 : 11);
    root.calculateLayout(undefined, undefined, Yoga.DIRECTION_LTR);
}
const t2 = process.hrtime.bigint();
const us = (d) => (Number(d) / 1000 / rounds).toFixed(2);
console.log(`nodes=${count} full_us=${us(t1 - t0)} leaf_us=${us(t2 - t1)}`);
