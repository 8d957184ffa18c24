// The cost of a render's files. BM_QhostPasses runs `qhost render` as a whole process, as a user
// does, on a scene of four spheres on a ground plane with four passes (an object buffer, a post
// effect, diffuse, shadow) written as OpenEXR files (float or half), in turn with the same scene
// with the multipass switch off; counter "ratio" is the median of the first over the median of the
// second (goals: at most 1.10 at 1280 x 720, 1.05 at 160 x 160). BM_PngPicture writes the 8-bit PNG
// of a plain 1280 x 720 picture in turn with rendering that picture (goal: "ratio" at most 0.10).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api_render.h"
#include "render/kit_image_io.h"
#include "render/kit_render.h"
#include "scene/kit_scene.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// @MULTIPASS@ is true or false, @FORMAT@ the passes' format (3 float OpenEXR, 4 half).
constexpr const char* kScene = R"({
  "version": 1,
  "materials": [
    {"type": "Mmaterial", "name": "Glowing", "key": "glowing",
     "data": {"MATERIAL_COLOR_SHADER": {"link": "mp"}},
     "shaders": [
       {"type": "xmultipass", "name": "Multipass", "key": "mp",
        "data": {"XMULTIPASS_SHADER": {"link": "noise"}, "XMULTIPASS_POSTMODE": 0,
                 "XMULTIPASS_OBJECTMODE": 1, "2005": true, "3005": true}},
       {"type": "Xnoise", "name": "Noise", "key": "noise",
        "data": {"NOISESHADER_SCALE": 6.0, "NOISESHADER_OCTAVES": 3}}]},
    {"type": "Mmaterial", "name": "Ground", "key": "ground"}
  ],
  "objects": [
    {"type": "Oplane", "name": "Ground",
     "data": {"PLANE_POSITION": [-3.5, 0.0, -3.5], "PLANE_MATERIAL": {"link": "ground"}}},
    {"type": "Osphere", "name": "A", "data": {"SPHERE_POSITION": [-2.7, 0.8, 0.0],
     "SPHERE_RADIUS": 0.8, "SPHERE_MATERIAL": {"link": "glowing"}}},
    {"type": "Osphere", "name": "B", "data": {"SPHERE_POSITION": [-0.9, 0.8, 0.0],
     "SPHERE_RADIUS": 0.8, "SPHERE_MATERIAL": {"link": "glowing"}}},
    {"type": "Osphere", "name": "C", "data": {"SPHERE_POSITION": [0.9, 0.8, 0.0],
     "SPHERE_RADIUS": 0.8, "SPHERE_MATERIAL": {"link": "glowing"}}},
    {"type": "Osphere", "name": "D", "data": {"SPHERE_POSITION": [2.7, 0.8, 0.0],
     "SPHERE_RADIUS": 0.8, "SPHERE_MATERIAL": {"link": "glowing"}}},
    {"type": "Ocamera", "name": "Camera", "data": {"CAMERA_POSITION": [0.0, 3.0, -9.0],
     "CAMERA_TARGET": [0.0, 0.6, 0.0], "CAMERA_FOV": 45.0}},
    {"type": "Olight", "name": "Light",
     "data": {"LIGHT_POSITION": [4.0, 7.0, -5.0], "LIGHT_SHADOWS": true}}
  ],
  "render_settings": [
    {"type": "Rbase", "name": "Shot", "active": true,
     "data": {"RENDER_WIDTH": 1280, "RENDER_HEIGHT": 720, "RENDER_MULTIPASS_ENABLE": @MULTIPASS@,
              "RENDER_MULTIPASS_PATH": "shot", "RENDER_MULTIPASS_SAVEFORMAT": @FORMAT@},
     "multipass": [
       {"type": "Tmultipass", "name": "Object Buffer_1",
        "data": {"MULTIPASSOBJECT_TYPE": 110, "MULTIPASSOBJECT_OBJECTBUFFER": 1}},
       {"type": "Tmultipass", "name": "Glow",
        "data": {"MULTIPASSOBJECT_TYPE": 999, "MULTIPASSOBJECT_OBJECTBUFFER": 1}},
       {"type": "Tmultipass", "name": "Diffuse", "data": {"MULTIPASSOBJECT_TYPE": 103}},
       {"type": "Tmultipass", "name": "Shadow", "data": {"MULTIPASSOBJECT_TYPE": 105}}],
     "video_posts": [{"type": "QuivaMultipassVp", "name": "Multipass"}]}
  ]
})";

