/*
 * Draws made-up screen pictures in nine kinds, from plain text windows to a wallpaper, and can
 * encode a picture as PNG through Qt. render() is the way in: five kinds go to renderScaled(),
 * which draws in logical pixels and scales up for tall screens, while the other four are drawn
 * straight in device pixels. The text comes from fixed lists or from licence files on the machine,
 * read once and kept. Random numbers start from fixed seeds, so a picture repeats for the same
 * size on the same machine, but installed fonts, wallpapers and licence files change it.
 */
#include "support/screenshots.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator>

namespace Screenshots {

namespace {

// A photograph-like wallpaper of the ukui-wallpapers package: smooth colour
// fields with the grain of a JPEG, the hardest kind of picture for PNG.
const char kPhotograph[] = "/usr/share/backgrounds/2004default.jpg";

// Built on the first call and kept, so the reference stays valid for callers. The list must not
// become empty, since drawWindow() takes a row number modulo its size.
const QStringList &codeLines()
{
    static const QStringList lines = {
        QStringLiteral("#include \"upload/fileuploader.h\""),
        QStringLiteral(""),
        QStringLiteral("void FileUploader::imageEncoded(const QByteArray &bytes)"),
        QStringLiteral("{"),
        QStringLiteral("    qDebug() << Q_FUNC_INFO << \"image size: \" << bytes.size();"),
        QStringLiteral("    if (encodingLimit > 0 && bytes.size() > encodingLimit) {"),
        QStringLiteral("        fail(Failure::TooLarge, tr(\"The image is too large\"));"),
        QStringLiteral("        return;"),
        QStringLiteral("    }"),
        QStringLiteral("    // The login went out before the encode; its answer may be here already."),
        QStringLiteral("    for (int attempt = 0; attempt < kMaxRedirects; ++attempt)"),
        QStringLiteral("        request.setRawHeader(\"Content-Type\", boundary.toLatin1());"),
        QStringLiteral("    return manager->post(request, body);"),
        QStringLiteral("}"),
    };
    return lines;
}

const QStringList &proseLines()
{
    static const QStringList lines = {
        QStringLiteral("The quick brown fox jumps over the lazy dog while the tray icon waits."),
        QStringLiteral("Minutes of the weekly meeting: uploads, history, the options dialog, 42 items."),
        QStringLiteral("Re: screenshot of the build failure (3 attachments) - see the log below"),
        QStringLiteral("$ make test 2>&1 | tee log.txt; echo exit status $?"),
        QStringLiteral("Invoice 2026-118  Total: 1,284.50 EUR  Due: 30 days net"),
        QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod."),
    };
    return lines;
}

// Draws one window with its text. `seed` is both the number in the title and the first row's index
// into the text, so windows with different seeds start at different lines. `dark` chooses code
// with line numbers instead of prose.
void drawWindow(QPainter &p, const QRect &frame, bool dark, int seed)
{
    const QColor body = dark ? QColor(40, 42, 54) : QColor(252, 252, 252);
    const QColor title = dark ? QColor(25, 26, 33) : QColor(222, 226, 232);
    const QColor text = dark ? QColor(220, 220, 210) : QColor(32, 32, 32);
    p.fillRect(frame.adjusted(4, 4, 4, 4), QColor(0, 0, 0, 60)); // shadow
    p.fillRect(frame, body);
    p.fillRect(frame.x(), frame.y(), frame.width(), 28, title);
    p.setPen(dark ? QColor(90, 90, 110) : QColor(180, 180, 190));
    p.drawRect(frame.adjusted(0, 0, -1, -1));
    QFont font(dark ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
    font.setPixelSize(dark ? 14 : 13);
    p.setFont(font);
    p.setPen(text);
    p.drawText(frame.x() + 10, frame.y() + 19, QStringLiteral("Window %1 - kestrelpix").arg(seed));
    const QStringList &lines = dark ? codeLines() : proseLines();
    const QColor syntax[] = {QColor(255, 121, 198), QColor(139, 233, 253), QColor(80, 250, 123),
                             QColor(241, 250, 140), text};
    int i = seed;
    // Baselines start 50 pixels below the frame's top, clear of the 28-pixel title bar, and go
    // down by 18. The row index runs on past the end of the list and wraps by modulo, so a window
    // of any height is filled.
    for (int y = frame.y() + 50; y < frame.bottom() - 6; y += 18, ++i) {
        if (dark) {
            p.setPen(QColor(98, 114, 164));
            p.drawText(frame.x() + 8, y, QString::number(i % 1000).rightJustified(4));
            // Colours go by row, not by syntax. With 14 code lines and 5 colours, a line comes
            // back in the same colour only after 70 rows, which keeps the repeated text from being
            // an exact copy.
            p.setPen(syntax[i % 5]);
        }
        // The box is 64 pixels narrower than the frame and clips long lines. Code starts at 52,
        // right of its line numbers, and so ends 12 pixels before the frame's right edge.
        p.drawText(QRect(frame.x() + (dark ? 52 : 12), y - 14, frame.width() - 64, 18), Qt::AlignLeft,
                   lines.at(i % lines.size()));
    }
}

// Makes a picture that is hard to compress without needing any file: a smooth radial gradient with
// noise on every pixel. The fixed seed gives the same noise on each call.
QImage standInPhotograph(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QRadialGradient sky(width * 0.7, height * 0.3, width);
    sky.setColorAt(0, QColor(250, 200, 120));
    sky.setColorAt(0.5, QColor(90, 130, 190));
    sky.setColorAt(1, QColor(20, 40, 70));
    p.fillRect(image.rect(), sky);
    // The painter is finished before the loop below writes to the image's memory directly.
    p.end();
    QRandomGenerator random(2026);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // bounded(13) gives 0 to 12, so the grain runs from -6 to 6. The same amount goes to
            // red, green and blue, which changes brightness and hardly the hue; qBound keeps a
            // channel such as 252 + 6 at 255 instead of letting it spill over.
            const int grain = int(random.bounded(13)) - 6;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + grain, 255), qBound(0, qGreen(c) + grain, 255),
                           qBound(0, qBlue(c) + grain, 255));
        }
    }
    return image;
}

