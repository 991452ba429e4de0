/*
 * Walks a room's layer list once, and each layer's element list inside it, and returns a gtest
 * failure for the first broken rule it meets. On the way it gathers the ids and counts the layers,
 * elements and instance elements. Each linked record is looked up in its map during the walk. The
 * totals are compared with the map sizes only afterwards, because equal sizes then prove that the
 * maps hold nothing beyond the linked records.
 */
#include "LayerInvariants.h"

#include <climits>
#include <set>

#include "layers/Layers.h"

::testing::AssertionResult Layers_Consistent(CRoom* room) {
    RoomLayers* rl = Room_Layers(room);
    std::set<int32_t> layerIds, elementIds;
    bool seenRoomLayer = false;
    int32_t previousDepth = INT32_MIN;
    int32_t layerCount = 0, elementCount = 0, instanceElements = 0;
    // A null cache has nothing to match. Otherwise the walk has to meet the cached pointer among
    // the linked elements, or the cache outlived its element.
    bool lastFoundSeen = rl->lastFound == nullptr;
    for (CLayer* l = rl->layers.first; l; l = l->next) {
        ++layerCount;
        if (l->next && l->next->prev != l) return ::testing::AssertionFailure() << "broken layer links";
        if (!l->next && rl->layers.last != l) return ::testing::AssertionFailure() << "the list's last layer";
        // Depth order starts again at the first room layer, so UI layers and room layers are each
        // sorted by themselves: a UI layer at 10 may be followed by a room layer at -50.
        if (!l->IsUI() && !seenRoomLayer) {
            seenRoomLayer = true;
            previousDepth = INT32_MIN;
        }
        if (l->IsUI() && seenRoomLayer) return ::testing::AssertionFailure() << "UI layer after a room layer";
        if (l->depth < previousDepth) {
            auto failure = ::testing::AssertionFailure() << "depth order broken at layer " << l->id << ":";
            // The whole list is printed, as in "3u@10 5d@-50": id, u for UI or d for dynamic, then
            // depth.
            for (const CLayer* k = rl->layers.first; k; k = k->next)
                failure << " " << k->id << (k->IsUI() ? "u" : k->dynamic ? "d" : "") << "@" << k->depth;
            return failure;
        }
        previousDepth = l->depth;
        if (!layerIds.insert(l->id).second) return ::testing::AssertionFailure() << "layer id twice: " << l->id;
        CLayer** mapped = rl->layerMap.Find(l->id);
        if (!mapped || *mapped != l) return ::testing::AssertionFailure() << "layer " << l->id << " not in the map";
        int32_t n = 0;
        for (CLayerElement* e = l->elements.first; e; e = e->next) {
            ++n;
            if (e->next && e->next->prev != e) return ::testing::AssertionFailure() << "broken element links";
            if (!e->next && l->elements.last != e) return ::testing::AssertionFailure() << "the layer's last element";
            if (e->layer != l) return ::testing::AssertionFailure() << "element " << e->id << " names another layer";
            if (e->Kind() < 1 || e->Kind() > 9 || (e->type & ~(0xFFFFu | LAYER_ELEMENT_PENDING_DESTROY)))
                return ::testing::AssertionFailure() << "element " << e->id << " has type word " << e->type;
            if (!elementIds.insert(e->id).second) return ::testing::AssertionFailure() << "element id twice";
            CLayerElement** m = rl->elementMap.Find(e->id);
            if (!m || *m != e) return ::testing::AssertionFailure() << "element " << e->id << " not in the map";
            if (e->Kind() == LAYER_ELEMENT_INSTANCE) {
                ++instanceElements;
                // An instance element is mapped twice, by element id and by instance id. Two
                // elements for one instance fail here, since the map can name just one of them.
                CLayerElement** byInstance = rl->instanceMap.Find(e->instanceId);
                if (!byInstance || *byInstance != e)
                    return ::testing::AssertionFailure() << "instance " << e->instanceId << " not in the instance map";
            }
            if (rl->lastFound == e) lastFoundSeen = true;
        }
        if (n != l->elements.count) return ::testing::AssertionFailure() << "element count of layer " << l->id;
        if (l->dynamic && l->IsUI()) return ::testing::AssertionFailure() << "dynamic UI layer " << l->id;
        elementCount += n;
    }
    if (layerCount != rl->layers.count || layerCount != rl->layerMap.Count())
        return ::testing::AssertionFailure()
               << "layer count " << layerCount << " list " << rl->layers.count << " map " << rl->layerMap.Count();
    if (elementCount != rl->elementMap.Count()) return ::testing::AssertionFailure() << "element map size";
    if (instanceElements != rl->instanceMap.Count()) return ::testing::AssertionFailure() << "instance map size";
    if (!lastFoundSeen) return ::testing::AssertionFailure() << "the lookup cache holds an element of no layer";
    return ::testing::AssertionSuccess();
}