std::string SceneText(bool multipass, int format = 3) {
    std::string text = kScene;
    text.replace(text.find("@MULTIPASS@"), 11, multipass ? "true" : "false");
    text.replace(text.find("@FORMAT@"), 8, std::to_string(format));
    return text;
}

// The plain scene with the host's shaders alone, for a render in this process: the noise straight
// in the colour channel, no video post.
std::string HostSceneText() {
    std::string text = SceneText(false);
    text.replace(text.find(R"({"link": "mp"})"), 14, R"({"link": "noise"})");
    const auto mp = text.find(R"({"type": "xmultipass")");
    text.erase(mp, text.find(R"({"type": "Xnoise")") - mp);
    const auto vp = text.find(R"(,
     "video_posts")");
    text.erase(vp, text.find("]}", vp) + 1 - vp);
    return text;
}

fs::path BuildDir() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

// A folder of this run's own with the two scenes; removed at the end.
struct Folder {
    fs::path path = fs::temp_directory_path() / ("quiva_files_bench_" + std::to_string(getpid()));
    explicit Folder(int format = 3) {
        fs::create_directories(path);
        for (const bool multipass : {true, false})
            std::ofstream(path / (multipass ? "passes.scene.json" : "plain.scene.json"))
                << SceneText(multipass, format);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs qhost with args in folder, its output thrown away; true when it exits 0.
bool RunQhost(const fs::path& folder, std::vector<std::string> args) {
    const std::string qhost = (BuildDir() / "qhost").string();
    args.insert(args.begin(), qhost);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, qhost.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Runs both pieces of work once per iteration, the order flipping each time, and sets the
// medians of their seconds and the ratio of the medians as counters.
template <class First, class Second>
void InTurn(benchmark::State& state, const char* first_name, First first, const char* second_name,
            Second second) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> a, b;
    bool first_leads = true;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const bool run_first = (k == 0) == first_leads;
            const auto t0 = Clock::now();
            if (!(run_first ? first() : second())) {
                state.SkipWithError("the work failed");
                return;
            }
            (run_first ? a : b).push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        first_leads = !first_leads;
    }
    state.counters[first_name] = Median(a);
    state.counters[second_name] = Median(b);
    state.counters["ratio"] = Median(b) > 0 ? Median(a) / Median(b) : 0.0;
}

// Arguments: width, height, the passes' format (3 float, 4 half).
void BM_QhostPasses(benchmark::State& state) {
    const Folder folder(static_cast<int>(state.range(2)));
    const std::string size = std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
    InTurn(
        state, "passes_s",
        [&] {
            return RunQhost(folder.path,
                            {"render", "passes.scene.json", "-o", "passes", "--size", size});
        },
        "plain_s",
        [&] {
            return RunQhost(folder.path,
                            {"render", "plain.scene.json", "-o", "plain", "--size", size});
        });
}
BENCHMARK(BM_QhostPasses)
    ->Args({1280, 720, 3})
    ->Args({1280, 720, 4})
    ->Args({160, 160, 3})
    ->Args({160, 160, 4})
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PngPicture(benchmark::State& state) {
    const Folder folder;
    std::string error;
    BaseDocument* doc = kit::LoadSceneFromString(
        HostSceneText(), Filename(String((folder.path / "plain.scene.json").string())), &error);
    BaseBitmap* bmp = BaseBitmap::Alloc();
    if (!doc || !bmp || bmp->Init(1280, 720, 32) != IMAGERESULT_OK) {
        state.SkipWithError(("the scene does not load: " + error).c_str());
        BaseDocument::Free(doc);
        BaseBitmap::Free(bmp);
        return;
    }
    const kit::RenderOptions options;
    const Filename png(String((folder.path / "picture.png").string()));
    InTurn(
        state, "png_s",
        [&] {
            kit::ImageView view = kit::BitmapView(*bmp, SAVEBIT_8BITCHANNELS);
            view.linear_colour = true;
            return kit::WritePng(view, png) == IMAGERESULT_OK;
        },
        "render_s",
        [&] { return kit::RenderPicture(doc, options, bmp).result == RENDERRESULT_OK; });
    BaseBitmap::Free(bmp);
    BaseDocument::Free(doc);
}
BENCHMARK(BM_PngPicture)->Iterations(31)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
