/*
 * Finds the page of a help topic on disk and shows it in a non-modal browser dialog. ShowTopic
 * looks up the help folder on each call, builds the page's file name below it, and loads that page
 * or a note in its place. Both lookups return an empty string on failure, so a missing folder ends
 * up as a missing page.
 */
#include "app/window/helpwindow.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

QString HelpFolder()
{
    // The nearest share/orvane/help above the program: <prefix>/bin -> <prefix>/share wherever the
    // tree was unpacked, and the build tree's link to the sources' pages for a program built
    // there. No path of the build machine is compiled in.
    QDir dir(QCoreApplication::applicationDirPath());
    // The first cdUp leaves the program's own folder: from /opt/x/bin the search starts at /opt/x
    // and tries five folders at most.
    for (int level = 0; level < 5; ++level) {
        if (!dir.cdUp())
            break;
        const QString folder = dir.absoluteFilePath(QStringLiteral("share/orvane/help"));
        if (QFileInfo(folder).isDir())
            return QDir::cleanPath(folder);
    }
    return {};
}

QString HelpPageForTopic(const QString &folder, const QString &topic)
{
    if (folder.isEmpty() || topic.isEmpty())
        return {};
    const QStringList parts = topic.split('/');
    for (const QString &part : parts) {
        // split keeps empty parts, so "/a", "a//b" and "a/" are refused here too, before a file
        // name is built.
        if (part.isEmpty() || part == "." || part == ".." || part.contains('\\'))
            return {};
    }
    const QString page = QDir(folder).filePath(topic + ".html");
    return QFileInfo(page).isFile() ? page : QString();
}

THelpWindow::THelpWindow(QWidget *parent)
    : QDialog(parent)
    , View(new QTextBrowser(this))
{
    setObjectName("HelpWindow");
    setWindowTitle(tr("%1 Help").arg(QCoreApplication::applicationName()));
    setModal(false);
    View->setObjectName("HelpBrowser");
    View->setOpenExternalLinks(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    auto *back = buttons->addButton(tr("&Back"), QDialogButtonBox::ActionRole);
    back->setEnabled(false);
    connect(View, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    connect(back, &QPushButton::clicked, View, &QTextBrowser::backward);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(View);
    layout->addWidget(buttons);
    // Room for a page of text at any scaling: in characters, not pixels.
    const int em = fontMetrics().horizontalAdvance('M');
    resize(em * 68, fontMetrics().lineSpacing() * 40);
}

void THelpWindow::ShowTopic(const QString &topic)
{
    Topic = topic;
    const QString folder = HelpFolder();
    const QString page = HelpPageForTopic(folder, topic);
    if (page.isEmpty()) {
        // Both texts go in with one arg call, so a "%2" inside the topic is not taken for a
        // placeholder.
        View->setHtml(tr("<h2>Help not found</h2><p>There is no help page for the topic <b>%1</b>.</p>"
                         "<p>The help pages are looked for in <tt>%2</tt>.</p>")
                          .arg(topic.toHtmlEscaped(),
                               (folder.isEmpty() ? QStringLiteral("share/orvane/help") : folder).toHtmlEscaped()));
    } else {
        View->setSearchPaths({folder});
        View->setSource(QUrl::fromLocalFile(page));
    }
    show();
    // show alone changes nothing for a window that is already open behind others.
    raise();
    activateWindow();
}
