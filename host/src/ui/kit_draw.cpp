// User areas: every GeUserArea call is recorded and rasterised onto the area's canvas. Text uses
// FreeType with DejaVu Sans; glyphs are rendered once and kept.
#include "ui/kit_draw.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "render/kit_image_io.h"

namespace {

// Each GeUserArea drawing call is logged as a DrawCall with gadget-relative arguments and, where
// it makes a mark, painted into the canvas's float RGB pixels. The public methods add the offset
// ox, oy and pass window coordinates on; the pixel loops write inside the current clip. Pen, text
// colours, offset and clip live in the Canvas and last from call to call, so Reset comes first,
// then SetGadget or Confine, then the drawing. Text is measured and painted from one shared glyph
// cache, which keeps widths and pixels in step.
constexpr Int32 kFontPixels = 12;
constexpr const char* kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

// One rendered character. coverage holds width * rows bytes with no padding between rows; left is
// the distance from the pen to the first column, top the height of the first row above the
// baseline.
struct Glyph {
    Int32 width = 0, rows = 0, left = 0, top = 0, advance = 0;
    std::vector<unsigned char> coverage;
};

// The font, loaded once. Without a font file every glyph has a fixed advance and no pixels.
class Font {
public:
    static Font& Get() {
        static Font font;
        return font;
    }
    Int32 Height() const { return height_; }
    Int32 Ascent() const { return ascent_; }
    // The returned reference stays valid while later glyphs are added, since an unordered_map
    // never moves its elements. A glyph that fails to load is kept too, blank and 6 pixels wide,
    // so it is not tried again.
    const Glyph& GlyphOf(char32_t c) {
        auto it = glyphs_.find(c);
        if (it != glyphs_.end()) return it->second;
        Glyph g;
        g.advance = kFontPixels / 2;
        if (face_ && FT_Load_Char(face_, c, FT_LOAD_RENDER) == 0) {
            // The slot belongs to the face and the next FT_Load_Char overwrites it, so everything
            // needed is copied out here.
            const FT_GlyphSlot slot = face_->glyph;
            g.width = static_cast<Int32>(slot->bitmap.width);
            g.rows = static_cast<Int32>(slot->bitmap.rows);
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            // FreeType gives the advance in 1/64 pixel: 448 >> 6 is 7 pixels.
            g.advance = static_cast<Int32>(slot->advance.x >> 6);
            g.coverage.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.rows));
            // Copied row by row because pitch, the distance between rows in the bitmap, can be
            // larger than the width. A space has no rows and copies nothing.
            for (Int32 y = 0; y < g.rows; ++y)
                std::copy_n(slot->bitmap.buffer + static_cast<ptrdiff_t>(y) * slot->bitmap.pitch,
                            g.width, g.coverage.begin() + static_cast<ptrdiff_t>(y) * g.width);
        }
        return glyphs_.emplace(c, std::move(g)).first->second;
    }
    // The face goes first: FT_Done_FreeType also releases the library's faces, so the other order
    // would use a freed one.
    ~Font() {
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }

private:
    Font() {
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
        } else if (FT_New_Face(library_, kFontFiles[0], 0, &face_) != 0 ||
                   FT_Set_Pixel_Sizes(face_, 0, kFontPixels) != 0) {
            // Also reached when the face opened but could not be sized. The library still knows
            // that face and releases it in FT_Done_FreeType.
            face_ = nullptr;
        }
        if (!face_) {
            GePrint(String(std::string("no font: ") + kFontFiles[0] +
                           " is missing (package fonts-dejavu-core); text is not drawn"));
            return;
        }
        ascent_ = static_cast<Int32>(face_->size->metrics.ascender >> 6);
        // The descender is negative below the baseline, so subtracting it adds its depth: ascender
        // 768 and descender -192 give 960 >> 6 = 15 pixels.
        height_ = static_cast<Int32>(
            (face_->size->metrics.ascender - face_->size->metrics.descender) >> 6);
    }
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    // These two values stand when no font loads, so rows and text boxes keep a usable height of 15
    // pixels.
    Int32 height_ = kFontPixels + 3;
    Int32 ascent_ = kFontPixels;
    std::unordered_map<char32_t, Glyph> glyphs_;
};

