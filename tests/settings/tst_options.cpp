/*
 * Drives the Options dialog through its widgets and then checks what reached the settings file and
 * the password store. A test typically creates a scratch home, opens a QSettings on its config
 * path, hands that to the dialog, edits fields and presses a button. The settings file can be
 * checked at once, but a password may reach its store later, so those checks poll or wait first.
 * The helpers siteLinkMarkup() and acceptSiteAddress() are also tested on their own, without a
 * dialog.
 */
#include "passwordread.h"
#include "app/options.h"
#include "settings/passwordstore.h"
#include "support/desktop.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

class tst_Options : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init() before each test function and before each data row, so no row starts
    // with a password left by the one before.
    void init()
    {
        Desktop::clearStoredPassword();
        forgetKnownPassword();
    }
    void siteLinkMarkup_data();
    void siteLinkMarkup();
    void formHasItsRowsInOrder();
    void okSavesEveryFieldAndDropsThePlainPassword();
    void cancelAndEscapeWriteNothing_data();
    void cancelAndEscapeWriteNothing();
    void okTouchesThePasswordOnlyWhenTyped_data();
    void okTouchesThePasswordOnlyWhenTyped();
    void refusesWhatTheLoginFormCannotCarry_data();
    void refusesWhatTheLoginFormCannotCarry();
    void acceptSiteAddress_data();
    void acceptSiteAddress();
    void siteAddressIsSetFromTheDialog_data();
    void siteAddressIsSetFromTheDialog();
    void storedAddressShowsAsLinkAndStaysUnlessEdited();
};

namespace {

// Clicks the real button, so the dialog itself decides whether to save and close or to stay open
// with a message. The click is handled before this returns, and callers can check visibility
// straight away.
void pressOk(Options &dialog)
{
    auto *buttons = dialog.findChild<QDialogButtonBox *>("buttonBox");
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

} // namespace

// The visible text is the host alone, without scheme, port or path, while href carries the whole
// address. Characters with a meaning in HTML must be escaped there, or a quote in the address
// would end the attribute and the rest would be read as markup.
void tst_Options::siteLinkMarkup_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("markup");
    QTest::newRow("login endpoint") << "http://uploads.example/api/login"
                                    << "<a href=\"http://uploads.example/api/login\">uploads.example</a>";
    QTest::newRow("with port") << "https://uploads.example:8443/" << "<a href=\"https://uploads.example:8443/\">uploads.example</a>";
    QTest::newRow("nothing stored") << "" << "<a href=\"\"></a>";
    QTest::newRow("markup in the address")
        << "http://uploads.example/\"><img src=x>&a=1"
        << "<a href=\"http://uploads.example/&quot;&gt;&lt;img src=x&gt;&amp;a=1\">uploads.example</a>";
}

void tst_Options::siteLinkMarkup()
{
    QFETCH(QString, server);
    QTEST(::siteLinkMarkup(server), "markup");
}

