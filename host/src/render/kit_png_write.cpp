// The PNG writer. A picture's rows are coded, filtered and deflated in bands of rows on OpenEXR's
// thread pool, each band a piece of one deflate stream (the bands before the last end on a byte
// with a sync flush), so a large picture is written at the pace of the cores with the filters and
// the compression level that libpng uses by default, and a file of about the size libpng makes.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "api_render.h"
#include "core/kit_temp_file.h"
#include "render/kit_image_encode.h"

namespace kit {
namespace {

using image::Failure;

constexpr int kLevel = 6;        // libpng's default
constexpr Int32 kBandRows = 16;  // rows per band at least: a band's own dictionary costs little

// Filters a row under each of the five filters into scratch (five rows of `bytes`) and writes
// the filter byte and the row under the filter whose bytes, read as signed, sum to the least
// magnitude (libpng's choice) into out (bytes + 1). prev is the row above, all 0 for the first;
// bpp the distance of the left neighbour.
void FilterRow(const unsigned char* row, const unsigned char* prev, size_t bytes, size_t bpp,
               unsigned char* scratch, unsigned char* out) {
    unsigned char* f[5] = {scratch, scratch + bytes, scratch + 2 * bytes, scratch + 3 * bytes,
                           scratch + 4 * bytes};
    for (size_t i = 0; i < bpp && i < bytes; ++i) {
        f[0][i] = row[i];
        f[1][i] = row[i];
        f[2][i] = static_cast<unsigned char>(row[i] - prev[i]);
        f[3][i] = static_cast<unsigned char>(row[i] - prev[i] / 2);
        f[4][i] = static_cast<unsigned char>(row[i] - prev[i]);  // Paeth picks b when a = c = 0
    }
    for (size_t i = bpp; i < bytes; ++i) {
        const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
        f[0][i] = row[i];
        f[1][i] = static_cast<unsigned char>(row[i] - a);
        f[2][i] = static_cast<unsigned char>(row[i] - b);
        f[3][i] = static_cast<unsigned char>(row[i] - (a + b) / 2);
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        f[4][i] = static_cast<unsigned char>(row[i] - predictor);
    }
    int best = 0;
    unsigned long least = ~0ul;
    for (int k = 0; k < 5; ++k) {
        unsigned long sum = 0;
        for (size_t i = 0; i < bytes; ++i) {
            const int v = static_cast<signed char>(f[k][i]);
            sum += static_cast<unsigned long>(v < 0 ? -v : v);
        }
        if (sum < least) {
            least = sum;
            best = k;
        }
    }
    out[0] = static_cast<unsigned char>(best);
    std::memcpy(out + 1, f[best], bytes);
}

// One band of rows: its filtered bytes deflated as a piece of the stream.
struct Band {
    Int32 first = 0;
    Int32 rows = 0;
    std::unique_ptr<unsigned char[]> out;  // not cleared: deflate writes what is kept
    size_t out_capacity = 0;
    size_t out_size = 0;
    uLong adler = 1;
    bool ok = false;
};

bool Deflate(const unsigned char* data, size_t size, bool last, Band* band) {
    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return false;
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = band->out.get();
    z.avail_out = static_cast<uInt>(band->out_capacity);
    const int code = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    band->out_size = band->out_capacity - z.avail_out;
    const bool ok = last ? code == Z_STREAM_END : code == Z_OK && z.avail_in == 0;
    deflateEnd(&z);
    band->adler = adler32(1, data, static_cast<uInt>(size));
    return ok;
}

void Put32(std::vector<unsigned char>* out, uLong v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<unsigned char>((v >> shift) & 0xff));
}

// A chunk: its length, type, data and the CRC of type and data.
void PutChunk(FILE* file, const char* type, const unsigned char* data, size_t size) {
    std::vector<unsigned char> head;
    Put32(&head, static_cast<uLong>(size));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (size) crc = crc32(crc, data, static_cast<uInt>(size));
    std::vector<unsigned char> tail;
    Put32(&tail, crc);
    std::fwrite(head.data(), 1, head.size(), file);
    if (size) std::fwrite(data, 1, size, file);
    std::fwrite(tail.data(), 1, tail.size(), file);
}

// A tEXt chunk; bytes outside printable Latin-1 become '?'.
void PutText(FILE* file, const char* key, const std::string& text) {
    if (text.empty()) return;
    std::vector<unsigned char> data(key, key + std::strlen(key) + 1);
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        data.push_back(u >= 0x20 && u < 0x7f ? u : '?');
    }
    PutChunk(file, "tEXt", data.data(), data.size());
}

void PutHeader(FILE* file, const ImageView& image, int bit_depth) {
    static const unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::fwrite(kSignature, 1, sizeof(kSignature), file);
    std::vector<unsigned char> ihdr;
    Put32(&ihdr, static_cast<uLong>(image.width));
    Put32(&ihdr, static_cast<uLong>(image.height));
    const unsigned char colour_type = image.channels == 1 ? 0 : image.channels == 4 ? 6 : 2;
    ihdr.insert(ihdr.end(), {static_cast<unsigned char>(bit_depth), colour_type, 0, 0, 0});
    PutChunk(file, "IHDR", ihdr.data(), ihdr.size());
    if (image.linear_colour) {
        const unsigned char perceptual = 0;
        PutChunk(file, "sRGB", &perceptual, 1);
    }
    PutText(file, "Creation Time", image::DateTimeNow());
    if (!image.info) return;
    PutText(file, "Software", image.info->software);
    PutText(file, "Description", image::Describe(*image.info));
}