// The code points of a UTF-8 text; a malformed byte stands for itself.
std::u32string Decode(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many bytes follow. ASCII and a stray continuation byte (0x80 to
        // 0xBF) get 0 and pass through as they are.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        char32_t c = extra == 3   ? (b & 0x07u)
                     : extra == 2 ? (b & 0x0Fu)
                     : extra == 1 ? (b & 0x1Fu)
                                  : b;
        // i + extra is the index of the last byte needed. When the text ends before it, the lead
        // byte is emitted alone and decoding resumes at the next byte.
        if (extra > 0 && i + static_cast<size_t>(extra) >= s.size()) {
            extra = 0;
            c = b;
        }
        // Each following byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82 and ends as
        // 0x20AC, the euro sign.
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3Fu);
        out.push_back(c);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

Vector Rgb255(Int32 r, Int32 g, Int32 b) { return Vector(r / 255.0, g / 255.0, b / 255.0); }

}  // namespace

namespace kit {

// Writes *rgb on both paths, so callers that ignore the result, such as Reset and DrawBorder,
// still get a defined colour. rgb must not be null.
bool ThemeColour(Int32 id, Vector* rgb) {
    struct Entry {
        Int32 id, r, g, b;
    };
    static constexpr Entry kTheme[] = {
        {COLOR_BG, 58, 58, 58},
        // Guide lines and the base of neutral strips, under bright text: it is dark.
        {COLOR_TEXT, 84, 84, 84},
        {COLOR_BG_DARK, 40, 40, 40},
        {COLOR_TEXT_HEADER, 224, 224, 224},
        // Far from every tint a row takes (links olive, channels blue, missing textures red).
        {COLOR_BG_SELECTED, 112, 72, 168},
        {COLOR_TEXT_SELECTED, 255, 255, 255},
        {COLOR_EDGE_LIGHT, 96, 96, 96},
        {COLOR_EDGE_DARK, 24, 24, 24},
        {COLOR_TEXT_BRIGHT, 240, 240, 240},
    };
    for (const Entry& e : kTheme) {
        if (e.id == id) {
            *rgb = Rgb255(e.r, e.g, e.b);
            return true;
        }
    }
    *rgb = Vector(1.0, 0.0, 1.0);
    return false;
}

// Any type other than DA_VECTOR is read as a colour ID.
Vector ColourOf(const GeData& colour) {
    if (colour.GetType() == DA_VECTOR) return colour.GetVector();
    Vector rgb;
    ThemeColour(colour.GetLong(), &rgb);
    return rgb;
}

Int32 FontHeight() { return Font::Get().Height(); }

// Adds up the same advances that Canvas::Text moves its pen by, so the box that DrawText fills
// ends where the pen stops.
Int32 TextWidth(const std::string& text) {
    Int32 w = 0;
    for (char32_t c : Decode(text)) w += Font::Get().GlyphOf(c).advance;
    return w;
}

bool SaveAreaPng(const GeUserArea& area, const Filename& file, std::string* why) {
    const GeUserArea::Canvas* c = area.GetCanvas();
    if (c->width <= 0 || c->height <= 0) {
        *why = "the window has no picture";
        return false;
    }
    // The view points at the canvas's own pixels; nothing is copied for it.
    const ImageView view{c->width, c->height, 3, 8, c->rgb.data()};
    return WritePng(view, file, why) == IMAGERESULT_OK;
}

}  // namespace kit

// Negative sizes become 0. Pen, text colours, font and the record switch keep their values.
void GeUserArea::Canvas::Reset(Int32 w, Int32 h) {
    width = std::max(w, 0);
    height = std::max(h, 0);
    Vector bg;
    kit::ThemeColour(COLOR_BG, &bg);
    rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0.0f);
    calls.clear();
    ox = oy = 0;
    gadget_x2 = width - 1;
    gadget_y2 = height - 1;
    bx1 = cx1 = 0;
    by1 = cy1 = 0;
    bx2 = cx2 = width - 1;
    by2 = cy2 = height - 1;
    // Has to follow the clip assignments, because Fill cuts to the current clip and an old one
    // would leave parts black. At size 0 by 0 the clip ends at -1 and no row is filled.
    Fill(0, 0, width - 1, height - 1, bg);
}

