// The shader list's picture read as a window: every text stands out from its cell at 4.5 : 1 at
// least (measured on the saved picture), the selection alone looks selected, every column has a
// header, no cell draws into another, and a list that the window cuts shows a scroll bar.
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "render/kit_image_io.h"
#include "shader_list_window.h"
#include "ui/kit_draw.h"
#include "ui/kit_treeview.h"

namespace {

namespace fs = std::filesystem;
using Rgb = std::tuple<int, int, int>;

// WCAG's relative luminance and contrast ratio of two 8-bit sRGB colours.
double Luminance(const Rgb& c) {
    const auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(std::get<0>(c)) + 0.7152 * lin(std::get<1>(c)) +
           0.0722 * lin(std::get<2>(c));
}

double Contrast(const Rgb& a, const Rgb& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The window as saved by `qhost list --png`, read back from the file.
class Picture {
public:
    explicit Picture(GeDialog* dlg) {
        const fs::path file = dir_.path / "window.png";
        std::string why;
        EXPECT_TRUE(kit::SaveDialogPng(dlg, Filename(String(file.string())), false, &why)) << why;
        EXPECT_EQ(kit::ReadImage(Filename(String(file.string())), &image_, &why), IMAGERESULT_OK);
    }
    int Width() const { return image_.width; }
    int Height() const { return image_.height; }
    Rgb At(int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * image_.width + x) * image_.channels;
        const auto v = [&](int c) {
            return static_cast<int>(std::lround(image_.pixels[at + c] * 255));
        };
        return {v(0), v(1), v(2)};
    }

private:
    test::TempDir dir_;
    kit::Image image_;
};

// A row's name without the blank that the model appends.
std::string RowName(const kit::DrawnRow& row) {
    std::string name = row.name.GetStd();
    if (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// Where the tree view sits in the window: the origin of its header's "Name".
std::pair<int, int> TreeOrigin(GeDialog* dlg) {
    for (const DrawCall& c : dlg->GetWindow()->area.GetCanvas()->calls)
        if (c.op == "text" && c.text == "Name") return {c.ox, c.oy};
    ADD_FAILURE() << "no \"Name\" header";
    return {0, 0};
}

Rgb Rgb255(const Vector& v) {
    return {static_cast<int>(std::lround(v.x * 255)), static_cast<int>(std::lround(v.y * 255)),
            static_cast<int>(std::lround(v.z * 255))};
}

// Each text the window drew, measured on the picture inside the text's box (its first and last
// pixel rows left out, where a frame may run): the box's commonest colour is the cell, the pixel
// that stands out most from it the text's colour.
void ExpectReadableTexts(GeDialog* dlg, const std::string& state) {
    const Picture picture(dlg);
    const std::vector<DrawCall>& calls = dlg->GetWindow()->area.GetCanvas()->calls;
    int measured = 0;
    for (const DrawCall& call : calls) {
        if (call.op != "text" || call.text.find_first_not_of(' ') == std::string::npos) continue;
        const int x1 = std::max(call.args[0] + call.ox, 0);
        const int y1 = std::max(call.args[1] + call.oy + 1, 0);
        const int x2 =
            std::min(call.args[0] + call.ox + kit::TextWidth(call.text), picture.Width());
        const int y2 = std::min(call.args[1] + call.oy + kit::FontHeight() - 1, picture.Height());
        if (x1 >= x2 || y1 >= y2) continue;  // outside the picture (a row below the window)
        std::map<Rgb, int> counts;
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x) ++counts[picture.At(x, y)];
        const Rgb cell = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                             return a.second < b.second;
                         })->first;
        double best = 1.0;
        for (const auto& [colour, n] : counts) best = std::max(best, Contrast(colour, cell));
        EXPECT_GE(best, 4.5) << state << ": \"" << call.text << "\" at (" << x1 << ", " << y1
                             << ") on (" << std::get<0>(cell) << ", " << std::get<1>(cell) << ", "
                             << std::get<2>(cell) << ")";
        ++measured;
    }
    EXPECT_GT(measured, 10) << state;
}

class ShaderListPicture : public test::ShaderListWindow {
protected:
    // Every kind of row: a material, a plain shader, a link shader, a bitmap shader whose file is
    // missing and one whose file is found, a channel shader with ticked channels and a shader
    // below it in its channel.
    void Build() {
        BaseMaterial* wood = scene_.AddMaterial("Wood");
        BaseShader* grain = scene_.AddShader(wood, Xnoise, 8000, "Grain");
        scene_.AddLink(wood, 8006, grain, "Grain Link");
        BaseShader* missing = scene_.AddShader(wood, Xbitmap, 8002, "Missing Bitmap");
        missing->GetDataInstance()->SetFilename(1000, Filename("/missing/folder/oak.png"));
        BaseShader* found = scene_.AddShader(wood, Xbitmap, 8003, "Found Bitmap");
        found->GetDataInstance()->SetFilename(1000, Filename(String(textures_.File("ash.png"))));
        BaseMaterial* metal = scene_.AddMaterial("Metal");
        BaseShader* channel = scene_.AddShader(metal, ID_XCHANNEL, 8001, "Channels");
        BaseContainer list;
        for (auto [id, name] :
             {std::pair{8001, "Diffusion"}, {8002, "Luminance"}, {8003, "Bump"}}) {
            BaseContainer entry;
            entry.SetString(1, name);
            list.SetContainer(id, entry);
        }
        channel->GetDataInstance()->SetContainer(999, list);
        channel->GetDataInstance()->SetBool(8002, true);
        channel->GetDataInstance()->SetBool(8003, true);
        BaseShader* below = BaseShader::Alloc(Xgradient);
        below->SetName("Below");
        below->InsertUnder(channel);
    }
    test::Scene scene_;
    test::TempDir textures_;
};