// Inspects the dialog without showing it. The form has 11 rows: the message in row 0, labelled
// fields in rows 1 to 8, the check box in row 9 and the buttons in row 10.
void tst_Options::formHasItsRowsInOrder()
{
    Options dialog;
    QCOMPARE(dialog.objectName(), QString("Options"));
    QCOMPARE(dialog.windowTitle(), QString("Options"));
    QCOMPARE(dialog.size(), QSize(393, 168));
    QVERIFY(dialog.isModal());
    // The dialog starts without a store; the caller has to set this pointer, as the tests that
    // save do before pressing OK.
    QVERIFY(dialog.settings == nullptr);

    auto *form = qobject_cast<QFormLayout *>(dialog.layout());
    QVERIFY(form);
    QCOMPARE(form->objectName(), QString("formLayout_2"));
    QCOMPARE(form->rowCount(), 11);
    // Row 0 holds a nested layout rather than a widget, hence layout() here and widget() for the
    // rows below.
    auto *empty = qobject_cast<QFormLayout *>(form->itemAt(0, QFormLayout::LabelRole)->layout());
    QVERIFY(empty);
    QCOMPARE(empty->objectName(), QString("formLayout"));
    // It holds only the line that tells what went wrong, hidden until then.
    QCOMPARE(empty->count(), 1);
    QCOMPARE(empty->itemAt(0)->widget()->objectName(), QString("message"));
    // isHidden() reports the widget's own state. isVisible() would be false for every widget here,
    // as the dialog was never shown.
    QVERIFY(empty->itemAt(0)->widget()->isHidden());

    const QStringList labels{"Site", "Site address", "Login", "Password", "Image Type", "Max history size",
                             "Wait before the photograph", "Capture"};
    const QList<QWidget *> fields{dialog.siteLabel, dialog.siteAddress, dialog.login, dialog.password, dialog.format,
                                  dialog.historySize, dialog.captureDelay, dialog.captureScreens};
    const QStringList names{"siteLabel", "siteAddress", "login", "password", "format", "historySize", "captureDelay",
                            "captureScreens"};
    // Row 0 has no entry in the lists, so row 5 looks up index 4: the label "Image Type" and the
    // field dialog.format.
    for (int row = 1; row <= 8; ++row) {
        auto *label = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        QVERIFY(label);
        QCOMPARE(label->text(), labels[row - 1]);
        QCOMPARE(form->itemAt(row, QFormLayout::FieldRole)->widget(), fields[row - 1]);
        QCOMPARE(fields[row - 1]->objectName(), names[row - 1]);
    }
    // A row of its own, off unless set.
    QCOMPARE(form->itemAt(9, QFormLayout::SpanningRole)->widget(), dialog.clickTakesWindow);
    QCOMPARE(dialog.clickTakesWindow->objectName(), QString("clickTakesWindow"));
    QCOMPARE(dialog.clickTakesWindow->text(), QString("A click takes the window under the pointer"));
    QVERIFY(!dialog.clickTakesWindow->isChecked());
    // The button box sits in the label cell and the field cell beside it stays empty, which the
    // next checks pin down.
    auto *buttons = qobject_cast<QDialogButtonBox *>(form->itemAt(10, QFormLayout::LabelRole)->widget());
    QVERIFY(buttons);
    QVERIFY(!form->itemAt(10, QFormLayout::FieldRole));
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    QVERIFY(dialog.siteLabel->text().isEmpty());
    QCOMPARE(dialog.login->echoMode(), QLineEdit::Normal);
    // This mode shows characters while they are typed and masks them otherwise.
    QCOMPARE(dialog.password->echoMode(), QLineEdit::PasswordEchoOnEdit);
    QCOMPARE(dialog.format->count(), 2);
    QCOMPARE(dialog.format->itemText(0), QString("PNG"));
    QCOMPARE(dialog.format->itemText(1), QString("JPEG"));
    QCOMPARE(dialog.captureScreens->count(), 2);
    QCOMPARE(dialog.captureScreens->itemText(0), QString("Primary screen"));
    QCOMPARE(dialog.captureScreens->itemText(1), QString("Every screen"));
    QCOMPARE(dialog.historySize->minimum(), 1);
    QCOMPARE(dialog.historySize->maximum(), 25);
    // setValue() clamps to the range instead of refusing: 40 becomes 25, and 0 becomes 1.
    dialog.historySize->setValue(40);
    QCOMPARE(dialog.historySize->value(), 25);
    dialog.historySize->setValue(0);
    QCOMPARE(dialog.historySize->value(), 1);
    // Seconds in tenths, from none to ten.
    dialog.captureDelay->setValue(12);
    QCOMPARE(dialog.captureDelay->value(), 10.0);
    dialog.captureDelay->setValue(0);
    // At its minimum the spin box shows a word in place of the number.
    QCOMPARE(dialog.captureDelay->text(), QString("none"));
    // Given in milliseconds but shown in seconds: 200 becomes "0.2 s".
    dialog.setCaptureDelayMs(200);
    QCOMPARE(dialog.captureDelay->text(), QString("0.2 s"));
}

