#ifndef KESTRELPIX_TESTS_SCREENSHOTS_H
#define KESTRELPIX_TESTS_SCREENSHOTS_H

#include <QImage>
#include <QString>
#include <QVector>

// Realistic full-screen pictures, the same for the PNG writer's tests and its
// benchmark: what the writer is tuned on is what it is tested on.
namespace Screenshots {

enum class Kind {
    TextDesktop, // light windows full of text on a plain desktop
    DarkEditor,  // a dark code editor beside a terminal
    Photograph,  // a wallpaper from a Debian package filling the screen
    Mix,         // windows of both kinds over the photograph
    // Made from text the system's packages ship (the licences in
    // /usr/share/common-licenses) and the wallpapers of ukui-wallpapers.
    // At 4K these are drawn at twice the size, as a desktop scaled by two shows them.
    LightTerminal, // black on white, grey antialiased monospace text
    DarkTerminal,  // coloured output on black, text antialiased per subpixel (coloured fringes)
    Document,      // an office program's page of serif prose on its grey desk
    Spreadsheet,   // a grid of figures with headers, a few coloured cells
    Browser,       // a web page of text and photographs in a browser's frame, subpixel text
};

QVector<Kind> all();
// The pictures of windows and text only (no photograph in them).
QVector<Kind> ui();
QString name(Kind kind);
// An opaque RGB32 picture of `kind`, the same every time for the same size.
QImage render(Kind kind, int width, int height);
// The PNG file Qt's writer makes at its default settings, the yardstick.
QByteArray writtenByQt(const QImage &image);
// Where the photograph comes from; empty when the package is missing, in
// which case a rendered stand-in with the same noise and gradients is used.
QString photographFile();

} // namespace Screenshots

#endif