QImage photograph(int width, int height)
{
    const QImage file(photographFile());
    // Null when no wallpaper is installed, since the path is then null, and also when the file is
    // there but cannot be decoded.
    if (file.isNull())
        return standInPhotograph(width, height);
    // Filled and cropped, as a desktop shows a wallpaper of another shape.
    return file.scaled(width, height, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
        .copy(0, 0, width, height)
        .convertToFormat(QImage::Format_RGB32);
}

void drawPanel(QPainter &p, int width)
{
    p.fillRect(0, 0, width, 30, QColor(46, 52, 64));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(QColor(236, 239, 244));
    p.drawText(12, 20, QStringLiteral("Activities    Files    Terminal    Editor"));
    p.drawText(width - 160, 20, QStringLiteral("Wed 16 Dec  17:45"));
}


// Lines of a licence text every Debian system has (base-files), in the order
// of the file; a stand-in sentence if it is missing.
const QStringList &licenceLines()
{
    // Both files are read once and joined, blank lines included, so that terminals show the gaps
    // between paragraphs. A file that does not open is skipped.
    static const QStringList lines = [] {
        QStringList read;
        for (const char *name : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0"}) {
            QFile file(QString::fromLatin1(name));
            if (file.open(QIODevice::ReadOnly | QIODevice::Text))
                read += QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        }
        // Keeps the list from being empty: the drawing functions take row numbers modulo its size,
        // which would otherwise divide by zero.
        if (read.isEmpty())
            read << QStringLiteral("The licenses for most software and other practical works are designed");
        return read;
    }();
    return lines;
}

// The licence as one stream of words, for prose that wraps where the page does.
QString licenceProse(int from, int words)
{
    QStringList all;
    // Skipping empty parts drops indentation and blank lines, so the original line breaks leave no
    // trace in the prose.
    for (const QString &line : licenceLines())
        all += line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList picked;
    for (int i = 0; i < words; ++i)
        picked << all.at((from + i) % all.size());
    return picked.join(QLatin1Char(' '));
}

// The size is in pixels rather than points, so the resolution reported for the screen does not
// alter the layout. A scaled painter enlarges it with everything else.
QFont pixelFont(const QString &family, int pixels, bool bold = false)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// Text the way a screen with subpixel antialiasing shows it: the picture is
// drawn three times as wide, and each pixel takes its red, green and blue
// from the three subpixels under it, through the light five-tap filter such
// renderers use against colour fringes. Edges of glyphs come out coloured.
QImage subpixelDownsample(const QImage &wide, int width)
{
    QImage out(width, wide.height(), QImage::Format_RGB32);
    // The weights add up to 9, the divisor below, so an even area keeps its colour: white gives
    // 255 * 9 / 9 = 255.
    const int taps[5] = {1, 2, 3, 2, 1};
    for (int y = 0; y < wide.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(wide.constScanLine(y));
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        const int last = wide.width() - 1;
        for (int x = 0; x < width; ++x) {
            int channel[3];
            for (int c = 0; c < 3; ++c) {
                // Each channel is centred on its own subpixel: for x = 10, red on 30, green on 31
                // and blue on 32. If the picture is black up to 30 and white from 31, the weights
                // falling on white are 3, 6 and 8, and the pixel becomes (85, 170, 226), a bluish
                // edge.
                const int centre = 3 * x + c;
                int sum = 0;
                for (int t = 0; t < 5; ++t) {
                    // At the left and right edges the filter reaches up to two subpixels outside
                    // the row; the edge pixel is repeated there, so borders do not darken.
                    const QRgb px = in[qBound(0, centre + t - 2, last)];
                    sum += taps[t] * (c == 0 ? qRed(px) : c == 1 ? qGreen(px) : qBlue(px));
                }
                channel[c] = sum / 9;
            }
            line[x] = qRgb(channel[0], channel[1], channel[2]);
        }
    }
    return out;
}

// Fills the window with licence text at one line per 17 pixels. Lines are drawn from a point,
// without wrapping, so long ones run on to the picture's right edge as they would in a narrow
// terminal.
void drawLightTerminal(QPainter &p, const QSize &size)
{
    const QColor frame(236, 236, 236);
    p.fillRect(QRect(QPoint(0, 0), size), QColor(246, 245, 244));
    p.fillRect(0, 0, size.width(), 36, frame);
    p.setPen(QColor(60, 60, 60));
    p.setFont(pixelFont(QStringLiteral("DejaVu Sans"), 13, true));
    p.drawText(QRect(0, 0, size.width(), 36), Qt::AlignCenter, QStringLiteral("user@debian: /usr/share/common-licenses"));
    p.fillRect(0, 36, size.width(), size.height() - 36, Qt::white);
    p.setFont(pixelFont(QStringLiteral("DejaVu Sans Mono"), 14));
    p.setPen(QColor(23, 20, 33));
    const QStringList &lines = licenceLines();
    int i = 0;
    for (int y = 54; y < size.height() - 4; y += 17, ++i) {
        QString line = lines.at(i % lines.size());
        // Rows 0, 40, 80 and so on show a prompt in place of their licence line, which is left out
        // rather than moved down.
        if (i % 40 == 0)
            line = QStringLiteral("user@debian:/usr/share/common-licenses$ less GPL-3");
        p.drawText(6, y, line);
    }
}

// Imitates coloured search output, with a prompt now and then. Each row is made of pieces in
// different colours, placed side by side by measuring the text before them.
void drawDarkTerminal(QPainter &p, const QSize &size)
{
    p.fillRect(QRect(QPoint(0, 0), size), QColor(12, 12, 12));
    p.setFont(pixelFont(QStringLiteral("DejaVu Sans Mono"), 14));
    const QColor palette[] = {QColor(204, 204, 204), QColor(78, 154, 6),   QColor(52, 101, 164), QColor(196, 160, 0),
                              QColor(204, 0, 0),     QColor(117, 80, 123), QColor(6, 152, 154)};
    const QStringList &lines = licenceLines();
    // Taken after setFont(), so that the widths measured are those of the font the rows are drawn
    // in.
    const QFontMetrics metrics(p.font());
    int i = 7;
    // `i` is also the line number shown. It starts at 7 and keeps counting when the text wraps
    // round, so the numbers always rise down the screen. The first prompt is at 23, the
    // seventeenth row.
    for (int y = 16; y < size.height() - 4; y += 17, ++i) {
        const QString line = lines.at(i % lines.size());
        if (i % 23 == 0) {
            p.setPen(palette[1]);
            p.drawText(4, y, QStringLiteral("user@debian"));
            p.setPen(palette[0]);
            p.drawText(4 + metrics.horizontalAdvance(QStringLiteral("user@debian")), y, QStringLiteral(":"));
            p.setPen(palette[2]);
            p.drawText(4 + metrics.horizontalAdvance(QStringLiteral("user@debian:")), y, QStringLiteral("~/src$ grep -n license *"));
            continue;
        }
        // grep's output: the file name, the line number, the line.
        int x = 4;
        const QString file = QStringLiteral("GPL-3");
        const QString number = QString::number(i);
        p.setPen(palette[5]);
        p.drawText(x, y, file);
        x += metrics.horizontalAdvance(file);
        p.setPen(palette[6]);
        p.drawText(x, y, QStringLiteral(":"));
        x += metrics.horizontalAdvance(QStringLiteral(":"));
        p.setPen(palette[1]);
        p.drawText(x, y, number);
        x += metrics.horizontalAdvance(number);
        p.setPen(palette[6]);
        p.drawText(x, y, QStringLiteral(":"));
        x += metrics.horizontalAdvance(QStringLiteral(":"));
        // Every eleventh line is red, standing out among the grey ones as a match would.
        p.setPen(palette[(i % 11 == 0) ? 4 : 0]);
        p.drawText(x, y, line);
    }
}

// Draws a word processor from back to front: grey desk, toolbar, page, text, and last the status
// bar, which has to cover the page and any text running under it.
void drawDocument(QPainter &p, const QSize &size)
{
    const int w = size.width();
    const int h = size.height();
    p.fillRect(QRect(QPoint(0, 0), size), QColor(214, 214, 214));
    // Menu and toolbar.
    p.fillRect(0, 0, w, 64, QColor(246, 245, 244));
    p.setPen(QColor(50, 50, 50));
    p.setFont(pixelFont(QStringLiteral("DejaVu Sans"), 13));
    p.drawText(10, 20, QStringLiteral("File   Edit   View   Insert   Format   Styles   Table   Form   Tools   Window   Help"));
    for (int x = 10; x < w / 2; x += 30)
        p.fillRect(x, 34, 22, 22, QColor(200, 205, 215));
    p.drawText(w / 2 + 20, 50, QStringLiteral("Liberation Serif      12 pt"));
    p.setPen(QColor(190, 190, 190));
    p.drawLine(0, 64, w, 64);
    // The page: a page's width of serif prose, justified, a heading.
    const int pageWidth = qMin(w - 80, 800);
    // Taller than the picture on purpose, so that the page's lower edge is never seen.
    const QRect page((w - pageWidth) / 2, 84, pageWidth, h + 100);
    p.fillRect(page.adjusted(3, 3, 3, 3), QColor(170, 170, 170));
    p.fillRect(page, Qt::white);
    const QRect text = page.adjusted(90, 80, -90, 0);
    p.setPen(QColor(0, 0, 0));
    p.setFont(pixelFont(QStringLiteral("DejaVu Sans"), 24, true));
    p.drawText(text.x(), text.y(), QStringLiteral("GNU General Public License"));
    p.setFont(pixelFont(QStringLiteral("DejaVu Serif"), 16));
    int y = text.y() + 40;
    int word = 40;
    for (int paragraph = 0; y < h; ++paragraph) {
        const QString prose = licenceProse(word, 90);
        word += 90;
        const QRect box(text.x(), y, text.width(), h);
        // Measured with the same box and flags as the drawing, so the next paragraph starts 14
        // pixels below the last wrapped line of this one. Different flags would make paragraphs
        // overlap or drift apart.
        const QRect used = p.boundingRect(box, Qt::TextWordWrap | Qt::AlignJustify, prose);
        p.drawText(box, Qt::TextWordWrap | Qt::AlignJustify, prose);
        y += used.height() + 14;
    }
    // The status bar.
    p.fillRect(0, h - 24, w, 24, QColor(240, 240, 240));
    p.setPen(QColor(60, 60, 60));
    p.setFont(pixelFont(QStringLiteral("DejaVu Sans"), 12));
    p.drawText(10, h - 7, QStringLiteral("Page 3 of 12      4,211 words, 26,930 characters      English (USA)"));
}

// Fills the sheet row by row and draws the grid at the end. The numbers come from one seeded
// sequence in drawing order, so a change to which cells take a number shifts the values in all
// cells after it.
void drawSpreadsheet(QPainter &p, const QSize &size)
{
    const int w = size.width();
    const int h = size.height();
    p.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    p.fillRect(0, 0, w, 60, QColor(246, 245, 244));
    p.setPen(QColor(50, 50, 50));
    p.setFont(pixelFont(QStringLiteral("DejaVu Sans"), 13));
    p.drawText(10, 20, QStringLiteral("File   Edit   View   Insert   Format   Sheet   Data   Tools   Window   Help"));
    p.drawText(10, 50, QStringLiteral("D14        fx  =SUM(D2:D13)"));
    const int top = 62;
    const int rowHeight = 19;
    const int headerWidth = 40;
    const int columnWidth = 96;
    // The headers.
    p.fillRect(0, top, w, rowHeight, QColor(230, 230, 230));
    p.fillRect(0, top, headerWidth, h - top, QColor(230, 230, 230));
    p.setFont(pixelFont(QStringLiteral("DejaVu Sans"), 12));
    QRandomGenerator random(118);
    const QStringList &lines = licenceLines();
    // The letters start again after Z: at a width of 2560 the 27th column begins at 2536 and is
    // headed A once more.
    for (int c = 0; headerWidth + c * columnWidth < w; ++c)
        p.drawText(QRect(headerWidth + c * columnWidth, top, columnWidth, rowHeight), Qt::AlignCenter,
                   QString(QChar('A' + c % 26)));
    int row = 1;
    for (int y = top + rowHeight; y < h; y += rowHeight, ++row) {
        p.setPen(QColor(50, 50, 50));
        p.drawText(QRect(0, y, headerWidth, rowHeight), Qt::AlignCenter, QString::number(row));
        for (int c = 0; headerWidth + c * columnWidth < w; ++c) {
            const QRect cell(headerWidth + c * columnWidth, y, columnWidth, rowHeight);
            // Highlights the first six columns of rows 3, 20, 37 and so on, and the fifth column
            // of every fifth row. Odd rows get yellow and even rows blue. This comes before the
            // cell's text, which it would otherwise hide.
            if ((row % 17 == 3 && c < 6) || (c == 4 && row % 5 == 0))
                p.fillRect(cell, row % 2 ? QColor(255, 242, 204) : QColor(221, 235, 247));
            p.setPen(QColor(0, 0, 0));
            // The first column holds the first two words of a licence line, and stays empty where
            // that line is blank.
            if (c == 0) {
                p.drawText(cell.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft,
                           lines.at(row % lines.size()).simplified().section(QLatin1Char(' '), 0, 1));
            } else if (c < 9 && row % 13 != 0) {
                // Values run from 0.00 to 19999.99. The column with index 7 is lowered by 5000,
                // which makes it the only one that can go negative, and so red. The pen is set
                // back to black for each cell.
                const double value = double(random.bounded(2000000)) / 100.0 - (c == 7 ? 5000.0 : 0.0);
                if (value < 0)
                    p.setPen(QColor(204, 0, 0));
                p.drawText(cell.adjusted(3, 0, -4, 0), Qt::AlignVCenter | Qt::AlignRight,
                           QString::number(value, 'f', 2));
            }
        }
    }
    // The grid, over the cells.
    p.setPen(QColor(206, 206, 206));
    // Drawn last because the cell fills and headers would paint over the lines.
    for (int x = headerWidth; x < w; x += columnWidth)
        p.drawLine(x, top, x, h);
    for (int y = top; y < h; y += rowHeight)
        p.drawLine(0, y, w, y);
}

// Scales the file until it covers `size`, then cuts what hangs over at the right or the bottom.
// The generated picture takes its place when the file cannot be read.
QImage wallpaper(const char *file, const QSize &size)
{
    const QImage read(QString::fromLatin1(file));
    if (read.isNull())
        return standInPhotograph(size.width(), size.height());
    return read.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
        .copy(QRect(QPoint(0, 0), size))
        .convertToFormat(QImage::Format_RGB32);
}

// Where the browser's page shows its two photographs.
QVector<QRect> browserPhotos(const QSize &size)
{
    const int w = size.width();
    const QRect first(60, 160, w / 2 - 90, (w / 2 - 90) * 9 / 16);
    return {first, first.translated(0, first.height() + 30)};
}

// The browser without its photographs: they are not drawn with subpixel
// text's filter, but put in afterwards, in device pixels (photographsIn()).
void drawBrowser(QPainter &p, const QSize &size)
{
    const int w = size.width();
    const int h = size.height();
    p.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    // Tabs, the address bar.
    p.fillRect(0, 0, w, 76, QColor(222, 225, 230));
    p.fillRect(8, 6, 240, 32, Qt::white);
    p.setPen(QColor(40, 40, 40));
    p.setFont(pixelFont(QStringLiteral("DejaVu Sans"), 13));
    p.drawText(20, 27, QStringLiteral("GNU General Public License"));
    p.fillRect(90, 42, w - 200, 28, Qt::white);
    p.drawText(104, 61, QStringLiteral("https://www.gnu.org/licenses/gpl-3.0.html"));
    // The page: a heading, two photographs, columns of text beside them.
    p.setPen(QColor(0, 0, 0));
    p.setFont(pixelFont(QStringLiteral("DejaVu Serif"), 30, true));
    p.drawText(60, 130, QStringLiteral("Free software, free photographs"));
    p.setFont(pixelFont(QStringLiteral("DejaVu Sans"), 15));
    p.setPen(QColor(34, 34, 34));
    int y = 160;
    int word = 300;
    const QRect column(w / 2, 0, w / 2 - 60, h);
    // Paragraphs of 70 words are set below one another until the page is full; the last one may
    // run past the bottom edge.
    while (y < h) {
        const QString prose = licenceProse(word, 70);
        word += 70;
        const QRect box(column.x(), y, column.width(), h);
        const QRect used = p.boundingRect(box, Qt::TextWordWrap, prose);
        p.drawText(box, Qt::TextWordWrap, prose);
        y += used.height() + 16;
    }
}

// The pictures drawn at a scale: 1 up to 1080p, 2 above, as a 4K desktop
// is usually scaled. Subpixel text is drawn three times as wide first.
QImage renderScaled(Kind kind, int width, int height)
{
    const int scale = height > 1600 ? 2 : 1;
    const bool subpixel = kind == Kind::DarkTerminal || kind == Kind::Browser;
    const int across = subpixel ? 3 : 1;
    QImage image(width * across, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    // For a dark terminal at 3840 x 2160 the image is 11520 wide and the painter scales by 6
    // across and 2 down. The drawing functions still see 1920 x 1080 and need not know about
    // either factor.
    p.scale(scale * across, scale);
    const QSize logical(width / scale, height / scale);
    switch (kind) {
    case Kind::LightTerminal:
        drawLightTerminal(p, logical);
        break;
    case Kind::DarkTerminal:
        drawDarkTerminal(p, logical);
        break;
    case Kind::Document:
        drawDocument(p, logical);
        break;
    case Kind::Spreadsheet:
        drawSpreadsheet(p, logical);
        break;
    case Kind::Browser:
        drawBrowser(p, logical);
        break;
    default:
        break;
    }
    // Ended before the image is read and replaced by its downsampled copy.
    p.end();
    if (subpixel)
        image = subpixelDownsample(image, width);
    if (kind == Kind::Browser) {
        // Decoded for the screen they are shown on, one pixel per device pixel.
        const char *files[] = {"/usr/share/backgrounds/2004default.jpg", "/usr/share/backgrounds/rhythm.jpg"};
        // A new painter, without the scale, on the finished image. The photographs must follow the
        // downsampling, which would blur them and expects a picture three times as wide. It goes
        // out of scope before the image is returned.
        QPainter photos(&image);
        const QVector<QRect> at = browserPhotos(logical);
        for (int i = 0; i < at.size(); ++i) {
            // Logical places become device pixels here: at scale 2, a photograph of 870 x 489 at
            // (60, 160) is drawn as 1740 x 978 at (120, 320). The file is scaled straight to that
            // size, not enlarged afterwards.
            const QRect device(at[i].topLeft() * scale, at[i].size() * scale);
            photos.drawImage(device.topLeft(), wallpaper(files[i], device.size()));
        }
    }
    return image;
}

} // namespace

QVector<Kind> all()
{
    return {Kind::TextDesktop,   Kind::DarkEditor, Kind::Photograph,  Kind::Mix,    Kind::LightTerminal,
            Kind::DarkTerminal, Kind::Document,   Kind::Spreadsheet, Kind::Browser};
}

// The kinds without any photograph in them: Photograph, Mix and Browser are left out.
QVector<Kind> ui()
{
    return {Kind::TextDesktop, Kind::DarkEditor, Kind::LightTerminal, Kind::DarkTerminal, Kind::Document,
            Kind::Spreadsheet};
}

QString name(Kind kind)
{
    // Without a default case, a compiler that checks switches over enums can point out a kind that
    // has no name here.
    switch (kind) {
    case Kind::TextDesktop:
        return QStringLiteral("text desktop");
    case Kind::DarkEditor:
        return QStringLiteral("dark editor");
    case Kind::Photograph:
        return QStringLiteral("photograph");
    case Kind::Mix:
        return QStringLiteral("mix");
    case Kind::LightTerminal:
        return QStringLiteral("light terminal");
    case Kind::DarkTerminal:
        return QStringLiteral("dark terminal");
    case Kind::Document:
        return QStringLiteral("document");
    case Kind::Spreadsheet:
        return QStringLiteral("spreadsheet");
    case Kind::Browser:
        return QStringLiteral("browser");
    }
    return QString();
}

QByteArray writtenByQt(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The quality of -1 asks Qt for its default PNG compression.
    image.save(&buffer, "PNG", -1);
    return bytes;
}

QString photographFile()
{
    // Tests only that the file exists; photograph() deals with one that does not decode.
    return QFile::exists(QString::fromLatin1(kPhotograph)) ? QString::fromLatin1(kPhotograph) : QString();
}

QImage render(Kind kind, int width, int height)
{
    // These kinds return early, so the rest of the function handles only the four drawn without
    // scaling. On a larger screen those show more lines of text, not larger letters.
    switch (kind) {
    case Kind::LightTerminal:
    case Kind::DarkTerminal:
    case Kind::Document:
    case Kind::Spreadsheet:
    case Kind::Browser:
        return renderScaled(kind, width, height);
    default:
        break;
    }
    // A new QImage has undefined pixels, so each kind that does not start from the photograph has
    // to fill the whole picture before drawing on it.
    QImage image = kind == Kind::Photograph || kind == Kind::Mix
        ? photograph(width, height)
        : QImage(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int w = width;
    const int h = height;
    switch (kind) {
    case Kind::TextDesktop:
        p.fillRect(image.rect(), QColor(58, 110, 165));
        // Two rows of three windows, each 7 pixels further right than an even grid would put it.
        // At 1920 x 1080 window 4 is at (688, 590) and 610 x 470 in size. The seeds 0, 7, 14 and
        // so on, modulo the six prose lines, make every window start with a different line.
        for (int i = 0; i < 6; ++i)
            drawWindow(p, QRect(w * (i % 3) / 3 + 20 + i * 7, 50 + h * (i / 3) / 2, w / 3 - 30, h / 2 - 70), false, i * 7);
        break;
    case Kind::DarkEditor:
        p.fillRect(image.rect(), QColor(30, 31, 40));
        drawWindow(p, QRect(0, 30, w * 2 / 3, h - 30), true, 1);
        // The width is what the first window leaves, not w / 3, so that rounding opens no gap: at
        // 1000 wide the two are 666 and 334.
        drawWindow(p, QRect(w * 2 / 3, 30, w - w * 2 / 3, h - 30), true, 500);
        break;
    case Kind::Photograph:
        break;
    case Kind::Mix:
        // The two windows leave the photograph visible around them, so the picture mixes flat
        // areas with grain.
        drawWindow(p, QRect(w / 10, h / 8, w * 4 / 10, h * 6 / 10), false, 3);
        drawWindow(p, QRect(w / 2, h / 5, w * 4 / 10, h * 6 / 10), true, 40);
        break;
    default: // drawn by renderScaled()
        break;
    }
    // Drawn after the windows so that it lies on top; the pure photograph goes without it.
    if (kind != Kind::Photograph)
        drawPanel(p, w);
    return image;
}

} // namespace Screenshots