// The offset keeps the gadget's true position while the clip is cut to the picture: x = -10 and w
// = 50 give ox = -10 and a clip from 0 to 39.
void GeUserArea::Canvas::SetGadget(Int32 x, Int32 y, Int32 w, Int32 h) {
    ox = x;
    oy = y;
    gadget_x2 = x + w - 1;
    gadget_y2 = y + h - 1;
    bx1 = cx1 = std::max(x, 0);
    by1 = cy1 = std::max(y, 0);
    bx2 = cx2 = std::min(x + w - 1, width - 1);
    by2 = cy2 = std::min(y + h - 1, height - 1);
}

// Bounded by the gadget, not by the previous Confine, so each call replaces the last one and a
// caller can go from a cell back to its whole row. A part outside the gadget gives an empty clip.
void GeUserArea::Canvas::Confine(Int32 x, Int32 y, Int32 w, Int32 h) {
    const Int32 gx1 = std::max(ox, 0), gy1 = std::max(oy, 0);
    const Int32 gx2 = std::min(gadget_x2, width - 1), gy2 = std::min(gadget_y2, height - 1);
    bx1 = cx1 = std::max(x + ox, gx1);
    by1 = cy1 = std::max(y + oy, gy1);
    bx2 = cx2 = std::min(x + ox + w - 1, gx2);
    by2 = cy2 = std::min(y + oy + h - 1, gy2);
}

void GeUserArea::Canvas::Fill(Int32 x1, Int32 y1, Int32 x2, Int32 y2, const Vector& c) {
    // Corners may come in either order, and both ends are painted.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // Clipping must come after the swap. A span of 50 to 60 against a clip of 0 to 39 becomes 50
    // to 39 and paints nothing; swapped afterwards it would paint 39 to 50.
    x1 = std::max(x1, cx1);
    y1 = std::max(y1, cy1);
    x2 = std::min(x2, cx2);
    y2 = std::min(y2, cy2);
    for (Int32 y = y1; y <= y2; ++y) {
        float* px =
            &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x1)) *
                 3];
        for (Int32 x = x1; x <= x2; ++x, px += 3) {
            px[0] = static_cast<float>(c.x);
            px[1] = static_cast<float>(c.y);
            px[2] = static_cast<float>(c.z);
        }
    }
}

// y is the top of the line, not the baseline. The pen advances past clipped glyphs too, so the
// answer does not depend on the clip.
Int32 GeUserArea::Canvas::Text(const std::string& text, Int32 x, Int32 y, const Vector& fg) {
    Font& font = Font::Get();
    const Int32 baseline = y + font.Ascent();
    Int32 pen_x = x;
    for (char32_t ch : Decode(text)) {
        const Glyph& g = font.GlyphOf(ch);
        for (Int32 gy = 0; gy < g.rows; ++gy) {
            // With y = 20, an ascent of 12 and top = 9, the baseline is 32 and the glyph's first
            // row lands on 23.
            const Int32 py = baseline - g.top + gy;
            if (py < cy1 || py > cy2) continue;
            for (Int32 gx = 0; gx < g.width; ++gx) {
                const Int32 px = pen_x + g.left + gx;
                if (px < cx1 || px > cx2) continue;
                const float a = g.coverage[static_cast<size_t>(gy * g.width + gx)] / 255.0f;
                if (a <= 0.0f) continue;
                float* p = &rgb[(static_cast<size_t>(py) * static_cast<size_t>(width) +
                                 static_cast<size_t>(px)) *
                                3];
                // Coverage mixes the text colour into what is already there: 0.2 under a text
                // value of 1.0 at half coverage becomes 0.6.
                p[0] = p[0] * (1 - a) + static_cast<float>(fg.x) * a;
                p[1] = p[1] * (1 - a) + static_cast<float>(fg.y) * a;
                p[2] = p[2] * (1 - a) + static_cast<float>(fg.z) * a;
            }
        }
        pen_x += g.advance;
    }
    return pen_x - x;
}

