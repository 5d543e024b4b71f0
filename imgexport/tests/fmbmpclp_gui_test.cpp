// The export dialog, the options dialog and the save dialog on the offscreen platform, with a
// diagram container of the toolkit as the source.
#include "diagram/diacntn.h"
#include "imgexport/dlgopt.h"
#include "imgexport/fmbmpclp.h"
#include "imgexport/fmoptjpg.h"
#include "imgexport/grpexpbmp.h"
#include "imgexport/renderbmp.h"
#include "imgexport/tests/fixtures.h"
#include "settings/userregistry.h"
#include "testing/waits.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

// Drives the bitmap export from stored settings to the finished clipboard content or file, without
// a user. A test changes the settings store, calls Prepare, which loads it into the dialog, then
// types into the edits and calls the button handlers directly. The dialog's modal questions are
// replaced by callbacks, so choices go in and messages come out through Successes and Errors.
// Windows that do open modally are answered by a timer queued before the call that blocks. Results
// are read back with libpng, raw header bytes or a fresh load of the store.
class ExportDialog : public TTempFolder {
protected:
    // The base runs first because it points the settings home at the temporary folder; anything
    // loaded before that would come from the user's own store. The application must exist before
    // the first widget is made.
    void SetUp() override
    {
        TTempFolder::SetUp();
        GuiApp();
        // Texts such as "3.0" and "79.4" are compared literally, so the decimal separator must not
        // depend on the machine running the test.
        QLocale::setDefault(QLocale("en_US"));
        Container = std::make_unique<TDiagramContainer>();
        Container->resize(400, 260);
        // The container gets just two of its optional parts, the information header and the left
        // header. The table of include boxes relies on exactly these two.
        Container->SetDiagram(new TDiagram2D);
        Container->HeaderInfo()->SetCaption("Burst");
        Container->HeaderInfo()->show();
        Container->HeaderLeft()->SetCaption("Amplitude [mV]");
        Container->HeaderLeft()->show();
        Dialog = std::make_unique<TfmBitmapClipboard>(Container.get());
        // A test that expects a question replaces this callback. Otherwise the call is recorded as
        // a failure and answered with false, which counts as a cancel.
        Dialog->ShowFormatOptions = [](TImageFormatOptions &) {
            ADD_FAILURE() << "unexpected options dialog";
            return false;
        };
        Dialog->AskFileName = [](const QString &, int &) {
            ADD_FAILURE() << "unexpected save dialog";
            return QString();
        };
        Dialog->ShowSuccess = [this](const QString &Name) {
            Successes << Name;
            return false;
        };
        Dialog->ShowError = [this](const QString &Text) { Errors << Text; };
    }
    // The dialog goes before the container because it was built on a plain pointer to it. The
    // folder is removed last, when nothing of the test uses the store any more.
    void TearDown() override
    {
        Dialog.reset();
        Container.reset();
        QLocale::setDefault(QLocale::c());
        TTempFolder::TearDown();
    }
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // has a result. A wrong name gives a null pointer along with a failure that names the widget.
    template <class T> T *Child(const char *Name) const
    {
        T *w = Dialog->findChild<T *>(Name);
        EXPECT_NE(w, nullptr) << Name;
        return w;
    }
    // setText does not emit editingFinished, so the signal is sent by hand to make the dialog take
    // the value. It also bypasses the key filter, which lets a test enter text that typing would
    // refuse, such as "9e30".
    void Type(const char *Edit, const QString &Text)
    {
        auto *e = Child<QLineEdit>(Edit);
        e->setText(Text);
        emit e->editingFinished();
    }
    // Loads, changes and writes back, so values the callback leaves alone keep what an earlier
    // call stored. It has to run before Prepare, where the dialog reads the store. A failed ASSERT
    // here ends this helper but not the calling test.
    void StoreOptions(const std::function<void(TBitmapExportSettings &)> &Change)
    {
        TBitmapExportSettings s = LoadBitmapExportSettings(96);
        Change(s);
        ASSERT_TRUE(SaveBitmapExportSettings(s));
    }

    // Members are destroyed in reverse order, so the dialog would go before its container even
    // without TearDown.
    std::unique_ptr<TDiagramContainer> Container;
    std::unique_ptr<TfmBitmapClipboard> Dialog;
    QStringList Successes, Errors;
};