void tst_Options::okSavesEveryFieldAndDropsThePlainPassword()
{
    Desktop::ScratchHome home;
    // The plain password key is there so the test can see that OK removes it.
    home.writeConfig("[General]\nserver=http://uploads.example/\npassword=old-plain\n");
    {
        QSettings settings(home.configPath(), QSettings::IniFormat);
        // Declared after settings and so destroyed before it; the dialog's pointer to the store
        // stays valid as long as the dialog lives.
        Options dialog;
        dialog.settings = &settings;
        dialog.show();
        QTest::keyClicks(dialog.login, "someone");
        dialog.password->setFocus();
        QTest::keyClicks(dialog.password, "n3w&secret");
        dialog.format->setCurrentIndex(1);
        dialog.historySize->setValue(7);
        // Selecting first makes the typed text replace the current value. The 2.5 seconds are
        // stored as 2500 milliseconds.
        dialog.captureDelay->selectAll();
        QTest::keyClicks(dialog.captureDelay, "2.5");
        dialog.clickTakesWindow->setChecked(true);
        dialog.captureScreens->setCurrentIndex(1);
        auto *buttons = dialog.findChild<QDialogButtonBox *>("buttonBox");
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        // 0 is also the value of QDialog::Rejected, so a caller cannot tell OK from Cancel by the
        // result.
        QCOMPARE(dialog.result(), 0); // hidden, not accepted
    }
    // The first store has gone out of scope and written its changes, so this one reads what is on
    // disk.
    QSettings reread(home.configPath(), QSettings::IniFormat);
    QCOMPARE(reread.value("login").toString(), QString("someone"));
    QCOMPARE(reread.value("format").toInt(), 1);
    QCOMPARE(reread.value("history_size").toInt(), 7);
    QCOMPARE(reread.value("capture_delay_ms").toInt(), 2500);
    QCOMPARE(reread.value("click_takes_window").toBool(), true);
    QCOMPARE(reread.value("capture_screens").toString(), QString("all"));
    // setServer() was never called and the address field was not edited, yet the stored address
    // survives: OK must not write an untouched field over it.
    QCOMPARE(reread.value("server").toString(), QString("http://uploads.example/"));
    QVERIFY(!reread.contains("password"));
    // Searching the raw bytes finds the new password under whatever key it might have been
    // written.
    QVERIFY(!home.readConfig().contains("n3w&secret"));
    // Polls with the event loop running, since the password need not have arrived when the click
    // returns.
    QTRY_COMPARE(Desktop::storedPassword(), QString("n3w&secret"));
}

// Without typing, OK leaves the stored password alone, except when the password came from the
// plain key in the settings file: then it is moved into the store. Typed text replaces the stored
// password even if that could not be read.
void tst_Options::okTouchesThePasswordOnlyWhenTyped_data()
{
    // The state travels as an int and is cast back in the test, so the enum needs no registration
    // as a meta type.
    QTest::addColumn<int>("state");        // what the store said (PasswordRead::State)
    QTest::addColumn<bool>("fromPlainKey");
    QTest::addColumn<QString>("typed");    // empty: the user did not type
    QTest::addColumn<QString>("stored");   // the store afterwards
    QTest::addColumn<bool>("toldUnread");
    QTest::newRow("unreadable, untouched") << int(PasswordRead::Unreadable) << false << "" << "the-real-one" << true;
    QTest::newRow("unreadable, typed") << int(PasswordRead::Unreadable) << false << "typed-new" << "typed-new" << true;
    QTest::newRow("read, untouched") << int(PasswordRead::Found) << false << "" << "the-real-one" << false;
    QTest::newRow("read, typed") << int(PasswordRead::Found) << false << "typed-new" << "typed-new" << false;
    QTest::newRow("plain key moves into the store") << int(PasswordRead::Found) << true << "" << "from-file" << false;
}

// OK pressed to change the image type must not overwrite the real password
// with what the field happened to show.
void tst_Options::okTouchesThePasswordOnlyWhenTyped()
{
    QFETCH(int, state);
    QFETCH(bool, fromPlainKey);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(bool, toldUnread);
    Desktop::ScratchHome home;
    QSettings settings(home.configPath(), QSettings::IniFormat);
    savePassword(&settings, "the-real-one");
    // The seed has to arrive before the dialog acts, or a late write of it could be mistaken for
    // something OK did.
    QTRY_COMPARE(Desktop::storedPassword(), QString("the-real-one"));
    forgetKnownPassword();

    Options dialog;
    dialog.settings = &settings;
    dialog.show();
    // The answer is built by hand and not fetched with readPassword(), so a row can play an
    // unreadable store while the real one works and can be checked.
    PasswordRead read;
    read.state = PasswordRead::State(state);
    // The plain key wins over the state: its row gives "from-file", a Found row gives the stored
    // password, and an Unreadable row gives nothing.
    read.text = fromPlainKey ? "from-file" : state == PasswordRead::Found ? "the-real-one" : "";
    read.fromPlainKey = fromPlainKey;
    read.storeAnswered = state != PasswordRead::Unreadable;
    dialog.setPassword(read);
    QCOMPARE(!dialog.message().isEmpty(), toldUnread);
    if (!typed.isEmpty()) {
        dialog.password->setFocus();
        // Selects whatever setPassword() put in the field, so the typed text replaces it.
        dialog.password->selectAll();
        QTest::keyClicks(dialog.password, typed);
    }
    dialog.format->setCurrentIndex(1);
    pressOk(dialog);
    QVERIFY(!dialog.isVisible());
    QTRY_COMPARE(Desktop::storedPassword(), stored);
    // In the untouched rows the first comparison holds at once, before a wrong write could have
    // landed. The pause gives such a write time to show up in the second comparison.
    QTest::qWait(200);
    QCOMPARE(Desktop::storedPassword(), stored);
    // Shows that OK did save, so an unchanged password is not just the result of a click that did
    // nothing.
    QCOMPARE(settings.value("format").toInt(), 1);
}

