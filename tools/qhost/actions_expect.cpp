// The expect steps of action files: parameter values, console lines, files and image pixels.
#include <algorithm>
#include <cmath>
#include <vector>

#include "action_steps.h"
#include "api_material.h"
#include "api_render.h"
#include "core/kit_world.h"
#include "render/kit_image_io.h"

namespace qhost {

namespace {

// The node that a link reaches in doc; no value counts as a link to nothing.
bool LinkTarget(const BaseDocument* doc, const GeData& data, const GeAtom** target) {
    // Returns false only for values that are no link at all, which lets SameValue go on to compare
    // them as plain values.
    if (data.GetType() == DA_NIL) {
        *target = nullptr;
    } else if (data.GetType() == DA_ALIASLINK) {
        *target = data.GetBaseLink()->GetLinkAtom(doc);
    } else if (const auto* sl =
                   static_cast<ShaderLinkData*>(data.GetCustomDataType(CUSTOMDATA_SHADERLINK))) {
        *target = sl->link.GetLinkAtom(doc);
    } else {
        return false;
    }
    return true;
}

// Equal as a user means it: links by the node they reach, reals within the tolerance.
bool SameValue(const BaseDocument* doc, const GeData& a, const GeData& b, Float tolerance) {
    const GeAtom* ta = nullptr;
    const GeAtom* tb = nullptr;
    // If one side has no value, it equals a link that reaches nothing, since both targets are
    // null. Two missing values skip this and are compared as plain values below.
    if (a.GetType() != DA_NIL || b.GetType() != DA_NIL)
        if (LinkTarget(doc, a, &ta) && LinkTarget(doc, b, &tb)) return ta == tb;
    // Types are not converted, so an integer never equals a real, not even 1 and 1.0.
    if (a.GetType() != b.GetType()) return false;
    switch (a.GetType()) {
        case DA_REAL:
            // The tolerance is inclusive and absolute: with 0.01, the values 0.5 and 0.505 are
            // equal, while 0.5 and 0.52 are not.
            return std::fabs(a.GetReal() - b.GetReal()) <= tolerance;
        case DA_VECTOR: {
            const Vector u = a.GetVector(), v = b.GetVector();
            // Each component has to be within the tolerance by itself; the distance between the
            // vectors does not count.
            return std::fabs(u.x - v.x) <= tolerance && std::fabs(u.y - v.y) <= tolerance &&
                   std::fabs(u.z - v.z) <= tolerance;
        }
        default:
            return a == b;
    }
}

// The expected value is read by StepValue, as in a set step, so both kinds of step write values
// alike.
bool ExpectValue(Session& session, const kit::Json& step, std::string* why) {
    DescID id;
    GeData expected;
    BaseList2D* node = StepValue(session, step, &id, &expected, why);
    if (!node) return false;
    GeData seen;
    // A parameter that the node does not give becomes an empty value, which still matches an
    // expected link to nothing.
    if (!node->GetParameter(id, seen, 0)) seen = GeData();
    const Float tolerance = step.value("tolerance", 0.0);
    if (SameValue(session.doc, expected, seen, tolerance)) return true;
    *why = "expected " + step["parameter"].get<std::string>() + " of " +
           step["node"].get<std::string>() + " to be " + Shown(session, node, id[0].id, expected) +
           ", seen " + Shown(session, node, id[0].id, seen);
    return false;
}

// One matching line anywhere in the console is enough. With "console" the whole line has to be
// equal, with "console_contains" a part suffices: "refused" matches the line "drop refused" only
// in the second form.
bool ExpectConsole(const kit::Json& step, std::string* why) {
    const bool exact = step.contains("console");
    const std::string text = step[exact ? "console" : "console_contains"].get<std::string>();
    const std::vector<std::string> lines = kit::ConsoleLines();
    for (const std::string& line : lines)
        if (exact ? line == text : line.find(text) != std::string::npos) return true;
    std::string seen;
    // Lines are listed as quoted JSON strings, so commas or line ends inside one cannot be
    // mistaken for the gap between two.
    for (const std::string& line : lines)
        seen += (seen.empty() ? "" : ", ") + kit::Json(line).dump();
    *why = std::string("expected a console line ") + (exact ? "" : "containing ") + Quoted(text) +
           ", seen " + (lines.empty() ? std::string("no console lines") : seen);
    return false;
}

bool ExpectFile(const kit::Json& step, std::string* why) {
    const std::string file = step["file"].get<std::string>();
    const bool wanted = step.value("exists", true);
    // With an error code, exists reports a failed query as false and does not throw, so such a
    // file counts as absent.
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    if (exists == wanted) return true;
    *why = "expected the file " + Quoted(file) + (wanted ? " to exist" : " not to exist") +
           ", seen " + (exists ? "it exists" : "no such file");
    return false;
}

// An 8-bit colour value of a JSON list of three integers 0..255.
bool ReadColor(const kit::Json& j, int rgb[3]) {
    if (!j.is_array() || j.size() != 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        // The integer test comes first, because get would convert a real such as 1.5 without
        // complaint. On false, rgb may be partly filled: [10, 20, 300] leaves 10 and 20 in it.
        if (!j[i].is_number_integer() || j[i].get<int>() < 0 || j[i].get<int>() > 255) return false;
        rgb[i] = j[i].get<int>();
    }
    return true;
}

}  // namespace

// Checks the form only. Negative or too large places pass here and are refused by ReadPixel, which
// knows the image's size.
bool IsPixelPlace(const kit::Json& pixel) {
    return pixel.is_array() && pixel.size() == 2 && pixel[0].is_number_integer() &&
           pixel[1].is_number_integer();
}

bool ReadPixel(const std::string& file, const kit::Json& pixel, const char* kind, float rgb[3],
               std::string* why) {
    // The caller must have checked pixel with IsPixelPlace, as ExpectImage and ExpectPass do. kind
    // only words the error message.
    kit::Image image;
    std::string reason;
    if (kit::ReadImage(Filename(String(file)), &image, &reason) != IMAGERESULT_OK) {
        *why = file + ": " + reason;
        return false;
    }
    const int x = pixel[0].get<int>(), y = pixel[1].get<int>();
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
        *why = "the pixel " + pixel.dump() + " is outside the " + std::to_string(image.width) +
               "x" + std::to_string(image.height) + " " + kind + " " + Quoted(file);
        return false;
    }
    // Pixels lie row by row with their channels side by side: in an image 4 wide with 3 channels,
    // the pixel [1, 2] starts at (2 * 4 + 1) * 3 = 27. The cast makes the product use std::size_t.
    const float* p =
        &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * image.channels];
    std::copy(p, p + 3, rgb);
    return true;
}