TEST_F(ExportDialog, IncludeBoxesFollowWhatTheContainerHas)
{
    // Every include flag is on except the left header, so one visible box starts unchecked while
    // hidden boxes start checked.
    StoreOptions([](TBitmapExportSettings &s) { s.IncludeFlags = 0xFF & ~cpHeaderLeft; });
    Dialog->Prepare();
    EXPECT_EQ(Dialog->windowTitle(), "Bitmap to Clipboard/File");
    // Visible follows the parts the container shows, Checked follows the stored flags. The two are
    // independent: the top header box is hidden and still checked.
    const struct {
        const char *Name, *Caption;
        bool Visible, Checked;
    } boxes[] = {{"CbFrame", "&Frame lines", true, true},         {"CbHeaderTop", "&Top header", false, true},
                 {"CbHeaderInfo", "Information header", true, true}, {"CbHeaderLeft", "&Left header", true, false},
                 {"CbHeaderRight", "&Right header", false, true},    {"CbHeaderBot", "&Bottom header", false, true},
                 {"CbComment", "Co&mment", false, true},             {"CbLegend", "L&egend", false, true}};
    // -1 means that no visible box has been met yet, so the first one sets the start and is not
    // compared.
    int expectedTop = -1;
    for (const auto &b : boxes) {
        SCOPED_TRACE(b.Name);
        auto *c = Child<QCheckBox>(b.Name);
        EXPECT_EQ(c->text(), b.Caption);
        // isHidden reads the widget's own flag. isVisible would be false for every box here,
        // because the dialog itself is not shown.
        EXPECT_EQ(!c->isHidden(), b.Visible);
        EXPECT_EQ(c->isEnabled(), b.Visible);
        EXPECT_EQ(c->isChecked(), b.Checked);
        if (b.Visible) {
            if (expectedTop >= 0) {
                EXPECT_EQ(c->y(), expectedTop);
            }
            // Visible boxes follow each other 22 pixels apart and hidden ones leave no gap: the
            // information header box sits directly below the frame box although the top header box
            // lies between them in the table.
            expectedTop = c->y() + 22;
        }
    }
    // The hidden legend keeps its stored choice but is never drawn (the container has none).
    Child<QCheckBox>("CbHeaderLeft")->setChecked(true);
    Child<QCheckBox>("CbFrame")->setChecked(false);
    // The flags start as everything but the left header; checking that gives 0xFF, and clearing
    // the frame, bit 0, gives 0xFE. The bits of the hidden boxes survive unchanged.
    EXPECT_EQ(Dialog->GrpInclude()->Flags(), 0xFE);
}

TEST_F(ExportDialog, EditsClampConvertAndShowTheSizes)
{
    Dialog->Prepare();
    auto *equivalents = Child<QLabel>("LbEquivalents");
    auto *size = Child<QLabel>("LbBitmapSize");
    // Values out of range are moved to the nearest limit and shown again: 5 becomes 10 here, and
    // the font scale 4 becomes 3.0 below.
    Type("EdResolution", "5");
    EXPECT_EQ(Child<QLineEdit>("EdResolution")->text(), "10");
    Type("EdFontScale", "4");
    EXPECT_EQ(Child<QLineEdit>("EdFontScale")->text(), "3.0");
    Type("EdResolution", "96");
    Type("EdWidth", "300");
    Type("EdHeight", "200");
    // 300 pixels at 96 dots per inch are 300 / 96 * 25.4 = 79.375 mm, and 200 pixels are 52.92 mm,
    // each shown with one decimal.
    EXPECT_EQ(equivalents->text(), "Equivalents to 79.4 x 52.9 mm.");
    // 300 * 200 pixels at 2 bytes are 120000 bytes, and divided by 1024 that is 117.2.
    EXPECT_EQ(size->text(), "Bitmap size: 117 KB"); // 64K colours by default
    Child<QComboBox>("CobFormat")->setCurrentIndex(ifJpg);
    // Choosing JPEG switches to 3 bytes per pixel: 180000 / 1024 = 175.8, shown as 176. The pixel
    // format in the settings follows to 4.
    EXPECT_EQ(size->text(), "Bitmap size: 176 KB");
    EXPECT_EQ(Dialog->Settings().Size.PixelFormat, 4);
    // Text that is no number leaves the value.
    Type("EdWidth", "");
    EXPECT_EQ(Child<QLineEdit>("EdWidth")->text(), "300");

    Child<QComboBox>("CobUnits")->setCurrentIndex(1);
    // Changing the unit converts the value instead of reinterpreting it: 300 pixels turn into the
    // 79.4 mm worked out above.
    EXPECT_EQ(Child<QLineEdit>("EdWidth")->text(), "79.4");
    Type("EdResolution", "300");
    Type("EdWidth", "100");
    Type("EdHeight", "50");
    // 100 mm at 300 dots per inch are 100 / 25.4 * 300 = 1181.1 pixels, and 50 mm are 590.6,
    // rounded to 591.
    EXPECT_EQ(equivalents->text(), "Equivalents to 1181 x 591 pixels.");
    // This parses as a number, unlike the empty text above, so it is taken over and then found to
    // give no usable pixel size.
    Type("EdWidth", "9e30");
    EXPECT_EQ(equivalents->text(), "Invalid dimensions.");
}

TEST_F(ExportDialog, KeyFiltersFollowTheLocale)
{
    // The event is returned as a temporary and built directly in its table entry, so no event has
    // to be copied.
    const auto key = [](int Key, const QString &Text, Qt::KeyboardModifiers Mods = Qt::NoModifier) {
        return QKeyEvent(QEvent::KeyPress, Key, Mods, Text);
    };
    // The table holds references to these two locales, so they must be declared before it and
    // outlive it.
    const QLocale en("en_US"), de("de_DE");
    struct TCase {
        QKeyEvent Event;
        bool Decimal;
        const QLocale &Locale;
        bool Accepted;
    } cases[] = {
        {key(Qt::Key_5, "5"), false, en, true},
        {key(Qt::Key_A, "a"), false, en, false},
        {key(Qt::Key_Period, "."), false, en, false},
        {key(Qt::Key_Period, "."), true, en, true},
        {key(Qt::Key_Period, "."), true, de, false},
        {key(Qt::Key_Comma, ","), true, de, true},
        {key(Qt::Key_Minus, "-"), true, en, false},
        {key(Qt::Key_Backspace, "\b"), false, en, true},
        {key(Qt::Key_C, "\x03", Qt::ControlModifier), false, en, true},
        {key(Qt::Key_V, "\x16", Qt::ControlModifier), false, en, true},
        {key(Qt::Key_Left, ""), false, en, true},
        {key(Qt::Key_F1, ""), false, en, true},
    };
    // The decimal separator passes only where decimals are allowed and only in the form of the
    // locale: a period is refused under German, a comma accepted. A minus is refused even there,
    // while control characters and keys without text pass, so that editing, shortcuts and F1 keep
    // working.
    for (const TCase &c : cases)
        EXPECT_EQ(TNumberKeyFilter::Accepts(c.Event, c.Decimal, c.Locale), c.Accepted)
            << c.Event.text().toStdString() << " " << c.Locale.name().toStdString();

    // On the edits themselves: a letter is swallowed, a digit typed.
    Dialog->Prepare();
    auto *width = Child<QLineEdit>("EdWidth");
    width->setText("3");
    // With the cursor behind the 3 the digit is appended. Had the letter got through, the text
    // would be "3a7".
    width->setCursorPosition(1);
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"), digit(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, "7");
    QCoreApplication::sendEvent(width, &letter);
    QCoreApplication::sendEvent(width, &digit);
    EXPECT_EQ(width->text(), "37");
}

