#include "settings/options.h"
#include "support/desktop.h"

#include <QComboBox>
#include <QDialogButtonBox>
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
    void init() { Desktop::clearStoredPassword(); }
    void siteLinkMarkup_data();
    void siteLinkMarkup();
    void formHasItsRowsInOrder();
    void okSavesEveryFieldAndDropsThePlainPassword();
    void cancelAndEscapeWriteNothing_data();
    void cancelAndEscapeWriteNothing();
};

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

void tst_Options::formHasItsRowsInOrder()
{
    Options dialog;
    QCOMPARE(dialog.objectName(), QString("Options"));
    QCOMPARE(dialog.windowTitle(), QString("Options"));
    QCOMPARE(dialog.size(), QSize(393, 168));
    QVERIFY(dialog.isModal());
    QVERIFY(dialog.settings == nullptr);

    auto *form = qobject_cast<QFormLayout *>(dialog.layout());
    QVERIFY(form);
    QCOMPARE(form->objectName(), QString("formLayout_2"));
    QCOMPARE(form->rowCount(), 7);
    auto *empty = qobject_cast<QFormLayout *>(form->itemAt(0, QFormLayout::LabelRole)->layout());
    QVERIFY(empty);
    QCOMPARE(empty->objectName(), QString("formLayout"));
    QCOMPARE(empty->count(), 0);

    const QStringList labels{"Site", "Login", "Password", "Image Type", "Max history size"};
    const QList<QWidget *> fields{dialog.siteLabel, dialog.login, dialog.password, dialog.format, dialog.historySize};
    const QStringList names{"siteLabel", "login", "password", "format", "historySize"};
    for (int row = 1; row <= 5; ++row) {
        auto *label = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        QVERIFY(label);
        QCOMPARE(label->text(), labels[row - 1]);
        QCOMPARE(form->itemAt(row, QFormLayout::FieldRole)->widget(), fields[row - 1]);
        QCOMPARE(fields[row - 1]->objectName(), names[row - 1]);
    }
    auto *buttons = qobject_cast<QDialogButtonBox *>(form->itemAt(6, QFormLayout::LabelRole)->widget());
    QVERIFY(buttons);
    QVERIFY(!form->itemAt(6, QFormLayout::FieldRole));
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    QVERIFY(dialog.siteLabel->text().isEmpty());
    QCOMPARE(dialog.login->echoMode(), QLineEdit::Normal);
    QCOMPARE(dialog.password->echoMode(), QLineEdit::PasswordEchoOnEdit);
    QCOMPARE(dialog.format->count(), 2);
    QCOMPARE(dialog.format->itemText(0), QString("PNG"));
    QCOMPARE(dialog.format->itemText(1), QString("JPEG"));
    QCOMPARE(dialog.historySize->minimum(), 1);
    QCOMPARE(dialog.historySize->maximum(), 25);
    dialog.historySize->setValue(40);
    QCOMPARE(dialog.historySize->value(), 25);
    dialog.historySize->setValue(0);
    QCOMPARE(dialog.historySize->value(), 1);
}

void tst_Options::okSavesEveryFieldAndDropsThePlainPassword()
{
    Desktop::ScratchHome home;
    home.writeConfig("[General]\nserver=http://uploads.example/\npassword=old-plain\n");
    {
        QSettings settings(home.configPath(), QSettings::IniFormat);
        Options dialog;
        dialog.settings = &settings;
        dialog.show();
        QTest::keyClicks(dialog.login, "someone");
        dialog.password->setFocus();
        QTest::keyClicks(dialog.password, "n3w&secret");
        dialog.format->setCurrentIndex(1);
        dialog.historySize->setValue(7);
        auto *buttons = dialog.findChild<QDialogButtonBox *>("buttonBox");
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), 0); // hidden, not accepted
    }
    QSettings reread(home.configPath(), QSettings::IniFormat);
    QCOMPARE(reread.value("login").toString(), QString("someone"));
    QCOMPARE(reread.value("format").toInt(), 1);
    QCOMPARE(reread.value("history_size").toInt(), 7);
    QCOMPARE(reread.value("server").toString(), QString("http://uploads.example/"));
    QVERIFY(!reread.contains("password"));
    QVERIFY(!home.readConfig().contains("n3w&secret"));
    QCOMPARE(Desktop::storedPassword(), QString("n3w&secret"));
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
        QTimer::singleShot(5000, &dialog, &QDialog::accept); // only if the dialog stayed open
        dialog.exec();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    QCOMPARE(home.readConfig(), before);
    QVERIFY(Desktop::storedPassword().isNull());
}

QTEST_MAIN(tst_Options)
#include "tst_options.moc"
