// Names of pass files. The save callback asks for the name of every layer file that the host
// writes; the video post renames the files at the end of the frame.
#include "multipass_files.h"

Filename PassImagePath(const Filename& path, const Filename& document_folder) {
    const String text = path.GetString();
    if (!text.Content()) return Filename();
    if (text.GetStd().front() == '/') return path;
    if (!document_folder.Content()) return Filename();
    return document_folder + path;
}

String SafeLayerFileName(const String& name) {
    std::string safe = name.GetStd();
    bool leading = true;
    for (char& c : safe) {
        const auto byte = static_cast<unsigned char>(c);
        leading = leading && c == '.';
        if (leading || c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    return String(std::move(safe));
}

String FrameDigits(Int32 frame, Int32 name_format) {
    const Int64 magnitude = frame < 0 ? -static_cast<Int64>(frame) : frame;
    const bool three = magnitude <= 999 && name_format >= NAMEFORMAT_NUMBER3_EXT &&
                       name_format <= NAMEFORMAT_DOT_NUMBER3;
    const Int32 width = three ? 3 : 4;
    String digits = String::IntToString(magnitude);
    while (digits.GetLength() < width) digits.Insert(0, String("0"));
    if (frame < 0) digits.Insert(0, String("-"));
    return digits;
}

namespace {

// "." and the suffix; nothing for an empty suffix, so a name without one stays as it is.
String DotSuffix(const String& suffix) {
    if (!suffix.Content()) return String();
    return String(".") + suffix;
}

}  // namespace

Filename WantedPassFileName(const PassFileNaming& naming, const String& layer_name, Int32 frame,
                            const Filename& written) {
    if (!naming.path.Content() || !layer_name.Content()) return Filename();
    const String extension = written.GetSuffix();
    const Filename folder = naming.path.GetDirectory();

    String name;
    if (naming.prefix_name) name = naming.path.GetFile().GetString() + "_";
    name += SafeLayerFileName(layer_name);

    if (frame == -1 || naming.name_format == NAMEFORMAT_NO_FRAME)
        return folder + Filename(name + DotSuffix(extension));

    const String digits = FrameDigits(frame, naming.name_format);
    switch (naming.name_format) {
        case NAMEFORMAT_NUMBER_EXT:
        case NAMEFORMAT_NUMBER3_EXT:
            return folder + Filename(name + digits + DotSuffix(extension));
        case NAMEFORMAT_NUMBER:
        case NAMEFORMAT_NUMBER3:
            return folder + Filename(name + digits);
        case NAMEFORMAT_DOT_NUMBER:
        case NAMEFORMAT_DOT_NUMBER3:
            return folder + Filename(name + "." + digits);
        case NAMEFORMAT_DOT_NUMBER_EXT:
            // The final dot stays even without an extension: tools that split the name at its
            // dots find the same three parts in every file of the render.
            return folder + Filename(name + "." + digits + "." + extension);
        default:
            return Filename();
    }
}
