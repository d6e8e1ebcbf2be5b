// The program's windows as designed: captions, texts, controls, places in twips and colours.
// Both front ends build their windows from these tables, so they cannot drift apart.
#pragma once

#include "quenlith/version.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quenlith::frontend {

// The main window's caption; the prompts and message boxes carry the application's title.
inline constexpr const char* kMainCaption = "Quenlith helper";
inline constexpr const char* kApplicationTitle = "Quenlith Helper 1.2";
inline constexpr const char* kHomePageAddress = "https://www.quenlith.com/";
inline constexpr const char* kBrowserError = "Error opening browser.";
inline constexpr const char* kSharedFolderPrompt = "Enter the new shared folder...";
inline constexpr const char* kMp3FolderPrompt = "Enter the new mp3 folder...";
// A folder typed at a "change" prompt that the settings file cannot hold: the label and the file
// stay as they were. The first is shown only on Windows, whose file holds the ANSI code page.
inline constexpr const char* kFolderOutsideCodePage =
    "This folder name cannot be stored in the settings file: it holds characters that the "
    "system's code page cannot represent. Choose a folder whose name has none.";
inline constexpr const char* kFolderHoldsFieldBreak =
    "This folder name cannot be stored in the settings file: it holds a line break, or the "
    "characters \",\" (quote, comma, quote) that the file puts between its values. Choose a folder "
    "whose name has neither.";
// A second start in a folder whose settings file a running program holds.
inline constexpr const char* kAlreadyRunning = "Quenlith Helper is already running.";

// The move pass runs this often, in milliseconds.
inline constexpr int kPassIntervalMs = 7500;

struct Colour {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};
inline constexpr Colour kBlack{0, 0, 0};
inline constexpr Colour kWhite{255, 255, 255};
inline constexpr Colour kGreen{0, 255, 0};
inline constexpr Colour kBlue{0, 0, 255};
inline constexpr Colour kCyan{0, 255, 255};

// Twips are 1/1440 inch: 15 to a pixel at 96 dpi.
inline constexpr double kTwipsPerInch = 1440.0;

// A place and size in twips.
struct TwipsRect {
    int left;
    int top;
    int width;
    int height;
};

struct Point {
    int x;
    int y;
};

// ---- The prompts ----

// The "change" prompts' button that opens the desktop's folder chooser (UTF-8: "Browse" and an
// ellipsis). It lies beside OK and Cancel, under them, at kPromptBrowsePlace: twips in the
// prompt's client area, the place of (190, 43, 50, 14) in the classic prompt's dialog units at
// 96 dpi with its 8-pt dialog font (22.5 twips to a unit across, 24.375 down), whose OK and
// Cancel stand at (190, 7) and (190, 25), 50 x 14.
inline constexpr const char* kBrowseCaption = "Browse\xE2\x80\xA6";
inline constexpr TwipsRect kPromptBrowsePlace{4275, 1048, 1125, 341};

enum class ControlKind {
    Label,       // a boxed caption in its own colours
    FolderLabel, // a boxed caption that shows one of the two folders
    Button,
    CheckBox, // states 0, 1 and 2; a click gives 0 or 1
    List,
};

enum class Alignment { Left, Centre };

struct ControlDesign {
    const char* name; // the design's name: the object name that tools and tests find
    ControlKind kind;
    const char* text;
    TwipsRect place;   // in the window's client area
    Colour background; // labels and check boxes; buttons keep the system's colours
    Colour text_colour;
    Alignment alignment;
    bool enabled;
};

// ---- The main window ----

// The client area, at its design place on the screen.
inline constexpr TwipsRect kMainClient{2190, 2505, 7440, 5100};

// The main window's controls, in this order, which is also their stacking order from the bottom:
// the collapse and close buttons lie over the title's right end.
enum class MainControl : std::size_t {
    Title,
    Collapse,
    End,
    ChangeShared,
    SharedFolder,
    SharedCaption,
    ChangeMp3,
    Mp3Folder,
    Mp3Caption,
    MoveFiles,
    ShowAlert,
    HomePage,
    CurrentFiles,
};