// Each row has characters outside Latin-1 in one of the two fields; the euro sign, for example, is
// U+20AC. The accented letter in the accepted password further down is inside Latin-1.
void tst_Options::refusesWhatTheLoginFormCannotCarry_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::newRow("euro in the password") << "alice" << QString::fromUtf8("100\xe2\x82\xac");
    QTest::newRow("cyrillic password") << "alice" << QString::fromUtf8("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c");
    QTest::newRow("cjk login") << QString::fromUtf8("\xe7\x94\xa8\xe6\x88\xb7") << "secret";
}

void tst_Options::refusesWhatTheLoginFormCannotCarry()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    Desktop::ScratchHome home;
    const QByteArray before = "[General]\nlogin=me\n";
    home.writeConfig(before);
    QSettings settings(home.configPath(), QSettings::IniFormat);
    Options dialog;
    dialog.settings = &settings;
    dialog.show();
    // As typed or pasted; the test's key clicks carry ASCII only.
    dialog.login->setText(login);
    dialog.password->setText(password);
    // setText() resets the modified flag, so it is set by hand to make the field look typed in.
    dialog.password->setModified(true);
    pressOk(dialog);
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.message().contains("cannot take"));
    // Pushes out anything still held in memory, so a setting wrongly stored despite the refusal
    // would show in the file.
    settings.sync();
    QCOMPARE(home.readConfig(), before);
    // A password might reach its store late, so the check that none is there comes after a pause.
    QTest::qWait(300);
    QVERIFY(Desktop::storedPassword().isNull());

    // Put right, it saves.
    dialog.login->setText("alice");
    // The same dialog is used again, which shows that a refusal does not block a later, corrected
    // attempt.
    dialog.password->setText(QString::fromUtf8("caf\xc3\xa9"));
    dialog.password->setModified(true);
    pressOk(dialog);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(settings.value("login").toString(), QString("alice"));
    QTRY_COMPARE(Desktop::storedPassword(), QString::fromUtf8("caf\xc3\xa9"));
}

void tst_Options::cancelAndEscapeWriteNothing_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Escape key") << true;
}

void tst_Options::cancelAndEscapeWriteNothing()
{
    QFETCH(bool, escape);
    Desktop::ScratchHome home;
    const QByteArray before = "[General]\nlogin=me\nformat=0\nhistory_size=5\n";
    home.writeConfig(before);
    {
        QSettings settings(home.configPath(), QSettings::IniFormat);
        Options dialog;
        dialog.settings = &settings;
        dialog.login->setText("me");
        // exec() does not return until the dialog closes, so the edits and the button press are
        // queued to run inside its event loop.
        QTimer::singleShot(0, &dialog, [&] {
            dialog.login->setText("someone-else");
            dialog.password->setText("typed");
            dialog.format->setCurrentIndex(1);
            if (escape) {
                QTest::keyClick(&dialog, Qt::Key_Escape);
            } else {
                auto *buttons = dialog.findChild<QDialogButtonBox *>("buttonBox");
                QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            }
        });
        // Keeps a failing test from hanging. accept() gives Accepted, so the comparison with
        // Rejected below then fails. With the dialog as context, the timer is dropped once the
        // dialog is destroyed.
        QTimer::singleShot(5000, &dialog, &QDialog::accept); // only if the dialog stayed open
        dialog.exec();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    // Read after the block, because the destructor of QSettings would write any pending change.
    QCOMPARE(home.readConfig(), before);
    QVERIFY(Desktop::storedPassword().isNull());
}

void tst_Options::acceptSiteAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("stored");
    QTest::newRow("https") << "https://uploads.example/login" << true << "https://uploads.example/login";
    QTest::newRow("http with port") << "http://uploads.example:8080/" << true << "http://uploads.example:8080/";
    QTest::newRow("capital scheme") << "HTTPS://Uploads.Example/" << true << "HTTPS://Uploads.Example/";
    QTest::newRow("spaces around") << "  https://uploads.example/ \t" << true << "https://uploads.example/";
    QTest::newRow("bare host, as at start") << "uploads.example" << true << "http://uploads.example";
    QTest::newRow("bare host and path") << "uploads.example/api/login" << true << "http://uploads.example/api/login";
    QTest::newRow("empty clears") << "" << true << "";
    QTest::newRow("only spaces clear") << "   " << true << "";
    QTest::newRow("ftp") << "ftp://uploads.example/" << false << "";
    QTest::newRow("file") << "file:///etc/passwd" << false << "";
    QTest::newRow("javascript") << "javascript://uploads.example/%0aalert(1)" << false << "";
    QTest::newRow("no host") << "https:///login" << false << "";
    QTest::newRow("scheme only") << "http://" << false << "";
}

