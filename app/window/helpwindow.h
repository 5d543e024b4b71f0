#pragma once
// The in-program help: HTML pages shipped with the program, one page per help topic, shown in a
// browser window that F1 and the Help buttons open at the topic of the window they belong to.
#include <QDialog>
#include <QString>

class QTextBrowser;

// Help topics of the windows of this program.
inline constexpr const char *HelpTopicMainWindow = "Tessel/Utilities/Program_KELPFEAT";
inline constexpr const char *HelpTopicDiagramOverview = "common/TRDiag/Basic/TRDiag_Overview";
inline constexpr const char *HelpTopicGotoSet = "common/TRDiag/Basic/TRDiag_GotoSet";
inline constexpr const char *HelpTopicDiagramSettings = "common/TRDiag/Basic/TRDiag_Settings";
inline constexpr const char *HelpTopicBitmapExport = "common/DiagGen/DiagGen_BitmapToClipboard";

// The folder of the help pages: the nearest share/orvane/help in the folders above the program's
// own (<prefix>/share/orvane/help of an installed or unpacked tree; the build tree links one to the
// sources). Empty when there is none.
QString HelpFolder();

// The page of a topic ("a/b/c" -> <folder>/a/b/c.html), or empty when the topic has no page.
// Topics are names, not paths: one that tries to leave the help folder has no page.
QString HelpPageForTopic(const QString &folder, const QString &topic);

class THelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit THelpWindow(QWidget *parent = nullptr);

    // Shows the window at the topic's page and brings it to the front; a topic without a page
    // shows a short note saying where the pages were looked for.
    void ShowTopic(const QString &topic);
    QString CurrentTopic() const { return Topic; }
    QTextBrowser *Browser() const { return View; }

private:
    QTextBrowser *View;
    QString Topic;
};