// Stamps the gadget's offset on the call, so callers leave it out. With record off the painting
// goes on, but the tree view, which reads its cell texts from this list, finds none.
void GeUserArea::Canvas::Record(DrawCall call) {
    if (!record) return;
    call.ox = ox;
    call.oy = oy;
    calls.push_back(std::move(call));
}

GeUserArea::GeUserArea() : canvas_(std::make_unique<Canvas>()) {}
// Defined here because unique_ptr can destroy a Canvas only where that type is complete.
GeUserArea::~GeUserArea() = default;

Int32 GeUserArea::DrawGetFontHeight() const { return kit::FontHeight(); }

Int32 GeUserArea::DrawGetTextWidth(const String& text) const {
    return kit::TextWidth(text.GetStd());
}

void GeUserArea::DrawSetFont(Int32 font) {
    canvas_->font = font;
    canvas_->Record({"font", {font}, {}, {}, {}});
}

// The colour is resolved now, not when something is drawn. The log gets the colour ID, or -1 for a
// direct RGB value, beside the resolved colour.
void GeUserArea::DrawSetPen(const GeData& colour) {
    canvas_->pen = kit::ColourOf(colour);
    canvas_->Record(
        {"pen", {colour.GetType() == DA_VECTOR ? -1 : colour.GetLong()}, {}, canvas_->pen, {}});
}

void GeUserArea::DrawSetTextCol(const GeData& fg, const GeData& bg) {
    canvas_->text_fg = kit::ColourOf(fg);
    canvas_->text_bg = kit::ColourOf(bg);
    canvas_->Record(
        {"textcol", {fg.GetType() == DA_VECTOR ? -1 : fg.GetLong()}, {}, canvas_->text_fg, {}});
}

// The log keeps the arguments as given, before offset and clip. Both corners are painted: 0, 0, 9,
// 9 covers 10 by 10 pixels.
void GeUserArea::DrawRectangle(Int32 x1, Int32 y1, Int32 x2, Int32 y2) {
    Canvas& c = *canvas_;
    c.Record({"rect", {x1, y1, x2, y2}, {}, c.pen, {}});
    c.Fill(x1 + c.ox, y1 + c.oy, x2 + c.ox, y2 + c.oy, c.pen);
}

void GeUserArea::DrawLine(Int32 x1, Int32 y1, Int32 x2, Int32 y2) {
    Canvas& c = *canvas_;
    c.Record({"line", {x1, y1, x2, y2}, {}, c.pen, {}});
    // Lines of the interface are horizontal or vertical; a slanted one is stepped along its
    // longer axis.
    const Int32 steps = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
    // Runs to steps inclusive so that the end point is painted; equal end points give one pixel.
    // From (0,0) to (4,2) there are 4 steps and y goes 0, 0, 1, 1, 2.
    for (Int32 i = 0; i <= steps; ++i) {
        const Int32 x = x1 + (steps ? (x2 - x1) * i / steps : 0) + c.ox;
        const Int32 y = y1 + (steps ? (y2 - y1) * i / steps : 0) + c.oy;
        c.Fill(x, y, x, y, c.pen);
    }
}

// Uses theme colours directly and leaves the pen alone. type is logged but does not change the
// frame.
void GeUserArea::DrawBorder(Int32 type, Int32 x1, Int32 y1, Int32 x2, Int32 y2) {
    Canvas& c = *canvas_;
    c.Record({"border", {type, x1, y1, x2, y2}, {}, {}, {}});
    Vector dark, light;
    kit::ThemeColour(COLOR_EDGE_DARK, &dark);
    kit::ThemeColour(COLOR_EDGE_LIGHT, &light);
    x1 += c.ox, x2 += c.ox, y1 += c.oy, y2 += c.oy;
    // A sunken frame: dark at the top and left, light at the bottom and right.
    c.Fill(x1, y1, x2, y1, dark);
    c.Fill(x1, y1, x1, y2, dark);
    // Painted after the dark edges, so the shared corners at the bottom left and top right end up
    // light.
    c.Fill(x1, y2, x2, y2, light);
    c.Fill(x2, y1, x2, y2, light);
}

