// The expectations of action files on multipass renders: the render settings' multipass list
// and the values in pass files.
#include <cmath>

#include "action_steps.h"
#include "api_multipass.h"

namespace qhost {

namespace {

// The list as steps write it: each entry's name, type and number, and its child list.
kit::Json ListAsJson(const MultipassObject* first) {
    kit::Json list = kit::Json::array();
    // Child lists are followed with an explicit stack: a loaded file may nest them deeply.
    struct Level {
        // The first of a row of siblings; the others are reached through GetNext.
        const MultipassObject* entry;
        // The JSON array that receives these siblings. It lies inside list, which has to outlive
        // the stack.
        kit::Json* out;
    };
    std::vector<Level> pending{{first, &list}};
    while (!pending.empty()) {
        const Level level = pending.back();
        pending.pop_back();
        // The stack decides only when a child list is filled, not where, so the order of its
        // levels does not show in the result.
        for (const MultipassObject* e = level.entry; e; e = e->GetNext()) {
            const BaseContainer* bc = e->GetDataInstance();
            kit::Json entry = {{"name", e->GetName().GetStd()},
                               {"type", bc->GetLong(MULTIPASSOBJECT_TYPE)},
                               {"number", bc->GetLong(MULTIPASSOBJECT_OBJECTBUFFER)}};
            // Only entries with children get this member, so a step must leave it out for the
            // others instead of writing an empty list.
            if (e->GetDown()) entry["children"] = kit::Json::array();
            level.out->push_back(std::move(entry));
            // The pointer is taken after the entry was moved into the list, so it leads to the
            // array in the result and not to the one in the local entry.
            if (e->GetDown()) pending.push_back({e->GetDown(), &level.out->back()["children"]});
        }
    }
    return list;
}

}  // namespace

// Compares the whole list as JSON: names, types, numbers, order and nesting all have to agree, and
// there is no tolerance or partial match.
bool ExpectMultipass(Session& session, const kit::Json& step, std::string* why) {
    if (!NeedDocument(session, why)) return false;
    BaseList2D* node = session.FindNode(step["multipass"].get<std::string>(), why);
    if (!node) return false;
    // Checked before the cast to RenderData below, since the path may lead to any node.
    if (!node->IsInstanceOf(Trenderdata)) {
        *why = Quoted(step["multipass"].get<std::string>()) + " names no render settings";
        return false;
    }
    if (!step.contains("entries") || !step["entries"].is_array()) {
        *why = "expecting a multipass list needs \"entries\": [{\"name\", \"type\", \"number\"}]";
        return false;
    }
    const kit::Json seen = ListAsJson(static_cast<RenderData*>(node)->GetFirstMultipass());
    if (seen == step["entries"]) return true;
    *why = "expected the multipass list " + step["entries"].dump() + ", seen " + seen.dump();
    return false;
}

// Compares the stored numbers directly, without the clamping and rounding of ExpectImage, so
// values below 0 or above 1 can be expected too.
bool ExpectPass(const kit::Json& step, std::string* why) {
    const std::string file = step["pass"].get<std::string>();
    const kit::Json& pixel = step.contains("pixel") ? step["pixel"] : kit::Json();
    const kit::Json& value = step.contains("value") ? step["value"] : kit::Json();
    if (!IsPixelPlace(pixel) || !value.is_array() || value.size() != 3 || !value[0].is_number() ||
        !value[1].is_number() || !value[2].is_number()) {
        *why = "expecting a pass file needs \"pixel\": [x, y] and \"value\": [r, g, b]";
        return false;
    }
    float p[3];
    if (!ReadPixel(file, pixel, "pass file", p, why)) return false;
    // The file's values are floats and the expected ones doubles. With tolerance 0 an expected 0.5
    // can match exactly, but 0.1 cannot, as the nearest float differs by about 1.5e-9.
    const double tolerance = step.value("tolerance", 0.0);
    bool same = true;
    for (int c = 0; c < 3; ++c)
        same = same && std::fabs(p[c] - value[c].get<double>()) <= tolerance;
    if (same) return true;
    *why = "expected the pixel " + pixel.dump() + " of " + Quoted(file) + " to be " + value.dump() +
           ", seen " + kit::Json({p[0], p[1], p[2]}).dump();
    return false;
}

}  // namespace qhost
