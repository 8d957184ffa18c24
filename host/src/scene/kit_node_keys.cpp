/*
 * Decides which key each node of a document is written under. Assign enters the file's own keys,
 * then walks the nodes to collect those still without one, and MakeKeys names the ones among them
 * that a link targets. The tables hold pointers to key strings, so the document's key list must
 * stay unchanged while they are in use.
 */
#include "scene/kit_node_keys.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "api_material.h"
#include "core/kit_document.h"
#include "scene/kit_node_paths.h"
#include "scene/kit_scene.h"

namespace kit::scene {

void NodeKeys::Assign(const BaseDocument* doc, std::size_t* nodes, std::size_t* entries) {
    const KeyList& file_keys = HostDocuments::FileKeys(*doc);
    std::vector<std::pair<const BaseList2D*, const std::string*>> keyed;
    keyed.reserve(file_keys.size());
    UInt64 first = ~UInt64{0}, last = 0;
    for (const auto& [key, link] : file_keys) {
        if (const BaseList2D* node = link.GetLink(doc)) {
            keyed.emplace_back(node, &key);
            first = std::min(first, node->GetSerial());
            last = std::max(last, node->GetSerial());
        }
    }
    // The array pays only while the serials span less than four per key: 100 keys on serials 1000
    // to 1399 differ by 399 and get 400 places, but with 1400 as the last they go to the hash
    // table. Cover comes before the first Add because it clears the array and moves its base.
    if (!keyed.empty() && last - first < 4 * keyed.size()) Cover(first, last);
    for (const auto& [node, key] : keyed) Add(node, key);
    std::vector<std::pair<const BaseList2D*, const std::string*>>().swap(keyed);
    std::vector<const BaseList2D*> keyless;
    ForEachNode(doc, [&](const BaseList2D* node) {
        if (!Find(node)) keyless.push_back(node);
        // Both counts are added to, so the caller sets their start.
        ++*nodes;
        *entries += node->GetDataInstance()->GetCount();
    });
    if (!keyless.empty()) MakeKeys(doc, keyless);
}

void NodeKeys::MakeKeys(const BaseDocument* doc, const std::vector<const BaseList2D*>& keyless) {
    const KeyList& file_keys = HostDocuments::FileKeys(*doc);
    // Which of the nodes without a key links point at. A link names its target by serial, and
    // these nodes live, so the serials tell without a look-up of every link's target.
    std::unordered_map<UInt64, bool> targeted;
    for (const BaseList2D* node : keyless) targeted.emplace(node->GetSerial(), false);
    const auto mark = [&targeted](const BaseLink& link) {
        if (const auto it = targeted.find(link.GetSerial()); it != targeted.end())
            it->second = true;
    };
    // Links can sit in nested containers, so the lambda recurses, taking itself as a parameter.
    const auto scan = [&](auto&& self, const BaseContainer& bc) -> void {
        for (Int32 i = 0; i < bc.GetCount(); ++i) {
            const GeData* d = bc.GetIndexData(i);
            if (d->GetType() == DA_ALIASLINK) {
                mark(*d->GetBaseLink());
            } else if (d->GetType() == CUSTOMDATA_SHADERLINK) {
                if (const auto* sl = static_cast<const ShaderLinkData*>(
                        d->GetCustomDataType(CUSTOMDATA_SHADERLINK)))
                    mark(sl->link);
            } else if (d->GetType() == DA_CONTAINER) {
                self(self, *d->GetContainer());
            }
        }
    };
    scan(scan, *doc->GetDataInstance());
    ForEachNode(doc, [&](const BaseList2D* node) { scan(scan, *node->GetDataInstance()); });
    std::unordered_set<std::string_view> used;
    for (const BaseList2D* node : keyless) {
        // A node that no link targets stays without a key.
        if (!targeted[node->GetSerial()]) continue;
        // Filled only once a key must be made. A file key whose node is gone, or that lost to an
        // earlier key of its node, is not reserved.
        if (used.empty())
            for (const auto& [key, link] : file_keys)
                if (const BaseList2D* owner = link.GetLink(doc))
                    if (Find(owner) == &key) used.insert(key);
        std::string base = node->GetName().GetStd();
        if (base.empty()) base = TypeSymbol(node->GetType());
        std::string key = base;
        // With "Noise" taken the next is "Noise.2", then "Noise.3".
        for (int n = 2; used.count(key); ++n) key = base + "." + std::to_string(n);
        made_.push_back(std::move(key));
        // The view must be of the string in made_, a deque whose elements stay put as it grows.
        used.insert(made_.back());
        Add(node, &made_.back());
    }
}

}  // namespace kit::scene