void GeUserArea::DrawText(const String& text, Int32 x, Int32 y, Int32 flags) {
    Canvas& c = *canvas_;
    c.Record({"text", {x, y, flags}, text.GetStd(), c.text_fg, c.text_bg});
    const Int32 w = kit::TextWidth(text.GetStd());
    // The background goes down before the glyphs; the other way round it would cover them.
    c.Fill(x + c.ox, y + c.oy, x + c.ox + w - 1, y + c.oy + kit::FontHeight() - 1, c.text_bg);
    c.Text(text.GetStd(), x + c.ox, y + c.oy, c.text_fg);
}

// Scales the source rectangle x, y, w, h to the target wx, wy, ww, wh by picking one source pixel
// per target pixel. The call is logged even when a null bitmap or an empty size means nothing is
// painted.
void GeUserArea::DrawBitmap(BaseBitmap* bmp, Int32 wx, Int32 wy, Int32 ww, Int32 wh, Int32 x,
                            Int32 y, Int32 w, Int32 h, Int32 mode) {
    Canvas& c = *canvas_;
    c.Record({"bitmap", {wx, wy, ww, wh, x, y, w, h, mode}, {}, {}, {}});
    if (!bmp || ww <= 0 || wh <= 0 || w <= 0 || h <= 0) return;
    const bool blend = mode == BMP_ALLOWALPHA && bmp->HasAlpha();
    for (Int32 dy = 0; dy < wh; ++dy) {
        const Int32 py = wy + dy + c.oy;
        if (py < c.cy1 || py > c.cy2) continue;
        // Integer scaling repeats or skips rows: 2 source rows on 4 target rows are read as 0, 0,
        // 1, 1.
        const Int32 sy = y + dy * h / wh;
        for (Int32 dx = 0; dx < ww; ++dx) {
            const Int32 px = wx + dx + c.ox;
            if (px < c.cx1 || px > c.cx2) continue;
            const Int32 sx = x + dx * w / ww;
            const Vector s = bmp->GetPixelColor(sx, sy);
            // An alpha of 1 turns the blend below into a plain copy, so both modes share one
            // formula.
            const float a = blend ? static_cast<float>(bmp->GetAlpha(sx, sy)) : 1.0f;
            float* p = &c.rgb[(static_cast<size_t>(py) * static_cast<size_t>(c.width) +
                               static_cast<size_t>(px)) *
                              3];
            p[0] = p[0] * (1 - a) + static_cast<float>(s.x) * a;
            p[1] = p[1] * (1 - a) + static_cast<float>(s.y) * a;
            p[2] = p[2] * (1 - a) + static_cast<float>(s.z) * a;
        }
    }
}

// Cuts against the base clip, not the current one, so a second call can widen the first: within a
// base of 0 to 99, 10 to 19 followed by 0 to 49 gives 0 to 49.
void GeUserArea::SetClippingRegion(Int32 x, Int32 y, Int32 w, Int32 h) {
    Canvas& c = *canvas_;
    c.Record({"clip", {x, y, w, h}, {}, {}, {}});
    c.cx1 = std::max(x + c.ox, c.bx1);
    c.cy1 = std::max(y + c.oy, c.by1);
    c.cx2 = std::min(x + c.ox + w - 1, c.bx2);
    c.cy2 = std::min(y + c.oy + h - 1, c.by2);
}

void GeUserArea::ClearClippingRegion() {
    Canvas& c = *canvas_;
    c.Record({"noclip", {}, {}, {}, {}});
    // Goes back to the base set by the last Reset, SetGadget or Confine, so a confined cell cannot
    // open up the whole canvas this way.
    c.cx1 = c.bx1, c.cy1 = c.by1, c.cx2 = c.bx2, c.cy2 = c.by2;
}

bool GeUserArea::GetColorRGB(Int32 colorid, Int32& r, Int32& g, Int32& b) const {
    Vector rgb;
    const bool known = kit::ThemeColour(colorid, &rgb);
    // Rounded, because a value such as 58 / 255.0 * 255 may land just under 58 and a plain cast
    // would lose one.
    r = static_cast<Int32>(std::lround(rgb.x * 255));
    g = static_cast<Int32>(std::lround(rgb.y * 255));
    b = static_cast<Int32>(std::lround(rgb.z * 255));
    return known;
}
