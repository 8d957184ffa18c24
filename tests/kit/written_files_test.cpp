// Where the host kit writes: pictures, scene files and file copies go through a temporary file
// that is created new in the target's folder, so that a symlink planted in that folder never
// leads a write elsewhere, and a target whose name is as long as the file system allows is still
// written; a picture read from something that is not a regular file is refused without waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "../fixtures/test_files.h"
#include "api_document.h"
#include "api_plugin.h"
#include "api_render.h"
#include "render/kit_image_io.h"
#include "scene/kit_scene.h"

namespace {

namespace fs = std::filesystem;

// Symlinks to a file outside the folder at the names beside target that temporary files took.
void PlantLinks(const std::string& target, const fs::path& outside) {
    const std::string suffixes[] = {".part", ".saving",
                                    ".copy-" + std::to_string(::getpid()) + "-0"};
    for (const std::string& suffix : suffixes) fs::create_symlink(outside, target + suffix);
}

kit::ImageView Grey(std::vector<float>* pixels) {
    pixels->assign(4 * 4 * 3, 0.5f);
    return kit::ImageView{4, 4, 3, 8, pixels->data()};
}

TEST(WrittenFiles, PlantedSymlinksLeadNoWriteOutOfItsFolder) {
    test::TempDir dir;
    test::TempDir elsewhere;
    const fs::path outside = elsewhere.Path() / "precious";
    test::WriteFile(outside, "precious");
    std::vector<float> pixels;
    const kit::ImageView image = Grey(&pixels);

    const std::string picture = dir / "shot_0000";
    PlantLinks(picture + ".png", outside);
    for (const Int32 format : {FILTER_PNG, FILTER_TIF, FILTER_EXR}) {
        const std::string file = picture + "." + kit::FormatSuffix(format);
        std::string why;
        EXPECT_EQ(kit::WriteImage(image, Filename(String(file)), format, &why), IMAGERESULT_OK)
            << why;
        kit::Image back;
        EXPECT_EQ(kit::ReadImage(Filename(String(file)), &back, &why), IMAGERESULT_OK) << why;
    }

    const std::string scene = dir / "shot.scene.json";
    PlantLinks(scene, outside);
    BaseDocument* doc = BaseDocument::Alloc();
    std::string error;
    EXPECT_TRUE(kit::SaveScene(doc, Filename(String(scene)), &error)) << error;
    BaseDocument::Free(doc);
    EXPECT_FALSE(fs::is_symlink(scene));

    const std::string copy = dir / "copy.png";
    PlantLinks(copy, outside);
    EXPECT_TRUE(GeFCopyFile(Filename(String(picture + ".png")), Filename(String(copy))));
    EXPECT_EQ(test::ReadFile(copy), test::ReadFile(picture + ".png"));

    EXPECT_EQ(test::ReadFile(outside), "precious");
    EXPECT_EQ(fs::file_size(outside), 8u);
}

// A name of 255 bytes, the most that the file system allows: the temporary file's name stays
// short, so the file is written.
TEST(WrittenFiles, TheLongestNameIsWritten) {
    test::TempDir dir;
    std::vector<float> pixels;
    const kit::ImageView image = Grey(&pixels);
    const std::string stem(251, 'g');
    std::string why;
    EXPECT_EQ(kit::WriteImage(image, Filename(String(dir / (stem + ".png"))), FILTER_PNG, &why),
              IMAGERESULT_OK)
        << why;
    EXPECT_TRUE(fs::exists(dir / (stem + ".png")));
    BaseDocument* doc = BaseDocument::Alloc();
    std::string error;
    EXPECT_TRUE(kit::SaveScene(doc, Filename(String(dir / (std::string(244, 's') + ".scene.json"))),
                               &error))
        << error;
    BaseDocument::Free(doc);
    EXPECT_TRUE(GeFCopyFile(Filename(String(dir / (stem + ".png"))),
                            Filename(String(dir / (std::string(251, 'c') + ".png")))));
    for (const auto& e : fs::directory_iterator(dir.Path()))
        EXPECT_NE(e.path().filename().string().front(), '.') << "a temporary file stayed behind";
}

// A named pipe as a picture: refused at once, with the reason. Should the read wait for a writer
// after all, the test opens the pipe for writing so that the reader ends.
TEST(WrittenFiles, APictureThatIsNoRegularFileIsRefusedAtOnce) {
    test::TempDir dir;
    const std::string pipe = dir / "texture.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string why;
    auto read = std::async(std::launch::async, [&] {
        kit::Image image;
        return kit::ReadImage(Filename(String(pipe)), &image, &why);
    });
    const bool answered = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!answered) ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
    EXPECT_TRUE(answered) << "the read waited for a writer";
    EXPECT_NE(read.get(), IMAGERESULT_OK);
    EXPECT_EQ(why, pipe + " is not a regular file");
}

}  // namespace