// The bands that the rows are cut into. A picture that the calling thread writes alone is one
// band: each band's own dictionary costs a little of the file's size.
std::vector<Band> Bands(const ImageView& image, size_t row_bytes, size_t values) {
    std::vector<Band> bands;
    const Int32 rows =
        values < image::kPoolValues ? image.height : std::max(kBandRows, image.height / 64 + 1);
    for (Int32 y = 0; y < image.height; y += rows) {
        Band band;
        band.first = y;
        band.rows = std::min(rows, image.height - y);
        band.out_capacity = deflateBound(nullptr, (row_bytes + 1) * band.rows) + 16;
        band.out = std::make_unique_for_overwrite<unsigned char[]>(band.out_capacity);
        bands.push_back(std::move(band));
    }
    return bands;
}

// One IDAT chunk of the bands' pieces, its CRC taken over them in turn; idat is the chunk's size
// and adler the check of the whole stream's data.
void PutIdat(FILE* file, const std::vector<Band>& bands, size_t idat, uLong adler) {
    const unsigned char stream_head[2] = {0x78, 0x9c};  // deflate, 32 K window, default level
    std::vector<unsigned char> check;
    Put32(&check, adler);
    std::vector<unsigned char> head;
    Put32(&head, static_cast<uLong>(idat));
    head.insert(head.end(), {'I', 'D', 'A', 'T', stream_head[0], stream_head[1]});
    uLong crc = crc32(0, head.data() + 4, 6);
    std::fwrite(head.data(), 1, head.size(), file);
    for (const Band& band : bands) {
        crc = crc32(crc, band.out.get(), static_cast<uInt>(band.out_size));
        std::fwrite(band.out.get(), 1, band.out_size, file);
    }
    crc = crc32(crc, check.data(), 4);
    Put32(&check, crc);
    std::fwrite(check.data(), 1, check.size(), file);
}

}  // namespace

Int32 WritePng(const ImageView& image, const Filename& name, std::string* why) {
    if (!image::ValidView(image, why)) return IMAGERESULT_PARAMERROR;
    const int bit_depth = image.bits == 8 ? 8 : 16;
    const size_t bpp = static_cast<size_t>(image.channels) * (bit_depth / 8);
    const size_t row_bytes = bpp * static_cast<size_t>(image.width);
    const auto height = static_cast<size_t>(image.height);
    // Left uncleared, so that their pages first meet the pool's threads, which fill every byte.
    const auto raw = std::make_unique_for_overwrite<unsigned char[]>(row_bytes * height);
    const auto filtered = std::make_unique_for_overwrite<unsigned char[]>((row_bytes + 1) * height);
    const std::vector<unsigned char> zeros(row_bytes, 0);

    const size_t values = image::RowValues(image) * height;
    std::vector<Band> bands = Bands(image, row_bytes, values);
    const auto count = static_cast<int>(bands.size());
    // Each band's five filtered rows.
    const auto scratch =
        std::make_unique_for_overwrite<unsigned char[]>(5 * row_bytes * bands.size());
    image::RunOnPool(count, values, [&](int b) {
        for (Int32 y = bands[b].first; y < bands[b].first + bands[b].rows; ++y) {
            unsigned char* row = raw.get() + static_cast<size_t>(y) * row_bytes;
            if (bit_depth == 16) {
                image::EncodeRow(image, y, 16, [row](size_t i, UInt32 code) {
                    row[2 * i] = static_cast<unsigned char>(code >> 8);
                    row[2 * i + 1] = static_cast<unsigned char>(code & 0xff);
                });
            } else {
                image::EncodeRow(image, y, 8, [row](size_t i, UInt32 code) {
                    row[i] = static_cast<unsigned char>(code);
                });
            }
        }
    });
    // Each band's first row is filtered against the last of the band above, coded by now.
    image::RunOnPool(count, values, [&](int b) {
        Band& band = bands[b];
        for (Int32 y = band.first; y < band.first + band.rows; ++y) {
            const size_t at = static_cast<size_t>(y);
            const unsigned char* prev = y > 0 ? raw.get() + (at - 1) * row_bytes : zeros.data();
            FilterRow(raw.get() + at * row_bytes, prev, row_bytes, bpp,
                      scratch.get() + 5 * row_bytes * static_cast<size_t>(b),
                      filtered.get() + at * (row_bytes + 1));
        }
        band.ok = Deflate(filtered.get() + static_cast<size_t>(band.first) * (row_bytes + 1),
                          static_cast<size_t>(band.rows) * (row_bytes + 1), b == count - 1, &band);
    });
    uLong adler = 1;
    size_t idat = 2 + 4;  // the stream's header and check
    for (const Band& band : bands) {
        if (!band.ok) return Failure(IMAGERESULT_OUTOFMEMORY, why, "cannot compress the PNG");
        idat += band.out_size;
        adler =
            adler32_combine(adler, band.adler, static_cast<z_off_t>((row_bytes + 1) * band.rows));
    }

    TemporaryFile temp(name, ".part");
    FILE* file = temp.Stream();
    if (!file) return Failure(IMAGERESULT_FILEERROR, why, temp.Error());
    PutHeader(file, image, bit_depth);
    PutIdat(file, bands, idat, adler);
    PutChunk(file, "IEND", nullptr, 0);
    if (std::ferror(file))
        return Failure(IMAGERESULT_FILEERROR, why, "cannot write " + temp.Path());
    return temp.Commit(why) ? IMAGERESULT_OK : IMAGERESULT_FILEERROR;
}

}  // namespace kit
