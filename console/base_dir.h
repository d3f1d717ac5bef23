// Which directory the console works in: where config.xml, logfiles/, ssl/
// and auth/ lie.
#pragma once

#include <QString>
#include <QStringList>

namespace bastivo {

struct BaseDirInputs {
  QString option;           // the --base-dir value, empty when not given
  QString program_dir;      // directory of the executable
  bool service_installed = false;
  QString service_dir;      // the installed service's base directory
  QString user_dir;         // $XDG_DATA_HOME/bastivo
  QStringList default_configs;  // installed default config.xml (the program's own prefix first), then the source tree's: what seeds a directory without one
};

struct BaseDirChoice {
  QString path;       // absolute
  QString problem;    // a sentence for a box: the directory cannot be written or used; empty when fine
  bool fatal = false; // the directory cannot be used at all
};

// --base-dir DIR; else the program's directory when it holds config.xml;
// else the service's directory when the service is installed (told plainly
// when it cannot be written); else the per-user directory, made when
// missing. A directory without config.xml is then seeded with the first
// default that exists (seed_configuration).
BaseDirChoice ChooseBaseDir(const BaseDirInputs& inputs);

// The value of --base-dir DIR or --base-dir=DIR in the arguments (after the
// program name), empty when absent.
QString BaseDirOption(const QStringList& arguments);

// The inputs of this installation: the executable's directory, the service
// directory it was built for, the default configuration installed with it
// (found from the executable's directory, so at any prefix), $XDG_DATA_HOME.
BaseDirInputs InstalledBaseDirInputs(const QStringList& arguments, bool service_installed);

}  // namespace bastivo
