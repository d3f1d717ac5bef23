// The logon autostart entry: an XDG autostart file bastivo.desktop that
// starts the console with its engine running.
#pragma once

#include <QString>
#include <QStringList>

namespace bastivo {

// One argument quoted for an Exec line: plain when it holds no reserved
// character, else in double quotes with ", `, $ and \ escaped; every % is
// doubled and every \ is doubled once more for the string value.
QString DesktopExecArgument(const QString& argument);

// The whole Exec value for a program and its arguments.
QString DesktopExecLine(const QStringList& command);

// The contents of bastivo.desktop for a program started with the given
// arguments.
QByteArray AutostartEntry(const QStringList& command);

// Where the entry goes: <first of $XDG_CONFIG_DIRS, default /etc/xdg>/autostart
// when it can be written there, else <$XDG_CONFIG_HOME, default
// ~/.config>/autostart.
QStringList AutostartDirectories();

// Writes the entry (program with -startnow, and --base-dir DIR when
// base_dir is not empty). Returns the file written, or an empty string when
// neither directory took it.
QString RegisterAutorun(const QString& program, const QString& base_dir);

}  // namespace bastivo