void tst_Options::acceptSiteAddress()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, stored);
    // A starting value that no row expects shows that an accepted address was really written, even
    // when the result is the empty string.
    QString address = QStringLiteral("untouched");
    QCOMPARE(::acceptSiteAddress(typed, &address), accepted);
    if (accepted)
        QCOMPARE(address, stored);
}

void tst_Options::siteAddressIsSetFromTheDialog_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("server");
    QTest::newRow("none stored") << QByteArray("[General]\nlogin=me\n") << "https://uploads.example/login"
                                 << "https://uploads.example/login";
    QTest::newRow("no file at all") << QByteArray() << "uploads.example" << "http://uploads.example";
    QTest::newRow("changed later") << QByteArray("[General]\nserver=http://old.example/\n")
                                   << "https://new.example/" << "https://new.example/";
}

// The first-time user's way in: no file to edit, the address typed into Options.
void tst_Options::siteAddressIsSetFromTheDialog()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, typed);
    QFETCH(QString, server);
    Desktop::ScratchHome home;
    // An empty row means that no file exists, as on a first start.
    if (!before.isEmpty())
        home.writeConfig(before);
    QSettings settings(home.configPath(), QSettings::IniFormat);
    Options dialog;
    // The dialog does not get the address from its settings pointer here; the caller passes it in
    // separately.
    dialog.setServer(settings.value("server").toString());
    dialog.settings = &settings;
    dialog.show();
    QVERIFY(dialog.siteAddress->isEnabled() && !dialog.siteAddress->isReadOnly());

    // Refused first: nothing at all is written, and the dialog says why.
    dialog.siteAddress->setFocus();
    // Replaces an address that is already stored, which the "changed later" row puts in the field.
    dialog.siteAddress->selectAll();
    QTest::keyClicks(dialog.siteAddress, "ftp://uploads.example/");
    pressOk(dialog);
    QVERIFY(dialog.isVisible());
    QVERIFY2(dialog.message().contains("http:// or https://"), qPrintable(dialog.message()));
    QCOMPARE(home.readConfig(), before);

    // The refused text is still in the field and has to be selected so the new address replaces
    // it.
    dialog.siteAddress->selectAll();
    QTest::keyClicks(dialog.siteAddress, typed);
    pressOk(dialog);
    QVERIFY(!dialog.isVisible());
    // settings is still open here. QSettings objects on the same file within one process share
    // their changes, so it need not be released first.
    QSettings reread(home.configPath(), QSettings::IniFormat);
    QCOMPARE(reread.value("server").toString(), server);
}

void tst_Options::storedAddressShowsAsLinkAndStaysUnlessEdited()
{
    Desktop::ScratchHome home;
    // As a redirect of the site may have stored it: exactly this text, kept.
    home.writeConfig("[General]\nserver=HTTP://Uploads.Example:8080/api/login\n");
    QSettings settings(home.configPath(), QSettings::IniFormat);
    Options dialog;
    // Until setServer() supplies an address there is nothing to link to, so the link starts
    // hidden.
    QVERIFY(dialog.siteLabel->isHidden());
    dialog.setServer(settings.value("server").toString());
    dialog.settings = &settings;
    dialog.show();
    QVERIFY(dialog.siteLabel->isVisible());
    QCOMPARE(dialog.siteLabel->text(), ::siteLinkMarkup("HTTP://Uploads.Example:8080/api/login"));
    QCOMPARE(dialog.siteAddress->text(), QString("HTTP://Uploads.Example:8080/api/login"));

    // Changes a different field, so that OK has something to save while the address stays
    // unedited.
    dialog.historySize->setValue(3);
    pressOk(dialog);
    QVERIFY(!dialog.isVisible());
    // Compared as raw text: a lower-cased scheme or host, or a lost port, would fail here.
    QVERIFY(home.readConfig().contains("server=HTTP://Uploads.Example:8080/api/login\n"));
    QCOMPARE(settings.value("history_size").toInt(), 3);

    // Nothing stored: no link row, an empty field to fill.
    Options empty;
    empty.setServer(QString());
    empty.show();
    // With the dialog shown, an empty address must leave the link hidden while the field for
    // typing one stays visible.
    QVERIFY(empty.siteLabel->isHidden());
    QVERIFY(empty.siteAddress->isVisible());
    QVERIFY(empty.siteAddress->text().isEmpty());
}

QTEST_MAIN(tst_Options)
#include "tst_options.moc"