TEST_F(ExportDialog, CopyWithPngShowsBmpOptionsAndCancelRestoresEverything)
{
    StoreOptions([](TBitmapExportSettings &s) { s.Options.imgDefault = ifPng; });
    // Taken after StoreOptions, so that comparing the bytes at the end shows whether the cancelled
    // copy wrote anything to the store.
    const std::vector<uint8_t> store = ReadBytes(UserRegistryFileName());
    QGuiApplication::clipboard()->setText("before");
    Dialog->Prepare();
    int shown = 0;
    Dialog->ShowFormatOptions = [&](TImageFormatOptions &o) {
        ++shown;
        // A copy goes out as BMP whatever format is selected, so the options record arrives with
        // BMP although PNG is stored.
        EXPECT_EQ(o.imgDefault, ifBmp);
        o.bmpPixelFormat = 0; // changed, then cancelled
        return false;
    };
    Dialog->BtnCopyClick();
    EXPECT_EQ(shown, 1);
    // Rejected is also the result of a dialog that was not closed yet, so this shows that the
    // cancel did not accept it.
    EXPECT_EQ(Dialog->result(), QDialog::Rejected); // still open
    // Both the format swapped in for the copy and the depth changed by the callback are undone:
    // PNG is back, and the BMP depth is 3 again, not 0.
    EXPECT_EQ(Dialog->Settings().Options.imgDefault, ifPng);
    EXPECT_EQ(Dialog->Settings().Options.bmpPixelFormat, 3);
    EXPECT_EQ(Child<QComboBox>("CobFormat")->currentIndex(), ifPng);
    EXPECT_EQ(ReadBytes(UserRegistryFileName()), store);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_TRUE(Successes.isEmpty());
}

TEST_F(ExportDialog, CopyPutsABitmapWithItsResolutionOnTheClipboard)
{
    StoreOptions([](TBitmapExportSettings &s) {
        s.Options.imgDefault = ifPng;
        s.Size.Resolution = 300;
        s.Size.Width = 120;
        s.Size.Height = 80;
    });
    Dialog->Prepare();
    // This callback accepts, so its depth has to reach both the bitmap and the stored settings, in
    // contrast to the cancelled case.
    Dialog->ShowFormatOptions = [](TImageFormatOptions &o) {
        o.bmpPixelFormat = 2; // 256 colours for this copy
        return true;
    };
    Dialog->BtnCopyClick();
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    // A copy reports success with an empty name, a save with the name of the file.
    ASSERT_EQ(Successes, QStringList{QString()});
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    const QByteArray bmp = mime->data("image/bmp");
    const std::vector<uint8_t> b(bmp.begin(), bmp.end());
    // 14 bytes of file header and 40 of information header. It is an ASSERT because the field
    // readers below throw when they reach past the end.
    ASSERT_GE(b.size(), 54u);
    EXPECT_EQ(LE32(b, 18), 120u);
    EXPECT_EQ(LE32(b, 22), 80u);
    // Offset 28 holds the bits per pixel: 8 for the 256 colours chosen in the callback, not the
    // depth that was stored.
    EXPECT_EQ(LE16(b, 28), 8u);
    // Offset 38 holds the horizontal resolution in pixels per metre: 300 / 0.0254 = 11811.02,
    // rounded to 11811.
    EXPECT_EQ(LE32(b, 38), 11811u);
    // The same picture must also be offered as a Qt image, for targets that do not ask for the BMP
    // bytes.
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    EXPECT_EQ(image.size(), QSize(120, 80));
    // The format is back to PNG, the BMP depth chosen for the copy is kept; both are stored.
    const TBitmapExportSettings stored = LoadBitmapExportSettings(96);
    EXPECT_EQ(stored.Options.imgDefault, ifPng);
    EXPECT_EQ(stored.Options.bmpPixelFormat, 2);
}

