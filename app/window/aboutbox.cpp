/*
 * Builds the text values of a small modal-style information box and lays them out as label rows.
 * The free functions each gather one value from the kernel, Qt or the preprocessor and keep no
 * state, so they can be called without the dialog. The constructor calls them once and puts the
 * results into labels, so an open box keeps the figures of the moment it was created.
 */
#include "app/window/aboutbox.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QSysInfo>
#include <QVBoxLayout>

#include <unistd.h>

#include "app/window/startup.h"

std::optional<std::uint64_t> AvailableMemoryBytes()
{
    QFile meminfo("/proc/meminfo");
    // Files under /proc report a size of 0, so the text is read until no data is left instead of
    // by size.
    if (meminfo.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // The whole file is a few kB; a line reads "MemAvailable:   123456 kB".
        const QList<QByteArray> lines = meminfo.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (!line.startsWith("MemAvailable:"))
                continue;
            // simplified() collapses the padding, so the example line splits into "MemAvailable:",
            // "123456" and "kB", and the number is fields[1]. If it is missing or not a number, ok
            // stays false and the search ends in the fallback below.
            const QList<QByteArray> fields = line.simplified().split(' ');
            bool ok = false;
            const qulonglong kib = fields.size() >= 2 ? fields[1].toULongLong(&ok) : 0;
            if (ok)
                return static_cast<std::uint64_t>(kib) * 1024u;
        }
    }
    // sysconf returns -1 on failure, so both values are tested while still signed; cast first, -1
    // would become a huge count.
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    return std::nullopt;
}

QString AvailableMemoryText()
{
    const auto bytes = AvailableMemoryBytes();
    if (!bytes)
        return QCoreApplication::translate("TAboutBox", "unknown");
    // Whole units of 1024 * 1024 bytes, rounded down: 123456 kB gives 120.
    const auto megabytes = static_cast<qulonglong>(*bytes / (1024u * 1024u));
    return QLocale().toString(megabytes) + " MB";
}

QString OperatingSystemText()
{
    // One arg() call with all the values substitutes in a single pass, so a "%1" inside a value is
    // not replaced again.
    return QStringLiteral("%1, kernel %2 (%3)")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture());
}

QString BuildText()
{
#ifdef NDEBUG
    const QString kind = QStringLiteral("release");
#else
    const QString kind = QStringLiteral("debug");
#endif
#if defined(__clang__)
    // Clang defines __GNUC__ as well, so it has to be tested before GCC.
    const QString compiler = QStringLiteral("Clang %1.%2").arg(__clang_major__).arg(__clang_minor__);
#elif defined(__GNUC__)
    const QString compiler = QStringLiteral("GCC %1.%2").arg(__GNUC__).arg(__GNUC_MINOR__);
#else
    const QString compiler = QStringLiteral("unknown compiler");
#endif
    // Date and time are those of compiling this source file, while qVersion() gives the Qt library
    // loaded at run time.
    return QStringLiteral("%1 %2, %3, %4, Qt %5")
        .arg(QStringLiteral(__DATE__), QStringLiteral(__TIME__), kind, compiler, QString::fromLatin1(qVersion()));
}

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent)
{
    setObjectName("AboutBox");
    const QString title = QCoreApplication::applicationName();
    setWindowTitle(tr("About %1").arg(title));

    // The label shows rich text, so the name is escaped to keep "<" or "&" literal.
    auto *name = new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()), this);
    name->setObjectName("LbProgramName");
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    name->setFont(big);
    auto *description = new QLabel(tr("Median and peak frequency of every transient set, written to a feature file."), this);
    description->setWordWrap(true);

    auto *form = new QFormLayout;
    const auto addRow = [&](const QString &label, const QString &value, const char *objectName) {
        auto *field = new QLabel(value, this);
        field->setObjectName(objectName);
        field->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(label, field);
    };
    addRow(tr("Release:"), QString::fromStdString("R" + BuildReleaseText()), "LbRelease");
    addRow(tr("Build:"), BuildText(), "LbBuild");
    addRow(tr("Operating system:"), OperatingSystemText(), "LbSystem");
    addRow(tr("Available memory:"), AvailableMemoryText(), "LbMemory");

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(name);
    layout->addWidget(description);
    layout->addSpacing(fontMetrics().height() / 2);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Holds the dialog at its size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
