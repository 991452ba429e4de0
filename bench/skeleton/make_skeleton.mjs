// Writes the benchmark's skeleton: 60 bones in chains, 30 slots with
// region and mesh attachments (half of the meshes weighted), and two
// animations keyed on every bone and slot colour, as OUT.json and OUT.atlas.
import fs from 'node:fs';

const out = process.argv[2];
const bones = [{ name: 'root' }];
for (let i = 1; i < 60; i++)
    bones.push({ name: `b${i}`, parent: i % 6 == 1 ? 'root' : `b${i - 1}`, length: 20, x: i % 6 == 1 ? (i - 30) * 4 : 20, rotation: (i * 37) % 90 - 45 });
const slots = [];
const attachments = {};
for (let i = 0; i < 30; i++) {
    const name = `s${i}`;
    slots.push({ name, bone: `b${1 + i * 2}`, attachment: 'a' });
    if (i % 2 == 0) {
        attachments[name] = { a: { path: 'r', width: 16, height: 16, rotation: i * 10 } };
    } else {
        const weighted = i % 4 == 1;
        const n = 8;
        const vertices = [];
        for (let k = 0; k < n; k++) {
            const x = Math.cos(k / n * 6.283) * 10, y = Math.sin(k / n * 6.283) * 10;
            if (weighted) vertices.push(2, 1 + i * 2, x, y, 0.5, 2 + i * 2 > 59 ? 59 : 2 + i * 2, x, y, 0.5);
            else vertices.push(x, y);
        }
        const uvs = [];
        for (let k = 0; k < n; k++) uvs.push(0.5 + Math.cos(k / n * 6.283) / 2, 0.5 + Math.sin(k / n * 6.283) / 2);
        const triangles = [];
        for (let k = 1; k + 1 < n; k++) triangles.push(0, k, k + 1);
        attachments[name] = { a: { type: 'mesh', path: 'r', uvs, triangles, vertices, hull: n, width: 20, height: 20 } };
    }
}
const animation = (phase) => {
    const b = {};
    for (let i = 1; i < 60; i++) {
        b[`b${i}`] = {
            rotate: [{ value: 0, curve: [0.25, 10 * phase, 0.5, 20] }, { time: 0.5, value: 20 * phase }, { time: 1, value: 0 }],
            translate: [{ x: 0, y: 0 }, { time: 1, x: 3 * phase, y: -2 }],
        };
    }
    const s = {};
    for (let i = 0; i < 30; i++) s[`s${i}`] = { rgba: [{ color: 'ffffffff' }, { time: 1, color: 'ff8080c0' }] };
    return { bones: b, slots: s };
};
const skeleton = {
    skeleton: { spine: '4.0.64' }, bones, slots,
    skins: [{ name: 'default', attachments }],
    animations: { walk: animation(1), wave: animation(-1) },
};
fs.writeFileSync(out + '.json', JSON.stringify(skeleton));
fs.writeFileSync(out + '.atlas', 'bench.png\nsize: 64,64\nfilter: Linear,Linear\nr\n  bounds: 0,0,32,32\n');