TEST_F(ExportDialog, SaveWritesTransparentPngAndReportsFailures)
{
    StoreOptions([](TBitmapExportSettings &s) {
        // The controls paint their own white backgrounds: white is the colour that lets the
        // target show through.
        s.Options.pngTransparency = true;
        s.Options.pngTransparentColor = RgbToStoredColor(qRgb(255, 255, 255));
        s.Options.pngPixelFormat = 4;
        s.Size.Resolution = 96;
        s.Size.Width = 400;
        s.Size.Height = 260;
    });
    Dialog->Prepare();
    const QString name = QString::fromStdString(Path("diagram.png"));
    int asked = 0;
    Dialog->AskFileName = [&](const QString &Start, int &Format) {
        // The proposed name is a static member shared by all dialogs of the process. Earlier tests
        // may have changed it, so it is compared with its current value instead of a literal.
        EXPECT_EQ(Start, asked == 0 ? TfmBitmapClipboard::LastFileName : name);
        ++asked;
        Format = ifPng;
        return name;
    };
    Dialog->BtnSaveClick();
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    ASSERT_EQ(Successes, QStringList{name});
    EXPECT_EQ(TfmBitmapClipboard::LastFileName, name);
    const QImage back = ReadPngWithLibpng(name.toStdString());
    ASSERT_EQ(back.size(), QSize(400, 260));
    EXPECT_EQ(qAlpha(back.pixel(200, 130)), 0); // background inside the plot
    bool trueColour = false;
    // Byte 9 of the IHDR data is the colour type, after 4 bytes each of width and height and one
    // of bit depth. Type 2 is RGB without a palette.
    for (const TPngChunk &k : PngChunks(ReadBytes(name.toStdString())))
        trueColour |= k.Type == "IHDR" && k.Data[9] == 2;
    EXPECT_TRUE(trueColour); // True Color: written without reduction
    int opaqueDark = 0;
    for (int y = 0; y < back.height(); ++y)
        for (int x = 0; x < back.width(); ++x)
            opaqueDark += qAlpha(back.pixel(x, y)) == 255 && qGray(back.pixel(x, y)) < 100;
    // Guards against a picture that came out entirely transparent or empty, which the check of a
    // single pixel would not notice.
    EXPECT_GT(opaqueDark, 200); // frame, axes and texts
    EXPECT_EQ(LoadBitmapExportSettings(96).Options.imgDefault, ifPng);

    // A folder that does not exist: the failure message with the name.
    TfmBitmapClipboard second(Container.get());
    second.Prepare();
    QStringList errors;
    second.ShowError = [&](const QString &Text) { errors << Text; };
    second.ShowSuccess = [](const QString &) { return false; };
    const QString missing = QString::fromStdString(Path("missing/d.bmp"));
    second.AskFileName = [&](const QString &, int &Format) {
        Format = ifBmp;
        return missing;
    };
    second.BtnSaveClick();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "Could not save " + missing + ".\nCheck for device full, write protection or\nmissing user privileges.");
}

TEST_F(ExportDialog, StoredValueOfTheWrongTypeIsReportedAndDefaultsUsed)
{
    {
        // The key lives in a block of its own so that it is destroyed before Prepare reads the
        // store.
        TUserRegistry key(ExportSection);
        ASSERT_TRUE(key.OpenSubKey(ExportSubKey, TUserRegistry::WriteAccess, true));
        key.WriteString("ExpBmpWidth", "wide");
    }
    Dialog->Prepare();
    ASSERT_EQ(Errors, QStringList{"Invalid data type for 'ExpBmpWidth'"});
    // The unusable text is replaced by the default width of 300, and the rest of the settings,
    // here the JPEG quality of 95, is still filled in.
    EXPECT_EQ(Child<QLineEdit>("EdWidth")->text(), "300");
    EXPECT_EQ(Dialog->Settings().Options.jpgCompression, 95);
}

TEST_F(ExportDialog, BlackAndWhitePngKeepsItsWhiteBackground)
{
    StoreOptions([](TBitmapExportSettings &s) {
        s.Options.pngTransparency = true; // the default colour, a third entry beside black and white
        s.Options.pngPixelFormat = 0;
        s.Size.Resolution = 96;
        s.Size.Width = 200;
        s.Size.Height = 150;
    });
    Dialog->Prepare();
    const QString name = QString::fromStdString(Path("mono.png"));
    Dialog->AskFileName = [&](const QString &, int &Format) {
        Format = ifPng;
        return name;
    };
    Dialog->BtnSaveClick();
    ASSERT_EQ(Successes, QStringList{name});
    const std::vector<TPngChunk> chunks = PngChunks(ReadBytes(name.toStdString()));
    // Byte 8 of IHDR is the bit depth. Three palette entries need indexes 0 to 2, which do not fit
    // in one bit, so the writer needs 2.
    EXPECT_EQ(chunks.front().Data[8], 2); // black, white and the transparent background
    const QImage back = ReadPngWithLibpng(name.toStdString());
    int black = 0, clear = 0;
    for (int y = 0; y < back.height(); ++y)
        for (int x = 0; x < back.width(); ++x) {
            // Only opaque black counts here; a transparent pixel has alpha 0 and goes to clear
            // whatever its colour. If the background colour were treated like any other non-white
            // colour it would turn black, and black would win.
            black += back.pixel(x, y) == qRgba(0, 0, 0, 255);
            clear += qAlpha(back.pixel(x, y)) == 0;
        }
    EXPECT_GT(clear, black); // the white background, made transparent, not black
    EXPECT_GT(black, 100);
}

