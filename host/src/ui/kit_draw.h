// User areas: the canvas that GeUserArea's calls are recorded into and rasterised onto, the theme
// table of interface colours, and text with a real font (FreeType, DejaVu Sans).
#pragma once

#include <string>
#include <vector>

#include "api_dialog.h"

// One drawing call as a test sees it: its name, its numbers and its text.
struct DrawCall {
    std::string op;  // "pen", "textcol", "font", "rect", "line", "border", "text", "bitmap",
                     // "clip", "noclip"
    std::vector<Int32> args;
    std::string text;
    Vector colour;         // pen or text colour as RGB 0..1 where the call sets one
    Vector background;     // text: the colour behind the text
    Int32 ox = 0, oy = 0;  // where the gadget that drew sits in the window (args are relative)
};

struct GeUserArea::Canvas {
    Int32 width = 0;
    Int32 height = 0;
    std::vector<float> rgb;  // rows top first, 3 floats per pixel
    // The clipping rectangle (inclusive) and the base clip that ClearClippingRegion returns to.
    Int32 cx1 = 0, cy1 = 0, cx2 = -1, cy2 = -1;
    Int32 bx1 = 0, by1 = 0, bx2 = -1, by2 = -1;
    // Offset added to every coordinate: where the gadget that draws sits in the window, and its
    // last pixel.
    Int32 ox = 0, oy = 0;
    Int32 gadget_x2 = -1, gadget_y2 = -1;
    Vector pen, text_fg, text_bg;
    Int32 font = FONT_STANDARD;
    bool record = true;
    std::vector<DrawCall> calls;

    // A fresh picture filled with the background colour; no clip but the picture, no calls.
    void Reset(Int32 w, Int32 h);
    // Where the next calls go: the gadget's rectangle in the window; coordinates are relative to
    // it and nothing is drawn outside it.
    void SetGadget(Int32 x, Int32 y, Int32 w, Int32 h);
    // Keeps the next calls inside a part of the gadget (coordinates relative to it), however they
    // set or clear their clipping: a tree view's cell draws into no other cell. Confine(all of
    // the gadget) ends it.
    void Confine(Int32 x, Int32 y, Int32 w, Int32 h);
    void Fill(Int32 x1, Int32 y1, Int32 x2, Int32 y2, const Vector& c);  // window coordinates
    // Text in window coordinates; answers its width.
    Int32 Text(const std::string& text, Int32 x, Int32 y, const Vector& fg);
    void Record(DrawCall call);
};

namespace kit {

// The theme's colour of an interface colour ID (docs/host-kit.md); false and magenta for an
// unknown ID.
bool ThemeColour(Int32 id, Vector* rgb);
// A GeData colour (DA_LONG: a colour ID, DA_VECTOR: RGB) as RGB.
Vector ColourOf(const GeData& colour);

// The font: its line height and the width of a text in pixels. The font is loaded on first use
// from the fonts-dejavu-core package's folder; without it text has a width but draws nothing and
// the console says so once.
Int32 FontHeight();
Int32 TextWidth(const std::string& text);

// Writes the area's picture as a PNG file; false with *why on failure.
bool SaveAreaPng(const GeUserArea& area, const Filename& file, std::string* why);

}  // namespace kit
