#ifndef KESTRELPIX_APP_CLIPBOARDWRITER_H
#define KESTRELPIX_APP_CLIPBOARDWRITER_H

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QMimeData;

class QTimer;
class QWidget;

// Puts text or a picture on the clipboard also when no window of the tool has the keyboard
// focus, which is how a link arrives: after the overlay has gone, while the
// user works elsewhere. X11 takes a clipboard change from anyone. Some Wayland
// compositors (GNOME's, and so any that follow the protocol's letter) take it
// only from the client with the keyboard focus: there a window of one
// transparent pixel comes up for the moment it takes to be focused, the text
// is set again from it, and it goes.
class ClipboardWriter : public QObject
{
    Q_OBJECT
public:
    explicit ClipboardWriter(QObject *parent = nullptr);
    ~ClipboardWriter() override;

    void setText(const QString &text);
    // Encoded bytes under one MIME type ("image/png"), offered as they are:
    // nothing is encoded again when another program pastes them.
    void setData(const QString &mimeType, const QByteArray &bytes);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The clipboard takes each QMimeData it is given; a second setting
    // needs a new one.
    void set(const std::function<QMimeData *()> &content);
    void focused();
    void done();

    std::function<QMimeData *()> pending;
    QPointer<QWidget> focusWindow;
    QTimer *giveUp = nullptr;
};

#endif
