// The pictures of a render and a shader's preview.
#include "render/kit_render_picture.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "render/kit_image_io.h"
#include "render/kit_multipass_render.h"
#include "render/kit_render_pool.h"
#include "render/kit_render_scene.h"

namespace kit {

void RenderFrame(BaseDocument* doc, const SceneParams& params, const Settings& s, Int32 frame,
                 BaseBitmap* bmp, MultipassRender* mp, RenderCrew& crew, RenderReport* report) {
    // Every pixel is written below, so a picture of the right size is used as it is: clearing it
    // anew would touch all its memory on one thread before the rows are shared out.
    const Int32 depth = s.alpha ? 32 : 24;
    // The depth has to match too: 32 bits with alpha, 24 without. A reused picture still gets the
    // linear colour mark below.
    const bool ready = bmp->GetBw() == s.width && bmp->GetBh() == s.height && bmp->GetBt() == depth;
    const Int32 init = ready ? IMAGERESULT_OK : bmp->Init(s.width, s.height, depth);
    if (init != IMAGERESULT_OK || !bmp->SetData(BITMAPDATA_KIT_LINEAR_COLOR, GeData(Int32{1}))) {
        report->result = RENDERRESULT_OUTOFMEMORY;
        report->error = "no memory for a picture of " + std::to_string(s.width) + " x " +
                        std::to_string(s.height);
        return;
    }
    InitRenderStruct irs;
    irs.doc = doc;
    irs.flags = s.flags;
    irs.thread_count = s.threads;
    irs.docpath = doc->GetDocumentPath();
    irs.time = doc->GetTime();
    RenderScene scene;
    ShaderInits inits;  // FreeRender when it goes out of scope
    // Shaders that fail here do not stop the picture: the failures are in the report and the rows
    // are shaded with the slots marked as failed. inits has to live until ShadeRows is done, since
    // the scene's slots point to the shaders it keeps prepared.
    BuildRenderScene(params, irs, frame, &scene, &inits, report);
    const Int32 threads = ShadeRows(scene, bmp, mp, crew, s.stop, s.rows_done);
    // One report gathers several pictures, so the thread count is the highest seen and the samples
    // add up. The cast comes before the multiplication: 50000 x 50000 is 2500000000, more than an
    // Int32 holds.
    report->threads = std::max(report->threads, threads);
    report->samples += static_cast<Int64>(s.width) * s.height;
}

bool RenderSubFrames(BaseDocument* doc, const SceneParams& params, const Settings& s, Int32 frame,
                     MultipassRender* mp, const VideoPostStage& stage, BaseTime* time,
                     RenderReport* report) {
    for (Int32 k = 0; k < s.subframes; ++k) {
        // Called up before the document is moved to its time, so that the threads wake during that
        // work. If a stage fails before RenderFrame, the crew's destructor releases them.
        RenderCrew crew(RowHelpers(s.height, s.threads));
        // Sub-frame 0 uses the document as the caller left it, already at the frame's time. The
        // others lie between frames: frame 10 with 4 sub-frames and k = 1 gives 41 / (4 *
        // kFramesPerSecond), which is frame 10.25.
        if (k > 0) {
            *time = BaseTime{Int64{frame} * s.subframes + k, Int64{kFramesPerSecond} * s.subframes};
            doc->SetTime(*time);
            doc->ExecutePasses(nullptr, true, true, true, 0);
        }
        if (!stage(VIDEOPOSTCALL_SUBFRAME, true, frame, k)) return false;
        RenderFrame(doc, params, s, frame, mp->Image(), mp, crew, report);
        // True here does not mean a finished frame: no average has been stored, so the caller has
        // to check the report and the stop request.
        if (report->result > RENDERRESULT_OK || Stopped(s)) return true;
        if (!mp->AddSubFrame()) {
            Fail(report, RENDERRESULT_OUTOFMEMORY, "no memory for the sub-frames' sum");
            return false;
        }
        if (!stage(VIDEOPOSTCALL_SUBFRAME, false, frame, k)) return false;
    }
    // Only after the last sub-frame has been added, as the average is made from the whole sum.
    mp->StoreAverage();
    return true;
}

}  // namespace kit

Int32 RenderShaderPreview(const Filename& docpath, BaseShader* shader,
                          [[maybe_unused]] BaseShader* hostshader, [[maybe_unused]] BaseThread* bt,
                          BaseBitmap* bmp, BaseDocument* doc, Float time, Int32 flags) {
    if (!shader || !bmp || bmp->GetBw() <= 0 || bmp->GetBh() <= 0)
        return RENDERRESULT_INVALIDPARAMETERS;
    try {
        const Int32 threads = kit::CoreCount();
        InitRenderStruct irs;
        irs.doc = doc;
        irs.flags = RENDERFLAGS_PREVIEWRENDER | flags;
        irs.thread_count = threads;
        irs.docpath = docpath;
        // Rounded to whole microseconds, so 0.04 becomes 40000 / 1000000. The samples below get
        // the unrounded time.
        irs.time = BaseTime{std::llround(time * 1000000.0), 1000000};
        // The render threads wake while the shader is prepared.
        kit::RenderCrew crew(kit::RowHelpers(bmp->GetBh(), threads));
        const Int32 code = shader->InitRender(irs);
        // Leaves before the guard exists, so a shader whose InitRender failed gets no FreeRender.
        if (code != INITRENDERRESULT_OK) return code;
        // Calls FreeRender on every way out from here, exceptions included. Being declared after
        // crew, it is destroyed first.
        struct FreeGuard {
            BaseShader* shader;
            ~FreeGuard() { shader->FreeRender(); }
        } guard{shader};
        const Int32 width = bmp->GetBw();
        const Int32 height = bmp->GetBh();
        kit::ForEachRow(crew, height, [&](Int32 y) {
            for (Int32 x = 0; x < width; ++x) {
                ChannelData cd;
                // Samples at pixel centres: with a width of 4, u runs 0.125, 0.375, 0.625, 0.875
                // and does not reach 0 or 1. The normal and the ray direction are opposite, so the
                // shader sees a flat surface head-on.
                cd.p = Vector((x + 0.5) / width, (y + 0.5) / height, 0.0);
                cd.n = Vector(0.0, 0.0, -1.0);
                cd.d = Vector(0.0, 0.0, 1.0);
                cd.t = time;
                bmp->SetPixelColor(x, y, shader->Sample(&cd));
            }
        });
        return RENDERRESULT_OK;
    } catch (const std::bad_alloc&) {
        // Turns an exception into a result code, so running out of memory does not reach the
        // caller as a throw.
        return RENDERRESULT_OUTOFMEMORY;
    }
}