namespace {

bool ExpectImage(const kit::Json& step, std::string* why) {
    const std::string file = step["image"].get<std::string>();
    // A missing "pixel" becomes a JSON null, which IsPixelPlace refuses, so it gets the same
    // message as a malformed one.
    const kit::Json& pixel = step.contains("pixel") ? step["pixel"] : kit::Json();
    int expected[3] = {0, 0, 0};
    if (!IsPixelPlace(pixel) || !step.contains("color") || !ReadColor(step["color"], expected)) {
        *why = "expecting an image needs \"pixel\": [x, y] and \"color\": [r, g, b] (0 to 255)";
        return false;
    }
    float p[3];
    if (!ReadPixel(file, pixel, "image", p, why)) return false;
    const double tolerance = step.value("tolerance", 0.0);
    int seen[3];
    bool same = true;
    for (int c = 0; c < 3; ++c) {
        // Brings the stored value to the 8-bit scale of "color": 0.5 becomes 127.5 and rounds to
        // 128, and 1.7 is clamped and gives 255. The tolerance therefore counts in steps of 0 to
        // 255.
        seen[c] = static_cast<int>(std::lround(std::clamp(p[c], 0.0f, 1.0f) * 255.0f));
        same = same && std::abs(seen[c] - expected[c]) <= tolerance;
    }
    if (same) return true;
    *why = "expected the pixel " + pixel.dump() + " of " + Quoted(file) + " to be " +
           step["color"].dump() + ", seen " + kit::Json({seen[0], seen[1], seen[2]}).dump();
    return false;
}

}  // namespace

bool Expect(Session& session, const kit::Json& step, std::string* why) {
    // Each contains counts as 0 or 1, so the sum is the number of kinds named. "node", "value",
    // "pixel" and "color" are left out, as they only accompany a kind.
    const int kinds = step.contains("parameter") + step.contains("console") +
                      step.contains("console_contains") + step.contains("file") +
                      step.contains("image") + step.contains("multipass") + step.contains("pass");
    if (kinds != 1) {
        *why =
            "an expect step has exactly one of \"parameter\" (with \"node\" and \"value\"), "
            "\"console\", \"console_contains\", \"file\", \"image\", \"multipass\" and "
            "\"pass\"";
        return false;
    }
    if (step.contains("image")) return ExpectImage(step, why);
    if (step.contains("multipass")) return ExpectMultipass(session, step, why);
    if (step.contains("pass")) return ExpectPass(step, why);
    if (step.contains("parameter")) {
        if (!step.contains("node") || !step.contains("value")) {
            *why = "expecting a parameter needs \"node\" and \"value\"";
            return false;
        }
        return ExpectValue(session, step, why);
    }
    if (step.contains("file")) return ExpectFile(step, why);
    // With exactly one kind present and the others handled above, only the two console forms are
    // left.
    return ExpectConsole(step, why);
}

}  // namespace qhost
