#pragma once
// The About box behind the main window's "&About" button: program name, release and build,
// operating-system version and available memory.
#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>

// Memory available to new programs in bytes, from the kernel's estimate (MemAvailable), or the
// free physical pages where that estimate is missing; none when neither can be read.
std::optional<std::uint64_t> AvailableMemoryBytes();

// "1,234 MB" with the locale's thousands separator, or "unknown".
QString AvailableMemoryText();

// "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-13-amd64 (x86_64)"
QString OperatingSystemText();

// Build description: date and time of the build, build type, compiler and Qt version.
QString BuildText();

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);
};
