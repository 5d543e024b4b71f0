// The real open dialog as Browse runs it, driven by keys.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/window/dialogs.h"
#include "app/window/tests/windowtestsupport.h"

namespace {

// A name typed into the dialog's name edit opens the completer's list; Enter takes the name and
// closes the dialog, and the list must go with it instead of staying on the screen.
TEST(OpenDialogTest, CompleterListGoesWithTheDialog)
{
    TestApplication();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char *name : {"burst-1.tra", "burst-2.tra", "burst-3.tra"}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFileDialog dialog(nullptr, "Select Transient Data File", folder.path(), "Orvane Transient Data (*.tra)");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);

    QAbstractItemView *list = nullptr;
    bool listShown = false;
    QTimer::singleShot(0, &dialog, [&] {
        auto *edit = dialog.findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        ASSERT_NE(edit->completer(), nullptr);
        list = edit->completer()->popup();
        edit->setFocus();
        // The folder is read in the background; the list opens once the names are known.
        listShown = WaitUntil([&] {
            if (!list->isVisible()) {
                edit->clear();
                QTest::keyClicks(edit, "burst-");
            }
            return list->isVisible();
        });
        QTest::keyClicks(edit, "2.tra");
        QTest::keyClick(edit, Qt::Key_Return);
        if (dialog.isVisible())
            dialog.reject(); // the name was not taken: the test fails below
    });
    TStandardDialogs dialogs;
    const std::optional<QString> chosen = dialogs.ChooseFile(dialog);
    ASSERT_TRUE(listShown);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, QDir(folder.path()).filePath("burst-2.tra"));
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->isVisible());
}

} // namespace
