// Basic numbers of the plug-in interface: scalar types, the data type numbers that containers and
// descriptions report, and the host's fixed type, message, flag and undo numbers.
#pragma once

#include <cstdint>

using Int32 = std::int32_t;
using UInt32 = std::uint32_t;
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;
using Float = double;

struct Vector {
    Float x = 0.0, y = 0.0, z = 0.0;
    constexpr Vector() = default;
    constexpr Vector(Float ax, Float ay, Float az) : x(ax), y(ay), z(az) {}
    constexpr bool operator==(const Vector&) const = default;
};

// Data types: what GeData::GetType and BaseContainer::GetType answer, and the data type of a
// description level. Booleans are stored as integers, so a Boolean entry reports DA_LONG.
enum : Int32 {
    DA_NIL = 0,
    DTYPE_GROUP = 1,
    DTYPE_COLOR = 3,
    DTYPE_SUBCONTAINER = 5,
    DTYPE_BUTTON = 8,
    DTYPE_SEPARATOR = 11,
    DTYPE_STATICTEXT = 12,
    CUSTOMDATA_SHADERLINK = 14,  // a layer's shader link, handed out as custom data
    DA_LONG = 15,
    DA_REAL = 19,
    DA_VECTOR = 23,
    DA_STRING = 130,
    DA_FILENAME = 131,
    DA_CONTAINER = 132,
    DA_ALIASLINK = 133,
    DA_POINTER = 134,  // an untyped address, e.g. a callback stored in render settings
    DTYPE_BOOL = 400006001,
};

// Custom interfaces of description entries (DESC_CUSTOMGUI).
enum : Int32 {
    CUSTOMGUI_BOOL = 400006001,
    CUSTOMGUI_CYCLE = 400006002,  // a 32-bit integer shown as a drop-down list
};

// Node types and type families.
enum : Int32 {
    Tbaselist2d = 110050,  // family: every named node
    Tgelisthead = 110063,  // family and type: list heads
    Tbasedocument = 110059,
    Mbase = 5702,  // family: materials
    Mmaterial = 5703,
    Xbase = 5707,  // family: shaders
    Xbitmap = 5833,
    Xcolor = 5832,
    Xnoise = 1011116,
    Xgradient = 1011100,
    Xlayer = 1011123,
    Tscenehook = 100001745,  // family: scene hook nodes
    Trenderdata = 110304,
    Tvideopost = 100001759,  // family: video post nodes
    Tmultipass = 300001048,
    Tpaintbitmap = 300001050,  // the paint bitmap node of a multipass layer
    Obase = 5155,              // family: scene objects
    Osphere = 5160,
    Oplane = 5168,
    Ocamera = 5103,
    Olight = 5102,
};

// Messages.
enum : Int32 {
    MSG_UPDATE = 5,
    MSG_MULTI_DOCUMENTIMPORTED = 14,
    MSG_DESCRIPTION_COMMAND = 18,
    MSG_DESCRIPTION_POSTSETPARAMETER = 19,
    MSG_DESCRIPTION_REMOVE_ENTRY = 24,
    MSG_DESCRIPTION_CHECKDRAGANDDROP = 26,
    MSG_DESCRIPTION_INITUNDO = 1001049,
    MSG_INITIALCHANNEL = 1001073,
};

// Routes of GeAtom::MultiMessage.
enum : Int32 {
    MULTIMSG_ROUTE_NONE = 0,
    MULTIMSG_ROUTE_UP = 1,
    MULTIMSG_ROUTE_ROOT = 2,
    MULTIMSG_ROUTE_DOWN = 4,  // the node, its children and its branches
    MULTIMSG_ROUTE_BROADCAST = 8,
};

// Dirty flags.
enum : Int32 {
    DIRTYFLAGS_MATRIX = 2,
    DIRTYFLAGS_DATA = 4,
};

// Copy flags of GetClone and BaseContainer::CopyTo.
enum : Int32 {
    COPYFLAGS_NO_HIERARCHY = 4,  // children are not copied
    COPYFLAGS_NO_BRANCHES = 8,   // branches (e.g. a material's shaders) are not copied
    COPYFLAGS_NO_BITS = 32,      // the copy starts with no bits set
    COPYFLAGS_PRIVATE_NO_INTERNALS = 16384,
    COPYFLAGS_PRIVATE_CONTAINER_COPY_IDENTICAL = 65536,
};

// Undo types.
enum : Int32 {
    UNDOTYPE_CHANGE = 40,
    UNDOTYPE_CHANGE_NOCHILDREN = 41,
    UNDOTYPE_CHANGE_SMALL = 42,
    UNDOTYPE_NEW = 44,
    UNDOTYPE_DELETE = 45,
};

// Description flags and description container keys.
enum : Int32 {
    DESCFLAGS_DESC_LOADED = 2,
    DESCFLAGS_DESC_NEEDDEFAULTVALUE = 32,
    DESC_NAME = 1,
    DESC_SHORT_NAME = 2,
    DESC_MIN = 3,
    DESC_MAX = 4,
    DESC_DEFAULT = 7,
    DESC_ANIMATE = 10,
    DESC_CYCLE = 14,  // the entries of a drop-down list: a container ID -> text
    DESC_CUSTOMGUI = 21,
    DESC_REMOVEABLE = 24,
    DESC_ACCEPT = 30,  // the type family a link field accepts
    DESC_SHADERLINKFLAG = 65,
};

// Render-initialisation codes.
enum : Int32 {
    INITRENDERRESULT_OK = 0,
    INITRENDERRESULT_OUTOFMEMORY = -100,
    INITRENDERRESULT_ASSETMISSING = -101,
    INITRENDERRESULT_UNKNOWNERROR = -102,
    INITRENDERRESULT_THREADEDLOCK = -103,
};

// Render flags of InitRenderStruct::flags.
enum : Int32 {
    RENDERFLAGS_EXTERNAL = 1,
    RENDERFLAGS_PREVIEWRENDER = 8,  // material and shader previews
    RENDERFLAGS_IRR = 16,           // interactive region render
    RENDERFLAGS_FINAL = 64,         // a final picture render
};
