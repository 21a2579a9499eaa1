/*
 * Checks how a Qt message becomes a log line and how that line reaches the log file. The
 * LogLineTest cases call LogLineFor and compare the returned text; the LogFileTest cases send
 * messages through LogMessageHandler and match the file against an anchored pattern, because the
 * time in each line varies. The flags in LogFlags are shared state: a test that changes them sets
 * them back to 7, which the others count on. Where a message ends the process or the descriptor
 * table is filled, the code runs in a child process and the parent reads the file it left.
 */
#include "AppFolderFixture.h"
#include "app/LogFlags.h"
#include "app/LogMessageHandler.h"
#include "app/SystemFolders.h"
#include "platform/CriticalLine.h"
#include "platform/DescriptorReserve.h"
#include "support/FullDescriptorTable.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace Vemar;

namespace {

TEST(LogLineTest, WhatEachTypeLeaves)
{
    const struct
    {
        // An int rather than QtMsgType, so that a value outside the enumeration, 7, can be tried
        // as well.
        int type;
        const char* text;
        // The line before name and time are added, still with a bare LF; empty means the message
        // is dropped.
        const char* line;
    } cases[] = {
        {QtDebugMsg, "debug", ""},
        {QtWarningMsg, "warning", ""},
        {QtCriticalMsg, "Bad tag", " C: Bad tag\n"},
        {QtFatalMsg, "gone", " F: gone\n"},
        {QtInfoMsg, "hello", "U[4] :hello\n"},
        {7, "seven", "U[7] :seven\n"},
        {QtWarningMsg, "QObject::connect: no such signal", " F: QObject::connect: no such signal\n"},
        {QtDebugMsg, "QObject::connect", " F: QObject::connect\n"},
        {QtDebugMsg, "qobject::connect", ""},
        {QtCriticalMsg, "ends in CR LF\r\n", " C: ends in CR LF\n"},
        {QtCriticalMsg, "one\ntwo", " C: one\ntwo\n"},
        {QtCriticalMsg, "ends in LF\n", " C: ends in LF\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogLineFor(c.type, QString::fromUtf8(c.text)).toStdString(), c.line) << c.text;
}

TEST(LogLineTest, CriticalNeedsItsFlag)
{
    ASSERT_EQ(LogFlags::get(), 7);
    // 5 is 7 without the bit of value 2: the critical line goes, the fatal one stays. Below, 2
    // alone is enough to bring the critical line back.
    LogFlags::set(5);
    EXPECT_TRUE(LogLineFor(QtCriticalMsg, "Bad tag").isEmpty());
    EXPECT_FALSE(LogLineFor(QtFatalMsg, "x").isEmpty());
    LogFlags::set(2);
    EXPECT_FALSE(LogLineFor(QtCriticalMsg, "Bad tag").isEmpty());
    LogFlags::set(7);
}

class LogFileTest : public Testing::AppFolderTest
{
protected:
    QByteArray log() const { return read(LogFilePath()); }
    // Calls the handler directly instead of through qFatal and the like, which abort by
    // themselves: an abort seen here is the handler's own.
    static void send(QtMsgType type, const char* text)
    {
        LogMessageHandler(type, QMessageLogContext(), QString::fromUtf8(text));
    }
    // A regular expression, so literal text joined to it must be escaped, as in U\\[4\\].
    static QString stamp() { return QStringLiteral("Tendril  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"); }
};

TEST_F(LogFileTest, LinesCarryNameTimeMarkerAndCrLf)
{
    EXPECT_EQ(LogFilePath(), docs() + "/VEMAR/VEMAR.log");
    send(QtCriticalMsg, "Bad tag");
    send(QtDebugMsg, "not kept");
    send(QtWarningMsg, "not kept either");
    send(QtInfoMsg, "hello");
    send(QtCriticalMsg, "ends in CR LF\r\n");
    send(QtCriticalMsg, "one\ntwo");
    // The LF inside a message becomes CR LF too, while a message already ending in CR LF gets no
    // second CR. The anchors make a line from either dropped message fail the match.
    const QString expected = QStringLiteral("^%1 C: Bad tag\r\n%1U\\[4\\] :hello\r\n%1 C: ends in CR LF\r\n"
                                            "%1 C: one\r\ntwo\r\n$")
                                 .arg(stamp());
    const QString text = QString::fromLocal8Bit(log());
    EXPECT_TRUE(QRegularExpression(expected).match(text).hasMatch()) << text.toStdString();
}

TEST_F(LogFileTest, NothingWithoutTheCriticalFlag)
{
    LogFlags::set(0);
    send(QtCriticalMsg, "Bad tag");
    LogFlags::set(7);
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(LogFileTest, MissingLogFolderLosesTheLineQuietly)
{
    setenv("VEMAR_COMMON_DOCUMENTS", qPrintable(path("nowhere")), 1);
    send(QtCriticalMsg, "lost");
    EXPECT_FALSE(QFile::exists(path("nowhere/VEMAR/VEMAR.log")));
    EXPECT_FALSE(QDir(path("nowhere")).exists()) << "the folder is not created";
}

// The log is held from the moment the lines are prepared: a line goes in while plug-in code has
// filled the descriptor table; a line that comes once the log's name names another file goes to
// the file held while no descriptor can be had, and to a log made afresh at the name as soon as one
// can, with the full table's cause in front of it.
TEST_F(LogFileTest, TheLogHeldFromTheStartTakesLinesWithAFullTableAndFollowsItsName)
{
    const QString path = LogFilePath();
    // The full table and the held log stay with the child; only the files outlive it. Closing the
    // eight descriptors from last downwards makes room before "three" is sent.
    EXPECT_EXIT(
        {
            Platform::prepareCriticalLines(path.toStdString(), "Tendril ");
            send(QtCriticalMsg, "with room");
            const int last = Testing::fillDescriptorTable(128);
            send(QtCriticalMsg, "one");
            ::rename(qPrintable(path), qPrintable(path + ".old"));
            send(QtCriticalMsg, "two");
            for (int fd = last; fd > last - 8; --fd)
                ::close(fd);
            send(QtCriticalMsg, "three");
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const QString old = QString::fromLocal8Bit(read(path + ".old"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1 C: with room\r\n%1 C: one\r\n%1 C: two\r\n$").arg(stamp()))
                    .match(old)
                    .hasMatch())
        << old.toStdString();
    const QString now = QString::fromLocal8Bit(log());
    // Both places are filled in one arg call, so a percent sign in the inserted text is not taken
    // for another place marker.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1 C: %2\r\n%1 C: three\r\n$")
                                       .arg(stamp(), QRegularExpression::escape(Platform::kFullTableLine)))
                    .match(now)
                    .hasMatch())
        << now.toStdString();
    QFile::remove(path + ".old");
}

TEST_F(LogFileTest, FatalMessagesAreWrittenThenAbort)
{
    // A warning ends the process as well, since its QObject::connect text makes it an F line. Each
    // call dies in its own child, so finding both lines afterwards shows that writing comes before
    // the abort.
    EXPECT_DEATH(send(QtWarningMsg, "QObject::connect: no such signal"), "");
    EXPECT_DEATH(send(QtFatalMsg, "broken"), "");
    const QString expected
        = QStringLiteral("^%1 F: QObject::connect: no such signal\r\n%1 F: broken\r\n$").arg(stamp());
    const QString text = QString::fromLocal8Bit(log());
    EXPECT_TRUE(QRegularExpression(expected).match(text).hasMatch()) << text.toStdString();
}

} // namespace
