#pragma once

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

// A Common Documents folder (with its "VEMAR" folder) and a settings folder of the test's own.

namespace Vemar::Testing {

class AppFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        QDir(folder_.path()).mkpath(QStringLiteral("docs/VEMAR"));
        QDir(folder_.path()).mkpath(QStringLiteral("settings"));
        setenv("VEMAR_COMMON_DOCUMENTS", qPrintable(docs()), 1);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings());
    }
    void TearDown() override { unsetenv("VEMAR_COMMON_DOCUMENTS"); }

    QString docs() const { return folder_.path() + QStringLiteral("/docs"); }
    QString settings() const { return folder_.path() + QStringLiteral("/settings"); }
    QString path(const QString& below) const { return folder_.path() + QLatin1Char('/') + below; }

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir folder_;
};

} // namespace Vemar::Testing