TEST_F(ExportDialog, RenderRestoresTheContainerAndRefusesWhatCannotBeAllocated)
{
    // Rendering shows and hides parts as asked, so the flags are compared after a request for all
    // parts, one for none, and one that fails.
    const uint8_t parts = Container->PartFlags();
    TBitmapExportSize s;
    s.Resolution = 150;
    s.Width = 200;
    s.Height = 120;
    s.PixelFormat = 0;
    TBitmapRes mono;
    ASSERT_TRUE(RenderBitmap(*Container, s, 0xFF, mono));
    EXPECT_EQ(Container->PartFlags(), parts);
    // The bitmap is not marked transparent, so two palette entries at one bit are enough, with
    // black at index 0 and white at 1.
    EXPECT_EQ(mono.BitsPerPixel, 1);
    EXPECT_EQ(mono.Image.colorTable(), (QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
    // 150 dots per inch / 0.0254 = 5905.5 pixels per metre, rounded to 5906.
    EXPECT_EQ(mono.PixelsPerMeterX, 5906);

    s.PixelFormat = 1;
    TBitmapRes sixteen;
    ASSERT_TRUE(RenderBitmap(*Container, s, 0, sixteen));
    EXPECT_EQ(sixteen.BitsPerPixel, 4);
    EXPECT_LE(sixteen.Image.colorCount(), 16);
    EXPECT_EQ(Container->PartFlags(), parts);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The skip stands here and not at the top, so the checks above still run in sanitizer builds.
    GTEST_SKIP() << "sanitizer allocators abort on a terabyte request instead of failing it";
#else
    s.PixelFormat = 4;
    s.DimUnits = 0;
    // 900000 * 900000 pixels at 3 bytes are about 2.4 terabytes. RenderBitmap clears the image
    // before it tests the size or allocates, so a refusal leaves it null.
    s.Width = 900000;
    s.Height = 900000;
    TBitmapRes huge;
    EXPECT_FALSE(RenderBitmap(*Container, s, 0xFF, huge));
    EXPECT_TRUE(huge.Image.isNull());
    EXPECT_EQ(Container->PartFlags(), parts);
#endif
}

TEST_F(ExportDialog, HelpAndTheContainerCommand)
{
    QStringList topics;
    InstallBitmapExport([&](const QString &Topic) { topics << Topic; });
    Dialog->Prepare();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QCoreApplication::sendEvent(Dialog.get(), &f1);
    // Shift+F1 must not ask for help: the list below has two topics, one from plain F1 and one
    // from the button.
    QKeyEvent shiftF1(QEvent::KeyPress, Qt::Key_F1, Qt::ShiftModifier);
    QCoreApplication::sendEvent(Dialog.get(), &shiftF1);
    Child<QPushButton>("BtnHelp")->click();
    EXPECT_EQ(topics, QStringList({"common/DiagGen/DiagGen_BitmapToClipboard", "common/DiagGen/DiagGen_BitmapToClipboard"}));

    // "&Copy" > "as Bitmap to Clipboard/File..." opens the dialog for this container.
    Container->AddCopyItems();
    QString title;
    // trigger blocks in the dialog's own event loop, so the answer is queued first and runs inside
    // that loop. Without the reject the test would wait there forever.
    QTimer::singleShot(0, [&] {
        if (auto *d = qobject_cast<TfmBitmapClipboard *>(QApplication::activeModalWidget())) {
            title = d->windowTitle();
            d->reject();
        }
    });
    Container->CopyBitmapItem()->trigger();
    EXPECT_EQ(title, "Bitmap to Clipboard/File");
    // The command is a static hook for every container in the process, so it is taken out again
    // for the tests that follow.
    TComplexControl::DefaultCopyBitmap = nullptr;
}

TEST_F(ExportDialog, SuccessBoxOffersTheImageToolOnlyWhereItIsInstalled)
{
    // Opens the box, notes its text and buttons, and closes it by the tool button or by OK. The
    // captured references stay valid because the box is closed before this function returns.
    const auto run = [](const QString &Name, bool Allowed, bool ClickTool, QStringList &Buttons, QString &Text) {
        QTimer::singleShot(0, [&, ClickTool] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            Text = box->text();
            Buttons.clear();
            QAbstractButton *tool = nullptr;
            for (QAbstractButton *b : box->buttons()) {
                Buttons << b->text();
                // Found by object name, since the caption carries an accelerator and names the
                // tool.
                if (b->objectName() == "BtnImageTool")
                    tool = b;
            }
            if (ClickTool && tool)
                tool->click();
            else
                box->accept();
        });
        return ShowExportSuccess(nullptr, Name, Allowed);
    };
    QStringList buttons;
    QString text;
    // The path is set but no such file exists yet, so the first box must offer OK alone even
    // though the tool is allowed.
    SetImageToolPathForTest(QString::fromStdString(Path("pixmull")));
    EXPECT_FALSE(run("/tmp/a.png", true, false, buttons, text));
    EXPECT_EQ(buttons, QStringList{"OK"});
    EXPECT_EQ(text, "Bitmap successfully saved as /tmp/a.png\n\nSwitch to any other application and import\nthe image for further use.");

    // An installed tool (a script that notes its argument).
    const std::string tool = Path("pixmull"), note = Path("args.txt");
    {
        // The stream closes at the end of the block, so the script is complete on disk before it
        // is made executable and started.
        std::ofstream script(tool);
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << note << "'\n";
    }
    ::chmod(tool.c_str(), 0755);
    // The tool is installed now, but the caller does not allow it, so the button stays away. Both
    // conditions are needed.
    EXPECT_FALSE(run("", false, false, buttons, text));
    EXPECT_EQ(buttons, QStringList{"OK"});
    // True comes back only when the tool button was clicked. With an empty name the box talks
    // about the clipboard, and the tool gets "-paste" instead of a file name.
    EXPECT_TRUE(run("", true, true, buttons, text));
    EXPECT_EQ(buttons, QStringList({"OK", "Show with &Pixmull"}));
    EXPECT_EQ(text, "Bitmap successfully copied to clipboard.\n\nSwitch to any other application and use\n"
                    "\"Paste\" out of \"Edit\" menu to retrieve bitmap.");
    // The tool runs as a separate process, so its note may appear only after the box has returned.
    testwait::PollUntil([&] { return !ReadBytes(note).empty(); });
    const std::vector<uint8_t> args = ReadBytes(note);
    EXPECT_EQ(std::string(args.begin(), args.end()), "-paste");
    SetImageToolPathForTest({});
}

TEST_F(ExportDialog, TransparentBackgroundShowsThroughAndThePlotKeepsItsColour)
{
    // Bit depths of the written PNG per pixel format. The 16-bit format 3 is stored with 8 bits
    // per channel, and black and white needs 2 bits for its third, transparent entry.
    const struct {
        int PixelFormat, BitDepth;
    } cases[] = {{4, 8}, {3, 8}, {2, 8}, {1, 4}, {0, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(ColorDepthTable[size_t(c.PixelFormat)].Name);
        StoreOptions([&](TBitmapExportSettings &s) {
            s.Options.pngTransparency = true; // RGB(255, 192, 111), found nowhere in the diagram
            s.Options.pngPixelFormat = c.PixelFormat;
            s.Size.Resolution = 96;
            s.Size.Width = 400;
            s.Size.Height = 260;
        });
        Dialog->Prepare();
        const QString name = QString::fromStdString(Path("t" + std::to_string(c.PixelFormat) + ".png"));
        Dialog->AskFileName = [&](const QString &, int &Format) {
            Format = ifPng;
            return name;
        };
        Dialog->BtnSaveClick();
        // Removing the name leaves the list empty for the next round, so each depth is checked
        // against its own success message.
        ASSERT_EQ(Successes.takeLast(), name);
        EXPECT_EQ(PngChunks(ReadBytes(name.toStdString())).front().Data[8], c.BitDepth);
        const QImage back = ReadPngWithLibpng(name.toStdString());
        ASSERT_EQ(back.size(), QSize(400, 260));
        int clear = 0, dark = 0;
        for (int y = 0; y < back.height(); ++y)
            for (int x = 0; x < back.width(); ++x) {
                clear += qAlpha(back.pixel(x, y)) == 0;
                dark += qAlpha(back.pixel(x, y)) == 255 && qGray(back.pixel(x, y)) < 100;
            }
        // The plot keeps its white; around it (margins, headers) the background shows through.
        EXPECT_EQ(back.pixel(200, 130), qRgba(255, 255, 255, 255));
        EXPECT_EQ(qAlpha(back.pixel(8, 130)), 0);
        EXPECT_EQ(qAlpha(back.pixel(200, 252)), 0);
        // At least a tenth of the picture, 10400 of 104000 pixels, has to be clear, so a few stray
        // transparent pixels do not pass.
        EXPECT_GT(clear, back.width() * back.height() / 10);
        EXPECT_GT(dark, 200); // frame, axes and texts
    }
}

TEST_F(ExportDialog, OneWrongValueTakesItsDefaultAndTheOthersAreKept)
{
    // The store as a user's hand left it: the width typed as text.
    const std::string folder = Root + "/Orvane";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before Prepare reads it. The numbers are hexadecimal: 12c is the resolution 300 and 32 the
    // JPEG quality 50.
    std::ofstream(folder + "/registry.reg", std::ios::binary)
        << "REGEDIT4\n\n"
           "[HKEY_CURRENT_USER\\Software\\Orvane\\General Settings\\Bitmap Export]\n"
           "\"ExpBmpWidth\"=\"300\"\n"
           "\"ExpBmpResolution\"=dword:0000012c\n"
           "\"imgDefault\"=dword:00000002\n"
           "\"jpgCompression\"=dword:00000032\n"
           "\"pngCompression\"=dword:00000002\n"
           "\"ShowFrame\"=dword:00000000\n";
    Dialog->Prepare();
    EXPECT_EQ(Errors, QStringList{"Invalid data type for 'ExpBmpWidth'"});
    // Used twice, on the settings the dialog loaded and on those it wrote back. The default width
    // equals the rejected text, 300, so the width alone cannot show the rejection; the error list
    // does.
    const auto expectKept = [](const TBitmapExportSettings &s) {
        EXPECT_EQ(s.Options.imgDefault, ifPng);
        EXPECT_EQ(s.Options.jpgCompression, 50);
        EXPECT_EQ(s.Options.pngCompression, 2);
        EXPECT_EQ(s.IncludeFlags & cpFrame, 0);
        EXPECT_EQ(s.Size.Resolution, 300);
        EXPECT_FLOAT_EQ(s.Size.Width, 300.0f);
    };
    expectKept(Dialog->Settings());
    EXPECT_EQ(Child<QLineEdit>("EdResolution")->text(), "300");

    // Copy writes the settings back: the kept values as they were, the width as a number now.
    Dialog->ShowFormatOptions = [](TImageFormatOptions &) { return true; };
    Dialog->BtnCopyClick();
    ASSERT_EQ(Successes, QStringList{QString()});
    QStringList problems;
    // No problems on the second load means that the width was rewritten with the right type and
    // not left as text.
    expectKept(LoadBitmapExportSettings(96, &problems));
    EXPECT_TRUE(problems.isEmpty()) << problems.join(", ").toStdString();
}

TEST_F(ExportDialog, LongExportShowsProgressAndCancelKeepsTheOldFile)
{
    StoreOptions([](TBitmapExportSettings &s) {
        s.Size.Resolution = 96;
        s.Size.Width = 400;
        s.Size.Height = 260;
    });
    Dialog->Prepare();
    Dialog->ProgressDelayMs = 0; // every export counts as long here
    const std::string file = Path("keep.bmp");
    // The stream closes at once. These three bytes must survive, since a new version replaces the
    // file only when it is complete.
    std::ofstream(file, std::ios::binary) << "old";
    Dialog->AskFileName = [&](const QString &, int &Format) {
        Format = ifBmp;
        return QString::fromStdString(file);
    };
    // Cancel as soon as the progress shows; the save runs the event loop through it.
    QString label;
    int tries = 0;
    // Queues itself again until the progress window is visible. Timers hold copies of the
    // function, but they work on the same variables through its references. The counter ends the
    // retries if the window never shows, so the test then fails on the empty label.
    std::function<void()> cancel = [&] {
        auto *progress = Dialog->findChild<QProgressDialog *>("ExportProgress");
        if (progress && progress->isVisible()) {
            label = progress->labelText();
            progress->cancel();
        } else if (++tries < 100000) {
            QTimer::singleShot(0, cancel);
        }
    };
    QTimer::singleShot(0, cancel);
    Dialog->BtnSaveClick();
    // The label shows the bare file name without its folder.
    EXPECT_EQ(label, "Saving keep.bmp...");
    // Cancelling the progress still closes the dialog as accepted, with neither a success nor an
    // error message.
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(Successes.isEmpty());
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join("\n").toStdString();
    const std::vector<uint8_t> kept = ReadBytes(file);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
    EXPECT_EQ(Dialog->findChild<QProgressDialog *>("ExportProgress"), nullptr);
}

TEST_F(ExportDialog, ExportsThatRunOutOfMemoryAreReportedNotFatal)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer allocators abort on a failed allocation instead of failing it";
#else
    const QString jpeg = QString::fromStdString(Path("poster.jpg"));
    // The third field selects copy or save. Both cases have a bitmap that fits in the memory limit
    // set below; what fails is the second large allocation.
    const struct {
        const char *Name;
        int Side;
        bool Copy;
        QString Expected;
    } cases[] = {
        // The rendered bitmap fits; its clipboard copy does not.
        {"copy", 20000, true, ImageCreationErrorText()},
        // The bitmap fits; a progressive JPEG's coefficients, as large again, do not.
        {"progressive jpg", 8000, false, "Could not save " + jpeg + ".\nNot enough memory available!"},
    };
    // Each case runs in a program of its own: this one, started afresh for this test only (a fork
    // of a process with Qt's threads may hang on a lock one of them held).
    const char *only = std::getenv("KF_EXPORT_MEMORY_CASE");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.Name);
        // The parent has no case number in its environment. It sets one for each child to inherit,
        // waits, and judges by the exit code; a child finds the number and runs that case itself.
        if (!only) {
            ::setenv("KF_EXPORT_MEMORY_CASE", std::to_string(i).c_str(), 1);
            // Both strings are named and mutable because posix_spawn takes an array of non-const
            // character pointers, which must stay valid during the call.
            std::string self = "/proc/self/exe",
                        filter = "--gtest_filter=ExportDialog.ExportsThatRunOutOfMemoryAreReportedNotFatal";
            char *argv[] = {self.data(), filter.data(), nullptr};
            pid_t pid = 0;
            const int spawned = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ);
            ::unsetenv("KF_EXPORT_MEMORY_CASE");
            ASSERT_EQ(spawned, 0);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status)) << "the export died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            // 0 is a pass, 1 a wrong outcome and 100 a limit that could not be set. A child killed
            // by a signal has no exit code and counts as -1.
            EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
            continue;
        }
        if (std::to_string(i) != only)
            continue;
        StoreOptions([&](TBitmapExportSettings &s) {
            s.Options.imgDefault = c.Copy ? ifBmp : ifJpg;
            s.Options.bmpPixelFormat = 4;
            // A baseline JPEG streams row by row and would fit under the limit. The progressive
            // one needs another 3 bytes per pixel for its coefficients.
            s.Options.jpgProgressive = true;
            s.Size.Resolution = 96;
            s.Size.Width = float(c.Side);
            s.Size.Height = float(c.Side);
        });
        Dialog->Prepare();
        Dialog->AskFileName = [&](const QString &, int &Format) {
            Format = ifJpg;
            return jpeg;
        };
        // This is a count of bytes, 3 per pixel. The limit leaves room for one and a half bitmaps:
        // for 20000 * 20000 pixels that is 1.8 GB, enough for the bitmap of 1.2 GB but not for a
        // copy of it.
        const uint64_t pixels = uint64_t(c.Side) * uint64_t(c.Side) * 3;
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = AddressSpaceInUse() + pixels + pixels / 2;
        // Set after Prepare, so building the dialog is not affected. The hard limit is lowered too
        // and cannot be raised again without privileges, one more reason for a process per case.
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(100);
        if (c.Copy)
            Dialog->BtnCopyClick();
        else
            Dialog->BtnSaveClick();
        ::_exit(Errors == QStringList{c.Expected} && Successes.isEmpty() && !QFile::exists(jpeg) ? 0 : 1);
    }
