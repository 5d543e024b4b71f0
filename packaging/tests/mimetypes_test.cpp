// The file types of the package: the desktop's MIME lookup, fed only our XML, must tell Mira,
// Toska and feature files apart by their contents, built here byte by byte from the layouts.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void PutLE(QByteArray &bytes, int offset, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutText(QByteArray &bytes, int offset, const QByteArray &text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        bytes[offset + i] = text[i];
}

// A Mira file: 256-byte header (no signature), one 32-byte set header and its samples.
QByteArray MiraFile()
{
    QByteArray bytes(256 + 32 + 64, '\0');
    PutLE(bytes, 0, 1, 4);    // set count
    PutLE(bytes, 6, 256, 2);  // header size
    PutLE(bytes, 8, 32, 2);   // set header size
    PutLE(bytes, 14, 64, 4);  // data bytes per set
    bytes[20] = 5;            // sample-rate divisor
    return bytes;
}

// A Toska file: 1024-byte header with the identification text, the extra area left out.
QByteArray ToskaFile()
{
    QByteArray bytes(1024, '\0');
    PutText(bytes, 0, QByteArray("Orvane Transient Recorder File\r\n\x1a", 33));
    PutLE(bytes, 320, 256, 2);
    PutLE(bytes, 322, 1024, 2);
    PutLE(bytes, 324, 0, 2);
    PutLE(bytes, 330, 128, 2);
    PutLE(bytes, 336, 2044, 4);
    return bytes;
}

// A feature file: its 512-byte header and the empty slot 0.
QByteArray FeatureFile()
{
    QByteArray bytes(512 + 82, '\0');
    PutText(bytes, 0, QByteArray("Orvane Transient Recorder Feature File\r\n\x1a", 41));
    PutLE(bytes, 128, 256, 2);
    PutLE(bytes, 130, 26, 2);
    bytes[132] = 2;
    bytes[134] = 90;
    bytes[135] = 91;
    return bytes;
}

class MimeTypes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Only our types and the built-in base ones: the database is read once per process, from
        // the data folders named before its first use.
        Data = new QTemporaryDir;
        ASSERT_TRUE(Data->isValid());
        const QString packages = Data->filePath("mime/packages");
        ASSERT_TRUE(QDir().mkpath(packages));
        const QString source = QString::fromLocal8Bit(std::getenv("KF_SOURCE_DIR")) + "/packaging/kelpfeat-mime.xml";
        ASSERT_TRUE(QFile::copy(source, packages + "/kelpfeat.xml")) << source.toStdString();
        setenv("XDG_DATA_DIRS", Data->path().toLocal8Bit().constData(), 1);
        setenv("XDG_DATA_HOME", Data->filePath("home").toLocal8Bit().constData(), 1);
    }
    static void TearDownTestSuite()
    {
        delete Data;
        Data = nullptr;
    }

    std::string TypeOf(const QString &name, const QByteArray &bytes)
    {
        const QString path = Files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        return QMimeDatabase().mimeTypeForFile(path).name().toStdString();
    }

    static QTemporaryDir *Data;
    QTemporaryDir Files;
};
QTemporaryDir *MimeTypes::Data = nullptr;

TEST_F(MimeTypes, ContentsTellTheTypeWithoutAnExtension)
{
    EXPECT_EQ(TypeOf("mira", MiraFile()), "application/x-orvane-tra");
    EXPECT_EQ(TypeOf("toska", ToskaFile()), "application/x-orvane-tra");
    EXPECT_EQ(TypeOf("features", FeatureFile()), "application/x-orvane-trf");
}

TEST_F(MimeTypes, NearMissesAreNotOurs)
{
    QByteArray mira = MiraFile();
    PutLE(mira, 8, 33, 2); // set header size other than 32
    EXPECT_NE(TypeOf("mira-other", mira), "application/x-orvane-tra");
    QByteArray toska = ToskaFile();
    toska[32] = 0; // the identification text without its final byte 1Ah
    EXPECT_NE(TypeOf("toska-short", toska), "application/x-orvane-tra");
    // The feature file's text begins like the transient file's; it must not pass as one.
    EXPECT_NE(TypeOf("features-2", FeatureFile()), "application/x-orvane-tra");
}

TEST_F(MimeTypes, ExtensionsNameTheTypes)
{
    EXPECT_EQ(TypeOf("a.tra", QByteArray(8, 'x')), "application/x-orvane-tra");
    EXPECT_EQ(TypeOf("a.trf", QByteArray(8, 'x')), "application/x-orvane-trf");
    EXPECT_EQ(QMimeDatabase().mimeTypeForName("application/x-orvane-trf").comment().toStdString(),
              "Orvane feature file");
}

} // namespace
