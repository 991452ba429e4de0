// The Node side of run.sh: the same instances and frames as
// skeleton_scale, posed by the published runtime.
// Usage: node --import ../../tests/kits/skeleton/reference/register.mjs skeleton_scale.mjs BASE INSTANCES FRAMES
import fs from 'node:fs';
import * as kit from '@esotericsoftware/spine-core';

const [base, count, frames] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
const atlas = new kit.TextureAtlas(fs.readFileSync(base + '.atlas', 'utf8'));
for (const page of atlas.pages) page.setTexture(new kit.FakeTexture({ width: page.width, height: page.height }));
const data = new kit.SkeletonJson(new kit.AtlasAttachmentLoader(atlas)).readSkeletonData(fs.readFileSync(base + '.json', 'utf8'));
const stateData = new kit.AnimationStateData(data);
stateData.defaultMix = 0.3;
const instances = [];
for (let i = 0; i < count; i++) {
    const skeleton = new kit.Skeleton(data);
    const state = new kit.AnimationState(stateData);
    state.setAnimation(0, 'walk', true);
    state.setAnimation(1, 'wave', true).alpha = 0.5;
    state.update(i * 0.01);
    instances.push({ skeleton, state });
}
const world = new Float32Array(64);
const frame = (f) => {
    for (const { skeleton, state } of instances) {
        if (f % 90 == 0) state.setAnimation(0, f % 180 ? 'wave' : 'walk', true);
        state.update(1 / 60);
        state.apply(skeleton);
        skeleton.updateWorldTransform();
        for (const slot of skeleton.drawOrder) {
            const a = slot.getAttachment();
            if (a instanceof kit.RegionAttachment) a.computeWorldVertices(slot.bone, world, 0, 2);
            else if (a instanceof kit.MeshAttachment) a.computeWorldVertices(slot, 0, a.worldVerticesLength, world, 0, 2);
        }
    }
};
for (let f = 0; f < 120; f++) frame(f);  // warm-up
const start = process.hrtime.bigint();
for (let f = 0; f < frames; f++) frame(f);
const us = Number(process.hrtime.bigint() - start) / 1000 / frames;
console.log(`frame_us=${us.toFixed(2)}`);
