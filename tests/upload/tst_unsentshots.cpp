#include "upload/unsentshots.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QtTest>

class tst_UnsentShots : public QObject
{
    Q_OBJECT
private slots:
    void fileNameCarriesTheTime_data();
    void fileNameCarriesTheTime();
    void surplusIsTheOldest_data();
    void surplusIsTheOldest();
    void keptInTheDataFolderAndBounded();
};

void tst_UnsentShots::fileNameCarriesTheTime_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<int>("sameSecond");
    QTest::addColumn<QString>("name");
    QTest::newRow("padded") << QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)) << 1 << "2024-01-02_03-04-05.png";
    QTest::newRow("24-hour") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58)) << 1 << "1999-12-31_23-59-58.png";
    QTest::newRow("second in the same second") << QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)) << 2
                                               << "2024-01-02_03-04-05-2.png";
}

void tst_UnsentShots::fileNameCarriesTheTime()
{
    QFETCH(QDateTime, when);
    QFETCH(int, sameSecond);
    QFETCH(QString, name);
    QCOMPARE(UnsentShots::fileName(when, sameSecond), name);
}

void tst_UnsentShots::surplusIsTheOldest_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("cap");
    QTest::addColumn<QStringList>("surplus");
    const QStringList three{"2024-01-02_03-04-05.png", "2023-12-31_23-00-00.png", "2024-01-02_03-04-05-2.png"};
    QTest::newRow("room left") << three << 5 << QStringList();
    QTest::newRow("room for exactly one more") << three << 4 << QStringList();
    QTest::newRow("full: the oldest goes") << three << 3 << QStringList{"2023-12-31_23-00-00.png"};
    QTest::newRow("same second, by count")
        << QStringList{"2024-01-02_03-04-05-10.png", "2024-01-02_03-04-05-2.png", "2024-01-02_03-04-05.png"} << 2
        << QStringList{"2024-01-02_03-04-05.png", "2024-01-02_03-04-05-2.png"};
    QTest::newRow("other files are never touched")
        << QStringList{"notes.txt", "holiday.png", "2024-01-02_03-04-05.png"} << 1
        << QStringList{"2024-01-02_03-04-05.png"};
}

void tst_UnsentShots::surplusIsTheOldest()
{
    QFETCH(QStringList, names);
    QFETCH(int, cap);
    QFETCH(QStringList, surplus);
    QCOMPARE(UnsentShots::surplus(names, cap), surplus);
}

void tst_UnsentShots::keptInTheDataFolderAndBounded()
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const QString folder = data.path() + "/kestrelpix/unsent";
    QCOMPARE(UnsentShots::folder(), folder);

    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.setPixel(5, 7, qRgb(250, 10, 20));
    const QDateTime start(QDate(2024, 5, 6), QTime(7, 8, 9));
    QStringList kept;
    for (int i = 0; i < UnsentShots::cap + 3; ++i) {
        QString error;
        // Two shots in each second.
        kept << UnsentShots::keep(QPixmap::fromImage(image), start.addSecs(i / 2), &error);
        QVERIFY2(!kept.last().isEmpty(), qPrintable(error));
    }
    QCOMPARE(kept.first(), folder + "/2024-05-06_07-08-09.png");
    QCOMPARE(kept.at(1), folder + "/2024-05-06_07-08-09-2.png");
    QCOMPARE(QImage(kept.last()).convertToFormat(QImage::Format_RGB32), image);
    const QStringList present = QDir(folder).entryList(QDir::Files, QDir::Name);
    QCOMPARE(present.size(), UnsentShots::cap);
    // The three oldest went.
    for (int i = 0; i < 3; ++i)
        QVERIFY(!QFile::exists(kept.at(i)));
    QVERIFY(QFile::exists(kept.at(3)));
    QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
}

QTEST_MAIN(tst_UnsentShots)
#include "tst_unsentshots.moc"
