/*
 * Renders made-up screenshots of several kinds, and encodes pictures as PNG through Qt. render()
 * lays down a background, then draws windows of text and last a panel, each over what is there
 * already. Two kinds take their background from a wallpaper file where it is installed, and from a
 * generated picture otherwise. Fixed seeds and texts make the drawing repeat from call to call,
 * but the machine's fonts and wallpaper still shape the pixels.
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

const QStringList &codeLines()
{
    // Built on the first call and kept, so the returned reference stays valid.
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

// The seed shows in the title and picks the first line of text, so windows with different seeds
// need not look alike. In a dark window it is also the first line number.
void drawWindow(QPainter &p, const QRect &frame, bool dark, int seed)
{
    const QColor body = dark ? QColor(40, 42, 54) : QColor(252, 252, 252);
    const QColor title = dark ? QColor(25, 26, 33) : QColor(222, 226, 232);
    const QColor text = dark ? QColor(220, 220, 210) : QColor(32, 32, 32);
    p.fillRect(frame.adjusted(4, 4, 4, 4), QColor(0, 0, 0, 60)); // shadow
    p.fillRect(frame, body);
    p.fillRect(frame.x(), frame.y(), frame.width(), 28, title);
    p.setPen(dark ? QColor(90, 90, 110) : QColor(180, 180, 190));
    // An outline drawn with a one-pixel pen reaches one pixel beyond the rectangle's width and
    // height; taking one off each keeps it inside the frame.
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
    // Text starts 50 pixels down, clear of the 28-pixel title bar, and goes on every 18 pixels. i
    // counts on from the seed, and the modulos below wrap it around the texts and colours. With 14
    // code lines and 5 colours, a pairing comes back only after 70 rows.
    for (int y = frame.y() + 50; y < frame.bottom() - 6; y += 18, ++i) {
        if (dark) {
            p.setPen(QColor(98, 114, 164));
            // The modulo holds the number to three digits, so that it fits the four-character
            // column left of the code at 52.
            p.drawText(frame.x() + 8, y, QString::number(i % 1000).rightJustified(4));
            p.setPen(syntax[i % 5]);
        }
        p.drawText(QRect(frame.x() + (dark ? 52 : 12), y - 14, frame.width() - 64, 18), Qt::AlignLeft,
                   lines.at(i % lines.size()));
    }
}

QImage standInPhotograph(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QRadialGradient sky(width * 0.7, height * 0.3, width);
    sky.setColorAt(0, QColor(250, 200, 120));
    sky.setColorAt(0.5, QColor(90, 130, 190));
    sky.setColorAt(1, QColor(20, 40, 70));
    p.fillRect(image.rect(), sky);
    // The painter must let go of the picture before its rows are written directly.
    p.end();
    QRandomGenerator random(2026);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Grain runs from -6 to 6 and is the same for all three channels, so it mostly changes
            // brightness. qBound keeps each channel in range: 252 + 6 stays at 255 instead of
            // spilling into the neighbouring channel.
            const int grain = int(random.bounded(13)) - 6;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + grain, 255), qBound(0, qGreen(c) + grain, 255),
                           qBound(0, qBlue(c) + grain, 255));
        }
    }
    return image;
}

// A file that is missing or cannot be decoded gives a null picture, and the generated one takes
// its place. Otherwise the file is scaled until it covers both sides and the excess is cut at the
// right or bottom: a 1600 x 1200 file asked for at 1920 x 1080 becomes 1920 x 1440 and loses its
// lowest 360 rows.
QImage photograph(int width, int height)
{
    const QImage file(photographFile());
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
    // A fixed date and time, since a real clock would make each rendering differ.
    p.drawText(width - 160, 20, QStringLiteral("Wed 16 Dec  17:45"));
}

} // namespace

QVector<Kind> all()
{
    // Listed by hand: a new kind has to be added here as well as in name() and render(), or
    // callers that go through this list miss it.
    return {Kind::TextDesktop, Kind::DarkEditor, Kind::Photograph, Kind::Mix};
}

QString name(Kind kind)
{
    switch (kind) {
    case Kind::TextDesktop:
        return QStringLiteral("text desktop");
    case Kind::DarkEditor:
        return QStringLiteral("dark editor");
    case Kind::Photograph:
        return QStringLiteral("photograph");
    case Kind::Mix:
        return QStringLiteral("mix");
    }
    return QString();
}

QByteArray writtenByQt(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality -1 leaves the compression at Qt's default.
    image.save(&buffer, "PNG", -1);
    return bytes;
}

QString photographFile()
{
    return QFile::exists(QString::fromLatin1(kPhotograph)) ? QString::fromLatin1(kPhotograph) : QString();
}

QImage render(Kind kind, int width, int height)
{
    // The plain picture starts with undefined pixels; the two kinds that use it fill it whole
    // before drawing anything else.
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
        // Three columns and two rows, each window 7 pixels further right than its column alone
        // would put it. At 1920 x 1080, window 4 lies at (640 + 20 + 28, 50 + 540) = (688, 590)
        // and is 610 x 470. Seeds 0, 7, 14 and so on, taken modulo the six prose lines, start each
        // window on a different line.
        for (int i = 0; i < 6; ++i)
            drawWindow(p, QRect(w * (i % 3) / 3 + 20 + i * 7, 50 + h * (i / 3) / 2, w / 3 - 30, h / 2 - 70), false, i * 7);
        break;
    case Kind::DarkEditor:
        p.fillRect(image.rect(), QColor(30, 31, 40));
        drawWindow(p, QRect(0, 30, w * 2 / 3, h - 30), true, 1);
        // The width is what the left window leaves over, not w / 3, so rounding opens no gap: 1000
        // splits into 666 and 334.
        drawWindow(p, QRect(w * 2 / 3, 30, w - w * 2 / 3, h - 30), true, 500);
        break;
    case Kind::Photograph:
        break;
    case Kind::Mix:
        drawWindow(p, QRect(w / 10, h / 8, w * 4 / 10, h * 6 / 10), false, 3);
        drawWindow(p, QRect(w / 2, h / 5, w * 4 / 10, h * 6 / 10), true, 40);
        break;
    }
    // The photograph stays bare, with no flat colour or text in it.
    if (kind != Kind::Photograph)
        drawPanel(p, w);
    return image;
}

} // namespace Screenshots
