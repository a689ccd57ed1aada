#ifndef KESTRELPIX_APP_CLIPBOARDWRITER_H
#define KESTRELPIX_APP_CLIPBOARDWRITER_H

#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;
class QWidget;

// Puts text on the clipboard also when no window of the tool has the keyboard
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

private:
    void focused();
    void done();

    QString pending;
    QPointer<QWidget> focusWindow;
    QTimer *giveUp = nullptr;
};

#endif