inline constexpr std::array<ControlDesign, 13> kMainControls{{
    // The title carries the program's version.
    {"Label5",
     ControlKind::Label,
     "Quenlith Helper " QUENLITH_VERSION,
     {120, 120, 5685, 255},
     kBlack,
     kGreen,
     Alignment::Centre,
     true},
    {"Command5", ControlKind::Button, "/\\", {5190, 135, 330, 225}, kBlack, kWhite, Alignment::Centre, true},
    {"Command4", ControlKind::Button, "X", {5520, 135, 285, 225}, kBlack, kWhite, Alignment::Centre, true},
    {"Command1",
     ControlKind::Button,
     "change",
     {120, 360, 855, 255},
     kBlack,
     kWhite,
     Alignment::Centre,
     true},
    {"Label1", ControlKind::FolderLabel, "", {960, 360, 3615, 255}, kBlue, kCyan, Alignment::Left, true},
    {"Label3",
     ControlKind::Label,
     "shared folder",
     {4560, 360, 1245, 255},
     kBlue,
     kCyan,
     Alignment::Centre,
     true},
    {"Command2",
     ControlKind::Button,
     "change",
     {120, 600, 855, 255},
     kBlack,
     kWhite,
     Alignment::Centre,
     true},
    {"Label2", ControlKind::FolderLabel, "", {960, 600, 3615, 255}, kBlue, kCyan, Alignment::Left, true},
    {"Label4",
     ControlKind::Label,
     "mp3 folder",
     {4560, 600, 1245, 255},
     kBlue,
     kCyan,
     Alignment::Centre,
     true},
    {"Check1",
     ControlKind::CheckBox,
     "Move files",
     {120, 900, 1155, 255},
     kBlack,
     kWhite,
     Alignment::Left,
     true},
    {"Check2",
     ControlKind::CheckBox,
     "Show alert",
     {1215, 900, 1155, 255},
     kBlack,
     kWhite,
     Alignment::Left,
     true},
    {"Command3",
     ControlKind::Button,
     "Quenlith",
     {3405, 900, 1155, 255},
     kBlack,
     kWhite,
     Alignment::Centre,
     true},
    {"Command6",
     ControlKind::Button,
     "current files",
     {4560, 900, 1260, 255},
     kBlack,
     kWhite,
     Alignment::Centre,
     true},
}};

constexpr const ControlDesign& Design(MainControl control) {
    return kMainControls[static_cast<std::size_t>(control)];
}

// The outline that the main window is cut down to, in pixels of the designed window with its
// fixed single frame (3 px) and title bar (19 px), frame included; and where its client area
// starts in it. The panel that shows is client (7, 7) to (388, 82): 381 x 75 pixels.
inline constexpr std::array<Point, 6> kShapePoints{
    {{175, 29}, {10, 29}, {10, 104}, {391, 104}, {391, 29}, {175, 29}}};
inline constexpr Point kShapeClientOffset{3, 3 + 19};

// ---- The collapsed bar ----

inline constexpr const char* kBarCaption = "Form2";
// Its design place; the bar is then sized to its label and put at the top centre of the screen.
inline constexpr TwipsRect kBarClient{1140, 1515, 1560, 270};
inline constexpr std::array<ControlDesign, 2> kBarControls{{
    {"Label1", ControlKind::Label, "qlx", {0, 0, 705, 270}, kBlack, kWhite, Alignment::Left, true},
    {"Command1", ControlKind::Button, "V", {420, 30, 255, 210}, kBlack, kWhite, Alignment::Centre, true},
}};
// The main window moves this far up while collapsed, and back on restore.
inline constexpr double kCollapseOffsetTwips = 25000.0;

// ---- The file list window ----

inline constexpr const char* kFileListCaption = "File list";
inline constexpr TwipsRect kFileListClient{1140, 1515, 6390, 3225};
// Neither command is available; the buttons only show that they exist.
inline constexpr std::array<ControlDesign, 3> kFileListControls{{
    {"List1", ControlKind::List, "", {-15, 0, 6420, 2985}, kWhite, kBlack, Alignment::Left, true},
    {"Command1",
     ControlKind::Button,
     "Remove",
     {1575, 2985, 1560, 240},
     kBlack,
     kWhite,
     Alignment::Centre,
     false},
    {"Command2",
     ControlKind::Button,
     "Turn into mp3",
     {3135, 2985, 1560, 240},
     kBlack,
     kWhite,
     Alignment::Centre,
     false},
}};

// ---- Twips and pixels ----

// The screen's dpi as the windows use it: a dpi that is not positive (no screen, or one that
// reports none) counts as 96.
double UsableDpi(double dpi);

// Twips to pixels at `dpi` logical dots per inch, rounded to the nearest pixel (halves away
// from zero). A dpi that is not positive counts as 96.
int TwipsToPixels(double twips, double dpi);
double PixelsToTwips(double pixels, double dpi);

// The shape points, moved into the client area and scaled to `dpiX` x `dpiY`: the outline of
// the panel in client pixels.
std::array<Point, 6> PanelOutline(double dpiX, double dpiY);

// The collapsed bar's left edge: centred in twips across a screen `screenWidth` pixels wide
// that starts at `screenLeft`, for a bar `barWidth` pixels wide.
int BarLeft(int screenLeft, int screenWidth, int barWidth, double dpiX);

} // namespace quenlith::frontend