#endif
}

TEST(SaveDialogImage, FilterChangeReplacesTheExtension)
{
    GuiApp();
    TSaveDialogImage dialog(nullptr, "", ifBmp);
    EXPECT_EQ(dialog.nameFilters(), QStringList({"Windows Bitmap (*.bmp)", "JPG File (*.jpg)", "PNG File (*.png)"}));
    EXPECT_EQ(dialog.Format(), ifBmp);
    EXPECT_NE(dialog.BtnOptions, nullptr);
    dialog.SetFileNameText("test.bmp");
    // This is the object name of the filter list in Qt's own widget-based file dialog; a native
    // system dialog would have no such child.
    auto *combo = dialog.findChild<QComboBox *>("fileTypeCombo");
    ASSERT_NE(combo, nullptr);
    // The filters stand in the order of the format numbers, so a format serves directly as the
    // index.
    combo->setCurrentIndex(ifPng);
    EXPECT_EQ(dialog.FileNameText(), "test.png");
    EXPECT_EQ(dialog.defaultSuffix(), "png");
    int optionsFor = -1;
    dialog.OnOptions = [&](int F) { optionsFor = F; };
    dialog.BtnOptions->click();
    EXPECT_EQ(optionsFor, ifPng);
}

TEST(OptionsImage, ControlsFollowTheRecord)
{
    GuiApp();
    TfmOptionsImage dialog;
    TImageFormatOptions o;
    o.imgDefault = ifPng;
    // The false hides the tab bar, so only the page of the record's format can be reached.
    dialog.SetOptions(o, false);
    auto *pages = dialog.findChild<QTabWidget *>("PageControl");
    EXPECT_EQ(pages->currentIndex(), ifPng);
    EXPECT_TRUE(pages->tabBar()->isHidden());
    EXPECT_EQ(dialog.findChild<QLabel *>("LbQuality")->text(), "Compression Quality (1..100): 95 (use 80 or better!)");
    EXPECT_EQ(dialog.findChild<QComboBox *>("CobPngCompression")->currentText(), "7 (default compression)");
    EXPECT_EQ(dialog.findChild<QComboBox *>("CobPngColors")->currentText(), "64K Colors");
    auto *swatch = dialog.findChild<QLabel *>("PnPngColTransparent");
    EXPECT_TRUE(swatch->isHidden());
    dialog.findChild<QCheckBox *>("ChkPngTransparency")->setChecked(true);
    EXPECT_FALSE(swatch->isHidden());
    EXPECT_TRUE(dialog.Options().pngTransparency);
    dialog.findChild<QSlider *>("TrackBar")->setValue(80);
    EXPECT_EQ(dialog.findChild<QLabel *>("LbQuality")->text(), "Compression Quality (1..100): 80 (use 80 or better!)");
    EXPECT_EQ(dialog.Options().jpgCompression, 80);
    // Stands in for the modal colour dialog; true means that a colour was chosen.
    dialog.ChooseColor = [](QColor &c) {
        c = QColor(10, 20, 30);
        return true;
    };
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(swatch, &click);
    // Stored colours keep red in the lowest byte: 10, 20, 30 are 0A, 14, 1E and read from blue
    // down to red as 1E140A.
    EXPECT_EQ(dialog.Options().pngTransparentColor, 0x1E140Au);
    // The explanatory texts render mark-up.
    for (QLabel *l : dialog.findChildren<QLabel *>("LbExplanation"))
        EXPECT_EQ(l->textFormat(), Qt::RichText);

    // Cancel leaves the caller's record; the tabs show when asked for.
    TImageFormatOptions kept;
    // Queued before ShowOptions blocks. It changes the quality and then rejects, so the comparison
    // below fails if the dialog wrote into the caller's record directly.
    QTimer::singleShot(0, [] {
        if (auto *d = qobject_cast<TfmOptionsImage *>(QApplication::activeModalWidget())) {
            d->findChild<QSlider *>("TrackBar")->setValue(10);
            EXPECT_FALSE(d->findChild<QTabWidget *>("PageControl")->tabBar()->isHidden());
            d->reject();
        }
    });
    EXPECT_FALSE(TfmOptionsImage::ShowOptions(nullptr, kept, true));
    EXPECT_EQ(kept, TImageFormatOptions{});
}

} // namespace

