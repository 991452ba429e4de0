// Writes skeletons of the test's own making: random bones, slots, skins,
// attachments of every kind, constraints and animations with every
// timeline kind and curve, each with an atlas text and a script of track
// operations. Usage: node generate.mjs OUT_DIR COUNT SEED
import fs from 'node:fs';
import path from 'node:path';

export function rng(seed) {
    let s = seed >>> 0 || 1;
    return () => {
        s ^= s << 13; s >>>= 0;
        s ^= s >>> 17;
        s ^= s << 5; s >>>= 0;
        return s / 4294967296;
    };
}

function round(v, d = 3) { return Math.round(v * 10 ** d) / 10 ** d; }

export function generate(seed) {
    const r = rng(seed * 7919 + 17);
    const pick = (a) => a[Math.floor(r() * a.length)];
    const range = (lo, hi) => lo + r() * (hi - lo);
    const int = (lo, hi) => Math.floor(range(lo, hi + 1));
    const hex = () => Math.floor(r() * 256).toString(16).padStart(2, '0');
    const colour = () => hex() + hex() + hex() + hex();

    // Atlas: one or two pages of regions, some rotated, some trimmed.
    const pages = [];
    const regions = [];
    const pageCount = int(1, 2);
    for (let p = 0; p < pageCount; p++) {
        const page = { name: `page${p}.png`, w: 256, h: 256, regions: [] };
        for (let i = 0; i < int(2, 4); i++) {
            const w = int(8, 60), h = int(8, 60);
            const trimmed = r() < 0.3;
            const reg = {
                name: `r${regions.length}`, x: int(0, 190), y: int(0, 190), w, h,
                rotate: r() < 0.3, ox: trimmed ? int(1, 5) : 0, oy: trimmed ? int(1, 5) : 0,
                ow: trimmed ? w + int(2, 10) : w, oh: trimmed ? h + int(2, 10) : h,
            };
            page.regions.push(reg);
            regions.push(reg);
        }
        pages.push(page);
    }
    let atlas = '';
    for (const page of pages) {
        atlas += `${page.name}\nsize: ${page.w},${page.h}\nfilter: Linear,Linear\n`;
        for (const reg of page.regions) {
            atlas += `${reg.name}\n  bounds: ${reg.x},${reg.y},${reg.w},${reg.h}\n`;
            if (reg.ox || reg.ow != reg.w) atlas += `  offsets: ${reg.ox},${reg.oy},${reg.ow},${reg.oh}\n`;
            if (reg.rotate) atlas += `  rotate: 90\n`;
        }
        atlas += '\n';
    }

    const modes = ['normal', 'normal', 'normal', 'onlyTranslation', 'noRotationOrReflection', 'noScale', 'noScaleOrReflection'];
    const bones = [{ name: 'root' }];
    const boneCount = int(3, 12);
    for (let i = 1; i < boneCount; i++) {
        const b = {
            name: `b${i}`, parent: bones[int(0, i - 1)].name, length: round(range(5, 60)),
            x: round(range(-40, 40)), y: round(range(-40, 40)), rotation: round(range(-180, 180)),
        };
        if (r() < 0.3) b.scaleX = round(range(-1.5, 1.8));
        if (r() < 0.3) b.scaleY = round(range(0.3, 1.8));
        if (r() < 0.2) b.shearX = round(range(-30, 30));
        if (r() < 0.2) b.shearY = round(range(-30, 30));
        if (r() < 0.3) b.transform = pick(modes);
        bones.push(b);
    }
    if (r() < 0.3) bones[0].rotation = round(range(-30, 30));
    const blends = ['normal', 'additive', 'multiply', 'screen'];
    const slots = [];
    const slotCount = int(2, 7);
    for (let i = 0; i < slotCount; i++) {
        const s = { name: `s${i}`, bone: pick(bones).name };
        if (r() < 0.5) s.color = colour();
        if (r() < 0.3) s.dark = hex() + hex() + hex();
        if (r() < 0.3) s.blend = pick(blends);
        slots.push(s);
    }

    const vertsOf = (n, spread) => Array.from({ length: n * 2 }, () => round(range(-spread, spread)));
    const weighted = (n) => {
        const out = [];
        for (let i = 0; i < n; i++) {
            const k = int(1, Math.min(3, bones.length));
            out.push(k);
            let left = 1;
            for (let j = 0; j < k; j++) {
                const w = j == k - 1 ? left : round(left * range(0.2, 0.8));
                left = round(left - w);
                out.push(int(0, bones.length - 1), round(range(-30, 30)), round(range(-30, 30)), w);
            }
        }
        return out;
    };
    const mesh = (reg) => {
        const n = int(3, 6);
        const uvs = Array.from({ length: n * 2 }, () => round(r(), 4));
        const triangles = [];
        for (let i = 1; i + 1 < n; i++) triangles.push(0, i, i + 1);
        const a = { type: 'mesh', path: reg.name, uvs, triangles, hull: n, width: reg.ow, height: reg.oh };
        a.vertices = r() < 0.5 ? vertsOf(n, 40) : weighted(n);
        if (r() < 0.3) a.color = colour();
        return a;
    };
    const region = (reg) => {
        const a = { path: reg.name, x: round(range(-20, 20)), y: round(range(-20, 20)), width: reg.ow, height: reg.oh };
        if (r() < 0.4) a.rotation = round(range(-180, 180));
        if (r() < 0.3) a.scaleX = round(range(-1.5, 1.5));
        if (r() < 0.3) a.scaleY = round(range(0.4, 1.5));
        if (r() < 0.3) a.color = colour();
        return a;
    };
    const box = () => {
        const n = int(3, 6);
        return { type: 'boundingbox', vertexCount: n, vertices: r() < 0.6 ? vertsOf(n, 50) : weighted(n) };
    };

    // Default skin: one to three attachments per slot of every kind.
    const def = {};
    const meshes = [];
    for (const s of slots) {
        const entries = {};
        const count = int(1, 3);
        for (let i = 0; i < count; i++) {
            const kind = pick(['region', 'region', 'mesh', 'mesh', 'box', 'point', 'clip', 'path']);
            const reg = pick(regions);
            const name = `${s.name}_${kind}${i}`;
            if (kind == 'region') entries[name] = region(reg);
            else if (kind == 'mesh') { entries[name] = mesh(reg); meshes.push([s.name, name]); }
            else if (kind == 'box') entries[name] = box();
            else if (kind == 'point') entries[name] = { type: 'point', x: round(range(-20, 20)), y: round(range(-20, 20)), rotation: round(range(-90, 90)) };
            else if (kind == 'clip') entries[name] = { type: 'clipping', end: pick(slots).name, vertexCount: 3, vertices: vertsOf(3, 50) };
            else entries[name] = { type: 'path', vertexCount: 6, vertices: vertsOf(6, 60), lengths: [round(range(10, 90)), round(range(10, 90))] };
        }
        def[s.name] = entries;
        const names = Object.keys(entries);
        if (r() < 0.8) s.attachment = pick(names);
    }
    // Linked meshes share their parent's vertices (and its deform keys).
    if (meshes.length && r() < 0.5) {
        const [slot, parent] = pick(meshes);
        def[slot][`${parent}_linked`] = { type: 'linkedmesh', parent, path: pick(regions).name, deform: r() < 0.5, width: 40, height: 40 };
    }
    // A second skin with its own attachments under the setup names.
    const alt = {};
    for (const s of slots) {
        if (!s.attachment || r() < 0.4) continue;
        alt[s.name] = { [s.attachment]: r() < 0.5 ? region(pick(regions)) : mesh(pick(regions)) };
        const k = Object.keys(alt[s.name])[0];
        if (alt[s.name][k].type == 'mesh') meshes.push([s.name, k, 'alt']);
    }
    const skins = [{ name: 'default', attachments: def }, { name: 'alt', attachments: alt }];

    // Constraints: IK on one or two bones whose parents exist, transform
    // constraints in every space.
    const childrenOf = (name) => bones.filter((b) => b.parent == name);
    const ik = [];
    const transform = [];
    let order = 0;
    const nonRoot = bones.slice(1);
    const isAncestor = (a, b) => { // is a an ancestor of b (or b itself)
        for (let x = b; x; x = bones.find((k) => k.name == x.parent)) if (x.name == a.name) return true;
        return false;
    };
    for (let i = 0; i < int(0, 2); i++) {
        const parent = nonRoot.length ? pick(nonRoot) : null;
        if (!parent) break;
        const kids = childrenOf(parent.name);
        const two = kids.length && r() < 0.6;
        const chain = two ? [parent.name, pick(kids).name] : [parent.name];
        const targets = bones.filter((b) => !chain.some((c) => isAncestor(bones.find((k) => k.name == c), b)));
        if (!targets.length) continue;
        const c = { name: `ik${i}`, order: order++, bones: chain, target: pick(targets).name };
        if (r() < 0.5) c.mix = round(range(0, 1));
        if (r() < 0.5) c.bendPositive = false;
        if (two && r() < 0.3) c.softness = round(range(0, 20));
        if (!two && r() < 0.3) c.compress = true;
        if (r() < 0.3) c.stretch = true;
        if (r() < 0.2) c.uniform = true;
        ik.push(c);
    }
    for (let i = 0; i < int(0, 2); i++) {
        const target = pick(bones);
        const constrained = nonRoot.filter((b) => !isAncestor(b, target));
        if (!constrained.length) continue;
        const c = { name: `tc${i}`, order: order++, bones: [pick(constrained).name], target: target.name };
        c.local = r() < 0.5;
        c.relative = r() < 0.5;
        for (const k of ['mixRotate', 'mixX', 'mixY', 'mixScaleX', 'mixScaleY', 'mixShearY'])
            if (r() < 0.5) c[k] = round(range(0, 1));
        for (const k of ['rotation', 'x', 'y', 'scaleX', 'scaleY', 'shearY'])
            if (r() < 0.3) c[k] = round(range(-0.5, 0.5) * (k == 'rotation' ? 90 : k.startsWith('scale') ? 1 : 20));
        transform.push(c);
    }
    // Path constraints along a path attachment that a slot shows.
    const path = [];
    const pathSlots = slots.filter((s) => s.attachment && def[s.name][s.attachment].type == 'path');
    for (let i = 0; i < pathSlots.length && i < 2; i++) {
        const slot = pathSlots[i];
        const slotBone = bones.find((b) => b.name == slot.bone);
        const free = nonRoot.filter((b) => !isAncestor(b, slotBone));
        if (!free.length) continue;
        const chain = [pick(free).name];
        const kid = childrenOf(chain[0]);
        if (kid.length && r() < 0.5) chain.push(pick(kid).name);
        const att = def[slot.name][slot.attachment];
        if (r() < 0.4) att.constantSpeed = false;
        if (r() < 0.3) att.closed = true, att.vertexCount = 6;
        const c = {
            name: `path${i}`, order: order++, bones: chain, target: slot.name,
            positionMode: pick(['percent', 'fixed']), spacingMode: pick(['length', 'fixed', 'percent', 'proportional']),
            rotateMode: pick(['tangent', 'chain', 'chainScale']),
        };
        if (r() < 0.5) c.rotation = round(range(-45, 45));
        c.position = round(c.positionMode == 'percent' ? r() : range(-10, 60));
        c.spacing = round(c.spacingMode == 'percent' || c.spacingMode == 'proportional' ? r() * 0.5 : range(0, 20));
        for (const k of ['mixRotate', 'mixX', 'mixY']) if (r() < 0.4) c[k] = round(r());
        path.push(c);
    }
    const events = {
        step: { int: 3, float: 0.5, string: 'left' },
        land: {},
    };

    // Animations.
    const curve = (values) => {
        const x = r();
        if (x < 0.3) return undefined;
        if (x < 0.45) return 'stepped';
        return null; // bezier: filled by the key writer, which knows the times
    };
    const keysOf = (make, values, keyCount) => {
        const times = [];
        let t = r() < 0.3 ? 0 : round(range(0, 0.3));
        for (let i = 0; i < keyCount; i++) { times.push(t); t = round(t + range(0.05, 0.6)); }
        const keys = times.map((time) => Object.assign(time ? { time } : {}, make()));
        for (let i = 0; i + 1 < keys.length; i++) {
            const c = curve();
            if (c === 'stepped') keys[i].curve = 'stepped';
            else if (c === null) {
                const t1 = times[i], t2 = times[i + 1];
                const cv = [];
                if (!values.length) cv.push(round(t1 + (t2 - t1) * range(0, 1)), round(range(-0.2, 1.2)), round(t1 + (t2 - t1) * range(0, 1)), round(range(-0.2, 1.2)));
                for (const v of values) {
                    const v1 = keys[i][v] ?? 0, v2 = keys[i + 1][v] ?? 0;
                    cv.push(round(t1 + (t2 - t1) * range(0, 1)), round(v1 + (v2 - v1) * range(-0.5, 1.5)),
                        round(t1 + (t2 - t1) * range(0, 1)), round(v1 + (v2 - v1) * range(-0.5, 1.5)));
                }
                keys[i].curve = cv;
            }
        }
        return keys;
    };
    const animations = {};
    const animCount = int(2, 4);
    for (let a = 0; a < animCount; a++) {
        const anim = {};
        const bonesT = {};
        for (const b of bones) {
            if (r() < 0.4) continue;
            const t = {};
                        // One timeline per property, as the editor writes them.
            const groups = [['rotate'], ['translate', 'translatex', 'translatey'], ['scale', 'scalex', 'scaley'], ['shear', 'shearx', 'sheary']];
            for (let i = 0; i < int(1, 3); i++) {
                const g = groups.splice(int(0, groups.length - 1), 1)[0];
                const k = pick(g);
                if (g.length > 1 && k != g[0] && r() < 0.5) {
                    const other = g[k == g[1] ? 2 : 1];
                    const n = int(1, 5);
                    t[other] = keysOf(() => ({ value: round(other.startsWith('scale') ? range(-1.5, 2) : range(-40, 40)) }), ['value'], n);
                }
                const n = int(1, 5);
                if (k == 'rotate') t[k] = keysOf(() => ({ value: round(range(-200, 200)) }), ['value'], n);
                else if (k == 'translate') t[k] = keysOf(() => ({ x: round(range(-30, 30)), y: round(range(-30, 30)) }), ['x', 'y'], n);
                else if (k == 'scale') t[k] = keysOf(() => ({ x: round(range(-1.5, 2)), y: round(range(0.2, 2)) }), ['x', 'y'], n);
                else if (k == 'shear') t[k] = keysOf(() => ({ x: round(range(-40, 40)), y: round(range(-40, 40)) }), ['x', 'y'], n);
                else if (k.startsWith('scale')) t[k] = keysOf(() => ({ value: round(range(-1.5, 2)) }), ['value'], n);
                else t[k] = keysOf(() => ({ value: round(range(-40, 40)) }), ['value'], n);
            }
            bonesT[b.name] = t;
        }
        anim.bones = bonesT;
        const slotsT = {};
        for (const s of slots) {
            if (r() < 0.5) continue;
            const t = {};
            const names = Object.keys(def[s.name]);
            if (r() < 0.6) t.attachment = keysOf(() => (r() < 0.2 ? { name: null } : { name: pick(names) }), [], int(1, 4));
            const ck = pick(s.dark ? ['rgba', 'rgb', 'alpha', 'rgba2', 'rgb2'] : ['rgba', 'rgb', 'alpha']);
            const n = int(1, 4);
            if (ck == 'rgba') t.rgba = keysOf(() => ({ color: colour() }), [], n);
            else if (ck == 'rgb') t.rgb = keysOf(() => ({ color: colour().slice(0, 6) }), [], n);
            else if (ck == 'alpha') t.alpha = keysOf(() => ({ value: round(r()) }), ['value'], n);
            else if (ck == 'rgba2') t.rgba2 = keysOf(() => ({ light: colour(), dark: colour().slice(0, 6) }), [], n);
            else t.rgb2 = keysOf(() => ({ light: colour().slice(0, 6), dark: colour().slice(0, 6) }), [], n);
            // Colour curves need numbers per channel: keep them linear or stepped.
            for (const list of Object.values(t)) for (const k of list) if (Array.isArray(k.curve)) delete k.curve;
            slotsT[s.name] = t;
        }
        anim.slots = slotsT;
        if (ik.length && r() < 0.7) {
            anim.ik = {};
            for (const c of ik) anim.ik[c.name] = keysOf(() => ({ mix: round(r()), softness: round(range(0, 10)), bendPositive: r() < 0.5, stretch: r() < 0.3 }), ['mix', 'softness'], int(1, 4));
        }
        if (transform.length && r() < 0.7) {
            anim.transform = {};
            // The published runtime holds mixShearY at a linear key's value
            // instead of moving it towards the next key: keep it constant.
            for (const c of transform) {
                const shear = round(r());
                anim.transform[c.name] = keysOf(() => ({ mixRotate: round(r()), mixX: round(r()), mixY: round(r()), mixScaleX: round(r()), mixScaleY: round(r()), mixShearY: shear }), ['mixRotate', 'mixX', 'mixY', 'mixScaleX', 'mixScaleY', 'mixShearY'], int(1, 4));
            }
        }
        if (path.length && r() < 0.7) {
            anim.path = {};
            for (const c of path) {
                const t = {};
                if (r() < 0.6) t.position = keysOf(() => ({ value: round(c.positionMode == 'percent' ? r() : range(-10, 60)) }), ['value'], int(1, 3));
                if (r() < 0.6) t.spacing = keysOf(() => ({ value: round(c.spacingMode == 'percent' || c.spacingMode == 'proportional' ? r() * 0.5 : range(0, 20)) }), ['value'], int(1, 3));
                if (r() < 0.6) t.mix = keysOf(() => ({ mixRotate: round(r()), mixX: round(r()), mixY: round(r()) }), ['mixRotate', 'mixX', 'mixY'], int(1, 3));
                anim.path[c.name] = t;
            }
        }
        if (meshes.length && r() < 0.7) {
            const deform = {};
            for (const [slot, name, skin] of meshes) {
                if (r() < 0.4) continue;
                const att = (skin == 'alt' ? alt : def)[slot][name];
                const vc = att.uvs.length;
                const skinName = skin || 'default';
                deform[skinName] = deform[skinName] || {};
                deform[skinName][slot] = deform[skinName][slot] || {};
                deform[skinName][slot][name] = keysOf(() => {
                    if (r() < 0.2) return {};
                    const offset = int(0, 2) * 2;
                    const len = int(1, (vc - offset) / 2) * 2;
                    return { offset, vertices: Array.from({ length: len }, () => round(range(-10, 10))) };
                }, [], int(1, 4));
            }
            anim.deform = deform;
        }
        if (slots.length > 1 && r() < 0.6) {
            anim.drawOrder = keysOf(() => {
                if (r() < 0.25) return {};
                const i = int(0, slots.length - 1);
                const offset = int(-i, slots.length - 1 - i);
                return { offsets: [{ slot: slots[i].name, offset }] };
            }, [], int(1, 3));
            for (const k of anim.drawOrder) delete k.curve;
        }
        if (r() < 0.7) {
            anim.events = keysOf(() => (r() < 0.5 ? { name: 'step' } : { name: 'land', int: int(0, 9), string: 'x' + int(0, 9) }), [], int(1, 4));
            for (const k of anim.events) delete k.curve;
        }
        animations[`a${a}`] = anim;
    }

    const skeleton = {
        skeleton: { hash: `gen${seed}`, spine: '4.0.64', x: 0, y: 0, width: 100, height: 100 },
        bones, slots, ik, transform, path, skins, events, animations,
    };

    // The script of track operations and the times at which poses are taken.
    const names = Object.keys(animations);
    const mixes = [];
    for (let i = 0; i < int(0, 3); i++) mixes.push([pick(names), pick(names), round(range(0.05, 0.5))]);
    const ops = [];
    ops.push({ op: 'set', track: 0, anim: pick(names), loop: true });
    for (let step = 0; step < 50; step++) {
        const x = r();
        if (x < 0.08) ops.push({ op: 'set', track: int(0, 1), anim: pick(names), loop: r() < 0.7 });
        else if (x < 0.14) ops.push({ op: 'add', track: int(0, 1), anim: pick(names), loop: r() < 0.5, delay: round(range(-0.2, 0.4)) });
        else if (x < 0.17) ops.push({ op: 'empty', track: int(0, 1), mix: round(range(0, 0.4)) });
        else if (x < 0.19) ops.push({ op: 'addEmpty', track: int(0, 1), mix: round(range(0, 0.4)), delay: round(range(0, 0.4)) });
        else if (x < 0.21) ops.push({ op: 'clear', track: 1 });
        else if (x < 0.22) ops.push({ op: 'skin', name: pick(['alt', 'default']) });
        ops.push({ op: 'pose', dt: round(range(0.005, 0.12), 4) });
    }
    return { skeleton, atlas, mixes, defaultMix: round(range(0, 0.3)), scaleX: pick([1, 1, -1, 1.5]), scaleY: pick([1, 0.7]), ops };
}

if (process.argv[1] && process.argv[1].endsWith('generate.mjs')) {
    const [out, count, seed] = [process.argv[2], Number(process.argv[3] || 40), Number(process.argv[4] || 1)];
    fs.mkdirSync(out, { recursive: true });
    for (let i = 0; i < count; i++) {
        const g = generate(seed + i);
        fs.writeFileSync(path.join(out, `skel${i}.json`), JSON.stringify(g.skeleton));
        fs.writeFileSync(path.join(out, `skel${i}.atlas`), g.atlas);
        fs.writeFileSync(path.join(out, `skel${i}.script.json`), JSON.stringify({ mixes: g.mixes, defaultMix: g.defaultMix, scaleX: g.scaleX, scaleY: g.scaleY, ops: g.ops }));
    }
}