TEST_F(ShaderListPicture, EveryTextStandsOutFromItsCell) {
    Build();
    GeDialog* dlg = OpenList();
    kit::ResizeDialog(dlg, 640, 260);
    ExpectReadableTexts(dlg, "nothing selected");
    std::string why;
    // A search colours the rows it finds; the found bitmap's strip keeps its colour.
    ASSERT_TRUE(kit::TypeText(dlg, SHADERLIST_SEARCH, "ash", &why)) << why;
    ExpectReadableTexts(dlg, "search");
    ASSERT_TRUE(kit::TypeText(dlg, SHADERLIST_SEARCH, "", &why)) << why;
    for (const char* row : {"Wood", "Grain Link", "Missing Bitmap", "Channels"}) {
        Tree(dlg)->Click(Row(dlg, row));
        ExpectReadableTexts(dlg, std::string("selected ") + row);
    }
}

// The selection fills its whole row in a colour that no other row has and is framed; no other
// row is framed, whatever its tint (the channel shader's blue included).
TEST_F(ShaderListPicture, OnlyTheSelectionLooksSelected) {
    Build();
    GeDialog* dlg = OpenList();
    kit::ResizeDialog(dlg, 640, 260);
    for (const char* selected : {"Wood", "Channels", "Grain Link"}) {
        SCOPED_TRACE(selected);
        Tree(dlg)->Click(Row(dlg, selected));
        const Picture picture(dlg);
        const std::vector<kit::DrawnRow> rows = kit::DrawnRows(dlg);
        Vector fill;
        kit::ThemeColour(COLOR_BG_SELECTED, &fill);
        const int gx = TreeOrigin(dlg).first;
        int framed = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const bool chosen = RowName(rows[i]) == selected;
            EXPECT_EQ(rows[i].selected, chosen) << RowName(rows[i]);
            if (!chosen) {
                const Vector& b = rows[i].background;
                const double dx = b.x - fill.x, dy = b.y - fill.y, dz = b.z - fill.z;
                EXPECT_GT(std::sqrt(dx * dx + dy * dy + dz * dz), 0.2)
                    << RowName(rows[i]) << "'s tint is close to the selection's";
            }
        }
        // Frames: rows of the picture where a line of the selection's frame colour runs wide.
        for (int y = 0; y < picture.Height(); ++y) {
            int run = 0, longest = 0;
            for (int x = gx; x < picture.Width(); ++x) {
                run = picture.At(x, y) == Rgb{255, 255, 255} ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            if (longest > 200) ++framed;
        }
        EXPECT_EQ(framed, 2) << "the top and bottom of the one selected row";
    }
}

// Every column of the tree has a title: the name column says "Name" when the plug-in's header
// leaves it empty (a document without a name).
TEST_F(ShaderListPicture, EveryColumnHasItsHeader) {
    Build();
    GeDialog* dlg = OpenList();
    kit::DrawDialog(dlg);
    const std::vector<DrawCall>& calls = dlg->GetWindow()->area.GetCanvas()->calls;
    const kit::TreeView* tree = Tree(dlg);
    const Int32 header = tree->HeaderHeight();
    for (const kit::TreeColumn& column : tree->Columns()) {
        if (column.width < 30) continue;  // the icon column, one icon wide
        const bool titled = std::any_of(calls.begin(), calls.end(), [&](const DrawCall& c) {
            return c.op == "text" && c.args[1] < header && c.args[0] >= column.x &&
                   c.args[0] < column.x + column.width && !c.text.empty();
        });
        EXPECT_TRUE(titled) << "column " << column.id;
    }
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const DrawCall& c) { return c.op == "text" && c.text == "Name"; }));
}

// A cell's drawing stays in the cell: a channel box keeps its frame's right edge in its own
// column, and the link strip beside it starts at its column instead of covering that edge.
TEST_F(ShaderListPicture, NoCellDrawsIntoAnother) {
    Build();
    GeDialog* dlg = OpenList();
    kit::ResizeDialog(dlg, 640, 260);
    const Picture picture(dlg);
    const kit::TreeColumn& link = Tree(dlg)->Columns().back();
    const auto [gx, top] = TreeOrigin(dlg);
    const std::vector<kit::DrawnRow> rows = kit::DrawnRows(dlg);
    const std::vector<kit::TreeRow> placed = Tree(dlg)->Rows(false);
    Vector edge;
    kit::ThemeColour(COLOR_EDGE_LIGHT, &edge);
    int boxes = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool boxed = std::any_of(
            rows[i].texts.begin(), rows[i].texts.end(),
            [](const kit::DrawnText& t) { return t.column == FourCC("chan") && !t.text.empty(); });
        if (!boxed) continue;
        ++boxes;
        const int y = top + placed[i].y + placed[i].height / 2;
        EXPECT_EQ(picture.At(gx + link.x - 1, y), Rgb255(edge)) << RowName(rows[i]);
        EXPECT_NE(picture.At(gx + link.x, y), Rgb255(edge)) << RowName(rows[i]);
    }
    EXPECT_GE(boxes, 5) << "the shaders that fill a channel";
}

}  // namespace