// Alt with a letter reaches one control: no two visible labels or buttons of the export dialog
// or of the options dialog share one.
TEST_F(ExportDialog, NoTwoControlsShareAnAccelerator)
{
    Dialog->Prepare();
    TfmOptionsImage options;
    TImageFormatOptions o;
    // The options dialog shows another page for each format, so its set of visible controls has to
    // be checked once per format.
    for (const uint8_t format : {uint8_t(ifBmp), uint8_t(ifJpg), uint8_t(ifPng)}) {
        o.imgDefault = format;
        options.SetOptions(o, false);
        for (QWidget *dialog : {static_cast<QWidget *>(Dialog.get()), static_cast<QWidget *>(&options)}) {
            std::map<QChar, QStringList> byLetter;
            auto note = [&](const QWidget *w, const QString &text) {
                const qsizetype amp = text.indexOf('&');
                // isVisibleTo asks whether the control would show if the dialog did; neither
                // dialog is open here, so isVisible would skip everything. Letters are compared in
                // lower case: "&Frame lines" and a caption with "&f" would collide.
                if (amp >= 0 && amp + 1 < text.size() && w->isVisibleTo(dialog))
                    byLetter[text[amp + 1].toLower()] << text;
            };
            // A label takes an accelerator only for its buddy, so one without a buddy cannot
            // conflict.
            for (const QLabel *l : dialog->findChildren<QLabel *>())
                if (l->buddy())
                    note(l, l->text());
            for (const QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
                note(b, b->text());
            for (const auto &[letter, texts] : byLetter)
                EXPECT_EQ(texts.size(), 1) << texts.join(" / ").toStdString();
        }
    }
}
