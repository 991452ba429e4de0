// Poses the generated skeletons with the published runtime and writes
// what it saw, for the kit's test to compare with its own poses.
// Usage: node --import ./register.mjs pose.mjs DIR COUNT
import fs from 'node:fs';
import path from 'node:path';
import * as kit from '@esotericsoftware/spine-core';

const [dir, count] = [process.argv[2], Number(process.argv[3])];
const kinds = ['start', 'interrupt', 'end', 'complete', 'dispose', 'event'];

for (let i = 0; i < count; i++) {
    const base = path.join(dir, `skel${i}`);
    const out = { samples: [] };
    try {
        const atlas = new kit.TextureAtlas(fs.readFileSync(base + '.atlas', 'utf8'));
        for (const page of atlas.pages) page.setTexture(new kit.FakeTexture({ width: page.width, height: page.height }));
        const json = new kit.SkeletonJson(new kit.AtlasAttachmentLoader(atlas));
        const data = json.readSkeletonData(fs.readFileSync(base + '.json', 'utf8'));
        const script = JSON.parse(fs.readFileSync(base + '.script.json', 'utf8'));
        const skeleton = new kit.Skeleton(data);
        // The kit's y-down world is the published runtime's world with y flipped at the root.
        skeleton.scaleX = script.scaleX;
        skeleton.scaleY = -script.scaleY;
        const stateData = new kit.AnimationStateData(data);
        stateData.defaultMix = script.defaultMix;
        for (const [from, to, d] of script.mixes) stateData.setMix(from, to, d);
        const state = new kit.AnimationState(stateData);
        let notes = [];
        const note = (k) => (entry, event) =>
            notes.push(`${k}:${entry.trackIndex}:${entry.animation.name}${event ? ':' + event.data.name + ':' + event.intValue + ':' + event.stringValue : ''}`);
        const listener = {};
        for (const k of kinds) listener[k] = note(k);
        state.addListener(listener);
        for (const op of script.ops) {
            switch (op.op) {
            case 'set': state.setAnimation(op.track, op.anim, op.loop); break;
            case 'add': state.addAnimation(op.track, op.anim, op.loop, op.delay); break;
            case 'empty': state.setEmptyAnimation(op.track, op.mix); break;
            case 'addEmpty': state.addEmptyAnimation(op.track, op.mix, op.delay); break;
            case 'clear': state.clearTrack(op.track); break;
            case 'skin': skeleton.setSkinByName(op.name); skeleton.setSlotsToSetupPose(); break;
            case 'pose': {
                state.update(op.dt);
                state.apply(skeleton);
                skeleton.updateWorldTransform();
                const offset = new kit.Vector2(), size = new kit.Vector2();
                skeleton.getBounds(offset, size, []);
                const bounds = new kit.SkeletonBounds();
                bounds.update(skeleton, true);
                out.samples.push({
                    bones: skeleton.bones.map((b) => [b.a, b.b, b.c, b.d, b.worldX, b.worldY]),
                    slots: skeleton.slots.map((s) => [s.attachment ? s.attachment.name : null, s.color.r, s.color.g, s.color.b, s.color.a]),
                    order: skeleton.drawOrder.map((s) => s.data.index),
                    bounds: isFinite(offset.x) ? [offset.x, offset.y, size.x, size.y] : null,
                    boxes: bounds.polygons.length ? [bounds.polygons.length, bounds.minX, bounds.minY, bounds.maxX, bounds.maxY] : [0],
                    notes,
                });
                notes = [];
                break;
            }
            }
        }
    } catch (e) {
        out.error = String(e && e.message || e);
    }
    fs.writeFileSync(base + '.expected.json', JSON.stringify(out));
}
